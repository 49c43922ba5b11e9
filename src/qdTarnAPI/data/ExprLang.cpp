/*
 * Turns expression text into units in reverse Polish order with a shunting-yard parser.
 * FixExprText comes first: it drops blanks and writes a zero before a minus that has no left
 * operand. ParseUnits then runs Parser, which sends operands straight to the output and holds
 * operators on a stack until precedence or a parenthesis releases them. The keywords of an if
 * chain become marker units that learn where their chain ends. Last, each tag unit gets the index
 * of its id in vecTagIds, by which the evaluation finds the record.
 */
#include "ExprLang.h"

#include <cstdlib>
#include <cstring>

#include "ExprFuncFactory.h"

namespace qd3 {
namespace api {
namespace expr {

// A higher number binds tighter. The levels differ from C in that "<" and ">" stand above ">=" and
// "<=": 'a'>='b'<'c' groups as 'a'>=('b'<'c').
int GetOpPreced(char op)
{
    switch (op) {
    case kOpNeg:
        return 13;
    case '!':
    case '~':
        return 12;
    case '*':
    case '/':
    case '%':
        return 11;
    case '+':
    case '-':
        return 10;
    case kOpShl:
    case kOpShr:
        return 9;
    case '<':
    case '>':
        return 8;
    case kOpGe:
    case kOpLe:
        return 7;
    case kOpEq:
    case kOpNe:
        return 6;
    case '&':
        return 5;
    case '^':
        return 4;
    case '|':
        return 3;
    case kOpAnd:
        return 2;
    case kOpOr:
        return 1;
    default: // "?", ":", "=", "("
        return 0;
    }
}

// False for the prefix operators and for "?", ":" and "=". Operator then releases just what binds
// strictly tighter, so a "?" stays on the stack when its ":" arrives.
bool IsOperLeftAssoc(char op)
{
    switch (op) {
    case '*':
    case '/':
    case '%':
    case '+':
    case '-':
    case kOpShl:
    case kOpShr:
    case '<':
    case '>':
    case kOpGe:
    case kOpLe:
    case kOpEq:
    case kOpNe:
    case '&':
    case '^':
    case '|':
    case kOpAnd:
    case kOpOr:
        return true;
    default:
        return false;
    }
}

bool IsDoubleOp(char c) { return c == '&' || c == '<' || c == '=' || c == '>' || c == '|'; }

// Returns 0 when the two characters form no operator, and the caller then keeps the single one.
// Not-equal is written "<>".
char GetDoubleOp(char a, char b)
{
    switch (a) {
    case '>':
        return b == '=' ? kOpGe : b == '>' ? kOpShr : 0;
    case '<':
        return b == '=' ? kOpLe : b == '>' ? kOpNe : b == '<' ? kOpShl : 0;
    case '=':
        return b == '=' ? kOpEq : 0;
    case '|':
        return b == '|' ? kOpOr : 0;
    case '&':
        return b == '&' ? kOpAnd : 0;
    default:
        return 0;
    }
}

// The test for '\0' is needed because strchr also finds the terminator of its string.
bool IsOperatorChar(char c) { return c != '\0' && strchr("+-/*!><=&^|~?:", c) != nullptr; }

namespace {

// Plain ranges keep the result independent of the C locale and of negative char values, which
// isalpha and its relatives do not accept.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Characters after which a minus is a subtraction from an inserted zero.
bool ZeroBeforeMinus(char c) { return c != '\0' && strchr("+><=&^|?:(", c) != nullptr; }
// Characters after which a minus negates the operand that follows.
bool IsNegPrefix(char c) { return c != '\0' && strchr("*/-!~", c) != nullptr; }

// Shunting-yard state of one parse.
class Parser {
public:
    // The text, the result and the lookup are held by reference or pointer, so they must outlive
    // the parser. A null lookup means that quoted tags are numeric ids.
    Parser(const std::string& s, bool bStrict, ExprInfo& info, const TagNameLookup* byName)
        : s_(s), n_(s.size()), strict_(bStrict), byName_(byName), info_(info), out_(info.lstRpnExp)
    {
    }

    // The first character picks the reader, which moves i past what it took. An error ends the
    // parse at once and leaves the units produced so far in the output.
    int32 Run()
    {
        size_t i = 0;
        while (i < n_) {
            char c = s_[i];
            int32 rc;
            if (strict_ && c == ' ') {
                ++i;
                continue;
            }
            if (IsLetter(c))
                rc = Word(i);
            else if (IsDigit(c))
                rc = Number(i);
            else if (c == '\'')
                rc = Tag(i);
            else if (c == '(') {
                rc = PushRaw('(');
                ++i;
            } else if (c == ')') {
                rc = CloseParen();
                ++i;
            } else if (IsOperatorChar(c))
                rc = Operator(i);
            else
                rc = strict_ ? kErrChar : kErrSyntax;
            if (rc != 0)
                return rc;
        }
        // The strict mode wants at least one tag or function: 1+2 is refused although it could be
        // calculated.
        if (strict_ && !tagSeen_ && !funcSeen_)
            return kErrNoOperand;
        // The end marker goes out before the operators still waiting, to separate the chain from
        // them. if('1')then(2)else(3)+4 ends with the units 3, 4, marker, "+".
        if (!strict_ && nIf_ > 0 && nOp_ > 0)
            EmitOp(kMarkEnd);
        while (nOp_ > 0) {
            char t = ops_[--nOp_];
            // A "(" that is still on the stack was never closed.
            if (t == '(')
                return kErrParen;
            EmitOp(t);
        }
        // Each "if" and "elseif" needs a "then", and each "if" an "else". One if, one elseif, two
        // thens and one else pass, as 1+1=2 and 1=1. Only the totals are compared here, not the
        // order.
        if (nElseIf_ + nIf_ != nThen_ || nIf_ != nElse_)
            return strict_ ? kErrKeyword : kErrParen;
        return 0;
    }

private:
    void EmitOp(char op)
    {
        // nOpType keeps the default of a new unit, so that default has to be the operator type.
        out_.emplace_back();
        out_.back().value.chOperator = op;
    }

    int32 PushRaw(char op)
    {
        // Open parentheses and waiting operators share this fixed stack, so deep nesting alone can
        // fill it.
        if (nOp_ == kOpStackSize)
            return kErrOperand;
        ops_[nOp_++] = op;
        return 0;
    }

    int32 CloseParen()
    {
        while (nOp_ > 0) {
            char t = ops_[--nOp_];
            if (t == '(') {
                // The group of an "else" closes its chain.
                if (!chains_.empty() && chains_.back().elseDepth == nOp_)
                    EndChain();
                return 0;
            }
            EmitOp(t);
        }
        return kErrParen;
    }

    // The markers of the innermost open chain learn where the chain ends.
    void EndChain()
    {
        // The slot is the index just past the last unit of the chain.
        for (size_t m : chains_.back().markers)
            out_[m].nSlot = (int32)out_.size();
        chains_.pop_back();
    }

    void Mark(char marker)
    {
        EmitOp(marker);
        // Markers are remembered by index because out_ may reallocate as it grows. A keyword
        // outside an open chain still emits its marker but gets no end slot.
        if (!chains_.empty())
            chains_.back().markers.push_back(out_.size() - 1);
    }

    // A keyword or a function call; i moves past what was read.
    int32 Word(size_t& i)
    {
        size_t e = i;
        while (e < n_ && IsLetter(s_[e]))
            ++e;
        if (e == n_)
            return kErrOperand;
        std::string word = s_.substr(i, e - i);
        // Keywords and function names are thereby case-insensitive: TagYear matches "tagyear".
        for (char& ch : word)
            if (ch >= 'A' && ch <= 'Z')
                ch = (char)(ch - 'A' + 'a');
        if (s_[e] != '(')
            return kErrSyntax;
        if (word == "if") {
            // An "if" may stand at the start of the text or directly after "(", so a chain inside
            // a larger expression needs its own parentheses.
            if (i != 0 && s_[i - 1] != '(')
                return strict_ ? kErrIfPlace : kErrSyntax;
            chains_.emplace_back();
            Mark(kMarkIf);
            ++nIf_;
        } else if (word == "then") {
            Mark(kMarkThen);
            ++nThen_;
        } else if (word == "elseif" || word == "else") {
            if (strict_ && nThen_ == 0)
                return kErrKeyword;
            bool bElseIf = word == "elseif";
            Mark(bElseIf ? kMarkElseIf : kMarkElse);
            ++(bElseIf ? nElseIf_ : nElse_);
            // Taken before the "(" of the else-group is pushed, so CloseParen sees the same depth
            // again once that group is closed.
            if (!bElseIf && !chains_.empty() && chains_.back().elseDepth < 0)
                chains_.back().elseDepth = nOp_;
        } else {
            return Function(word, e, i);
        }
        // The keyword's operand is read as an ordinary parenthesised group.
        i = e;
        return 0;
    }

    // A call: the arguments run to the first ")" (calls do not nest).
    int32 Function(std::string& word, size_t open, size_t& i)
    {
        // The first ")" counts even inside quotes, so an argument cannot contain one.
        size_t close = s_.find(')', open + 1);
        if (close == std::string::npos)
            return kErrSyntax;
        // The added comma closes the last argument. The list '5',3 becomes '5',3, and yields two
        // parts; an empty list becomes a lone comma and yields none.
        std::string list = s_.substr(open + 1, close - open - 1) + ",";
        std::vector<std::string> args;
        // An empty part ends the list.
        for (size_t p = 0;;) {
            size_t comma = list.find(',', p);
            if (comma == std::string::npos || comma == p)
                break;
            args.push_back(list.substr(p, comma - p));
            p = comma + 1;
        }
        int idx = CFuncFactory::FindFunc(word);
        if (idx < 0)
            return kErrFuncName;
        CFuncBase* f = CFuncFactory::GetInstance().GetFunc(idx);
        // The strict check records no tag ids. The other one appends them to vecTagIds, and both
        // may rewrite args, so the arguments are stored after this call.
        int32 rc = strict_ ? f->Validate(args) : f->Validate(args, &info_);
        if (rc != 0)
            return rc;
        out_.emplace_back();
        UnitExp& u = out_.back();
        u.nOpType = UNIT_FUNC;
        u.funcExpr.strFuncName.swap(word);
        u.funcExpr.vecArg.swap(args);
        // Keeps the factory index, so the function can be fetched later without another search by
        // name.
        u.nSlot = idx;
        funcSeen_ = true;
        i = close + 1;
        return 0;
    }

    // Digits and dots; the value is the longest prefix that reads as a number.
    int32 Number(size_t& i)
    {
        size_t e = i;
        while (e < n_ && (IsDigit(s_[e]) || s_[e] == '.'))
            ++e;
        // The copy holds digits and dots alone, which stops strtod from reading an exponent: in
        // 2e3 the number is 2 and the "e" starts a word.
        std::string run = s_.substr(i, e - i);
        if (strict_ && e < n_ && s_[e] == '\'')
            return kErrOperand;
        out_.emplace_back();
        out_.back().nOpType = UNIT_NUMBER;
        out_.back().value.fFloat64 = strtod(run.c_str(), nullptr);
        i = e;
        return 0;
    }

    int32 Tag(size_t& i)
    {
        tagSeen_ = true;
        size_t q = s_.find('\'', i + 1);
        if (q == std::string::npos)
            return kErrQuote;
        if (q == i + 1)
            return kErrEmptyQuote;
        // Two operands without an operator between them, such as '5'3, are refused in strict mode.
        if (strict_ && q + 1 < n_ && (IsDigit(s_[q + 1]) || s_[q + 1] == '\''))
            return kErrOperand;
        std::string text = s_.substr(i + 1, q - i - 1);
        uint32 id = 0;
        if (byName_ == nullptr) {
            id = (uint32)(int32)strtol(text.c_str(), nullptr, 10);
        } else {
            int32 rc = (*byName_)(text, &id);
            if (rc != 0)
                return rc;
        }
        out_.emplace_back();
        out_.back().nOpType = UNIT_TAG;
        out_.back().value.nTagId = id;
        // Every occurrence is appended, so an id used twice is listed twice.
        info_.vecTagIds.push_back(id);
        i = q + 1;
        return 0;
    }

    int32 Operator(size_t& i)
    {
        char c = s_[i];
        char op = c;
        size_t len = 1;
        if (IsDoubleOp(c)) {
            if (i + 1 == n_)
                return kErrOperand;
            char d = GetDoubleOp(c, s_[i + 1]);
            if (d != 0) {
                op = d;
                len = 2;
            }
        }
        char prev = i > 0 ? s_[i - 1] : '\0';
        // A zero would be wrong after these characters: 2*-3 would read 2*0-3 and give -3, where
        // negation gives -6. After "+" the zero works, since 2+0-3 is still -1.
        if (op == '-' && IsNegPrefix(prev))
            op = kOpNeg;
        // Beyond the start of the text, the strict mode refuses "!" and "~" after an operand, and
        // wants a digit, quote, "(" or minus next. A function name directly after them is thus
        // refused.
        if (strict_ && (op == '!' || op == '~') && i != 0) {
            char next = i + 1 < n_ ? s_[i + 1] : '\0';
            if (IsDigit(prev) || prev == '\'' || prev == ')')
                return kErrOperand;
            if (!IsDigit(next) && next != '\'' && next != '(' && next != '-')
                return kErrOperand;
        }
        i += len;
        // A prefix operator has no left operand, so it takes nothing off the stack.
        if (op != '!' && op != '~' && op != kOpNeg) {
            bool left = IsOperLeftAssoc(op);
            int prec = GetOpPreced(op);
            while (nOp_ > 0) {
                char t = ops_[nOp_ - 1];
                if (t == '(')
                    break;
                int pt = GetOpPreced(t);
                // Equal precedence releases a left-associative operator: 8-3-2 becomes 8 3 - 2 -
                // and gives 3. For 'a'?'b':'c' both signs have level 0 and stay, so the units end
                // with ":" and then "?", the order CompileFast looks for.
                if (!(left ? pt >= prec : prec < pt))
                    break;
                EmitOp(t);
                --nOp_;
            }
        }
        return PushRaw(op);
    }

    const std::string& s_;
    const size_t n_;
    const bool strict_;
    const TagNameLookup* byName_;
    ExprInfo& info_;
    std::vector<UnitExp>& out_;
    char ops_[kOpStackSize];
    int nOp_ = 0;
    int nIf_ = 0, nThen_ = 0, nElseIf_ = 0, nElse_ = 0;
    bool tagSeen_ = false, funcSeen_ = false;
    // Open if/then/else chains, innermost last: their markers, and the
    // operator depth of their else-group's "(" once "else" was read.
    struct Chain {
        std::vector<size_t> markers;
        // -1 means that no "else" was read yet; no stack depth can equal it.
        int elseDepth = -1;
    };
    std::vector<Chain> chains_;
};

} // namespace

// Blanks go inside quotes too, but no zero is inserted there, so a minus in a quoted name
// survives. The look back uses the last character kept, not the one before in the source: "( -3)+
// -2" becomes "(0-3)+0-2".
void FixExprText(std::string& s, bool bBlanksOnly)
{
    std::string out;
    out.reserve(s.size() + 8);
    bool inQuote = false;
    for (char c : s) {
        if (bBlanksOnly ? c == ' ' : IsSpace(c))
            continue;
        if (c == '-' && !inQuote && (out.empty() || ZeroBeforeMinus(out.back())))
            out.push_back('0');
        if (c == '\'')
            inQuote = !inQuote;
        out.push_back(c);
    }
    s.swap(out);
}

// The parser appends to info without clearing it, so info should come in empty. After an error its
// contents are incomplete.
int32 ParseUnits(const std::string& s, bool bStrict, ExprInfo& info, const TagNameLookup* byName)
{
    int32 rc = Parser(s, bStrict, info, byName).Run();
    if (rc != 0)
        return rc;
    // First record of each tag id, for the evaluation.
    for (UnitExp& u : info.lstRpnExp) {
        if (u.nOpType != UNIT_TAG)
            continue;
        // The first match wins, so repeated tags share a slot: '7'+'5'+'7' lists 7, 5, 7 and gets
        // the slots 0, 1, 0. RunFast indexes the records with this slot, so they have to be in the
        // order of vecTagIds.
        for (size_t k = 0; k < info.vecTagIds.size(); ++k) {
            if (info.vecTagIds[k] == u.value.nTagId) {
                u.nSlot = (int32)k;
                break;
            }
        }
    }
    return 0;
}

} // namespace expr
} // namespace api
} // namespace qd3
