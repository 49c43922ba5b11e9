// Expression engine of calculated tags and statistics filters: the parse
// cache of the process (one reference-counted ExprInfo per normalised text
// and parse mode), the queries on a parsed text and its evaluation.
#ifndef QD_TARN_EXPR_H
#define QD_TARN_EXPR_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../common/api_log_types.h"
#include "../../common/live_handles.h"
#include "ExprFuncFactory.h"
#include "ExprLang.h"
#include "qd3Struct.h"

namespace qd3 {
namespace api {
namespace expr {

// How quoted operands are read; entries of one mode never answer the other.
enum ParseMode {
    PARSE_BY_ID = 0,
    PARSE_BY_NAME = 1,
};

class CExpr {
public:
    // The one engine of the process, created on first use.
    static CExpr& get_global_var();

    int32 Parse(const char* szExp, QD3HANDLE* pExprHandle);
    // Quoted operands are tag names, resolved through the API object's
    // name cache (else the config centre); a function's tag argument stays
    // a quoted id.
    int32 ParseEx(const char* szExp, QD3HANDLE* pExprHandle);
    int32 FreeHandle(QD3HANDLE exprHandle);
    int32 GetDependTags(QD3HANDLE hExpr, int32* pTagNum, uint32** ppTagIDs);
    int32 GetDependOps(QD3HANDLE hExpr, int32* pOpNum, uint32** ppOps);
    int32 Calculate(QD3HANDLE hExpr, int32 nTagNum, const QD3Record* dependTagRecs, const QD3Record* lastGoodRec,
                    double* pCalcRet);
    // Calculate on a parse result that need not be a handle (tests compare
    // the straight-line program with the unit-by-unit evaluation).
    int32 CalculateInfo(const ExprInfo& info, int32 nTagNum, const QD3Record* dependTagRecs,
                        const QD3Record* lastGoodRec, double* pCalcRet);

    // The functions that read the data nodes and the config centre through
    // the API object (ExprServerFunc.cpp).
    enum RecItem { REC_ITEM_VALUE = 0, REC_ITEM_UNIXSEC = 1, REC_ITEM_MS = 2, REC_ITEM_QUALITY = 3 };
    static double GetValue(const QD3Record& record);
    // The item of the tag's newest archived record that is not its snapshot.
    FuncValue PrevRec(uint32 nTagId, RecItem nItem);
    // The code of the tag's snapshot read (111154: it has none); value 0.
    FuncValue SearchRecordExist(uint32 nTagId);
    // The extreme-value filter: vecRec holds the filtered tag's record of
    // the evaluation (none when it has no record among the inputs).
    FuncValue FilExtream(int32 nFilTagId, const std::string& strCalcName, int32 nInterval, double fValue,
                         const QD3Record* lastGoodRec, const std::vector<QD3Record>& vecRec);
    // record passes unless its rise from a recent good reference of the
    // calculated tag nCalcId is steeper than fValue per second: the last
    // good output when given, else the tag's snapshot, else its history
    // older than queryRec.
    int32 QuerySpecRecord(uint32 nCalcId, int32 nInterval, double fValue, const QD3Record& record,
                          const QD3Record& queryRec, bool bFirstUsed, const QD3Record* lastGoodRec,
                          FuncValue* funcValue);

    // Normalisation of the evaluating parser; the result is the cache key.
    static void FixExpr(std::string& strExp) { FixExprText(strExp, false); }

    // Where the engine's DEBUG and TRACE lines go; NULL (the start) writes none.
    static void SetLogHandle(LogFileHandle h);

    // Number of cached texts (tests).
    size_t CacheSize();
    // The parse result of a live handle, else null (tests).
    const ExprInfo* InfoOf(QD3HANDLE hExpr);

private:
    CExpr() = default;
    int32 ParseIn(ParseMode mode, const char* szExp, QD3HANDLE* pExprHandle);
    // One tag name to its id through the API object.
    static int32 LookupTagId(const std::string& strName, uint32* pnTagID);
    // A live handle's parse result lent for the length of a call, so a free
    // on another thread cannot delete it under the call; p is null for a
    // handle that is not alive.
    struct Held {
        Held(CExpr& e, QD3HANDLE hExpr) : hold(e.m_live, hExpr), p(static_cast<ExprInfo*>(hold.get())) {}
        qdcommon::LiveHandles::Hold hold;
        ExprInfo* p;
    };
    static void DestroyInfo(void* p);

    using Cache = std::map<std::string, ExprInfo*>;
    std::mutex m_mtx; // the cache and every parse's count of handles
    Cache m_mapExprInfo; // key: the mode's digit, then the normalised text
    // The parse result of each live handle (family 2). A free deletes it at
    // once, or when the last call still evaluating it ends.
    qdcommon::LiveHandles m_live{2, &CExpr::DestroyInfo};
};

} // namespace expr
} // namespace api
} // namespace qd3

#endif
