// Expression engine of calculated tags and statistics filters: the parse
// cache of the process (one reference-counted ExprInfo per normalised text
// and parse mode), the queries on a parsed text and its evaluation.
#ifndef QD_TARN_EXPR_H
#define QD_TARN_EXPR_H

#include <map>
#include <mutex>
#include <string>

#include "../../common/api_log_types.h"
#include "ExprFuncFactory.h"
#include "ExprLang.h"
#include "qd3Struct.h"

namespace qd3 {
namespace api {
namespace expr {

// How quoted operands are read; entries of one mode never answer the other.
enum ParseMode {
    PARSE_BY_ID = 0,
};

class CExpr {
public:
    // The one engine of the process, created on first use.
    static CExpr& get_global_var();

    int32 Parse(const char* szExp, QD3HANDLE* pExprHandle);
    int32 FreeHandle(QD3HANDLE exprHandle);
    int32 GetDependTags(QD3HANDLE hExpr, int32* pTagNum, uint32** ppTagIDs);
    int32 GetDependOps(QD3HANDLE hExpr, int32* pOpNum, uint32** ppOps);
    int32 Calculate(QD3HANDLE hExpr, int32 nTagNum, const QD3Record* dependTagRecs, const QD3Record* lastGoodRec,
                    double* pCalcRet);

    // Normalisation of the evaluating parser; the result is the cache key.
    static void FixExpr(std::string& strExp) { FixExprText(strExp, false); }

    // Where the engine's DEBUG and TRACE lines go; NULL (the start) writes none.
    static void SetLogHandle(LogFileHandle h);

    // Number of cached texts (tests).
    size_t CacheSize();

private:
    CExpr() = default;
    int32 ParseIn(ParseMode mode, const char* szExp, QD3HANDLE* pExprHandle);

    using Cache = std::map<std::string, ExprInfo*>;
    std::mutex m_mtx; // the cache and every reference count
    Cache m_mapExprInfo; // key: the mode's digit, then the normalised text
    std::map<const ExprInfo*, Cache::iterator> m_live; // entry of each handle
};

} // namespace expr
} // namespace api
} // namespace qd3

#endif
