// The connect fixture plus a tag store behind the host config centre that
// answers the operations on tags of every class (delete, count, names to
// basic information, condition pages, common properties, all tags,
// renames and their history). Requests are read and replies written here
// from the generated schema classes, not with the client's codec.
#ifndef QDTARN_CC_TAG_FIXTURE_H
#define QDTARN_CC_TAG_FIXTURE_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cc_utility_fixture.h"

namespace cctest {

// Code of this store for a tag it does not hold, or a rename it refuses.
constexpr int32 kTagNotFound = 117990;
// Result for a rename whose new name is already held by a tag. Renaming a tag to its current name
// gets it too, because the lookup of the new name finds the tag itself.
constexpr int32 kNameTaken = 117991;

// One tag as the store keeps it. The map key in tags_ repeats id, and cls serves as a bit position
// in InClasses, so it has to stay within 0 to 63.
struct StoreTag {
    uint32 id = 0;
    std::string name;
    int32 type = QD3_TAG_TYPE_FLOAT32;
    int32 cls = QD3_TAG_CLASS_BASIC;
    std::string desc;
    // Empty means no set, and CommOf then leaves the message field unset.
    std::string digitalSet;
};

// One entry of the rename history. Entries are only appended, so the position in history_ is the
// index that a history query pages by.
struct StoreRename {
    std::string oldName;
    std::string newName;
    std::string user;
    int32 date = 0;
};

// The single conversion from a stored tag to the common properties. Pages, common properties and
// both all-tags replies go through it, so a field added here shows up in each of them.
inline proto::CommTagProp CommOf(const StoreTag& t)
{
    proto::CommTagProp m;
    m.set_tag_id(t.id);
    m.set_tag_name(t.name);
    m.set_tag_type(t.type);
    m.set_tag_class(t.cls);
    m.set_desc(t.desc);
    if (!t.digitalSet.empty())
        m.set_digital_set(t.digitalSet);
    return m;
}

// The filter items of a request as plain (id, relation, value) triples.
struct Cond {
    int32 id;
    int32 relation;
    std::string value;
    // Comparing all three parts lets a test compare whole condition lists, where order and
    // duplicates count because CondsOf keeps both.
    bool operator==(const Cond& o) const { return id == o.id && relation == o.relation && value == o.value; }
};
inline std::vector<Cond> CondsOf(const proto::VecFilterItem& v)
{
    std::vector<Cond> c;
    for (const proto::FilterItem& f : v.member())
        c.push_back({f.item_id(), f.relation(), f.value()});
    return c;
}

// Tests fill the store through AddTag and the setters, call the client, then check the replies or
// the request log. The handlers set by Install work on the same tags_ and history_, so test code
// and handlers both take storeMu_.
class CcTags : public CcUtility {
protected:
    void SetUp() override
    {
        // The base goes first because Install and ConnectHost need host_. The handlers are then in
        // place before the client connects.
        CcUtility::SetUp();
        // Ids differ between the tests of one program, so the process-wide
        // caches never mix them.
        static std::atomic<uint32> base{1000};
        // fetch_add returns the value before the addition, so the first test starts at id 1000 and
        // the second at 101000. A test may add up to 100000 tags before its ids reach the next
        // range.
        next_ = base.fetch_add(100000);
        Install();
        ConnectHost();
    }

    // ---- store
    uint32 AddTag(const std::string& name, int32 type = QD3_TAG_TYPE_FLOAT32, int32 cls = QD3_TAG_CLASS_BASIC)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        StoreTag t;
        // Ids rise in the order of the calls, which is also the order of the map and so of the
        // pages. Names are not checked for duplicates here.
        t.id = next_++;
        t.name = name;
        t.type = type;
        t.cls = cls;
        t.desc = "desc of " + name;
        tags_[t.id] = t;
        return t.id;
    }
    void SetType(uint32 id, int32 type)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        // The id must be one that AddTag returned, since operator[] inserts a default tag under an
        // unknown key.
        tags_[id].type = type;
    }
    void SetDigitalSet(uint32 id, const std::string& set)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        tags_[id].digitalSet = set;
    }
    // Adds history entries only and renames no tag. With n = 3 the dates are 1000, 1001 and 1002,
    // and a second call starts again at old0.
    void AddRenames(int n)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        for (int i = 0; i < n; ++i)
            history_.push_back({"old" + std::to_string(i), "new" + std::to_string(i), "admin", 1000 + i});
    }
    bool HasName(const std::string& name)
    {
        // The lock is taken here because FindName takes none.
        std::lock_guard<std::mutex> lock(storeMu_);
        return FindName(name) != nullptr;
    }

    // ---- request log
    qdsim::SimServer& Srv() { return host_->server(); }
    size_t Sent(int32 cmd) { return Srv().requestCount(cmd); }
    // The body of the n-th request of cmd (the last when n < 0).
    template <class M>
    M Body(int32 cmd, int n = -1)
    {
        // Stays a default message when no request of cmd was logged, so a test that must tell this
        // from an empty request checks Sent first.
        M m;
        const std::vector<qdsim::Request> r = Srv().requests(cmd);
        if (r.empty())
            return m;
        // n counts from zero and must be below the number of logged requests; it is not range
        // checked.
        const qdsim::Request& q = r[n < 0 ? r.size() - 1 : static_cast<size_t>(n)];
        m.ParseFromArray(q.body.data(), static_cast<int>(q.body.size()));
        return m;
    }

    // Class and name conditions are applied; others match every tag.
    static bool Matches(const StoreTag& t, const std::vector<Cond>& conds)
    {
        // The conditions are joined by AND: the first one that fails rejects the tag, and an empty
        // list accepts it.
        for (const Cond& c : conds) {
            std::string v;
            if (c.id == 25)
                v = std::to_string(t.cls);
            else if (c.id == 18)
                v = std::to_string(t.type);
            else if (c.id == 0)
                v = t.name;
            else
                continue;
            // Only these two relations can reject a tag; any other relation lets it pass. Names
            // have to match exactly, without wildcards.
            if (c.relation == QD3_RELATION_EQUAL && v != c.value)
                return false;
            if (c.relation == QD3_RELATION_NON_EQUAL && v == c.value)
                return false;
        }
        return true;
    }
    // Bit cls of the mask selects the class: for class 2 the bit is 4, so mask 6 includes it and
    // mask 1 does not. The 64-bit one keeps the shift valid for classes above 31.
    static bool InClasses(const StoreTag& t, int64 mask) { return (mask & (int64(1) << t.cls)) != 0; }
    // The caller holds storeMu_, which is not recursive, so this must not lock. Of several tags
    // with the same name the lowest id wins. The pointer stays valid until that tag is erased.
    StoreTag* FindName(const std::string& name)
    {
        for (auto& kv : tags_) {
            if (kv.second.name == name)
                return &kv.second;
        }
        return nullptr;
    }
    // Matching tags in id order from start, at most capacity of them.
    proto::TagQueryTagsCondOut Page(const proto::VecFilterItem& items, uint32 start, uint32 capacity)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        const std::vector<Cond> conds = CondsOf(items);
        proto::TagQueryTagsCondOut out;
        // Counts matching tags, not all tags. With five matches, start 2 and capacity 2 the page
        // holds the third and fourth.
        uint32 pos = 0;
        for (const auto& kv : tags_) {
            if (!Matches(kv.second, conds))
                continue;
            if (pos++ < start)
                continue;
            // Tested before a tag is added, so a capacity of 0 gives an empty page.
            if (static_cast<uint32>(out.member_size()) >= capacity)
                break;
            *out.add_member() = CommOf(kv.second);
        }
        return out;
    }
    // Uses the same Matches as Page, so the count equals the tags of all pages together while the
    // store is unchanged. It locks by itself, so a caller must not hold storeMu_.
    int32 Count(const proto::VecFilterItem& items)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        const std::vector<Cond> conds = CondsOf(items);
        int32 n = 0;
        for (const auto& kv : tags_)
            n += Matches(kv.second, conds) ? 1 : 0;
        return n;
    }

    // Registers a typed handler: the body is decoded into In, fn builds the reply message, and a
    // body that cannot be decoded is refused without calling fn. In is named by the caller and Fn
    // deduced.
    template <class In, class Fn>
    void On(int32 cmd, Fn fn)
    {
        Srv().setHandler(cmd, [fn](const qdsim::Request& r) -> qdsim::Reply {
            // An empty list travels as a frame without body.
            In in;
            // CcBody refuses an empty body, so that case is split off: the default message stands
            // for the request, provided In has no required field.
            if (r.bodySize > 0 ? !CcBody(r, in) : !in.IsInitialized())
                return CcFrame(r.command, qdsim::kCcBadRequest);
            // The frame result is 0 even if single tags failed; their codes travel inside the
            // reply message.
            return CcFrame(r.command, 0, fn(in).SerializeAsString());
        });
    }

    // The handlers capture this, so the fixture has to outlive the requests being served. Those
    // that use Count or Page leave the locking to them; the others lock storeMu_ themselves.
    void Install()
    {
        using namespace qd3::ipc;
        On<proto::VecUint32>(TAG_DELETE_TAGS, [this](const proto::VecUint32& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecInt32 out;
            // One code per id in request order. If an id is listed twice, the first erase returns
            // 1 and gives 0, the second finds nothing and gives kTagNotFound.
            for (const proto::SingleUint32& id : in.member())
                out.add_member()->set_value(tags_.erase(id.value()) == 1 ? 0 : kTagNotFound);
            return out;
        });
        On<proto::VecFilterItem>(TAG_QUERY_TAG_NUM_COND, [this](const proto::VecFilterItem& in) {
            proto::SingleInt32 out;
            out.set_value(Count(in));
            return out;
        });
        On<proto::TagNumQueryAccess>(TAG_QUERY_TAG_NUM_COND_ACCESS, [this](const proto::TagNumQueryAccess& in) {
            proto::SingleInt32 out;
            // Only the filter items are read, so the answer is the same as for the plain count.
            out.set_value(Count(in.vec_filter_item()));
            return out;
        });
        On<proto::TagQueryTagsBasicInfoByNameIn>(
            TAG_QUERY_TAGS_BASIC_INFO_BY_NAME, [this](const proto::TagQueryTagsBasicInfoByNameIn& in) {
                std::lock_guard<std::mutex> lock(storeMu_);
                proto::VecTagBasicInfoWithError out;
                for (const proto::SingleString& n : in.vec_name().member()) {
                    proto::TagBasicInfoWithError* e = out.add_member();
                    const StoreTag* t = FindName(n.value());
                    // A tag that exists but lies outside the class mask is reported as not found,
                    // and its info stays unset.
                    if (t == nullptr || !InClasses(*t, in.mask())) {
                        e->set_error(kTagNotFound);
                        continue;
                    }
                    e->set_error(0);
                    e->mutable_info()->set_tag_id(t->id);
                    e->mutable_info()->set_tag_name(t->name);
                    e->mutable_info()->set_tag_type(t->type);
                    e->mutable_info()->set_tag_class(t->cls);
                }
                return out;
            });
        On<proto::TagQueryTagsCondIn>(TAG_QUERY_TAGS_COND, [this](const proto::TagQueryTagsCondIn& in) {
            return Page(in.vec_filter_item(), in.start(), in.capacity());
        });
        On<proto::TagQueryTagsCondAccessIn>(TAG_QUERY_TAGS_COND_ACCESS,
                                            [this](const proto::TagQueryTagsCondAccessIn& in) {
                                                return Page(in.vec_filter_item(), in.start(), in.capacity());
                                            });
        On<proto::TagQueryTagsCommonPropIn>(TAG_QUERY_TAGS_COMMON_PROP, [this](const proto::TagQueryTagsCommonPropIn& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::TagQueryTagsCommonPropOut out;
            // The mask is echoed but selects nothing, as CommOf writes the same fields whatever it
            // says.
            out.set_prop_mask(in.prop_mask());
            for (const proto::SingleUint32& id : in.vec_id().member()) {
                proto::CommTagPropWithError* e = out.add_member();
                auto it = tags_.find(id.value());
                e->set_error(it == tags_.end() ? kTagNotFound : 0);
                if (it != tags_.end())
                    *e->mutable_prop() = CommOf(it->second);
            }
            return out;
        });
        On<proto::TagQueryAllTagsPropIn>(TAG_QUERY_ALL_TAGS_PROP, [this](const proto::TagQueryAllTagsPropIn& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::TagQueryTagsCondOut out;
            for (const auto& kv : tags_) {
                if (InClasses(kv.second, in.tag_class_mask()))
                    *out.add_member() = CommOf(kv.second);
            }
            return out;
        });
        On<proto::TagQueryAllTagsPropIn>(TAG_QUERY_ALL_TAGS_PROP_EX, [this](const proto::TagQueryAllTagsPropIn& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::MaskedTagsPt out;
            out.mutable_mask()->set_first(-1);
            for (const auto& kv : tags_) {
                if (!InClasses(kv.second, in.tag_class_mask()))
                    continue;
                proto::PtTag* t = out.add_member();
                *t->mutable_comm() = CommOf(kv.second);
                // Returns the low 32 bits of the requested property mask in the collector id,
                // where a test can read what the client sent.
                t->mutable_ext()->set_collector_id(static_cast<uint32>(in.prop_mask()));
            }
            return out;
        });
        On<proto::TagUpdateTagNamesIn>(TAG_UPDATE_TAG_NAMES, [this](const proto::TagUpdateTagNamesIn& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecInt32 out;
            // Names are paired by position, and entries beyond the shorter list get no result.
            const int n = std::min(in.vec_oldtagnames().member_size(), in.vec_newtagnames().member_size());
            for (int i = 0; i < n; ++i) {
                const std::string& o = in.vec_oldtagnames().member(i).value();
                const std::string& nn = in.vec_newtagnames().member(i).value();
                StoreTag* t = FindName(o);
                // Renames apply one after another, so a to b followed by b to c works in one
                // request, while swapping two names fails on both. A missing old name is reported
                // ahead of a taken new one.
                if (t == nullptr || FindName(nn) != nullptr) {
                    out.add_member()->set_value(t == nullptr ? kTagNotFound : kNameTaken);
                    continue;
                }
                t->name = nn;
                // o refers to the request and not to the tag, so it still holds the old name after
                // the assignment above.
                history_.push_back({o, nn, "admin", 5000});
                out.add_member()->set_value(0);
            }
            return out;
        });
        On<proto::TagQueryTagNameHistoryIn>(TAG_QUERY_TAG_NAMES_HISTORY, [this](const proto::TagQueryTagNameHistoryIn& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecTagNameHistory out;
            // start is an index into the history: with five entries, start 3 and capacity 10
            // return two. A start at or past the end returns none.
            for (size_t i = in.start(); i < history_.size() && out.member_size() < static_cast<int>(in.capacity()); ++i) {
                proto::TagNameHistory* h = out.add_member();
                h->set_oldtagname(history_[i].oldName);
                h->set_newtagname(history_[i].newName);
                h->set_username(history_[i].user);
                h->set_creation_date(history_[i].date);
            }
            return out;
        });
    }

    // Guards tags_, history_ and the id counter in AddTag. Not recursive, so code that holds it
    // may call FindName but not Count or Page.
    std::mutex storeMu_;
    std::map<uint32, StoreTag> tags_;
    std::vector<StoreRename> history_;
    uint32 next_ = 1;
};

}  // namespace cctest

#endif
