/* The public headers built as C. */
#include "qd3Enum.h"
#include "qd3Struct.h"
#include "qdTarnAPI/model_layout.h"

/* Measures the record layouts as a C compiler sees them, writing at most max numbers and returning
   how many. */
size_t model_layout_from_c(size_t* out, size_t max)
{
    size_t n = 0;
#define SIZE_OF(T) if (n < max) out[n++] = sizeof(T);
#define OFFSET_OF(T, f) if (n < max) out[n++] = offsetof(T, f);
    LAYOUT_SIZES(SIZE_OF)
    LAYOUT_OFFSETS(OFFSET_OF)
    return n;
}
