// Paging of the alarm and SPC alarm record result sets, and the exports that
// create them.
#include "AlarmRecordIT.h"

#include <new>

#include "AlarmRecord.h"

using namespace qd_api_am_rec;

namespace {

// Pages through alarm and SPC alarm records for one tag, a group or a list of tags. An export
// checks its arguments, builds an iterator that holds the query, and returns it to the caller as a
// handle. GetItemsFromSrv then fetches one page into m_items and, if the page came back full,
// moves the stored position just before its last record, so successive calls walk back in time. A
// one-tag set keeps that position in the condition's tvEnd; sets across tags keep it in m_nStartID
// and m_tvOffset.
const int32 kErrAlloc = 110241;

// The next page is found from the last record's tag id and start time (bits
// 0 and 1 of both record masks), so every page asks for them: without them a
// set would end early or, across tags, repeat its first page forever.
const int64 kContinuationFields = 0x3;

// A copy of the tag list for one page request.
bool copy_ids(const std::vector<uint32>& ids, std::vector<uint32>& out)
{
    // Running out of memory becomes a false result here, which GetItemsFromSrv reports as an error
    // code instead of letting the exception travel on.
    try {
        out = ids;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Tag id of a record: where a set across tags continues.
uint32 rec_tag_id(const QDAlarmRecord& rec) { return rec.nAlarmTagID; }
// Overloaded on the record type so that next_cross_page can serve both kinds, whose tag id fields
// have different names.
uint32 rec_tag_id(const QDSPCAlarmRecord& rec) { return rec.nSPCTagID; }

// After a full page of one tag, the next page ends just before the last record.
template <class Rec, class Query>
int32 next_tag_page(int32 nRet, int32 nCount, const Rec* items, Query& cond)
{
    // A failed or short page leaves the condition alone, so a repeated call would send the same
    // request. The test also keeps the index below valid, as an empty page never gets that far.
    if (nRet == 0 && nCount == QD_ITER_PAGE_SIZE)
        cond.tvEnd = before(items[nCount - 1].tvStartTime);
    return nRet;
}

// After a full page across tags, the next page starts at the last record's
// tag, just before its start time.
template <class Rec>
int32 next_cross_page(int32 nRet, int32 nCount, const Rec* items, uint32& nStartID, QDTime& tvOffset)
{
    if (nRet == 0 && nCount == QD_ITER_PAGE_SIZE) {
        // Tag and time must move together, as they form one position. If the last record is tag 7
        // at 100 s 5 ms, the next request starts at tag 7 with offset 100 s 4 ms.
        nStartID = rec_tag_id(items[nCount - 1]);
        tvOffset = before(items[nCount - 1].tvStartTime);
    }
    return nRet;
}

// Writes *pHIter even on failure, when it becomes null, so pHIter must have been checked before.
// The nothrow allocations of the exports are not tested separately; the handle decides the result.
template <class It>
int32 store_iterator(It* pIt, QDHANDLE* pHIter)
{
    *pHIter = hand_out_handle(pIt);
    return *pHIter == nullptr ? kErrAlloc : 0;
}

// Checks of the one-tag and group exports.
template <class Query>
int32 check_iter_args(QDHANDLE hServer, const Query* pQueryCond, QDHANDLE* pHIter)
{
    // The server check comes first, so its code wins over the null-argument code when both apply.
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (pQueryCond == nullptr || pHIter == nullptr)
        return kErrNullArg;
    return 0;
}

// Checks of the list-of-tags exports; on success `sorted` holds the ids in
// ascending order.
template <class Query>
int32 check_tags_args(QDHANDLE hServer, const uint32* nTagIDs, int32 nTagNum, const Query* pQueryCond,
                      QDHANDLE* pHIter, std::vector<uint32>& sorted)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (nTagIDs == nullptr)
        return kErrNullArg;
    // Must precede sorted_tag_list, which uses the count to form the end of the input range.
    // Counts of 0 and 65536 both give 119550.
    if (nTagNum < 1 || nTagNum > 65535)
        return kErrTagCount;
    if (pQueryCond == nullptr || pHIter == nullptr)
        return kErrNullArg;
    try {
        // Sorts a copy, leaving the caller's array in its order. Ids 5, 3, 5 become 3, 5, 5, and
        // the equal neighbours are refused with 119666.
        return sorted_tag_list(nTagIDs, nTagNum, sorted);
    } catch (const std::bad_alloc&) {
        return kErrAlloc;
    }
}

// The page functions of each record kind, under one name for the iterators.
int32 fetch_tag_page(QDHANDLE h, uint32 nTagID, const QDAlarmQuery* q, int32* pCount, QDAlarmRecord* recs,
                     int64 nMask)
{
    // The query and record pointer types select the overload, so the iterator templates need no
    // branch on the record kind.
    return am_query_tag_records_in(h, nTagID, q, pCount, recs, nMask);
}
int32 fetch_tag_page(QDHANDLE h, uint32 nTagID, const QDSPCAlarmQuery* q, int32* pCount, QDSPCAlarmRecord* recs,
                     int64 nMask)
{
    return spc_query_tag_records_in(h, nTagID, q, pCount, recs, nMask);
}
int32 fetch_group_page(QDHANDLE h, uint32 nGroupID, uint32 nStartID, QDTime tvOffset, const QDAlarmQuery* q,
                       int32* pCount, QDAlarmRecord* recs, int64 nMask)
{
    return am_query_group_records_in(h, nGroupID, nStartID, tvOffset, q, pCount, recs, nMask);
}
int32 fetch_group_page(QDHANDLE h, uint32 nGroupID, uint32 nStartID, QDTime tvOffset, const QDSPCAlarmQuery* q,
                       int32* pCount, QDSPCAlarmRecord* recs, int64 nMask)
{
    return spc_query_group_records_in(h, nGroupID, nStartID, tvOffset, q, pCount, recs, nMask);
}
// ids is not const because the page functions take a plain uint32 pointer; callers pass a list
// they can afford to have changed.
int32 fetch_tags_page(QDHANDLE h, std::vector<uint32>& ids, uint32 nStartID, QDTime tvOffset, const QDAlarmQuery* q,
                      int32* pCount, QDAlarmRecord* recs, int64 nMask)
{
    return am_query_tags_all_records_in(h, ids.data(), (int32)ids.size(), nStartID, tvOffset, q, pCount, recs,
                                        nMask);
}
int32 fetch_tags_page(QDHANDLE h, std::vector<uint32>& ids, uint32 nStartID, QDTime tvOffset,
                      const QDSPCAlarmQuery* q, int32* pCount, QDSPCAlarmRecord* recs, int64 nMask)
{
    return spc_query_tags_records_in(h, ids.data(), (int32)ids.size(), nStartID, tvOffset, q, pCount, recs, nMask);
}

}  // namespace

// The condition is copied because paging moves its tvEnd, which must not touch the caller's query.
// A property mask of 0x4 is stored as 0x7.
template <class Rec, class Query>
CQueryTagRecsIT<Rec, Query>::CQueryTagRecsIT(QDHANDLE hServer, const Query& cond, uint32 nTagID, int64 nPropMask)
    : m_queryCond(cond), m_nTagID(nTagID), m_nPropMask(nPropMask | kContinuationFields)
{
    this->m_serverID = hServer;
}

template <class Rec, class Query>
int32 CQueryTagRecsIT<Rec, Query>::GetItemsFromSrv(int32* pCount)
{
    // *pCount carries the page capacity in and the record count out, so the next line has to run
    // after the fetch.
    const int32 nRet = fetch_tag_page(this->m_serverID, m_nTagID, &m_queryCond, pCount, this->m_items, m_nPropMask);
    return next_tag_page(nRet, *pCount, this->m_items, m_queryCond);
}

// The offset starts at the query's end time, so the first page begins at the latest end of the
// range.
template <class Rec, class Query>
CQueryGroupRecsIT<Rec, Query>::CQueryGroupRecsIT(QDHANDLE hServer, const Query& cond, uint32 nGroupID,
                                                 int64 nPropMask)
    : m_queryCond(cond), m_nGroupID(nGroupID), m_tvOffset(cond.tvEnd), m_nPropMask(nPropMask | kContinuationFields)
{
    this->m_serverID = hServer;
}

template <class Rec, class Query>
int32 CQueryGroupRecsIT<Rec, Query>::GetItemsFromSrv(int32* pCount)
{
    const int32 nRet = fetch_group_page(this->m_serverID, m_nGroupID, this->m_nStartID, m_tvOffset, &m_queryCond,
                                        pCount, this->m_items, m_nPropMask);
    // Only the tag and offset advance; m_queryCond keeps the range the caller asked for.
    return next_cross_page(nRet, *pCount, this->m_items, this->m_nStartID, m_tvOffset);
}

// Takes over the tag list by move, so the caller's vector should not be used afterwards. The list
// is expected to be sorted and free of duplicates, as check_tags_args leaves it.
template <class Rec, class Query>
CQueryTagsRecsIT<Rec, Query>::CQueryTagsRecsIT(QDHANDLE hServer, const Query& cond, std::vector<uint32>&& tagIDs,
                                               int64 nPropMask)
    : m_queryCond(cond),
      m_vecTagIDs(std::move(tagIDs)),
      m_tvOffset(cond.tvEnd),
      m_nPropMask(nPropMask | kContinuationFields)
{
    this->m_serverID = hServer;
}

template <class Rec, class Query>
int32 CQueryTagsRecsIT<Rec, Query>::GetItemsFromSrv(int32* pCount)
{
    // A fresh copy for each page keeps m_vecTagIDs intact whatever the request does with its
    // array.
    std::vector<uint32> ids;
    // Returns before anything is sent and before the position moves, so a later call asks for the
    // same page.
    if (!copy_ids(m_vecTagIDs, ids))
        return kErrAlloc;
    const int32 nRet = fetch_tags_page(this->m_serverID, ids, this->m_nStartID, m_tvOffset, &m_queryCond, pCount,
                                       this->m_items, m_nPropMask);
    return next_cross_page(nRet, *pCount, this->m_items, this->m_nStartID, m_tvOffset);
}

extern "C" {

int32 am_query_tag_records(QDHANDLE hServer, uint32 nTagID, const QDAlarmQuery* pQueryCond, int64 nPropMask,
                           QDHANDLE* pHIter)
{
    // Has to succeed before *pQueryCond is dereferenced to build the iterator.
    int32 nRet = check_iter_args(hServer, pQueryCond, pHIter);
    if (nRet != 0)
        return nRet;
    return store_iterator(new (std::nothrow) CQueryAmTagRecsIT(hServer, *pQueryCond, nTagID, nPropMask), pHIter);
}

int32 am_query_group_records(QDHANDLE hServer, uint32 nAlarmGroupID, const QDAlarmQuery* pQueryCond,
                             int64 nPropMask, QDHANDLE* pHIter)
{
    int32 nRet = check_iter_args(hServer, pQueryCond, pHIter);
    if (nRet != 0)
        return nRet;
    return store_iterator(new (std::nothrow) CQueryAmGroupRecsIT(hServer, *pQueryCond, nAlarmGroupID, nPropMask),
                          pHIter);
}

int32 am_query_tags_all_records(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, const QDAlarmQuery* pQueryCond,
                                int64 nPropMask, QDHANDLE* pHIter)
{
    std::vector<uint32> sorted;
    int32 nRet = check_tags_args(hServer, nTagIDs, nTagNum, pQueryCond, pHIter, sorted);
    if (nRet != 0)
        return nRet;
    // The sorted list is moved into the iterator, which needs it for every later page, long after
    // this call's locals are gone.
    return store_iterator(new (std::nothrow) CQueryAmTagsAllRecsIT(hServer, *pQueryCond, std::move(sorted), nPropMask),
                          pHIter);
}

int32 spc_query_tag_records(QDHANDLE hServer, uint32 nTagID, const QDSPCAlarmQuery* pQueryCond, int64 nPropMask,
                            QDHANDLE* pHIter)
{
    int32 nRet = check_iter_args(hServer, pQueryCond, pHIter);
    if (nRet != 0)
        return nRet;
    // No request for records is made here; the first page is fetched when GetItemsFromSrv runs.
    return store_iterator(new (std::nothrow) CQuerySPCAmTagRecsIT(hServer, *pQueryCond, nTagID, nPropMask), pHIter);
}

int32 spc_query_group_records(QDHANDLE hServer, uint32 nAlarmGroupID, const QDSPCAlarmQuery* pQueryCond,
                              int64 nPropMask, QDHANDLE* pHIter)
{
    int32 nRet = check_iter_args(hServer, pQueryCond, pHIter);
    if (nRet != 0)
        return nRet;
    return store_iterator(
        new (std::nothrow) CQuerySPCAmGroupRecsIT(hServer, *pQueryCond, nAlarmGroupID, nPropMask), pHIter);
}

int32 spc_query_tags_records(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, const QDSPCAlarmQuery* pQueryCond,
                             int64 nPropMask, QDHANDLE* pHIter)
{
    std::vector<uint32> sorted;
    // Duplicates and bad counts are refused here, before an iterator exists, so there is nothing
    // to release on this path.
    int32 nRet = check_tags_args(hServer, nTagIDs, nTagNum, pQueryCond, pHIter, sorted);
    if (nRet != 0)
        return nRet;
    return store_iterator(new (std::nothrow) CQuerySPCAmTagsRecsIT(hServer, *pQueryCond, std::move(sorted), nPropMask),
                          pHIter);
}

}  // extern "C"
