// Entry points of the expression exports, with the argument checks of the
// API object's methods of the same names: each export forwards to one of
// them unchanged.
#ifndef QD_TARN_EXPR_API_H
#define QD_TARN_EXPR_API_H

#include "data_types.h"
#include "qd3Struct.h"

namespace qd3 {
namespace api {
namespace expr {
namespace entry {

int32 expr_verify(const char* sz_expr);
int32 expr_parse(const char* sz_expr, QD3HANDLE* pParseResult);
int32 expr_parse_ex(const char* sz_expr, QD3HANDLE* pParseResult);
int32 expr_parse_free(QD3HANDLE parseResult);
int32 expr_get_depend_tags(QD3HANDLE exprHandle, int32* pTagNum, uint32** ppTagIDs);
int32 expr_get_depend_tags_free(uint32* pTagIDs);
int32 expr_get_operations(QD3HANDLE exprHandle, int32* pOpNum, uint32** ppOps);
int32 expr_get_operations_free(uint32* pOps);
int32 expr_calc(const QD3Record* caLastGood, QD3HANDLE parseResult, int32 nTagNum, const QD3Record* pRecArray,
                double* pValue);

} // namespace entry
} // namespace expr
} // namespace api
} // namespace qd3

#endif
