/*
 * Implements the built-in functions that an expression can call. The parser finds a function's
 * index by its lower-case name, fetches the object from the factory table and has it check the
 * arguments, which also strips the quotes from a tag argument. Calc later works on those stripped
 * arguments and looks the tag's record up by id. Functions whose evaluation belongs to the engine
 * have a check here but inherit the default Calc. One process-wide factory owns the objects, which
 * hold no state.
 */
#include "ExprFuncFactory.h"

#include <cstdlib>
#include <cstring>

#include "data_quality.h"
#include "os/os.h"
#include "velora.h"

namespace qd3 {
namespace api {
namespace expr {

// The position of a name is its function index, so this list, BuildFuncIndex and m_table must keep
// the same order: "tagunixsec" is entry 13 in all three. Names are lower case because the parser
// lowers a word before it searches.
const char* const g_szBuildInFuncName[FUNC_INDEX_COUNT] = {
    "filextream", "tagyear",    "tagmonth", "tagday",      "taghour", "tagminute",
    "tagsecond",  "tagweekday", "tagyearday", "tagdaysec", "badval",  "nooutput",
    "prevval",    "tagunixsec", "prevunixsec", "prevms",   "prevbadval", "nonerecord",
};

// Text that does not start with a number gives 0, and a negative one wraps: "-1" becomes
// 4294967295. Parser::Tag converts numeric tags the same way, so both agree on the id.
uint32 ArgTagId(const std::string& s) { return (uint32)(int32)strtol(s.c_str(), nullptr, 10); }

// The default accepts whatever arguments it gets, so a function with rules of its own has to
// override both overloads.
int32 CFuncBase::Validate(std::vector<std::string>&, ExprInfo*) { return 0; }
int32 CFuncBase::Validate(std::vector<std::string>&) { return 0; }
// Answers success with value 0. The engine must therefore handle the functions it evaluates itself
// before it gets here, as no error would tell it otherwise.
FuncValue CFuncBase::Calc(const std::vector<std::string>&, const RecordMap&) const { return FuncValue(); }

// The search from index 1 has to meet its first quote at the last character. '12' finds it at 3,
// which is size 4 minus 1, and passes; '1'2' finds it at 2 of 5 characters and fails.
bool IsTagName(const std::string& strArg)
{
    return strArg.size() > 2 && strArg.front() == '\'' && strArg.back() == '\'' &&
           strArg.find('\'', 1) == strArg.size() - 1;
}

// Text without two quotes, or with nothing between them, stays unchanged. For '12' the quotes are
// at 0 and 3, so two characters from index 1 remain.
void EraseSingleQuote(std::string& str)
{
    size_t first = str.find('\'');
    size_t last = str.rfind('\'');
    if (first != std::string::npos && last != first && last - first > 1)
        str = str.substr(first + 1, last - first - 1);
}

namespace {

// Checks one quoted tag argument in place; records its id when asked.
int32 CheckTagArg(std::string& arg, ExprInfo* pExprInfo)
{
    // The form is checked while the quotes are still there. Since they are erased next, a second
    // check of the same vector fails with kErrFuncArg.
    if (!IsTagName(arg))
        return kErrFuncArg;
    EraseSingleQuote(arg);
    if (arg.empty())
        return kErrFuncArg;
    if (pExprInfo != nullptr)
        pExprInfo->vecTagIds.push_back(ArgTagId(arg));
    return 0;
}

} // namespace

int32 ValidateOneTag(std::vector<std::string>& vecArg, ExprInfo* pExprInfo)
{
    // A wrong number of arguments is a syntax error, while a badly formed argument gives
    // kErrFuncArg.
    if (vecArg.size() != 1)
        return kErrSyntax;
    return CheckTagArg(vecArg[0], pExprInfo);
}

int32 ValidateOneTag(std::vector<std::string>& vecArg) { return ValidateOneTag(vecArg, nullptr); }

int32 expr_convert_sec_to_rdtime(int nSec, QD3TimeStamp* pRDTime)
{
    // The OS layer's conversion has the same codes, in the same order.
    QDTimeStamp ts;
    memset(&ts, 0, sizeof(ts));
    // A null output is handed on as null so that the OS layer reports it with its own code, and
    // the copies below are not reached.
    int32 rc = convert_sec_to_rdtime(nSec, pRDTime == nullptr ? nullptr : &ts);
    if (rc != 0)
        return rc;
    pRDTime->year = ts.year;
    pRDTime->month = ts.month;
    pRDTime->day = ts.day;
    pRDTime->hour = ts.hour;
    pRDTime->minute = ts.minute;
    pRDTime->second = ts.second;
    pRDTime->timezone = ts.timezone;
    return 0;
}

namespace {

// Functions of one quoted tag id whose evaluation belongs to the engine.
class CFuncOneTag : public CFuncBase {
public:
    int32 Validate(std::vector<std::string>& vecArg, ExprInfo* pExprInfo) override
    {
        return ValidateOneTag(vecArg, pExprInfo);
    }
    // Needed beside the other overload: without it the strict parser would fall back on the base
    // version, which accepts anything.
    int32 Validate(std::vector<std::string>& vecArg) override { return ValidateOneTag(vecArg); }
};

// Functions of one tag computed from that tag's record.
class CFuncTagRecord : public CFuncOneTag {
public:
    FuncValue Calc(const std::vector<std::string>& vecArg, const RecordMap& mapRec) const override
    {
        FuncValue v;
        if (vecArg.size() != 1) {
            v.nRet = kErrFuncArg;
            return v;
        }
        // The argument has lost its quotes in Validate, so it converts directly to the key of the
        // record map. A tag without a record is an argument error, not a zero.
        auto it = mapRec.find(ArgTagId(vecArg[0]));
        if (it == mapRec.end()) {
            v.nRet = kErrFuncArg;
            return v;
        }
        v.nRet = FromRecord(it->second, &v.dValue);
        // FromRecord may have written a value even when it failed, so the value is reset to keep a
        // failed result at 0.
        if (v.nRet != 0)
            v.dValue = 0;
        return v;
    }

protected:
    virtual int32 FromRecord(const QD3Record& rec, double* pValue) const = 0;
};

// One field of the record's local calendar time.
template <int32 QD3TimeStamp::*Field>
class CFuncTagTime : public CFuncTagRecord {
    int32 FromRecord(const QD3Record& rec, double* pValue) const override
    {
        QD3TimeStamp ts;
        // The field is read even when the conversion fails, so the structure has to be zeroed
        // first.
        memset(&ts, 0, sizeof(ts));
        int32 rc = expr_convert_sec_to_rdtime(rec.nSec, &ts);
        *pValue = ts.*Field;
        return rc;
    }
};

// A calendar figure of the OS layer.
template <int (*Fn)(int32, int32*)>
class CFuncTagOs : public CFuncTagRecord {
    int32 FromRecord(const QD3Record& rec, double* pValue) const override
    {
        int32 n = 0;
        int32 rc = Fn(rec.nSec, &n);
        *pValue = n;
        return rc;
    }
};

class CFuncTagUnixsec : public CFuncTagRecord {
    int32 FromRecord(const QD3Record& rec, double* pValue) const override
    {
        *pValue = rec.nSec;
        return 0;
    }
};

// Bad quality is the answer here and not a failure: the call succeeds with 1 for a record that is
// not good and 0 for a good one.
class CFuncBadValue : public CFuncTagRecord {
    int32 FromRecord(const QD3Record& rec, double* pValue) const override
    {
        *pValue = is_quality_good(rec.nQuality) ? 0 : 1;
        return 0;
    }
};

// Inherits the check that accepts any arguments, so a call with some is reported when it is
// calculated. Without arguments the result is the code kErrNoOutput, which a caller must tell
// apart from a real error.
class CFuncNoOutput : public CFuncBase {
public:
    FuncValue Calc(const std::vector<std::string>& vecArg, const RecordMap&) const override
    {
        FuncValue v;
        v.nRet = vecArg.empty() ? kErrNoOutput : kErrFuncArg;
        return v;
    }
};

class CFuncFilExtream : public CFuncBase {
public:
    int32 Validate(std::vector<std::string>& vecArg, ExprInfo* pExprInfo) override
    {
        // Four arguments are required, but just the first is checked, as a quoted tag; the other
        // three stay as written.
        if (vecArg.size() != 4)
            return kErrSyntax;
        return CheckTagArg(vecArg[0], pExprInfo);
    }
    int32 Validate(std::vector<std::string>& vecArg) override { return Validate(vecArg, nullptr); }
};

using CFuncTagYear = CFuncTagTime<&QD3TimeStamp::year>;
using CFuncTagMonth = CFuncTagTime<&QD3TimeStamp::month>;
using CFuncTagDay = CFuncTagTime<&QD3TimeStamp::day>;
using CFuncTagHour = CFuncTagTime<&QD3TimeStamp::hour>;
using CFuncTagMinute = CFuncTagTime<&QD3TimeStamp::minute>;
using CFuncTagSecond = CFuncTagTime<&QD3TimeStamp::second>;
using CFuncTagWeekDay = CFuncTagOs<os_get_weekday>;
using CFuncTagYearDay = CFuncTagOs<os_get_yearday>;
using CFuncTagDaySec = CFuncTagOs<os_get_daysec>;
// Read the servers; the engine evaluates them itself.
using CFuncPrevValue = CFuncOneTag;
using CFuncPrevUnixsec = CFuncOneTag;
using CFuncPrevMs = CFuncOneTag;
using CFuncPrevBadVal = CFuncOneTag;
using CFuncSearchRecordExist = CFuncOneTag;

} // namespace

// m_table copies raw pointers out of the unique_ptr members, so it must be declared after them in
// the class: members are initialised in declaration order. Its entries follow BuildFuncIndex. A
// new function needs an enum value, a name and a table entry at the same position.
CFuncFactory::CFuncFactory()
    : m_pFuncFilExtream(new CFuncFilExtream), m_pFuncTagYear(new CFuncTagYear),
      m_pFuncTagMonth(new CFuncTagMonth), m_pFuncTagDay(new CFuncTagDay), m_pFuncTagHour(new CFuncTagHour),
      m_pFuncTagMinute(new CFuncTagMinute), m_pFuncTagSecond(new CFuncTagSecond),
      m_pFuncTagWeekDay(new CFuncTagWeekDay), m_pFuncTagYearDay(new CFuncTagYearDay),
      m_pFuncTagDaySec(new CFuncTagDaySec), m_pFuncBadValue(new CFuncBadValue),
      m_pFuncNoOutput(new CFuncNoOutput), m_pFuncPrevValue(new CFuncPrevValue),
      m_pFuncTagUnixsec(new CFuncTagUnixsec), m_pFuncPrevUnixsec(new CFuncPrevUnixsec),
      m_pFuncPrevMs(new CFuncPrevMs), m_pFuncPrevBadVal(new CFuncPrevBadVal),
      m_pSearchRecordExist(new CFuncSearchRecordExist),
      m_table{m_pFuncFilExtream.get(), m_pFuncTagYear.get(),     m_pFuncTagMonth.get(),
              m_pFuncTagDay.get(),     m_pFuncTagHour.get(),     m_pFuncTagMinute.get(),
              m_pFuncTagSecond.get(),  m_pFuncTagWeekDay.get(),  m_pFuncTagYearDay.get(),
              m_pFuncTagDaySec.get(),  m_pFuncBadValue.get(),    m_pFuncNoOutput.get(),
              m_pFuncPrevValue.get(),  m_pFuncTagUnixsec.get(),  m_pFuncPrevUnixsec.get(),
              m_pFuncPrevMs.get(),     m_pFuncPrevBadVal.get(),  m_pSearchRecordExist.get()}
{
}

CFuncFactory::~CFuncFactory() = default;

CFuncFactory& CFuncFactory::GetInstance()
{
    // Never destroyed: parses and evaluations may run while the process exits.
    static CFuncFactory* s_pFactory = new CFuncFactory;
    return *s_pFactory;
}

int CFuncFactory::FindFunc(const std::string& strFuncName)
{
    for (int i = 0; i < FUNC_INDEX_COUNT; ++i)
        if (strFuncName == g_szBuildInFuncName[i])
            return i;
    return -1;
}

// The object returned belongs to the factory and is shared, so a caller must not delete it.
CFuncBase* CFuncFactory::CreateFunc(const std::string& strFuncName)
{
    int i = FindFunc(strFuncName);
    return i < 0 ? nullptr : GetInstance().GetFunc(i);
}

} // namespace expr
} // namespace api
} // namespace qd3
