/* Fixed-width integer and float types shared by every deliverable. */
#ifndef QD_DATA_TYPES_H
#define QD_DATA_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef float float32;
typedef double float64;

#endif
