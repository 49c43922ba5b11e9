// Conversions between Java strings and byte arrays and the C strings and
// buffers of qdTarnAPI (system character set). Exported: every native uses
// them, and so may a program's own natives.
#ifndef QDJNI_CONVERT_H
#define QDJNI_CONVERT_H

#include <jni.h>

#include "data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new NUL-terminated string in the system character set (malloc; the
// caller frees it). A null jstr gives "", so does a string that cannot be
// converted (an unpaired surrogate or an embedded U+0000 included). Null only
// when memory runs out.
JNIEXPORT char* jstringToWindows(JNIEnv* env, jstring jstr);

// A new Java string from a NUL-terminated system-character-set string; a
// null or empty string or one that cannot be converted gives "". Null only
// when memory runs out.
JNIEXPORT jstring WindowsTojstring(JNIEnv* env, char* str);

// Copies the array into a new malloc'd buffer (*buf, freed by the caller) and
// its length into *nlen. A null array, an array of 65,536 bytes or more, or
// no memory give a null buffer and length 0, which callers refuse; an empty
// array gives a non-null buffer and length 0.
JNIEXPORT void jbyteArrayToChar(JNIEnv* env, jbyteArray jarray, char** buf, uint16* nlen);

// A new Java byte array holding the first nlen bytes of str (empty for a
// null str).
JNIEXPORT jbyteArray charTojbyteArray(JNIEnv* env, char* str, uint16 nlen);

#ifdef __cplusplus
}
#endif

#endif
