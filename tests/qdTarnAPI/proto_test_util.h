// Hex helpers for the config-centre codec tests.
#ifndef QDTARN_TESTS_PROTO_TEST_UTIL_H
#define QDTARN_TESTS_PROTO_TEST_UTIL_H

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

// "09 00 0a" -> bytes; spaces are ignored.
inline std::vector<char> FromHex(const std::string& hex)
{
    std::vector<char> out;
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    // Two digits make one byte, and an odd digit at the end is dropped: "09 0" gives the single
    // byte 09. Text that is not hex makes std::stoi throw.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// bytes -> "09 00 0a"
template <class Bytes>
std::string ToHex(const Bytes& bytes)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a negative char would be sign-extended, and ff would print as "fff" in
        // this four-byte buffer.
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(bytes[i]));
        if (i)
            out += ' ';
        out += two;
    }
    return out;
}

#endif
