// Checks of the data operations routed to the data nodes: counts, tag ids
// and pointers only; values, times, queries and masks are the nodes' to judge.
#include <cstring>

#include "Verify.h"
#include "api_codes.h"

namespace qd3 {
namespace api {

namespace {

// The fold compares each pointer with null and stops at the first match; nothing is dereferenced,
// so pointers of different types can be mixed. An empty list gives false. This file does not
// include VerifyRules.h and uses this local copy.
template <class... P>
bool AnyNull(const P*... p)
{
    return ((p == nullptr) || ...);
}

// Every slot 0, and 119512 where the item's tag id is 0.
void ResetSlots(int32 n, const uint32* ids, int32* codes)
{
    // Ids 7, 0, 9 give the codes 0, EC_VERIFY_TAG_ID_ZERO, 0. The caller must have checked the
    // count and both arrays.
    for (int32 i = 0; i < n; ++i)
        codes[i] = ids[i] == 0 ? EC_VERIFY_TAG_ID_ZERO : 0;
}

// Count, then the three arrays, then the slots.
int32 BatchCheck(int32 n, const uint32* ids, const void* recs, int32* codes)
{
    // The count is judged before the pointers, so 0 records with null arrays give
    // EC_VERIFY_DATA_REC_NUM.
    if (n <= 0)
        return EC_VERIFY_DATA_REC_NUM;
    if (AnyNull(ids, recs, codes))
        return EC_QD3_NULL_ARG;
    // An id of 0 marks its own slot and does not fail the call, so 0 is returned even if every id
    // is 0. Callers have to look at the slots to find the items to skip.
    ResetSlots(n, ids, codes);
    return 0;
}

// Count, then the id array.
int32 TagListCheck(int32 n, const void* ids)
{
    // The list is taken as const void*, so its entries cannot be read here; an id of 0 inside it
    // goes unnoticed by this check. That also lets the same helper serve arrays that do not hold
    // plain ids.
    if (n <= 0)
        return EC_VERIFY_TAG_COUNT;
    return ids == nullptr ? EC_QD3_NULL_ARG : 0;
}

// Alarm and SPC snapshot queries: the records of items with a tag id are
// cleared before anything is fetched.
template <class R>
int32 RecordSnapshotsCheck(int32 n, const uint32* ids, R* recs, int32* codes)
{
    if (n <= 0)
        return EC_VERIFY_DATA_REC_NUM;
    if (AnyNull(ids, recs, codes))
        return EC_QD3_NULL_ARG;
    for (int32 i = 0; i < n; ++i) {
        // The record of an item without a tag id keeps the caller's contents, as the continue
        // skips the memset. For ids 0 and 12 only the second record is cleared, and the call still
        // returns 0.
        if (ids[i] == 0) {
            codes[i] = EC_VERIFY_TAG_ID_ZERO;
            continue;
        }
        codes[i] = 0;
        // sizeof(R) follows the record type, so one template serves both alarm and SPC records.
        // The whole record is zeroed, so anything the caller stored in it is lost.
        std::memset(static_cast<void*>(&recs[i]), 0, sizeof(R));
    }
    return 0;
}

int32 TagRecordsCheck(uint32 nTagID, const void* pQuery, QD3HANDLE* phResultSet)
{
    // The tag id is judged first, so id 0 with null pointers gives EC_VERIFY_TAG_ID_ZERO. The
    // handle is cleared only once all tests have passed.
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    if (AnyNull(pQuery, phResultSet))
        return EC_QD3_NULL_ARG;
    *phResultSet = nullptr;
    return 0;
}

int32 TagsAllRecordsCheck(int32 n, const uint32* ids, const void* pQuery, QD3HANDLE* phResultSet)
{
    if (n <= 0)
        return EC_VERIFY_TAG_ID_ZERO;
    if (AnyNull(ids, pQuery, phResultSet))
        return EC_QD3_NULL_ARG;
    // A single id of 0 fails the whole call, unlike BatchCheck, because there are no per-item
    // slots to mark. The loop runs before the handle is cleared, so a refused list leaves the
    // handle as it was.
    for (int32 i = 0; i < n; ++i)
        if (ids[i] == 0)
            return EC_VERIFY_TAG_ID_ZERO;
    *phResultSet = nullptr;
    return 0;
}

int32 GroupRecordsCheck(const void* pQuery, QD3HANDLE* phResultSet)
{
    // There is no id to judge: the callers take the group id as an unnamed argument and do not
    // pass it on.
    if (AnyNull(pQuery, phResultSet))
        return EC_QD3_NULL_ARG;
    *phResultSet = nullptr;
    return 0;
}

}  // namespace

int32 Verify::verify_pt3_reg_monitored_tag(uint32, QD3_MONITOR_TYPE nMonitorType, int32 nTagNum,
                                           const uint32* pTagIDArray) const
{
    // The type is judged before the list, so any type but the alarm one is refused whatever the
    // count and the array are.
    if (nMonitorType != QD3_MONITOR_TYPE_ALARM)
        return EC_VERIFY_MONITOR_TYPE;
    return TagListCheck(nTagNum, pTagIDArray);
}

int32 Verify::verify_sn_deal_save_tags_snapshots(int32 nRecNum, const uint32* pIDArray, const QD3Record* pRecArray,
                                                 int32* pErrCodeArray) const
{
    // The records are tested only as a pointer; their values and times are not read.
    return BatchCheck(nRecNum, pIDArray, pRecArray, pErrCodeArray);
}

int32 Verify::verify_sn3_save_disorder_snapshots(int32 nRecNum, uint32 nTagID, const QD3Record* pRecArray,
                                                 int32* pErrCodeArray) const
{
    // One tag id covers all the records here, so an id of 0 fails the whole call instead of
    // marking a slot.
    if (nRecNum <= 0)
        return EC_VERIFY_DATA_REC_NUM;
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    if (AnyNull(pRecArray, pErrCodeArray))
        return EC_QD3_NULL_ARG;
    // All slots start at 0, and the count tested above keeps the byte length right.
    std::memset(pErrCodeArray, 0, sizeof(int32) * static_cast<size_t>(nRecNum));
    return 0;
}

int32 Verify::verify_sn3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                         int32* pErrCodeArray) const
{
    // Only the slots are written; the const records are not cleared, unlike in the alarm and SPC
    // snapshot queries.
    return BatchCheck(nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
}

int32 Verify::verify_sn3_register_callback(int32 nTagNum, const uint32* pTagIDArray) const
{
    return TagListCheck(nTagNum, pTagIDArray);
}

int32 Verify::verify_sn3_unregister_callback_of_sometag(int32 nTagNum, const uint32* pTagIDArray) const
{
    return TagListCheck(nTagNum, pTagIDArray);
}

int32 Verify::verify_sn3_register_rest(int32 nTagNum, const QDRegInfo* pRegInfoArray) const
{
    // The entries are QDRegInfo records, not ids; only the count and the pointer are tested.
    return TagListCheck(nTagNum, pRegInfoArray);
}

int32 Verify::verify_sn3_get_callback_sn(const int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs) const
{
    // These are the addresses of the caller's own variables. The pointers stored in them may still
    // be null at this point and are not tested.
    return AnyNull(pnRecNum, ppTagIDs, ppRecs) ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_am3_get_callback_am(const int32* pnRecNum, QD3AlarmRecord** ppRecs) const
{
    return AnyNull(pnRecNum, ppRecs) ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ar3_query_raw_records(uint32 nTagID, const QD3TimeRegion* pRegion, const int32* pRecNum,
                                           const QD3Record* pRecArray) const
{
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    // pRecNum has to be tested here because the next step reads through it.
    if (AnyNull(pRegion, pRecNum))
        return EC_QD3_NULL_ARG;
    if (*pRecNum <= 0)
        return EC_VERIFY_DATA_REC_NUM;
    // The record array is tested last, so a count of 0 with a null array gives
    // EC_VERIFY_DATA_REC_NUM, not EC_QD3_NULL_ARG.
    return pRecArray == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ar3_query_raw_records_num(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pnRecNum) const
{
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    // The count is an output here, so it is preset to 0 and not judged, unlike in the raw record
    // query above.
    if (AnyNull(pRegion, pnRecNum))
        return EC_QD3_NULL_ARG;
    *pnRecNum = 0;
    return 0;
}

int32 Verify::verify_ar3_query_specify_num_raw_recs(uint32 nTagID, const QD3Time* pTime, bool,
                                                    const int32* pQueryRecNum, const QD3Record* pRecArray) const
{
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    // All three pointers are tested before the count is read. A null record array with a count of
    // 0 therefore gives EC_QD3_NULL_ARG, the opposite of the raw record query.
    if (AnyNull(pTime, pQueryRecNum, pRecArray))
        return EC_QD3_NULL_ARG;
    return *pQueryRecNum <= 0 ? EC_VERIFY_DATA_REC_NUM : 0;
}

int32 Verify::verify_ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE, uint32 nTagID, int32 nTagNum,
                                                      const QD3Record* pRecArray, const int32* pErrCodeArray) const
{
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    if (nTagNum <= 0)
        return EC_VERIFY_DATA_REC_NUM;
    // The error slots are const here, so they are not reset and keep what the caller left in them.
    return AnyNull(pRecArray, pErrCodeArray) ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE, int32 nRecNum,
                                                           const uint32* pTagIDArray, const QD3Record* pRecArray,
                                                           int32* pErrCodeArray) const
{
    // Each item has its own tag here, so ids of 0 are marked in their slots, while the single-tag
    // form above fails outright.
    return BatchCheck(nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
}

int32 Verify::verify_ar3_delete_record(uint32 nTagID, const QD3Time* pTime) const
{
    // The id comes before the pointer, so id 0 with a null time gives EC_VERIFY_TAG_ID_ZERO. The
    // modify below keeps the same order.
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    return pTime == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ar3_modify_record(uint32 nTagID, const QD3Record* pRec) const
{
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    return pRec == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_am3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, int64, QD3AlarmRecord* pRecArray,
                                         int32* pErrCodeArray) const
{
    // The unnamed 64-bit argument is not looked at; any value passes. The SPC form and the record
    // queries below treat theirs alike.
    return RecordSnapshotsCheck(nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
}

int32 Verify::verify_spc3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, int64, QD3SpcRecord* pRecArray,
                                          int32* pErrCodeArray) const
{
    return RecordSnapshotsCheck(nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
}

int32 Verify::verify_am3_query_tag_records(uint32 nTagID, const QD3AlarmQuery* pQuery, int64,
                                           QD3HANDLE* phResultSet) const
{
    return TagRecordsCheck(nTagID, pQuery, phResultSet);
}

int32 Verify::verify_spc3_query_tag_records(uint32 nTagID, const QD3SPCQuery* pQuery, int64,
                                            QD3HANDLE* phResultSet) const
{
    return TagRecordsCheck(nTagID, pQuery, phResultSet);
}

int32 Verify::verify_am3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray,
                                                const QD3AlarmQuery* pQuery, int64, QD3HANDLE* phResultSet) const
{
    // The query is tested only as a pointer and its contents are not read, so alarm and SPC
    // queries can share one helper.
    return TagsAllRecordsCheck(nTagNum, pTagIDArray, pQuery, phResultSet);
}

int32 Verify::verify_spc3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3SPCQuery* pQuery,
                                                 int64, QD3HANDLE* phResultSet) const
{
    return TagsAllRecordsCheck(nTagNum, pTagIDArray, pQuery, phResultSet);
}

int32 Verify::verify_am3_query_group_records(uint32, const QD3AlarmQuery* pQuery, int64, QD3HANDLE* phResultSet) const
{
    return GroupRecordsCheck(pQuery, phResultSet);
}

int32 Verify::verify_spc3_query_group_records(uint32, const QD3SPCQuery* pQuery, int64, QD3HANDLE* phResultSet) const
{
    return GroupRecordsCheck(pQuery, phResultSet);
}

}  // namespace api
}  // namespace qd3
