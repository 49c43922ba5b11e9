// Predicates on the quality word of a record.
#include "data_quality.h"

extern "C" {

// Classifies a quality word by three reserved values and, failing those, by two bits.
bool is_quality_halt(uint16 nQuality) { return nQuality == QD_QUALITY_HALT; }

bool is_quality_io_timeout(uint16 nQuality) { return nQuality == QD_QUALITY_IO_TIMEOUT; }

bool is_quality_expr_filter(uint16 nQuality) { return nQuality == QD_QUALITY_EXPR_FILTER; }

bool is_quality_good(uint16 nQuality)
{
    // Both values have bits 7 and 6 set, so they must be excluded before the bit test.
    if (is_quality_halt(nQuality) || is_quality_io_timeout(nQuality))
        return false;
    if (is_quality_expr_filter(nQuality))
        return true;
    return ((nQuality >> 6) & 3) == 3;
}

}  // extern "C"
