// Archive request bodies and the raw-records request, against bytes laid out
// by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proto_archive.h"
#include "qdDNAPI/hex.h"

namespace {

// Turns hand-spaced expected text into the form to_hex prints.
std::string norm(const std::string& h) { return to_hex(hex_bytes(h)); }

TEST(ArBodies, GoldenBytes)
{
    // Seconds and milliseconds; each packs into 4 + 2 bytes, before any slot padding.
    TimeValue times[2] = {{0x0A, 1}, {0x0B, 2}};
    uint32 tagIDs[2] = {5, 6};

    ProtoArDelRec del{5, {100, 250}};
    // The 77 does not appear in the expected body, which holds the tag id and the two times.
    ProtoArQueryCount count{77, 1, {0, 0}, {1, 0}};
    ProtoArQueryGreater greater{2, {3, 4}, 10};
    ProtoArQueryInterval interval{2, 9, times};
    ProtoArQueryIntervalByMode byMode{QD_AR_INTERP_PREVIOUS, 2, 9, times};
    // The third member is null, yet two bytes of 01 follow the tag ids. The times take 6 bytes
    // each here, not the 8-byte slots of the single-tag interpolation.
    ProtoArQueryTagsIntervalByMode tags{QD_AR_INTERP_PREVIOUS, 2, nullptr, tagIDs, times};

    struct Case {
        const char* name;
        // These packers return nothing and are given no space, so the caller has to provide a
        // buffer that is large enough.
        std::function<void(char*, int32*)> pack;
        const char* body;
    };
    const Case cases[] = {
        {"delete", [&](char* p, int32* n) { proto_pack_ar_del_record(p, n, &del); },
         "05 00 00 00 64 00 00 00 FA 00"},
        {"count: no wanted count", [&](char* p, int32* n) { proto_pack_ar_query_count(p, n, &count); },
         "01 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00"},
        {"records after a time", [&](char* p, int32* n) { proto_pack_ar_query_greater(p, n, &greater); },
         "02 00 00 00 03 00 00 00 04 00 0A 00"},
        // Each wanted time takes an 8-byte slot whose last two bytes are zero.
        {"interpolation", [&](char* p, int32* n) { proto_pack_ar_query_interval(p, n, &interval); },
         "09 00 00 00 02 00 0A 00 00 00 01 00 00 00 0B 00 00 00 02 00 00 00"},
        {"interpolation by mode",
         [&](char* p, int32* n) { proto_pack_ar_query_interval_by_mode(p, n, &byMode); },
         "01 09 00 00 00 02 00 0A 00 00 00 01 00 00 00 0B 00 00 00 02 00 00 00"},
        {"many tags by mode: mode last",
         [&](char* p, int32* n) { proto_pack_ar_query_tags_interval_by_mode(p, n, &tags); },
         "02 00 05 00 00 00 06 00 00 00 01 01 0A 00 00 00 01 00 0B 00 00 00 02 00 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buf(64, (char)0xEE);  // leftover memory
        int32 len = -1;
        c.pack(buf.data(), &len);
        EXPECT_EQ(norm(c.body), to_hex(buf.data(), (size_t)len));
    }
}

// Without a return value, a length of 0 is the sign that nothing was packed. A null time array
// counts as a missing argument just like a null request.
TEST(ArBodies, NullArgumentsWriteNothing)
{
    ProtoArQueryInterval interval{2, 9, nullptr};
    char buf[32];
    int32 len = -1;
    proto_pack_ar_query_interval(buf, &len, &interval);
    EXPECT_EQ(0, len);
    len = -1;
    proto_pack_ar_del_record(buf, &len, nullptr);
    EXPECT_EQ(0, len);
}

// The length is a 6-byte head, a 4-byte tag id, two 6-byte times and a 2-byte count. The count
// 1000 is the first member but goes last, as E8 03.
TEST(ArQueryRaw, AlwaysTwentyFourBytes)
{
    ProtoCmdHeadAPI head{};
    head.nCommand = QD_CMD_AR_QUERY_RECORDS;
    head.nTimeout = 10;
    ProtoArQueryRaw raw{1000, 5, {1, 2}, {3, 4}};
    char* p = nullptr;
    uint16 len = 0;
    ASSERT_EQ(0, proto_pack_ar_query_raw(head, &raw, &p, &len));
    EXPECT_EQ(norm("0A 00 00 00 07 00 05 00 00 00 01 00 00 00 02 00 03 00 00 00 04 00 E8 03"), to_hex(p, len));
    // The packer allocates the buffer, and the caller releases it with proto_pack_free.
    proto_pack_free(p);

    // A non-null start value shows that the packer clears the pointer when it fails, so a caller
    // is not left with a stale one.
    p = reinterpret_cast<char*>(1);
    EXPECT_EQ(110003, proto_pack_ar_query_raw(head, nullptr, &p, &len));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(110003, proto_pack_ar_query_raw(head, &raw, &p, nullptr));
    EXPECT_EQ(110003, proto_pack_ar_query_raw(head, &raw, nullptr, &len));
}

}  // namespace
