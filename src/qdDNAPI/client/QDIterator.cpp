// Stepping and freeing of result-set iterators.
#include "QDIterator.h"

#include "qdAPI.h"

extern "C" {

int32 ut_get_item_step(QDHANDLE hIter, void* pItem)
{
    if (hIter == nullptr || pItem == nullptr)
        return QD_ITER_ERR_NULL_ARG;
    return static_cast<CITBase*>(hIter)->GetNext(pItem);
}

void ut_free_iterator(QDHANDLE hIter)
{
    delete static_cast<CITBase*>(hIter);
}

}  // extern "C"
