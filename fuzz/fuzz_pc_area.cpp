// A shared area as another process of the same user could leave it: after a
// few messages are queued and one is held, the input overwrites fields of
// the header's free list, the attach and registration slots, the queue
// records and the block records (never the locks themselves), then drives
// receives, held receives and acknowledgements, sends, the unused share,
// id reservations and registrations over the damaged area. Each run starts
// from a fresh area.
#include <cstdlib>
#include <cstring>
#include <string>

#include "area.h"
#include "fuzz_input.h"
#include "qdProcComm.h"

namespace {

constexpr int32_t kQueues = 6;
constexpr int32_t kBlockSize = 16384;  // 64 blocks in 1 MiB: every index the input names is near

// Writes v into the field `field` of record `index` of region `region`.
void patch(qdpc::Area* a, uint8_t region, uint16_t index, uint8_t field, uint64_t v)
{
    qdpc::Header* h = a->hdr;
    switch (region % 5) {
    case 0:
        switch (field % 4) {
        case 0: h->free_head = int32_t(v); break;
        case 1: h->free_count.store(int64_t(v)); break;
        case 2: h->next_token = uint32_t(v); break;
        default: h->id_cursor = int32_t(v); break;
        }
        break;
    case 1: {
        qdpc::AttachSlot& s = a->attach[index % uint32_t(h->attach_capacity)];
        switch (field % 3) {
        case 0: s.token.store(uint32_t(v)); break;
        case 1: s.pid = int32_t(v); break;
        default: s.start_time = v; break;
        }
        break;
    }
    case 2: {
        qdpc::RegSlot& r = a->regs[index % uint32_t(h->reg_capacity)];
        switch (field % 5) {
        case 0: r.token.store(uint32_t(v)); break;
        case 1: r.queue_id = int32_t(v); break;
        case 2: r.kind = int32_t(v); break;
        case 3: r.quit.store(int32_t(v)); break;
        default: r.waiting.store(int32_t(v)); break;
        }
        break;
    }
    case 3: {
        qdpc::QueueRec& q = a->queues[index % uint32_t(h->queue_count)];
        switch (field % 7) {
        case 0: q.head = int32_t(v); break;
        case 1: q.tail = int32_t(v); break;
        case 2: q.count.store(int32_t(v)); break;
        case 3: q.reg_count = int32_t(v); break;
        case 4: q.next_seq = v; break;
        case 5: q.keep.store(int32_t(v)); break;
        default: q.waiters.store(int32_t(v)); break;
        }
        break;
    }
    default: {
        qdpc::BlockRec& b = a->blocks[index % uint64_t(h->block_count)];
        switch (field % 6) {
        case 0: b.tag.store(v); break;
        case 1: b.next = int32_t(v); break;
        case 2: b.next_msg = int32_t(v); break;
        case 3: b.len = int32_t(v); break;
        case 4: b.held_queue = int32_t(v); break;
        default: b.seq = v; break;
        }
        break;
    }
    }
}

// Small values are what a half-done update leaves most often.
uint64_t value(qdfuzz::Input& in)
{
    const uint8_t how = in.take<uint8_t>();
    switch (how % 4) {
    case 0: return uint64_t(int64_t(int8_t(in.take<uint8_t>())));
    case 1: return uint64_t(int64_t(in.take<int32_t>()));
    case 2: return in.take<uint64_t>();
    default: return uint64_t(qdpc::make_tag(in.take<uint8_t>() % 6, in.take<uint8_t>() % 8));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static const std::string name = "qd-fuzz-area-" + std::to_string(getpid());
    qdpc::unlink_area(name.c_str());
    ProcCommHandle h = nullptr;
    if (proccomm_init(name.c_str(), 1, kBlockSize, kQueues, &h) != 0)
        std::abort();
    qdpc::Area* a = reinterpret_cast<qdpc::Area*>(h);
    ProcCommQueueHandle q2 = nullptr, q3 = nullptr, q4 = nullptr;
    if (proccomm_reg(h, 2, &q2) != 0 || proccomm_reg(h, 3, &q3) != 0 || proccomm_keep_queue(q3) != 0)
        std::abort();
    static char msg[3 * kBlockSize];
    static char buf[3 * kBlockSize];
    for (size_t i = 0; i < sizeof msg; ++i)
        msg[i] = char(i * 7);
    proccomm_send(q2, msg, 100);
    proccomm_send(q2, msg, 2 * kBlockSize + 5);
    proccomm_send(q3, msg, kBlockSize + 1);
    proccomm_send(q3, msg, 3);
    int32_t held = -1;
    int32_t len = sizeof buf;
    proccomm_recv_hold(q3, buf, &len, 0, 0, &held);

    qdfuzz::Input in(data, size);
    const uint8_t patches = in.take<uint8_t>() % 16;
    for (uint8_t i = 0; i < patches && !in.empty(); ++i) {
        const uint8_t region = in.take<uint8_t>();
        const uint16_t index = in.take<uint16_t>();
        const uint8_t field = in.take<uint8_t>();
        patch(a, region, index, field, value(in));
    }

    // What a reader and a writer do next; no call may read or write past
    // what it was given, crash or hang.
    for (int step = 0; step < 32 && !in.empty(); ++step) {
        const uint8_t op = in.take<uint8_t>();
        len = int32_t(in.take<uint16_t>() % (sizeof buf + 1));
        int32_t id = -1;
        int32_t rc = 0;
        switch (op % 9) {
        case 0:
            rc = proccomm_recv(q2, buf, &len, 0, 0);
            break;
        case 1:
            rc = proccomm_recv_hold(q3, buf, &len, 0, 0, &id);
            if (rc == 0 && id >= 0)
                proccomm_ack(q3, id);
            break;
        case 2:
            rc = proccomm_send(op & 0x10 ? q3 : q2, msg, len == 0 ? 1 : len);
            len = 0;
            break;
        case 3:
            proccomm_ack(q3, op & 0x10 ? held : int32_t(in.take<int16_t>()));
            len = 0;
            break;
        case 4: {
            const double share = proccomm_get_unused_block_percent(h);
            if (!(share >= 0.0 && share <= 1.0))
                std::abort();
            len = 0;
            break;
        }
        case 5:
            if (proccomm_get_unused_queueid(h, &id) == 0 && (id < 2 || id > kQueues))
                std::abort();
            len = 0;
            break;
        case 6:
            if (q4 == nullptr)
                proccomm_reg(h, 4, &q4);
            else if (proccomm_unreg(h, 4, q4) == 0)
                q4 = nullptr;
            len = 0;
            break;
        case 7:
            qdpc::sweep(a, true);
            len = 0;
            break;
        default: {
            // Another handle of this process opens, reads and leaves.
            ProcCommHandle other = nullptr;
            ProcCommQueueHandle oq = nullptr;
            if (proccomm_init(name.c_str(), 1, kBlockSize, kQueues, &other) == 0) {
                if (proccomm_reg(other, 5, &oq) == 0)
                    proccomm_send(oq, msg, 10);
                proccomm_release(other);
            }
            len = 0;
            break;
        }
        }
        if (rc == 0 && (len < 0 || size_t(len) > sizeof buf))
            std::abort();
    }
    proccomm_release(h);
    qdpc::unlink_area(name.c_str());
    return 0;
}
