// Field copying that the tag families with a UTF-8 twin of their record
// share (statistics second form, calculated and SPC tags): the common
// numeric fields by mask bit, texts converted between the caller's character
// set and UTF-8, and bools read from callers' records.
#ifndef QD_TAGFIELDS_H
#define QD_TAGFIELDS_H

#include <cstddef>
#include <cstring>

#include "data_types.h"
#include "os/os_language.h"

namespace qd_api_tag_fields {

inline bool has(int64 mask, int bit) { return (mask & (1LL << bit)) != 0; }

// A caller's bool may hold any byte.
inline bool flag_of(const bool& b)
{
    unsigned char c = 0;
    memcpy(&c, &b, 1);
    return c != 0;
}

// Converts a text field into a wider or narrower one; the source is read no
// further than its field, whose last byte counts as its NUL.
template <size_t N, size_t M>
int32 convert_text(bool bToUnicode, QD_OS_CHARSET charset, const char (&src)[N], char (&dst)[M])
{
    char local[N];
    memcpy(local, src, N - 1);
    local[N - 1] = '\0';
    return bToUnicode ? os_lang_conv_given_to_unicode(charset, local, dst, (int)M)
                      : os_lang_conv_unicode_to_given(charset, local, dst, (int)M);
}

// The common numeric fields (bits 0-13: the id with bit 0), copied by their
// bits either way.
template <class A, class B>
void copy_basic(const A& a, B& b, int64 m)
{
    if (has(m, 0))
        b.nTagID = a.nTagID;
    if (has(m, 1))
        b.nRecOwnerGroupID = a.nRecOwnerGroupID;
    if (has(m, 2))
        b.nRecNormalGroupID = a.nRecNormalGroupID;
    if (has(m, 4))
        b.bArchiving = flag_of(a.bArchiving);
    if (has(m, 5))
        b.fCompDev = a.fCompDev;
    if (has(m, 6))
        b.nCompMaxTime = a.nCompMaxTime;
    if (has(m, 7))
        b.nCompType = a.nCompType;
    if (has(m, 8))
        b.nRecAccess = a.nRecAccess;
    if (has(m, 9))
        b.bScan = flag_of(a.bScan);
    if (has(m, 10))
        b.fSpan = a.fSpan;
    if (has(m, 11))
        b.fMinValue = a.fMinValue;
    if (has(m, 12))
        b.nTagType = a.nTagType;
    if (has(m, 13))
        b.nTagClass = a.nTagClass;
}

}  // namespace qd_api_tag_fields

#endif
