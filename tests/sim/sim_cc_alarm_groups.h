// Alarm groups of a simulated config centre, kept in memory: a tree of
// groups (ids given by the centre) whose leaves are alarm tags and SPC
// tags. The constructor makes the config centre answer commands 4-9 from it.
#ifndef QDSIM_CC_ALARM_GROUPS_H
#define QDSIM_CC_ALARM_GROUPS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_config_centre.h"

namespace qdsim {

constexpr int32_t kCcCmdAmAddGroup = 4;
constexpr int32_t kCcCmdAmGroupId = 5;
constexpr int32_t kCcCmdAmDeleteGroup = 6;
constexpr int32_t kCcCmdAmModifyGroup = 7;
constexpr int32_t kCcCmdAmGroup = 8;
constexpr int32_t kCcCmdAmGroupChildren = 9;

// Child kinds of command 9.
constexpr int32_t kCcChildGroup = 0;
constexpr int32_t kCcChildAlarmTag = 1;
constexpr int32_t kCcChildSpcTag = 2;

class CcAlarmGroups {
public:
    // Installs the handlers on cc; they share the store with this object
    // and stay valid after it is gone.
    explicit CcAlarmGroups(SimConfigCentre& cc);

    // A group under parent (0: the root); returns its new id, 0 when the
    // name is taken under that parent.
    uint32_t addGroup(const std::string& name, uint32_t parent = 0, const std::string& desc = "");
    // An alarm tag (kCcChildAlarmTag) or SPC tag (kCcChildSpcTag) of a group.
    void addTag(uint32_t group, int32_t kind, uint32_t tagId);
    std::vector<proto::AmGroup> groups() const;

private:
    struct State;
    std::shared_ptr<State> st_;
};

}  // namespace qdsim

#endif
