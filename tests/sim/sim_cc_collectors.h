// Collectors, devices and scan groups of a simulated config centre, kept in
// memory, with a configuration version and alteration reports per
// collector. The constructor makes the config centre answer commands
// 100-117 (objects), 160 (version) and 161 (alteration reports) from it.
//
// The centre gives every object its id, and every collector and device the
// ids of its status tags (from a counter that setNextStatusTag moves),
// unless the record given to the add* functions of the store carries them.
#ifndef QDSIM_CC_COLLECTORS_H
#define QDSIM_CC_COLLECTORS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/sim_config_centre.h"

namespace qdsim {

constexpr int32_t kCcCmdCtAddCollector = 100;
constexpr int32_t kCcCmdCtDeleteCollector = 101;
constexpr int32_t kCcCmdCtAllCollectors = 102;
constexpr int32_t kCcCmdCtCollector = 103;
constexpr int32_t kCcCmdCtCollectorIdByName = 104;
constexpr int32_t kCcCmdCtModifyCollector = 105;
constexpr int32_t kCcCmdCtAddDevice = 106;
constexpr int32_t kCcCmdCtDeleteDevice = 107;
constexpr int32_t kCcCmdCtDevice = 108;
constexpr int32_t kCcCmdCtDeviceIdByName = 109;
constexpr int32_t kCcCmdCtDevicesOfCollector = 110;
constexpr int32_t kCcCmdCtModifyDevice = 111;
constexpr int32_t kCcCmdCtAddScanGroup = 112;
constexpr int32_t kCcCmdCtDeleteScanGroup = 113;
constexpr int32_t kCcCmdCtScanGroup = 114;
constexpr int32_t kCcCmdCtScanGroupIdByName = 115;
constexpr int32_t kCcCmdCtScanGroupsOfDevice = 116;
constexpr int32_t kCcCmdCtModifyScanGroup = 117;
constexpr int32_t kCcCmdCollectorVersion = 160;
constexpr int32_t kCcCmdCollectorAlterReport = 161;

class CcCollectors {
public:
    // Installs the handlers on cc; they share the store with this object
    // and stay valid after it is gone.
    explicit CcCollectors(SimConfigCentre& cc);

    // Id 0 gets the next free id, a status-tag id 0 the next status tag.
    // A device or scan group needs its parent (0 is returned otherwise).
    uint32_t addCollector(proto::Collector c);
    uint32_t addDevice(proto::Device d);
    uint32_t addScanGroup(proto::ScanGroup g);
    std::vector<proto::Collector> collectors() const;
    std::vector<proto::Device> devices() const;
    std::vector<proto::ScanGroup> scanGroups() const;
    // The next status-tag id the centre gives (default 1).
    void setNextStatusTag(uint32_t id);

    void setVersion(uint32_t collector, uint32_t version);
    // Reports are answered in the order added, those of the collector
    // between the request's versions from its start_id on.
    void addReport(uint32_t collector, const proto::AlterReport& report);
    // A faulty centre that answers every matching report, whatever
    // capacity the request gives.
    void setReportsIgnoreCapacity(bool on);

private:
    struct State;
    std::shared_ptr<State> st_;
};

}  // namespace qdsim

#endif
