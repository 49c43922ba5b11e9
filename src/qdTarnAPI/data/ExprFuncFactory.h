// Built-in functions of the expression language: the argument check used
// while parsing and the calculation used while evaluating, one stateless
// object per function, found by name through the factory.
#ifndef QD_TARN_EXPR_FUNC_FACTORY_H
#define QD_TARN_EXPR_FUNC_FACTORY_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExprLang.h"
#include "qd3Struct.h"

namespace qd3 {
namespace api {
namespace expr {

struct FuncValue {
    int32 nRet = 0;
    double dValue = 0;
};

using RecordMap = std::map<uint32, QD3Record>;

class CFuncBase {
public:
    virtual ~CFuncBase() = default;
    // Check used by the evaluating parser; may rewrite the arguments and
    // appends the tag ids it reads to pExprInfo->vecTagIds.
    virtual int32 Validate(std::vector<std::string>& vecArg, ExprInfo* pExprInfo);
    // The same check without recording tag ids (the checker's).
    virtual int32 Validate(std::vector<std::string>& vecArg);
    virtual FuncValue Calc(const std::vector<std::string>& vecArg, const RecordMap& mapRec) const;
};

enum BuildFuncIndex {
    FUNC_INDEX_FIL_EXTREAM = 0,
    FUNC_INDEX_TAG_YEAR,
    FUNC_INDEX_TAG_MONTH,
    FUNC_INDEX_TAG_DAY,
    FUNC_INDEX_TAG_HOUR,
    FUNC_INDEX_TAG_MINUTE,
    FUNC_INDEX_TAG_SECOND,
    FUNC_INDEX_TAG_WEEKDAY,
    FUNC_INDEX_TAG_YEARDAY,
    FUNC_INDEX_TAG_DAYSEC,
    FUNC_INDEX_BAD_VALUE,
    FUNC_INDEX_NO_OUTPUT,
    FUNC_INDEX_PREV_VALUE,
    FUNC_INDEX_TAG_UNIXSEC,
    FUNC_INDEX_PREV_UNIXSEC,
    FUNC_INDEX_PREV_MS,
    FUNC_INDEX_PREV_BAD_VALUE,
    FUNC_INDEX_NONE_RECORD,
    FUNC_INDEX_COUNT
};

extern const char* const g_szBuildInFuncName[FUNC_INDEX_COUNT];

class CFuncFactory {
public:
    virtual ~CFuncFactory();
    // The one factory of the process, created on the first call.
    static CFuncFactory& GetInstance();
    // Exact, case-sensitive name; NULL for none.
    static CFuncBase* CreateFunc(const std::string& strFuncName);
    // Index of the name, -1 for none.
    static int FindFunc(const std::string& strFuncName);
    CFuncBase* GetFunc(int nIndex) const { return m_table[nIndex]; }

private:
    CFuncFactory();
    std::unique_ptr<CFuncBase> m_pFuncFilExtream, m_pFuncTagYear, m_pFuncTagMonth, m_pFuncTagDay,
        m_pFuncTagHour, m_pFuncTagMinute, m_pFuncTagSecond, m_pFuncTagWeekDay, m_pFuncTagYearDay,
        m_pFuncTagDaySec, m_pFuncBadValue, m_pFuncNoOutput, m_pFuncPrevValue, m_pFuncTagUnixsec,
        m_pFuncPrevUnixsec, m_pFuncPrevMs, m_pFuncPrevBadVal, m_pSearchRecordExist;
    CFuncBase* m_table[FUNC_INDEX_COUNT];
};

// Tag id of a function argument: the C text-to-int conversion.
uint32 ArgTagId(const std::string& s);
// More than two characters, a single quote at each end and none between.
bool IsTagName(const std::string& strArg);
// Replaces a quoted text by what lies between its first and last quote.
void EraseSingleQuote(std::string& str);
// Check of the functions that take one quoted tag id.
int32 ValidateOneTag(std::vector<std::string>& vecArg, ExprInfo* pExprInfo);
int32 ValidateOneTag(std::vector<std::string>& vecArg);

// Local broken-down time of nSec: 110192 negative, 110191 NULL out,
// 110193 conversion failed. mSecond is left as it is.
int32 expr_convert_sec_to_rdtime(int nSec, QD3TimeStamp* pRDTime);

} // namespace expr
} // namespace api
} // namespace qd3

#endif
