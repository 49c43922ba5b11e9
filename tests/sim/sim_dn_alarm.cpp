/*
 * Binds alarm and SPC alarm command numbers to DnAlarmStore members; where several commands share
 * a member, it reads the request's command again to pick the data.
 */
#include "sim/sim_dn_alarm.h"

namespace qdsim {

void DnAlarmStore::install(SimServer& server)
{
    // Needs a store already owned by a shared_ptr, so not one on the stack or still in its
    // constructor.
    std::shared_ptr<DnAlarmStore> self = shared_from_this();
    auto on = [&](int32_t cmd, Reply (DnAlarmStore::*fn)(const Request&)) {
        // Copies self and fn, since the handler runs after install() returns; self keeps the store
        // alive.
        server.setHandler(cmd, [self, fn](const Request& r) { return ((*self).*fn)(r); });
    };
    on(kDnCmdAmAddGroup, &DnAlarmStore::addGroupReq);
    on(kDnCmdAmDeleteGroup, &DnAlarmStore::deleteGroupReq);
    on(kDnCmdAmModifyGroup, &DnAlarmStore::modifyGroupReq);
    on(kDnCmdAmChildTags, &DnAlarmStore::children);
    on(kDnCmdAmChildGroups, &DnAlarmStore::children);
    // children() treats any command but 44 and 45 as this one.
    on(kDnCmdSpcChildTags, &DnAlarmStore::children);
    on(kDnCmdAmAddTag, &DnAlarmStore::addTagReq);
    on(kDnCmdAmDeleteTag, &DnAlarmStore::deleteTagReq);
    on(kDnCmdAmModifyTag, &DnAlarmStore::modifyTagReq);
    on(kDnCmdAmSnapshots, &DnAlarmStore::snapshots);
    on(kDnCmdSpcSnapshots, &DnAlarmStore::snapshots);
    on(kDnCmdAmTagRecords, &DnAlarmStore::records);
    on(kDnCmdAmGroupRecords, &DnAlarmStore::records);
    on(kDnCmdAmTagsRecords, &DnAlarmStore::records);
    // spc() must list this command, or records() would read alarms_.
    on(kDnCmdSpcTagRecords, &DnAlarmStore::records);
    on(kDnCmdSpcGroupRecords, &DnAlarmStore::records);
    on(kDnCmdSpcTagsRecords, &DnAlarmStore::records);
    on(kDnCmdAmAck, &DnAlarmStore::ack);
    on(kDnCmdSpcAck, &DnAlarmStore::ack);
    on(kDnCmdAmComment, &DnAlarmStore::comment);
    on(kDnCmdSpcComment, &DnAlarmStore::comment);
    on(kDnCmdSpcRegister, &DnAlarmStore::spcRegister);
    // 187 adds one to the registration count, 188 takes one off.
    on(kDnCmdSpcUnregister, &DnAlarmStore::spcRegister);
}

}  // namespace qdsim
