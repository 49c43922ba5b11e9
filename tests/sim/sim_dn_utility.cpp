/*
 * Connects each data node command with the DnUtility method that answers it, by registering one
 * handler per command with the given SimServer.
 */
#include "sim/sim_dn_utility.h"

namespace qdsim {

void DnUtility::install(SimServer& server)
{
    // The object must already be owned by a std::shared_ptr. Each handler copies self, so the
    // object lives at least as long as the server keeps one of these handlers.
    std::shared_ptr<DnUtility> self = shared_from_this();
    auto on = [&](int32_t cmd, Reply (DnUtility::*fn)(const Request&)) {
        // The lambda must own copies of self and fn, because it runs long after install() has
        // returned.
        server.setHandler(cmd, [self, fn](const Request& r) { return ((*self).*fn)(r); });
    };
    on(kDnCmdServerTime, &DnUtility::serverTime);
    on(kDnCmdNetInfo, &DnUtility::netInfo);
    on(kDnCmdClientNum, &DnUtility::clientNum);
    on(kDnCmdAllClientInfo, &DnUtility::allClients);
    on(kDnCmdClientSockets, &DnUtility::clientSockets);
    on(kDnCmdSocketInfo, &DnUtility::socketInfo);
    on(kDnCmdServerCfg, &DnUtility::serverCfg);
    on(kDnCmdCapacity, &DnUtility::serverCapacity);
    on(kDnCmdQueryAliveTime, &DnUtility::alive);
    on(kDnCmdRySaveTags, &DnUtility::ok);
    on(kDnCmdRySaveTag, &DnUtility::ok);
    on(kDnCmdRegisterAlarm, &DnUtility::registerAlarm);
    on(kDnCmdUnregisterAlarm, &DnUtility::unregisterAlarm);
    on(kDnCmdForwarding, &DnUtility::ok);
    on(kDnCmdCloseArchiveFiles, &DnUtility::closeArchive);
    on(kDnCmdBackupConfig, &DnUtility::backup);
}

}  // namespace qdsim
