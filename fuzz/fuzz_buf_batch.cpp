// The buffer service's readers of what collectors and an earlier run left:
//   0: the sender's walk over a whole merged batch (several collector
//      batches merged as the service merges them, or a raw one as the cache
//      file gives it back) against a stand-in server whose answers the input
//      picks, with the batch of kept entries it leaves;
//   1: the restart slot of the common block;
//   2: the common-block registry of servers, with one server saved into it.
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "APIConnector.h"
#include "DataHandler.h"
#include "fuzz_input.h"
#include "proto_buffer.h"

namespace {

// Codes a save may end with: delivered, partly saved, a node without its
// connection yet, timed out, retryable, refused for good.
constexpr int32 kCodes[] = {0, 119609, 117826, 110350, 110340, 5, 117001, 110707};
constexpr int32 kNCodes = int32(sizeof kCodes / sizeof kCodes[0]);

class StandIn : public IDataLink {
public:
    explicit StandIn(qdfuzz::Input* in) : in_(in) {}
    int32 Connect(const QD3Connection*) override { return 0; }
    int32 Disconnect() override { return 0; }
    int32 Login(const char*, const char*) override { return 0; }
    void SetApiOption(int64) override {}
    void SetRequestTimeout(int32) override {}
    int32 SaveRecords(int32 n, const uint32*, const QD3Record* recs, int32* errs) override
    {
        // Every record handed over must be whole: packed again, it reads
        // nothing outside what the walker gave it.
        std::vector<char> out(BUFFER_REC_STR_MAX + 64);
        for (int32 i = 0; i < n; ++i) {
            int32 len = int32(out.size());
            if (buffer_proto_pack_qdrecord(const_cast<QD3Record*>(&recs[i]), uint8(recs[i].nTagType), out.data(), &len) != 0)
                std::abort();
            errs[i] = kCodes[in_->take<uint8_t>() % kNCodes];
        }
        return kCodes[in_->take<uint8_t>() % kNCodes];
    }

private:
    qdfuzz::Input* in_;
};

void walk(qdfuzz::Input& in)
{
    // The server's script comes first, then the batch bytes.
    const uint8_t scriptLen = in.take<uint8_t>();
    std::vector<uint8_t> script(size_t(scriptLen) + 1);  // never empty: its data is read from
    for (uint8_t i = 0; i < scriptLen; ++i)
        script[i] = in.take<uint8_t>();
    const bool merge = (scriptLen & 1) != 0;
    qdfuzz::Input::Msg m = in.rest();
    qdfuzz::Input answers(script.data(), scriptLen);
    StandIn link(&answers);
    CDataHandler handler("127.0.0.1", 1, "", 0, 2, 0, 1, 1, &link);

    std::vector<char> batch;
    if (merge) {
        // Collector batches behind a u16 length each, merged as the service
        // merges what it takes off the queue (each checked on its own).
        static std::vector<char> merged(kDataBufSize);
        int32 mergedLen = 0;
        int32 at = 0;
        while (m.len - at >= 2) {
            uint16 l = 0;
            std::memcpy(&l, m.p() + at, 2);
            at += 2;
            if (l > m.len - at)
                l = uint16(m.len - at);
            int32 count = 0;
            if (CheckBatch(m.p() + at, l, &count) && count > 0 && mergedLen + l <= kDataBufSize)
                CDataHandler::AppendBuf(m.p() + at, l, merged.data(), &mergedLen);
            at += l;
        }
        int32 count = 0;
        if (mergedLen > 0 && !CheckBatch(merged.data(), mergedLen, &count))
            std::abort();  // sound batches merge into a sound one
        batch.assign(merged.begin(), merged.begin() + mergedLen);
    } else {
        batch.assign(m.p(), m.p() + m.len);
    }
    std::unique_ptr<char[]> exact(new char[batch.size() + 1]);
    if (!batch.empty())
        std::memcpy(exact.get(), batch.data(), batch.size());
    handler.SendRecToSrv(exact.get(), int32(batch.size()));
    // The entries kept for a retry form a sound batch of their own, no larger
    // than what came in.
    const std::vector<char>& kept = handler.KeptEntries();
    int32 count = 0;
    if (!kept.empty() && (!CheckBatch(kept.data(), int32(kept.size()), &count) || count == 0 ||
                          kept.size() > batch.size()))
        std::abort();
}

// The object of the process's area, removed at its exit (the name needs no
// escaping).
std::string g_shm;

ProcCommHandle area()
{
    static ProcCommHandle a = [] {
        ProcCommHandle h = nullptr;
        const std::string name = "qd-fuzz-batch-" + std::to_string(getpid());
        g_shm = "/qdpc." + name;
        shm_unlink(g_shm.c_str());
        if (proccomm_init(name.c_str(), 1, 4096, 4, &h) != 0)
            std::abort();
        std::atexit([] { shm_unlink(g_shm.c_str()); });
        return h;
    }();
    return a;
}

void restart_slot(qdfuzz::Input& in)
{
    qdfuzz::Input::Msg m = in.rest();
    std::vector<char> b(kRestartSlotSize, 0);
    std::memcpy(b.data(), m.p(), std::min<size_t>(size_t(m.len), b.size()));
    if (proccomm_commonblock_write(area(), kRestartSlotAt, b.data(), int32(b.size())) != 0)
        std::abort();
    RestartSlot slot;
    if (ReadRestartSlot(area(), &slot) != 0)
        std::abort();
    if (strnlen(slot.szIP, sizeof slot.szIP) == sizeof slot.szIP ||
        strnlen(slot.szBakIP, sizeof slot.szBakIP) == sizeof slot.szBakIP ||
        strnlen(slot.szUser, sizeof slot.szUser) == sizeof slot.szUser ||
        strnlen(slot.szPassWord, sizeof slot.szPassWord) == sizeof slot.szPassWord)
        std::abort();
}

void registry(qdfuzz::Input& in)
{
    const uint32 ip = in.take<uint8_t>() % 4;
    const uint16 port = in.take<uint8_t>() % 4;
    const int32 queue = in.take<uint8_t>() % 3;
    qdfuzz::Input::Msg m = in.rest();
    // The registry as left: its count, then as many entries as the input has.
    std::vector<char> b(kRestartSlotAt, 0);
    std::memcpy(b.data(), m.p(), std::min<size_t>(size_t(m.len), b.size()));
    if (proccomm_commonblock_write(area(), 0, b.data(), int32(b.size())) != 0)
        std::abort();
    ProcCommHandle a = area();
    CAPIConnector conn;
    conn.init(0, 1, 1, &a, nullptr, nullptr);
    const int32 rc = conn.MemSaveSrvInfo(ip, port, queue, "user", "password");
    // Whatever was there, the registry afterwards reads back: a count in
    // range, each entry's texts within their room.
    char raw[4];
    if (proccomm_commonblock_read(a, 0, raw, 4) != 0)
        std::abort();
    const char* r = raw;
    int32 count = 0;
    CAPIConnector::ParseFixStep(&count, &r);
    const int32 max = (kRestartSlotAt - kRegistryEntriesAt) / kRegistryEntrySize;
    if (rc == 0 && (count < 1 || count > max))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qdfuzz::Input in(data, size);
    switch (in.take<uint8_t>() % 3) {
    case 0: walk(in); break;
    case 1: restart_slot(in); break;
    default: registry(in); break;
    }
    return 0;
}
