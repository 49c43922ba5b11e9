// Records and masks for the tests of the tag checks.
#ifndef QD_TEST_VERIFY_TAG_UTIL_H
#define QD_TEST_VERIFY_TAG_UTIL_H

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "qd3Struct.h"

namespace verifytest {

template <class R>
R Zero()
{
    R r;
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    return r;
}

template <size_t N>
void Put(char (&field)[N], const std::string& s)
{
    std::memset(field, 0, N);
    std::memcpy(field, s.data(), std::min(s.size(), N));
}

inline int64 Bits(std::initializer_list<int> bits)
{
    int64 m = 0;
    for (int b : bits)
        m |= int64(1) << b;
    return m;
}

inline QD3Mask Mask(std::initializer_list<int> comm, std::initializer_list<int> ext = {})
{
    return QD3Mask{Bits(comm), Bits(ext)};
}

// A record whose every examined property is valid, with a name.
template <class R>
R Named(const std::string& name)
{
    R r = Zero<R>();
    Put(r.szTagName, name);
    return r;
}

}  // namespace verifytest

#endif
