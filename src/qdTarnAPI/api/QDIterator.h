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
#include <vector>

#include "api_codes.h"
#include "data_types.h"

namespace qd3 {
namespace api {

// Page size of every result set, read when an iterator is built (the most a
// page of it holds) and at every fetch (the count asked for). Always above 0.
extern std::atomic<int32> g_nCacheCapacity;

class CITBase {
public:
    CITBase() = default;
    CITBase(const CITBase&) = delete;
    CITBase& operator=(const CITBase&) = delete;
    virtual ~CITBase() = default;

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
inline CITBase* FromHandle(void* h) { return static_cast<CITBase*>(h); }

// The items of a result set's page. A slot is allocated, zero-filled, when
// a fetch first writes it, so a set holds memory for the items its pages
// brought, not for a page size it may never fill.
template <class T>
class CPageItems {
public:
    // Slot i, allocated (with those before it) on first use.
    T& operator[](int32 i)
    {
        Hold(i + 1);
        return items_[static_cast<size_t>(i)];
    }
    // Slots 0 to n - 1 exist (zero-filled when new).
    void Hold(int32 n)
    {
        if (n > 0 && static_cast<size_t>(n) > items_.size())
            items_.resize(static_cast<size_t>(n));
    }
    const T& At(int32 i) const { return items_[static_cast<size_t>(i)]; }
    // Bytes allocated for items.
    size_t BytesHeld() const { return items_.capacity() * sizeof(T); }

private:
    std::vector<T> items_;
};

template <class T>
class CIterator : public CITBase {
    static_assert(std::is_trivially_copyable<T>::value, "items are handed out as plain copies");

public:
    CIterator() : m_nItemCapacity(std::max<int32>(g_nCacheCapacity.load(), 1)) {}

    int32 GetNext(void* pItem) override
    {
        if (m_nCurIndex >= m_nCount && !m_bQueryEnd) {
            // Never more than a page held when this iterator was built,
            // even when the page size was raised since.
            const int32 wanted = std::min(std::max<int32>(g_nCacheCapacity.load(), 1), m_nItemCapacity);
            int32 got = wanted;
            const int32 rc = GetItemsFromSrv(&got);
            // A failed fetch leaves the iterator as it was: no item that no
            // fetch delivered is handed out, and the next step asks again.
            if (rc != 0)
                return rc;
            got = std::clamp<int32>(got, 0, wanted);
            // Items counted but never written are handed out zero-filled.
            m_items.Hold(got);
            m_nCount = got;
            m_nCurIndex = 0;
            if (got < wanted)
                m_bQueryEnd = true;
        }
        if (m_nCurIndex >= m_nCount)
            return EC_QD3_END_OF_RESULT_SET;
        std::memcpy(pItem, &m_items.At(m_nCurIndex), sizeof(T));
        ++m_nCurIndex;
        return 0;
    }

protected:
    // In: the number of items wanted (at most m_nItemCapacity); out: the
    // number written to m_items from index 0 on. Any result but 0 is the
    // fetch's failure code.
    virtual int32 GetItemsFromSrv(int32* pCount) = 0;

    const int32 m_nItemCapacity;  // most items of one page
    CPageItems<T> m_items;        // the page
};

}  // namespace api
}  // namespace qd3

#endif
