/*
 * Routes the snapshot, registration and history commands to DnHistory's handlers, some of which
 * serve several commands and branch on r.command.
 */
#include "sim/sim_dn_history.h"

namespace qdsim {

void DnHistory::install(SimServer& server)
{
    // Each handler captures its own copy of self, which keeps this object alive as long as that
    // handler exists.
    std::shared_ptr<DnHistory> self = shared_from_this();
    SimServer* srv = &server;  // the handlers live no longer than the server
    auto on = [&](int32_t cmd, Reply (DnHistory::*fn)(SimServer&, const Request&)) {
        server.setHandler(cmd, [self, srv, fn](const Request& r) { return (self.get()->*fn)(*srv, r); });
    };
    on(kDnCmdSaveSnapshots, &DnHistory::saveSnapshots);
    // Stores the same way but never replies, not even to a bad body.
    on(kDnCmdSaveSnapshotsNoWait, &DnHistory::saveSnapshots);
    on(kDnCmdSaveDisorder, &DnHistory::saveDisorder);
    on(kDnCmdQuerySnapshots, &DnHistory::querySnapshots);
    on(kDnCmdRegisterSnapshot, &DnHistory::registration);
    on(kDnCmdUnregisterSnapshot, &DnHistory::registration);
    on(kDnCmdRegisterValueChange, &DnHistory::registration);
    on(kDnCmdUnregisterValueChange, &DnHistory::registration);
    on(kDnCmdUnregisterSomeTags, &DnHistory::registration);
    on(kDnCmdRegisterRest, &DnHistory::restRegistration);
    on(kDnCmdUnregisterRest, &DnHistory::restRegistration);
    on(kDnCmdQueryRaw, &DnHistory::queryRaw);
    on(kDnCmdQueryAfter, &DnHistory::queryAfter);
    on(kDnCmdCountRecords, &DnHistory::countRecords);
    on(kDnCmdDeleteRecord, &DnHistory::deleteRecord);
    on(kDnCmdModifyRecord, &DnHistory::modifyRecord);
    on(kDnCmdInterp, &DnHistory::interp);
    // Reads a mode byte first; command 8 uses mode 0, linear for numbers: 10 at 1000 ms and 20 at
    // 2000 ms give 15 at 1500 ms.
    on(kDnCmdInterpByMode, &DnHistory::interp);
    on(kDnCmdTagsInterpByMode, &DnHistory::tagsInterp);
}

}  // namespace qdsim
