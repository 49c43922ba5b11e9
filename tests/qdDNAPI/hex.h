// Golden-byte helpers for codec tests.
#ifndef QD_TESTS_QDDNAPI_HEX_H
#define QD_TESTS_QDDNAPI_HEX_H

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

// "0A 00 FF" -> bytes; blanks are ignored.
inline std::vector<char> hex_bytes(const std::string& hex)
{
    std::vector<char> out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes -> "0A 00 FF", for readable failure messages.
inline std::string to_hex(const char* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<unsigned char>(p[i]));
        s += b;
    }
    return s;
}

inline std::string to_hex(const std::vector<char>& v) { return to_hex(v.data(), v.size()); }

#endif
