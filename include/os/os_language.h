/* qdOS: character-set conversion between UTF-8 and the caller's set. Every
 * conversion writes a NUL-terminated result into a caller buffer and returns
 * 0, 110311 (no converter for the pair), 110312 (the text cannot be converted
 * completely or does not fit) or 110313 (null string or buffer, a size below
 * 1, or a plain copy that does not fit). */
#ifndef QD_OS_LANGUAGE_H
#define QD_OS_LANGUAGE_H

#include "os/os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's character set. */
typedef enum _QD_OS_CHARSET {
    QD_OS_CHARSET_SYS = 0,     /* the system set, chosen from LANG at each call */
    QD_OS_CHARSET_ANSI = 1,    /* GB18030 */
    QD_OS_CHARSET_UNICODE = 2  /* UTF-8, copied as it is */
} QD_OS_CHARSET;

/* Converts inlen bytes of inbuf into at most outlen bytes of outbuf and writes
 * a NUL after them: outbuf needs room for outlen + 1 bytes. */
QD_EXPORT int32 code_convert(const char* from_charset, const char* to_charset, const char* inbuf, int inlen,
                             char* outbuf, int outlen);

/* The system set and UTF-8; szDest holds nDesLen bytes, text and NUL. */
QD_EXPORT int32 os_lang_conv_sys_to_utf8(const char* szSrc, char* szDest, int nDesLen);
QD_EXPORT int32 os_lang_conv_utf8_to_sys(const char* szSrc, char* szDest, int nDesLen);

/* Zero-fills szDest (nDesLen >= 1), then copies szSrc with its NUL when it
 * fits; 110313 and a zero-filled buffer when it does not. */
QD_EXPORT int32 _qd_safe_strncpy(const char* szSrc, char* szDest, int nDesLen);

/* The caller's set and UTF-8; any value other than ANSI and UNICODE is the
 * system set. */
QD_EXPORT int32 os_lang_conv_given_to_unicode(QD_OS_CHARSET charset, const char* szSrc, char* szDest, int nDesLen);
QD_EXPORT int32 os_lang_conv_unicode_to_given(QD_OS_CHARSET charset, const char* szSrc, char* szDest, int nDesLen);

/* Same as os_lang_conv_sys_to_utf8 and os_lang_conv_utf8_to_sys. */
QD_EXPORT int32 _os_lang_conv_ansi_to_unicode(const char* szSrc, char* szDest, int nDesLen);
QD_EXPORT int32 _os_lang_conv_unicode_to_ansi(const char* szSrc, char* szDest, int nDesLen);

#ifdef __cplusplus
}
#endif

#endif
