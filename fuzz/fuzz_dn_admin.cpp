// Data-node replies of the administration and system commands: command heads
// and result codes, add-tag replies, digital sets, network management and
// server information, collector change history, statistics tags (both
// forms), the administration page reader and the security replies; also the
// point-request readers a relaying node uses; the collector records and
// status, the OPC release-flag replies and the point-tag replies.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AdminFrame.h"
#include "fuzz_input.h"
#include "proto_base.h"
#include "proto_collector.h"
#include "proto_digital_set.h"
#include "proto_netmgr.h"
#include "proto_point.h"
#include "proto_stat.h"
#include "proto_stat_v2.h"
#include "qdAPICt.h"
#include "qdAPICtCodec.h"
#include "qdAPIOpc.h"
#include "qdAPIPt.h"
#include "qdAPISc.h"

namespace {

// Upper limit for the item counts drawn by cap_of, and the length of most caller arrays below.
// Cases that add one to the capacity must also add one to their arrays.
constexpr int kMaxItems = 8;

// Yields 0 to 8 inclusive: byte 8 gives 8, byte 9 gives 0, byte 17 gives 8. Zero is kept on
// purpose as a possible result, so readers also meet a caller with no room at all.
int32 cap_of(qdfuzz::Input& in) { return in.take<uint8_t>() % (kMaxItems + 1); }

}  // namespace

// The first byte picks a case, and a case may take more bytes for what the caller would supply,
// such as a capacity, mask or charset. These must be taken before in.rest(), which hands over the
// remainder as the reply. Where a reader reports a count or a remaining length, the case traps if
// it is out of range; other results are ignored, because a refused reply is normal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    // Cases 0 to 34 cover every remainder, so the default is never reached. Adding a case means
    // raising 35 here and in the two shared bodies that repeat the expression, and it changes
    // which case a stored input selects.
    switch (sel % 35) {
    case 0: {
        auto m = in.rest();
        ProtoCmdHeadAPI h;
        int32 used = 0;
        // All four readers start again at the first byte of the same message, so one input
        // exercises each of them independently of how the others end.
        proto_unpack_cmd_head(m.p(), m.len, &h, &used);
        ProtoCmdHeadSRV s;
        proto_unpack_cmd_head_srv(m.p(), m.len, &s, &used);
        proto_unpack_cmd_head_ext(m.p(), m.len, &s, &used);
        int32 ret = 0;
        proto_unpack_ret_code(m.p(), m.len, &ret);
        break;
    }
    case 1: {
        auto m = in.rest();
        uint32 id = 0;
        int32 used = 0;
        proto_point_unpack_add_tag_ret(m.p(), m.len, &id, &used);
        break;
    }
    case 2: {
        auto m = in.rest();
        // The three pointers start as null because they are freed whatever the reader returns;
        // freeing null does nothing, so a reply refused before anything is allocated needs no
        // separate path.
        uint32* ids = nullptr;
        AccessSc* access = nullptr;
        int32 n = 0, clientLen = 0;
        char* client = nullptr;
        proto_point_netmgr_unpack_add_tags_ret(m.p(), m.len, &ids, &access, &n, &client, &clientLen);
        std::free(ids);
        std::free(access);
        std::free(client);
        break;
    }
    case 3: {
        auto m = in.rest();
        int32 ret = 0;
        ProtoDsQueryNamesRet names{};
        proto_unpack_ds_query_names_ret(m.p(), m.len, &ret, &names);
        // This block is released through proto_pack_free, unlike the arrays of the add-tags reply
        // above, which go to std::free. Keep each release call paired with its own reader.
        proto_pack_free(names.pszNames);
        break;
    }
    case 4: {
        auto m = in.rest();
        int32 ret = 0;
        uint16 n = 0;
        DsStateInfo* states = nullptr;
        proto_unpack_ds_query_state_infos_ret(m.p(), m.len, &ret, &n, &states);
        // The cast is there only because proto_pack_free takes a char pointer; the states array is
        // released as one block.
        proto_pack_free(reinterpret_cast<char*>(states));
        break;
    }
    case 5: {
        auto m = in.rest();
        int32 ret = 0;
        ProtoNetmgrNetInfo info{};
        proto_unpack_netmgr_netinfo(m.p(), m.len, &ret, &info);
        int64 t = 0;
        proto_unpack_server_time(m.p(), m.len, &ret, &t);
        int32 n = 0;
        proto_unpack_client_num(m.p(), m.len, &ret, &n);
        proto_unpack_collector_timestamp(m.p(), m.len, &ret, &n);
        break;
    }
    case 6: {
        const int32 cap = cap_of(in);
        auto m = in.rest();
        // The array always has kMaxItems elements, so data() points at real storage even when the
        // capacity passed to the reader is zero.
        std::vector<QDClientConnInfo> clients(kMaxItems);
        int32 ret = 0;
        proto_unpack_all_client_info(m.p(), m.len, &ret, clients.data(), cap);
        break;
    }
    case 7: {
        auto m = in.rest();
        int32 ret = 0;
        QDSocketNetInfo info{};
        proto_unpack_socket_info(m.p(), m.len, &ret, &info);
        break;
    }
    case 8: {
        // The limit here is the library's own socket maximum rather than kMaxItems, and adding one
        // lets the full maximum be drawn as well as zero.
        const int32 cap = in.take<uint8_t>() % (QD_CLIENT_SOCKET_MAX + 1);
        auto m = in.rest();
        std::vector<int32> sockets(QD_CLIENT_SOCKET_MAX);
        int32 ret = 0, n = cap;
        // n goes in as the capacity and comes back as the count. It is judged only when both the
        // call and the result code inside the reply are zero; a caller would then loop up to n, so
        // a value above cap would take it past the part it offered.
        if (proto_unpack_client_socket(m.p(), m.len, &ret, sockets.data(), &n) == 0 && ret == 0 && (n < 0 || n > cap))
            __builtin_trap();
        break;
    }
    case 9: {
        auto m = in.rest();
        int32 ret = 0;
        QDServerCfg cfg{};
        proto_unpack_get_server_cfg(m.p(), m.len, &ret, &cfg);
        QD3Capacity capa{};
        proto_unpack_server_capacity(m.p(), m.len, &ret, &capa);
        break;
    }
    case 10: {
        // Gives lengths 0 to 5, which covers the four bytes of the int32 target as well as shorter
        // and longer values.
        const int32 statusLen = in.take<uint8_t>() % 6;
        auto m = in.rest();
        int32 status = 0;
        proto_unpack_ry_status(m.p(), m.len, &status, statusLen);
        break;
    }
    case 11: {
        const int32 cap = cap_of(in);
        auto m = in.rest();
        if (m.len < 4)  // the caller checks the result is there
            break;
        std::vector<QDChangeHis> his(kMaxItems);
        int32 left = m.len, n = cap;
        uint32 start = 0;
        // On success the count must fit the capacity and left must lie between zero and the
        // message length. A negative or grown left would let a caller continue reading outside the
        // reply.
        if (proto_unpackage_query_collector_change_his(m.p(), left, &n, &start, his.data()) == 0
            && (n < 0 || n > cap || left < 0 || left > m.len))
            __builtin_trap();
        break;
    }
    case 12: {
        const int32 cap = cap_of(in);
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        std::vector<StatsTagProp> tags(kMaxItems);
        // Static storage keeps the scratch text off the stack. It is not cleared between inputs,
        // so its content on entry may come from an earlier run.
        static char scratch[QD_ST_TEXT_SCRATCH];
        int32 left = m.len, count = 0, n = cap;
        uint32 start = 0;
        if (proto_unpackage_cond_query_tagprop(m.p(), left, count, &n, &start, mask, tags.data(), scratch) == 0
            && (n < 0 || n > cap || left < 0 || left > m.len))
            __builtin_trap();
        break;
    }
    case 13: {
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        int32 err = 0;
        StatsTagPropV2UTF8 prop;
        proto_unpack_stat_query_tag_prop_v2_s2c(mask, m.p(), m.len, &err, &prop);
        break;
    }
    case 14: {
        auto m = in.rest();
        int32 err = 0, n = 0;
        proto_unpack_stat_query_tag_num_v2_s2c(m.p(), m.len, &err, &n);
        break;
    }
    case 15: {
        const int32 cap = cap_of(in);
        auto m = in.rest();
        std::vector<StatsTagPropV2UTF8> tags(kMaxItems);
        int32 err = 0, n = cap;
        // The result code in err is not part of the condition: whenever the call itself returns
        // zero, n must be within the capacity, whatever code the reply carried.
        if (proto_unpack_stat_query_cond_v2_s2c(m.p(), m.len, &err, tags.data(), &n) == 0 && (n < 0 || n > cap))
            __builtin_trap();
        break;
    }
    case 16: {
        auto m = in.rest();
        uint32 start = 0;
        int32 count = 0;
        int64 typeMask = 0;
        int16 items = 0;
        // Starts as null so that the free below is also correct when the reader returns without
        // allocating a list.
        QueryTagPropItemUTF8* list = nullptr;
        proto_point_unpack_cond_query(m.p(), m.len, &start, &count, &typeMask, &items, &list);
        std::free(list);
        break;
    }
    case 17: {
        auto m = in.rest();
        int16 items = 0;
        QueryTagPropItemUTF8* list = nullptr;
        proto_point_unpack_cond_query_tag_count(m.p(), m.len, &items, &list);
        std::free(list);
        break;
    }
    case 18: {
        const int32 cap = in.take<uint8_t>() % 130;
        auto m = in.rest();
        // Capacity ranges from 0 to 129, and a zero capacity still gets one char so that the name
        // pointer is usable. The reader is told the true capacity, not the vector's size.
        std::vector<char> name(cap > 0 ? cap : 1);
        uint32 id = 0;
        proto_point_unpack_tag_id(m.p(), m.len, &id);
        int16 len = 0;
        proto_point_unpack_tag_name_length(m.p(), m.len, name.data(), cap, &len);
        int64 classMask = 0;
        int32 n = 0;
        proto_point_unpack_query_tag_basic_prop_req(m.p(), m.len, &classMask, &n);
        break;
    }
    case 19: {
        const uint8_t charset = in.take<uint8_t>() % 3;
        auto m = in.rest();
        char name[qd_api_sc::kUserNameOut];
        qd_api_sc::read_user_name_reply(m.p(), m.len, (QD_OS_CHARSET)charset, name);
        break;
    }
    case 20: {
        const int32 cap = cap_of(in);
        const uint8_t answered = in.take<uint8_t>();  // bit i: tag i still awaits its code
        auto m = in.rest();
        std::vector<uint32> ids(kMaxItems);
        std::vector<int32> codes(kMaxItems);
        // Prepares the codes as an earlier step would leave them: zero for a tag still waiting,
        // nonzero for one already settled. With answered 5 and cap 3, bits 0 and 2 are set, so the
        // codes become 0, 119759, 0. As cap is at most 8, one byte has a bit for each tag.
        for (int32 i = 0; i < cap; ++i)
            codes[i] = (answered >> i) & 1 ? 0 : 119759;
        qd_api_sc::read_resource_tags_reply(m.p(), m.len, cap, ids.data(), codes.data());
        break;
    }
    case 21: {
        const int32 cap = cap_of(in);
        const uint8_t shape = in.take<uint8_t>();
        auto m = in.rest();
        qd_api_admin::PageRules rules;
        // Bits 0 and 1 of shape switch the two rules independently, so all four combinations
        // occur; a shape of 2 gives only bCompareStart.
        rules.bExactTail = (shape & 1) != 0;
        rules.bCompareStart = (shape & 2) != 0;
        std::vector<uint32> recs(kMaxItems);
        uint32 start = 0;
        int32 n = 0;
        // The callback decodes one record of the page. It checks the index before touching
        // recs[i], so a bad index is reported at its source instead of as a stray write. p and
        // left are references, which lets decode_fix_item work on the reader's own position.
        const int32 rc = qd_api_admin::read_page(m.p(), m.len, cap, start, n, rules, [&](char*& p, int32& left, int32 i) {
            if (i < 0 || i >= cap)
                __builtin_trap();
            return decode_fix_item(recs[i], p, left);
        });
        if (rc == 0 && (n < 0 || n > cap))
            __builtin_trap();
        break;
    }
    case 22: {
        const QD_OS_CHARSET charset = (QD_OS_CHARSET)(in.take<uint8_t>() % 3);
        const uint8_t kind = in.take<uint8_t>() % 3;
        auto m = in.rest();
        char* p = m.p();
        int32 left = m.len;
        // Reads records of one kind back to back, with p and left carried from one round to the
        // next. The loop ends on a refusal, when the bytes run out or after kMaxItems records.
        for (int i = 0; i < kMaxItems && left > 0; ++i) {
            QDCollector c{};
            QDDevice d{};
            QDScanGroup g{};
            const int32 rc = kind == 0   ? buffer_pop_collector(c, p, left, charset)
                             : kind == 1 ? buffer_pop_device(&d, p, left, charset)
                                         : buffer_pop_scan_group(&g, p, left, charset);
            // Checked before rc is looked at, so a reader that refuses a record must leave a valid
            // remaining length too.
            if (left < 0 || left > m.len)
                __builtin_trap();
            if (rc != 0)
                break;
        }
        break;
    }
    case 23: {
        // The added one makes the range 1 to 9, so this reader is never given an empty request.
        // The arrays are one element longer than kMaxItems to match.
        const int32 cap = cap_of(in) + 1;
        auto m = in.rest();
        std::vector<QDCtStatusInfo> infos(kMaxItems + 1);
        std::vector<int32> codes(kMaxItems + 1, 119685);
        qd_api_ct::read_status_reply(m.p(), m.len, cap, infos.data(), codes.data());
        break;
    }
    case 24: {
        const int32 cap = cap_of(in) + 1;
        const bool flags = (in.take<uint8_t>() & 1) != 0;
        auto m = in.rest();
        std::vector<int8> f(kMaxItems + 1);
        std::vector<int32> codes(kMaxItems + 1, 119713);
        // An even flag byte passes a null flag array, which exercises the form where the caller
        // wants codes only. The number that prefills codes is also the last argument, so change
        // both together.
        qd_api_opc::read_tag_codes(m.p(), m.len, cap, flags ? f.data() : nullptr, codes.data(), 119713);
        break;
    }
    case 25: {
        const int32 cap = cap_of(in);
        auto m = in.rest();
        std::vector<int32> ids(kMaxItems);
        int32 n = cap;
        if (qd_api_opc::read_release_list(m.p(), m.len, &n, ids.data()) == 0 && (n < 0 || n > cap))
            __builtin_trap();
        break;
    }
    case 26: {
        auto m = in.rest();
        uint32 id = 0, total = 0;
        uint8 type = 0;
        int32 n = 0;
        // The four readers share one message but read it separately from its start. Only the
        // signed count is checked; total is unsigned and cannot be negative.
        qd_api_pt::read_tagid_reply(m.p(), m.len, &id, &type);
        qd_api_pt::read_add_tag_reply(m.p(), m.len, &id);
        if (qd_api_pt::read_tag_count_reply(m.p(), m.len, &n) == 0 && n < 0)
            __builtin_trap();
        qd_api_pt::read_tag_number_reply(m.p(), m.len, &total);
        break;
    }
    case 27:
    case 28: {
        const int32 cap = cap_of(in);
        auto m = in.rest();
        std::vector<uint32> ids(kMaxItems);
        std::vector<QDTagbasicInfo> infos(kMaxItems);
        std::vector<int32> codes(kMaxItems, 119707);
        // Stands in for the caller's per-item callback, ignoring both values and returning zero
        // for each item.
        auto sink = [](uint32, uint8) { return 0; };
        if (sel % 35 == 27)
            qd_api_pt::read_tagids_reply(m.p(), m.len, cap, ids.data(), codes.data(), sink);
        else
            qd_api_pt::read_basic_info_reply(m.p(), m.len, cap, infos.data(), codes.data(), sink);
        break;
    }
    case 29: {
        auto m = in.rest();
        TagProp tag{};
        qd_api_pt::read_tag_prop_reply(m.p(), m.len, tag);
        // Tested whatever the reader returned. The zeroed tag starts out terminated, so a missing
        // terminator means the reader filled the name to its last byte, and code treating it as a
        // C string would run on past the field.
        if (memchr(tag.szTagName, 0, sizeof tag.szTagName) == nullptr)
            __builtin_trap();
        break;
    }
    case 30: {
        const int32 cap = cap_of(in);
        const uint8_t answered = in.take<uint8_t>();  // bit i: tag i still awaits its answer
        auto m = in.rest();
        std::vector<int32> ids(kMaxItems), codes(kMaxItems);
        // A set bit leaves the code at zero, a clear bit marks the tag as already settled. With
        // answered 2 and cap 2 the codes are 119686, 0.
        for (int32 i = 0; i < cap; ++i)
            codes[i] = (answered >> i) & 1 ? 0 : 119686;
        qd_api_pt::read_add_tags_reply(m.p(), m.len, cap, ids.data(), codes.data());
        break;
    }
    case 31: {
        const int32 cap = cap_of(in);
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        std::vector<TagBaseProp> tags(kMaxItems);
        std::vector<int32> codes(kMaxItems);
        qd_api_pt::read_basic_prop_reply(m.p(), m.len, cap, mask, tags.data(), codes.data());
        break;
    }
    case 32:
    case 33: {
        const int32 cap = cap_of(in);
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        qd_api_admin::PageRules rules;
        std::vector<TagProp> tags(kMaxItems);
        std::vector<TagBaseProp> base(kMaxItems);
        uint32 start = 0;
        int32 n = cap;
        // The element type of the last argument selects the overload, so both record types are
        // read under the same capacity, mask and default page rules.
        if (sel % 35 == 32)
            qd_api_pt::read_tags_page(m.p(), m.len, &n, &start, mask, rules, tags.data());
        else
            qd_api_pt::read_tags_page(m.p(), m.len, &n, &start, mask, rules, base.data());
        // Unlike the earlier count checks, this one ignores the return value. n starts as cap, so
        // a reader that refuses at once still passes, while one that stores a bad count before
        // failing does not.
        if (n < 0 || n > cap)
            __builtin_trap();
        break;
    }
    case 34: {
        const int32 cap = cap_of(in);
        auto m = in.rest();
        std::vector<QDChangeHis> his(kMaxItems);
        uint32 start = 0;
        int32 n = cap;
        qd_api_pt::read_change_his_page(m.p(), m.len, &n, &start, his.data());
        // The count must be in range here on failure as well, as for the tag pages.
        if (n < 0 || n > cap)
            __builtin_trap();
        break;
    }
    default:
        break;
    }
    return 0;
}
