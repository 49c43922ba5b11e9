// Rules shared by the exported C functions: no exception leaves the
// library, single-item forms call their batch form, and the condition
// queries page through every matching tag.
#ifndef QD3_EXPORT_RULES_H
#define QD3_EXPORT_RULES_H

#include <climits>

#include "Verify.h"
#include "api_codes.h"
#include "data_types.h"
#include "qd3Struct.h"

namespace qd3 {
namespace api {

// Runs one export body; an allocation failure (or any other exhausted
// resource that throws) becomes 110241.
template <class F>
int32 Guarded(F f)
{
    try {
        return f();
    } catch (...) {
        return EC_QD3_NO_MEMORY;
    }
}

// A single item through its batch form: batch(&code) runs the batch with
// one item whose code lands in code. The item's code when the batch gave
// 0 or 117803 (some item failed), else the batch's own code.
template <class Batch>
int32 SingleItem(Batch batch)
{
    int32 code = 0;
    const int32 rc = batch(&code);
    return (rc == 0 || rc == EC_QD3_ITEM_FAILED) ? code : rc;
}

// The page query behind a condition query: the caller's set and mask from
// the first tag on, with no limit. 119501 for a missing set, condition
// array, mask or handle pointer, 119554 for an empty set, in this order.
inline int32 CondQueryParam(const QD3FilterItemSet* pSet, const QD3Mask* pMask, QD3HANDLE* phResultSet,
                            QD3PageQueryTagParam& param)
{
    if (pSet == nullptr || pSet->pItem == nullptr)
        return EC_QD3_NULL_ARG;
    if (pSet->nSize <= 0)
        return EC_VERIFY_COND_COUNT;
    if (pMask == nullptr || phResultSet == nullptr)
        return EC_QD3_NULL_ARG;
    param.itemSet = *pSet;
    param.mask = *pMask;
    param.nStartID = 0;
    param.nCapacity = INT_MAX;
    return 0;
}

}  // namespace api
}  // namespace qd3

#endif
