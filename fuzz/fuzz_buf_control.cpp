// The buffer service's control thread as collectors (and an earlier run) can
// drive it: the restart slot it resumes from, then control messages of any
// length and command on its queue (inits that start or replace the data
// handler and name reply queues, logins). Each run starts the thread, queues
// the messages, waits for the reply to a last init of its own (so every
// message before it was handled) and stops it.
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "APIConnector.h"
#include "CacheFile.h"
#include "fuzz_input.h"
#include "proto_buffer.h"

namespace {

constexpr int32 kQueues = 8;
constexpr int32 kSyncQueue = kQueues;  // the reply queue of the closing init

class Quiet : public IDataLink {
public:
    int32 Connect(const QD3Connection*) override { return 0; }
    int32 Disconnect() override { return 0; }
    int32 Login(const char*, const char*) override { return 0; }
    void SetApiOption(int64) override {}
    void SetRequestTimeout(int32) override {}
    int32 SaveRecords(int32, const uint32*, const QD3Record*, int32*) override { return 0; }
};

// The cache file and the link live as long as the process; the area is made
// afresh for each run, so that a run leaves nothing to the next.
struct World {
    std::list<SrvInfo*> servers;
    CCacheFile cache;
    Quiet link;
    std::string name = "qd-fuzz-control-" + std::to_string(getpid());
    std::string shm = "/qdpc." + name;  // the object of an area whose name needs no escaping

    World()
    {
        static const std::string file = qdfuzz::scratch_path("control.buf");
        std::remove(file.c_str());
        if (cache.Init("v", file.c_str(), 1, &servers) != 0)
            std::abort();
        std::atexit([] { std::remove(file.c_str()); });
        CAPIConnector::SetDataLink(&link);
    }
};

World& world()
{
    static World* w = new World;  // never freed: the service's threads may outlive a run's end
    return *w;
}

int32 reply_queue(const std::vector<char>& m)
{
    BufferInitInfo info{};
    if (m.size() < BUFFER_HEAD_LEN ||
        proto_buffer_unpack_init_info(const_cast<char*>(m.data()) + BUFFER_HEAD_LEN,
                                      int32(m.size()) - BUFFER_HEAD_LEN, &info) != 0)
        return -1;
    return info.nQueueID;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    World& w = world();
    shm_unlink(w.shm.c_str());
    ProcCommHandle area = nullptr;
    ProcCommQueueHandle control = nullptr;  // the collectors' side of queue 1
    ProcCommQueueHandle sync = nullptr;
    if (proccomm_init(w.name.c_str(), 1, 4096, kQueues, &area) != 0 || proccomm_reg(area, 1, &control) != 0 ||
        proccomm_reg(area, kSyncQueue, &sync) != 0)
        std::abort();
    qdfuzz::Input in(data, size);

    // The slot as the last run left it (zeros: nothing to resume).
    std::vector<char> slot(kRestartSlotSize, 0);
    const uint8_t slotLen = in.take<uint8_t>();
    for (uint8_t i = 0; i < slotLen && i < kRestartSlotSize; ++i)
        slot[i] = char(in.take<uint8_t>());
    int32 slotQueue = 0;
    std::memcpy(&slotQueue, slot.data() + 4, 4);
    if (slotQueue == kSyncQueue)
        std::memset(slot.data(), 0, 8);
    if (proccomm_commonblock_write(area, kRestartSlotAt, slot.data(), int32(slot.size())) != 0)
        std::abort();

    // Control messages behind a u16 length each; none may answer on the
    // queue kept for the closing init.
    std::vector<std::vector<char>> msgs;
    while (!in.empty() && msgs.size() < 16) {
        const uint16 len = in.take<uint16>() % 512;
        std::vector<char> m(len);
        for (auto& c : m)
            c = char(in.take<uint8_t>());
        const uint16 cmd = m.size() >= 2 ? uint16(uint8(m[0]) | uint8(m[1]) << 8) : 0;
        if (cmd == BUFFER_CMD_INIT && reply_queue(m) == kSyncQueue)
            continue;
        msgs.push_back(std::move(m));
    }

    CAPIConnector conn;
    conn.init(0, 1, 1, &area, &w.servers, &w.cache);
    if (conn.Start(new ConnManageParam{&w.cache}) != 0)
        std::abort();
    for (const auto& m : msgs)
        proccomm_send(control, m.empty() ? "" : m.data(), int32(m.size()));

    BufferHead head{};
    head.nCommand = BUFFER_CMD_INIT;
    std::strcpy(head.szIP, "127.0.0.1");
    head.nPort = 1;
    BufferInitInfo info{kSyncQueue};
    char* out = nullptr;
    int32 outLen = 0;
    if (proto_buffer_pack_init_info(head, info, &out, &outLen) != 0 || proccomm_send(control, out, outLen) != 0)
        std::abort();
    proto_pack_free(out);
    char reply[64];
    int32 len = sizeof reply;
    const int32 rc = proccomm_recv(sync, reply, &len, 1, 20000);
    BufferInitInfo granted{};
    if (rc != 0 || proto_buffer_unpack_init_ret(reply, len, &granted) != 0 || granted.nQueueID < 2 ||
        granted.nQueueID > kQueues)
        std::abort();  // the thread stopped answering, or granted a queue that cannot exist
    conn.Stop();
    proccomm_release(area);
    shm_unlink(w.shm.c_str());
    return 0;
}
