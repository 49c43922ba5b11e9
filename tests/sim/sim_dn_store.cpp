/*
 * Answers the tag-type query and the login from a DnStore that both handlers keep alive.
 */
#include "sim/sim_dn_store.h"

namespace qdsim {

void DnStore::install(SimServer& server)
{
    std::shared_ptr<DnStore> self = shared_from_this();
    server.setHandler(kDnCmdQueryPointType, [self](const Request& r) { return self->queryType(r); });
    server.setHandler(kDnCmdLogin, [self](const Request& r) { return self->login(r); });
}

}  // namespace qdsim
