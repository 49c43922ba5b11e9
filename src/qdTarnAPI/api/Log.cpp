// The qd3 client's copy of the shared file logger.
#include "Log.h"

#define QD_LOG_FN(name) log_##name
#define QD_LOG_SUFFIX "_TarnAPI.txt"
#define QD_LOG_BANNER "#tarnapi#log file->[%s]\n"
#include "../../common/api_log_impl.inc"
