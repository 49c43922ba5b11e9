// Statistics tags of a simulated data node, kept in memory. install() makes
// a SimServer answer both forms of the statistics-tag commands from it:
// add (150 / 217), id by name (151), delete (152), properties (153 / 219),
// modify (154 / 218), condition pages by id (155 / 221) and by position
// (201 / 222), and counts (200 / 220).
//
// The property block is read and written here from its field table: the
// common fields in their own order, then bits 16-32, then (second form)
// bits 33-41; a text is a u16 length counting the NUL, the bytes and the NUL.
// Conditions may name the tag name (property 0) with any relation; like
// values use % and _ with \ escapes.
#ifndef QDSIM_DN_STAT_H
#define QDSIM_DN_STAT_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdStAddTag = 150;
constexpr int32_t kDnCmdStQueryTagId = 151;
constexpr int32_t kDnCmdStDeleteTag = 152;
constexpr int32_t kDnCmdStQueryTagProp = 153;
constexpr int32_t kDnCmdStModifyTagProp = 154;
constexpr int32_t kDnCmdStQueryTagsCond = 155;
constexpr int32_t kDnCmdStQueryTagsCount = 200;
constexpr int32_t kDnCmdStQueryPageTags = 201;
constexpr int32_t kDnCmdStAddTagV2 = 217;
constexpr int32_t kDnCmdStModifyTagPropV2 = 218;
constexpr int32_t kDnCmdStQueryTagPropV2 = 219;
constexpr int32_t kDnCmdStQueryTagNumV2 = 220;
constexpr int32_t kDnCmdStQueryTagsCondV2 = 221;
constexpr int32_t kDnCmdStQueryPageTagsV2 = 222;

// Every field of a block of each form.
constexpr uint64_t kStMaskAllV1 = 0x1FFFF3FF7ull;
// Bits 3, 14 and 15 are clear in both masks because visit() has no field for them; this form adds
// bits 33 to 41.
constexpr uint64_t kStMaskAllV2 = 0x3FFFFFF3FF7ull;

// Results of the statistics handlers.
constexpr int32_t kDnErrStExists = 117060;         // the name is taken
constexpr int32_t kDnErrStNotFound = 117061;       // no such tag
constexpr int32_t kDnErrStBadCondition = 117062;   // a condition on a property not searched here
constexpr int32_t kDnErrStWantedCount = 119550;    // a page asking for 0 tags or fewer

// The V1 and V2 handlers only pass the form on to one shared method, so a change there reaches
// both. Both forms work on the same tags_: a tag added through the first form can be read through
// the second, with the fields of bits 33 to 41 at their defaults.
class DnStat : public std::enable_shared_from_this<DnStat> {
public:
    // The initial values matter: add() starts from a fresh Tag, so a field whose mask bit is clear
    // is stored with the value given here.
    struct Tag {
        std::string name;
        uint8_t archiving = 0;
        float compDev = 0;
        int32_t compMaxTime = 0;
        uint8_t compType = 0, recAccess = 0;
        uint32_t normalGroup = 0, ownerGroup = 0, id = 0;
        uint8_t type = 4, scan = 0;
        float span = 0, minValue = 0;
        uint8_t tagClass = 2;
        std::string source;
        uint8_t statsType = 0;
        int32_t startDate = 0;
        uint8_t sampleMode = 0;
        int32_t interval = 0, beginOffset = 0, endOffset = 0;
        uint8_t monthBeginDay = 0, monthEndDay = 0, beginTimeStamp = 0;
        int32_t timeStampOffset = 0, scanPeriod = 0;
        float pctGood = 0;
        std::string filter;
        uint8_t dropBadMode = 0;
        double countParam1 = 0, countParam2 = 0;
        uint8_t sampleType = 0;
        int32_t interpOffset = 0, interpPeriod = 0;
        uint8_t converType = 0;
        double conversion = 1;
        uint8_t filterFailMode = 0;
        int32_t calcPeriod = 0;
        uint8_t reset = 0, useBadValue = 0;
    };

    // Needs a DnStat owned by a shared_ptr, since it calls shared_from_this().
    void install(SimServer& server);

    // ---- direct access for tests
    void put(const Tag& t)
    {
        // Replaces a tag that has the same id and, unlike add(), neither checks the name nor picks
        // another id.
        std::lock_guard<std::mutex> lk(mu_);
        tags_[t.id] = t;
    }
    bool tag(uint32_t id, Tag* out) const { return copyEntry(mu_, tags_, id, out); }
    size_t size() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return tags_.size();
    }

    // ---- the block, from its field table
    template <class T, class V>
    static void visit(T& t, uint64_t mask, bool v2, V& v)
    {
        // The order of these calls is the byte order of the block, not the bit order. The block
        // carries no field markers, so moving, adding or dropping a call shifts everything after
        // it. Reading and writing both come through here, which keeps them in step.
        v.text(mask, 0, t.name);
        v.num(mask, 4, t.archiving);
        v.num(mask, 5, t.compDev);
        v.num(mask, 6, t.compMaxTime);
        v.num(mask, 7, t.compType);
        v.num(mask, 8, t.recAccess);
        v.num(mask, 2, t.normalGroup);
        v.num(mask, 1, t.ownerGroup);
        // Bit 0 governs both the name and the id, which lie apart in the block: mask 0x3 gives the
        // name, then ownerGroup (bit 1), then the id.
        v.num(mask, 0, t.id);
        v.num(mask, 12, t.type);
        v.num(mask, 9, t.scan);
        v.num(mask, 10, t.span);
        v.num(mask, 11, t.minValue);
        v.num(mask, 13, t.tagClass);
        v.text(mask, 16, t.source);
        v.num(mask, 17, t.statsType);
        v.num(mask, 18, t.startDate);
        v.num(mask, 19, t.sampleMode);
        v.num(mask, 20, t.interval);
        v.num(mask, 21, t.beginOffset);
        v.num(mask, 22, t.endOffset);
        v.num(mask, 23, t.monthBeginDay);
        v.num(mask, 24, t.monthEndDay);
        v.num(mask, 25, t.beginTimeStamp);
        v.num(mask, 26, t.timeStampOffset);
        v.num(mask, 27, t.scanPeriod);
        v.num(mask, 28, t.pctGood);
        v.text(mask, 29, t.filter);
        v.num(mask, 30, t.dropBadMode);
        v.num(mask, 31, t.countParam1);
        v.num(mask, 32, t.countParam2);
        // In the first form mask bits 33 to 41 have no effect, even when the request sets them.
        if (!v2)
            return;
        v.num(mask, 33, t.sampleType);
        v.num(mask, 34, t.interpOffset);
        v.num(mask, 35, t.interpPeriod);
        v.num(mask, 36, t.converType);
        v.num(mask, 37, t.conversion);
        v.num(mask, 38, t.filterFailMode);
        v.num(mask, 39, t.calcPeriod);
        v.num(mask, 40, t.reset);
        v.num(mask, 41, t.useBadValue);
    }

    static void writeBlock(ByteWriter& w, const Tag& t, uint64_t mask, bool v2)
    {
        // T is deduced as const Tag here, which works because BlockOut takes its values by copy or
        // const reference.
        BlockOut out{w};
        visit(t, mask, v2, out);
    }
    static bool readBlock(ByteReader& in, Tag& t, uint64_t mask, bool v2)
    {
        // A block that ends early can leave t partly overwritten, so callers read into a local Tag
        // and drop it on false.
        BlockIn r{in};
        visit(t, mask, v2, r);
        return in.ok();
    }

private:
    static bool on(uint64_t mask, int bit) { return (mask >> bit) & 1u; }

    // The type of the Tag field picks the overload and with it the width on the wire, so changing
    // a field's type in Tag changes the block layout.
    struct BlockOut {
        ByteWriter& w;
        void text(uint64_t m, int bit, const std::string& s)
        {
            if (on(m, bit))
                w.dnString(s);
        }
        void num(uint64_t m, int bit, uint8_t v) { if (on(m, bit)) w.u8(v); }
        void num(uint64_t m, int bit, int32_t v) { if (on(m, bit)) w.i32(v); }
        void num(uint64_t m, int bit, uint32_t v) { if (on(m, bit)) w.u32(v); }
        void num(uint64_t m, int bit, float v) { if (on(m, bit)) w.f32(v); }
        void num(uint64_t m, int bit, double v) { if (on(m, bit)) w.f64(v); }
    };
    // Fields are bound by reference and must match an overload's type exactly. A clear bit leaves
    // the field as it was, which modify() relies on to keep the properties a request does not
    // name.
    struct BlockIn {
        ByteReader& in;
        void text(uint64_t m, int bit, std::string& s)
        {
            if (on(m, bit))
                s = in.dnString();
        }
        void num(uint64_t m, int bit, uint8_t& v) { if (on(m, bit)) v = in.u8(); }
        void num(uint64_t m, int bit, int32_t& v) { if (on(m, bit)) v = in.i32(); }
        void num(uint64_t m, int bit, uint32_t& v) { if (on(m, bit)) v = in.u32(); }
        void num(uint64_t m, int bit, float& v) { if (on(m, bit)) v = in.f32(); }
        void num(uint64_t m, int bit, double& v) { if (on(m, bit)) v = in.f64(); }
    };

public:
    // Name conditions, shared with the other tag stores of the node.
    using Cond = DnCond;

    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }

    // SQL-like match: % any run, _ any one byte, \ takes the next literally.
    static bool like(const char* s, const char* p)
    {
        for (; *p != '\0'; ++p, ++s) {
            if (*p == '%') {
                // Tries the rest of the pattern at each remaining position, the empty end
                // included, so "a%" matches "a" and "a%1" matches "ab1". This loop always returns,
                // so the checks below never see an unescaped %.
                for (const char* t = s;; ++t) {
                    if (like(t, p + 1))
                        return true;
                    if (*t == '\0')
                        return false;
                }
            }
            if (*s == '\0')
                return false;
            // Steps onto the escaped byte and lets the comparison below treat it as plain: "a\_b"
            // matches "a_b" but not "axb". A backslash at the very end of the pattern stands for
            // itself.
            if (*p == '\\' && p[1] != '\0')
                ++p;
            else if (*p == '_')
                continue;
            if (*p != *s)
                return false;
        }
        // The pattern must cover the whole name: "ab" does not match "abc".
        return *s == '\0';
    }

    // 1 matches, 0 does not, -1 a condition this node does not search.
    template <class T>
    static int matches(const T& t, const std::vector<Cond>& conds)
    {
        // The conditions are joined by AND, and an empty list matches every tag.
        for (const Cond& c : conds) {
            if (c.prop != 0)
                return -1;
            // Names compare byte by byte, with no regard for numbers or case folding: "A10" sorts
            // before "A9".
            const int cmp = t.name.compare(c.value);
            bool ok = false;
            switch (c.relation) {
            case 0: ok = cmp == 0; break;
            case 1: ok = cmp != 0; break;
            case 2: ok = cmp > 0; break;
            case 3: ok = cmp < 0; break;
            case 4: ok = cmp >= 0; break;
            case 5: ok = cmp <= 0; break;
            case 6: ok = like(t.name.c_str(), c.value.c_str()); break;
            default: return -1;
            }
            if (!ok)
                return 0;
        }
        return 1;
    }

private:
    // The matching tags in id order; false for a condition not searched here.
    bool select(const std::vector<Cond>& conds, std::vector<const Tag*>& out) const
    {
        // The caller must hold mu_ for as long as it uses the results, since out receives pointers
        // into tags_ rather than copies. The map's order is what gives pages their id order.
        for (const auto& kv : tags_) {
            int m = matches(kv.second, conds);
            if (m < 0)
                return false;
            if (m == 1)
                out.push_back(&kv.second);
        }
        return true;
    }

    Reply add(const Request& r, bool v2)
    {
        ByteReader in(r.body);
        uint64_t mask = in.u64();
        Tag t;
        // The block is parsed before the lock is taken, as it fills only the local tag.
        if (!readBlock(in, t, mask, v2))
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        // The map is keyed by id, so a name is found by scanning. A block without bit 0 has an
        // empty name and clashes with a stored tag that has none.
        for (const auto& kv : tags_)
            if (kv.second.name == t.name)
                return code(kDnErrStExists);
        // An id of 0 or one already taken is replaced by the highest id plus one, not refused.
        // With ids 1 and 7 stored, a request for 7 gets 8, while a request for 3 keeps 3.
        if (t.id == 0 || tags_.count(t.id) != 0)
            t.id = tags_.empty() ? 1 : tags_.rbegin()->first + 1;
        tags_[t.id] = t;
        // The reply does not tell the id that was chosen; queryId() finds it by name.
        return code(0);
    }
    Reply addV1(const Request& r) { return add(r, false); }
    Reply addV2(const Request& r) { return add(r, true); }

    Reply queryId(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& kv : tags_)
            if (kv.second.name == name)
                return Reply(ByteWriter().i32(0).u32(kv.first).take());
        return code(kDnErrStNotFound);
    }

    Reply erase(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        return code(tags_.erase(id) != 0 ? 0 : kDnErrStNotFound);
    }

    Reply prop(const Request& r, bool v2)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tags_.find(id);
        if (it == tags_.end())
            return code(kDnErrStNotFound);
        ByteWriter w;
        w.i32(0);
        // The reply holds every field of the form and no mask, so the reader must know the form
        // from the command it sent.
        writeBlock(w, it->second, v2 ? kStMaskAllV2 : kStMaskAllV1, v2);
        return Reply(w.take());
    }
    Reply propV1(const Request& r) { return prop(r, false); }
    Reply propV2(const Request& r) { return prop(r, true); }

    Reply modify(const Request& r, bool v2)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        uint64_t mask = in.u64();
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tags_.find(id);
        if (!in.ok())
            return code(kDnErrBadRequest);
        if (it == tags_.end())
            return code(kDnErrStNotFound);
        // Works on a copy so that a block that ends early leaves the stored tag unchanged.
        Tag t = it->second;
        if (!readBlock(in, t, mask, v2))
            return code(kDnErrBadRequest);
        // Bit 0 brings in an id along with the name. Putting the old one back keeps Tag::id equal
        // to the map key, which paging by id depends on.
        t.id = id;
        it->second = t;
        return code(0);
    }
    Reply modifyV1(const Request& r) { return modify(r, false); }
    Reply modifyV2(const Request& r) { return modify(r, true); }

    Reply count(const Request& r)
    {
        ByteReader in(r.body);
        std::vector<Cond> conds;
        if (!readDnConds(in, conds))
            return code(kDnErrBadRequest);
        // The lock must last until found has been counted, as select() fills it with pointers into
        // tags_.
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<const Tag*> found;
        if (!select(conds, found))
            return code(kDnErrStBadCondition);
        return Reply(ByteWriter().i32(0).i32(int32_t(found.size())).take());
    }

    // The page a request asks for: by id the tags from (first form) or after
    // (second form) the start id; by position those from the start index.
    bool page(const Request& r, bool v2, uint64_t& mask, std::vector<const Tag*>& out, uint32_t& next,
              int32_t& err) const
    {
        // Runs under the lock pageReply() holds. The body is the start, the wanted count, the
        // mask, then the conditions.
        ByteReader in(r.body);
        uint32_t start = in.u32();
        int32_t wanted = in.i32();
        mask = in.u64();
        std::vector<Cond> conds;
        if (!readDnConds(in, conds)) {
            err = kDnErrBadRequest;
            return false;
        }
        // Checked after the whole body is read, so a short body is reported as such first. It also
        // keeps the cast of wanted to size_t below from turning a negative count into a huge one.
        if (wanted <= 0) {
            err = kDnErrStWantedCount;
            return false;
        }
        std::vector<const Tag*> found;
        if (!select(conds, found)) {
            err = kDnErrStBadCondition;
            return false;
        }
        const bool byPosition = r.command == kDnCmdStQueryPageTags || r.command == kDnCmdStQueryPageTagsV2;
        size_t first = 0;
        if (byPosition) {
            // A start past the last match needs no check: the copying loop does not run and the
            // page is empty.
            first = start;
        } else {
            // With matching ids 3, 5 and 8 and start 5, the first form begins at 5 and the second
            // at 8.
            while (first < found.size() && (v2 ? found[first]->id <= start : found[first]->id < start))
                ++first;
        }
        for (size_t i = first; i < found.size() && out.size() < size_t(wanted); ++i)
            out.push_back(found[i]);
        // Gives the start of the following page: position 4 with 3 tags returned gives 7, and a
        // last id of 8 gives 9, because the first form includes its start id. An empty page by id
        // hands back the start unchanged.
        if (byPosition)
            next = start + uint32_t(out.size());
        else
            next = out.empty() ? start : out.back()->id + 1;
        return true;
    }

    // First form: code, count, blocks, next start. Second form: code, count,
    // the mask of the blocks, blocks.
    Reply pageReply(const Request& r, bool v2)
    {
        // Held until the blocks are written, because out points into tags_.
        std::lock_guard<std::mutex> lk(mu_);
        uint64_t mask = 0;
        std::vector<const Tag*> out;
        uint32_t next = 0;
        int32_t err = 0;
        if (!page(r, v2, mask, out, next, err))
            return code(err);
        ByteWriter w;
        w.i32(0).i32(int32_t(out.size()));
        // Drops unknown bits and keeps the reduced mask for the blocks as well, so the mask sent
        // names exactly the fields that follow.
        if (v2)
            w.u64(mask &= kStMaskAllV2);
        for (const Tag* t : out)
            writeBlock(w, *t, mask, v2);
        // Only the first form sends next; a second-form client asking by id can pass the last id
        // it received, since that start is excluded.
        if (!v2)
            w.u32(next);
        return Reply(w.take());
    }
    Reply pageV1(const Request& r) { return pageReply(r, false); }
    Reply pageV2(const Request& r) { return pageReply(r, true); }

    // Guards tags_. It is not recursive, so code that already holds it must not call put(), tag()
    // or size().
    mutable std::mutex mu_;
    // Each key equals the Tag::id stored under it, and the ordering lets add() read the highest id
    // from the last entry.
    std::map<uint32_t, Tag> tags_;
};

}  // namespace qdsim

#endif
