// The handles of one family that are alive: a handle is entered when its
// object is made and taken out when it is freed, so that every call can tell
// its own live handles from freed, doubled, invented ones or those of another
// family before it touches the object. Shared by the client libraries.
#ifndef QD_COMMON_LIVE_HANDLES_H
#define QD_COMMON_LIVE_HANDLES_H

#include <mutex>
#include <new>
#include <unordered_set>

namespace qdcommon {

class LiveHandles {
public:
    // False when there is no memory to enter it: such a handle is then
    // refused like an unknown one.
    bool add(const void* p)
    {
        std::lock_guard<std::mutex> g(m_lock);
        try {
            m_items.insert(p);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    bool contains(const void* p) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.count(p) != 0;
    }
    // Takes a handle out; true for the one caller that did, so that of two
    // frees of one handle only one goes on to delete it.
    bool claim(const void* p)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.erase(p) != 0;
    }

private:
    mutable std::mutex m_lock;
    std::unordered_set<const void*> m_items;
};

}  // namespace qdcommon

#endif
