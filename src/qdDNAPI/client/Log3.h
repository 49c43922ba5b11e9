// File logger of the data-node client library: a text file next to the
// executable, switched on by LogAPI.xml in the same directory.
#ifndef QD_LOG3_H
#define QD_LOG3_H

#include <ctime>

#include "../../common/api_log_types.h"

// Derives the log file from the executable's path and resets the file state.
void log3_get_file_handle(LogFileHandle h);
// Reads LogAPI.xml: 0, the file-access code, or -1 when it does not parse.
int32 log3_config_load(LogFileHandle h);
void log3_write_msg(LogFileHandle h, int nLevel, const char* szLogTxt, ...)
    __attribute__((format(printf, 3, 4)));
// Stops the writer thread (after it drained the queue) and closes the file.
void log3_close_file(LogFileHandle h);

// As log3_get_file_handle for a given executable path.
void log3_get_file_handle_at(LogFileHandle h, const char* szExePath);
// Replaces the clock of the line stamps (null: the local time again).
void log3_set_clock(void (*pfnClock)(struct tm*));

#endif
