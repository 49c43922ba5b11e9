// tarn_example: a C++17 program through qdTarnAPI, built against an
// installed SDK.
//
//   tarn_example CC_IP CC_PORT USER PASSWORD TAGNAME...
//
// Connects to the config centre, logs in, looks the float64 tags up by name,
// saves three values of each (a second apart), reads the snapshots back and
// the stretch of history of each tag, and prints every call's result code
// and the per-record codes of the batches. The exit status is 0 when every
// step succeeded, 1 when one failed (the program stops at that step).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "TarnAPI.h"

namespace {

// Prints a call's code; true when it succeeded.
bool ok(const char* call, int32 code)
{
    std::printf("%-24s %d%s\n", call, int(code), code == 0 ? "" : " (failed)");
    return code == 0;
}

// Prints a batch call's code and its per-record codes (also when the call
// failed: they say which records did); true when all are 0.
bool batchOk(const char* call, int32 code, const std::vector<std::string>& names, const std::vector<int32>& codes)
{
    bool all = ok(call, code);
    for (size_t i = 0; i < names.size(); ++i) {
        std::printf("  %s: %d\n", names[i].c_str(), int(codes[i]));
        all = all && codes[i] == 0;
    }
    return all;
}

// One nt3_connect, released on every way out of main (also after a failed
// connect, which keeps its connection until released).
struct Connection {
    int32 code;
    explicit Connection(const QD3Connection& info) : code(nt3_connect(&info)) {}
    ~Connection() { ok("nt3_disconnect", nt3_disconnect()); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

int run(int argc, char** argv)
{
    QD3Connection info{};
    std::snprintf(info.szAddress, sizeof info.szAddress, "%s", argv[1]);
    info.nPort = uint16(std::atoi(argv[2]));
    info.nTimeout = 5; // seconds
    Connection conn(info);
    if (!ok("nt3_connect", conn.code) || !ok("sc3_login", sc3_login(argv[3], argv[4])))
        return 1;

    std::vector<std::string> names(argv + 5, argv + argc);
    const int32 n = int32(names.size());
    std::unique_ptr<char[][256]> nameBuf(new char[names.size()][256]());
    for (size_t i = 0; i < names.size(); ++i)
        std::snprintf(nameBuf[i], sizeof nameBuf[i], "%s", names[i].c_str());
    std::vector<uint32> ids(names.size());
    std::vector<int32> codes(names.size());
    if (!batchOk("tag3_query_ids_by_names", tag3_query_ids_by_names(n, nameBuf.get(), ids.data(), codes.data()),
                 names, codes))
        return 1;
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("  %s is tag %u\n", names[i].c_str(), unsigned(ids[i]));

    // Three rounds of one value per tag; a float64 tag reads value.fFloat64.
    const int32 t0 = int32(std::time(nullptr)) - 3;
    for (int round = 0; round < 3; ++round) {
        std::vector<QD3Record> recs(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            recs[i].nSec = t0 + round;
            recs[i].nQuality = QD3_QUALITY_GOOD;
            recs[i].nTagType = QD3_TAG_TYPE_FLOAT64;
            recs[i].value.fFloat64 = 10.0 * double(i + 1) + round;
        }
        if (!batchOk("sn3_save_snapshots", sn3_save_snapshots(n, ids.data(), recs.data(), codes.data()), names,
                     codes))
            return 1;
    }

    std::vector<QD3Record> snaps(names.size());
    if (!batchOk("sn3_query_snapshots", sn3_query_snapshots(n, ids.data(), snaps.data(), codes.data()), names,
                 codes))
        return 1;
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("  snapshot of %s: %g at %d\n", names[i].c_str(), snaps[i].value.fFloat64, int(snaps[i].nSec));

    QD3TimeRegion region{};
    region.left.nSec = t0;
    region.right.nSec = t0 + 2;
    region.bLeftClosed = true;
    region.bRightClosed = true;
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<QD3Record> history(8);
        int32 count = int32(history.size()); // room in, records read out
        if (!ok("ar3_query_raw_records", ar3_query_raw_records(ids[i], &region, &count, history.data())))
            return 1;
        std::printf("  history of %s: %d records\n", names[i].c_str(), int(count));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: tarn_example CC_IP CC_PORT USER PASSWORD TAGNAME...\n");
        return 2;
    }
    const int status = run(argc, argv);
    std::printf("tarn_example: %s\n", status == 0 ? "every step succeeded" : "a step failed");
    return status;
}
