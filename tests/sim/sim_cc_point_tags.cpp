/*
 * Answers two point-tag commands of a simulated config centre from tags held in memory. The
 * constructor registers both handlers, and addTag fills the map they read, under one mutex. A
 * request's conditions are tested tag by tag in Matches; the query pages through the matching
 * tags, while the count adds them up. One condition that cannot be judged turns the whole answer
 * into kCcBadRequest.
 */
#include "sim/sim_cc_point_tags.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace qdsim {

namespace {

constexpr int32_t kItemTagClass = 25;
constexpr int32_t kItemCollector = 103;
constexpr int32_t kItemDevice = 105;
constexpr int32_t kRelationEqual = 0;

struct PointTag {
    int32_t type = 0;
    uint32_t collector = 0;
    uint32_t device = 0;
};

// Whether the tag meets every condition; false in *known for a condition
// this store cannot judge.
bool Matches(const PointTag& t, const proto::VecFilterItem& conds, bool* known)
{
    *known = true;
    // With no conditions this stays true, so every tag matches. A mismatch does not end the loop,
    // since a later condition may still be one that has to be refused.
    bool all = true;
    for (const proto::FilterItem& c : conds.member()) {
        const long long v = std::strtoll(c.value().c_str(), nullptr, 10);
        if (c.relation() != kRelationEqual) {
            *known = false;
            return false;
        }
        switch (c.item_id()) {
        // Every tag here has class 0, so the condition holds when its value reads as 0.
        case kItemTagClass: all = all && v == 0; break;
        case kItemCollector: all = all && v == t.collector; break;
        case kItemDevice: all = all && v == t.device; break;
        default: *known = false; return false;
        }
    }
    return all;
}

}  // namespace

struct CcPointTags::State {
    std::mutex mu;
    std::map<uint32_t, PointTag> tags;
};

CcPointTags::CcPointTags(SimConfigCentre& cc) : st_(std::make_shared<State>())
{
    // A local copy for the lambdas to capture; capturing the member would capture this instead.
    std::shared_ptr<State> st = st_;
    // Matching tags in id order, from position start, at most capacity.
    cc.serve<proto::TagQueryCondition, proto::MaskedTagsPt>(
        kCcCmdPtQueryTagsCond, [st](const proto::TagQueryCondition& in, proto::MaskedTagsPt& out) {
            *out.mutable_mask() = in.mask();
            std::lock_guard<std::mutex> lk(st->mu);
            uint32_t pos = 0;
            for (const auto& row : st->tags) {
                bool known = true;
                const bool match = Matches(row.second, in.vec_filter_item(), &known);
                if (!known)
                    return int(kCcBadRequest);
                // Only matching tags advance pos, because || stops at a mismatch: with start 2 the
                // matches at pos 0 and 1 are skipped and the third is sent.
                if (!match || pos++ < in.start())
                    continue;
                if (out.member_size() >= in.capacity())
                    break;
                proto::PtTag* t = out.add_member();
                t->mutable_comm()->set_tag_id(row.first);
                t->mutable_comm()->set_tag_type(row.second.type);
                t->mutable_comm()->set_tag_class(0);
                t->mutable_ext()->set_collector_id(row.second.collector);
                t->mutable_ext()->set_device_id(row.second.device);
            }
            return 0;
        });
    cc.serve<proto::VecFilterItem, proto::SingleInt32>(
        kCcCmdTagNumCond, [st](const proto::VecFilterItem& in, proto::SingleInt32& out) {
            std::lock_guard<std::mutex> lk(st->mu);
            int32_t n = 0;
            for (const auto& row : st->tags) {
                bool known = true;
                n += Matches(row.second, in, &known) ? 1 : 0;
                if (!known)
                    return int(kCcBadRequest);
            }
            out.set_value(n);
            return 0;
        });
}

void CcPointTags::addTag(uint32_t id, int32_t type, uint32_t collector, uint32_t device)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    // An id already present has its fields overwritten, so ids stay unique.
    PointTag& t = st_->tags[id];
    t.type = type;
    t.collector = collector;
    t.device = device;
}

}  // namespace qdsim
