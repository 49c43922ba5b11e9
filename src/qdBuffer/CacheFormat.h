// The cache file's byte layout, shared by its normal operations
// (CacheFile.cpp) and its repair (CacheRepair.cpp).
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "CacheFile.h"

namespace cachefmt {

constexpr int64 kMiB = 1048576;
constexpr int32 kFileReadShort = 110206;
constexpr int32 kFileWriteShort = 110207;
constexpr int32 kReloadServers = -2;  // the start-up check changed records: load them again

inline void put16(uint8* p, uint16 v)
{
    p[0] = static_cast<uint8>(v);
    p[1] = static_cast<uint8>(v >> 8);
}
inline void put32(uint8* p, int32 v)
{
    uint32 u = static_cast<uint32>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8>(u >> (8 * i));
}
inline uint16 get16(const uint8* p) { return static_cast<uint16>(p[0] | (p[1] << 8)); }
inline int32 get32(const uint8* p)
{
    return static_cast<int32>(static_cast<uint32>(p[0]) | (static_cast<uint32>(p[1]) << 8) |
                              (static_cast<uint32>(p[2]) << 16) | (static_cast<uint32>(p[3]) << 24));
}

// Bytes 124 to 127 of the base information, zero in the layout: "ZERO" there
// says that delivered and freed bytes of this file read as zeros, so that a
// sound batch anywhere in it is one still to deliver. A build that does not
// zero them rewrites the base information without it.
constexpr int32 kZeroedMarkAt = 124;
constexpr int32 kZeroedMark = 0x4F52455A;
// Written there instead while the start-up check repairs a file whose mark
// was damaged: a stop before the check ends leaves the mark damaged still,
// so the next start looks at the file as the first did.
constexpr int32 kZeroedMarkPending = ~kZeroedMark;

// The same mark in a server record, in the last 4 of the 16 bytes of its
// address (zero in the layout): this build saved the record last, so the
// bytes before its read offset in its head block and past its write offset
// in its tail block read as zeros. A build that does not zero them writes
// the record zero-filled there.
constexpr int32 kRecordMarkAt = 13;

// The mark's three readings: what an earlier build leaves (zeros), this
// build's, and anything else, which is damage (never an earlier build).
enum : uint8 { kMarkEarlier = 0, kMarkOwn = 1, kMarkDamaged = 2 };
inline uint8 mark_of(int32 v) { return v == kZeroedMark ? kMarkOwn : v == 0 ? kMarkEarlier : kMarkDamaged; }

// A delivered batch's last bytes, its length included where it is shorter,
// read as zeros: so it is never taken for a sound batch again (its last
// record's head is among them), and the bytes just before a read offset
// read as zeros. 1024 covers the longest record with its head.
constexpr int32 kDeliveredTail = 1024;

// Offsets inside a server record.
enum : int32 {
    REC_IS_IPV4 = 0,
    REC_IP = 1,
    REC_PORT = 17,
    REC_BLOCKS = 19,
    REC_HEAD = 23,
    REC_TAIL = 27,
    REC_READ = 31,
    REC_WRITE = 35,
    REC_USER = 39,
    REC_PASSWORD = 103,
};

inline void encode_record(const SrvInfo& s, uint8* out)
{
    memset(out, 0, CACHE_SRV_RECORD_SIZE);
    out[REC_IS_IPV4] = s.nIsIPV4;
    put32(out + REC_IP, static_cast<int32>(s.nIP));
    put16(out + REC_PORT, s.nPort);
    put32(out + REC_BLOCKS, s.nBlockNumUsed);
    put32(out + REC_HEAD, s.nHeadNo);
    put32(out + REC_TAIL, s.nTailNo);
    put32(out + REC_READ, s.nReadOffset);
    put32(out + REC_WRITE, s.nWriteOffset);
    memcpy(out + REC_USER, s.szUser, sizeof s.szUser - 1);
    memcpy(out + REC_PASSWORD, s.szPassWord, sizeof s.szPassWord - 1);
    if (g_bCacheFileZeroing)
        put32(out + kRecordMarkAt, kZeroedMark);
}

inline void decode_record(const uint8* in, SrvInfo* s)
{
    s->nIsIPV4 = in[REC_IS_IPV4];
    s->nIP = static_cast<uint32>(get32(in + REC_IP));
    s->nPort = get16(in + REC_PORT);
    s->nBlockNumUsed = get32(in + REC_BLOCKS);
    s->nHeadNo = get32(in + REC_HEAD);
    s->nTailNo = get32(in + REC_TAIL);
    s->nReadOffset = get32(in + REC_READ);
    s->nWriteOffset = get32(in + REC_WRITE);
    memcpy(s->szUser, in + REC_USER, sizeof s->szUser - 1);
    s->szUser[sizeof s->szUser - 1] = '\0';
    memcpy(s->szPassWord, in + REC_PASSWORD, sizeof s->szPassWord - 1);
    s->szPassWord[sizeof s->szPassWord - 1] = '\0';
    s->nMark = mark_of(get32(in + kRecordMarkAt));
}

// A committed server state, kept to undo an in-memory change whose save failed.
struct Chain {
    int32 blocks, head, tail, read, write;
    static Chain of(const SrvInfo* s) { return {s->nBlockNumUsed, s->nHeadNo, s->nTailNo, s->nReadOffset, s->nWriteOffset}; }
    void restore(SrvInfo* s) const
    {
        s->nBlockNumUsed = blocks;
        s->nHeadNo = head;
        s->nTailNo = tail;
        s->nReadOffset = read;
        s->nWriteOffset = write;
    }
};

inline void set_empty(SrvInfo* s) { Chain{0, -1, -1, 0, 0}.restore(s); }

// A record the service itself emptied: exactly the fields an emptied server
// is saved with. Nothing else reads as empty: a record with some of them
// damaged may still name data (the repair looks).
inline bool emptied_record(const uint8* r)
{
    return get32(r + REC_BLOCKS) == 0 && get32(r + REC_HEAD) == -1 && get32(r + REC_TAIL) == -1 &&
           get32(r + REC_READ) == 0 && get32(r + REC_WRITE) == 0;
}
inline bool emptied(const SrvInfo* s)
{
    return s->nBlockNumUsed == 0 && s->nHeadNo == -1 && s->nTailNo == -1 && s->nReadOffset == 0 &&
           s->nWriteOffset == 0;
}

// Codes that tell the file's own bytes are wrong (not the disk or the system).
inline bool damaged(int32 rc)
{
    return rc == QDB_ERR_BAD_BASE_INFO || rc == QDB_ERR_BAD_SRV_COUNT || rc == QDB_ERR_BAD_RECORD_LEN ||
           rc == kFileReadShort;
}

inline std::unique_ptr<uint8[]> zeroed(size_t n) { return std::unique_ptr<uint8[]>(new (std::nothrow) uint8[n]()); }

// Copies at most size - 1 bytes of text, the rest of the field zero.
inline void copy_field(char* dst, size_t size, const char* src)
{
    memset(dst, 0, size);
    strncpy(dst, src, size - 1);
}

}  // namespace cachefmt
