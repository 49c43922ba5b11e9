// Handles given to Java are ids of this registry, never pointers: a stale,
// forged or wrong-kind handle is refused instead of being dereferenced, and
// an id fits the jint results of the older natives. Ids run from 1 to
// 2^31 - 1, counted up; after the last one the count starts again at 1 and
// skips the ids still live, so the registry runs out only when every id is
// live at once. A freed id is refused until the count comes round to it
// again; 0 means none.
#ifndef QDJNI_HANDLE_REGISTRY_H
#define QDJNI_HANDLE_REGISTRY_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace qdjni {

// What a handle's pointer points at; a native looks a handle up for its own
// kind only.
enum class HandleKind {
    PointTagSet,      // result set of point tags
    CommonTagSet,     // result set of common tags
    TagIdSet,         // result set of 32-bit ids
    AlarmRecordSet,   // result set of alarm records
    UserSet,
    GroupSet,
    AuthItemSet,      // result set of authorisation items
    PropArray,        // property array of queryAllTagsProps, with its count
    SnapshotBatch,    // polled snapshot batch
    AlarmBatch,       // polled alarm batch
};

class HandleRegistry {
public:
    static constexpr int64_t kMaxId = 0x7FFFFFFF;

    // The process-wide registry (never deleted). Its last id is kMaxId, or
    // the value of QDJNI_TEST_LAST_HANDLE_ID (1 to kMaxId) when that is set
    // at its first use: tests fill a registry with a few handles.
    static HandleRegistry& instance();

    // A registry whose ids run from 1 to lastId (1 to kMaxId).
    explicit HandleRegistry(int64_t lastId = kMaxId);

    // Registers ptr (with a count where the kind has one); the new id, or 0
    // when every id is live (the caller then releases ptr itself).
    int64_t add(HandleKind kind, void* ptr, int64_t count = 0);

    // Sets an id aside before the object it will name exists, so that
    // nothing is taken that could not be handed out: 0 when every id is
    // live. Until attach() the id is refused like a free one; the reserver
    // either attaches it or gives it back with cancel().
    int64_t reserve();
    // Makes a reserved id name ptr (not null); false for an id not
    // reserved (ptr then stays the caller's).
    bool attach(int64_t id, HandleKind kind, void* ptr, int64_t count = 0);
    void cancel(int64_t id);

    // Runs fn(ptr, count) for a live handle of this kind, serialised with the
    // other steps and the release of the same handle; false (fn not run) for
    // 0, an unknown, released or other-kind id.
    template <class Fn>
    bool with(int64_t id, HandleKind kind, Fn&& fn)
    {
        std::shared_ptr<Entry> e = find(id, kind);
        if (!e)
            return false;
        std::lock_guard<std::mutex> lk(e->mu);
        if (e->ptr == nullptr)
            return false;  // released while this step waited
        fn(e->ptr, e->count);
        return true;
    }

    // Removes a live handle of this kind and hands its pointer and count to
    // the caller, who frees them; waits for a step under way. False for 0,
    // an unknown, released or other-kind id: exactly one release of a handle
    // succeeds.
    bool take(int64_t id, HandleKind kind, void** ptr, int64_t* count = nullptr);

    // Live handles (for tests and leak checks).
    size_t size() const;

private:
    struct Entry {
        HandleKind kind;
        std::mutex mu;       // serialises steps and the release
        void* ptr = nullptr; // null once released
        int64_t count = 0;
    };
    std::shared_ptr<Entry> find(int64_t id, HandleKind kind) const;
    // The next id neither live nor reserved, counting on from the last one
    // issued (wrapping after last_); 0 when there is none. mu_ held.
    int64_t nextFreeId();

    const int64_t last_;
    mutable std::shared_mutex mu_;
    std::unordered_map<int64_t, std::shared_ptr<Entry>> entries_;
    std::unordered_set<int64_t> reserved_;
    int64_t next_ = 1;
};

}  // namespace qdjni

#endif
