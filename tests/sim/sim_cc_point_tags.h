// Point tags of a simulated config centre with the collector and device
// that feed each, kept in memory: enough for the lookups of the collectors'
// run status. The constructor makes the config centre answer the point-tag
// condition query (153) and the tag count (351) from it, for conditions
// "equal" on the collector id (103), the device id (105) and the tag class
// (25); another condition is refused with kCcBadRequest.
#ifndef QDSIM_CC_POINT_TAGS_H
#define QDSIM_CC_POINT_TAGS_H

#include <cstdint>
#include <memory>

#include "sim/sim_config_centre.h"

namespace qdsim {

constexpr int32_t kCcCmdPtQueryTagsCond = 153;
constexpr int32_t kCcCmdTagNumCond = 351;

class CcPointTags {
public:
    // Installs the handlers on cc; they share the store with this object
    // and stay valid after it is gone.
    explicit CcPointTags(SimConfigCentre& cc);

    // A point tag (class 0) of that value type.
    void addTag(uint32_t id, int32_t type, uint32_t collector, uint32_t device);

private:
    struct State;
    std::shared_ptr<State> st_;
};

}  // namespace qdsim

#endif
