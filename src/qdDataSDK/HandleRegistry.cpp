/*
 * Hands out integer ids in place of pointers and resolves them again under two levels of locking.
 * The shared mutex mu_ guards the maps of live and reserved ids, while each entry's own mutex
 * serialises work on its pointer. An id becomes live through add(), or through reserve() and then
 * attach(), and take() ends it. Lookups return a shared_ptr, so an entry outlives its removal
 * while a step still holds it.
 */
#include "HandleRegistry.h"

#include <cerrno>
#include <cstdlib>

namespace qdjni {

namespace {

int64_t lastIdFromEnvironment()
{
    const char* text = getenv("QDJNI_TEST_LAST_HANDLE_ID");
    if (text == nullptr || *text == '\0')
        return HandleRegistry::kMaxId;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    // Text without digits, trailing characters as in "12x", an overflow or a value out of range
    // all select the full range; nothing is clamped.
    if (errno != 0 || *end != '\0' || v < 1 || v > HandleRegistry::kMaxId)
        return HandleRegistry::kMaxId;
    return int64_t(v);
}

}  // namespace

HandleRegistry& HandleRegistry::instance()
{
    // Never deleted: a native may run while the process exits.
    static HandleRegistry* registry = new HandleRegistry(lastIdFromEnvironment());
    return *registry;
}

HandleRegistry::HandleRegistry(int64_t lastId) : last_(lastId < 1 || lastId > kMaxId ? kMaxId : lastId) {}

int64_t HandleRegistry::nextFreeId()
{
    // An id is never live and reserved at once, so the sum counts the ids in use. Without this
    // exit the loop below would not end on a full registry.
    if (entries_.size() + reserved_.size() >= size_t(last_))
        return 0;
    // Each id passed over is live or reserved, so this ends within
    // size() + 1 steps.
    for (;;) {
        const int64_t id = next_;
        // With last_ at 3, issuing 3 moves the count on to 1.
        next_ = id >= last_ ? 1 : id + 1;
        if (entries_.count(id) == 0 && reserved_.count(id) == 0)
            return id;
    }
}

int64_t HandleRegistry::add(HandleKind kind, void* ptr, int64_t count)
{
    if (ptr == nullptr)
        return 0;
    auto e = std::make_shared<Entry>();
    e->kind = kind;
    e->ptr = ptr;
    e->count = count;
    std::unique_lock<std::shared_mutex> lk(mu_);
    const int64_t id = nextFreeId();
    if (id != 0)
        entries_.emplace(id, std::move(e));
    return id;
}

int64_t HandleRegistry::reserve()
{
    std::unique_lock<std::shared_mutex> lk(mu_);
    const int64_t id = nextFreeId();
    if (id != 0)
        reserved_.insert(id);
    return id;
}

bool HandleRegistry::attach(int64_t id, HandleKind kind, void* ptr, int64_t count)
{
    if (ptr == nullptr)
        return false;
    auto e = std::make_shared<Entry>();
    e->kind = kind;
    e->ptr = ptr;
    e->count = count;
    std::unique_lock<std::shared_mutex> lk(mu_);
    if (reserved_.erase(id) == 0)
        return false;
    entries_.emplace(id, std::move(e));
    return true;
}

void HandleRegistry::cancel(int64_t id)
{
    std::unique_lock<std::shared_mutex> lk(mu_);
    reserved_.erase(id);
}

std::shared_ptr<HandleRegistry::Entry> HandleRegistry::find(int64_t id, HandleKind kind) const
{
    if (id <= 0 || id > last_)
        return nullptr;
    std::shared_lock<std::shared_mutex> lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second->kind != kind)
        return nullptr;
    return it->second;
}

bool HandleRegistry::take(int64_t id, HandleKind kind, void** ptr, int64_t* count)
{
    std::shared_ptr<Entry> e;
    {
        std::unique_lock<std::shared_mutex> lk(mu_);
        auto it = (id <= 0 || id > last_) ? entries_.end() : entries_.find(id);
        if (it == entries_.end() || it->second->kind != kind)
            return false;
        e = std::move(it->second);
        entries_.erase(it);
    }
    // The entry left the map: no new step finds it; wait for one under way.
    std::lock_guard<std::mutex> lk(e->mu);
    *ptr = e->ptr;
    if (count != nullptr)
        *count = e->count;
    // A step that found the entry before its removal may be waiting on this mutex; the null tells
    // it that the pointer is gone.
    e->ptr = nullptr;
    return true;
}

size_t HandleRegistry::size() const
{
    std::shared_lock<std::shared_mutex> lk(mu_);
    return entries_.size();
}

}  // namespace qdjni
