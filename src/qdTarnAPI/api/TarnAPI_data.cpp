// Exports of snapshots and history, with the three that turn digital values
// into state names through the client's digital-set cache.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../data/data_codes.h"
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

namespace {

using qd3::api::GetImpl;
using qd3::api::Guarded;
using qd3::api::SingleItem;

// Width of one caller-side state name row, matching the char (*)[32] parameters of the two history
// exports further down. The constant and those parameter types must change together, because
// StateNameToRow fills a whole row of this size whenever a lookup succeeds.
const size_t nSTATE_ROW_BYTES = 32;
// Size of the scratch buffer handed to the name lookup. The lookup gets a bare pointer and no
// length, so this must hold the longest name it can write. Being wider than a row, it lets the cut
// to 31 characters happen here.
const size_t nSTATE_NAME_BYTES = 64;

// The state name of one value into a 32-byte row (cut to 31 bytes): the
// lookup's code; the row is left as it was when the value has no name.
int32 StateNameToRow(uint32 nTagID, int32 nValue, char* row)
{
    // Zeroed because a fixed 31 bytes are copied out whatever the length of the name. The bytes
    // behind a short name are then zeros and not leftover stack data.
    char name[nSTATE_NAME_BYTES] = {0};
    const int32 rc = GetImpl().pt3_query_digitalset_state_name(nTagID, nValue, name);
    if (rc == 0) {
        // A 40-character name keeps its first 31 characters. For "ON" the two letters are followed
        // by zeros from the cleared buffer.
        std::memcpy(row, name, nSTATE_ROW_BYTES - 1);
        // The copy covers bytes 0 to 30 only. Without this terminator a name of 31 characters or
        // more would leave the row without an end.
        row[nSTATE_ROW_BYTES - 1] = '\0';
    }
    // The lookup's code goes back unchanged, so callers can tell a row that was written (0) from
    // one still holding its earlier content.
    return rc;
}

// Gives a record whose bytes are all zero, so fields that an export doesn't set reach the query
// with a known value. The memset requires QD3Record to stay a plain C struct: a member with a
// constructor or a virtual function would be broken by it.
QD3Record ClearedRecord()
{
    QD3Record r;
    std::memset(&r, 0, sizeof(r));
    return r;
}

}  // namespace

QD_API int32 sn3_save_snapshot(uint32 nTagID, const QD3Record* pRecord)
{
    return Guarded([&] {
        // The address of the by-value parameter serves as a one-element ID array, matching the
        // count of 1. SingleItem supplies the slot that stands in for the batch call's error
        // array, so the caller needs none.
        return SingleItem([&](int32* code) { return GetImpl().sn3_save_snapshots(1, &nTagID, pRecord, code); });
    });
}

QD_API int32 sn3_save_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().sn3_save_snapshots(nRecNum, pTagIDArray, pRecArray, pErrCodeArray); });
}

QD_API int32 sn3_save_snapshots_nowait(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                       int32* pErrCodeArray)
{
    return Guarded(
        [&] { return GetImpl().sn3_save_snapshots_nowait(nRecNum, pTagIDArray, pRecArray, pErrCodeArray); });
}

// One tag ID applies to the whole record array here. sn3_save_tags_disorder_snapshots takes an ID
// array beside the records instead.
QD_API int32 sn3_save_disorder_snapshots(int32 nRecNum, uint32 nTagID, const QD3Record* pRecArray,
                                         int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().sn3_save_disorder_snapshots(nRecNum, nTagID, pRecArray, pErrCodeArray); });
}

QD_API int32 sn3_save_tags_disorder_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                              int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().sn3_save_tags_disorder_snapshots(nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
    });
}

// Uses the batch query with a count of 1, as sn3_save_snapshot does for saving. The caller's
// record is passed straight through as the one-element output array.
QD_API int32 sn3_query_snapshot(uint32 nTagID, QD3Record* pRec)
{
    return Guarded([&] {
        return SingleItem([&](int32* code) { return GetImpl().sn3_query_snapshots(1, &nTagID, pRec, code); });
    });
}

QD_API int32 sn3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, QD3Record* pRecordArray,
                                 int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().sn3_query_snapshots(nRecNum, pTagIDArray, pRecordArray, pErrCodeArray); });
}

// Reads the current value of one tag and turns it into its state name in two steps: a snapshot
// query into a local record, then the lookup by tag ID. On success 32 bytes are written, even for
// a short name, so the caller's buffer needs at least that much room.
QD_API int32 sn3_query_digitalset(uint32 nTagID, char* szDSStateName)
{
    return Guarded([&] {
        // Tested before the query, so a call without a destination costs no snapshot read. The
        // cast gives this return the same int32 type as the others, which the lambda's deduced
        // return type requires.
        if (szDSStateName == nullptr)
            return static_cast<int32>(qd3::api::EC_QD3_NULL_ARG);
        QD3Record record = ClearedRecord();
        // The type is set before the call, so the record enters the query already marked as
        // digital. That matches the nDigital member read from it afterwards.
        record.nTagType = QD3_TAG_TYPE_DIGITAL;
        const int32 rc =
            SingleItem([&](int32* code) { return GetImpl().sn3_query_snapshots(1, &nTagID, &record, code); });
        // A failed snapshot query ends here, before the record's value is used, and leaves the
        // caller's buffer untouched.
        if (rc != 0)
            return rc;
        return StateNameToRow(nTagID, record.value.nDigital, szDSStateName);
    });
}

QD_API int32 ar3_query_raw_records(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pRecNum, QD3Record* pRecArray)
{
    return Guarded([&] { return GetImpl().ar3_query_raw_records(nTagID, pRegion, pRecNum, pRecArray); });
}

// The batch form with a count of 1. The record is input as well as output: its time must be set
// before the call, as the digital-set export below does with nSec.
QD_API int32 ar3_query_interp_record_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, uint32 nTagID, QD3Record* pRec)
{
    return Guarded([&] {
        return SingleItem(
            [&](int32* code) { return GetImpl().ar3_query_interp_records_by_mode(nMode, nTagID, 1, pRec, code); });
    });
}

QD_API int32 ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, uint32 nTagID, int32 nRecNum,
                                              QD3Record* pRecArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().ar3_query_interp_records_by_mode(nMode, nTagID, nRecNum, pRecArray, pErrCodeArray);
    });
}

// Takes one tag ID per record, where ar3_query_interp_records_by_mode applies a single ID to the
// whole array. The mode is shared by the whole batch in both.
QD_API int32 ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, int32 nRecNum,
                                                   const uint32* pTagIDArray, QD3Record* pRecArray,
                                                   int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().ar3_query_tags_interp_records_by_mode(nMode, nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
    });
}

QD_API int32 ar3_delete_record(uint32 nTagID, const QD3Time* pTime)
{
    return Guarded([&] { return GetImpl().ar3_delete_record(nTagID, pTime); });
}

QD_API int32 ar3_modify_record(uint32 nTagID, const QD3Record* pRec)
{
    return Guarded([&] { return GetImpl().ar3_modify_record(nTagID, pRec); });
}

QD_API int32 ar3_query_specify_num_raw_recs(uint32 nTagID, const QD3Time* pTime, bool bHistorical,
                                            int32* pQueryRecNum, QD3Record* pRecArray)
{
    return Guarded([&] {
        return GetImpl().ar3_query_specify_num_raw_recs(nTagID, pTime, bHistorical, pQueryRecNum, pRecArray);
    });
}

// The method behind this export ends in _num, not _number, so a search for the exported name
// doesn't find it.
QD_API int32 ar3_query_raw_records_number(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pnRecNum)
{
    return Guarded([&] { return GetImpl().ar3_query_raw_records_num(nTagID, pRegion, pnRecNum); });
}

// Reads raw records into a local array and writes one state name row for each. *pRecNum is the
// number of rows the caller has room for on entry, and the query updates it to the number of
// records. The spelling of the function name is part of the exported interface, so changing it
// breaks callers.
QD_API int32 ar3_query_raw_digtialset_records(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pRecNum,
                                              char (*szDSStateNames)[32])
{
    return Guarded([&] {
        // Has to come first, since the next test dereferences the pointer. A count of zero or less
        // is then refused before it can be converted to size_t, where -1 would become an enormous
        // allocation.
        if (pRecNum == nullptr)
            return static_cast<int32>(qd3::api::EC_QD3_NULL_ARG);
        if (*pRecNum <= 0)
            return static_cast<int32>(qd3::api::EC_VERIFY_DATA_REC_NUM);
        if (szDSStateNames == nullptr)
            return static_cast<int32>(qd3::api::EC_QD3_NULL_ARG);
        // The cap is written into the caller's own variable, because that same variable tells the
        // query how much room there is. A request for 100000 rows goes on as 65535.
        if (*pRecNum > qd3::api::nAR_MAX_RECORDS)
            *pRecNum = qd3::api::nAR_MAX_RECORDS;
        // Sized from the capped count, so the buffer and the limit passed to the query agree.
        std::vector<QD3Record> records(static_cast<size_t>(*pRecNum), ClearedRecord());
        int32 rc = GetImpl().ar3_query_raw_records(nTagID, pRegion, pRecNum, records.data());
        if (rc != 0)
            return rc;
        // Keeps the loop inside the local buffer whatever count comes back. With 100 records
        // allocated and a reported 250, it would stop at 100.
        const int32 read = std::min(*pRecNum, static_cast<int32>(records.size()));
        // rc is overwritten on each pass, so the code returned is that of the last row. With no
        // records the loop is skipped and the query's 0 is returned.
        for (int32 i = 0; i < read; ++i)
            rc = StateNameToRow(nTagID, records[static_cast<size_t>(i)].value.nDigital, szDSStateNames[i]);
        return rc;
    });
}

// Builds a list of evenly spaced times in the region, asks for the record at each in PREV mode,
// and writes the state names. *pRecNum is output only: its value on entry is not read, so the
// caller must size the name rows and the error array from the region and interval.
QD_API int32 ar3_query_interp_digitalset_records_by_mode(uint32 nTagID, const QD3TimeRegion* pRegion,
                                                         uint32 nInterval, int32* pRecNum,
                                                         char (*szDSStateNames)[32], int32* pErrCodeArray)
{
    return Guarded([&] {
        // A zero step would divide by zero in the alignment below and keep the time loop from
        // advancing. This test precedes the null checks, so a zero interval gives -1 even with
        // null pointers.
        if (nInterval == 0)
            return -1;
        if (pRegion == nullptr || pRecNum == nullptr || szDSStateNames == nullptr)
            return static_cast<int32>(qd3::api::EC_QD3_NULL_ARG);
        // Only the second fields are compared, so two ends within the same second count as equal.
        if (pRegion->right.nSec == pRegion->left.nSec)
            return -1;
        // Whole seconds from the left end, not past the right end, none
        // negative, at most 65535.
        const int64 step = nInterval;
        const int64 right = pRegion->right.nSec;
        int64 t = pRegion->left.nSec;
        // Moves a negative start forward by whole steps, rounded up, to the first time that is not
        // negative while keeping the grid. With left -10 and step 4, (10 + 3) / 4 is 3, so t moves
        // by 12 to 2, just as -10, -6, -2, 2 would.
        if (t < 0)
            t += ((-t + step - 1) / step) * step;
        std::vector<QD3Record> records;
        // The right end is included: 2 to 10 with step 4 gives 2, 6 and 10. The size test ends a
        // long region at the record limit. If the left end lies after the right one, nothing is
        // added.
        for (; t <= right && records.size() < static_cast<size_t>(qd3::api::nAR_MAX_RECORDS); t += step) {
            QD3Record r = ClearedRecord();
            // The narrowing loses nothing, since the loop condition keeps t between 0 and the
            // region's right end.
            r.nSec = static_cast<int32>(t);
            r.nTagType = QD3_TAG_TYPE_DIGITAL;
            records.push_back(r);
        }
        // Taken before the placeholder below can be added, so an empty grid is reported as 0
        // records. It is stored before the query and therefore stays set when the query fails.
        const int32 count = static_cast<int32>(records.size());
        *pRecNum = count;
        // An empty vector may return a null data() pointer. The placeholder gives the call a real
        // address, while count stays 0, so it is neither queried by count nor named.
        if (records.empty())
            records.push_back(ClearedRecord());
        int32 rc = GetImpl().ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, nTagID, count,
                                                              records.data(), pErrCodeArray);
        if (rc != 0)
            return rc;
        for (int32 i = 0; i < count; ++i)
            rc = StateNameToRow(nTagID, records[static_cast<size_t>(i)].value.nDigital, szDSStateNames[i]);
        return rc;
    });
}
