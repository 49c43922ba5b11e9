// Straight-line evaluation of parsed texts without function calls and with
// no chain or one if/then/else chain over the whole text, the common case
// of calculated tags and filters.
// The units become a flat program once, at parse time: stack depths are
// known then, so a step that lacks operands or overflows the stack becomes
// a step that fails with the evaluator's code at the same point, operands
// that are numbers or tags fold into the operator that takes them, and the
// evaluation is one switch per step. Results and codes are those of the
// unit-by-unit evaluation.
#ifndef QD_TARN_EXPR_FAST_H
#define QD_TARN_EXPR_FAST_H

#include "ExprLang.h"
#include "qd3Struct.h"

namespace qd3 {
namespace api {
namespace expr {

// Fills info.prog when the text qualifies; leaves it empty otherwise.
void CompileFast(ExprInfo& info);

// Evaluates info.prog (not empty) over the records.
int32 RunFast(const ExprInfo& info, const QD3Record* recs, double* pRet);

// A record's value as an operand: false for types that have none.
inline bool RecordOperand(const QD3Record& r, double* pValue)
{
    switch (r.nTagType) {
    case QD3_TAG_TYPE_INT8:
        *pValue = r.value.nInt8;
        return true;
    case QD3_TAG_TYPE_INT16:
        *pValue = r.value.nInt16;
        return true;
    case QD3_TAG_TYPE_INT32:
        *pValue = r.value.nInt32;
        return true;
    case QD3_TAG_TYPE_FLOAT32:
        *pValue = r.value.fFloat32;
        return true;
    case QD3_TAG_TYPE_FLOAT64:
        *pValue = r.value.fFloat64;
        return true;
    case QD3_TAG_TYPE_DIGITAL:
        *pValue = r.value.nDigital;
        return true;
    default:
        return false;
    }
}

// A binary operator of the evaluation: 0 with *pOut, a code, or -1 for a
// code that is no binary operator.
__attribute__((always_inline)) inline int32 EvalBinary(char op, double l, double r, double* pOut)
{
    int32 rc = CommonBinary(op, l, r, pOut);
    if (rc >= 0)
        return rc;
    switch (op) {
    case '&':
    case '|':
        if (!IsIntegral(l) || !IsIntegral(r))
            return kErrOperand;
        *pOut = op == '&' ? (ToInt32(l) & ToInt32(r)) : (ToInt32(l) | ToInt32(r));
        return 0;
    case '^':
        if (!IsIntegral(r))
            return kErrOperand;
        *pOut = ToInt32(l) ^ ToInt32(r);
        return 0;
    case kOpAnd:
        *pOut = (ToInt32(l) != 0 && ToInt32(r) != 0) ? 1 : 0;
        return 0;
    case kOpOr:
        *pOut = (ToInt32(l) != 0 || ToInt32(r) != 0) ? 1 : 0;
        return 0;
    default:
        return -1;
    }
}

} // namespace expr
} // namespace api
} // namespace qd3

#endif
