#include "ExprFast.h"

#include "ExprLog.h"

namespace qd3 {
namespace api {
namespace expr {

namespace {

#define EXPR_BINARY_OPS(X)                                                                             \
    X(ADD, '+') X(SUB, '-') X(MUL, '*') X(DIV, '/') X(EQ, kOpEq) X(NE, kOpNe) X(GE, kOpGe) X(LE, kOpLe) \
    X(LT, '<') X(GT, '>') X(BAND, '&') X(BOR, '|') X(BXOR, '^') X(SHL, kOpShl) X(SHR, kOpShr)          \
    X(LAND, kOpAnd) X(LOR, kOpOr)

// Steps: the operand of a binary step is the stack (S), a number (N) or a
// tag's record (T).
enum Step : uint8 {
    I_END,
    I_FAIL,
    I_NUM,
    I_TAG,
    I_NEG,
    I_NOT,
    I_BNOT,
    I_COND,
    I_JZ, // pops a condition; zero jumps to step slot
#define STEP_CODES(name, ch) I_##name##_S, I_##name##_N, I_##name##_T,
    EXPR_BINARY_OPS(STEP_CODES)
#undef STEP_CODES
};

// Step of a binary operator code with a stack operand; 0 for none.
uint8 BinaryStep(char op)
{
    switch (op) {
#define STEP_OF(name, ch) \
    case ch:              \
        return I_##name##_S;
        EXPR_BINARY_OPS(STEP_OF)
#undef STEP_OF
    default:
        return 0;
    }
}

bool IsBinaryUnit(const UnitExp& u) { return u.nOpType == UNIT_OPERATOR && BinaryStep(u.value.chOperator) != 0; }

ExprInstr Instr(uint8 code, int32 slot = 0, double num = 0, uint32 tagId = 0)
{
    ExprInstr i;
    i.code = code;
    i.slot = slot;
    i.tagId = tagId;
    i.num = num;
    return i;
}

} // namespace

void CompileFast(ExprInfo& info)
{
    info.prog.clear();
    std::vector<ExprInstr> prog;
    const std::vector<UnitExp>& u = info.lstRpnExp;
    const size_t n = u.size();
    // One chain "I c T a [F c T a]... E b" over the whole text becomes
    // conditional jumps: a taken branch ends the evaluation, as its
    // marker stops the calculation there.
    const bool chain = n > 0 && u[0].IsOp(kMarkIf);
    enum { COND, THEN, ELSE } part = COND;
    size_t jump = 0;
    int depthAfterThen = 0;
    int depth = 0;
    // A step that fails ends a straight text; a chain is left unit by unit.
    auto fail = [&]() {
        if (chain)
            return;
        prog.push_back(Instr(I_FAIL, kErrOperand));
        info.prog.swap(prog);
    };
    for (size_t k = chain ? 1 : 0; k < n; ++k) {
        const UnitExp& x = u[k];
        if (x.nOpType == UNIT_FUNC)
            return;
        if (x.nOpType == UNIT_NUMBER || x.nOpType == UNIT_TAG) {
            if (depth == kValueStackSize)
                return fail();
            bool tag = x.nOpType == UNIT_TAG;
            uint8 code = tag ? I_TAG : I_NUM;
            if (depth >= 1 && k + 1 < n && IsBinaryUnit(u[k + 1])) {
                // Pushed and taken at once: the step of the operator after it.
                code = (uint8)(BinaryStep(u[++k].value.chOperator) + (tag ? 2 : 1));
                --depth;
            }
            prog.push_back(Instr(code, tag ? x.nSlot : 0, tag ? 0 : x.value.fFloat64, tag ? x.value.nTagId : 0));
            ++depth;
            continue;
        }
        char op = x.value.chOperator;
        uint8 code = 0;
        int need = 1, pops = 0;
        switch (op) {
        case '?':
        case '=':
            continue; // no effect
        case kMarkThen:
            if (!chain || part != COND || depth < 1)
                return;
            jump = prog.size();
            prog.push_back(Instr(I_JZ));
            depthAfterThen = --depth;
            part = THEN;
            continue;
        case kMarkElseIf:
        case kMarkElse:
            // An else without an operand keeps its trace line: unit by unit.
            if (!chain || part != THEN || (op == kMarkElse && k + 1 == n))
                return;
            prog.push_back(Instr(I_END));
            prog[jump].slot = (int32)prog.size();
            depth = depthAfterThen;
            part = op == kMarkElse ? ELSE : COND;
            continue;
        case kOpNeg:
            code = I_NEG;
            break;
        case '!':
            code = I_NOT;
            break;
        case '~':
            code = I_BNOT;
            break;
        case ':':
            code = I_COND;
            need = (k + 1 < n && u[k + 1].IsOp('?')) ? 3 : kValueStackSize + 1;
            pops = 2;
            ++k;
            break;
        default:
            code = BinaryStep(op);
            if (code == 0)
                return; // other chains and markers: unit by unit
            need = 2;
            pops = 1;
            break;
        }
        if (depth < need)
            return fail();
        prog.push_back(Instr(code));
        depth -= pops;
    }
    if (chain && part != ELSE)
        return;
    prog.push_back(Instr(I_END));
    info.prog.swap(prog);
}

int32 RunFast(const ExprInfo& info, const QD3Record* recs, double* pRet)
{
    // One jump per step from the step before it (GNU labels as values):
    // each step has its own dispatch, which branch prediction learns.
#define STEP_LABELS(name, ch) &&L_##name##_S, &&L_##name##_N, &&L_##name##_T,
    static const void* const kSteps[] = {&&L_END, &&L_FAIL, &&L_NUM,  &&L_TAG, &&L_NEG,
                                         &&L_NOT, &&L_BNOT, &&L_COND, &&L_JZ,
                                         EXPR_BINARY_OPS(STEP_LABELS)};
#undef STEP_LABELS
    // The top entry lives in tos, the d - 1 below it in st[0 .. d-2]; a
    // pop leaves the popped value in its slot, as the stack of the
    // unit-by-unit evaluation does, since the result is entry 0.
    double st[kValueStackSize];
    st[0] = 0;
    double tos = 0;
    int d = 0;
    LogFileHandle log = ExprLogFor(API_LL_DEBUG);
    double v;
    int32 rc;
    const ExprInstr* const prog = info.prog.data();
    const ExprInstr* p = prog;
#define NEXT() goto* kSteps[(++p)->code]
#define PUSH(x)              \
    do {                     \
        if (d > 0)           \
            st[d - 1] = tos; \
        tos = (x);           \
        ++d;                 \
    } while (0)
    goto* kSteps[p->code];
L_END:
    *pRet = d == 1 ? tos : st[0];
    return 0;
L_FAIL:
    return p->slot;
L_NUM:
    PUSH(p->num);
    NEXT();
L_TAG:
    if (!RecordOperand(recs[p->slot], &v))
        return kErrTagType;
    PUSH(v);
    if (log != nullptr)
        log_write_msg(log, API_LL_DEBUG, "expr: nTagID=%d, nIndex=%d", (int)p->tagId, d - 1);
    NEXT();
L_NEG:
    tos = -tos;
    NEXT();
L_NOT:
    tos = tos == 0 ? 1 : 0;
    NEXT();
L_BNOT:
    if (!IsIntegral(tos))
        return kErrOperand;
    tos = ~ToInt32(tos);
    NEXT();
L_COND:
    tos = st[d - 3] != 0 ? st[d - 2] : tos;
    d -= 2;
    NEXT();
L_JZ:
    v = tos;
    st[--d] = v;
    if (d > 0)
        tos = st[d - 1];
    if (v == 0) {
        p = prog + p->slot;
        goto* kSteps[p->code];
    }
    NEXT();
#define STEP_BODIES(name, ch)                                                                  \
    L_##name##_S:                                                                              \
    if ((rc = EvalBinary(ch, st[d - 2], tos, &v)) != 0)                                        \
        return rc;                                                                             \
    st[d - 1] = tos;                                                                           \
    tos = v;                                                                                   \
    --d;                                                                                       \
    NEXT();                                                                                    \
    L_##name##_N:                                                                              \
    if ((rc = EvalBinary(ch, tos, p->num, &tos)) != 0)                                         \
        return rc;                                                                             \
    NEXT();                                                                                    \
    L_##name##_T:                                                                              \
    if (!RecordOperand(recs[p->slot], &v))                                                     \
        return kErrTagType;                                                                    \
    if (log != nullptr)                                                                        \
        log_write_msg(log, API_LL_DEBUG, "expr: nTagID=%d, nIndex=%d", (int)p->tagId, d);      \
    if ((rc = EvalBinary(ch, tos, v, &tos)) != 0)                                              \
        return rc;                                                                             \
    NEXT();
    EXPR_BINARY_OPS(STEP_BODIES)
#undef STEP_BODIES
#undef PUSH
#undef NEXT
}

} // namespace expr
} // namespace api
} // namespace qd3
