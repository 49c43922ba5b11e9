// Expression language shared by the evaluating parser (CExpr) and the
// calculation-filter checker (C3CalcFilterExpr): result codes, the parsed
// unit, the operator table, normalisation and the one parse both use.
#ifndef QD_TARN_EXPR_LANG_H
#define QD_TARN_EXPR_LANG_H

#include <functional>
#include <string>
#include <vector>

#include "data_types.h"

namespace qd3 {
namespace api {
namespace expr {

enum ExprCode : int32 {
    kExprOk = 0,
    kErrNullArg = 119501,
    kErrRecCount = 119554,
    kErrDivZero = 116604,  // division by zero
    kErrSyntax = 116605,  // a word not followed by "(", no ")" after a function's "(", or a wrong number of function arguments
    kErrParen = 116606,  // a ")" without "(", or a "(" left open
    kErrOperand = 116607,  // an operator without enough operands, a misplaced operand, or a text ending in an operator
    kErrQuote = 116608,  // a single quote without its closing quote
    kErrEmptyQuote = 116609,  // empty quotes
    kErrNoOperand = 116610,  // a text without any tag or function (an empty text included)
    kErrTagType = 116611,  // a tag operand of type STRING or BLOB (or a type above 7)
    kErrChar = 116612,  // a character outside the expression language (a tab or line break included)
    kErrKeyword = 116615,  // "elseif" or "else" before any "then", or if/then/else counts that do not match
    kErrIfPlace = 116616,  // "if" neither at the start nor right after "("
    kErrFuncArg = 116618,  // a function argument that is not a quoted tag id, or a function without the record it needs
    kErrFuncName = 116619,  // a function name the language does not know
    kErrFiltered = 116620,  // "filextream" filtered the value out (the rise is too steep)
    kErrNoOutput = 116621,  // no value to give: "nooutput()", or no previous archived record for "prevval" and its kin
    kErrNoMemory = 110241,
    kErrNoSnapshotRecord = 111154, // the tag has no snapshot record (a data node's answer)
};

enum UnitType : int32 {
    UNIT_OPERATOR = 0,
    UNIT_NUMBER = 1,
    UNIT_TAG = 2,
    UNIT_FUNC = 3,
};

// Operator codes that are not the operator's own character.
const char kOpEq = '1';
const char kOpNe = '2';
const char kOpGe = '3';
const char kOpLe = '4';
const char kOpShl = '5';
const char kOpShr = '6';
const char kOpAnd = '7';
const char kOpOr = '8';
// A "-" right after "*", "/", "-", "!" or "~": negates the operand after it.
const char kOpNeg = 'N';
// Chain markers: if, then, elseif, else, and the end of a chain.
const char kMarkIf = 'I';
const char kMarkThen = 'T';
const char kMarkElseIf = 'F';
const char kMarkElse = 'E';
const char kMarkEnd = 'H';

// Pending operators of one parse ("(" included) and values of one
// evaluation or dry run.
const int kOpStackSize = 32;
const int kValueStackSize = 256;

struct FuncExpr {
    std::string strFuncName; // lower case
    std::vector<std::string> vecArg;
    void clear()
    {
        strFuncName.clear();
        vecArg.clear();
    }
};

union UnitValue {
    int8 nInt8;
    int16 nInt16;
    int32 nInt32;
    float32 fFloat32;
    float64 fFloat64;
    char chOperator;
    uint32 nTagId;
};

struct UnitExp {
    int32 nOpType;
    UnitValue value;
    FuncExpr funcExpr;
    // Filled by the parse so that an evaluation needs no lookup: for a tag,
    // the position of the first record of its id; for a function, its
    // index in the factory; for a chain marker, the unit after its chain's
    // else-operand (0 when the chain was not closed in order).
    int32 nSlot;

    UnitExp() { clear(); }
    void clear()
    {
        nOpType = UNIT_OPERATOR;
        value.fFloat64 = 0; // all eight bytes
        funcExpr.clear();
        nSlot = 0;
    }
    bool IsOp(char c) const { return nOpType == UNIT_OPERATOR && value.chOperator == c; }
};

// The checker's unit has the same fields.
using TagExp = UnitExp;

// One step of the straight-line form of a text without chains or calls
// (ExprFast.h).
struct ExprInstr {
    uint8 code;
    int32 slot;  // record position of a tag, or the code of a failing step
    uint32 tagId;
    double num;
};

struct ExprInfo {
    std::vector<UnitExp> lstRpnExp; // postfix order
    std::vector<uint32> vecTagIds;  // in text order, repeats kept
    int32 nRefCnt = 0;
    std::vector<ExprInstr> prog;    // empty: evaluated unit by unit
    void* handle = nullptr;         // handed out for it while it is cached
    std::string key;                // its entry in the engine's cache
};

int GetOpPreced(char op);
bool IsOperLeftAssoc(char op);
// True for the characters that may begin a two-character operator.
bool IsDoubleOp(char c);
// Code of the two-character operator a b, or 0 when the pair is none.
char GetDoubleOp(char a, char b);
bool IsOperatorChar(char c);

// int(x): truncation toward zero, the lowest int32 outside its range or for
// not-a-number.
inline int32 ToInt32(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return INT32_MIN;
    return (int32)x;
}
inline bool IsIntegral(double x) { return (double)ToInt32(x) == x; }

// Operators both evaluations compute alike: + - * / the comparisons and the
// shifts. Returns 0 with *pOut, a code, or -1 for an operator not handled.
// Inline, so that a constant op folds the switch away.
__attribute__((always_inline)) inline int32 CommonBinary(char op, double l, double r, double* pOut)
{
    switch (op) {
    case '+':
        *pOut = l + r;
        return 0;
    case '-':
        *pOut = l - r;
        return 0;
    case '*':
        *pOut = l * r;
        return 0;
    case '/':
        if (r == 0)
            return kErrDivZero;
        *pOut = l / r;
        return 0;
    case kOpEq:
        *pOut = l == r ? 1 : 0;
        return 0;
    case kOpNe:
        *pOut = l != r ? 1 : 0;
        return 0;
    case kOpGe:
        *pOut = l >= r ? 1 : 0;
        return 0;
    case kOpLe:
        *pOut = l <= r ? 1 : 0;
        return 0;
    case '<':
        *pOut = l < r ? 1 : 0;
        return 0;
    case '>':
        *pOut = l > r ? 1 : 0;
        return 0;
    case kOpShl:
    case kOpShr: {
        if (!IsIntegral(r) || r < 0 || !IsIntegral(l))
            return kErrOperand;
        int32 n = ToInt32(r) % 32;
        int32 v = ToInt32(l);
        *pOut = op == kOpShl ? (double)(int32)((uint32)v << n) : (double)(v >> n);
        return 0;
    }
    default:
        return -1;
    }
}

// "!", "~" and the negation, in place on the top value: 0, or 116607 for
// "~" of a value that is not integral; -1 for another code.
inline int32 EvalUnary(char op, double* pValue)
{
    double& v = *pValue;
    switch (op) {
    case '!':
        v = v == 0 ? 1 : 0;
        return 0;
    case kOpNeg:
        v = -v;
        return 0;
    case '~':
        if (!IsIntegral(v))
            return kErrOperand;
        v = ~ToInt32(v);
        return 0;
    default:
        return -1;
    }
}

// Removes white space (every kind, or blanks only) and puts "0" before a
// minus that opens the text or follows a looser operator or "(", never
// inside single quotes.
void FixExprText(std::string& s, bool bBlanksOnly);

// Resolves a quoted tag name into its id: 0, or the code that fails the parse.
using TagNameLookup = std::function<int32(const std::string& strName, uint32* pnTagID)>;

// Postfix parse of a normalised text into info (units and tag ids). The
// strict form is the checker's: other codes for some faults, stricter
// operand rules, no end marker, function checks without tag ids. With
// byName, quoted operands are tag names resolved through it; otherwise
// they are decimal ids.
int32 ParseUnits(const std::string& s, bool bStrict, ExprInfo& info, const TagNameLookup* byName = nullptr);

} // namespace expr
} // namespace api
} // namespace qd3

#endif
