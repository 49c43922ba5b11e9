// Exports of the client-side statistics.
#include "../api/ExportRules.h"
#include "../api/Impl.h"
#include "TarnAPI.h"

using qd3::api::GetImpl;
using qd3::api::Guarded;

// Both exports forward their arguments unchanged to the Impl instance from inside Guarded, and
// differ only in which variant of the calculation they call.
QD_API int32 st3_tag_stats_calc(uint32 nTagID, const QD3StRelatedParam* pParam, double* pfValue)
{
    return Guarded([&] { return GetImpl().st3_tag_stats_calc(nTagID, pParam, pfValue); });
}

QD_API int32 st3_tag_stats_calc_ex(uint32 nTagID, const QD3StRelatedParam* pParam, double* pfValue)
{
    return Guarded([&] { return GetImpl().st3_tag_stats_calc_ex(nTagID, pParam, pfValue); });
}
