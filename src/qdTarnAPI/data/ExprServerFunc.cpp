// The expression functions that reach beyond the evaluation's records: the
// previous archived record of a tag, whether a tag has a snapshot, and the
// extreme-value filter of calculated tags. They read the data nodes and the
// config centre through the API object, on the caller's thread.
//
// Every record handed to a read is zero-filled: it serves only as output and
// carries no string or blob buffer that a read could write through.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Expr.h"
#include "../api/Impl.h"

namespace qd3 {
namespace api {
namespace expr {

namespace {

// Newest time a history read can name: every archived record is at or
// before it.
const int32 kLatestSec = 2147483646;
// Quality of a good output of a calculated tag.
const uint16 kGoodQuality = 192;
// Class mask of calculated tags.
const int64 kCalcClassMask = int64(1) << QD3_TAG_CLASS_CALC;

QD3Record ZeroRecord()
{
    QD3Record r;
    std::memset(&r, 0, sizeof(r));
    return r;
}

// The tag's snapshot: the call's result, the tag's own code when that is 0.
int32 ReadSnapshot(uint32 nTagId, QD3Record* pSnapshot)
{
    *pSnapshot = ZeroRecord();
    int32 code = 0;
    const int32 rc = GetImpl().sn3_query_snapshots(1, &nTagId, pSnapshot, &code);
    return rc != 0 ? rc : code;
}

// Up to *pnCount archived records at or before t, newest first.
int32 ReadBackward(uint32 nTagId, int32 nSec, int16 nMsec, int32* pnCount, QD3Record* pRecs)
{
    for (int32 i = 0; i < *pnCount; ++i)
        pRecs[i] = ZeroRecord();
    QD3Time t;
    t.nSec = nSec;
    t.nMsec = nMsec;
    return GetImpl().ar3_query_specify_num_raw_recs(nTagId, &t, true, pnCount, pRecs);
}

int64 MsOf(const QD3Record& r) { return int64(r.nSec) * 1000 + r.nMsec; }

// A reference is recent when it is not older than the interval before the
// record (seconds compared first, then milliseconds).
bool IsRecent(const QD3Record& reference, const QD3Record& record, int32 nInterval)
{
    const int64 edge = int64(record.nSec) - nInterval;
    return reference.nSec > edge || (reference.nSec == edge && reference.nMsec >= record.nMsec);
}

// Rise per whole second from the reference to the record; a rise that is
// not a number is never too steep.
bool TooSteep(const QD3Record& reference, const QD3Record& record, double fValue)
{
    const double rise = (CExpr::GetValue(record) - CExpr::GetValue(reference)) /
                        static_cast<double>(int64(record.nSec) - reference.nSec);
    return rise > fValue;
}

}  // namespace

int32 CExpr::LookupTagId(const std::string& strName, uint32* pnTagID)
{
    return GetImpl().tag3_query_id_by_name(strName.c_str(), pnTagID);
}

double CExpr::GetValue(const QD3Record& record)
{
    switch (record.nTagType) {
    case QD3_TAG_TYPE_INT8:
        return record.value.nInt8;
    case QD3_TAG_TYPE_INT16:
        return record.value.nInt16;
    case QD3_TAG_TYPE_INT32:
        return record.value.nInt32;
    case QD3_TAG_TYPE_FLOAT32:
        return record.value.fFloat32;
    case QD3_TAG_TYPE_FLOAT64:
        return record.value.fFloat64;
    case QD3_TAG_TYPE_DIGITAL:
        return static_cast<int8>(record.value.nDigital);
    default:
        return 0;
    }
}

FuncValue CExpr::PrevRec(uint32 nTagId, RecItem nItem)
{
    FuncValue fv;
    QD3Record snapshot;
    fv.nRet = ReadSnapshot(nTagId, &snapshot);
    if (fv.nRet != 0)
        return fv;
    QD3Record recs[2];
    int32 n = 2;
    fv.nRet = ReadBackward(nTagId, kLatestSec, 0, &n, recs);
    if (fv.nRet != 0)
        return fv;
    if (n <= 0) {
        fv.nRet = kErrNoOutput;
        return fv;
    }
    const QD3Record* chosen = &recs[0];
    if (recs[0].nSec == snapshot.nSec && recs[0].nMsec == snapshot.nMsec) {
        // The snapshot is archived already: the value before it is older.
        if (n < 2) {
            fv.nRet = kErrNoOutput;
            return fv;
        }
        chosen = &recs[1];
    }
    switch (nItem) {
    case REC_ITEM_VALUE:
        fv.dValue = GetValue(*chosen);
        break;
    case REC_ITEM_UNIXSEC:
        fv.dValue = chosen->nSec;
        break;
    case REC_ITEM_MS:
        fv.dValue = chosen->nMsec;
        break;
    case REC_ITEM_QUALITY:
        fv.dValue = chosen->nQuality;
        break;
    }
    return fv;
}

FuncValue CExpr::SearchRecordExist(uint32 nTagId)
{
    QD3Record snapshot = ZeroRecord();
    int32 code = 0;
    FuncValue fv;
    fv.nRet = GetImpl().sn3_query_snapshots(1, &nTagId, &snapshot, &code);
    return fv;
}

FuncValue CExpr::FilExtream(int32 nFilTagId, const std::string& strCalcName, int32 nInterval, double fValue,
                            const QD3Record* lastGoodRec, const std::vector<QD3Record>& vecRec)
{
    (void)nFilTagId;  // its record is the one in vecRec
    FuncValue fv;
    if (vecRec.empty()) {
        fv.nRet = kErrNullArg;
        return fv;
    }
    const QD3Record& record = vecRec[0];
    if (record.nQuality != kGoodQuality) {
        fv.dValue = GetValue(record);
        return fv;
    }
    QD3TagBasicInfo info;
    std::memset(&info, 0, sizeof(info));
    std::strncpy(info.szTagName, strCalcName.c_str(), sizeof(info.szTagName) - 1);
    int32 error = 0;
    fv.nRet = GetImpl().tag3_query_tags_basic_info_by_name(kCalcClassMask, 1, &info, &error);
    if (fv.nRet != 0)
        return fv;
    QuerySpecRecord(info.nTagID, nInterval, fValue, record, record, true, lastGoodRec, &fv);
    return fv;
}

int32 CExpr::QuerySpecRecord(uint32 nCalcId, int32 nInterval, double fValue, const QD3Record& record,
                             const QD3Record& queryRec, bool bFirstUsed, const QD3Record* lastGoodRec,
                             FuncValue* funcValue)
{
    *funcValue = FuncValue();
    auto pass = [&] {
        funcValue->dValue = GetValue(record);
        return 0;
    };
    auto fail = [&](int32 code) {
        funcValue->nRet = code;
        return code;
    };
    if (lastGoodRec != nullptr) {
        if (IsRecent(*lastGoodRec, record, nInterval) && TooSteep(*lastGoodRec, record, fValue))
            return fail(kErrFiltered);
        return pass();
    }
    QD3Record reference;
    if (bFirstUsed) {
        const int32 rc = ReadSnapshot(nCalcId, &reference);
        if (rc == kErrNoSnapshotRecord)
            return pass();
        if (rc != 0)
            return fail(rc);
    } else {
        reference = queryRec;
    }
    // A reference of bad quality sends the search back through the history,
    // always to records strictly older than the last one examined, so it
    // ends once the history runs out or leaves the interval. A loop rather
    // than a call per record: a long bad stretch cannot exhaust the stack.
    for (bool bExamine = bFirstUsed;; bExamine = true) {
        if (bExamine) {
            if (!IsRecent(reference, record, nInterval))
                return pass();
            if (reference.nQuality == kGoodQuality)
                return TooSteep(reference, record, fValue) ? fail(kErrFiltered) : pass();
        }
        const int64 before = MsOf(reference) - 1;
        if (before < 0)
            return pass();
        int32 n = 1;
        QD3Record older;
        const int32 rc = ReadBackward(nCalcId, static_cast<int32>(before / 1000), static_cast<int16>(before % 1000),
                                      &n, &older);
        if (rc != 0)
            return fail(rc);
        if (n <= 0)
            return pass();
        reference = older;
    }
}

}  // namespace expr
}  // namespace api
}  // namespace qd3
