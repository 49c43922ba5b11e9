/*
 * Binds the five digital-set commands to member handlers that share one mutex-guarded table of
 * sets.
 */
#include "sim/sim_dn_digital_set.h"

namespace qdsim {

void DnDigitalSets::install(SimServer& server)
{
    using S = DnDigitalSets;
    // shared_from_this() needs a shared_ptr to own the object before install() is called.
    installHandlers(server, shared_from_this(),
                    {
                        {kDnCmdDsAdd, &S::add},
                        {kDnCmdDsDelete, &S::remove},
                        {kDnCmdDsModify, &S::modify},
                        {kDnCmdDsQueryNames, &S::names},
                        {kDnCmdDsQueryStates, &S::stateInfos},
                    });
}

}  // namespace qdsim
