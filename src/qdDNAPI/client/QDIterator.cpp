// Stepping and freeing of result-set iterators, and the registry of the
// iterators alive.
#include "QDIterator.h"

#include "live_handles.h"
#include "qdAPI.h"

namespace {

qdcommon::LiveHandles& live_iterators()
{
    static auto* l = new qdcommon::LiveHandles;  // never destroyed: iterators may outlive exit handlers
    return *l;
}

}  // namespace

CITBase::CITBase()
{
    // Unregistered for want of memory, its steps are refused like those of
    // a bad handle.
    live_iterators().add(this);
}

CITBase::~CITBase()
{
    live_iterators().claim(this);
}

extern "C" {

int32 ut_get_item_step(QDHANDLE hIter, void* pItem)
{
    if (hIter == nullptr || pItem == nullptr)
        return QD_ITER_ERR_NULL_ARG;
    if (!live_iterators().contains(hIter))
        return QD_ITER_ERR_BAD_HANDLE;
    return static_cast<CITBase*>(hIter)->GetNext(pItem);
}

void ut_free_iterator(QDHANDLE hIter)
{
    if (hIter == nullptr || !live_iterators().claim(hIter))
        return;  // not an iterator, or freed already
    delete static_cast<CITBase*>(hIter);
}

}  // extern "C"
