/*
 * Binds the collector command numbers to the DnCollectors handlers on a simulated server, so that
 * requests are answered from the objects held in memory. The table is the only link between a
 * number and its handler: a new command needs a constant, a handler and a row here.
 */
#include "sim/sim_dn_collector.h"

namespace qdsim {

void DnCollectors::install(SimServer& server)
{
    using S = DnCollectors;
    // shared_from_this() needs this object to be owned by a shared_ptr already when install()
    // runs. The handlers are private, and their addresses can be taken here only because install()
    // is itself a member.
    installHandlers(server, shared_from_this(),
                    {
                        {kDnCmdCtAddCollector, &S::addCollectorCmd},
                        {kDnCmdCtDeleteCollector, &S::deleteCollector},
                        {kDnCmdCtQueryCollector, &S::queryCollector},
                        {kDnCmdCtQueryAllCollectors, &S::queryCollectors},
                        {kDnCmdCtCollectorIdByName, &S::collectorIdByName},
                        {kDnCmdCtModifyCollector, &S::modifyCollector},
                        {kDnCmdCtAddDevice, &S::addDeviceCmd},
                        {kDnCmdCtDeleteDevice, &S::deleteDevice},
                        {kDnCmdCtQueryDevice, &S::queryDevice},
                        {kDnCmdCtQueryDevices, &S::queryDevices},
                        {kDnCmdCtDeviceIdByName, &S::deviceIdByName},
                        {kDnCmdCtModifyDevice, &S::modifyDevice},
                        {kDnCmdCtAddScanGroup, &S::addScanGroupCmd},
                        {kDnCmdCtDeleteScanGroup, &S::deleteScanGroup},
                        {kDnCmdCtQueryScanGroup, &S::queryScanGroup},
                        {kDnCmdCtQueryScanGroups, &S::queryScanGroups},
                        {kDnCmdCtScanGroupIdByName, &S::scanGroupIdByName},
                        {kDnCmdCtModifyScanGroup, &S::modifyScanGroup},
                        {kDnCmdCtQueryStatus, &S::queryStatus},
                        {kDnCmdCtStatusInterval, &S::statusInterval},
                    });
}

}  // namespace qdsim
