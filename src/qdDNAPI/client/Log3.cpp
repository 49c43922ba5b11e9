// The data-node client's copy of the shared file logger.
#include "Log3.h"

#define QD_LOG_FN(name) log3_##name
#define QD_LOG_SUFFIX "_API.txt"
#define QD_LOG_BANNER "@@log file->[%s]\n"
#include "../../common/api_log_impl.inc"
