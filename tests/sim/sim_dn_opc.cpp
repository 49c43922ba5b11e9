/*
 * Routes the five release-flag commands to the DnOpc methods that answer them; release and
 * withdraw share releaseCmd, which tells them apart by the request's command number.
 */
#include "sim/sim_dn_opc.h"

namespace qdsim {

void DnOpc::install(SimServer& server)
{
    using S = DnOpc;
    installHandlers(server, shared_from_this(),
                    {
                        {kDnCmdOpcRelease, &S::releaseCmd},
                        {kDnCmdOpcUnrelease, &S::releaseCmd},
                        {kDnCmdOpcQueryState, &S::queryState},
                        {kDnCmdOpcQueryReleased, &S::released},
                        {kDnCmdOpcSetState, &S::setState},
                    });
}

}  // namespace qdsim
