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
    // Every result set is entered in a registry of live ones while it
    // exists, so that stepping and freeing can tell a handle of theirs from
    // a freed, doubled or invented one. std::bad_alloc when there is no
    // memory to enter it (the export's guard turns it into 110241).
    CITBase();
    CITBase(const CITBase&) = delete;
    CITBase& operator=(const CITBase&) = delete;
    virtual ~CITBase();

    // 0 and one item copied to pItem; 119626 at the end of the set; or the
    // code of a failed fetch.
    virtual int32 GetNext(void* pItem) = 0;

    // The handle the registry gave this set.
    void* Handle() const { return m_handle; }

private:
    void* m_handle = nullptr;

protected:
    bool m_bQueryEnd = false;  // the last page is in: no further fetch
    int32 m_nCurIndex = 0;     // next item of the page to hand out
    int32 m_nCount = 0;        // items in the page
    uint32 m_nStartID = 0;     // continuation point for the page operation
};

// The handle of a result set, which ut3_get_item_step and ut3_free_handle
// turn back into its CITBase.
void* ToHandle(CITBase* it);
// The result set of a live handle, else null.
CITBase* FromHandle(void* h);
// Takes a live handle out of the registry and gives its result set to the
// one caller that did (to delete it), else null.
CITBase* ClaimHandle(void* h);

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

// The items of a list whose request carries no start position, for the
// GetItemsFromSrv of its iterator: the first fetch keeps the whole decoded
// list and every later one pages through it, so each item comes once and
// the set ends after the last, whatever the page size. V is the value
// class, copied out through its toStruct.
template <class V>
class WholeList {
public:
    // fetch(list) asks for the whole list; its failure is returned and the
    // next call asks again. *pCount: in, the items wanted; out, copied.
    template <class Items, class Fetch>
    int32 Page(int32* pCount, Items& items, Fetch fetch)
    {
        if (!fetched_) {
            std::vector<V> list;
            const int32 rc = fetch(list);
            if (rc != 0)
                return rc;
            list_.swap(list);
            fetched_ = true;
        }
        const size_t n = std::min(static_cast<size_t>(std::max(*pCount, 0)), list_.size() - next_);
        for (size_t i = 0; i < n; ++i)
            list_[next_ + i].toStruct(items[i]);
        next_ += n;
        *pCount = static_cast<int32>(n);
        return 0;
    }

private:
    bool fetched_ = false;
    std::vector<V> list_;
    size_t next_ = 0;
};

// A result set over such a list: FetchList asks for the whole list once.
template <class T, class Value>
class CKeptListIT : public CIterator<T> {
protected:
    // The whole list; nWanted is the page size of the step.
    virtual int32 FetchList(int32 nWanted, std::vector<Value>& list) = 0;

    int32 GetItemsFromSrv(int32* pCount) override
    {
        const int32 nWanted = *pCount;
        return list_.Page(pCount, this->m_items, [&](std::vector<Value>& l) { return FetchList(nWanted, l); });
    }

private:
    WholeList<Value> list_;
};

}  // namespace api
}  // namespace qd3

#endif
