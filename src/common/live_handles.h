// The handles of one family that are alive: an object is entered when it is
// made and taken out when it is freed, so that every call can tell its own
// live handles from freed, doubled, invented ones or those of another family
// before it touches the object. Shared by the client libraries.
//
// A handle is not the object's address but a number the registry never hands
// out twice: a freed handle stays unknown even when a new object of the
// family takes the freed one's address or its slot. The number carries the
// family's tag in its low byte, so families never share a handle either: 1
// qd3 result sets, 2 qd3 expressions, 3 data-node iterators, 4 buffer handles.
//
// Looking a handle up takes no lock: the handle names a slot of a table and
// the generation the slot had when the handle was issued; a slot's generation
// grows each time it is given out again, and a slot whose generation would
// run out is never given out again. Entering and taking out take the
// registry's lock (they are rare beside the lookups).
//
// A registry made with a destroy function also lends its objects to calls
// (Hold): a call announces the handle it uses in an entry of its thread's
// own, which the taking out reads before it deletes anything, so a free on
// another thread waits with the delete until the last such call has ended,
// without a shared counter written on every call. On Linux the announcing
// thread needs no fence of its own: the taking out forces one on every thread
// of the process (membarrier) before it reads the entries; where that is not
// available (and under ThreadSanitizer, which cannot see it) both sides use
// sequentially consistent accesses instead. Should the barrier fail later on
// (the kernel may lack memory for it), nothing is deleted until one succeeds.
#ifndef QD_COMMON_LIVE_HANDLES_H
#define QD_COMMON_LIVE_HANDLES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#define QD_LIVE_HANDLES_MEMBARRIER 1
#endif

namespace qdcommon {

namespace live_detail {

// Entries in which one thread announces the handles it is using.
struct ThreadEntries {
    static constexpr int kEntries = 4;
    std::atomic<std::uintptr_t> h[kEntries] = {};
    std::atomic<bool> owned{true};
    ThreadEntries* next = nullptr;  // set before the entries are published, then fixed
};

// Every thread's entries (never freed: a thread that ends leaves its entries
// to the next thread), and whether announcing needs no fence.
struct Announcements {
    std::atomic<ThreadEntries*> head{nullptr};
    bool asymmetric = false;

    Announcements()
    {
#ifdef QD_LIVE_HANDLES_MEMBARRIER
        const long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        asymmetric = cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                     syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
    }

    // Makes every announcement made so far visible to this thread; false
    // when it could not (the entries read then prove nothing).
    bool BarrierOnAllThreads() const
    {
#ifdef QD_LIVE_HANDLES_MEMBARRIER
        if (asymmetric)
            return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
        // Otherwise both sides' accesses are sequentially consistent: the
        // taking out's exchange and its reads of the entries are ordered
        // with every announcement without a fence.
        return true;
    }

    // True when some thread announces h.
    bool Announced(std::uintptr_t h) const
    {
        for (ThreadEntries* t = head.load(std::memory_order_acquire); t != nullptr; t = t->next)
            for (const auto& e : t->h)
                if (e.load(asymmetric ? std::memory_order_acquire : std::memory_order_seq_cst) == h)
                    return true;
        return false;
    }
};

inline Announcements& announcements()
{
    // Never destroyed: calls may end while the process exits.
    static Announcements* a = new Announcements;
    return *a;
}

// Read on every call that holds an object: from the thread's own block
// without a lookup (the few bytes come out of the room kept for libraries
// loaded at run time).
inline thread_local ThreadEntries* t_entries __attribute__((tls_model("initial-exec"))) = nullptr;
inline thread_local bool t_ended = false;  // this thread gave its entries back

// Gives the thread's entries back when the thread ends.
struct EntriesOwner {
    ~EntriesOwner()
    {
        if (t_entries != nullptr)
            t_entries->owned.store(false, std::memory_order_release);
        t_entries = nullptr;
        t_ended = true;
    }
};

// This thread's entries; null when there is no memory for them or the
// thread is ending.
__attribute__((noinline)) inline ThreadEntries* ThisThreadEntries()
{
    if (t_entries != nullptr || t_ended)
        return t_entries;
    Announcements& a = announcements();
    ThreadEntries* found = nullptr;
    for (ThreadEntries* t = a.head.load(std::memory_order_acquire); t != nullptr && found == nullptr; t = t->next) {
        bool free = false;
        if (!t->owned.load(std::memory_order_relaxed) &&
            t->owned.compare_exchange_strong(free, true, std::memory_order_acquire))
            found = t;
    }
    if (found == nullptr) {
        found = new (std::nothrow) ThreadEntries;
        if (found == nullptr)
            return nullptr;
        found->next = a.head.load(std::memory_order_relaxed);
        while (!a.head.compare_exchange_weak(found->next, found, std::memory_order_release,
                                             std::memory_order_relaxed)) {
        }
    }
    static thread_local EntriesOwner owner;
    (void)owner;
    t_entries = found;
    return found;
}

}  // namespace live_detail

class LiveHandles {
public:
    // family: 1..255, distinct for each family of the process. destroy: for
    // a registry that lends its objects to calls (Hold), deletes an object
    // whose handle was taken out while a call held it.
    explicit LiveHandles(unsigned char family, void (*destroy)(void*) = nullptr)
        : m_family(family), m_destroy(destroy)
    {
        if (destroy != nullptr)
            m_asymmetric = live_detail::announcements().asymmetric;
    }
    ~LiveHandles()
    {
        for (auto& c : m_chunks)
            delete[] c.load(std::memory_order_relaxed);
    }
    LiveHandles(const LiveHandles&) = delete;
    LiveHandles& operator=(const LiveHandles&) = delete;

    // Enters an object and returns the handle to hand out for it; null when
    // there is no memory to enter it.
    void* add(void* obj)
    {
        std::vector<void*> dead;
        void* h = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_destroy != nullptr)
                ReclaimLocked(dead);
            std::uint32_t idx = kNone;
            if (m_freeHead != kNone) {
                idx = m_freeHead;
                m_freeHead = SlotAt(idx)->nextFree;
            } else if (m_unused < kSlots && (SlotAt(m_unused) != nullptr || GrowLocked())) {
                idx = m_unused++;
            }
            if (idx != kNone) {
                Slot* s = SlotAt(idx);
                const std::uint64_t gen = s->state.load(std::memory_order_relaxed) >> 32;
                s->obj.store(obj, std::memory_order_release);
                s->state.store((gen << 32) | kLive, std::memory_order_release);
                h = reinterpret_cast<void*>(MakeHandle(idx, gen));
            }
        }
        DestroyAll(dead);
        return h;
    }

    // The object of a live handle, else null.
    void* find(const void* h) const
    {
        const Slot* s = SlotOf(h);
        if (s == nullptr || !Alive(s->state.load(std::memory_order_acquire), h))
            return nullptr;
        // Acquire, beside the release of every store of obj: a read of a
        // later object than the handle's sees the state of that object too.
        void* obj = s->obj.load(std::memory_order_acquire);
        // Still the same generation: the object was not swapped under the read.
        return Alive(s->state.load(std::memory_order_relaxed), h) ? obj : nullptr;
    }
    bool contains(const void* h) const { return find(h) != nullptr; }

    // Takes a handle out; its object for the one caller that did, else null,
    // so that of two frees of one handle only one goes on to delete it. In a
    // registry that lends: null also while a call holds the object; the
    // registry destroys it when the last hold ends.
    void* claim(const void* h)
    {
        Slot* s = SlotOf(h);
        if (s == nullptr)
            return nullptr;
        std::uint64_t st = s->state.load(std::memory_order_relaxed);
        do {
            if (!Alive(st, h))
                return nullptr;
        } while (!s->state.compare_exchange_weak(st, st & ~kLive, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed));
        const std::uint32_t idx = IndexOf(h);
        if (m_destroy == nullptr) {
            void* obj = s->obj.load(std::memory_order_relaxed);
            std::lock_guard<std::mutex> g(m_lock);
            RecycleLocked(idx, s);
            return obj;
        }
        // A call that saw the handle alive has announced it by now.
        const bool fenced = live_detail::announcements().BarrierOnAllThreads();
        std::vector<void*> dead;
        void* obj = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (fenced && Idle(s, reinterpret_cast<std::uintptr_t>(h))) {
                obj = s->obj.load(std::memory_order_relaxed);
                RecycleLocked(idx, s);
            } else {
                try {
                    m_retired.push_back(Retired{reinterpret_cast<std::uintptr_t>(h), idx, fenced});
                } catch (const std::bad_alloc&) {
                    // No room to remember it: the object and its slot are
                    // left unused rather than deleted under a call.
                }
            }
            ReclaimLocked(dead);
        }
        DestroyAll(dead);
        return obj;
    }

private:
    struct Slot;

public:
    // The object of a live handle lent for the life of the Hold (null when
    // the handle is not alive): a free meanwhile on another thread takes the
    // handle out at once but deletes the object only after the Hold ends.
    // Only for a registry made with a destroy function.
    class Hold {
    public:
        Hold(LiveHandles& l, const void* h) : m_l(l), m_h(reinterpret_cast<std::uintptr_t>(h)) { m_obj = l.Lend(*this); }
        ~Hold()
        {
            if (m_obj != nullptr)
                m_l.Return(*this);
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void* get() const { return m_obj; }

    private:
        friend class LiveHandles;
        LiveHandles& m_l;
        const std::uintptr_t m_h;
        void* m_obj = nullptr;
        std::atomic<std::uintptr_t>* m_entry = nullptr;  // null: counted in the slot
        Slot* m_slot = nullptr;
    };

private:
    // state: the generation in the high 32 bits, kLive, and the count of the
    // holds that could not be announced in the low 31 bits.
    struct Slot {
        std::atomic<std::uint64_t> state{std::uint64_t(1) << 32};
        std::atomic<void*> obj{nullptr};
        std::uint32_t nextFree = 0;  // under m_lock
    };
    struct Retired {
        std::uintptr_t h;
        std::uint32_t idx;
        bool fenced;  // a barrier ran after it was taken out
    };

    static constexpr std::uint64_t kLive = std::uint64_t(1) << 31;
    static constexpr std::uint64_t kCount = kLive - 1;
    static constexpr int kBits = static_cast<int>(sizeof(std::uintptr_t) * 8);
    static constexpr int kIndexBits = kBits >= 64 ? 24 : 12;
    static constexpr int kGenBits = kBits - 8 - kIndexBits;
    static constexpr std::uint64_t kGenMax = (std::uint64_t(1) << kGenBits) - 1;
    static constexpr std::uint32_t kSlots = std::uint32_t(1) << kIndexBits;
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);
    // Chunk 0 holds slots 0..15, chunk k the slots [16 << (k-1), 16 << k).
    static constexpr int kFirstBits = 4;
    static constexpr int kChunks = kIndexBits - kFirstBits + 1;

    std::uintptr_t MakeHandle(std::uint32_t idx, std::uint64_t gen) const
    {
        return (static_cast<std::uintptr_t>(gen) << (8 + kIndexBits)) | (static_cast<std::uintptr_t>(idx) << 8) |
               m_family;
    }
    static std::uint32_t IndexOf(const void* h)
    {
        return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(h) >> 8) & (kSlots - 1));
    }
    // Whether state is that of the live object h names.
    static bool Alive(std::uint64_t state, const void* h)
    {
        return (state & kLive) != 0 &&
               (state >> 32) == (reinterpret_cast<std::uintptr_t>(h) >> (8 + kIndexBits));
    }
    static int ChunkOf(std::uint32_t idx, std::uint32_t* offset)
    {
        if (idx < (1u << kFirstBits)) {
            *offset = idx;
            return 0;
        }
        const int top = 31 - __builtin_clz(idx);
        *offset = idx - (1u << top);
        return top - kFirstBits + 1;
    }
    Slot* SlotAt(std::uint32_t idx) const
    {
        std::uint32_t off = 0;
        Slot* c = m_chunks[ChunkOf(idx, &off)].load(std::memory_order_acquire);
        return c == nullptr ? nullptr : c + off;
    }
    Slot* SlotOf(const void* h) const
    {
        const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
        if ((v & 0xff) != m_family)
            return nullptr;
        return SlotAt(IndexOf(h));
    }
    // Allocates the chunk of slot m_unused; m_lock held.
    bool GrowLocked()
    {
        std::uint32_t off = 0;
        const int k = ChunkOf(m_unused, &off);
        const std::uint32_t n = k == 0 ? (1u << kFirstBits) : (1u << (kFirstBits + k - 1));
        Slot* c = new (std::nothrow) Slot[n];
        if (c == nullptr)
            return false;
        m_chunks[k].store(c, std::memory_order_release);
        return true;
    }
    // A slot taken out and no longer held goes back to the free list under
    // its next generation, or out of use when the generations ran out; m_lock
    // held.
    void RecycleLocked(std::uint32_t idx, Slot* s)
    {
        const std::uint64_t gen = s->state.load(std::memory_order_relaxed) >> 32;
        s->obj.store(nullptr, std::memory_order_release);
        if (gen == kGenMax)
            return;
        s->state.store((gen + 1) << 32, std::memory_order_release);
        s->nextFree = m_freeHead;
        m_freeHead = idx;
    }
    // No call holds the slot's object: none counted, none announced.
    bool Idle(const Slot* s, std::uintptr_t h) const
    {
        return (s->state.load(std::memory_order_acquire) & kCount) == 0 &&
               !live_detail::announcements().Announced(h);
    }
    // Recycles the retired slots no call holds any more; their objects go
    // to dead. m_lock held.
    void ReclaimLocked(std::vector<void*>& dead)
    {
        bool barrier = false;
        for (size_t i = 0; i < m_retired.size();) {
            if (!m_retired[i].fenced && !barrier) {
                barrier = true;
                if (live_detail::announcements().BarrierOnAllThreads())
                    for (Retired& r : m_retired)
                        r.fenced = true;
            }
            Slot* s = SlotAt(m_retired[i].idx);
            if (!m_retired[i].fenced || !Idle(s, m_retired[i].h)) {
                ++i;
                continue;
            }
            void* obj = s->obj.load(std::memory_order_relaxed);
            try {
                dead.push_back(obj);
            } catch (const std::bad_alloc&) {
                return;  // kept for the next round
            }
            RecycleLocked(m_retired[i].idx, s);
            m_retired[i] = m_retired.back();
            m_retired.pop_back();
        }
    }
    void DestroyAll(const std::vector<void*>& dead) const
    {
        for (void* obj : dead)
            m_destroy(obj);
    }

    // The common case inline: the thread's first entry free, the handle
    // alive, announcing needs no fence. Everything else: LendSlow.
    void* Lend(Hold& hold)
    {
        live_detail::ThreadEntries* t = live_detail::t_entries;
        if (m_asymmetric && t != nullptr && t->h[0].load(std::memory_order_relaxed) == 0) {
            const void* h = reinterpret_cast<const void*>(hold.m_h);
            Slot* s = SlotOf(h);
            if (s == nullptr)
                return nullptr;
            // Announce, then look (see LendSlow).
            t->h[0].store(hold.m_h, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (Alive(s->state.load(std::memory_order_acquire), h)) {
                hold.m_slot = s;
                hold.m_entry = &t->h[0];
                return s->obj.load(std::memory_order_relaxed);
            }
            t->h[0].store(0, std::memory_order_release);
        }
        return LendSlow(hold);
    }

    void Return(Hold& hold)
    {
        if (hold.m_entry != nullptr && m_asymmetric) {
            hold.m_entry->store(0, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            // Taken out meanwhile: this may have been the last hold.
            if ((hold.m_slot->state.load(std::memory_order_relaxed) & kLive) == 0)
                ReclaimNow();
            return;
        }
        ReturnSlow(hold);
    }

    __attribute__((noinline)) void* LendSlow(Hold& hold)
    {
        Slot* s = SlotOf(reinterpret_cast<const void*>(hold.m_h));
        if (s == nullptr)
            return nullptr;
        hold.m_slot = s;
        live_detail::ThreadEntries* t = live_detail::ThisThreadEntries();
        std::atomic<std::uintptr_t>* e = nullptr;
        if (t != nullptr)
            for (auto& entry : t->h)
                if (entry.load(std::memory_order_relaxed) == 0) {
                    e = &entry;
                    break;
                }
        const void* h = reinterpret_cast<const void*>(hold.m_h);
        if (e != nullptr) {
            // Announce, then look: a free that took the handle out before
            // the look sees the announcement when it reads the entries.
            if (m_asymmetric) {
                e->store(hold.m_h, std::memory_order_relaxed);
                std::atomic_signal_fence(std::memory_order_seq_cst);
            } else {
                e->store(hold.m_h, std::memory_order_seq_cst);
            }
            const std::uint64_t st =
                s->state.load(m_asymmetric ? std::memory_order_acquire : std::memory_order_seq_cst);
            if (!Alive(st, h)) {
                e->store(0, std::memory_order_release);
                // Being taken out: the free may have seen this announcement
                // and left the delete to whoever comes next.
                if ((st >> 32) == (hold.m_h >> (8 + kIndexBits)))
                    ReclaimNow();
                return nullptr;
            }
            hold.m_entry = e;
            return s->obj.load(std::memory_order_relaxed);
        }
        // No free entry of its own (nested holds, no memory): counted.
        std::uint64_t st = s->state.load(std::memory_order_relaxed);
        do {
            if (!Alive(st, h) || (st & kCount) == kCount)
                return nullptr;
        } while (!s->state.compare_exchange_weak(st, st + 1, std::memory_order_acquire, std::memory_order_relaxed));
        return s->obj.load(std::memory_order_relaxed);
    }

    __attribute__((noinline)) void ReturnSlow(Hold& hold)
    {
        Slot* s = hold.m_slot;
        bool taken = false;
        if (hold.m_entry != nullptr) {
            hold.m_entry->store(0, std::memory_order_seq_cst);
            taken = (s->state.load(std::memory_order_seq_cst) & kLive) == 0;
        } else {
            const std::uint64_t after = s->state.fetch_sub(1, std::memory_order_acq_rel) - 1;
            taken = (after & kLive) == 0;
        }
        // Taken out meanwhile: this may have been the last hold.
        if (taken)
            ReclaimNow();
    }

    __attribute__((noinline)) void ReclaimNow()
    {
        std::vector<void*> dead;
        {
            std::lock_guard<std::mutex> g(m_lock);
            ReclaimLocked(dead);
        }
        DestroyAll(dead);
    }

    const std::uintptr_t m_family;
    void (*const m_destroy)(void*);
    bool m_asymmetric = false;  // announcing needs no fence
    std::atomic<Slot*> m_chunks[kChunks] = {};
    mutable std::mutex m_lock;
    std::uint32_t m_unused = 0;  // slots below it have been given out
    std::uint32_t m_freeHead = kNone;
    std::vector<Retired> m_retired;  // taken out while held
};

}  // namespace qdcommon

#endif
