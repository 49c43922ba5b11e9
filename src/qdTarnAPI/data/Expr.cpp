#include "Expr.h"

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "data_quality.h"

#include "ExprFast.h"
#include "ExprLog.h"

namespace qd3 {
namespace api {
namespace expr {

std::atomic<LogFileHandle> g_exprLog{nullptr};

namespace {

const size_t kNone = (size_t)-1;

// Postfix evaluation of one parsed text on a fixed stack of doubles.
class Evaluator {
public:
    Evaluator(CExpr& engine, const ExprInfo& info, const QD3Record* recs, const QD3Record* lastGood)
        : engine_(engine), units_(info.lstRpnExp), n_(info.lstRpnExp.size()), ids_(info.vecTagIds), recs_(recs),
          lastGood_(lastGood)
    {
        stack_[0] = 0; // the result of a text that pushes nothing
    }

    int32 Run(double* pRet)
    {
        size_t cur = 0;
        bool end = false;
        while (cur < n_ && !end) {
            if (!needCalc_) {
                // A taken branch of a chain whose end is unknown (markers
                // out of order): skip to the end marker of the text.
                size_t h = Find(cur, kMarkEnd, kMarkEnd);
                if (h == kNone)
                    break;
                needCalc_ = true;
                cur = h + 1;
                continue;
            }
            int32 rc = Step(cur, end);
            if (rc != 0)
                return rc;
            ++cur;
        }
        *pRet = stack_[0];
        return 0;
    }

private:
    bool MarkerAt(size_t k, char m) const { return k < n_ && units_[k].IsOp(m); }

    // A taken branch is done: the chain's value is on the stack, and the
    // evaluation goes on after the chain's else-operand, the chain being
    // one operand of what surrounds it.
    void BranchTaken(size_t& cur)
    {
        const size_t chainEnd = ChainEnd(cur);
        if (chainEnd != kNone)
            cur = chainEnd - 1;
        else
            needCalc_ = false;
    }

    // The unit after the else-operand of the chain of the marker at k.
    size_t ChainEnd(size_t k) const
    {
        const int32 e = units_[k].nSlot;
        return e > 0 && (size_t)e <= n_ ? (size_t)e : kNone;
    }

    // First unit at or after from that is the marker a or b.
    size_t Find(size_t from, char a, char b) const
    {
        for (size_t k = from; k < n_; ++k)
            if (units_[k].IsOp(a) || units_[k].IsOp(b))
                return k;
        return kNone;
    }

    int32 Push(double v)
    {
        if (idx_ + 1 >= kValueStackSize)
            return kErrOperand;
        stack_[++idx_] = v;
        return 0;
    }

    int32 Step(size_t& cur, bool& end)
    {
        const UnitExp& u = units_[cur];
        switch (u.nOpType) {
        case UNIT_NUMBER:
            return Push(u.value.fFloat64);
        case UNIT_TAG:
            return TagValue(u);
        case UNIT_FUNC:
            return Function(u);
        default:
            return Operator(u.value.chOperator, cur, end);
        }
    }

    int32 TagValue(const UnitExp& u)
    {
        double v;
        if (!RecordOperand(recs_[u.nSlot], &v))
            return kErrTagType;
        int32 rc = Push(v);
        if (rc == 0)
            EXPR_LOG(API_LL_DEBUG, "expr: nTagID=%d, nIndex=%d", (int)u.value.nTagId, idx_);
        return rc;
    }

    int32 Function(const UnitExp& u)
    {
        FuncValue fv = Call(u);
        if (fv.nRet != 0)
            return fv.nRet;
        int32 rc = Push(fv.dValue);
        if (rc == 0)
            EXPR_LOG(API_LL_DEBUG, "expr: nIndex=%d, strFuncName=%s", idx_, u.funcExpr.strFuncName.c_str());
        return rc;
    }

    // The six functions that read the servers run in the engine; the
    // others compute from the evaluation's records.
    FuncValue Call(const UnitExp& u)
    {
        const std::vector<std::string>& arg = u.funcExpr.vecArg;
        switch (u.nSlot) {
        case FUNC_INDEX_FIL_EXTREAM: {
            const uint32 id = ArgTagId(arg[0]);
            std::vector<QD3Record> rec;
            auto it = Records().find(id);
            if (it != Records().end())
                rec.push_back(it->second);
            return engine_.FilExtream((int32)id, arg[1], (int32)strtol(arg[2].c_str(), nullptr, 10),
                                      strtod(arg[3].c_str(), nullptr), lastGood_, rec);
        }
        case FUNC_INDEX_PREV_VALUE: {
            FuncValue fv = engine_.PrevRec(ArgTagId(arg[0]), CExpr::REC_ITEM_VALUE);
            EXPR_LOG(API_LL_TRACE, "expr: PrevRec ret=%d, dValue=%f", fv.nRet, fv.dValue);
            return fv;
        }
        case FUNC_INDEX_PREV_UNIXSEC:
            return engine_.PrevRec(ArgTagId(arg[0]), CExpr::REC_ITEM_UNIXSEC);
        case FUNC_INDEX_PREV_MS:
            return engine_.PrevRec(ArgTagId(arg[0]), CExpr::REC_ITEM_MS);
        case FUNC_INDEX_PREV_BAD_VALUE: {
            FuncValue fv = engine_.PrevRec(ArgTagId(arg[0]), CExpr::REC_ITEM_QUALITY);
            if (fv.nRet == 0)
                fv.dValue = is_quality_good((uint16)fv.dValue) ? 0 : 1;
            return fv;
        }
        case FUNC_INDEX_NONE_RECORD: {
            FuncValue fv = engine_.SearchRecordExist(ArgTagId(arg[0]));
            if (fv.nRet == kErrNoSnapshotRecord) {
                fv.nRet = 0;
                fv.dValue = 1;
            } else if (fv.nRet == 0) {
                fv.dValue = 0;
            }
            return fv;
        }
        default:
            return CFuncFactory::GetInstance().GetFunc(u.nSlot)->Calc(arg, Records());
        }
    }

    // The records by tag id, the first of a repeated id winning; built
    // only when a function needs them.
    const RecordMap& Records()
    {
        if (!mapBuilt_) {
            for (size_t k = 0; k < ids_.size(); ++k)
                mapTags_.emplace(ids_[k], recs_[k]);
            mapBuilt_ = true;
        }
        return mapTags_;
    }

    int32 Operator(char op, size_t& cur, bool& end)
    {
        switch (op) {
        case '!':
        case '~':
        case kOpNeg:
            return idx_ < 0 ? kErrOperand : EvalUnary(op, &stack_[idx_]);
        case ':':
            return Conditional(cur);
        case kMarkIf:
            if (MarkerAt(cur + 1, kMarkIf))
                vecChild_.push_back(true);
            return 0;
        case kMarkThen:
            return Then(cur);
        case kMarkElseIf:
            if (MarkerAt(cur + 1, kMarkIf))
                vecChild_.push_back(true);
            if (!vecThen_.empty()) {
                bThen_ = vecThen_.back();
                vecThen_.pop_back();
            }
            if (bThen_)
                BranchTaken(cur);
            return 0;
        case kMarkElse:
            return Else(cur, end);
        case '?':
        case '=':
        case kMarkEnd:
            return 0;
        default:
            break;
        }
        if (idx_ < 1)
            return kErrOperand;
        double l = stack_[idx_ - 1];
        double r = stack_[idx_];
        double out;
        int32 rc = EvalBinary(op, l, r, &out);
        if (rc > 0)
            return rc;
        if (rc < 0)
            return 0; // no effect
        stack_[--idx_] = out;
        return 0;
    }

    // c a b ":" "?": c replaced by a when c is non-zero, else by b.
    int32 Conditional(size_t& cur)
    {
        if (!MarkerAt(cur + 1, '?') || idx_ < 2)
            return kErrOperand;
        double c = stack_[idx_ - 2];
        stack_[idx_ - 2] = c != 0 ? stack_[idx_ - 1] : stack_[idx_];
        idx_ -= 2;
        ++cur;
        return 0;
    }

    int32 Then(size_t& cur)
    {
        if (idx_ < 0)
            return kErrOperand;
        double c = stack_[idx_--];
        if (c != 0) {
            bThen_ = true;
            vecThen_.push_back(true);
            return 0;
        }
        bThen_ = false;
        vecThen_.push_back(false);
        if (MarkerAt(cur + 1, kMarkIf)) {
            // The then-operand is a chain: go to the "E" or "F" that follows
            // the first "E" met, the outer chain's next branch.
            bFind_ = false;
            size_t p = cur + 1;
            for (;;) {
                if (p >= n_)
                    return kErrOperand;
                if (bFind_) {
                    --p;
                    break;
                }
                if (units_[p].IsOp(kMarkElse)) {
                    size_t q = Find(p + 1, kMarkElse, kMarkElseIf);
                    if (q != kNone) {
                        p = q - 1;
                        bFind_ = true;
                    }
                }
                ++p;
            }
            cur = p;
            return 0;
        }
        size_t q = Find(cur + 1, kMarkElse, kMarkElseIf);
        if (q == kNone)
            return kErrOperand;
        cur = q - 1;
        if (!vecChild_.empty())
            vecChild_.pop_back();
        return 0;
    }

    int32 Else(size_t& cur, bool& end)
    {
        if (vecThen_.empty()) {
            if (bThen_)
                BranchTaken(cur);
            return 0;
        }
        bThen_ = vecThen_.back();
        const size_t chainEnd = ChainEnd(cur);
        bool jumped = false;
        if (!vecChild_.empty()) {
            // A chain that began right after a marker: after its taken
            // branch, go on at its end (when unknown: at the enclosing
            // chain's next "E" or "T").
            if (bThen_) {
                size_t q = chainEnd != kNone ? chainEnd : Find(cur + 1, kMarkElse, kMarkThen);
                if (q != kNone && q < n_) {
                    cur = q - 1;
                    jumped = chainEnd != kNone;
                    vecChild_.pop_back();
                } else {
                    cur = n_;
                }
            }
            if (!vecChild_.empty())
                vecChild_.pop_back();
        } else if (bThen_) {
            jumped = chainEnd != kNone;
            BranchTaken(cur);
        }
        vecThen_.pop_back();
        if (jumped)
            return 0;
        if (needCalc_) {
            if (cur >= n_) {
                EXPR_LOG(API_LL_DEBUG, "expr: end2_nIndex=%d", idx_);
                end = true;
            } else if (cur + 1 == n_) {
                EXPR_LOG(API_LL_TRACE, "expr: end1_nIndex=%d", idx_);
            } else if (MarkerAt(cur + 1, kMarkIf)) {
                vecChild_.push_back(true);
                EXPR_LOG(API_LL_TRACE, "expr: nIndex0=%d", idx_);
            }
        } else if (cur >= n_) {
            EXPR_LOG(API_LL_TRACE, "expr: end3_nIndex=%d", idx_);
            end = true;
        }
        return 0;
    }

    CExpr& engine_;
    const std::vector<UnitExp>& units_;
    const size_t n_;
    const std::vector<uint32>& ids_;
    const QD3Record* recs_;
    const QD3Record* lastGood_;
    double stack_[kValueStackSize];
    int idx_ = -1;
    bool bThen_ = false;
    bool needCalc_ = true;
    bool bFind_ = false;
    std::vector<bool> vecThen_;
    std::vector<bool> vecChild_;
    RecordMap mapTags_;
    bool mapBuilt_ = false;
};

// Out of line, so that the straight-line path does not set up its frame.
__attribute__((noinline)) int32 RunUnits(CExpr& engine, const ExprInfo& info, const QD3Record* recs,
                                         const QD3Record* lastGood, double* pRet)
{
    return Evaluator(engine, info, recs, lastGood).Run(pRet);
}

} // namespace

CExpr& CExpr::get_global_var()
{
    // Never destroyed: handles may be freed while the process exits.
    static CExpr* s_pExpr = new CExpr;
    return *s_pExpr;
}

void CExpr::SetLogHandle(LogFileHandle h) { g_exprLog.store(h, std::memory_order_release); }

int32 CExpr::Parse(const char* szExp, QD3HANDLE* pExprHandle) { return ParseIn(PARSE_BY_ID, szExp, pExprHandle); }

int32 CExpr::ParseEx(const char* szExp, QD3HANDLE* pExprHandle)
{
    return ParseIn(PARSE_BY_NAME, szExp, pExprHandle);
}

int32 CExpr::ParseIn(ParseMode mode, const char* szExp, QD3HANDLE* pExprHandle)
{
    if (szExp == nullptr || pExprHandle == nullptr)
        return kErrNullArg;
    *pExprHandle = nullptr;
    std::string text(szExp);
    FixExpr(text);
    std::string key = (char)('0' + mode) + text;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_mapExprInfo.find(key);
        if (it != m_mapExprInfo.end()) {
            ++it->second->nRefCnt;
            *pExprHandle = it->second->handle;
            return 0;
        }
    }
    // Parsed without the lock (a name lookup may ask the config centre); a
    // thread that cached the same text meanwhile wins.
    std::unique_ptr<ExprInfo> info(new ExprInfo);
    static const TagNameLookup byName = &CExpr::LookupTagId;
    int32 rc = ParseUnits(text, false, *info, mode == PARSE_BY_NAME ? &byName : nullptr);
    if (rc != 0)
        return rc;
    CompileFast(*info);
    std::lock_guard<std::mutex> lock(m_mtx);
    auto ins = m_mapExprInfo.emplace(key, info.get());
    ExprInfo* p = ins.first->second;
    if (ins.second) {
        p->handle = m_live.add(p);
        if (p->handle == nullptr) {
            m_mapExprInfo.erase(ins.first);
            return kErrNoMemory;
        }
        p->key = std::move(key);
        info.release();
    }
    ++p->nRefCnt;
    *pExprHandle = p->handle;
    return 0;
}

int32 CExpr::FreeHandle(QD3HANDLE exprHandle)
{
    if (exprHandle == nullptr)
        return kErrNullArg;
    std::lock_guard<std::mutex> lock(m_mtx);
    // Alive while cached: only this, under the lock, takes handles out.
    ExprInfo* p = static_cast<ExprInfo*>(m_live.find(exprHandle));
    if (p == nullptr)
        return kErrNullArg;  // freed already, or never a handle
    if (--p->nRefCnt != 0)
        return 0;
    m_mapExprInfo.erase(p->key);
    // Null while a call on another thread still evaluates it: the registry
    // deletes it when that call ends.
    delete static_cast<ExprInfo*>(m_live.claim(exprHandle));
    return 0;
}

void CExpr::DestroyInfo(void* p) { delete static_cast<ExprInfo*>(p); }

namespace {

// Hands the caller a new array of cap entries (array new, also for 0) that
// fill writes; the count is what fill reports.
template <typename Fill>
int32 HandOutArray(size_t cap, int32* pNum, uint32** ppArray, Fill fill)
{
    *ppArray = nullptr;
    *pNum = 0;
    uint32* a = new (std::nothrow) uint32[cap];
    if (a == nullptr)
        return kErrNoMemory;
    *pNum = fill(a);
    *ppArray = a;
    return 0;
}

} // namespace

int32 CExpr::GetDependTags(QD3HANDLE hExpr, int32* pTagNum, uint32** ppTagIDs)
{
    if (hExpr == nullptr || pTagNum == nullptr || ppTagIDs == nullptr)
        return kErrNullArg;
    Held held(*this, hExpr);
    if (held.p == nullptr)
        return kErrNullArg;
    const std::vector<uint32>& ids = held.p->vecTagIds;
    return HandOutArray(ids.size(), pTagNum, ppTagIDs, [&ids](uint32* a) {
        std::copy(ids.begin(), ids.end(), a);
        return (int32)ids.size();
    });
}

int32 CExpr::GetDependOps(QD3HANDLE hExpr, int32* pOpNum, uint32** ppOps)
{
    if (hExpr == nullptr || pOpNum == nullptr || ppOps == nullptr)
        return kErrNullArg;
    Held held(*this, hExpr);
    if (held.p == nullptr)
        return kErrNullArg;
    const std::vector<UnitExp>& units = held.p->lstRpnExp;
    return HandOutArray(units.size(), pOpNum, ppOps, [&units](uint32* a) {
        int32 n = 0;
        for (const UnitExp& u : units) {
            if (u.nOpType != UNIT_OPERATOR)
                continue;
            switch (u.value.chOperator) {
            case '+':
                a[n++] = 0;
                break;
            case '-':
            case kOpNeg: // a negation counts as a subtraction
                a[n++] = 1;
                break;
            case '*':
                a[n++] = 2;
                break;
            case '/':
                a[n++] = 3;
                break;
            default:
                break;
            }
        }
        return n;
    });
}

int32 CExpr::Calculate(QD3HANDLE hExpr, int32 nTagNum, const QD3Record* dependTagRecs, const QD3Record* lastGoodRec,
                       double* pCalcRet)
{
    if (pCalcRet == nullptr || dependTagRecs == nullptr || hExpr == nullptr)
        return kErrNullArg;
    Held held(*this, hExpr);
    if (held.p == nullptr)
        return kErrNullArg;
    return CalculateInfo(*held.p, nTagNum, dependTagRecs, lastGoodRec, pCalcRet);
}

int32 CExpr::CalculateInfo(const ExprInfo& info, int32 nTagNum, const QD3Record* dependTagRecs,
                           const QD3Record* lastGoodRec, double* pCalcRet)
{
    if (pCalcRet == nullptr || dependTagRecs == nullptr)
        return kErrNullArg;
    if (nTagNum < 0 || (size_t)nTagNum != info.vecTagIds.size())
        return kErrRecCount;
    if (!info.prog.empty())
        return RunFast(info, dependTagRecs, pCalcRet);
    return RunUnits(*this, info, dependTagRecs, lastGoodRec, pCalcRet);
}

size_t CExpr::CacheSize()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_mapExprInfo.size();
}

const ExprInfo* CExpr::InfoOf(QD3HANDLE hExpr) { return static_cast<const ExprInfo*>(m_live.find(hExpr)); }

} // namespace expr
} // namespace api
} // namespace qd3
