// Strict check of the expression stored with a calculated tag or as the
// filter of a statistics tag: a parse that refuses texts without tags or
// functions, adjacent operands and misplaced keywords or unary operators,
// then a dry run with every tag and function taken as 1. Reads no records
// and keeps no state, so any thread may call it.
#ifndef QD_TARN_CALC_FILTER_EXPR_H
#define QD_TARN_CALC_FILTER_EXPR_H

#include <string>
#include <vector>

#include "ExprLang.h"

namespace qd3 {
namespace api {
namespace expr {

class C3CalcFilterExpr {
public:
    // 0 when the text is acceptable, else the code of its first fault.
    static int32 verify(const std::string& expr);
    // Normalises strExp in place and fills lstRpnExpr in postfix order.
    static int32 Parse(std::string& strExp, std::vector<TagExp>& lstRpnExpr);
    // Blanks removed (tabs and line breaks stay, to be refused), "0" put
    // before a minus that opens the text or follows a looser operator or "(".
    static void FixExpr(std::string& strExp) { FixExprText(strExp, true); }
};

} // namespace expr
} // namespace api
} // namespace qd3

#endif
