// Calculated tags and SPC tags of a simulated data node, kept in memory.
// install() makes a SimServer answer the commands of each family from its
// store: calculated tags 156-161, 164-166, 202, 203; SPC tags 177-183, 198,
// 199. Bodies and replies are messages of the two schemas, read and written
// here with the generated message classes; a reply is one message with the
// result in `ret`.
//
// A tag is kept as the message holding its fields; each mask bit selects
// the message fields of its row (DnCalc::bits, DnSpc::bits). Conditions may
// name the tag name (property 0) with any relation. By id, a page holds the
// tags from the start id on and continues after the last; by position, from
// the start index. The adjusted forms (165, 166) write each source tag named
// in an expression as "#<id>" (ids given with addSource).
#ifndef QDSIM_DN_CALC_H
#define QDSIM_DN_CALC_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CalcTag.pb.h"
#include "SPCTag.pb.h"
#include "sim/sim_dn_stat.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdCaAddTag = 156;
constexpr int32_t kDnCmdCaQueryTagId = 157;
constexpr int32_t kDnCmdCaDeleteTag = 158;
constexpr int32_t kDnCmdCaQueryTagProp = 159;
constexpr int32_t kDnCmdCaModifyTagProp = 160;
constexpr int32_t kDnCmdCaQueryTagsCond = 161;
constexpr int32_t kDnCmdCaQueryTagName = 164;
constexpr int32_t kDnCmdCaQueryTagPropAdjust = 165;
constexpr int32_t kDnCmdCaQueryTagsCondAdjust = 166;
constexpr int32_t kDnCmdCaQueryTagsCount = 202;
constexpr int32_t kDnCmdCaQueryPageTags = 203;
constexpr int32_t kDnCmdSpcAddTag = 177;
constexpr int32_t kDnCmdSpcQueryTagId = 178;
constexpr int32_t kDnCmdSpcDeleteTag = 179;
constexpr int32_t kDnCmdSpcQueryTagProp = 180;
constexpr int32_t kDnCmdSpcModifyTagProp = 181;
constexpr int32_t kDnCmdSpcQueryTagsCond = 182;
constexpr int32_t kDnCmdSpcQueryTagNames = 183;
constexpr int32_t kDnCmdSpcQueryTagsCount = 198;
constexpr int32_t kDnCmdSpcQueryPageTags = 199;

// Results of the calculated-tag and SPC-tag handlers.
constexpr int32_t kDnErrPbTagNotFound = 110757;   // no calculated or SPC tag of that name or id
constexpr int32_t kDnErrPbTagExists = 117090;     // a calculated or SPC tag of that name exists
constexpr int32_t kDnErrPbBadCondition = 117091;  // a condition on a property not searched here
constexpr int32_t kDnErrPbBadBody = 117092;       // a body that does not parse, or an add without a name

// One store for one family: Msg the tag message, CondMsg the condition
// message of its searches.
template <class Msg, class CondMsg>
class DnPbTags : public std::enable_shared_from_this<DnPbTags<Msg, CondMsg>> {
public:
    using FieldDescriptor = google::protobuf::FieldDescriptor;

    struct Commands {
        int32_t add, id, erase, prop, modify, byId, count, byPosition;
        int32_t name = -1, propAdjusted = -1, byIdAdjusted = -1, names = -1;
    };

    // bits: the message fields of each mask bit.
    DnPbTags(Commands commands, const std::map<int, std::vector<std::string>>& bits) : cmd_(commands)
    {
        const auto* d = Msg::descriptor();
        for (const auto& kv : bits)
            for (const std::string& f : kv.second)
                bits_[kv.first].push_back(d->FindFieldByName(f));
        for (int i = 0; i < CondMsg::descriptor()->field_count(); ++i) {
            const FieldDescriptor* f = CondMsg::descriptor()->field(i);
            if (f->is_repeated() && f->message_type() == d)
                records_ = f;
        }
    }

    void install(SimServer& server)
    {
        using S = DnPbTags;
        installHandlers(server, this->shared_from_this(),
                        {
                            {cmd_.add, &S::add},
                            {cmd_.id, &S::queryId},
                            {cmd_.name, &S::queryName},
                            {cmd_.erase, &S::erase},
                            {cmd_.prop, &S::prop},
                            {cmd_.propAdjusted, &S::prop},
                            {cmd_.modify, &S::modify},
                            {cmd_.byId, &S::page},
                            {cmd_.byIdAdjusted, &S::page},
                            {cmd_.byPosition, &S::page},
                            {cmd_.count, &S::count},
                            {cmd_.names, &S::names},
                        });
    }

    // ---- direct access for tests
    void put(const Msg& t)
    {
        std::lock_guard<std::mutex> lk(mu_);
        tags_[t.tag_id()] = t;
    }
    bool tag(uint32_t id, Msg* out) const { return copyEntry(mu_, tags_, id, out); }
    size_t size() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return tags_.size();
    }
    // The id a source tag's name stands for in the adjusted form.
    void addSource(const std::string& name, uint32_t id)
    {
        std::lock_guard<std::mutex> lk(mu_);
        sources_[name] = id;
    }

    // Parses a body as message M; false when it does not parse.
    template <class M>
    static bool read(const Bytes& body, M& m)
    {
        return m.ParseFromArray(body.data(), int(body.size()));
    }
    template <class M>
    static Reply write(const M& m)
    {
        std::string s = m.SerializeAsString();
        return Reply(Bytes(s.begin(), s.end()));
    }

private:
    static Reply result(int32_t code, uint32_t id = 0)
    {
        Msg m;
        m.set_ret(code);
        if (id != 0)
            m.set_tag_id(id);
        return write(m);
    }

    // Clears every field the mask does not select, and the request fields.
    void keepOnly(Msg& m, uint64_t mask) const
    {
        for (const auto& kv : bits_)
            if (((mask >> kv.first) & 1u) == 0)
                for (const FieldDescriptor* f : kv.second)
                    m.GetReflection()->ClearField(&m, f);
        m.clear_prop_mask();
        m.clear_ret();
    }

    // The fields the mask selects, from `from` into `to` (absent ones cleared).
    void assign(const Msg& from, Msg& to, uint64_t mask) const
    {
        Msg picked = from;
        keepOnly(picked, mask);
        for (const auto& kv : bits_)
            if ((mask >> kv.first) & 1u)
                for (const FieldDescriptor* f : kv.second)
                    to.GetReflection()->ClearField(&to, f);
        to.MergeFrom(picked);
    }

    const Msg* byName(const std::string& name) const
    {
        for (const auto& kv : tags_)
            if (kv.second.tag_name() == name)
                return &kv.second;
        return nullptr;
    }

    // The adjusted expression: each known source name as "#<id>".
    void adjust(Msg& m) const;

    Reply add(const Request& r)
    {
        Msg req;
        if (!read(r.body, req) || (req.prop_mask() & 1) == 0 || req.tag_name().empty())
            return result(kDnErrPbBadBody);
        std::lock_guard<std::mutex> lk(mu_);
        if (byName(req.tag_name()) != nullptr)
            return result(kDnErrPbTagExists);
        uint32_t id = req.tag_id();
        if (id == 0 || tags_.count(id) != 0)
            id = tags_.empty() ? 1 : tags_.rbegin()->first + 1;
        Msg t;
        assign(req, t, uint64_t(req.prop_mask()));
        t.set_tag_id(id);
        tags_[id] = t;
        return result(0, id);
    }

    Reply queryId(const Request& r)
    {
        Msg req;
        if (!read(r.body, req))
            return result(kDnErrPbBadBody);
        std::lock_guard<std::mutex> lk(mu_);
        const Msg* t = byName(req.tag_name());
        return t == nullptr ? result(kDnErrPbTagNotFound) : result(0, t->tag_id());
    }

    // Answers with the tag's stored message (adjusted for the adjusted
    // command), or only its name.
    Reply found(const Request& r, bool nameOnly)
    {
        Msg req;
        if (!read(r.body, req))
            return result(kDnErrPbBadBody);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tags_.find(req.tag_id());
        if (it == tags_.end())
            return result(kDnErrPbTagNotFound);
        Msg out;
        if (nameOnly) {
            out.set_tag_name(it->second.tag_name());
        } else {
            out = it->second;
            if (r.command == cmd_.propAdjusted)
                adjust(out);
        }
        out.set_ret(0);
        return write(out);
    }
    Reply prop(const Request& r) { return found(r, false); }
    Reply queryName(const Request& r) { return found(r, true); }

    Reply erase(const Request& r)
    {
        Msg req;
        if (!read(r.body, req))
            return result(kDnErrPbBadBody);
        std::lock_guard<std::mutex> lk(mu_);
        return result(tags_.erase(req.tag_id()) != 0 ? 0 : kDnErrPbTagNotFound);
    }

    Reply modify(const Request& r)
    {
        Msg req;
        if (!read(r.body, req))
            return result(kDnErrPbBadBody);
        std::lock_guard<std::mutex> lk(mu_);
        const uint32_t id = req.tag_id();
        auto it = tags_.find(id);
        if (it == tags_.end())
            return result(kDnErrPbTagNotFound);
        const uint64_t mask = uint64_t(req.prop_mask());
        if (mask & 1) {
            const Msg* other = byName(req.tag_name());
            if (other != nullptr && other->tag_id() != id)
                return result(kDnErrPbTagExists);
        }
        assign(req, it->second, mask);
        it->second.set_tag_id(id);
        return result(0);
    }

    // The matching tags in id order; false for a condition not searched here.
    bool select(const CondMsg& q, std::vector<const Msg*>& out) const
    {
        std::vector<DnStat::Cond> conds;
        for (const auto& item : q.query_tag_prop_item()) {
            DnStat::Cond c;
            c.prop = uint8_t(item.prop_item_id());
            c.relation = uint8_t(item.relation());
            c.value = item.value();
            conds.push_back(c);
        }
        struct Named {
            std::string name;
        };
        for (const auto& kv : tags_) {
            int m = DnStat::matches(Named{kv.second.tag_name()}, conds);
            if (m < 0)
                return false;
            if (m == 1)
                out.push_back(&kv.second);
        }
        return true;
    }

    Reply count(const Request& r)
    {
        CondMsg q;
        if (!read(r.body, q))
            return result(kDnErrPbBadBody);
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<const Msg*> found;
        if (!select(q, found))
            return result(kDnErrPbBadCondition);
        Msg m;
        m.set_ret(0);
        m.set_tag_id(uint32_t(found.size()));
        return write(m);
    }

    Reply page(const Request& r)
    {
        CondMsg q, out;
        if (!read(r.body, q)) {
            out.set_ret(kDnErrPbBadBody);
            return write(out);
        }
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<const Msg*> found;
        if (q.tag_count_wanted() <= 0)
            out.set_ret(kDnErrStWantedCount);
        else if (!select(q, found))
            out.set_ret(kDnErrPbBadCondition);
        if (out.ret() != 0)
            return write(out);
        const uint32_t start = q.start_tag_id();
        const bool byPosition = r.command == cmd_.byPosition;
        size_t first = 0;
        if (byPosition)
            first = start;
        else
            while (first < found.size() && found[first]->tag_id() < start)
                ++first;
        size_t n = 0;
        for (size_t i = first; i < found.size() && n < size_t(q.tag_count_wanted()); ++i, ++n) {
            Msg rec = *found[i];
            if (r.command == cmd_.byIdAdjusted)
                adjust(rec);
            keepOnly(rec, uint64_t(q.response_prop_mask()));
            Msg* added = static_cast<Msg*>(out.GetReflection()->AddMessage(&out, records_));
            *added = rec;
        }
        if (byPosition)
            out.set_next_start_id(start + uint32_t(n));
        else
            out.set_next_start_id(n == 0 ? start : found[first + n - 1]->tag_id() + 1);
        out.set_ret(0);
        return write(out);
    }

    Reply names(const Request& r);

    Commands cmd_;
    std::map<int, std::vector<const FieldDescriptor*>> bits_;
    const FieldDescriptor* records_ = nullptr;
    mutable std::mutex mu_;
    std::map<uint32_t, Msg> tags_;
    std::map<std::string, uint32_t> sources_;
};

template <>
inline void DnPbTags<qdproto::CalcTagProp, qdproto::QueryCalcTagCond>::adjust(qdproto::CalcTagProp& m) const
{
    std::string expr = m.calc_expr();
    for (const auto& kv : sources_) {
        const std::string by = "#" + std::to_string(kv.second);
        for (size_t at = expr.find(kv.first); at != std::string::npos; at = expr.find(kv.first, at + by.size()))
            expr.replace(at, kv.first.size(), by);
    }
    m.set_calc_expr(expr);
}

template <>
inline void DnPbTags<qdproto::SPCTagProp, qdproto::QuerySPCTagCond>::adjust(qdproto::SPCTagProp&) const
{
}

template <class Msg, class CondMsg>
Reply DnPbTags<Msg, CondMsg>::names(const Request& r)
{
    qdproto::QuerySPCTagNames q, out;
    if (!read(r.body, q)) {
        out.set_ret(kDnErrPbBadBody);
        return write(out);
    }
    std::lock_guard<std::mutex> lk(mu_);
    for (uint32_t id : q.tag_id()) {
        auto it = tags_.find(id);
        out.add_err_code(it == tags_.end() ? kDnErrPbTagNotFound : 0);
        out.add_tag_name(it == tags_.end() ? std::string() : it->second.tag_name());
    }
    out.set_ret(0);
    return write(out);
}

// Calculated tags.
class DnCalc : public DnPbTags<qdproto::CalcTagProp, qdproto::QueryCalcTagCond> {
public:
    static std::map<int, std::vector<std::string>> bits()
    {
        return {{0, {"tag_name", "tag_id"}},  {1, {"rec_ower_group"}},   {2, {"rec_normal_group"}},
                {4, {"archiving"}},           {5, {"comp_dev"}},         {6, {"comp_max_time"}},
                {7, {"comp_type"}},           {8, {"rec_access"}},       {9, {"scan"}},
                {10, {"span"}},               {11, {"min_value"}},       {12, {"tag_type"}},
                {13, {"tag_class"}},          {16, {"calc_mode"}},       {17, {"calc_period"}},
                {18, {"calc_expr"}},          {19, {"calc_history"}},    {20, {"calc_start_time"}},
                {21, {"have_end_time"}},      {22, {"calc_end_time"}},   {23, {"calc_source_tag_name"}}};
    }
    DnCalc()
        : DnPbTags({kDnCmdCaAddTag, kDnCmdCaQueryTagId, kDnCmdCaDeleteTag, kDnCmdCaQueryTagProp,
                    kDnCmdCaModifyTagProp, kDnCmdCaQueryTagsCond, kDnCmdCaQueryTagsCount, kDnCmdCaQueryPageTags,
                    kDnCmdCaQueryTagName, kDnCmdCaQueryTagPropAdjust, kDnCmdCaQueryTagsCondAdjust},
                   bits())
    {
    }
};

// SPC tags.
class DnSpc : public DnPbTags<qdproto::SPCTagProp, qdproto::QuerySPCTagCond> {
public:
    static std::map<int, std::vector<std::string>> bits()
    {
        std::map<int, std::vector<std::string>> b = {
            {0, {"tag_name", "tag_id"}}, {1, {"rec_ower_group"}}, {2, {"rec_normal_group"}}, {4, {"archiving"}},
            {5, {"comp_dev"}},           {6, {"comp_max_time"}},  {7, {"comp_type"}},        {8, {"rec_access"}},
            {9, {"scan"}},               {10, {"span"}},          {11, {"min_value"}},       {12, {"tag_type"}},
            {13, {"tag_class"}},         {16, {"source_tag_id"}}, {17, {"alarm_group_id"}},  {18, {"ctrl_char_type"}},
            {19, {"triggle_mode"}},      {20, {"sample_size"}},   {21, {"sample_interval"}}, {22, {"auto_ack"}}};
        std::vector<std::string> block = {"ucl_tag_id",        "cl_tag_id",        "lcl_tag_id",
                                          "usl_tag_id",        "lsl_tag_id",       "reset_tag_id",
                                          "ucl_default_value", "cl_default_value", "lcl_default_value",
                                          "rule5_n",           "rule6_n",          "judge_continuous"};
        for (int k = 1; k <= 8; ++k) {
            block.push_back("rule" + std::to_string(k));
            block.push_back("rule" + std::to_string(k) + "_m");
        }
        b[23] = block;
        return b;
    }
    DnSpc()
        : DnPbTags({kDnCmdSpcAddTag, kDnCmdSpcQueryTagId, kDnCmdSpcDeleteTag, kDnCmdSpcQueryTagProp,
                    kDnCmdSpcModifyTagProp, kDnCmdSpcQueryTagsCond, kDnCmdSpcQueryTagsCount,
                    kDnCmdSpcQueryPageTags, -1, -1, -1, kDnCmdSpcQueryTagNames},
                   bits())
    {
    }
};

}  // namespace qdsim

#endif
