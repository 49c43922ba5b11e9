/* qdTarnAPI: expressions of calculated tags and statistics filters.
 *
 * A parse handle names one cached parse of a normalised text; parsing the
 * same text again returns the same handle with one more reference, and
 * every successful expr_parse needs one expr_parse_free. Arrays returned by
 * the two queries are released with their own free call. Every call
 * returns 0 or an error code; a handle that is not alive (freed, or never
 * one) gives 119501 and is not touched. Any thread may call with any
 * handle, several at once, and a handle may be freed while other threads
 * use it: their calls under way finish on it, and calls after the last
 * expr_parse_free of it get 119501. */
#ifndef QD3_EXPR_H
#define QD3_EXPR_H

#include "data_types.h"
#include "qd3Struct.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Strict check of a calculated-tag or filter expression (nothing cached). */
QD_EXPORT int32 expr_verify(const char* szExpr);
/* Parses a text whose quoted operands are decimal tag ids. */
QD_EXPORT int32 expr_parse(const char* szExpr, QD3HANDLE* phParseResult);
/* The same for a text whose quoted operands are tag names, resolved through
 * the client's name cache, else the config centre (a failed lookup fails
 * the parse with its code). A function's tag argument stays a quoted id.
 * Texts parsed by name and by id never share a handle. */
QD_EXPORT int32 expr_parse_ex(const char* szExpr, QD3HANDLE* phParseResult);
QD_EXPORT int32 expr_parse_free(QD3HANDLE pParseResult);
/* Tag ids the text reads, in text order with repeats: the records that
 * expr_calc expects, in this order. */
QD_EXPORT int32 expr_get_depend_tags(QD3HANDLE pParseResult, int32* pnTagNum, uint32** ppTagIDArray);
QD_EXPORT int32 expr_get_depend_tags_free(uint32* pTagIDArray);
/* Codes of the + - * / operators (0 1 2 3) in evaluation order. */
QD_EXPORT int32 expr_get_operations(QD3HANDLE pParseResult, int32* pnOpNum, uint32** ppOpArray);
QD_EXPORT int32 expr_get_operations_free(uint32* ppOpArray);
/* Evaluates a parsed text over one record per dependent tag. */
QD_EXPORT int32 expr_calc(const QD3Record* caLastGood, QD3HANDLE pParseResult, int32 nTagNum,
                          const QD3Record* pRecArray, float64* pValue);

#ifdef __cplusplus
}
#endif

#endif
