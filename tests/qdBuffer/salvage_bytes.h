// Bytes for the search for the next sound batch after damage (tests, the
// cache-file fuzz target, the benchmark): the plain reading of where a batch
// is sound, and the damage such a search finds hardest.
#ifndef QD_TESTS_QDBUFFER_SALVAGE_BYTES_H
#define QD_TESTS_QDBUFFER_SALVAGE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qdsalvage {

inline uint32_t rd(const uint8_t* d, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | d[at + static_cast<size_t>(i)];
    return v;
}

// The format read plainly: at q a length n (2 to 1 MiB, inside the `length`
// bytes of data), a count c (1 or more), then c entries of tag id, record
// length (13 to 1014) and record that end exactly n bytes after the length;
// the first record is as long as its type says. Only the first `readable`
// bytes can be read.
inline bool sound_at(const uint8_t* d, size_t readable, size_t length, size_t q)
{
    auto ok = [&](size_t at, size_t n) { return at + n <= readable; };
    if (!ok(q, 6))
        return false;
    const int32_t n = static_cast<int32_t>(rd(d, q, 4));
    if (n < 2 || n > 1048576 || q + 4 + static_cast<size_t>(n) > length)
        return false;
    const size_t end = q + 4 + static_cast<size_t>(n);
    const uint32_t count = rd(d, q + 4, 2);
    size_t x = q + 6;
    for (uint32_t i = 0; i < count; ++i) {
        if (x + 6 > end || !ok(x, 6))
            return false;
        const uint32_t recLen = rd(d, x + 4, 2);
        if (recLen < 13 || recLen > 1014)
            return false;
        if (i == 0) {
            // Its type, and a text's length after it.
            static const uint32_t widths[] = {1, 2, 4, 4, 8, 1};
            if (!ok(x + 6, 12))
                return false;
            const uint32_t type = rd(d, x + 14, 4);
            if (type >= 8 || (type >= 6 && !ok(x + 18, 2)) ||
                recLen != (type < 6 ? 12 + widths[type] : 14 + rd(d, x + 18, 2)))
                return false;
        }
        x += 6 + recLen;
        if (x > end)
            return false;
    }
    return count > 0 && x == end;
}

// Damage that such a search finds hardest: bytes that look like collector
// records everywhere. Every 22 bytes a batch could begin whose length points
// far (64 KiB to 1 MiB) and whose records run there, yet none ends exactly
// at its length: a search that walks each try through its records takes
// time quadratic in their length.
inline std::vector<char> far_pointing(size_t n)
{
    // An entry: tag id, record length 16, then an int32 record. All bytes
    // that no try reads as a length or count are 0xFF, so that no other
    // place looks like a batch. At 16 bytes into an entry a length of k *
    // 65536 begins (the type's high bytes, the value's low ones) with a count
    // of 65535 (the value's high bytes), and the next entry starts 6 bytes
    // later: its records never land on k * 65536 - 2 (no multiple of 22 for
    // k other than 10).
    std::vector<char> out(n);
    static const unsigned char k[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16};
    unsigned char entry[22];
    for (size_t at = 0, i = 0; at < n; at += sizeof entry, ++i) {
        for (unsigned char& b : entry)
            b = 0xFF;
        entry[4] = 16;  // record length
        entry[5] = 0;
        entry[14] = 2;  // int32
        entry[15] = entry[16] = entry[17] = 0;
        entry[18] = k[i % sizeof k];  // value: k, 0, 0xFF, 0xFF
        entry[19] = 0;
        for (size_t j = 0; j < sizeof entry && at + j < n; ++j)
            out[at + j] = static_cast<char>(entry[j]);
    }
    return out;
}

}  // namespace qdsalvage

#endif
