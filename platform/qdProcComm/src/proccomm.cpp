// The C interface: argument checks and the composition of the area's steps.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "area.h"

using namespace qdpc;

namespace {

// Longest single wait: a wake lost to a peer that died still ends in time.
constexpr int64_t kWaitSliceNs = 250ll * 1000 * 1000;

// Null stands for both a null handle and one whose first word is not kAreaMagic, so a queue handle
// passed by mistake is turned down too. Each caller maps null to its own error result.
Area* as_area(ProcCommHandle h)
{
    Area* a = reinterpret_cast<Area*>(h);
    return a && a->magic_word == kAreaMagic ? a : nullptr;
}

Queue* as_queue(ProcCommQueueHandle h)
{
    Queue* q = reinterpret_cast<Queue*>(h);
    return q && q->magic_word == kQueueMagic ? q : nullptr;
}

// Fills a free registration slot for this handle (area lock held); the token
// goes last, so the slot counts only once it is whole.
void claim_slot(Area* a, int32_t slot, int32_t queue_id, int32_t kind)
{
    // The slot may still carry the values of its last owner, so quit and waiting are cleared
    // before the token makes it count.
    RegSlot& r = a->regs[slot];
    r.queue_id = queue_id;
    r.kind = kind;
    r.quit.store(0);
    r.waiting.store(0);
    r.token.store(a->token);
}

// Adds a registration of the queue for this handle, taking over the handle's
// reservation of that id when there is one.
int32_t add_registration(Area* a, int32_t queue_id, int32_t* reg)
{
    // The queue lock comes first, as the lock order demands, and both are needed because reg_count
    // is guarded by the two together.
    int32_t rc = lock_queue(a, queue_id);
    if (rc != 0)
        return rc;
    rc = lock_area(a);
    if (rc != 0) {
        unlock_queue(a, queue_id);
        return rc;
    }
    int32_t found = -1, free_slot = -1;
    // The scan remembers the first free slot but goes on looking for the handle's own reservation,
    // which wins even when it lies further back. Stopping at the free slot would leave the
    // reservation taking up a second one.
    for (int32_t i = 0; i < a->hdr->reg_capacity && found < 0; ++i) {
        RegSlot& r = a->regs[i];
        uint32_t t = r.token.load();
        if (t == a->token && r.kind == kRegReserved && r.queue_id == queue_id)
            found = i;
        else if (t == 0 && free_slot < 0)
            free_slot = i;
    }
    if (found >= 0) {
        // Token and queue id already match, so the reservation turns into a registration in place.
        a->regs[found].quit.store(0);
        a->regs[found].waiting.store(0);
        a->regs[found].kind = kRegQueue;
    } else if (free_slot >= 0) {
        found = free_slot;
        claim_slot(a, found, queue_id, kRegQueue);
    }
    // The count is taken afresh from the table rather than incremented, so it cannot drift from
    // the slots.
    if (found >= 0)
        queue_rec(a, queue_id).reg_count = count_regs_locked(a, queue_id);
    unlock_area(a);
    unlock_queue(a, queue_id);
    if (found < 0)
        return PROCCOMM_ERR_TABLE_FULL;
    *reg = found;
    return 0;
}

// Messages are held under the area handle's token, not under one registration. Ending a
// registration therefore also puts back what the same area handle took from this queue through
// another registration of it.
void end_registration(Area* a, Queue* h)
{
    if (lock_queue(a, h->queue_id) != 0)
        return;
    QueueRec& q = queue_rec(a, h->queue_id);
    if (lock_area(a) == 0) {
        RegSlot& r = a->regs[h->reg];
        // The slot is freed only while it still describes this registration; one that has since
        // gone to another owner is left alone.
        if (r.token.load() == a->token && r.queue_id == h->queue_id && r.kind == kRegQueue)
            r.token.store(0);
        q.reg_count = count_regs_locked(a, h->queue_id);
        unlock_area(a);
    }
    // What this handle took and did not acknowledge is for the next reader.
    requeue_held(a, h->queue_id, std::vector<uint32_t>{a->token});
    // This comes after the requeue so that returned messages are dropped as well when nobody is
    // registered any more. A kept queue holds on to them for a later reader.
    if (q.reg_count == 0 && q.keep.load() == 0)
        drop_all(a, h->queue_id);
    // Other readers may be asleep while the requeued messages are ready for them, hence the wake
    // along with the unlock.
    unlock_and_wake(a, h->queue_id);
}

}  // namespace

QD_API int32 proccomm_init(const char* name, int32 sizeMB, int32 blockSize, int32 queueCount, ProcCommHandle* area)
{
    if (!area)
        return PROCCOMM_ERR_INVALID_ARG;
    *area = nullptr;
    if (sizeMB < 1 || sizeMB > 65536 || blockSize < 64)
        return PROCCOMM_ERR_INVALID_ARG;
    // Widening before the shift matters: 65536 MiB is 2^36 bytes, beyond 32 bits. With 1 MiB and
    // 1000-byte blocks this gives 1048576 / 1000 = 1048 blocks, the remainder being left out.
    int64_t blocks = (int64_t(sizeMB) << 20) / blockSize;
    Area* a = nullptr;
    int32_t rc = open_area(name, blocks, blockSize, queueCount, &a);
    if (rc == 0)
        *area = reinterpret_cast<ProcCommHandle>(a);
    return rc;
}

QD_API int32 proccomm_release(ProcCommHandle area)
{
    if (!area)
        return 0;
    Area* a = as_area(area);
    if (!a)
        return PROCCOMM_ERR_INVALID_HANDLE;
    // The list is emptied under the mutex but worked off outside it, so the mutex is not held
    // while the shared locks are taken. A proccomm_unreg that comes to its search after the swap
    // no longer finds its handle.
    std::vector<Queue*> handles;
    {
        std::lock_guard<std::mutex> lk(a->handles_mu);
        handles.swap(a->handles);
    }
    for (Queue* h : handles) {
        end_registration(a, h);
        h->magic_word = 0;
        delete h;
    }
    // Goes last, because ending the registrations still uses the mapping and the token.
    close_area(a);
    return 0;
}

QD_API int32 proccomm_reg(ProcCommHandle area, int32 queueId, ProcCommQueueHandle* queue)
{
    Area* a = as_area(area);
    if (!a)
        return PROCCOMM_ERR_INVALID_HANDLE;
    if (!queue)
        return PROCCOMM_ERR_INVALID_ARG;
    *queue = nullptr;
    // Queue ids count from 1; queue_rec subtracts one to index the records.
    if (queueId < 1 || queueId > a->hdr->queue_count)
        return PROCCOMM_ERR_INVALID_QUEUE;
    Queue* h = new (std::nothrow) Queue{kQueueMagic, a, queueId, -1};
    if (!h)
        return PROCCOMM_ERR_NO_MEMORY;
    int32_t rc = add_registration(a, queueId, &h->reg);
    // A full table may hold slots of dead processes, so a forced sweep is followed by one more
    // try. Both locks are already released at this point.
    if (rc == PROCCOMM_ERR_TABLE_FULL) {
        sweep(a, true);
        rc = add_registration(a, queueId, &h->reg);
    }
    if (rc != 0) {
        delete h;
        return rc;
    }
    {
        std::lock_guard<std::mutex> lk(a->handles_mu);
        a->handles.push_back(h);
    }
    *queue = reinterpret_cast<ProcCommQueueHandle>(h);
    return 0;
}

QD_API int32 proccomm_unreg(ProcCommHandle area, int32 queueId, ProcCommQueueHandle queue)
{
    Area* a = as_area(area);
    if (!a)
        return PROCCOMM_ERR_INVALID_HANDLE;
    Queue* h = as_queue(queue);
    if (!h)
        return PROCCOMM_ERR_INVALID_HANDLE;
    if (h->area != a || h->queue_id != queueId)
        return PROCCOMM_ERR_NOT_REGISTERED;
    {
        // Finding and erasing in one locked step decides who ends the registration, so it is not
        // ended twice.
        std::lock_guard<std::mutex> lk(a->handles_mu);
        auto it = std::find(a->handles.begin(), a->handles.end(), h);
        if (it == a->handles.end())
            return PROCCOMM_ERR_NOT_REGISTERED;
        a->handles.erase(it);
    }
    end_registration(a, h);
    h->magic_word = 0;
    delete h;
    return 0;
}

QD_API int32 proccomm_get_unused_queueid(ProcCommHandle area, int32* id)
{
    Area* a = as_area(area);
    if (!a)
        return PROCCOMM_ERR_INVALID_HANDLE;
    if (!id)
        return PROCCOMM_ERR_INVALID_ARG;
    sweep(a, true);  // ids of dead processes become free
    int32_t rc = lock_area(a);
    if (rc != 0)
        return rc;
    Header* hd = a->hdr;
    int32_t qc = hd->queue_count;
    // Indexed directly by queue id, hence one entry more than there are queues.
    std::vector<char> used(size_t(qc) + 1, 0);
    int32_t free_slot = -1;
    for (int32_t i = 0; i < hd->reg_capacity; ++i) {
        RegSlot& r = a->regs[i];
        if (r.token.load() == 0) {
            // Registrations and reservations both make an id used. The range check keeps a stray
            // id in the shared table from writing outside the vector.
            if (free_slot < 0)
                free_slot = i;
        } else if (r.queue_id >= 1 && r.queue_id <= qc) {
            used[size_t(r.queue_id)] = 1;
        }
    }
    // Ids 2 .. qc, going on from the last one given so that a freed id is
    // not handed out again at once.
    int32_t span = qc - 1;
    // With qc = 5 and a cursor of 4 the span is 4 and the candidates are 4, 5, 2, 3. Id 1 is never
    // given out, and with a single queue the span is 0, so the search ends in
    // PROCCOMM_ERR_NO_QUEUE_ID.
    int32_t start = hd->id_cursor < 2 || hd->id_cursor > qc ? 2 : hd->id_cursor;
    int32_t chosen = -1;
    for (int32_t k = 0; k < span && chosen < 0; ++k) {
        int32_t cand = 2 + (start - 2 + k) % span;
        // Leftover messages or the keep mark rule an id out even without registrations. Both are
        // atomics read without the queue lock, which may not be taken while the area lock is held.
        if (!used[size_t(cand)] && queue_rec(a, cand).count.load() == 0 && queue_rec(a, cand).keep.load() == 0)
            chosen = cand;
    }
    if (chosen < 0 || free_slot < 0) {
        unlock_area(a);
        return chosen < 0 ? PROCCOMM_ERR_NO_QUEUE_ID : PROCCOMM_ERR_TABLE_FULL;
    }
    // Reserved under the same area lock as the search, so two callers cannot be given the same id.
    // The reservation lasts as a slot that add_registration later converts for this handle.
    claim_slot(a, free_slot, chosen, kRegReserved);
    hd->id_cursor = chosen + 1 > qc ? 2 : chosen + 1;
    unlock_area(a);
    *id = chosen;
    return 0;
}

QD_API int32 proccomm_send(ProcCommQueueHandle queue, const char* buf, int32 len)
{
    Queue* h = as_queue(queue);
    if (!h)
        return PROCCOMM_ERR_INVALID_HANDLE;
    if (!buf)
        return PROCCOMM_ERR_INVALID_ARG;
    if (len < 1 || len > PROCCOMM_MAX_MESSAGE)
        return PROCCOMM_ERR_MSG_SIZE;
    int32_t head = -1;
    // Until it is published the chain is private to this handle, which is why the copy needs no
    // lock.
    int32_t rc = reserve(h->area, len, &head);
    if (rc != 0)
        return rc;
    write_chain(h->area, head, buf, len);
    return publish(h->area, h->queue_id, head);
}

namespace {

// A receive; with `held` set the message stays in the area, held.
int32 receive(ProcCommQueueHandle queue, char* buf, int32* len, int32 wait, uint32 timeoutMs, int32* held)
{
    Queue* h = as_queue(queue);
    if (!h)
        return PROCCOMM_ERR_INVALID_HANDLE;
    // A null buffer with *len 0 is allowed and serves to ask for the size: the first message does
    // not fit, so its length comes back and it stays queued.
    if (!len || *len < 0 || (!buf && *len > 0))
        return PROCCOMM_ERR_INVALID_ARG;
    Area* a = h->area;
    int32_t room = *len;
    bool forever = timeoutMs == PROCCOMM_WAIT_FOREVER;
    // One deadline covers the whole call, however many slices and wakes it takes.
    int64_t deadline = wait && !forever ? monotonic_ns() + int64_t(timeoutMs) * 1000000 : 0;
    const std::atomic<int32_t>& quit = a->regs[h->reg].quit;
    int32_t rc = lock_queue(a, h->queue_id);
    if (rc != 0)
        return rc;
    // Each pass starts with the queue lock held; every path back to the top has to take it again.
    for (;;) {
        // Checked before the queue, so a quit wins over waiting messages. The flag is not cleared
        // here, so later receives on this registration quit as well.
        if (quit.load()) {
            unlock_queue(a, h->queue_id);
            *len = 0;
            return PROCCOMM_ERR_RECV_QUIT;
        }
        int32_t first = front(a, h->queue_id);
        if (first >= 0) {
            int32_t mlen = a->blocks[first].len;
            // A length above the maximum is not reported as a small buffer, since no buffer would
            // ever satisfy it; it falls through to be popped and dropped.
            if (mlen > room && mlen <= PROCCOMM_MAX_MESSAGE) {
                unlock_queue(a, h->queue_id);
                *len = mlen;
                return PROCCOMM_ERR_BUFFER_TOO_SMALL;
            }
            // Once popped, the chain belongs to this handle, so the copy below runs without the
            // queue lock and other users of the queue can go on.
            int32_t head = pop_front(a, h->queue_id, held != nullptr);
            unlock_queue(a, h->queue_id);
            // A message another process left with a length out of range or a
            // chain shorter than it is dropped; the next one is read.
            if (mlen < 1 || mlen > PROCCOMM_MAX_MESSAGE || !read_chain(a, head, buf, mlen)) {
                free_chain(a, head);
                rc = lock_queue(a, h->queue_id);
                if (rc != 0)
                    return rc;
                continue;
            }
            if (held)
                *held = head;
            else
                free_chain(a, head);
            *len = mlen;
            return 0;
        }
        int64_t slice = kWaitSliceNs;
        if (!wait) {
            slice = 0;
        } else if (!forever) {
            // A timeout of 600 ms gives slices of about 250, 250 and 100 ms. The queue is looked
            // at before the time, so a message already there is delivered even with a timeout of
            // 0.
            slice = std::min(slice, deadline - monotonic_ns());
        }
        if (slice <= 0) {
            unlock_queue(a, h->queue_id);
            *len = 0;
            // Without wait an empty queue is no error: the result is 0 with *len 0.
            return wait ? PROCCOMM_ERR_RECV_TIMEOUT : 0;
        }
        // A wake is only a hint, as another reader may have taken the message, so the loop checks
        // everything again.
        rc = wait_queue(a, h->queue_id, h->reg, slice);
        if (rc != 0)
            return rc;
    }
}

}  // namespace

QD_API int32 proccomm_recv(ProcCommQueueHandle queue, char* buf, int32* len, int32 wait, uint32 timeoutMs)
{
    return receive(queue, buf, len, wait, timeoutMs, nullptr);
}

QD_API int32 proccomm_recv_hold(ProcCommQueueHandle queue, char* buf, int32* len, int32 wait, uint32 timeoutMs,
                                int32* msgId)
{
    // A bad handle is reported ahead of the missing msgId, in the order the other calls use.
    if (!msgId)
        return as_queue(queue) ? PROCCOMM_ERR_INVALID_ARG : PROCCOMM_ERR_INVALID_HANDLE;
    *msgId = -1;
    return receive(queue, buf, len, wait, timeoutMs, msgId);
}

QD_API int32 proccomm_ack(ProcCommQueueHandle queue, int32 msgId)
{
    Queue* h = as_queue(queue);
    if (!h)
        return PROCCOMM_ERR_INVALID_HANDLE;
    return ack_held(h->area, h->queue_id, msgId);
}

QD_API int32 proccomm_keep_queue(ProcCommQueueHandle queue)
{
    Queue* h = as_queue(queue);
    if (!h)
        return PROCCOMM_ERR_INVALID_HANDLE;
    // From here on end_registration no longer drops the messages when the last registration goes,
    // and proccomm_get_unused_queueid passes over the id.
    queue_rec(h->area, h->queue_id).keep.store(1);
    return 0;
}

QD_API int32 proccomm_recv_quit(ProcCommQueueHandle queue)
{
    Queue* h = as_queue(queue);
    if (!h)
        return PROCCOMM_ERR_INVALID_HANDLE;
    Area* a = h->area;
    // Set before the wake, so a woken receive finds it at the top of its loop. Receives of other
    // registrations wake too, see their own flag clear and carry on.
    a->regs[h->reg].quit.store(1);
    // Bumped under the queue lock so that a receive between its quit check
    // and its wait cannot miss it.
    int32_t rc = lock_queue(a, h->queue_id);
    if (rc != 0)
        return rc;
    unlock_and_wake(a, h->queue_id);
    return 0;
}

QD_API double proccomm_get_unused_block_percent(ProcCommHandle area)
{
    Area* a = as_area(area);
    if (!a)
        return 0.0;
    // Unforced, so frequent polling does not sweep each time.
    sweep(a, false);
    // The count is shared: whatever another process left, the share stays
    // a share.
    const double share = double(a->hdr->free_count.load()) / double(a->hdr->block_count);
    // The result is a fraction: 256 free blocks out of 1024 give 0.25, not 25.
    return std::min(1.0, std::max(0.0, share));
}

namespace {

// On 0 the area lock is held and the caller must release it; on an error it is not held.
int32_t common_access(ProcCommHandle area, int32 offset, int32 len, bool has_buf, Area** out)
{
    Area* a = as_area(area);
    if (!a)
        return PROCCOMM_ERR_INVALID_HANDLE;
    if (!has_buf && len != 0)
        return PROCCOMM_ERR_INVALID_ARG;
    // The sum is formed in 64 bits, since an offset near INT32_MAX plus len would overflow 32. An
    // empty range right at the end passes.
    if (offset < 0 || len < 0 || int64_t(offset) + len > a->hdr->common_size)
        return PROCCOMM_ERR_COMMON_RANGE;
    *out = a;
    return lock_area(a);
}

}  // namespace

QD_API int32 proccomm_commonblock_read(ProcCommHandle area, int32 offset, char* buf, int32 len)
{
    Area* a = nullptr;
    int32_t rc = common_access(area, offset, len, buf != nullptr, &a);
    if (rc != 0)
        return rc;
    // With len 0 the buffer may be null, which memcpy does not allow even for zero bytes.
    if (len > 0)
        std::memcpy(buf, a->common + offset, size_t(len));
    unlock_area(a);
    return 0;
}

QD_API int32 proccomm_commonblock_write(ProcCommHandle area, int32 offset, const char* buf, int32 len)
{
    Area* a = nullptr;
    int32_t rc = common_access(area, offset, len, buf != nullptr, &a);
    if (rc != 0)
        return rc;
    // Copied under the same lock as the reads, so proccomm_commonblock_read does not see a
    // half-finished write from here.
    if (len > 0)
        std::memcpy(a->common + offset, buf, size_t(len));
    unlock_area(a);
    return 0;
}
