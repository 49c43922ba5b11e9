/*
 * Routes both forms of the statistics-tag commands to one DnStat, which the handlers keep alive
 * and a shared_ptr must already own.
 */
#include "sim/sim_dn_stat.h"

namespace qdsim {

void DnStat::install(SimServer& server)
{
    using S = DnStat;
    // Condition and page queries share a method because page() reads r.command to choose between
    // ids and positions; the counts share one because their body and reply have one layout.
    installHandlers(server, shared_from_this(),
                    {
                        {kDnCmdStAddTag, &S::addV1},
                        {kDnCmdStAddTagV2, &S::addV2},
                        {kDnCmdStQueryTagId, &S::queryId},
                        {kDnCmdStDeleteTag, &S::erase},
                        {kDnCmdStQueryTagProp, &S::propV1},
                        {kDnCmdStQueryTagPropV2, &S::propV2},
                        {kDnCmdStModifyTagProp, &S::modifyV1},
                        {kDnCmdStModifyTagPropV2, &S::modifyV2},
                        {kDnCmdStQueryTagsCond, &S::pageV1},
                        {kDnCmdStQueryPageTags, &S::pageV1},
                        {kDnCmdStQueryTagsCondV2, &S::pageV2},
                        {kDnCmdStQueryPageTagsV2, &S::pageV2},
                        {kDnCmdStQueryTagsCount, &S::count},
                        {kDnCmdStQueryTagNumV2, &S::count},
                    });
}

}  // namespace qdsim
