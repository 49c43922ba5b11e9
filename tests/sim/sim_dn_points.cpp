/*
 * Routes each point-tag command number to the DnPoints method that answers it. Some commands share
 * a handler: 13, 14 and 205 go to condQuery, 195 and 204 to queryIds, and these read the request's
 * command to choose body layout and paging.
 */
#include "sim/sim_dn_points.h"

namespace qdsim {

void DnPoints::install(SimServer& server)
{
    using S = DnPoints;
    // shared_from_this() needs a shared_ptr that already owns this object, so a DnPoints on the
    // stack cannot be installed.
    installHandlers(server, shared_from_this(),
                    {
                        {kDnCmdPtCondQuery, &S::condQuery},
                        {kDnCmdPtPageQuery, &S::condQuery},
                        {kDnCmdTagCondQuery, &S::condQuery},
                        {kDnCmdPtQueryId, &S::queryId},
                        {kDnCmdPtQueryProp, &S::queryProp},
                        {kDnCmdPtCount, &S::count},
                        {kDnCmdPtCollectorStamp, &S::collectorStamp},
                        {kDnCmdPtRegMonitored, &S::regMonitored},
                        {kDnCmdPtAdd, &S::add},
                        {kDnCmdPtDelete, &S::remove},
                        {kDnCmdPtModify, &S::modify},
                        {kDnCmdPtAddMany, &S::addMany},
                        {kDnCmdPtQueryIds, &S::queryIds},
                        {kDnCmdTagBasicInfo, &S::queryIds},
                        {kDnCmdTagBasicProp, &S::basicProp},
                        {kDnCmdTagTotal, &S::total},
                        {kDnCmdPtChangeHis, &S::changeHis},
                        {kDnCmdPtDeleteChangeHis, &S::deleteChangeHis},
                    });
}

}  // namespace qdsim
