// Shared by the expression targets: records made from the input, and the
// check that a parse's straight-line program and its unit-by-unit
// evaluation give the same code and value.
#ifndef QD_FUZZ_EXPR_H
#define QD_FUZZ_EXPR_H

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Expr.h"
#include "fuzz_input.h"

namespace qdfuzz {

// The input of an expression target: one byte picks the records' type, two
// more their values, the rest is the text.
struct ExprInput {
    uint8_t kind;
    int16_t base;
    std::string text;
};
inline ExprInput expr_input(const uint8_t* data, size_t size)
{
    Input in(data, size);
    ExprInput e;
    e.kind = in.take<uint8_t>();
    e.base = in.take<int16_t>();
    Input::Msg msg = in.rest();
    e.text.assign(msg.p(), (size_t)msg.len);
    return e;
}

// n records; one byte picks the type, two more the values.
inline std::vector<QD3Record> expr_records(uint8_t kind, int16_t base, size_t n)
{
    std::vector<QD3Record> recs(n);
    for (size_t k = 0; k < recs.size(); ++k) {
        QD3Record& r = recs[k];
        r.nTagType = (QD3_TAG_TYPE)(kind % 9);
        r.nSec = base * 1000 + (int32)k;
        r.nQuality = (uint16)(base + k);
        r.value.nInt8 = (int8)(base + k);
        r.value.nInt16 = (int16)(base + k);
        r.value.nInt32 = base + (int32)k;
        r.value.fFloat32 = (float)base / 3 + k;
        r.value.fFloat64 = (double)base / 7 + k;
        r.value.nDigital = (int8)(base - k);
    }
    return recs;
}

// Evaluates info both ways over recs (one per dependent tag, plus one);
// aborts when they differ.
inline void expect_same_forms(const qd3::api::expr::ExprInfo& info, const std::vector<QD3Record>& recs)
{
    qd3::api::expr::CExpr& e = qd3::api::expr::CExpr::get_global_var();
    const int32 n = (int32)info.vecTagIds.size();
    double fast = 0, slow = 0;
    const int32 rcFast = e.CalculateInfo(info, n, recs.data(), nullptr, &fast);
    qd3::api::expr::ExprInfo copy = info;
    copy.prog.clear();
    const int32 rcSlow = e.CalculateInfo(copy, n, recs.data(), nullptr, &slow);
    if (rcFast != rcSlow || (rcFast == 0 && !(fast == slow || (std::isnan(fast) && std::isnan(slow)))))
        std::abort();
}

}  // namespace qdfuzz

#endif
