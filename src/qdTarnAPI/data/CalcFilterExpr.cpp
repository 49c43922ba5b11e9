/*
 * Decides whether an expression text is acceptable by parsing it into postfix units and working
 * those through a small value stack. The text is normalised first, and the dry run starts only
 * after a successful parse. The first non-zero code ends the check and goes back to the caller.
 */
#include "CalcFilterExpr.h"

namespace qd3 {
namespace api {
namespace expr {

namespace {

// Dry run of the checker's units; 0 when exactly one value remains.
int32 DryRun(const std::vector<TagExp>& units)
{
    double stack[kValueStackSize];
    int idx = -1;
    const size_t n = units.size();
    for (size_t k = 0; k < n; ++k) {
        const TagExp& u = units[k];
        if (u.nOpType != UNIT_OPERATOR) {
            if (idx + 1 >= kValueStackSize)
                return kErrOperand;
            stack[++idx] = u.nOpType == UNIT_NUMBER ? u.value.fFloat64 : 1;
            continue;
        }
        char op = u.value.chOperator;
        switch (op) {
        case '!':
        case '~':
        case kOpNeg:
            if (idx < 0 || EvalUnary(op, &stack[idx]) != 0)
                return kErrOperand;
            continue;
        case kMarkIf:
        case kMarkThen:
        case kMarkElse:
        case kMarkElseIf:
            // A marker closes a section, which may leave at most one value. Dropping it lets every
            // branch be walked in turn: condition, then-value and else-value leave just the last
            // one.
            if (idx > 0)
                return kErrOperand;
            if (idx == 0)
                --idx;
            continue;
        default:
            break;
        }
        if (idx < 1)
            return kErrOperand;
        double l = stack[idx - 1];
        double r = stack[idx];
        if (op == ':') {
            // Needs three values, with "?" as the very next unit. For 0 5 7 the 7 lands in the
            // lowest slot, idx falls from 2 to 0, and ++k steps over the "?".
            if (k + 1 >= n || !units[k + 1].IsOp('?') || idx < 2)
                return kErrOperand;
            stack[idx - 2] = stack[idx - 2] != 0 ? l : r;
            idx -= 2;
            ++k;
            continue;
        }
        double out;
        int32 rc = CommonBinary(op, l, r, &out);
        if (rc > 0)
            return rc;
        // Negative means CommonBinary left the operator to the caller.
        if (rc < 0) {
            switch (op) {
            case '&':
            case '^':
            case '|':
                if (!IsIntegral(r))
                    return kErrOperand;
                out = op == '&' ? (ToInt32(l) & ToInt32(r))
                                : op == '^' ? (ToInt32(l) ^ ToInt32(r)) : (ToInt32(l) | ToInt32(r));
                break;
            case kOpAnd:
                if (!IsIntegral(r))
                    return kErrOperand;
                out = (ToInt32(l) != 0 && ToInt32(r) != 0) ? 1 : 0;
                break;
            case kOpOr:
                if (!IsIntegral(r) || r < 0)
                    return kErrOperand;
                out = (ToInt32(l) != 0 || ToInt32(r) != 0) ? 1 : 0;
                break;
            default:
                continue; // "?", "=" and the rest: operands needed, no effect
            }
        }
        stack[--idx] = out;
    }
    // An empty unit list leaves idx at -1 and is refused too.
    return idx == 0 ? 0 : kErrOperand;
}

} // namespace

int32 C3CalcFilterExpr::Parse(std::string& strExp, std::vector<TagExp>& lstRpnExpr)
{
    lstRpnExpr.clear();
    FixExpr(strExp);
    ExprInfo info;
    int32 rc = ParseUnits(strExp, true, info);
    // Swapped even when the parse fails, so check the code before using the units.
    lstRpnExpr.swap(info.lstRpnExp);
    return rc;
}

int32 C3CalcFilterExpr::verify(const std::string& expr)
{
    std::string text(expr);
    std::vector<TagExp> units;
    int32 rc = Parse(text, units);
    if (rc != 0)
        return rc;
    // A single unit passes only as a function.
    if (units.size() == 1 && units[0].nOpType != UNIT_FUNC)
        return kErrOperand;
    return DryRun(units);
}

} // namespace expr
} // namespace api
} // namespace qd3
