// The handles of one family that are alive: an object is entered when it is
// made and taken out when it is freed, so that every call can tell its own
// live handles from freed, doubled, invented ones or those of another family
// before it touches the object. Shared by the client libraries.
//
// A handle is not the object's address but a number the registry never hands
// out twice: a freed handle stays unknown even when a new object of the
// family takes the freed one's address. The number carries the family's tag
// in its low byte, so families never share a handle either: 1 qd3 result
// sets, 2 qd3 expressions (kept by the expression engine itself), 3
// data-node iterators, 4 buffer handles.
#ifndef QD_COMMON_LIVE_HANDLES_H
#define QD_COMMON_LIVE_HANDLES_H

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

namespace qdcommon {

class LiveHandles {
public:
    // family: 1..255, distinct for each family of the process.
    explicit LiveHandles(unsigned char family) : m_family(family) {}

    // Enters an object and returns the handle to hand out for it; null when
    // there is no memory to enter it.
    void* add(void* obj)
    {
        std::lock_guard<std::mutex> g(m_lock);
        const std::uintptr_t h = (++m_issued << 8) | m_family;
        try {
            m_items.emplace(h, obj);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return reinterpret_cast<void*>(h);
    }
    // The object of a live handle, else null.
    void* find(const void* h) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        const auto it = m_items.find(reinterpret_cast<std::uintptr_t>(h));
        return it == m_items.end() ? nullptr : it->second;
    }
    bool contains(const void* h) const { return find(h) != nullptr; }
    // Takes a handle out; its object for the one caller that did, else
    // null, so that of two frees of one handle only one goes on to delete it.
    void* claim(const void* h)
    {
        std::lock_guard<std::mutex> g(m_lock);
        const auto it = m_items.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == m_items.end())
            return nullptr;
        void* obj = it->second;
        m_items.erase(it);
        return obj;
    }

private:
    const std::uintptr_t m_family;
    mutable std::mutex m_lock;
    std::uintptr_t m_issued = 0;  // handles handed out so far
    std::unordered_map<std::uintptr_t, void*> m_items;
};

}  // namespace qdcommon

#endif
