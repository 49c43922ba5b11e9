// Stepping and freeing of result-set iterators, and the registry of the
// iterators alive.
#include "QDIterator.h"

#include "live_handles.h"
#include "qdAPI.h"

namespace {

qdcommon::LiveHandles& live_iterators()
{
    static auto* l = new qdcommon::LiveHandles(3);  // never destroyed: iterators may outlive exit handlers
    return *l;
}

}  // namespace

CITBase::CITBase() : m_handle(live_iterators().add(this)) {}

CITBase::~CITBase()
{
    if (m_handle != nullptr)
        live_iterators().claim(m_handle);
}

CITBase* CITBase::FromHandle(QDHANDLE h)
{
    return h == nullptr ? nullptr : static_cast<CITBase*>(live_iterators().find(h));
}

QDHANDLE hand_out_handle(CITBase* it)
{
    if (it == nullptr || it->Handle() != nullptr)
        return it == nullptr ? nullptr : it->Handle();
    delete it;
    return nullptr;
}

extern "C" {

int32 ut_get_item_step(QDHANDLE hIter, void* pItem)
{
    if (hIter == nullptr || pItem == nullptr)
        return QD_ITER_ERR_NULL_ARG;
    CITBase* it = CITBase::FromHandle(hIter);
    if (it == nullptr)
        return QD_ITER_ERR_BAD_HANDLE;
    return it->GetNext(pItem);
}

void ut_free_iterator(QDHANDLE hIter)
{
    if (hIter == nullptr)
        return;
    // not an iterator, or freed already: nothing claimed
    delete static_cast<CITBase*>(live_iterators().claim(hIter));
}

}  // extern "C"
