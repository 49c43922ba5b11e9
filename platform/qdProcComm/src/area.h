// Inner working of a shared area: its layout, the locks and the steps a send
// and a receive are made of. The public calls in proccomm.cpp compose these.
//
// Layout (every offset fixed by the geometry in the header):
//   header | attach slots | registrations | queue records | block records |
//   common block | pool of blocks
// A message is a chain of blocks linked through their records. Each block
// record carries a tag saying who holds the block: free, the body of a chain,
// the head of a chain still private to one attached handle (being written or
// being read), the head of a message published in a queue, or the head of a
// message a reader took off a kept queue and holds until it acknowledges it. The tags are the
// truth a repair rebuilds the lists from after a process died holding a lock.
//
// Locks: one robust mutex for the area (pool, attach slots, registrations,
// common block) and one per queue (its message list). A queue lock is always
// taken before the area lock, never after, and no two queue locks are held at
// once. Waiting is a futex on the queue's wake counter in bounded slices, so
// a waiter killed in its wait leaves nothing behind.
#ifndef QD_PROCCOMM_AREA_H
#define QD_PROCCOMM_AREA_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "qdProcComm.h"

namespace qdpc {

constexpr uint64_t kMagic = 0x31434f5250434451ull;  // "QDCPROC1"
constexpr uint32_t kVersion = 1;

// Block tags: kind in the high half, owner (attach token or queue id) low.
enum : uint32_t { kFree = 0, kBody = 1, kPrivate = 2, kQueued = 3, kHeld = 4 };
inline uint64_t make_tag(uint32_t kind, uint32_t owner) { return (uint64_t(kind) << 32) | owner; }
inline uint32_t tag_kind(uint64_t t) { return uint32_t(t >> 32); }
inline uint32_t tag_owner(uint64_t t) { return uint32_t(t); }

static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared atomics must be lock-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared atomics must be lock-free");

struct Header {
    uint64_t magic;
    uint32_t version;
    uint32_t layout_sig;  // sizes of the shared records: a build laid out otherwise stays out
    std::atomic<uint32_t> ready;  // 1 once the creator built everything
    int32_t creator_pid;
    int32_t block_size;
    int64_t block_count;
    int32_t queue_count;
    int32_t attach_capacity;
    int32_t reg_capacity;
    int32_t common_size;
    uint64_t total_size;
    pthread_mutex_t lock;  // the area lock
    // Under the area lock:
    int32_t free_head;
    std::atomic<int64_t> free_count;  // read without the lock for the unused share
    uint32_t next_token;
    int32_t id_cursor;  // where the search for an unused queue id goes on
};

// One open handle of one process. A token is never 0 and not reused while
// the area exists, so a slot freed and taken again is never mistaken.
struct AttachSlot {
    std::atomic<uint32_t> token;  // 0: free
    int32_t pid;
    uint64_t start_time;  // of the process, against a reused pid
};

enum : int32_t { kRegQueue = 1, kRegReserved = 2 };

struct RegSlot {
    std::atomic<uint32_t> token;  // owning attach token; 0: free
    int32_t queue_id;
    int32_t kind;
    std::atomic<int32_t> quit;
    std::atomic<int32_t> waiting;  // receives of this registration asleep on the queue
};

struct alignas(64) QueueRec {
    pthread_mutex_t lock;
    std::atomic<uint32_t> wake;  // futex word: bumped on every publish and quit
    std::atomic<int32_t> waiters;
    int32_t head;  // first message's head block, -1 when empty
    int32_t tail;
    std::atomic<int32_t> count;
    int32_t reg_count;  // registrations (kind kRegQueue), under queue and area lock
    uint64_t next_seq;  // publish order, to rebuild the list after a crash
    // Set once: the queue's messages wait for a reader however its
    // registrations come and go, and its id is never handed out as unused.
    std::atomic<int32_t> keep;
};

struct BlockRec {
    std::atomic<uint64_t> tag;
    int32_t next;      // next block of the chain (or of the free list), -1 at the end
    int32_t next_msg;  // head blocks in a queue: next message's head
    int32_t len;       // head blocks: message length
    int32_t held_queue;  // held heads: the queue the message goes back to
    uint64_t seq;      // head blocks in a queue (or held): publish order
};

uint32_t layout_signature();

struct Layout {
    size_t attach_off, reg_off, queue_off, block_off, common_off, pool_off, total;
};
bool compute_layout(int32_t block_size, int64_t block_count, int32_t queue_count, int32_t attach_capacity,
                    int32_t reg_capacity, int32_t common_size, Layout* out);

// The shared-memory object name an area name maps to ("/qdpc." and the name
// with every byte outside [A-Za-z0-9.-] escaped; long names end in a hash).
std::string shm_name(const std::string& area_name);
// Removes the area's name (tests; the library never unlinks an area).
int unlink_area(const char* area_name);

struct Queue;

// The process-local handle of an open area.
struct Area {
    uint32_t magic_word;
    std::string name;
    char* base = nullptr;
    size_t size = 0;
    Header* hdr = nullptr;
    AttachSlot* attach = nullptr;
    RegSlot* regs = nullptr;
    QueueRec* queues = nullptr;
    BlockRec* blocks = nullptr;
    char* common = nullptr;
    char* pool = nullptr;
    int32_t slot = -1;
    uint32_t token = 0;
    std::atomic<int64_t> last_sweep_ns{0};
    std::mutex handles_mu;  // the registrations opened through this handle
    std::vector<Queue*> handles;
};

struct Queue {
    uint32_t magic_word;
    Area* area;
    int32_t queue_id;
    int32_t reg;  // index into the registration table
};

constexpr uint32_t kAreaMagic = 0x41524541;   // "AREA"
constexpr uint32_t kQueueMagic = 0x51554555;  // "QUEU"

// Opens or creates the area with exactly block_count blocks (proccomm_init
// derives the count from its size in MiB).
int32_t open_area(const char* name, int64_t block_count, int32_t block_size, int32_t queue_count, Area** out);
void close_area(Area* a);

// Locks; a lock whose owner died is repaired and made consistent.
int32_t lock_area(Area* a);
void unlock_area(Area* a);
int32_t lock_queue(Area* a, int32_t queue_id);
void unlock_queue(Area* a, int32_t queue_id);
inline QueueRec& queue_rec(Area* a, int32_t queue_id) { return a->queues[queue_id - 1]; }

// Send steps: reserve the blocks of a len-byte message (a private chain of
// this handle), copy into them without a lock, then publish the chain in the
// queue (or drop it when the queue has no registration).
int32_t reserve(Area* a, int32_t len, int32_t* head);
void write_chain(Area* a, int32_t head, const char* buf, int32_t len);
int32_t publish(Area* a, int32_t queue_id, int32_t head);
// False when the chain ends before len bytes (left so by another process).
bool read_chain(Area* a, int32_t head, char* buf, int32_t len);
// Returns a chain to the pool.
void free_chain(Area* a, int32_t head);

// With the queue lock held: takes the first message off the queue (-1 when
// empty) as a private chain of this handle, or, `held`, as a message held by
// this handle until ack_held frees it or requeue_held puts it back; drops
// every message.
int32_t pop_front(Area* a, int32_t queue_id, bool held);
// With the queue lock held: the first message's head (-1 when empty), the
// list rebuilt first when another process left it damaged.
int32_t front(Area* a, int32_t queue_id);
int32_t ack_held(Area* a, int32_t queue_id, int32_t head);
// With the queue lock held: puts the messages of the queue held by handles
// `owners` back at its front, in their publish order.
void requeue_held(Area* a, int32_t queue_id, const std::vector<uint32_t>& owners);
void drop_all(Area* a, int32_t queue_id);
// Bumps the queue's wake counter, unlocks the queue and wakes its waiters.
void unlock_and_wake(Area* a, int32_t queue_id);
// Unlocks the queue, waits at most max_ns for a wake, locks it again.
int32_t wait_queue(Area* a, int32_t queue_id, int32_t reg, int64_t max_ns);
// Registrations of a queue in the table (area lock held).
int32_t count_regs_locked(Area* a, int32_t queue_id);

// Reclaims everything of handles whose process died. `force` skips the rate
// limit (the unused share calls it at most every 100 ms).
void sweep(Area* a, bool force);

int64_t monotonic_ns();

// Process liveness against a reused pid: alive, not a zombie, and its start
// time (kUnknownStart when /proc does not tell).
constexpr uint64_t kUnknownStart = ~uint64_t(0);
uint64_t process_start_time(pid_t pid, bool* alive);

}  // namespace qdpc

#endif
