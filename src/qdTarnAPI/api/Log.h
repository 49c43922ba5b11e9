// File logger of the qd3 client library: a text file next to the executable,
// switched on by LogAPI.xml in the same directory.
#ifndef QD_TARN_LOG_H
#define QD_TARN_LOG_H

#include <ctime>

#include "../../common/api_log_types.h"

void log_get_file_handle(LogFileHandle h);
int32 log_config_load(LogFileHandle h);
void log_write_msg(LogFileHandle h, int nLevel, const char* szLogTxt, ...) __attribute__((format(printf, 3, 4)));
void log_close_file(LogFileHandle h);

void log_get_file_handle_at(LogFileHandle h, const char* szExePath);
void log_set_clock(void (*pfnClock)(struct tm*));

#endif
