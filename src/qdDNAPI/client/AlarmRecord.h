// Alarm and SPC alarm record operations: the page functions the record
// iterators call, and the shared shape of the alarm and SPC exports.
#ifndef QD_ALARMRECORD_H
#define QD_ALARMRECORD_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "AlarmRecCommon.h"
#include "GlobalManager.h"
#include "qdAPI.h"
#include "qdAPICommon.h"

// ---- page functions ----------------------------------------------------------
// *pRecNum is the page capacity on entry and the number of records on return.

int32 am_query_tag_records_in(QDHANDLE hServer, uint32 nTagID, const QDAlarmQuery* pQueryCond, int32* pRecNum,
                              QDAlarmRecord* records, int64 nPropMask);
int32 am_query_group_records_in(QDHANDLE hServer, uint32 nAlarmGroupID, uint32 nStartTagID, QDTime tvOffset,
                                const QDAlarmQuery* pQueryCond, int32* pRecNum, QDAlarmRecord* records,
                                int64 nPropMask);
int32 am_query_tags_all_records_in(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, uint32 nStartTagID,
                                   const QDTime& tvOffset, const QDAlarmQuery* pQueryCond, int32* pRecNum,
                                   QDAlarmRecord* records, int64 nPropMask);
int32 spc_query_tag_records_in(QDHANDLE hServer, uint32 nTagID, const QDSPCAlarmQuery* pQueryCond, int32* pRecNum,
                               QDSPCAlarmRecord* records, int64 nPropMask);
int32 spc_query_group_records_in(QDHANDLE hServer, uint32 nAlarmGroupID, uint32 nStartTagID, QDTime tvOffset,
                                 const QDSPCAlarmQuery* pQueryCond, int32* pRecNum, QDSPCAlarmRecord* records,
                                 int64 nPropMask);
int32 spc_query_tags_records_in(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, uint32 nStartTagID,
                                QDTime tvOffset, const QDSPCAlarmQuery* pQueryCond, int32* pRecNum,
                                QDSPCAlarmRecord* records, int64 nPropMask);

namespace qd_api_am_rec {

const int32 kErrNullArg = 119501;
const int32 kErrTagCount = 119550;
const int32 kErrDuplicateTag = 119666;

// What differs between the two record kinds.
template <class Rec>
struct RecKind;

template <>
struct RecKind<QDAlarmRecord> {
    typedef QDAlarmQuery Query;
    typedef QDAlarmRecordUTF8 UTF8;
    static const AmRecUse kUse = AM_REC_AM_USE;
    static const int32 kPartial = 119624;
    static std::vector<UTF8>& records(RecArray& a) { return a.vecAmRec; }
    static void condition(const Query& q, RecQueryCond& c)
    {
        qd_api_am_rec_common::c_qd_alarm_query_2_utf8(q, c.amQueryUTF8);
    }
    static int32 convert(const UTF8& in, QDAlarmRecord& out)
    {
        return qd_api_am_rec_common::c_qd_alarm_record_2_sys(in, out);
    }
    static uint32 tag_of(const QDAlarmRecord& r) { return r.nAlarmTagID; }
};

template <>
struct RecKind<QDSPCAlarmRecord> {
    typedef QDSPCAlarmQuery Query;
    typedef QDSPCAlarmRecordUTF8 UTF8;
    static const AmRecUse kUse = AM_REC_SPC_AM_USE;
    static const int32 kPartial = 119706;
    static std::vector<UTF8>& records(RecArray& a) { return a.vecSPCRec; }
    static void condition(const Query& q, RecQueryCond& c)
    {
        qd_api_am_rec_common::c_qd_spc_alarm_query_2_utf8(q, c.spcQueryUTF8);
    }
    static int32 convert(const UTF8& in, QDSPCAlarmRecord& out)
    {
        return qd_api_am_rec_common::c_qd_spc_alarm_record_2_sys(in, out);
    }
    static uint32 tag_of(const QDSPCAlarmRecord& r) { return r.nSPCTagID; }
};

// Snapshots of many tags: one code per tag; a tag's record is zero-filled
// unless its code is 0 and its record converts. A failure of the request as
// a whole is also stored in *pnEngineRet.
template <class Rec>
int32 query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, int64 nPropMask, Rec* records,
                      int32* nErrCodes, int32* pnEngineRet)
{
    if (records == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    RecArray recArray(RecKind<Rec>::kUse);
    int32 nRet = qd_api_am_rec_common::query_snapshots(hServer, nRecNum, nTagIDs, nPropMask, recArray);
    *pnEngineRet = nRet;
    if (nRet != 0)
        return nRet;
    std::vector<typename RecKind<Rec>::UTF8>& recs = RecKind<Rec>::records(recArray);
    for (int32 i = 0; i < nRecNum; ++i) {
        nErrCodes[i] = recArray.vecError[(size_t)i];
        if (nErrCodes[i] != 0) {
            memset(&records[i], 0, sizeof(Rec));
            continue;
        }
        int32 nConv = RecKind<Rec>::convert(recs[(size_t)i], records[i]);
        if (nConv != 0)
            nErrCodes[i] = nConv;
    }
    return GetRetCode(nRecNum, nErrCodes, RecKind<Rec>::kPartial);
}

// Converts the records of one page for the caller; the first failure is
// returned with the records before it filled.
template <class Rec>
int32 convert_page(RecArray& recArray, int32 nRecNum, Rec* records)
{
    std::vector<typename RecKind<Rec>::UTF8>& recs = RecKind<Rec>::records(recArray);
    for (int32 i = 0; i < nRecNum; ++i) {
        int32 nRet = RecKind<Rec>::convert(recs[(size_t)i], records[i]);
        if (nRet != 0)
            return nRet;
    }
    return 0;
}

// The tag list of a list-of-tags query, sorted; 119666 when an id repeats.
inline int32 sorted_tag_list(const uint32* nTagIDs, int32 nTagNum, std::vector<uint32>& out)
{
    out.assign(nTagIDs, nTagIDs + nTagNum);
    std::sort(out.begin(), out.end());
    if (std::adjacent_find(out.begin(), out.end()) != out.end())
        return kErrDuplicateTag;
    return 0;
}

// The continuation after a full page: one millisecond before the last
// record's start time.
inline QDTime before(const QDTime& t)
{
    QDTime r = t;
    if (r.nMsec > 0) {
        --r.nMsec;
    } else {
        --r.nSec;
        r.nMsec = 999;
    }
    return r;
}

}  // namespace qd_api_am_rec

#endif
