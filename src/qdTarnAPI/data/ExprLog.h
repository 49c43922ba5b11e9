// Log lines of the expression engine: written to the log the API object
// names (CExpr::SetLogHandle), none while it names none.
#ifndef QD_TARN_EXPR_LOG_H
#define QD_TARN_EXPR_LOG_H

#include <atomic>

#include "../api/Log.h"

namespace qd3 {
namespace api {
namespace expr {

extern std::atomic<LogFileHandle> g_exprLog;

// True when a line of this level would be written; costs no lock.
inline LogFileHandle ExprLogFor(int nLevel)
{
    LogFileHandle h = g_exprLog.load(std::memory_order_acquire);
    return h != nullptr && nLevel >= h->nWriteFrom.load(std::memory_order_relaxed) ? h : nullptr;
}

#define EXPR_LOG(level, ...)                                                  \
    do {                                                                      \
        if (LogFileHandle h_ = qd3::api::expr::ExprLogFor(level))             \
            log_write_msg(h_, level, __VA_ARGS__);                            \
    } while (0)

} // namespace expr
} // namespace api
} // namespace qd3

#endif
