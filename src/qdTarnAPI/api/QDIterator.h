// Result sets: the caller steps through the items of a query one at a time,
// and the iterator behind the handle fetches them page by page on demand.
//
// A concrete iterator derives from CIterator<T>, keeps its query's
// parameters and overrides GetItemsFromSrv only.
#ifndef QD3_QDITERATOR_H
#define QD3_QDITERATOR_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>

#include "api_codes.h"
#include "data_types.h"

namespace qd3 {
namespace api {

// Page size of every result set, read when an iterator is built (its buffer)
// and at every fetch (the count asked for). Always above 0.
extern std::atomic<int32> g_nCacheCapacity;

class CITBase {
public:
    // Every result set is entered in a registry of live ones while it
    // exists, so that stepping and freeing can tell a handle of theirs from
    // a freed, doubled or invented one.
    CITBase();
    CITBase(const CITBase&) = delete;
    CITBase& operator=(const CITBase&) = delete;
    virtual ~CITBase();

    // 0 and one item copied to pItem; 119626 at the end of the set; or the
    // code of a failed fetch.
    virtual int32 GetNext(void* pItem) = 0;

protected:
    bool m_bQueryEnd = false;  // the last page is in: no further fetch
    int32 m_nCurIndex = 0;     // next item of the page to hand out
    int32 m_nCount = 0;        // items in the page
    uint32 m_nStartID = 0;     // continuation point for the page operation
};

// The handle of a result set is the address of its CITBase part, which
// ut3_get_item_step and ut3_free_handle turn back into a CITBase*.
inline void* ToHandle(CITBase* it) { return it; }
// The result set of a live handle, else null.
CITBase* FromHandle(void* h);
// Takes a live handle out of the registry and gives its result set to the
// one caller that did (to delete it), else null.
CITBase* ClaimHandle(void* h);

template <class T>
class CIterator : public CITBase {
    static_assert(std::is_trivially_copyable<T>::value, "items are handed out as plain copies");

public:
    CIterator()
        : m_nItemCapacity(std::max<int32>(g_nCacheCapacity.load(), 1)), m_items(new T[m_nItemCapacity]())
    {
    }
    ~CIterator() override
    {
        delete[] m_items;
        m_items = nullptr;
    }

    int32 GetNext(void* pItem) override
    {
        if (m_nCurIndex >= m_nCount && !m_bQueryEnd) {
            // Never more than the buffer holds, even when the page size was
            // raised after this iterator was built.
            const int32 wanted = std::min(std::max<int32>(g_nCacheCapacity.load(), 1), m_nItemCapacity);
            int32 got = wanted;
            const int32 rc = GetItemsFromSrv(&got);
            // A failed fetch leaves the iterator as it was: no item that no
            // fetch delivered is handed out, and the next step asks again.
            if (rc != 0)
                return rc;
            got = std::clamp<int32>(got, 0, wanted);
            m_nCount = got;
            m_nCurIndex = 0;
            if (got < wanted)
                m_bQueryEnd = true;
        }
        if (m_nCurIndex >= m_nCount)
            return EC_QD3_END_OF_RESULT_SET;
        std::memcpy(pItem, &m_items[m_nCurIndex], sizeof(T));
        ++m_nCurIndex;
        return 0;
    }

protected:
    // In: the number of items wanted (at most the buffer's capacity); out:
    // the number written to m_items from index 0 on. Any result but 0 is
    // the fetch's failure code.
    virtual int32 GetItemsFromSrv(int32* pCount) = 0;

    const int32 m_nItemCapacity;  // items m_items holds
    T* m_items;                   // the page, zero-filled at construction
};

}  // namespace api
}  // namespace qd3

#endif
