// SPC alarm records: read as alarm records are, without log lines.
#include "AmRecordOps.h"

namespace qd3 {
namespace api {

// Each entry point passes its arguments, output pointers included, to its own verifier check and
// returns a nonzero code from there before a query is started. On 0 it hands over to a record
// template instantiated with SpcKind, which receives this Impl and fills the caller's arrays or
// result set handle. The code of that template is then the result.
int32 Impl::spc3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3SpcRecord* pRecArray,
                                 int32* pErrCodeArray)
{
    const int32 nRet = verifier.verify_spc3_query_snapshots(nRecNum, pTagIDArray, nMask, pRecArray, pErrCodeArray);
    return nRet != 0 ? nRet
                     : QueryRecordSnapshots<SpcKind>(*this, nRecNum, pTagIDArray, nMask, pRecArray, pErrCodeArray);
}

int32 Impl::spc3_query_tag_records(uint32 nTagID, const QD3SPCQuery* pQuery, int64 nMask, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_spc3_query_tag_records(nTagID, pQuery, nMask, phResultSet);
    // The request is dereferenced only in the branch taken after the check returned 0, so a
    // refused pQuery is not touched here.
    return nRet != 0 ? nRet : MakeTagRecordsSet<SpcKind>(*this, nTagID, *pQuery, nMask, phResultSet);
}

int32 Impl::spc3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3SPCQuery* pQuery,
                                        int64 nMask, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_spc3_query_tags_all_records(nTagNum, pTagIDArray, pQuery, nMask, phResultSet);
    return nRet != 0 ? nRet : MakeTagsRecordsSet<SpcKind>(*this, nTagNum, pTagIDArray, *pQuery, nMask, phResultSet);
}

int32 Impl::spc3_query_group_records(uint32 nAlarmGroupID, const QD3SPCQuery* pQuery, int64 nMask,
                                     QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_spc3_query_group_records(nAlarmGroupID, pQuery, nMask, phResultSet);
    return nRet != 0 ? nRet : MakeGroupRecordsSet<SpcKind>(*this, nAlarmGroupID, *pQuery, nMask, phResultSet);
}

}  // namespace api
}  // namespace qd3
