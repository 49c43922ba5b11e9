// Logging of the buffer service: the level is tested before the message is
// built, so a filtered message costs no formatting.
#pragma once

#include "Scribel.h"

#define QDB_LOG(cat, level, code, ...)                                                     \
    do {                                                                                   \
        if (scribel_enabled((cat), (level)))                                               \
            scribel_write_log((cat), (level), (code), __FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)
