// Damage that a search for the next sound batch finds hardest: bytes that
// look like collector records everywhere. Every 22 bytes a batch could begin
// whose length points far (64 KiB to 1 MiB) and whose records run there, yet
// none ends exactly at its length: a search that walks each try through its
// records takes time quadratic in their length.
#ifndef QD_TESTS_QDBUFFER_SALVAGE_GARBAGE_H
#define QD_TESTS_QDBUFFER_SALVAGE_GARBAGE_H

#include <cstddef>
#include <vector>

namespace qdgarbage {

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

}  // namespace qdgarbage

#endif
