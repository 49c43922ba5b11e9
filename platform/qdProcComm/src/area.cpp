#include "area.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qdpc {
namespace {

constexpr int32_t kAttachCapacity = 1024;
constexpr int64_t kSweepIntervalNs = 100 * 1000 * 1000;
// How long an opener waits for a creator that is still building the area,
// and how long an unlocked, unfinished area must stay so before it counts
// as left behind by a creator that died.
constexpr int64_t kReadyWaitNs = 5ll * 1000 * 1000 * 1000;
constexpr int64_t kAbandonedNs = 200 * 1000 * 1000;
constexpr int kSpins = 2000;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void pause_ms(int ms)
{
    timespec ts{0, long(ms) * 1000000};
    nanosleep(&ts, nullptr);
}

size_t align_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

int32_t reg_capacity_for(int32_t queue_count) { return std::max<int32_t>(4096, queue_count * 4); }

// Cached per process: a forked child must not inherit its parent's value.
uint64_t own_start_time()
{
    static std::atomic<int64_t> cached_pid{0};
    static std::atomic<uint64_t> cached{0};
    pid_t self = getpid();
    if (cached_pid.load() != self) {
        bool alive = false;
        cached.store(process_start_time(self, &alive));
        cached_pid.store(self);
    }
    return cached.load();
}

void init_mutex(pthread_mutex_t* m)
{
    pthread_mutexattr_t at;
    pthread_mutexattr_init(&at);
    pthread_mutexattr_setpshared(&at, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&at, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &at);
    pthread_mutexattr_destroy(&at);
}

void point_into(Area* a, const Layout& l)
{
    a->hdr = reinterpret_cast<Header*>(a->base);
    a->attach = reinterpret_cast<AttachSlot*>(a->base + l.attach_off);
    a->regs = reinterpret_cast<RegSlot*>(a->base + l.reg_off);
    a->queues = reinterpret_cast<QueueRec*>(a->base + l.queue_off);
    a->blocks = reinterpret_cast<BlockRec*>(a->base + l.block_off);
    a->common = a->base + l.common_off;
    a->pool = a->base + l.pool_off;
}

int32_t map_area(int fd, const Layout& l, Area* a)
{
    void* p = mmap(nullptr, l.total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return PROCCOMM_ERR_AREA;
    a->base = static_cast<char*>(p);
    a->size = l.total;
    point_into(a, l);
    return 0;
}

// Builds a new area in the freshly created, still empty object.
int32_t build(int fd, Area* a, int64_t block_count, int32_t block_size, int32_t queue_count)
{
    Layout l;
    int32_t regs = reg_capacity_for(queue_count);
    if (!compute_layout(block_size, block_count, queue_count, kAttachCapacity, regs, PROCCOMM_COMMON_BLOCK_SIZE, &l))
        return PROCCOMM_ERR_INVALID_ARG;
    if (ftruncate(fd, off_t(l.total)) != 0)
        return PROCCOMM_ERR_AREA;
    // Take the memory now: a full /dev/shm fails here with a code instead of
    // killing a later writer with SIGBUS.
    int fr = posix_fallocate(fd, 0, off_t(l.total));
    if (fr != 0 && fr != EOPNOTSUPP && fr != EINVAL)
        return PROCCOMM_ERR_AREA;
    if (map_area(fd, l, a) != 0)
        return PROCCOMM_ERR_AREA;

    // The object starts zero-filled; the atomics and mutexes are set up in place.
    Header* h = new (a->hdr) Header();
    h->creator_pid = int32_t(getpid());
    h->block_size = block_size;
    h->block_count = block_count;
    h->queue_count = queue_count;
    h->attach_capacity = kAttachCapacity;
    h->reg_capacity = regs;
    h->common_size = PROCCOMM_COMMON_BLOCK_SIZE;
    h->total_size = l.total;
    init_mutex(&h->lock);
    for (int32_t i = 0; i < kAttachCapacity; ++i)
        new (&a->attach[i]) AttachSlot();
    for (int32_t i = 0; i < regs; ++i)
        new (&a->regs[i]) RegSlot();
    for (int32_t i = 0; i < queue_count; ++i) {
        QueueRec* q = new (&a->queues[i]) QueueRec();
        init_mutex(&q->lock);
        q->head = q->tail = -1;
    }
    for (int64_t i = 0; i < block_count; ++i) {
        BlockRec* b = new (&a->blocks[i]) BlockRec();
        b->next = i + 1 < block_count ? int32_t(i + 1) : -1;
        b->next_msg = -1;
    }
    h->free_head = 0;
    h->free_count.store(block_count);
    h->next_token = 1;
    h->id_cursor = 2;
    h->magic = kMagic;
    h->version = kVersion;
    h->layout_sig = layout_signature();
    h->ready.store(1, std::memory_order_release);
    return 0;
}

// Maps an existing area once its creator marked it ready. Returns 1 when the
// area was left unfinished by a creator that died and its name was removed
// (the caller creates it afresh).
int32_t attach_existing(int fd, const std::string& sname, Area* a)
{
    int64_t deadline = monotonic_ns() + kReadyWaitNs;
    int64_t unlocked_since = -1;
    for (;;) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return PROCCOMM_ERR_AREA;
        if (size_t(st.st_size) >= sizeof(Header)) {
            void* p = mmap(nullptr, sizeof(Header), PROT_READ, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED)
                return PROCCOMM_ERR_AREA;
            const Header* h = static_cast<const Header*>(p);
            bool ready = h->ready.load(std::memory_order_acquire) == 1;
            Layout l{};
            bool sane = ready && h->magic == kMagic && h->version == kVersion && h->layout_sig == layout_signature() &&
                        compute_layout(h->block_size, h->block_count, h->queue_count, h->attach_capacity,
                                       h->reg_capacity, h->common_size, &l) &&
                        l.total == h->total_size && l.total <= size_t(st.st_size) &&
                        h->common_size == PROCCOMM_COMMON_BLOCK_SIZE && h->queue_count >= 2;
            munmap(p, sizeof(Header));
            if (ready && !sane)
                return PROCCOMM_ERR_AREA;
            if (ready)
                return map_area(fd, l, a);
        }
        // Not ready: a creator still building holds the file lock.
        int64_t now = monotonic_ns();
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            flock(fd, LOCK_UN);
            if (unlocked_since < 0) {
                unlocked_since = now;
            } else if (now - unlocked_since > kAbandonedNs) {
                // Remove the name only if it still names the object examined.
                int again = shm_open(sname.c_str(), O_RDONLY, 0);
                if (again >= 0) {
                    struct stat st2;
                    if (fstat(again, &st2) == 0 && st2.st_ino == st.st_ino && st2.st_dev == st.st_dev)
                        shm_unlink(sname.c_str());
                    close(again);
                }
                return 1;
            }
        } else {
            unlocked_since = -1;
        }
        if (now > deadline)
            return PROCCOMM_ERR_AREA;
        pause_ms(2);
    }
}

// An existing area is used only when it is our own: made by our effective
// user and closed to everyone else. Another user who made it first (the name
// can be guessed from the configuration) would read the logins passed
// through it and could write into the queues. 0, PROCCOMM_ERR_ACCESS for
// another owner, PROCCOMM_ERR_AREA for an area open to group or others; a
// refusal is reported on the standard error with the owner and the mode.
int32_t check_own_area(int fd, const std::string& sname)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return PROCCOMM_ERR_AREA;
    const uid_t me = geteuid();
    const unsigned mode = unsigned(st.st_mode & 07777);
    if (st.st_uid == me && (mode & 077) == 0)
        return 0;
    std::fprintf(stderr,
                 "qdProcComm: shared area %s refused: owner uid %u, mode %04o (must be uid %u and mode 0600)\n",
                 sname.c_str(), unsigned(st.st_uid), mode, unsigned(me));
    return st.st_uid != me ? PROCCOMM_ERR_ACCESS : PROCCOMM_ERR_AREA;
}

int32_t take_attach_slot(Area* a)
{
    int32_t rc = lock_area(a);
    if (rc != 0)
        return rc;
    Header* h = a->hdr;
    for (int32_t i = 0; i < h->attach_capacity; ++i) {
        AttachSlot& s = a->attach[i];
        if (s.token.load() != 0)
            continue;
        uint32_t t = h->next_token++;
        if (t == 0)
            t = h->next_token++;
        s.pid = int32_t(getpid());
        s.start_time = own_start_time();
        s.token.store(t);
        a->slot = i;
        a->token = t;
        unlock_area(a);
        return 0;
    }
    unlock_area(a);
    return PROCCOMM_ERR_TABLE_FULL;
}

void futex_wake_all(std::atomic<uint32_t>* w)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Frees a chain with the area lock held. The head is freed first: a crash
// midway leaves bodies nobody reaches, which the area repair frees.
void free_chain_locked(Area* a, int32_t head)
{
    Header* h = a->hdr;
    int64_t freed = 0;
    int32_t b = head;
    while (b >= 0 && b < h->block_count && freed < h->block_count) {
        BlockRec& r = a->blocks[b];
        uint32_t kind = tag_kind(r.tag.load());
        if (kind == kFree || (b != head && kind != kBody))
            break;
        int32_t next = r.next;
        r.tag.store(make_tag(kFree, 0));
        r.next = h->free_head;
        h->free_head = b;
        ++freed;
        b = next;
    }
    h->free_count.fetch_add(freed);
}

// The area lock's owner died: chains it was linking or freeing may be cut
// short and the free list half changed. Every chain still held (private or
// queued) is walked and cut where it stops being a body, unreached bodies
// are freed, and the free list is rebuilt from the tags.
void repair_area(Area* a)
{
    Header* h = a->hdr;
    int64_t n = h->block_count;
    std::vector<char> reached(size_t(n), 0);
    for (int64_t i = 0; i < n; ++i) {
        uint32_t kind = tag_kind(a->blocks[i].tag.load());
        if (kind != kPrivate && kind != kQueued && kind != kHeld)
            continue;
        reached[size_t(i)] = 1;
        int32_t prev = int32_t(i);
        int32_t b = a->blocks[i].next;
        while (b >= 0 && b < n && !reached[size_t(b)] && tag_kind(a->blocks[b].tag.load()) == kBody) {
            reached[size_t(b)] = 1;
            prev = b;
            b = a->blocks[b].next;
        }
        a->blocks[prev].next = -1;
    }
    int32_t head = -1;
    int64_t count = 0;
    for (int64_t i = n - 1; i >= 0; --i) {
        BlockRec& r = a->blocks[i];
        uint32_t kind = tag_kind(r.tag.load());
        if (kind == kBody && !reached[size_t(i)])
            r.tag.store(make_tag(kFree, 0));
        if (tag_kind(r.tag.load()) == kFree) {
            r.next = head;
            head = int32_t(i);
            ++count;
        }
    }
    h->free_head = head;
    h->free_count.store(count);
}

// A queue lock's owner died: the list is rebuilt from the heads tagged as
// queued here, in publish order, and the registration count from the table.
void repair_queue(Area* a, int32_t queue_id)
{
    QueueRec& q = queue_rec(a, queue_id);
    std::vector<std::pair<uint64_t, int32_t>> msgs;
    uint64_t want = make_tag(kQueued, uint32_t(queue_id));
    for (int64_t i = 0; i < a->hdr->block_count; ++i)
        if (a->blocks[i].tag.load(std::memory_order_acquire) == want)
            msgs.emplace_back(a->blocks[i].seq, int32_t(i));
    std::sort(msgs.begin(), msgs.end());
    q.head = q.tail = -1;
    for (const auto& m : msgs) {
        a->blocks[m.second].next_msg = -1;
        if (q.tail >= 0)
            a->blocks[q.tail].next_msg = m.second;
        else
            q.head = m.second;
        q.tail = m.second;
    }
    q.count.store(int32_t(msgs.size()));
    if (!msgs.empty() && q.next_seq <= msgs.back().first)
        q.next_seq = msgs.back().first + 1;
    if (lock_area(a) == 0) {
        int32_t regs = 0;
        for (int32_t i = 0; i < a->hdr->reg_capacity; ++i) {
            RegSlot& r = a->regs[i];
            if (r.token.load() != 0 && r.queue_id == queue_id && r.kind == kRegQueue)
                ++regs;
        }
        q.reg_count = regs;
        unlock_area(a);
    }
    q.wake.fetch_add(1);
    futex_wake_all(&q.wake);
}

bool contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

uint32_t layout_signature()
{
    uint32_t sig = 2166136261u;
    for (size_t v : {sizeof(Header), sizeof(AttachSlot), sizeof(RegSlot), sizeof(QueueRec), sizeof(BlockRec),
                     sizeof(pthread_mutex_t)})
        sig = (sig ^ uint32_t(v)) * 16777619u;
    return sig;
}

int64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool compute_layout(int32_t block_size, int64_t block_count, int32_t queue_count, int32_t attach_capacity,
                    int32_t reg_capacity, int32_t common_size, Layout* out)
{
    if (block_size < 64 || block_size > (16 << 20) || block_count < 1 || block_count >= INT32_MAX ||
        queue_count < 1 || queue_count > 65536 || attach_capacity < 1 || attach_capacity > 65536 ||
        reg_capacity < 1 || reg_capacity > (1 << 20) || common_size < 0 || common_size > (16 << 20))
        return false;
    size_t pool = 0;
    if (__builtin_mul_overflow(size_t(block_count), size_t(block_size), &pool))
        return false;
    Layout l;
    l.attach_off = align_up(sizeof(Header), 64);
    l.reg_off = align_up(l.attach_off + sizeof(AttachSlot) * size_t(attach_capacity), 64);
    l.queue_off = align_up(l.reg_off + sizeof(RegSlot) * size_t(reg_capacity), 64);
    l.block_off = align_up(l.queue_off + sizeof(QueueRec) * size_t(queue_count), 64);
    l.common_off = align_up(l.block_off + sizeof(BlockRec) * size_t(block_count), 64);
    l.pool_off = align_up(l.common_off + size_t(common_size), 4096);
    if (__builtin_add_overflow(l.pool_off, pool, &l.total) || l.total > (size_t(1) << 46))
        return false;
    *out = l;
    return true;
}

std::string shm_name(const std::string& area_name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "/qdpc.";
    for (unsigned char c : area_name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            out += char(c);
        } else {
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() > 200) {
        // Keep it under NAME_MAX and distinct: a prefix and a hash of the whole name.
        uint64_t f = 1469598103934665603ull;
        for (unsigned char c : area_name)
            f = (f ^ c) * 1099511628211ull;
        out.resize(180);
        out += '~';
        for (int i = 60; i >= 0; i -= 4)
            out += hex[(f >> i) & 15];
    }
    return out;
}

int unlink_area(const char* area_name) { return shm_unlink(shm_name(area_name).c_str()); }

uint64_t process_start_time(pid_t pid, bool* alive)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) {
        // Gone, or /proc hidden: then only the pid itself can be asked.
        *alive = ::kill(pid, 0) == 0 || errno == EPERM;
        return kUnknownStart;
    }
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const char* p = std::strrchr(buf, ')');
    *alive = false;
    if (!p || p[1] != ' ')
        return 0;
    p += 2;
    char state = *p;
    if (state == 'Z' || state == 'X' || state == 'x')
        return 0;
    *alive = true;
    // State is field 3, the start time field 22.
    for (int field = 3; field < 22 && *p; ++p)
        if (*p == ' ')
            ++field;
    return std::strtoull(p, nullptr, 10);
}

int32_t open_area(const char* name, int64_t block_count, int32_t block_size, int32_t queue_count, Area** out)
{
    if (!out)
        return PROCCOMM_ERR_INVALID_ARG;
    *out = nullptr;
    if (!name || !*name || std::strlen(name) > 255)
        return PROCCOMM_ERR_INVALID_ARG;
    Layout probe;
    if (queue_count < 2 ||
        !compute_layout(block_size, block_count, queue_count, kAttachCapacity, reg_capacity_for(queue_count),
                        PROCCOMM_COMMON_BLOCK_SIZE, &probe))
        return PROCCOMM_ERR_INVALID_ARG;
    Area* a = new (std::nothrow) Area;
    if (!a)
        return PROCCOMM_ERR_NO_MEMORY;
    a->magic_word = kAreaMagic;
    a->name = name;
    std::string sname = shm_name(name);
    int32_t rc = PROCCOMM_ERR_AREA;
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = shm_open(sname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // The lock tells openers that a live creator is still building.
            flock(fd, LOCK_EX);
            rc = build(fd, a, block_count, block_size, queue_count);
            if (rc != 0) {
                if (a->base)
                    munmap(a->base, a->size);
                a->base = nullptr;
                shm_unlink(sname.c_str());
            }
            flock(fd, LOCK_UN);
            close(fd);
            break;
        }
        if (errno != EEXIST) {
            rc = errno == EACCES ? PROCCOMM_ERR_ACCESS : PROCCOMM_ERR_AREA;
            break;
        }
        fd = shm_open(sname.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;  // removed meanwhile: create it
            rc = errno == EACCES ? PROCCOMM_ERR_ACCESS : PROCCOMM_ERR_AREA;
            break;
        }
        rc = check_own_area(fd, sname);
        if (rc != 0) {
            close(fd);
            break;
        }
        rc = attach_existing(fd, sname, a);
        close(fd);
        if (rc != 1)
            break;
        rc = PROCCOMM_ERR_AREA;
    }
    if (rc == 0) {
        rc = take_attach_slot(a);
        if (rc == PROCCOMM_ERR_TABLE_FULL) {
            sweep(a, true);
            rc = take_attach_slot(a);
        }
    }
    if (rc != 0) {
        if (a->base)
            munmap(a->base, a->size);
        delete a;
        return rc;
    }
    sweep(a, true);
    *out = a;
    return 0;
}

void close_area(Area* a)
{
    if (a->hdr && a->slot >= 0 && lock_area(a) == 0) {
        // Reservations end with the handle; its registrations were ended by the caller.
        for (int32_t i = 0; i < a->hdr->reg_capacity; ++i) {
            RegSlot& r = a->regs[i];
            if (r.token.load() == a->token && r.kind == kRegReserved)
                r.token.store(0);
        }
        a->attach[a->slot].token.store(0);
        unlock_area(a);
    }
    if (a->base)
        munmap(a->base, a->size);
    a->magic_word = 0;
    delete a;
}

int32_t lock_area(Area* a)
{
    int r = pthread_mutex_lock(&a->hdr->lock);
    if (r == EOWNERDEAD) {
        repair_area(a);
        pthread_mutex_consistent(&a->hdr->lock);
        return 0;
    }
    return r == 0 ? 0 : PROCCOMM_ERR_AREA;
}

void unlock_area(Area* a) { pthread_mutex_unlock(&a->hdr->lock); }

int32_t lock_queue(Area* a, int32_t queue_id)
{
    QueueRec& q = queue_rec(a, queue_id);
    int r = pthread_mutex_lock(&q.lock);
    if (r == EOWNERDEAD) {
        repair_queue(a, queue_id);
        pthread_mutex_consistent(&q.lock);
        return 0;
    }
    return r == 0 ? 0 : PROCCOMM_ERR_AREA;
}

void unlock_queue(Area* a, int32_t queue_id) { pthread_mutex_unlock(&queue_rec(a, queue_id).lock); }

int32_t reserve(Area* a, int32_t len, int32_t* head)
{
    Header* h = a->hdr;
    int64_t need = (int64_t(len) + h->block_size - 1) / h->block_size;
    if (need > h->block_count)
        return PROCCOMM_ERR_NO_SPACE;
    for (int round = 0;; ++round) {
        int32_t rc = lock_area(a);
        if (rc != 0)
            return rc;
        if (h->free_count.load() >= need)
            break;
        unlock_area(a);
        if (round == 1)
            return PROCCOMM_ERR_NO_SPACE;
        sweep(a, false);  // blocks of a dead process may come back
    }
    // The chain is the front of the free list. The head is tagged first and
    // the bodies in chain order, so a repair after a crash here finds them.
    // A list another process left damaged (an index out of range, a block
    // not free, a loop) is rebuilt from the tags and the walk made again.
    int32_t first = h->free_head;
    int32_t b = first;
    bool repaired = false;
    for (int64_t i = 0; i < need; ++i) {
        if (b < 0 || b >= h->block_count || tag_kind(a->blocks[b].tag.load()) != kFree) {
            for (int32_t t = first; i-- > 0; t = a->blocks[t].next)
                a->blocks[t].tag.store(make_tag(kFree, 0));
            if (repaired) {
                unlock_area(a);
                return PROCCOMM_ERR_AREA;
            }
            repair_area(a);
            repaired = true;
            if (h->free_count.load() < need) {
                unlock_area(a);
                return PROCCOMM_ERR_NO_SPACE;
            }
            first = b = h->free_head;
            i = -1;
            continue;
        }
        a->blocks[b].tag.store(i == 0 ? make_tag(kPrivate, a->token) : make_tag(kBody, 0));
        if (i + 1 < need)
            b = a->blocks[b].next;
    }
    h->free_head = a->blocks[b].next;
    a->blocks[b].next = -1;
    a->blocks[first].len = len;
    h->free_count.fetch_sub(need);
    unlock_area(a);
    *head = first;
    return 0;
}

void write_chain(Area* a, int32_t head, const char* buf, int32_t len)
{
    size_t bs = size_t(a->hdr->block_size);
    for (int32_t b = head; b >= 0 && b < a->hdr->block_count && len > 0; b = a->blocks[b].next) {
        size_t n = std::min(bs, size_t(len));
        std::memcpy(a->pool + size_t(b) * bs, buf, n);
        buf += n;
        len -= int32_t(n);
    }
}

bool read_chain(Area* a, int32_t head, char* buf, int32_t len)
{
    size_t bs = size_t(a->hdr->block_size);
    for (int32_t b = head; len > 0; b = a->blocks[b].next) {
        if (b < 0 || b >= a->hdr->block_count || (b != head && tag_kind(a->blocks[b].tag.load()) != kBody))
            return false;
        size_t n = std::min(bs, size_t(len));
        std::memcpy(buf, a->pool + size_t(b) * bs, n);
        buf += n;
        len -= int32_t(n);
    }
    return true;
}

namespace {

// A message head of the queue as its list must hold it.
bool queued_in(Area* a, int32_t queue_id, int32_t b)
{
    return b >= 0 && b < a->hdr->block_count &&
           a->blocks[b].tag.load(std::memory_order_acquire) == make_tag(kQueued, uint32_t(queue_id));
}

// With the queue lock held: a list another process left damaged (an end out
// of range or not a message of this queue) is rebuilt from the tags.
void check_list(Area* a, int32_t queue_id)
{
    QueueRec& q = queue_rec(a, queue_id);
    const bool empty = q.head < 0 && q.tail < 0;
    if (!empty && !(queued_in(a, queue_id, q.head) && queued_in(a, queue_id, q.tail)))
        repair_queue(a, queue_id);
}

}  // namespace

int32_t front(Area* a, int32_t queue_id)
{
    check_list(a, queue_id);
    return queue_rec(a, queue_id).head;
}

int32_t publish(Area* a, int32_t queue_id, int32_t head)
{
    int32_t rc = lock_queue(a, queue_id);
    if (rc != 0) {
        free_chain(a, head);
        return rc;
    }
    QueueRec& q = queue_rec(a, queue_id);
    if (q.reg_count <= 0 && q.keep.load() == 0) {
        // Nobody could ever read it.
        unlock_queue(a, queue_id);
        free_chain(a, head);
        return 0;
    }
    check_list(a, queue_id);
    BlockRec& r = a->blocks[head];
    r.next_msg = -1;
    r.seq = q.next_seq++;
    r.tag.store(make_tag(kQueued, uint32_t(queue_id)), std::memory_order_release);  // now it is in the queue
    if (q.tail >= 0)
        a->blocks[q.tail].next_msg = head;
    else
        q.head = head;
    q.tail = head;
    q.count.fetch_add(1);
    q.wake.fetch_add(1);
    bool waiters = q.waiters.load() > 0;
    unlock_queue(a, queue_id);
    if (waiters)
        futex_wake_all(&q.wake);
    return 0;
}

int32_t pop_front(Area* a, int32_t queue_id, bool held)
{
    QueueRec& q = queue_rec(a, queue_id);
    int32_t h = front(a, queue_id);
    if (h < 0)
        return -1;
    q.head = a->blocks[h].next_msg;
    if (q.head < 0)
        q.tail = -1;
    q.count.fetch_sub(1);
    a->blocks[h].held_queue = queue_id;
    // Until this store a repair puts the message back; after it the message
    // is this handle's (reclaimed with it), or held (back in the queue when
    // its holder ends or dies).
    a->blocks[h].tag.store(make_tag(held ? kHeld : kPrivate, a->token), std::memory_order_release);
    return h;
}

int32_t ack_held(Area* a, int32_t queue_id, int32_t head)
{
    if (head < 0 || head >= a->hdr->block_count)
        return PROCCOMM_ERR_NOT_HELD;
    int32_t rc = lock_area(a);
    if (rc != 0)
        return rc;
    BlockRec& r = a->blocks[head];
    if (r.tag.load() != make_tag(kHeld, a->token) || r.held_queue != queue_id) {
        unlock_area(a);
        return PROCCOMM_ERR_NOT_HELD;
    }
    free_chain_locked(a, head);
    unlock_area(a);
    return 0;
}

void requeue_held(Area* a, int32_t queue_id, const std::vector<uint32_t>& owners)
{
    std::vector<std::pair<uint64_t, int32_t>> held;
    for (int64_t i = 0; i < a->hdr->block_count; ++i) {
        const BlockRec& r = a->blocks[i];
        uint64_t t = r.tag.load(std::memory_order_acquire);
        if (tag_kind(t) == kHeld && r.held_queue == queue_id && contains(owners, tag_owner(t)))
            held.emplace_back(r.seq, int32_t(i));
    }
    if (held.empty())
        return;
    std::sort(held.begin(), held.end());
    check_list(a, queue_id);
    QueueRec& q = queue_rec(a, queue_id);
    // Taken from the front in publish order, so every one is older than
    // what is still queued: they go back before it, the newest first.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        BlockRec& r = a->blocks[it->second];
        r.next_msg = q.head;
        q.head = it->second;
        if (q.tail < 0)
            q.tail = it->second;
        r.tag.store(make_tag(kQueued, uint32_t(queue_id)), std::memory_order_release);
        q.count.fetch_add(1);
    }
}

void drop_all(Area* a, int32_t queue_id)
{
    std::vector<int32_t> heads;
    for (int32_t h; (h = pop_front(a, queue_id, false)) >= 0;)
        heads.push_back(h);
    if (heads.empty() || lock_area(a) != 0)
        return;
    for (int32_t h : heads)
        free_chain_locked(a, h);
    unlock_area(a);
}

void free_chain(Area* a, int32_t head)
{
    if (lock_area(a) != 0)
        return;
    free_chain_locked(a, head);
    unlock_area(a);
}

void unlock_and_wake(Area* a, int32_t queue_id)
{
    QueueRec& q = queue_rec(a, queue_id);
    q.wake.fetch_add(1);
    bool waiters = q.waiters.load() > 0;
    unlock_queue(a, queue_id);
    if (waiters)
        futex_wake_all(&q.wake);
}

int32_t wait_queue(Area* a, int32_t queue_id, int32_t reg, int64_t max_ns)
{
    QueueRec& q = queue_rec(a, queue_id);
    uint32_t seen = q.wake.load();
    unlock_queue(a, queue_id);
    // A short spin first: a busy writer's next message usually comes within
    // it, and a reader not counted as waiting costs the writer no wake call.
    bool woken = false;
    for (int i = 0; i < kSpins && !woken; ++i) {
        cpu_relax();
        woken = q.wake.load() != seen;
    }
    if (!woken) {
        // A writer that bumped the counter before seeing this waiter makes
        // the futex return at once (its value is no longer `seen`).
        // Counted on the registration too, so that a sweep can take back the
        // count of a waiter killed in its wait.
        std::atomic<int32_t>& mine = a->regs[reg].waiting;
        mine.fetch_add(1);
        q.waiters.fetch_add(1);
        timespec ts{time_t(max_ns / 1000000000), long(max_ns % 1000000000)};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&q.wake), FUTEX_WAIT, seen, &ts, nullptr, 0);
        q.waiters.fetch_sub(1);
        mine.fetch_sub(1);
    }
    return lock_queue(a, queue_id);
}

int32_t count_regs_locked(Area* a, int32_t queue_id)
{
    int32_t n = 0;
    for (int32_t i = 0; i < a->hdr->reg_capacity; ++i) {
        RegSlot& r = a->regs[i];
        if (r.token.load() != 0 && r.queue_id == queue_id && r.kind == kRegQueue)
            ++n;
    }
    return n;
}

void sweep(Area* a, bool force)
{
    int64_t now = monotonic_ns();
    if (!force) {
        int64_t last = a->last_sweep_ns.load();
        if (now - last < kSweepIntervalNs || !a->last_sweep_ns.compare_exchange_strong(last, now))
            return;
    } else {
        a->last_sweep_ns.store(now);
    }
    Header* h = a->hdr;
    // 1. Which handles belong to processes gone? Asked without the lock.
    struct Seen {
        uint32_t token;
        int32_t pid;
        uint64_t start;
    };
    std::vector<Seen> seen;
    if (lock_area(a) != 0)
        return;
    for (int32_t i = 0; i < h->attach_capacity; ++i) {
        uint32_t t = a->attach[i].token.load();
        if (t != 0 && t != a->token)
            seen.push_back({t, a->attach[i].pid, a->attach[i].start_time});
    }
    unlock_area(a);
    std::vector<uint32_t> dead;
    pid_t self = getpid();
    for (const Seen& s : seen) {
        bool alive = false;
        // This process may carry the pid of a dead one: the start time tells.
        uint64_t start = s.pid == self ? (alive = true, own_start_time()) : process_start_time(s.pid, &alive);
        if (!alive || (start != s.start && start != kUnknownStart && s.start != kUnknownStart))
            dead.push_back(s.token);
    }
    if (dead.empty())
        return;
    // 2. Their reservations end; the queues they registered are noted.
    std::vector<int32_t> queues;
    if (lock_area(a) != 0)
        return;
    for (int32_t i = 0; i < h->reg_capacity; ++i) {
        RegSlot& r = a->regs[i];
        if (!contains(dead, r.token.load()))
            continue;
        if (r.kind == kRegReserved)
            r.token.store(0);
        else
            queues.push_back(r.queue_id);
    }
    unlock_area(a);
    // Messages they held go back to the front of their queues.
    std::vector<int32_t> held_in;
    for (int64_t i = 0; i < h->block_count; ++i) {
        uint64_t t = a->blocks[i].tag.load();
        if (tag_kind(t) == kHeld && contains(dead, tag_owner(t)))
            held_in.push_back(a->blocks[i].held_queue);
    }
    std::sort(held_in.begin(), held_in.end());
    held_in.erase(std::unique(held_in.begin(), held_in.end()), held_in.end());
    for (int32_t qid : held_in) {
        if (qid < 1 || qid > h->queue_count || lock_queue(a, qid) != 0)
            continue;
        requeue_held(a, qid, dead);
        unlock_and_wake(a, qid);
        queues.push_back(qid);
    }
    std::sort(queues.begin(), queues.end());
    queues.erase(std::unique(queues.begin(), queues.end()), queues.end());
    // 3. Their registrations end queue by queue; a queue left without any
    // drops its messages.
    for (int32_t qid : queues) {
        if (qid < 1 || qid > h->queue_count || lock_queue(a, qid) != 0)
            continue;
        QueueRec& q = queue_rec(a, qid);
        if (lock_area(a) == 0) {
            for (int32_t i = 0; i < h->reg_capacity; ++i) {
                RegSlot& r = a->regs[i];
                if (r.queue_id == qid && contains(dead, r.token.load())) {
                    q.waiters.fetch_sub(r.waiting.exchange(0));
                    r.token.store(0);
                }
            }
            q.reg_count = count_regs_locked(a, qid);
            unlock_area(a);
        }
        if (q.reg_count == 0 && q.keep.load() == 0)
            drop_all(a, qid);
        unlock_queue(a, qid);
    }
    // 4. Their private chains (half sent or half received) and their slots.
    if (lock_area(a) != 0)
        return;
    for (int64_t i = 0; i < h->block_count; ++i) {
        uint64_t t = a->blocks[i].tag.load();
        if (tag_kind(t) == kPrivate && contains(dead, tag_owner(t)))
            free_chain_locked(a, int32_t(i));
    }
    for (int32_t i = 0; i < h->attach_capacity; ++i)
        if (contains(dead, a->attach[i].token.load()))
            a->attach[i].token.store(0);
    unlock_area(a);
}

}  // namespace qdpc
