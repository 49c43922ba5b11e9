// Stepping and freeing of result-set iterators, and the registry of the
// iterators alive.
#include "QDIterator.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "qdAPI.h"

namespace {

struct LiveIterators {
    std::mutex lock;
    std::unordered_set<const void*> items;
};

LiveIterators& live_iterators()
{
    static LiveIterators* l = new LiveIterators;  // never destroyed: iterators may outlive exit handlers
    return *l;
}

bool is_live(const void* p)
{
    LiveIterators& l = live_iterators();
    std::lock_guard<std::mutex> g(l.lock);
    return l.items.count(p) != 0;
}

// Takes an iterator out of the registry; true for the one caller that did.
bool claim(const void* p)
{
    LiveIterators& l = live_iterators();
    std::lock_guard<std::mutex> g(l.lock);
    return l.items.erase(p) != 0;
}

}  // namespace

CITBase::CITBase()
{
    LiveIterators& l = live_iterators();
    std::lock_guard<std::mutex> g(l.lock);
    try {
        l.items.insert(this);
    } catch (const std::bad_alloc&) {
        // Unregistered, its steps are refused like those of a bad handle.
    }
}

CITBase::~CITBase()
{
    claim(this);
}

extern "C" {

int32 ut_get_item_step(QDHANDLE hIter, void* pItem)
{
    if (hIter == nullptr || pItem == nullptr)
        return QD_ITER_ERR_NULL_ARG;
    if (!is_live(hIter))
        return QD_ITER_ERR_BAD_HANDLE;
    return static_cast<CITBase*>(hIter)->GetNext(pItem);
}

void ut_free_iterator(QDHANDLE hIter)
{
    if (hIter == nullptr || !claim(hIter))
        return;  // not an iterator, or freed already
    delete static_cast<CITBase*>(hIter);
}

}  // extern "C"
