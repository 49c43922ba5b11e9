// Expression texts (the language of calculated tags and filters): the
// evaluating parse, the evaluation over records made from the input, and
// the strict checker. The straight-line form of a parse must give the same
// code and value as the evaluation unit by unit.
#include <string>

#include "CalcFilterExpr.h"
#include "Expr.h"
#include "fuzz_expr.h"

using namespace qd3::api::expr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qdfuzz::ExprInput input = qdfuzz::expr_input(data, size);
    const std::string& text = input.text;

    C3CalcFilterExpr::verify(text);

    CExpr& e = CExpr::get_global_var();
    QD3HANDLE h = nullptr;
    if (e.Parse(text.c_str(), &h) != 0)
        return 0;
    const ExprInfo& info = *e.InfoOf(h);
    qdfuzz::expect_same_forms(info, qdfuzz::expr_records(input.kind, input.base, info.vecTagIds.size() + 1));
    int32 n = 0;
    uint32* a = nullptr;
    if (e.GetDependOps(h, &n, &a) == 0)
        delete[] a;
    e.FreeHandle(h);
    return 0;
}
