// Data-node snapshot replies and notifications: save and query replies, the
// expression-calculation forms, and the snapshot / value-change entry.
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "proto_snapshot.h"

namespace {

constexpr int kMaxRecs = 8;

// The caller's tags: how many, and each one's id (0 for a position that has
// already failed) and type.
struct Tags {
    int32 n = 0;
    uint32 ids[kMaxRecs] = {};
    QDRecord recs[kMaxRecs] = {};
    char values[kMaxRecs][QD_MAX_STR_BLOB_LEN];

    explicit Tags(qdfuzz::Input& in)
    {
        n = in.take<uint8_t>() % (kMaxRecs + 1);
        for (int32 i = 0; i < n; ++i) {
            const uint8_t b = in.take<uint8_t>();
            ids[i] = (b & 0x80) ? 0 : 100 + i;
            recs[i].nTagType = b & 0x7f;
            recs[i].value.strBlob.pBuf = values[i];
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    switch (sel % 5) {
    case 0: {
        Tags t(in);
        auto m = in.rest();
        int32 codes[kMaxRecs] = {};
        int32* slots[kMaxRecs];
        for (int32 i = 0; i < kMaxRecs; ++i)
            slots[i] = (t.ids[i] != 0) ? &codes[i] : nullptr;
        ProtoSnSaveSnapshots proto{};
        proto.nRecordNum = (uint16)t.n;
        proto.pTagIDs = t.ids;
        proto.pRecords = t.recs;
        proto.ppErrorCodes = slots;
        int32 result = 0;
        proto_unpack_sn_save_snapshots_ret(m.p(), m.len, &result, &proto);
        break;
    }
    case 1: {
        Tags t(in);
        auto m = in.rest();
        int32 codes[kMaxRecs] = {};
        int32 result = 0;
        proto_unpack_sn_query_snapshots_ret(m.p(), m.len, &result, t.ids, t.recs, codes, t.n);
        break;
    }
    case 2: {  // entry of a snapshot or value-change notification
        auto m = in.rest();
        int32 pos = 0;
        // A message carries entries one after another.
        while (pos < m.len) {
            uint32 id = 0;
            QDRecord rec{};
            int32 used = 0;
            if (proto_unpack_sn_update_notify_with_type(m.p() + pos, m.len - pos, &id, &rec, &used) != 0)
                break;
            if (rec.nTagType == QD_TAG_TYPE_STRING || rec.nTagType == QD_TAG_TYPE_BLOB)
                std::free(rec.value.strBlob.pBuf);
            if (used <= 0 || used > m.len - pos)
                std::abort();
            pos += used;
        }
        break;
    }
    case 3: {
        const int32 n = in.take<uint8_t>() % (kMaxRecs + 1);
        auto m = in.rest();
        uint16 codes[kMaxRecs] = {};
        int32 ret = 0;
        proto_unpack_ec_save_snapshots_ret(m.p(), m.len, &ret, codes, n);
        break;
    }
    case 4: {
        Tags t(in);
        auto m = in.rest();
        int32 codes[kMaxRecs] = {};
        int32 ret = 0;
        if (proto_unpack_ec_query_snapshots_ret(m.p(), m.len, &ret, codes, t.recs, t.n) == 0) {
            // Text and blob values point into the message: each must lie inside it.
            for (int32 i = 0; i < t.n; ++i) {
                const QDRecord& r = t.recs[i];
                if ((r.nTagType == QD_TAG_TYPE_STRING || r.nTagType == QD_TAG_TYPE_BLOB) && r.value.strBlob.pBuf != t.values[i]
                    && (r.value.strBlob.pBuf < m.p() || r.value.strBlob.pBuf + r.value.strBlob.nLenBuf > m.p() + m.len))
                    std::abort();
            }
        }
        break;
    }
    }
    return 0;
}
