// Helpers of the expression tests: records, a parse-evaluate-free round
// through the exports, and the postfix form of a parse as text.
#ifndef QD_TEST_EXPR_UTIL_H
#define QD_TEST_EXPR_UTIL_H

#include <cstdio>
#include <string>
#include <vector>

#include "Expr.h"
#include "qd3Expr.h"

namespace exprtest {

inline QD3Record Rec(double v, int32 nSec = 0, uint16 nQuality = 192)
{
    QD3Record r{};
    r.nTagType = QD3_TAG_TYPE_FLOAT64;
    r.value.fFloat64 = v;
    r.nSec = nSec;
    r.nQuality = nQuality;
    return r;
}

struct Result {
    int32 rc;
    double value;
};

// Parses, evaluates over recs (one per dependent tag) and frees.
inline Result Eval(const std::string& text, const std::vector<QD3Record>& recs = {})
{
    QD3HANDLE h = nullptr;
    Result r{expr_parse(text.c_str(), &h), 0};
    if (r.rc != 0)
        return r;
    QD3Record none{};
    r.rc = expr_calc(nullptr, h, (int32)recs.size(), recs.empty() ? &none : recs.data(), &r.value);
    expr_parse_free(h);
    return r;
}

// Evaluates with one FLOAT64 record per value.
inline Result EvalValues(const std::string& text, const std::vector<double>& values)
{
    std::vector<QD3Record> recs;
    for (double v : values)
        recs.push_back(Rec(v));
    return Eval(text, recs);
}

// Units in postfix order: numbers by %g, tags quoted, calls with their
// arguments, operators by their codes ("N" a negation).
inline std::string Rpn(QD3HANDLE h)
{
    using namespace qd3::api::expr;
    std::string out;
    for (const UnitExp& u : CExpr::get_global_var().InfoOf(h)->lstRpnExp) {
        if (!out.empty())
            out += ' ';
        char buf[64];
        switch (u.nOpType) {
        case UNIT_NUMBER:
            snprintf(buf, sizeof(buf), "%g", u.value.fFloat64);
            out += buf;
            break;
        case UNIT_TAG:
            out += "'" + std::to_string(u.value.nTagId) + "'";
            break;
        case UNIT_FUNC: {
            out += u.funcExpr.strFuncName + "(";
            for (size_t k = 0; k < u.funcExpr.vecArg.size(); ++k)
                out += (k ? "," : "") + u.funcExpr.vecArg[k];
            out += ")";
            break;
        }
        default:
            out += u.value.chOperator;
        }
    }
    return out;
}

} // namespace exprtest

#endif
