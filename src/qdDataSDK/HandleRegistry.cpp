#include "HandleRegistry.h"

namespace qdjni {

HandleRegistry& HandleRegistry::instance()
{
    // Never deleted: a native may run while the process exits.
    static HandleRegistry* registry = new HandleRegistry;
    return *registry;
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
    if (next_ > kMaxId)
        return 0;
    const int64_t id = next_++;
    entries_.emplace(id, std::move(e));
    return id;
}

std::shared_ptr<HandleRegistry::Entry> HandleRegistry::find(int64_t id, HandleKind kind) const
{
    if (id <= 0 || id > kMaxId)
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
        auto it = (id <= 0 || id > kMaxId) ? entries_.end() : entries_.find(id);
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
    e->ptr = nullptr;
    return true;
}

size_t HandleRegistry::size() const
{
    std::shared_lock<std::shared_mutex> lk(mu_);
    return entries_.size();
}

}  // namespace qdjni
