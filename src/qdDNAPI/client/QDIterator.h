// Result-set iterators of the data-node client library. A query whose result
// can be long hands the caller an iterator (a QDHANDLE the registry of live iterators issues); the
// caller steps through it with ut_get_item_step until 119626 and releases it
// with ut_free_iterator. Items are fetched from the server one page at a time,
// on demand, into a page held inside the object.
#ifndef QD_QDITERATOR_H
#define QD_QDITERATOR_H

#include <cstring>
#include <type_traits>

#include "data_types.h"
#include "velora.h"

// Items per page; also the capacity a page fetch is asked to fill.
#define QD_ITER_PAGE_SIZE 1000

// Codes of the stepping functions.
#define QD_ITER_ERR_NULL_ARG 119501
#define QD_ITER_ERR_TOO_MANY 119601
#define QD_ITER_END 119626
#define QD_ITER_ERR_BAD_HANDLE 119502

// Base of every iterator: the paging state shared by all element types.
class CITBase {
public:
    // Every iterator is entered in a registry of live iterators while it
    // exists, so that the stepping and freeing functions can tell a handle
    // of theirs from a freed one, a server handle or garbage.
    CITBase();
    virtual ~CITBase();
    CITBase(const CITBase&) = delete;
    CITBase& operator=(const CITBase&) = delete;

    // Copies the next item into pItem: 0, QD_ITER_END at the end, or the
    // error of the page fetch that the step needed.
    virtual int32 GetNext(void* pItem) = 0;

    // The handle the registry gave this iterator; null when it could not
    // enter it.
    QDHANDLE Handle() const { return m_handle; }
    // The iterator of a live handle, else null.
    static CITBase* FromHandle(QDHANDLE h);

    bool m_bQueryEnd = false;    // the server has delivered its last page
    int32 m_nCurIndex = 0;       // next item of the current page
    int32 m_nCount = 0;          // items in the current page; the capacity asked for when fetching
    uint32 m_nStartID = 0;       // continuation id kept between pages (meaning per class)
    QDHANDLE m_serverID = nullptr;  // server the query was made on

private:
    QDHANDLE m_handle = nullptr;
};

// The handle to give the caller for a new iterator (null when it is): an
// iterator the registry could not enter is deleted, as no handle could ever
// reach it, and null comes back.
QDHANDLE hand_out_handle(CITBase* it);

// An iterator over items of type T (plain records, or char arrays such as a
// 32-byte name). A concrete class adds its query state and overrides only
// GetItemsFromSrv.
template <typename T>
class CIterator : public CITBase {
    static_assert(std::is_trivially_copyable<T>::value, "items are copied as bytes");

public:
    CIterator() { memset(static_cast<void*>(m_items), 0, sizeof(m_items)); }
    ~CIterator() override = default;

    int32 GetNext(void* pItem) override;

    // Fills m_items from the server. On entry *pCount is the capacity; on
    // success it is the number of items delivered, the continuation state is
    // advanced and the result is 0. Otherwise the page function's code; the
    // step then restores m_nStartID, and a class that keeps more
    // continuation state of its own leaves it as it was before the fetch.
    virtual int32 GetItemsFromSrv(int32* pCount) = 0;

    T m_items[QD_ITER_PAGE_SIZE];
};

template <typename T>
int32 CIterator<T>::GetNext(void* pItem)
{
    if (pItem == nullptr)
        return QD_ITER_ERR_NULL_ARG;
    if (m_nCurIndex >= m_nCount && !m_bQueryEnd) {
        const uint32 nStartBefore = m_nStartID;
        m_nCount = QD_ITER_PAGE_SIZE;
        int32 nRet = GetItemsFromSrv(&m_nCount);
        if (nRet == 0 && (m_nCount < 0 || m_nCount > QD_ITER_PAGE_SIZE))
            nRet = QD_ITER_ERR_TOO_MANY;
        if (nRet != 0) {
            // Hand out nothing of a failed page: the page is empty and the
            // next step asks for the same page again.
            m_nCount = 0;
            m_nCurIndex = 0;
            m_nStartID = nStartBefore;
            return nRet;
        }
        if (m_nCount < QD_ITER_PAGE_SIZE)
            m_bQueryEnd = true;
        m_nCurIndex = 0;
    }
    if (m_nCurIndex >= m_nCount)
        return QD_ITER_END;
    memcpy(pItem, &m_items[m_nCurIndex], sizeof(T));
    ++m_nCurIndex;
    return 0;
}

#endif
