// Helpers for the cache file tests: building file images and checking them
// byte by byte from the file format, independently of CCacheFile.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CacheFile.h"
#include "DataHandler.h"
#include "qdOS/tmpdir.h"

namespace cftest {

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline int32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<int32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                                (static_cast<uint32_t>(b.at(at + 3)) << 24));
}

inline void set32(std::vector<uint8_t>& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A server record as the file holds it.
struct RawRecord {
    int32_t block, order;  // where it lies
    uint32_t ip;
    uint16_t port;
    int32_t used, head, tail, read, write;
    std::string user, password;
};

// The file read back from its bytes.
struct RawFile {
    std::vector<uint8_t> bytes;
    int32_t bs = 0, total = 0, idle = 0, infoHead = 0, infoTail = 0;
    std::vector<int32_t> infoChain;
    std::vector<RawRecord> records;

    int64_t block(int32_t n) const { return 128 + static_cast<int64_t>(n) * bs; }
    int32_t link(int32_t n) const { return le32(bytes, static_cast<size_t>(block(n))); }

    static RawFile load(const std::string& path)
    {
        RawFile f;
        f.bytes = read_file(path);
        f.bs = le32(f.bytes, 0);
        f.total = le32(f.bytes, 4);
        f.idle = le32(f.bytes, 8);
        f.infoHead = le32(f.bytes, 12);
        f.infoTail = le32(f.bytes, 16);
        for (int32_t b = f.infoHead; f.infoChain.size() <= static_cast<size_t>(f.total);) {
            f.infoChain.push_back(b);
            size_t at = static_cast<size_t>(f.block(b));
            int32_t count = le32(f.bytes, at + 8);
            for (int32_t i = 0; i < count; ++i) {
                size_t r = at + 12 + static_cast<size_t>(i) * 231;
                RawRecord rec{b, i + 1, static_cast<uint32_t>(le32(f.bytes, r + 1)),
                              static_cast<uint16_t>(f.bytes[r + 17] | (f.bytes[r + 18] << 8)),
                              le32(f.bytes, r + 19), le32(f.bytes, r + 23), le32(f.bytes, r + 27),
                              le32(f.bytes, r + 31), le32(f.bytes, r + 35),
                              std::string(reinterpret_cast<const char*>(&f.bytes[r + 39])),
                              std::string(reinterpret_cast<const char*>(&f.bytes[r + 103]))};
                f.records.push_back(rec);
            }
            if (b == f.infoTail)
                break;
            b = le32(f.bytes, at);
        }
        return f;
    }

    // The blocks of the idle chain, in order (stops at a repeat).
    std::vector<int32_t> idleChain() const
    {
        std::vector<int32_t> out;
        std::set<int32_t> seen;
        for (int32_t b = idle; b != -1 && b >= 0 && b < total && seen.insert(b).second; b = link(b))
            out.push_back(b);
        return out;
    }

    // "" when every block below the total lies in exactly one chain: the
    // server-information chain, a server's data chain or the idle chain.
    std::string partition() const
    {
        std::map<int32_t, int> uses;
        for (int32_t b : infoChain)
            ++uses[b];
        for (const auto& r : records) {
            if (r.head == -1 && r.tail == -1)
                continue;
            int32_t b = r.head;
            for (int32_t i = 0; i < r.used; ++i) {
                if (b < 0 || b >= total)
                    return "server chain leaves the file";
                ++uses[b];
                if (i + 1 < r.used)
                    b = link(b);
            }
            if (b != r.tail)
                return "server chain does not end at its tail";
        }
        for (int32_t b : idleChain())
            ++uses[b];
        for (int32_t b = 0; b < total; ++b)
            if (uses[b] != 1)
                return "block " + std::to_string(b) + " in " + std::to_string(uses[b]) + " chains";
        return "";
    }
};

constexpr uint32_t kLocalIp = 0x7F000001;  // 127.0.0.1

// Batch contents that tell their sequence number and length, so a read-back
// batch shows whether it is whole and which one it is.
inline std::vector<char> batch(int32_t seq, int32_t len)
{
    std::vector<char> b(static_cast<size_t>(len));
    for (int32_t i = 0; i < len; ++i)
        b[static_cast<size_t>(i)] = static_cast<char>((seq * 31 + i * 7) & 0xFF);
    if (len >= 4)
        memcpy(b.data(), &seq, 4);
    return b;
}

// Sequence number of a batch made by batch(), or -1 when it is garbled.
inline int32_t batch_seq(const std::vector<char>& b)
{
    if (b.size() < 4)
        return -1;
    int32_t seq;
    memcpy(&seq, b.data(), 4);
    return b == batch(seq, static_cast<int32_t>(b.size())) ? seq : -1;
}

// A batch as the collectors write it (the salvage takes it for sound): n
// int32 records of tag 1 whose times and values tell the batch's number.
inline std::vector<char> record_batch(int32_t seq, int n)
{
    std::vector<char> b;
    auto put = [&](uint32_t v, int width) {
        for (int i = 0; i < width; ++i, v >>= 8)
            b.push_back(static_cast<char>(v & 0xFF));
    };
    put(static_cast<uint32_t>(n), 2);
    for (int i = 0; i < n; ++i) {
        put(1, 4);                                    // tag id
        put(16, 2);                                   // record length
        put(static_cast<uint32_t>(seq * 1000 + i), 4);  // seconds
        put(0, 2);                                    // milliseconds
        put(192, 2);                                  // quality
        put(2, 4);                                    // int32
        put(static_cast<uint32_t>(seq), 4);           // value
    }
    return b;
}

// A batch of collector records filling a 4 KiB block's payload after its
// length (4088 bytes): 184 int32 records and one text record.
inline std::vector<char> block_batch(int32_t seq)
{
    std::vector<char> b = record_batch(seq, 184);
    b[0] = static_cast<char>(185);
    auto put = [&](uint32_t v, int width) {
        for (int i = 0; i < width; ++i, v >>= 8)
            b.push_back(static_cast<char>(v & 0xFF));
    };
    put(1, 4);                                       // tag id
    put(12 + 2 + 18, 2);                             // record length
    put(static_cast<uint32_t>(seq * 1000 + 184), 4);  // seconds
    put(0, 2);                                       // milliseconds
    put(192, 2);                                     // quality
    put(6, 4);                                       // text
    put(18, 2);
    for (int i = 0; i < 18; ++i)
        b.push_back(static_cast<char>('a' + (seq + i) % 26));
    return b;
}

inline int32_t block_batch_seq(const std::vector<char>& b)
{
    if (b.size() != 4088)
        return -1;
    int32_t sec;
    memcpy(&sec, b.data() + 2 + 6, 4);
    return b == block_batch(sec / 1000) ? sec / 1000 : -1;
}

// Number of a batch made by record_batch(), or -1 when it is garbled.
inline int32_t record_batch_seq(const std::vector<char>& b)
{
    if (b.size() < 2 + 22)
        return -1;
    int32_t seq;
    memcpy(&seq, b.data() + 2 + 18, 4);
    const int n = static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8;
    return b == record_batch(seq, n) ? seq : -1;
}

// Drains the server as the service does: a batch that cannot be read or is
// not one the collectors write goes to the salvage. The numbers of the
// batches read, in order (-1 for a garbled one).
inline std::vector<int32_t> drain_salvaging(CCacheFile& cf, SrvHandle s)
{
    std::vector<int32_t> out;
    std::vector<char> buf(1 << 20);
    for (int steps = 0; cf.HasRecord(s) && steps < 10000; ++steps) {
        int32 len = static_cast<int32>(buf.size());
        const int32 rc = cf.ReadCurRecord(s, buf.data(), &len);
        int32 count = 0;
        if (rc != 0 || !CheckBatch(buf.data(), len, &count)) {
            const int32 salvaged = cf.SalvageSrv(s);
            EXPECT_EQ(salvaged, 0);
            if (salvaged != 0)
                break;
            continue;
        }
        out.push_back(record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)));
        if (cf.DelCurRecord(s) != 0) {
            ADD_FAILURE() << "delete failed";
            break;
        }
    }
    return out;
}

// Reads and deletes every batch of the server, in order.
inline std::vector<std::vector<char>> drain(CCacheFile& cf, SrvHandle s)
{
    std::vector<std::vector<char>> out;
    std::vector<char> buf(1 << 20);
    while (cf.HasRecord(s) && out.size() < 100000) {
        int32 len = static_cast<int32>(buf.size());
        int32 rc = cf.ReadCurRecord(s, buf.data(), &len);
        if (rc == QDB_ERR_BUFFER_TOO_SMALL) {
            buf.resize(static_cast<size_t>(len));
            rc = cf.ReadCurRecord(s, buf.data(), &len);
        }
        EXPECT_EQ(rc, 0);
        if (rc != 0)
            break;
        out.emplace_back(buf.begin(), buf.begin() + len);
        rc = cf.DelCurRecord(s);
        EXPECT_EQ(rc, 0);
        if (rc != 0)
            break;
    }
    return out;
}

// A cache file in a scratch directory with the server 127.0.0.1:5000.
struct OpenCache {
    TmpDir dir;
    std::string path = dir / "buffer.buf";
    CCacheFile cf;
    std::list<SrvInfo*> servers;
    SrvHandle srv = nullptr;
    int32 open(int32 sizeMb)
    {
        int32 rc = cf.Init("v", path.c_str(), sizeMb, &servers);
        if (rc == 0)
            rc = cf.SaveSrvInfo(kLocalIp, 5000, &srv);
        return rc;
    }
    int32 save(int32 seq, int32 len)
    {
        auto b = batch(seq, len);
        return cf.SaveRecord(srv, b.data(), len);
    }
    // Drains the server, giving the batches' numbers.
    std::vector<int32> seqs()
    {
        std::vector<int32> out;
        for (const auto& b : drain(cf, srv))
            out.push_back(batch_seq(b));
        return out;
    }
};

}  // namespace cftest
