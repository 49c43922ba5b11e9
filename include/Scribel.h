/* Scribel: the buffer service's log layer. Categories with a level each; every
 * message carries its level, an error code, the source file, function and line.
 * Configured by an XML file (its format: share/doc/qdSDK/ScribelClient.md of
 * an installation, platform/Scribel/README.md of the source tree). The
 * library is libScribel (pkg-config Scribel, CMake qd::Scribel). */
#ifndef QD_SCRIBEL_H
#define QD_SCRIBEL_H

#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SCRIBEL_LEVEL {
    LL_TRACE = 0,
    LL_DEBUG = 1,
    LL_INFO = 2,
    LL_WARN = 3,
    LL_ERROR = 4,
    LL_FATAL = 5
} SCRIBEL_LEVEL;

/* A category handle. Its first 32-bit integer is the category's current level
 * (read atomically, see scribel_enabled); the rest is private. Handles stay
 * valid until the process ends. */
typedef struct ScribelCategory* SCRIBEL_CATEGORY;

/* Codes of the layer. */
#define SCRIBEL_ERR_ARGUMENT 116401     /* NULL or empty argument, bad level */
#define SCRIBEL_ERR_CONFIG_READ 116402  /* configuration file missing or unreadable */
#define SCRIBEL_ERR_CONFIG_VALUE 116403 /* configuration file holds a bad value */
#define SCRIBEL_ERR_OPEN_LOG 116404     /* the log file cannot be opened */
#define SCRIBEL_ERR_NOT_INIT 116405     /* logging is not started */

/* Starts logging with the configuration file at configPath; moduleName names
 * the program in every line (and the default log file). 0 or a code; on a
 * code nothing changes. Called again, it switches to the new file and levels. */
QD_EXPORT int scribel_init(const char* configPath, const char* moduleName);
/* The handle of the named category, the same on every call; NULL when logging
 * is not started or the name is NULL or empty. */
QD_EXPORT SCRIBEL_CATEGORY scribel_get_category(const char* name);
/* Writes one message, format and arguments as for printf. Nothing is written
 * for a NULL category, a level below the category's, or after scribel_finish. */
QD_EXPORT void scribel_write_log(SCRIBEL_CATEGORY category, int level, int code, const char* file,
                                 const char* function, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;
/* Ends logging: flushes and closes the log file. 0 or a code. */
QD_EXPORT int scribel_finish(void);

/* True when a message of that level would be written: callers test it before
 * building a message, so a filtered message costs no formatting. */
static inline int scribel_enabled(SCRIBEL_CATEGORY category, int level)
{
    return category != 0 && level >= __atomic_load_n((const int*)(const void*)category, __ATOMIC_RELAXED);
}

#ifdef __cplusplus
}
#endif

#endif
