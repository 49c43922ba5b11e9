/*
 * Puts the expression functions behind two layers. The global functions at the end call the
 * same-named methods of the object from GetImpl, most of them through a macro that turns
 * std::bad_alloc into kErrNoMemory. The functions in namespace entry refuse null pointers where
 * they test for them and pass the work to the shared CExpr object, or to C3CalcFilterExpr for a
 * verify. A parse yields a handle, which the later calls take until expr_parse_free gives it up.
 */
#include "ExprApi.h"

#include <new>

#include "CalcFilterExpr.h"
#include "Expr.h"
#include "qd3Expr.h"
#include "../api/Impl.h"

namespace qd3 {
namespace api {
namespace expr {
namespace entry {

int32 expr_verify(const char* sz_expr)
{
    if (sz_expr == nullptr)
        return kErrNullArg;
    return C3CalcFilterExpr::verify(sz_expr);
}

int32 expr_parse(const char* sz_expr, QD3HANDLE* pParseResult)
{
    // Both pointers are tested before the shared evaluator is reached, so a null gives kErrNullArg
    // and leaves *pParseResult as it was.
    if (sz_expr == nullptr || pParseResult == nullptr)
        return kErrNullArg;
    return CExpr::get_global_var().Parse(sz_expr, pParseResult);
}

int32 expr_parse_ex(const char* sz_expr, QD3HANDLE* pParseResult)
{
    if (sz_expr == nullptr || pParseResult == nullptr)
        return kErrNullArg;
    return CExpr::get_global_var().ParseEx(sz_expr, pParseResult);
}

int32 expr_parse_free(QD3HANDLE parseResult) { return CExpr::get_global_var().FreeHandle(parseResult); }

int32 expr_get_depend_tags(QD3HANDLE exprHandle, int32* pTagNum, uint32** ppTagIDs)
{
    if (pTagNum == nullptr || ppTagIDs == nullptr)
        return kErrNullArg;
    return CExpr::get_global_var().GetDependTags(exprHandle, pTagNum, ppTagIDs);
}

// Releases with delete[], so pTagIDs must be an array that came from new[] and may be released
// once. Null is accepted, since delete[] ignores it.
int32 expr_get_depend_tags_free(uint32* pTagIDs)
{
    delete[] pTagIDs;
    return 0;
}

int32 expr_get_operations(QD3HANDLE exprHandle, int32* pOpNum, uint32** ppOps)
{
    if (pOpNum == nullptr || ppOps == nullptr)
        return kErrNullArg;
    return CExpr::get_global_var().GetDependOps(exprHandle, pOpNum, ppOps);
}

int32 expr_get_operations_free(uint32* pOps)
{
    delete[] pOps;
    return 0;
}

// caLastGood and the handle are not tested here, so a null caLastGood reaches Calculate as it is.
// It comes first in this signature but fourth in the call to Calculate.
int32 expr_calc(const QD3Record* caLastGood, QD3HANDLE parseResult, int32 nTagNum, const QD3Record* pRecArray,
                double* pValue)
{
    if (pRecArray == nullptr || pValue == nullptr)
        return kErrNullArg;
    return CExpr::get_global_var().Calculate(parseResult, nTagNum, pRecArray, caLastGood, pValue);
}

} // namespace entry
} // namespace expr
} // namespace api
} // namespace qd3

using qd3::api::GetImpl;

// No exception leaves the library: a failed allocation is a code.
#define EXPR_EXPORT_BODY(call)          \
    try {                               \
        return call;                    \
    } catch (const std::bad_alloc&) {   \
        return qd3::api::expr::kErrNoMemory; \
    }

// The macro supplies the whole body: the return sits inside the try block, so both paths leave
// with a code.
int32 expr_verify(const char* szExpr) { EXPR_EXPORT_BODY(GetImpl().expr_verify(szExpr)) }

int32 expr_parse(const char* szExpr, QD3HANDLE* phParseResult)
{
    EXPR_EXPORT_BODY(GetImpl().expr_parse(szExpr, phParseResult))
}

int32 expr_parse_ex(const char* szExpr, QD3HANDLE* phParseResult)
{
    EXPR_EXPORT_BODY(GetImpl().expr_parse_ex(szExpr, phParseResult))
}

int32 expr_parse_free(QD3HANDLE pParseResult) { EXPR_EXPORT_BODY(GetImpl().expr_parse_free(pParseResult)) }

int32 expr_get_depend_tags(QD3HANDLE pParseResult, int32* pnTagNum, uint32** ppTagIDArray)
{
    EXPR_EXPORT_BODY(GetImpl().expr_get_depend_tags(pParseResult, pnTagNum, ppTagIDArray))
}

int32 expr_get_depend_tags_free(uint32* pTagIDArray) { return GetImpl().expr_get_depend_tags_free(pTagIDArray); }

int32 expr_get_operations(QD3HANDLE pParseResult, int32* pnOpNum, uint32** ppOpArray)
{
    EXPR_EXPORT_BODY(GetImpl().expr_get_operations(pParseResult, pnOpNum, ppOpArray))
}

int32 expr_get_operations_free(uint32* ppOpArray) { return GetImpl().expr_get_operations_free(ppOpArray); }

int32 expr_calc(const QD3Record* caLastGood, QD3HANDLE pParseResult, int32 nTagNum, const QD3Record* pRecArray,
                float64* pValue)
{
    EXPR_EXPORT_BODY(GetImpl().expr_calc(caLastGood, pParseResult, nTagNum, pRecArray, pValue))
}
