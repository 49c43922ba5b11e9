/*
 * Answers the tag commands of a simulated config centre from an in-memory map of tags keyed by id.
 * One template gives five tag families the same four handlers (add, modify, read one, page), and a
 * second method registers the commands that span the classes. The handlers and the calls a test
 * makes directly share the tags, the last local id of each node and the rename log under one
 * mutex. A command that changes tags edits them under that lock, releases it and then reports the
 * change, because reporting locks again. The store must belong to a shared pointer before handlers
 * are registered, since they keep it alive.
 */
#include "sim/sim_cc_tags.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "sim/sim_config_centre.h"

namespace qdsim {

namespace {

// A tag id holds the node in its upper 7 bits and the local id in its lower 25: node 3 with local
// id 5 gives 3 * 33554432 + 5 = 100663301.
constexpr uint32_t kLocalBits = 25;
constexpr uint32_t kLocalMax = (1u << kLocalBits) - 1;

// Whole seconds since the system clock's epoch, narrowed to the 32 bits used for the dates kept
// here.
int32_t Now()
{
    return int32_t(std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
}

// The families: their messages, first command, class and extension.
#define QDSIM_FAMILY(Name, Prefix, member, cls)                              \
    struct Name {                                                            \
        using Tag = proto::Prefix##Tag;                                      \
        using One = proto::MaskedTagOne##Prefix;                             \
        using VecOne = proto::VecMaskedTagOne##Prefix;                       \
        using Page = proto::MaskedTags##Prefix;                              \
        static constexpr int32_t kAdd = kCcCmd##Prefix##AddTags;             \
        static constexpr int32_t kClass = cls;                               \
        static auto& ext(CcTag& t) { return t.member; }                      \
        static const auto& ext(const CcTag& t) { return t.member; }          \
    };
// Add, modify, read one and page use kAdd to kAdd + 3, so the four command numbers of a family
// must stay consecutive. ext() picks the family's own extension out of a tag, which lets one
// template serve them all.
QDSIM_FAMILY(PtFamily, Pt, pt, kCcClassPoint)
QDSIM_FAMILY(AmFamily, Am, am, kCcClassAlarm)
QDSIM_FAMILY(StFamily, St, st, kCcClassStats)
QDSIM_FAMILY(CaFamily, Ca, ca, kCcClassCalc)
QDSIM_FAMILY(SpcFamily, Spc, spc, kCcClassSpc)
#undef QDSIM_FAMILY

// The common-block field a filter item names (its property number), 0 for
// a property the block does not hold.
int FieldOfItem(int32_t item)
{
    if (item == 0)
        return 2;  // name
    // Items 1 to 16 sit four fields further on: item 1 is field 5, item 16 is field 20.
    if (item >= 1 && item <= 16)
        return item + 4;
    if (item == 17)
        return 1;  // id
    if (item == 18)
        return 3;  // value type
    // Items 19 to 24 become fields 21 to 26. Fields 1, 3 and 4 are named by items 17, 18 and 25
    // instead.
    if (item >= 19 && item <= 24)
        return item + 2;
    if (item == 25)
        return 4;  // class
    if (item >= 27 && item <= 35)
        return item;
    // Item 26, negative items and those above 35 end here. No protobuf field has number 0, so the
    // lookup in Matches finds nothing and the item filters nothing out.
    return 0;
}

// '*' (or '%') stands for any run of characters, '?' for one.
bool Like(const char* s, const char* p)
{
    if (*p == '\0')
        return *s == '\0';
    // Either the run ends here, or it swallows one more character and the same pattern position is
    // tried again. This test precedes the literal one, so a '*' or '%' in the pattern is never
    // taken literally. "ab" against "a*" succeeds after the star has swallowed "b".
    if (*p == '*' || *p == '%')
        return Like(s, p + 1) || (*s != '\0' && Like(s + 1, p));
    if (*s != '\0' && (*p == '?' || *p == *s))
        return Like(s + 1, p + 1);
    return false;
}

// Relations 0 to 5 are equal, not equal, greater, less, at least and at most, built from == and <
// alone. Any other number matches nothing, which includes 6 on a numeric field, as Matches handles
// the wildcard relation for strings only.
template <class T>
bool Relate(int32_t relation, const T& a, const T& b)
{
    switch (relation) {
    case 0: return a == b;
    case 1: return !(a == b);
    case 2: return b < a;
    case 3: return a < b;
    case 4: return !(a < b);
    case 5: return !(b < a);
    default: return false;
    }
}

// One filter item against a tag's common block or, for items 100-108, its
// point extension (unset in tags of other classes); items on properties
// neither holds match every tag.
bool Matches(const CcTag& t, const proto::FilterItem& f)
{
    using google::protobuf::FieldDescriptor;
    // Items 100 to 108 become fields 1 to 9 of the point extension, by subtracting 99.
    const bool point = f.item_id() >= 100 && f.item_id() <= 108;
    const google::protobuf::Message& c = point ? static_cast<const google::protobuf::Message&>(t.pt) : t.comm;
    const FieldDescriptor* fd =
        c.GetDescriptor()->FindFieldByNumber(point ? f.item_id() - 99 : FieldOfItem(f.item_id()));
    // Field numbers are looked up in the message descriptor at run time, so a change to the
    // numbering in the schema silently changes what an item filters on.
    if (fd == nullptr)
        return true;
    const auto* refl = c.GetReflection();
    if (fd->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        // Reflection returns the default for an unset field, so a missing text compares as "" and
        // a missing number as 0.
        const std::string v = refl->GetString(c, fd);
        if (f.relation() == 6)
            return Like(v.c_str(), f.value().c_str());
        return Relate(f.relation(), v, f.value());
    }
    char* end = nullptr;
    const double want = std::strtod(f.value().c_str(), &end);
    // The whole text must parse: "12" is a number, while "12x" and an empty value are not. For
    // those only "not equal" holds.
    if (end == f.value().c_str() || *end != '\0')
        return f.relation() == 1;  // a text never equals a number
    double v = 0;
    switch (fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: v = refl->GetInt32(c, fd); break;
    case FieldDescriptor::CPPTYPE_UINT32: v = refl->GetUInt32(c, fd); break;
    case FieldDescriptor::CPPTYPE_FLOAT: v = refl->GetFloat(c, fd); break;
    case FieldDescriptor::CPPTYPE_BOOL: v = refl->GetBool(c, fd) ? 1 : 0; break;
    // A field of any other type cannot be compared here, so the item lets the tag through.
    default: return true;
    }
    // Both sides are compared as float. The text "0.1" parsed as double differs from a stored
    // float 0.1, so an equality test in double would fail.
    if (fd->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT)
        return Relate(f.relation(), float(v), float(want));
    return Relate(f.relation(), v, want);
}

// Items are joined by "and"; an empty list matches every tag.
bool MatchesAll(const CcTag& t, const proto::VecFilterItem& items)
{
    for (const proto::FilterItem& f : items.member())
        if (!Matches(t, f))
            return false;
    return true;
}

// A class mask of 0 stands for every class.
bool InClasses(const CcTag& t, int64_t mask)
{
    // Bit c of the mask admits class c: mask 5 admits classes 0 and 2. The range test keeps the
    // shift defined and clear of the sign bit, so a class outside 0 to 62 passes only with mask 0.
    const int32_t c = t.comm.tag_class();
    return mask == 0 || (c >= 0 && c < 63 && (mask & (int64_t(1) << c)) != 0);
}

// A linear search for the exact name, in id order. The result points into the map, so it may be
// used only while the lock is held and the tag is not erased.
const CcTag* FindName(const std::map<uint32_t, CcTag>& tags, const std::string& name)
{
    for (const auto& kv : tags)
        if (kv.second.comm.tag_name() == name)
            return &kv.second;
    return nullptr;
}

// Matching tags in id order, from position start, at most capacity of them.
template <class Fn>
void Page(const std::map<uint32_t, CcTag>& tags, uint32_t start, int64_t capacity, Fn&& take,
          const std::function<bool(const CcTag&)>& match)
{
    uint32_t pos = 0;
    int64_t n = 0;
    for (const auto& kv : tags) {
        if (n >= capacity)
            break;
        // The order of the two tests matters: pos advances only for tags that match, so start
        // counts matches and not stored tags. With start 2 and capacity 3, the third to fifth
        // matches are taken.
        if (!match(kv.second) || pos++ < start)
            continue;
        take(kv.second);
        ++n;
    }
}

}  // namespace

// Registration is a separate step after construction because shared_from_this() works only once a
// shared pointer owns the object.
std::shared_ptr<SimCcTags> SimCcTags::install(SimConfigCentre& centre, Centre view)
{
    auto self = std::make_shared<SimCcTags>(std::move(view));
    self->attach(centre);
    return self;
}

void SimCcTags::attach(SimConfigCentre& centre)
{
    serveFamily<PtFamily>(centre);
    serveFamily<AmFamily>(centre);
    serveFamily<StFamily>(centre);
    serveFamily<CaFamily>(centre);
    serveFamily<SpcFamily>(centre);
    serveCommon(centre);
}

// The node for an add request that names none. While this is empty, such an add is refused with
// kCcTagNoNode.
void SimCcTags::setDefaultNode(const std::string& name)
{
    std::lock_guard<std::mutex> lk(mu_);
    defaultNode_ = name;
}

// Stores the tag with an empty point extension, whatever its class.
void SimCcTags::put(uint32_t id, int32_t type, const std::string& name, int32_t tagClass)
{
    put(id, type, name, tagClass, proto::PtTagExtProp());
}

// The empty name makes the full overload call the tag "tag" followed by its id.
void SimCcTags::put(uint32_t id, int32_t type, const proto::PtTagExtProp& point)
{
    put(id, type, "", kCcClassPoint, point);
}

// Stores a tag under a chosen id, replacing one already there. Unlike the add command it checks
// neither the node catalogue nor the name, and does not call the added hook.
void SimCcTags::put(uint32_t id, int32_t type, const std::string& name, int32_t tagClass,
                    const proto::PtTagExtProp& point)
{
    {
        std::lock_guard<std::mutex> lk(mu_);
        CcTag t;
        t.node = id >> kLocalBits;
        t.comm.set_tag_id(id);
        t.comm.set_tag_name(name.empty() ? "tag" + std::to_string(id) : name);
        t.comm.set_tag_type(type);
        t.comm.set_tag_class(tagClass);
        t.comm.set_creation_date(Now());
        t.pt = point;
        tags_[id] = t;
        // Keeps later adds above ids placed by hand. Id 33554439 is node 1, local id 7, so the
        // next add on node 1 starts from 8; a lower id put afterwards does not pull the mark back.
        uint32_t& last = lastLocal_[t.node];
        last = std::max(last, id & kLocalMax);
    }
    // Called after the inner block has released the lock: report() takes the same non-recursive
    // mutex and would otherwise deadlock.
    report({});
}

// Copies the record out under the lock, so the caller's copy is unaffected by later commands. On a
// miss, out is left untouched.
bool SimCcTags::tag(uint32_t id, CcTag* out) const
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = tags_.find(id);
    if (it == tags_.end())
        return false;
    *out = it->second;
    return true;
}

bool SimCcTags::tagNamed(const std::string& name, CcTag* out) const
{
    std::lock_guard<std::mutex> lk(mu_);
    const CcTag* t = FindName(tags_, name);
    if (t == nullptr)
        return false;
    *out = *t;
    return true;
}

std::vector<CcTag> SimCcTags::tags() const
{
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<CcTag> v;
    for (const auto& kv : tags_)
        v.push_back(kv.second);
    return v;
}

size_t SimCcTags::size() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return tags_.size();
}

// The added hook runs with the lock held and must not call back into methods of this store that
// lock it. The deleted hook runs without the lock.
void SimCcTags::setHooks(Hooks hooks)
{
    std::lock_guard<std::mutex> lk(mu_);
    hooks_ = std::move(hooks);
}

// Tells the deleted hook about removed ids, then signals the change. An empty list skips the first
// part but still signals, and handlers call this even when every entry of their request failed.
void SimCcTags::report(const std::vector<uint32_t>& deleted)
{
    Hooks h;
    {
        // The hooks are copied so that they can run unlocked, even if setHooks() replaces them
        // meanwhile.
        std::lock_guard<std::mutex> lk(mu_);
        h = hooks_;
    }
    // The records are already gone, so the node is recovered from the upper bits of the id. An id
    // whose node is not in the catalogue produces no call.
    if (h.deleted && !deleted.empty())
        for (const proto::DataNode& n : view_.nodes())
            for (uint32_t id : deleted)
                if (id >> kLocalBits == n.id())
                    h.deleted(id, n);
    if (view_.changed)
        view_.changed();
}

template <class F>
void SimCcTags::serveFamily(SimConfigCentre& centre)
{
    // The handlers capture this pointer by value, so the store lives at least as long as they do.
    std::shared_ptr<SimCcTags> self = shared_from_this();

    // Add: a catalogued node, a name and a value type 0..7 (float64 when none
    // is given) are needed; the
    // tag gets the node's next free local id and the family's class.
    centre.serve<typename F::VecOne, proto::VecIDWithError>(
        F::kAdd, [self](const Request& r, const typename F::VecOne& in, proto::VecIDWithError& out) {
            // entry points into this copy of the catalogue, which therefore has to outlive the
            // loop.
            const std::vector<proto::DataNode> nodes = self->view_.nodes();
            {
                std::lock_guard<std::mutex> lk(self->mu_);
                for (const typename F::One& one : in.member()) {
                    // Each requested tag gets one reply member, in request order. A bad one
                    // carries its own error and the rest still go ahead, so the command itself
                    // returns 0.
                    proto::IDWithError* e = out.add_member();
                    const proto::CommTagProp& c = one.tag().comm();
                    const proto::DataNode* entry = nullptr;
                    const std::string& wanted = one.nodename().empty() ? self->defaultNode_ : one.nodename();
                    // There is no early exit, so if two nodes share a name the last one is used.
                    for (const proto::DataNode& n : nodes)
                        if (!wanted.empty() && n.name() == wanted)
                            entry = &n;
                    const uint32_t node = entry != nullptr ? entry->id() : 0;
                    // Only 7 bits remain above the local id: node 128 shifted by 25 would overflow
                    // 32 bits and come out as node 0.
                    if (entry == nullptr || node > 127) {
                        e->set_error(kCcTagNoNode);
                        continue;
                    }
                    if (c.tag_name().empty() || (c.has_tag_type() && (c.tag_type() < 0 || c.tag_type() > 7))) {
                        e->set_error(kCcTagBadProp);
                        continue;
                    }
                    // Names are unique across all families. Tags added earlier in the same request
                    // are already in the map, so a name repeated within one request fails the
                    // second time.
                    if (FindName(self->tags_, c.tag_name()) != nullptr) {
                        e->set_error(kCcTagExists);
                        continue;
                    }
                    // Local ids are never given twice, not even after a
                    // delete: clients may still hold the old tag's type.
                    uint32_t local = self->lastLocal_[node] + 1;
                    // A larger local id would spill into the node bits.
                    if (local > kLocalMax) {
                        e->set_error(kCcTagBadProp);
                        continue;
                    }
                    CcTag t;
                    t.node = node;
                    // The client's block is copied first and the fields owned by the server are
                    // set over it, so an id, class, creator or creation date sent by the client
                    // has no effect.
                    t.comm = c;
                    t.comm.set_tag_id(node << kLocalBits | local);
                    t.comm.set_tag_class(F::kClass);
                    // The families whose add need not name a type read
                    // their values as float64.
                    if (!c.has_tag_type())
                        t.comm.set_tag_type(4);
                    t.comm.set_creation_date(Now());
                    t.comm.set_creator(self->view_.user(r));
                    F::ext(t) = one.tag().ext();
                    // The hook sees the finished record with the proposed id and returns the local
                    // id to use. A result of 0 or one above the limit refuses the tag before
                    // anything is stored.
                    if (self->hooks_.added) {
                        local = self->hooks_.added(t, *entry);
                        if (local == 0 || local > kLocalMax) {
                            e->set_error(kCcTagBadProp);
                            continue;
                        }
                        t.comm.set_tag_id(node << kLocalBits | local);
                    }
                    // The mark moves only after every check has passed, so a refused add uses up
                    // no local id.
                    self->lastLocal_[node] = local;
                    self->tags_[t.comm.tag_id()] = t;
                    e->set_error(0);
                    e->set_id(t.comm.tag_id());
                }
            }
            self->report({});
            return 0;
        });

    // Modify: the properties sent are merged into the family's tag of the
    // id sent; id, class and value type stay.
    centre.serve<typename F::VecOne, proto::VecInt32>(
        F::kAdd + 1, [self](const Request& r, const typename F::VecOne& in, proto::VecInt32& out) {
            {
                std::lock_guard<std::mutex> lk(self->mu_);
                for (const typename F::One& one : in.member()) {
                    const proto::CommTagProp& c = one.tag().comm();
                    auto it = self->tags_.find(c.tag_id());
                    // A tag of another family counts as not found, so a family's command cannot
                    // alter it.
                    if (it == self->tags_.end() || it->second.comm.tag_class() != F::kClass) {
                        out.add_member()->set_value(kCcTagNotFound);
                        continue;
                    }
                    // The name is checked only if sent. Finding this very tag is no clash, so a
                    // client may send the unchanged name back.
                    const CcTag* same = c.has_tag_name() ? FindName(self->tags_, c.tag_name()) : nullptr;
                    if (same != nullptr && same != &it->second) {
                        out.add_member()->set_value(kCcTagExists);
                        continue;
                    }
                    CcTag& t = it->second;
                    // Merging overwrites whatever fields the request carries, so the old block is
                    // saved to put the id, class and value type back afterwards. Fields not sent
                    // keep their values.
                    const proto::CommTagProp kept = t.comm;
                    t.comm.MergeFrom(c);
                    t.comm.set_tag_id(kept.tag_id());
                    t.comm.set_tag_class(kept.tag_class());
                    t.comm.set_tag_type(kept.tag_type());
                    t.comm.set_change_date(Now());
                    t.comm.set_changer(self->view_.user(r));
                    F::ext(t).MergeFrom(one.tag().ext());
                    out.add_member()->set_value(0);
                }
            }
            self->report({});
            return 0;
        });

    // Read one: the whole record, both masks full, with its node's name.
    centre.serve<proto::SingleUint32, typename F::One>(
        F::kAdd + 2, [self](const proto::SingleUint32& id, typename F::One& out) {
            const std::vector<proto::DataNode> nodes = self->view_.nodes();
            std::lock_guard<std::mutex> lk(self->mu_);
            auto it = self->tags_.find(id.value());
            // With a single record there is no per-entry error, so a miss is the result of the
            // command itself. The cast makes both returns int, as the lambda's deduced return type
            // requires.
            if (it == self->tags_.end() || it->second.comm.tag_class() != F::kClass)
                return int(kCcTagNotFound);
            // Stays empty if the tag's node is no longer in the catalogue.
            out.set_nodename("");
            for (const proto::DataNode& n : nodes)
                if (n.id() == it->second.node)
                    out.set_nodename(n.name());
            out.mutable_mask()->set_first(-1);
            out.mutable_mask()->set_second(-1);
            *out.mutable_tag()->mutable_comm() = it->second.comm;
            *out.mutable_tag()->mutable_ext() = F::ext(it->second);
            return 0;
        });

    // Page: the family's tags matching the filter items.
    centre.serve<proto::TagQueryCondition, typename F::Page>(
        F::kAdd + 3, [self](const proto::TagQueryCondition& in, typename F::Page& out) {
            *out.mutable_mask() = in.mask();
            std::lock_guard<std::mutex> lk(self->mu_);
            // The requested mask is only echoed; whole blocks are sent whatever it says. The class
            // is part of the match, so start and capacity count tags of this family alone.
            Page(
                self->tags_, in.start(), in.capacity(),
                [&](const CcTag& t) {
                    typename F::Tag* m = out.add_member();
                    *m->mutable_comm() = t.comm;
                    *m->mutable_ext() = F::ext(t);
                },
                [&](const CcTag& t) { return t.comm.tag_class() == F::kClass && MatchesAll(t, in.vec_filter_item()); });
            return 0;
        });
}

void SimCcTags::serveCommon(SimConfigCentre& centre)
{
    std::shared_ptr<SimCcTags> self = shared_from_this();

    centre.serve<proto::VecUint32, proto::VecInt32>(
        kCcCmdTagDelete, [self](const proto::VecUint32& in, proto::VecInt32& out) {
            // Collected under the lock and reported after it is released.
            std::vector<uint32_t> deleted;
            {
                std::lock_guard<std::mutex> lk(self->mu_);
                for (const proto::SingleUint32& id : in.member()) {
                    // An id listed twice succeeds once and is then not found, so it is reported
                    // once. The node's last local id is left alone, which keeps the deleted id
                    // from being handed out again.
                    const bool had = self->tags_.erase(id.value()) == 1;
                    out.add_member()->set_value(had ? 0 : kCcTagNotFound);
                    if (had)
                        deleted.push_back(id.value());
                }
            }
            self->report(deleted);
            return 0;
        });

    // Shared by the plain and the access command. It takes the lock itself, so callers must not
    // hold it.
    auto count = [self](const proto::VecFilterItem& items, proto::SingleInt32& out) {
        std::lock_guard<std::mutex> lk(self->mu_);
        int32_t n = 0;
        for (const auto& kv : self->tags_)
            n += MatchesAll(kv.second, items) ? 1 : 0;
        out.set_value(n);
        return 0;
    };
    centre.serve<proto::VecFilterItem, proto::SingleInt32>(kCcCmdTagCount, count);
    // Every user sees every tag here: the access variants count and page as
    // the plain ones do.
    centre.serve<proto::TagNumQueryAccess, proto::SingleInt32>(
        kCcCmdTagCountAccess,
        [count](const proto::TagNumQueryAccess& in, proto::SingleInt32& out) { return count(in.vec_filter_item(), out); });

    centre.serve<proto::TagQueryTagsBasicInfoByNameIn, proto::VecTagBasicInfoWithError>(
        kCcCmdTagBasicByName,
        [self](const proto::TagQueryTagsBasicInfoByNameIn& in, proto::VecTagBasicInfoWithError& out) {
            std::lock_guard<std::mutex> lk(self->mu_);
            for (const proto::SingleString& name : in.vec_name().member()) {
                proto::TagBasicInfoWithError* e = out.add_member();
                const CcTag* t = FindName(self->tags_, name.value());
                // A tag that exists but lies outside the class mask is answered as not found, like
                // an unknown name.
                if (t == nullptr || !InClasses(*t, in.mask())) {
                    e->set_error(kCcTagNotFound);
                    continue;
                }
                e->set_error(0);
                proto::TagBasicInfo* info = e->mutable_info();
                info->set_tag_id(t->comm.tag_id());
                info->set_tag_name(t->comm.tag_name());
                info->set_tag_type(t->comm.tag_type());
                info->set_tag_class(t->comm.tag_class());
            }
            return 0;
        });

    // Condition pages: the common blocks of matching tags; the class travels
    // as filter items (a class mask of 0 means every class).
    auto page = [self](int64_t classMask, const proto::VecFilterItem& items, int64_t propMask, uint32_t start,
                       uint32_t capacity, proto::TagQueryTagsCondOut& out) {
        // The property mask is echoed for the client; the common blocks below are sent whole.
        out.set_prop_mask(propMask);
        std::lock_guard<std::mutex> lk(self->mu_);
        Page(
            self->tags_, start, capacity, [&](const CcTag& t) { *out.add_member() = t.comm; },
            [&](const CcTag& t) { return InClasses(t, classMask) && MatchesAll(t, items); });
        return 0;
    };
    centre.serve<proto::TagQueryTagsCondIn, proto::TagQueryTagsCondOut>(
        kCcCmdTagPage, [page](const proto::TagQueryTagsCondIn& in, proto::TagQueryTagsCondOut& out) {
            return page(in.tag_clas_mask(), in.vec_filter_item(), in.prop_mask(), in.start(), in.capacity(), out);
        });
    centre.serve<proto::TagQueryTagsCondAccessIn, proto::TagQueryTagsCondOut>(
        kCcCmdTagPageAccess, [page](const proto::TagQueryTagsCondAccessIn& in, proto::TagQueryTagsCondOut& out) {
            return page(in.tag_clas_mask(), in.vec_filter_item(), in.prop_mask(), in.start(), in.capacity(), out);
        });

    centre.serve<proto::TagQueryTagsCommonPropIn, proto::TagQueryTagsCommonPropOut>(
        kCcCmdTagCommonProps, [self](const proto::TagQueryTagsCommonPropIn& in, proto::TagQueryTagsCommonPropOut& out) {
            out.set_prop_mask(in.prop_mask());
            std::lock_guard<std::mutex> lk(self->mu_);
            // One reply member per id, in request order; an id given twice is answered twice.
            for (const proto::SingleUint32& id : in.vec_id().member()) {
                proto::CommTagPropWithError* e = out.add_member();
                auto it = self->tags_.find(id.value());
                if (it == self->tags_.end() || !InClasses(it->second, in.tag_class_mask())) {
                    e->set_error(kCcTagNotFound);
                    continue;
                }
                e->set_error(0);
                *e->mutable_prop() = it->second.comm;
            }
            return 0;
        });

    centre.serve<proto::TagQueryAllTagsPropIn, proto::TagQueryTagsCondOut>(
        kCcCmdTagAll, [self](const proto::TagQueryAllTagsPropIn& in, proto::TagQueryTagsCondOut& out) {
            out.set_prop_mask(in.prop_mask());
            std::lock_guard<std::mutex> lk(self->mu_);
            // No paging here: every tag in the class mask goes into one reply, in id order.
            for (const auto& kv : self->tags_)
                if (InClasses(kv.second, in.tag_class_mask()))
                    *out.add_member() = kv.second.comm;
            return 0;
        });
    // The same as point tags: the point extension where the tag has one.
    centre.serve<proto::TagQueryAllTagsPropIn, proto::MaskedTagsPt>(
        kCcCmdTagAllEx, [self](const proto::TagQueryAllTagsPropIn& in, proto::MaskedTagsPt& out) {
            out.mutable_mask()->set_first(in.prop_mask());
            out.mutable_mask()->set_second(-1);
            std::lock_guard<std::mutex> lk(self->mu_);
            for (const auto& kv : self->tags_) {
                if (!InClasses(kv.second, in.tag_class_mask()))
                    continue;
                proto::PtTag* t = out.add_member();
                *t->mutable_comm() = kv.second.comm;
                // The class decides, not the content of the block, because put() can store a point
                // block with any class. Other tags are sent with the extension unset.
                if (kv.second.comm.tag_class() == kCcClassPoint)
                    *t->mutable_ext() = kv.second.pt;
            }
            return 0;
        });

    // Renames: one code per pair; the reply body travels with every result.
    centre.serve<proto::TagUpdateTagNamesIn, proto::VecInt32>(
        kCcCmdTagRename,
        [self](const Request& r, const proto::TagUpdateTagNamesIn& in, proto::VecInt32& out) {
            const std::string user = self->view_.user(r);
            {
                std::lock_guard<std::mutex> lk(self->mu_);
                // The shortest of the three limits the loop, which keeps both index accesses in
                // range. A count of 5 with 3 old and 4 new names yields 3 codes; a count of 0 or
                // less yields none.
                const int n = std::min({in.ntagnum(), in.vec_oldtagnames().member_size(),
                                        in.vec_newtagnames().member_size()});
                for (int i = 0; i < n; ++i) {
                    const std::string& from = in.vec_oldtagnames().member(i).value();
                    const std::string& to = in.vec_newtagnames().member(i).value();
                    const CcTag* t = FindName(self->tags_, from);
                    // Pairs are applied in order and see the effect of earlier ones: after A to B,
                    // a rename of C to A succeeds. Renaming a tag to its own name is refused as
                    // existing.
                    if (t == nullptr || to.empty() || FindName(self->tags_, to) != nullptr) {
                        out.add_member()->set_value(t == nullptr ? kCcTagNotFound : to.empty() ? kCcTagBadProp : kCcTagExists);
                        continue;
                    }
                    // FindName returns a const pointer, so the record is reached again through its
                    // id to change it.
                    self->tags_[t->comm.tag_id()].comm.set_tag_name(to);
                    // Only renames that took effect are logged, oldest first; the history command
                    // pages through this log.
                    self->renames_.push_back({from, to, user, Now()});
                    out.add_member()->set_value(0);
                }
            }
            self->report({});
            return 0;
        },
        CcReply::BodyAlways);

    centre.serve<proto::TagQueryTagNameHistoryIn, proto::VecTagNameHistory>(
        kCcCmdTagNameHistory, [self](const proto::TagQueryTagNameHistoryIn& in, proto::VecTagNameHistory& out) {
            std::lock_guard<std::mutex> lk(self->mu_);
            // start is a position in the whole rename log, not a tag. With four renames, start 1
            // and capacity 2 return the second and third; a start past the end returns an empty
            // list.
            for (size_t i = in.start(); i < self->renames_.size() && out.member_size() < int64_t(in.capacity());
                 ++i) {
                proto::TagNameHistory* h = out.add_member();
                h->set_oldtagname(self->renames_[i].oldName);
                h->set_newtagname(self->renames_[i].newName);
                h->set_username(self->renames_[i].user);
                h->set_creation_date(self->renames_[i].date);
            }
            return 0;
        });
}

}  // namespace qdsim
