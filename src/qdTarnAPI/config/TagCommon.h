// Result sets of the queries over tags of every class, and the class
// conditions those queries send as filter items.
#ifndef QD3_TAG_COMMON_H
#define QD3_TAG_COMMON_H

#include <algorithm>
#include <string>
#include <vector>

#include "Impl.h"
#include "QDIterator.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

// Filter item number of the tag class.
const int32 nTAG_CLASS_ITEM = 25;

// {25, relation, class} as a filter item, the class in decimal.
C3FilterItem TagClassItem(QD3_RELATION nRelation, int32 nTagClass);
// One NON_EQUAL class item for each class 0 to 5 whose bit is clear in the
// mask, in ascending order.
void AppendExcludedClasses(int64 nTagClassMask, std::vector<C3FilterItem>& items);

// Every name resolved in one request (all tag classes) and cached, the
// type too when bWithType; ids and codes written only when the request
// gave 0 or 117803, whose code is then returned.
int32 ResolveNames(Impl& impl, const std::vector<std::string>& names, uint32* pTagIDArray, int32* pErrCodeArray,
                   bool bWithType);

// Position paging: every page starts at a running position and asks for
// the smaller of the page size and the capacity still open; both move by
// the count received. An exhausted capacity ends the set without a request.
template <class T>
class CPositionPageIT : public CIterator<T> {
protected:
    CPositionPageIT(uint32 nStart, int32 nCapacity) : m_nRemaining(nCapacity) { this->m_nStartID = nStart; }

    int32 GetItemsFromSrv(int32* pCount) override
    {
        if (m_nRemaining <= 0)
            return EC_QD3_END_OF_RESULT_SET;
        const int32 asked = std::min(*pCount, m_nRemaining);
        int32 got = 0;
        const int32 rc = FetchPage(this->m_nStartID, asked, this->m_items, &got);
        if (rc != 0)
            return rc;
        this->m_nStartID += static_cast<uint32>(got);
        m_nRemaining -= got;
        *pCount = got;
        return 0;
    }
    // One page of at most nAsked items from position nStart into items.
    virtual int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<T>& items, int32* pnGot) = 0;

    int32 m_nRemaining;  // items the set may still deliver
};

// Tags matching a condition.
class CQueryPageTagsIT : public CPositionPageIT<QD3CommTagProp> {
public:
    CQueryPageTagsIT(Impl& impl, const C3TagQueryCondition& cond)
        : CPositionPageIT(cond.nStartID, cond.nCapacity), impl_(impl), m_queryCond(cond)
    {
    }

protected:
    int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<QD3CommTagProp>& items, int32* pnGot) override
    {
        return impl_.tag3_query_specify_page_tags_cond_in(m_queryCond, nStart, nAsked, items, pnGot);
    }

private:
    Impl& impl_;
    C3TagQueryCondition m_queryCond;
};

// Tags matching a condition that the named user may see.
class CQueryPageTagsAccessIT : public CPositionPageIT<QD3CommTagProp> {
public:
    CQueryPageTagsAccessIT(Impl& impl, const C3TagQueryCondition& cond, std::string strUserName)
        : CPositionPageIT(cond.nStartID, cond.nCapacity), impl_(impl), m_queryCond(cond),
          userName(std::move(strUserName))
    {
    }

protected:
    int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<QD3CommTagProp>& items, int32* pnGot) override
    {
        return impl_.tag3_query_specify_page_tags_cond_access_in(userName, m_queryCond, nStart, nAsked, items,
                                                                 pnGot);
    }

private:
    Impl& impl_;
    C3TagQueryCondition m_queryCond;
    std::string userName;
};

// Every rename of a tag, oldest first.
class CQueryTagsNameHistory : public CPositionPageIT<QD3TagNameHistory> {
public:
    explicit CQueryTagsNameHistory(Impl& impl) : CPositionPageIT(0, 2147483647), impl_(impl) {}

protected:
    int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<QD3TagNameHistory>& items, int32* pnGot) override
    {
        return impl_.tag3_query_tagnames_history_in(nStart, nAsked, items, pnGot);
    }

private:
    Impl& impl_;
};

}  // namespace api
}  // namespace qd3

#endif
