// Expression texts whose quoted operands are tag names (the parse of
// expr_parse_ex), with the name lookups answered by a stand-in instead of
// the config centre: a name of digits is that id, "fail..." gives a lookup
// error, anything else an id from its length. The parse goes through the
// same steps as the engine's (normalise, parse with names, compile), then
// the straight-line program and the unit-by-unit evaluation must agree.
#include <cstdlib>
#include <string>
#include <vector>

#include "Expr.h"
#include "ExprFast.h"
#include "fuzz_expr.h"

using namespace qd3::api::expr;

namespace {

int32 stand_in(const std::string& name, uint32* id)
{
    if (name.compare(0, 4, "fail") == 0)
        return 117830;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
        *id = (uint32)std::strtoul(name.substr(0, 9).c_str(), nullptr, 10);
        return 0;
    }
    *id = (1u << 25) | (uint32)name.size();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::ExprInput input = qdfuzz::expr_input(data, size);
    std::string text = input.text.c_str();  // the export takes a C string

    CExpr::FixExpr(text);
    ExprInfo info;
    static const TagNameLookup byName = stand_in;
    if (ParseUnits(text, false, info, &byName) != 0)
        return 0;
    CompileFast(info);
    qdfuzz::expect_same_forms(info, qdfuzz::expr_records(input.kind, input.base, info.vecTagIds.size() + 1));
    return 0;
}
