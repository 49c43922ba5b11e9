// Reply readers inside the history operations: the raw-record stream of the
// record reads (commands 7 and 11) and the interpolation reply (8, 168, 227).
// They are private to the operations' source, so it is compiled in here whole;
// the library's copy of that source is then not linked.
#include "../src/qdDNAPI/client/qdAPIAr.cpp"

#include "fuzz_input.h"

namespace {

constexpr int kMaxRecs = 8;

struct Records {
    QDRecord recs[kMaxRecs] = {};
    char values[kMaxRecs][QD_MAX_STR_BLOB_LEN];
    Records()
    {
        for (int i = 0; i < kMaxRecs; ++i)
            recs[i].value.strBlob.pBuf = values[i];
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    Records r;
    if (sel & 1) {
        const int32 n = in.take<uint8_t>() % (kMaxRecs + 1);
        std::vector<RecordInner> entries;
        std::vector<uint8> types;
        int32 codes[kMaxRecs] = {};
        for (int32 i = 0; i < n; ++i) {
            entries.push_back(RecordInner{&r.recs[i], uint32(i), 0, &codes[i]});
            types.push_back(in.take<uint8_t>() % 9);
        }
        auto m = in.rest();
        int32 ret = 0;
        size_t reached = 0;
        read_interp_reply(m.p(), m.len, entries, types, ret, reached);
        if (reached > entries.size())
            __builtin_trap();
    } else {
        const uint8_t type = in.take<uint8_t>() % 9;
        const int32 cap = in.take<uint8_t>() % (kMaxRecs + 1);
        auto m = in.rest();
        int32 n = cap, recordErr = 0, leftAtErr = 0;
        bool ended = false;
        read_record_stream(m.p(), m.len, type, &n, r.recs, recordErr, leftAtErr, ended);
        if (n < 0 || n > cap)
            __builtin_trap();
    }
    return 0;
}
