// Expression texts (the language of calculated tags and filters): the
// evaluating parse, the evaluation over records made from the input, and
// the strict checker. The straight-line form of a parse must give the same
// code and value as the evaluation unit by unit.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CalcFilterExpr.h"
#include "Expr.h"
#include "fuzz_input.h"

using namespace qd3::api::expr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    // Tag values: one byte picks the type, two more the value.
    const uint8_t kind = in.take<uint8_t>();
    const int16_t base = in.take<int16_t>();
    qdfuzz::Input::Msg msg = in.rest();
    std::string text(msg.p(), (size_t)msg.len);

    C3CalcFilterExpr::verify(text);

    CExpr& e = CExpr::get_global_var();
    QD3HANDLE h = nullptr;
    if (e.Parse(text.c_str(), &h) != 0)
        return 0;
    const ExprInfo& info = *static_cast<const ExprInfo*>(h);
    std::vector<QD3Record> recs(info.vecTagIds.size() + 1);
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
    double fast = 0, slow = 0;
    int32 rcFast = e.Calculate(h, (int32)info.vecTagIds.size(), recs.data(), nullptr, &fast);
    ExprInfo copy = info;
    copy.prog.clear();
    int32 rcSlow = e.Calculate(&copy, (int32)copy.vecTagIds.size(), recs.data(), nullptr, &slow);
    if (rcFast != rcSlow || (rcFast == 0 && !(fast == slow || (std::isnan(fast) && std::isnan(slow)))))
        abort();
    int32 n = 0;
    uint32* a = nullptr;
    if (e.GetDependOps(h, &n, &a) == 0)
        delete[] a;
    e.FreeHandle(h);
    return 0;
}
