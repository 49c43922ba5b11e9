/* Predicates on the 16-bit quality word of a record. */
#ifndef QD_DATA_QUALITY_H
#define QD_DATA_QUALITY_H

#include "data_types.h"
#include "qd_export.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define QD_QUALITY_HALT 0xFFFF
#define QD_QUALITY_IO_TIMEOUT 0xFFFE
#define QD_QUALITY_EXPR_FILTER 0xFFF7

#ifdef __cplusplus
extern "C" {
#endif

QD_EXPORT bool is_quality_halt(uint16 nQuality);
QD_EXPORT bool is_quality_io_timeout(uint16 nQuality);
QD_EXPORT bool is_quality_expr_filter(uint16 nQuality);
/* False for halt and I/O time-out, true for the expression filter, else
 * true when bits 7 and 6 are both set. */
QD_EXPORT bool is_quality_good(uint16 nQuality);

#ifdef __cplusplus
}
#endif

#endif
