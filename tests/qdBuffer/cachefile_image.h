// A cache file image written byte by byte from the file format (4 KiB blocks,
// this build's marks), for states the service's own operations leave only
// together with others: several server records, blocks no chain reaches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qdBuffer/cachefile_fixture.h"

namespace cftest {

constexpr int32_t kZeroMark = 0x4F52455A;  // "ZERO": this build wrote it

// One int32 record of a batch as the collectors write it.
struct Rec {
    uint32_t tag, sec;
    int32_t value;
    bool operator==(const Rec& o) const { return tag == o.tag && sec == o.sec && value == o.value; }
    bool operator<(const Rec& o) const
    {
        return tag != o.tag ? tag < o.tag : sec != o.sec ? sec < o.sec : value < o.value;
    }
};

// A batch of int32 records (tag id, 16, seconds, ms 0, quality 192, type 2,
// value).
inline std::vector<char> batch_of(const std::vector<Rec>& recs)
{
    std::vector<char> b;
    auto put = [&](uint32_t v, int width) {
        for (int i = 0; i < width; ++i, v >>= 8)
            b.push_back(static_cast<char>(v & 0xFF));
    };
    put(static_cast<uint32_t>(recs.size()), 2);
    for (const Rec& r : recs) {
        put(r.tag, 4);
        put(16, 2);
        put(r.sec, 4);
        put(0, 2);
        put(192, 2);
        put(2, 4);
        put(static_cast<uint32_t>(r.value), 4);
    }
    return b;
}

// The records of a batch made by batch_of (none when it is none of those).
inline std::vector<Rec> records_in(const char* p, int32_t len)
{
    std::vector<Rec> out;
    if (len < 2)
        return out;
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    const int n = u[0] | u[1] << 8;
    if (len != 2 + 22 * n)
        return out;
    for (int i = 0; i < n; ++i) {
        const uint8_t* e = u + 2 + 22 * i;
        auto get = [&](int at) {
            return uint32_t(e[at]) | uint32_t(e[at + 1]) << 8 | uint32_t(e[at + 2]) << 16 | uint32_t(e[at + 3]) << 24;
        };
        out.push_back(Rec{get(0), get(6), static_cast<int32_t>(get(18))});
    }
    return out;
}

// n records of one tag: seconds from sec on, values from value on.
inline std::vector<Rec> series(uint32_t tag, uint32_t sec, int32_t value, int n)
{
    std::vector<Rec> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Rec{tag, sec + uint32_t(i), value + i});
    return out;
}

// Batches one after another as SaveRecord writes them: each one's length,
// then its bytes (`starts`: where each length begins).
inline std::vector<uint8_t> batch_stream(const std::vector<std::vector<char>>& batches,
                                         std::vector<size_t>* starts = nullptr)
{
    std::vector<uint8_t> stream;
    for (const auto& b : batches) {
        if (starts != nullptr)
            starts->push_back(stream.size());
        const uint32_t n = uint32_t(b.size());
        for (int i = 0; i < 4; ++i)
            stream.push_back(uint8_t(n >> (8 * i)));
        stream.insert(stream.end(), b.begin(), b.end());
    }
    return stream;
}

class ImageBuilder {
public:
    static constexpr int32_t kBs = 4096;

    int64_t at(int32_t block, int32_t offset) const { return 128 + int64_t(block) * kBs + offset; }

    // A batch stream as SaveRecord writes it: each batch's length, then its
    // bytes, from `offset` of a new block on, a new block linked each time
    // one is full. The first block's bytes before `offset` read as zeros;
    // the last block's link is `lastLink`. Gives the blocks and the offset
    // after the stream in the last one.
    struct Run {
        std::vector<int32_t> blocks;
        int32_t end = 0;
        std::vector<int64_t> begins;  // the file offset of each batch's length
    };
    Run put(const std::vector<std::vector<char>>& batches, int32_t offset = 4, int32_t lastLink = -1)
    {
        std::vector<size_t> starts;
        const std::vector<uint8_t> stream = batch_stream(batches, &starts);
        return putBytes(stream, offset, lastLink, starts);
    }
    Run putBytes(const std::vector<uint8_t>& stream, int32_t offset, int32_t lastLink,
                 const std::vector<size_t>& starts = {})
    {
        Run r;
        r.blocks.push_back(newBlock());
        int32_t pos = offset;
        size_t next = 0;
        for (size_t i = 0; i < stream.size(); ++i) {
            if (pos == kBs) {
                const int32_t nb = newBlock();
                set32(bytes_, size_t(at(r.blocks.back(), 0)), nb);
                r.blocks.push_back(nb);
                pos = 4;
            }
            if (next < starts.size() && starts[next] == i) {
                r.begins.push_back(at(r.blocks.back(), pos));
                ++next;
            }
            bytes_[size_t(at(r.blocks.back(), pos++))] = stream[i];
        }
        set32(bytes_, size_t(at(r.blocks.back(), 0)), lastLink);
        r.end = pos;
        return r;
    }

    // A server record as this build saves it (its mark in the last 4 bytes
    // of the address).
    void record(uint32_t ip, uint16_t port, int32_t used, int32_t head, int32_t tail, int32_t read, int32_t write)
    {
        std::vector<uint8_t> r(231, 0);
        r[0] = 1;
        set32(r, 1, int32_t(ip));
        set32(r, 13, kZeroMark);
        r[17] = uint8_t(port);
        r[18] = uint8_t(port >> 8);
        set32(r, 19, used);
        set32(r, 23, head);
        set32(r, 27, tail);
        set32(r, 31, read);
        set32(r, 35, write);
        records_.push_back(r);
    }
    int64_t recordAt(size_t i) const { return at(0, 12 + int32_t(i) * 231); }

    // The file: base information (no idle block), block 0 with the records,
    // the blocks put.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b = bytes_;
        set32(b, 0, kBs);
        set32(b, 4, total_);
        set32(b, 8, -1);
        set32(b, 12, 0);
        set32(b, 16, 0);
        b[20] = 2;  // the version "v" with its NUL
        b[22] = 'v';
        set32(b, 124, kZeroMark);
        set32(b, size_t(at(0, 0)), -1);
        set32(b, size_t(at(0, 4)), -1);
        set32(b, size_t(at(0, 8)), int32_t(records_.size()));
        for (size_t i = 0; i < records_.size(); ++i)
            std::copy(records_[i].begin(), records_[i].end(), b.begin() + recordAt(i));
        return b;
    }

private:
    int32_t newBlock()
    {
        bytes_.resize(size_t(at(total_ + 1, 0)), 0);
        return total_++;
    }

    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(128 + kBs, 0);
    int32_t total_ = 1;
    std::vector<std::vector<uint8_t>> records_;
};

}  // namespace cftest
