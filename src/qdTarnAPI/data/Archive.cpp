// History of one tag, or of several tags, on the data nodes that hold them.
#include <algorithm>
#include <memory>
#include <vector>

#include "../api/Impl.h"
#include "../api/api_codes.h"
#include "../api/qdAPIMgr.h"
#include "BucketedRead.h"
#include "data_codes.h"
#include "qdAPI.h"
#include "qdRecordContainer.h"
#include "tagid.h"
#include "TagTypeCheck.h"

namespace qd3 {
namespace api {

namespace {

QDTime ToQDTime(const QD3Time& t)
{
    // Copies seconds and milliseconds as they are. Nothing is normalised here, so the two step
    // functions below deal with millisecond values at or past their ends.
    QDTime q;
    q.nSec = t.nSec;
    q.nMsec = t.nMsec;
    return q;
}

// Moves the time forward by one millisecond with a carry into the seconds: 10 s 998 ms becomes 10
// s 999 ms, and 10 s 999 ms becomes 11 s 0 ms. A millisecond value above 999 also carries and
// restarts at 0.
void plus_one_ms(QDTime& t)
{
    if (t.nMsec > 998) {
        t.nMsec = 0;
        ++t.nSec;
    } else {
        ++t.nMsec;
    }
}

// Mirror of plus_one_ms with a borrow from the seconds: 11 s 0 ms becomes 10 s 999 ms. A negative
// millisecond value borrows the same way.
void minus_one_ms(QDTime& t)
{
    if (t.nMsec <= 0) {
        t.nMsec = 999;
        --t.nSec;
    } else {
        --t.nMsec;
    }
}

// The region as the closed interval a data node reads: an open end moves
// one millisecond inward.
void ClosedEnds(const QD3TimeRegion& region, QDTime& start, QDTime& end)
{
    start = ToQDTime(region.left);
    end = ToQDTime(region.right);
    // Each end is adjusted on its own. With both ends open, 10.005 to 10.008 is read as 10.006 to
    // 10.007, while 10.005 to 10.006 has no millisecond inside and yields a start of 10.006 after
    // an end of 10.005.
    if (!region.bLeftClosed)
        plus_one_ms(start);
    if (!region.bRightClosed)
        minus_one_ms(end);
}

}  // namespace

// Calls fn(handle) on the node of one tag under its connection's shared
// lock: the result of preprocessing, 117826 without a connection object,
// 119632 while the node is not connected, else fn's result.
template <class Fn>
static int32 OnTagNode(Impl& impl, uint32 nTagID, bool bPreprocessed, Fn fn)
{
    // Splits the qd3 id into the node that holds the tag (server_id_) and the id that node knows
    // it by (original_id_). Only the latter is handed to fn.
    const utility::C3TagIDInfo id(nTagID);
    // A caller that has already run preprocess_datanode passes true, so it is not repeated. A
    // caller passing false relies on this call to do it before the connection object is looked up.
    if (!bPreprocessed) {
        const int32 nRet = impl.preprocess_datanode(true, std::vector<uint32>{id.server_id_});
        if (nRet != 0)
            return nRet;
    }
    // The shared_ptr is held for the whole call, so the object and its mutex outlive the lock. The
    // lock is declared after it and is therefore released first.
    const std::shared_ptr<QdapiObject> obj = impl.globalvar.ptr_qdapi_mgr_->FindQdapi(id.server_id_);
    if (!obj)
        return EC_QD3_NO_DATANODE_OBJECT;
    std::shared_lock<std::shared_mutex> lock(obj->mtx);
    // The handle is tested under the lock and used under the same lock. Testing it earlier would
    // let a holder of the exclusive lock change it between the test and fn.
    if (obj->handle == nullptr)
        return EC_QD3_NO_ACTIVE_NODE;
    return fn(obj->handle, id.original_id_);
}

// Reads the raw records of one tag within a region. *pRecNum is the capacity of pRecArray on entry
// and the number of records delivered on success. It is set to 0 when the result is
// EC_QD3_NO_DATANODE_OBJECT, and keeps the capacity on other failures after the check.
int32 Impl::ar3_query_raw_records(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pRecNum, QD3Record* pRecArray)
{
    int32 nRet = verifier.verify_ar3_query_raw_records(nTagID, pRegion, pRecNum, pRecArray);
    if (nRet != 0)
        return nRet;
    const QD3TimeRegion& r = *pRegion;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_query_raw_records tagid %d time region[%d.%d-%d.%d] req num %d",
                  static_cast<int>(nTagID), r.left.nSec, r.left.nMsec, r.right.nSec, r.right.nMsec, *pRecNum);
    const utility::C3TagIDInfo id(nTagID);
    nRet = preprocess_datanode(true, std::vector<uint32>{id.server_id_});
    if (nRet != 0)
        return nRet;
    // Optional hook, called between preprocessing and the lookup of the connection object. Code
    // run here can therefore change the connection state that OnTagNode then finds.
    if (preprocessed_for_test)
        preprocessed_for_test(std::vector<uint32>{id.server_id_});
    const size_t wanted = static_cast<size_t>(*pRecNum);
    Rec2TrivalContainer records(wanted);
    // The caller's records are converted into the data-node form before the read, so the call
    // starts from their contents. Only the first count entries are copied back afterwards.
    for (size_t i = 0; i < wanted; ++i)
        RecordAdapter::ShadowCopy3To2(pRecArray[i], records.ptr()[i]);
    QDTime start;
    QDTime end;
    ClosedEnds(r, start, end);
    // The data node works on a copy of the count. *pRecNum thus still holds the capacity when the
    // returned count is limited against it.
    int32 count = *pRecNum;
    nRet = OnTagNode(*this, nTagID, true, [&](QDHANDLE h, uint32 local) {
        const int32 rc = ar_query_raw_records(h, local, &start, &end, &count, records.ptr());
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar_query_raw_records tagid %d nRet %d",
                      static_cast<int>(local), rc);
        return rc;
    });
    if (nRet == EC_QD3_NO_DATANODE_OBJECT) {
        *pRecNum = 0;
        return nRet;
    }
    if (nRet != 0)
        return nRet;
    // The count is brought into 0 to capacity before it bounds the copy loop: with room for 100, a
    // returned 120 becomes 100 and a returned -1 becomes 0.
    if (count < 0)
        count = 0;
    if (count > *pRecNum)
        count = *pRecNum;
    *pRecNum = count;
    for (int32 i = 0; i < count; ++i)
        RecordAdapter::ShadowCopy2To3(records.ptr()[i], pRecArray[i]);
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "ar3_query_raw_records tagid %d time region[%d.%d %d.%d] retnum %d nRet %d",
                  static_cast<int>(nTagID), r.left.nSec, r.left.nMsec, r.right.nSec, r.right.nMsec, count, nRet);
    return nRet;
}

// Counts the raw records in the region, using the same closed interval as the raw read. The data
// node writes the count straight into the caller's variable and no records are transferred.
int32 Impl::ar3_query_raw_records_num(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pnRecNum)
{
    int32 nRet = verifier.verify_ar3_query_raw_records_num(nTagID, pRegion, pnRecNum);
    if (nRet != 0)
        return nRet;
    const QD3TimeRegion& r = *pRegion;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_query_raw_records_num  id %d time[%d:%d %d:%d] recnum %d ",
                  static_cast<int>(nTagID), r.left.nSec, r.left.nMsec, r.right.nSec, r.right.nMsec, *pnRecNum);
    QDTime start;
    QDTime end;
    ClosedEnds(r, start, end);
    // Records whether the data-node call was reached. A result of EC_QD3_NO_DATANODE_OBJECT can
    // come from the lookup or from the call itself, and only in the first case is the closing log
    // line left out.
    bool called = false;
    nRet = OnTagNode(*this, nTagID, false, [&](QDHANDLE h, uint32 local) {
        called = true;
        return ar_query_raw_records_number(h, local, &start, &end, pnRecNum);
    });
    if (nRet != EC_QD3_NO_DATANODE_OBJECT || called)
        log_write_msg(m_logfilehandle, API_LL_DEBUG,
                      "ar3_query_raw_records_num done id %d time[%d:%d %d:%d] recnum %d nRet %d",
                      static_cast<int>(nTagID), r.left.nSec, r.left.nMsec, r.right.nSec, r.right.nMsec, *pnRecNum,
                      nRet);
    return nRet;
}

int32 Impl::ar3_query_specify_num_raw_recs(uint32 nTagID, const QD3Time* pTime, bool bHistorical,
                                           int32* pQueryRecNum, QD3Record* pRecArray)
{
    int32 nRet = verifier.verify_ar3_query_specify_num_raw_recs(nTagID, pTime, bHistorical, pQueryRecNum, pRecArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_query_specify_num_raw_recs  id %d time[%d:%d] recnum %d bHistorical %d",
                  static_cast<int>(nTagID), pTime->nSec, pTime->nMsec, *pQueryRecNum, bHistorical ? 1 : 0);
    const utility::C3TagIDInfo id(nTagID);
    nRet = preprocess_datanode(true, std::vector<uint32>{id.server_id_});
    if (nRet != 0)
        return nRet;
    // The capacity is kept aside because the data-node call gets pQueryRecNum itself and may
    // overwrite it. The limit applied after the call needs the original value.
    const int32 wanted = *pQueryRecNum;
    Rec2TrivalContainer records(static_cast<size_t>(wanted));
    for (int32 i = 0; i < wanted; ++i)
        RecordAdapter::ShadowCopy3To2(pRecArray[i], records.ptr()[i]);
    QDTime at = ToQDTime(*pTime);
    nRet = OnTagNode(*this, nTagID, true, [&](QDHANDLE h, uint32 local) {
        const int32 rc = ar_query_specify_num_raw_recs(h, local, &at, bHistorical, pQueryRecNum, records.ptr());
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar_query_specify_num_raw_recs nRet %d", rc);
        return rc;
    });
    if (nRet != 0)
        return nRet;
    // Never more back than the caller's array holds.
    if (*pQueryRecNum > wanted)
        *pQueryRecNum = wanted;
    for (int32 i = 0; i < *pQueryRecNum; ++i)
        RecordAdapter::ShadowCopy2To3(records.ptr()[i], pRecArray[i]);
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "ar3_query_specify_num_raw_recs done  id %d time[%d:%d] recnum %d bHistorical %d nRet %d",
                  static_cast<int>(nTagID), pTime->nSec, pTime->nMsec, *pQueryRecNum, bHistorical ? 1 : 0, nRet);
    return nRet;
}

// Reads nTagNum interpolated records of a single tag; despite its name, nTagNum counts records.
// Each record has its own code in pErrCodeArray, and the other codes stay meaningful when only
// some records fail.
int32 Impl::ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, uint32 nTagID, int32 nTagNum,
                                             QD3Record* pRecArray, int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_ar3_query_interp_records_by_mode(nMode, nTagID, nTagNum, pRecArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_query_interp_records_by_mode mode %d tagid %d nTagNum %d",
                  static_cast<int>(nMode), static_cast<int>(nTagID), nTagNum);
    const utility::C3TagIDInfo id(nTagID);
    // A failure of the whole read is every record's: none was read.
    const auto failAll = [&](int32 code) {
        std::fill(pErrCodeArray, pErrCodeArray + nTagNum, code);
        return code;
    };
    nRet = preprocess_datanode(true, std::vector<uint32>{id.server_id_});
    if (nRet != 0)
        return failAll(nRet);
    Rec2TrivalContainer records(static_cast<size_t>(nTagNum));
    for (int32 i = 0; i < nTagNum; ++i)
        RecordAdapter::ShadowCopy3To2(pRecArray[i], records.ptr()[i]);
    const uint8 mode = RecordAdapter::Qd2InterpQueryMode(nMode);
    nRet = OnTagNode(*this, nTagID, true, [&](QDHANDLE h, uint32 local) {
        const int32 rc = ar_query_interp_records_by_mode(h, mode, local, nTagNum, records.ptr(), pErrCodeArray);
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar_query_interp_records_by_mode mode %d tagid %d nTagNum %d",
                      static_cast<int>(nMode), static_cast<int>(local), nTagNum);
        return rc;
    });
    // Success and the partial code both mean that the per-record codes are to be read one by one.
    // Any other result replaces whatever the call left in the code array.
    if (nRet != 0 && nRet != EC_QD3_AR_INTERP_PARTIAL)
        return failAll(nRet);
    for (int32 i = 0; i < nTagNum; ++i) {
        // A failed record is logged and its entry in pRecArray is left as the caller passed it.
        // Only records with code 0 are copied back.
        if (pErrCodeArray[i] != 0)
            log_write_msg(m_logfilehandle, API_LL_ERROR, "ar_query_interp_records_by_mode some failed index %d errcode %d",
                          i, pErrCodeArray[i]);
        else
            RecordAdapter::ShadowCopy2To3(records.ptr()[i], pRecArray[i]);
    }
    // The result is derived again from the per-record codes, so it replaces the code the data-node
    // call returned.
    nRet = handle_return_code(nTagNum, pErrCodeArray, EC_QD3_AR_INTERP_PARTIAL);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_query_interp_records_by_mode done mode %d tagid %d nTagNum %d",
                  static_cast<int>(nMode), static_cast<int>(nTagID), nTagNum);
    return nRet;
}

// Reads one interpolated record for each of several tags, which may sit on different nodes. Ids,
// records and codes correspond by index.
int32 Impl::ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, int32 nRecNum,
                                                  const uint32* pTagIDArray, QD3Record* pRecArray,
                                                  int32* pErrCodeArray)
{
    int32 nRet =
        verifier.verify_ar3_query_tags_interp_records_by_mode(nMode, nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_query_tags_interp_records_by_mode mode %d nRecNum %d",
                  static_cast<int>(nMode), nRecNum);
    const std::vector<uint32> ids(pTagIDArray, pTagIDArray + nRecNum);
    const std::vector<uint32> named = NamedTagsMarkingOthers(ids, pErrCodeArray);
    // With no id left to read, all node work is skipped and the result comes from the codes
    // already in pErrCodeArray.
    if (!named.empty()) {
        nRet = preprocess_batch(nRecNum, pTagIDArray, pErrCodeArray);
        if (nRet != 0)
            return nRet;
        const uint8 mode = RecordAdapter::Qd2InterpQueryMode(nMode);
        const FailedItemLog failed = {API_LL_ERROR,
                                      "ar_query_tags_interp_records_by_mode some failed index %d errcode %d", false};
        // The lambda works only on the arguments it is handed: count, local ids, records and codes
        // belong to one data-node call, not to the caller's whole arrays. Using nRecNum or
        // pRecArray in it would mix up the two.
        nRet = ReadByNode(*this, ids, pRecArray, pErrCodeArray, EC_QD3_AR_INTERP_PARTIAL, failed,
                          [&](QDHANDLE h, int32 count, uint32* local, QDRecord* records, int32* codes) {
                              const int32 rc =
                                  ar_query_tags_interp_records_by_mode(h, mode, local, count, records, codes);
                              log_write_msg(m_logfilehandle, API_LL_DEBUG,
                                            "ar_query_tags_interp_records_by_mode nRet %d", rc);
                              return rc;
                          });
        if (nRet != 0)
            return nRet;
    }
    nRet = handle_return_code(nRecNum, pErrCodeArray, EC_QD3_AR_INTERP_PARTIAL);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_query_tags_interp_records_by_mode done mode %d nRecNum %d nRet %d",
                  static_cast<int>(nMode), nRecNum, nRet);
    return nRet;
}

int32 Impl::ar3_delete_record(uint32 nTagID, const QD3Time* pTime)
{
    int32 nRet = verifier.verify_ar3_delete_record(nTagID, pTime);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_ERROR, "ar3_delete_record id %d time[%d:%d]", static_cast<int>(nTagID),
                  pTime->nSec, pTime->nMsec);
    QDTime at = ToQDTime(*pTime);
    // Serves the same purpose as in ar3_query_raw_records_num: the closing log line is skipped
    // only if the connection object was not found, not if the data node returned that same code.
    bool called = false;
    nRet = OnTagNode(*this, nTagID, false, [&](QDHANDLE h, uint32 local) {
        called = true;
        return ar_delete_record(h, local, &at);
    });
    if (nRet != EC_QD3_NO_DATANODE_OBJECT || called)
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_delete_record done id %d time[%d:%d] nRet %d",
                      static_cast<int>(nTagID), pTime->nSec, pTime->nMsec, nRet);
    return nRet;
}

// Replaces a stored record of one tag after confirming that the record's type fits the tag. The
// record carries its own time, so no separate time is passed.
int32 Impl::ar3_modify_record(uint32 nTagID, const QD3Record* pRec)
{
    int32 nRet = verifier.verify_ar3_modify_record(nTagID, pRec);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_ERROR, "ar3_modify_record id %d time[%d:%d]", static_cast<int>(nTagID),
                  pRec->nSec, pRec->nMsec);
    // The data-node library replaces the record with the member of the tag's
    // type: one of another type is refused, a type above the last at once.
    if (static_cast<uint32>(pRec->nTagType) > QD3_TAG_TYPE_BLOB)
        return EC_QD3_TYPE_NOT_TAGS;
    Rec2TrivalContainer record(1);
    RecordAdapter::ShadowCopy3To2(*pRec, record.ptr()[0]);
    nRet = OnTagNode(*this, nTagID, false, [&](QDHANDLE h, uint32 local) {
        // The type check and the modification run on the same handle under one shared lock. A
        // non-zero check result is returned as it is and ar_modify_record is not called.
        const int32 typeRet = TagTypeCheck(h)(local, static_cast<uint32>(pRec->nTagType));
        return typeRet != 0 ? typeRet : ar_modify_record(h, local, record.ptr());
    });
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ar3_modify_record done id %d time[%d:%d]", static_cast<int>(nTagID),
                  pRec->nSec, pRec->nMsec);
    return nRet;
}

}  // namespace api
}  // namespace qd3
