/* Symbol export for the shared libraries: everything is hidden by default
 * (-fvisibility=hidden) and only the C interface is marked for export. */
#ifndef QD_EXPORT_H
#define QD_EXPORT_H

#define QD_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define QD_EXTERN_C extern "C"
#define QD_BEGIN_C extern "C" {
#define QD_END_C }
#else
#define QD_EXTERN_C
#define QD_BEGIN_C
#define QD_END_C
#endif

/* Declares an exported C function. */
#define QD_API QD_EXTERN_C QD_EXPORT

#endif
