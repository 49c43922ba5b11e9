// CCacheFile: the buffer service's cache file. Batches the servers cannot take
// are kept per server as a queue in a file of fixed-size blocks:
//
//   offset 0    base information, 128 bytes (block size, block count, idle
//               chain head, first and last server-information block, version)
//   offset 128  block n at 128 + n * block size
//
// Block 0 starts the chain of server-information blocks (next, previous,
// count, then 231-byte server records); a server's data blocks are linked by
// their first 4 bytes and hold its batches as (int32 length, bytes); free
// blocks form the idle chain. Little-endian throughout.
//
// Crash consistency: data is written and synced before the record that makes
// it visible; a record is saved and synced before the blocks it no longer
// reaches are freed. A start-up pass checks every chain and returns blocks
// that no chain reaches, so a killed process loses at most the batch it was
// appending.
//
// Delivered and freed bytes read as zeros: a delivered batch is zeroed as
// the read offset moves past it, a block as it leaves a chain, so that a
// block handed out reads as zeros past what is written. Damage (a file
// changed behind the service's back) is repaired by CacheRepair.cpp, whose
// opening comment states the rule every repair keeps: the data tells what
// is still to deliver, nothing intact is given up, and nothing delivered
// comes again but from the operation a kill cut short.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "Scribel.h"
#include "data_types.h"
#include "os/os.h"

// Codes of the cache file.
constexpr int32 QDB_ERR_NO_RECORD = 113203;        // the server has no batch
constexpr int32 QDB_ERR_BUFFER_TOO_SMALL = 113204; // the oldest batch is larger than the room
constexpr int32 QDB_ERR_BAD_RECORD_LEN = 113206;   // a batch length in the file is invalid
constexpr int32 QDB_ERR_BAD_ARGUMENT = 113207;  // a null argument or a block number outside the cache file
constexpr int32 QDB_ERR_NOTHING_TO_PREEMPT = 113208;  // no server is listed whose cached blocks could be taken over
constexpr int32 QDB_ERR_FILE_TOO_LARGE = 113209;   // existing file larger than the size allowed (a warning: it is used at its own size)
constexpr int32 QDB_ERR_BAD_BASE_INFO = 113211;    // base information or chains invalid
constexpr int32 QDB_ERR_BAD_SRV_COUNT = 113212;    // invalid server count in a block
constexpr int32 QDB_ERR_CACHE_FILE_UNSAFE = 113213; // a link, or not a regular file of this user, at the cache file's path
constexpr int32 QDB_ERR_CACHE_FILE_FULL = 113215;   // the cache file is full and its oldest batches are kept
constexpr int32 QDB_ERR_NO_MEMORY = 110241;

// Sizes of the file format.
constexpr int32 CACHE_BASE_INFO_SIZE = 128;
constexpr int32 CACHE_SRV_RECORD_SIZE = 231;
constexpr int32 CACHE_SRV_BLOCK_HEAD_SIZE = 12;
constexpr int32 CACHE_SMALL_BLOCK_SIZE = 4096;
constexpr int32 CACHE_LARGE_BLOCK_SIZE = 4194304;
constexpr int32 CACHE_LARGE_BLOCK_FROM_MB = 40;  // caches this large use 4 MiB blocks
// The largest batch the service parks (its sender's buffer): a longer one is
// taken for damage.
constexpr int32 CACHE_BATCH_MAX = 1048576;

// One server known to the file: the fields of its record, where the record
// lies, and its lock (re-entrant: a preemption may take the server whose lock
// the appending thread already holds).
struct SrvInfo {
    int32 nBlockNumUsed = 0;
    int32 nHeadNo = -1;
    int32 nTailNo = -1;
    int32 nReadOffset = 0;
    int32 nWriteOffset = 0;
    uint8 nIsIPV4 = 1;
    uint32 nIP = 0;
    uint16 nPort = 0;
    char szUser[64] = {};
    char szPassWord[128] = {};
    int32 nBlockNo = 0;       // its server-information block
    int32 nOrderInBlock = 0;  // its place there, from 1
    std::recursive_mutex mutexSrv;
    bool bAppending = false;  // a batch is being appended (guarded by mutexSrv)
    // An append failed and could not undo what it wrote (its record, the
    // bytes past the write offset): done again before its next operation
    // (guarded by mutexSrv).
    bool bUnsettled = false;
    // The record's mark as the file held it: 1 this build saved it last, 0 an
    // earlier build did (its head block before the read offset and its tail
    // block past the write offset may hold what it left), 2 damaged.
    uint8 nMark = 1;
    // Its blocks from head to tail, as checked at the start and kept since
    // (guarded by mutexSrv): while the service runs the links are followed
    // here, and a link the disk no longer agrees with is written again.
    std::deque<int32> chain;
};
typedef SrvInfo* SrvHandle;

struct FileBaseInfo {
    int32 nBlockSize = 0;
    int32 nTotalBlockNum = 0;
    int32 nIdleHeadNo = -1;
    int32 nSrvInfoHeadNo = 0;
    int32 nSrvInfoTailNo = 0;
    std::mutex mutexSrv;                   // the server list and the server-information blocks
    std::recursive_mutex mutexAlockBlock;  // the idle chain and the block count
    std::mutex mutexDisk;                  // every single transfer of the file
    char szVersion[64] = {};
    // The idle chain, its head last, as checked at the start and kept since
    // (guarded by mutexAlockBlock): blocks are handed out from here, never
    // from a link read back from the disk.
    std::vector<int32> idle;
};

// Test seam: when set, called before every write to a cache file (crash tests
// end the process there).
extern void (*g_pfnCacheFileBeforeWrite)();
// Test seam: when set and it returns a code, a write fails with that code
// before touching the file (a full disk).
extern int32 (*g_pfnCacheFileWriteError)();
// Test seam: when set, the repair reports here what it also logs: 'D' for
// bytes it delivers on doubt (it cannot tell they were not delivered before:
// file offset and length, one block at most), 'J' for a join of two pieces
// whose order the data cannot tell (the file offset of the first batch after
// the join, length 0).
extern void (*g_pfnCacheFileRepairNote)(char kind, int64 at, int64 len);
// Benchmark seam: false leaves delivered and freed bytes as they are (the
// cost of zeroing them is measured against it).
extern bool g_bCacheFileZeroing;

// Where a batch may begin after damage. `data` holds the first `readable`
// bytes of a run of `length` bytes of a server's data (length below 2^31);
// Find returns the first position in [from, to) at which a batch begins
// whose records, as the collectors write them, fill exactly its length (at
// least one record, each long enough for its head and value, the first of a
// known type with exactly its length), or -1. The records' links form a
// forest (each record leads to the one after it), so every position is
// judged in constant time once the forest is numbered: time and memory are
// linear in `length`.
class CacheBatchFinder {
public:
    int64 Find(const uint8* data, int64 readable, int64 length, int64 from, int64 to);
    // The same in steps: the positions of a run numbered once, then asked.
    void Prepare(const uint8* data, int64 readable, int64 length);
    // runPast: also a batch that runs past the data at hand, its records
    // sound as far as they go; late: also one whose first record's head
    // lies past it.
    int64 FirstBatch(int64 from, int64 to, bool runPast, bool late = false) const;
    // The first position whose records run soundly to the data's end.
    int64 FirstRun(int64 from, int64 to) const;
    // Gives its working memory back (20 bytes per position of the last run).
    void Free();

private:
    std::vector<int32> m_next, m_size, m_order, m_depth, m_root;
    const uint8* m_data = nullptr;
    int32 m_avail = 0, m_len = 0;
};

class CCacheFile {
public:
    CCacheFile() = default;
    ~CCacheFile() { Release(); }
    CCacheFile(const CCacheFile&) = delete;
    CCacheFile& operator=(const CCacheFile&) = delete;

    // Opens or creates the file. An existing file larger than sizeMb MiB is
    // used as it is (a warning says which size is which): it keeps its
    // blocks and grows no further.
    int32 Init(const char* version, const char* fileName, int32 sizeMb, std::list<SrvInfo*>* listSrvInfo);
    int32 Release();

    int32 LoadFileBaseInfo();
    int32 LoadSrvsInfo();
    int32 SaveFileBaseInfoToDisk();
    int32 SaveSrvInfoToDisk(SrvInfo* srv);
    int32 AllocIdleBlock(int32* blockNo);
    int32 FreeIdleBlock(int32 blockNo);
    int32 PreemptDataBlock(int32* blockNo);
    int32 PreemptDataBlockFromSrv(SrvInfo* srv, int32* blockNo);

    int32 SaveSrvInfo(uint32 ip, uint16 port, SrvHandle* server);
    int32 SetUserPassWord(SrvHandle server, const char* user, const char* password);
    bool HasRecord(SrvHandle server);
    int32 SaveRecord(SrvHandle server, void* data, int32 len);
    int32 ReadCurRecord(SrvHandle server, void* buf, int32* len);
    int32 DelCurRecord(SrvHandle server);
    // Replaces the server's oldest batch by a batch of at most its length
    // (what is left of it to deliver), keeping its place before the others.
    // The new batch and the bytes after the old one in its last block go into
    // fresh blocks, synced before the record points at them, so a crash
    // leaves the old batch or the new one. Not done (the file unchanged)
    // while a full file may take blocks from servers: it could take these.
    int32 ReplaceCurRecord(SrvHandle server, const void* data, int32 len);

    // A file the service may only read (read-only folder or file): what it
    // holds is forwarded, its read position is kept in memory, and nothing
    // can be parked (SaveRecord fails with EROFS).
    bool ReadOnly() const { return m_bReadOnly; }
    // Off: a full file gives up none of its batches for a new one; the
    // allocation fails with QDB_ERR_CACHE_FILE_FULL instead (on by default).
    void SetPreemptWhenFull(bool on) { m_bPreempt = on; }
    // The server's oldest batch cannot be read or is no sound batch (its
    // records do not walk to exactly its length): repaired as
    // CacheRepair.cpp says. A long search or copy aside returns 0 after a
    // slice of it with the file unchanged; the next call goes on where it
    // stopped. Once done the oldest batch is sound, or the server has no
    // data; every intact batch stays.
    int32 SalvageSrv(SrvHandle server);

private:
    struct Cursor {
        int32 blk;   // current block
        int32 pos;   // offset inside it
        int32 left;  // blocks from blk to the server's tail, blk included
    };

    int64 BlockOffset(int32 blockNo) const;
    int64 MaxBlocks() const;
    int64 FileBlocks(int64 fileSize, int32 blockSize) const;
    bool ValidBlock(int32 blockNo) const;
    int32 ReadAt(int64 offset, void* buf, int32 len);
    int32 WriteAt(int64 offset, const void* buf, int32 len);
    int32 WriteInt(int64 offset, int32 value);
    int32 WriteV(int64 offset, std::vector<iovec>& iov);  // one write of several pieces
    int32 ZeroAt(int64 offset, int64 len);                  // the range reads as zeros
    int32 ZeroPayload(int32 blockNo) { return ZeroAt(BlockOffset(blockNo) + 4, m_fileBlockInfo.nBlockSize - 4); }
    int32 ZeroSlice();                                      // a slice of an earlier build's file brought to zeros
    int32 Settle(SrvInfo* srv);                             // what a failed append could not undo, done again
    int32 AllocBlock(int32* blockNo, bool saveBase);
    int32 MaxSrvPerBlock() const;
    int32 ReadSrvBlock(int32 no, int32* next, std::vector<uint8>* recs, int32* prev = nullptr);
    int32 ReadLink(int32 blockNo, int32* next);
    void EncodeBaseInfo(uint8* out) const;  // the 128 bytes of the base information
    int32 Sync();
    int32 CreateFile(const char* fileName);
    static int32 CheckOwnFile(int fd);
    int32 ReturnBlocks(const std::vector<int32>& blocks, bool zeroed = false);
    int32 OpenExisting();
    int32 OpenServers();

    // Batch walking over a server's committed data (server lock held).
    int64 BytesLeft(const SrvInfo* srv, const Cursor& c) const;
    int32 StepToNextBlock(const SrvInfo* srv, Cursor& c, std::vector<int32>* leftBehind);
    int32 ReadLength(const SrvInfo* srv, Cursor& c, int32* len, std::vector<int32>* leftBehind);
    int32 ReadHeadLength(SrvInfo* srv, Cursor* c, int32* len, std::vector<int32>* leftBehind);
    int32 PassBatch(const SrvInfo* srv, Cursor& c, int32 len, bool exactEndMoves, char* copyTo,
                    std::vector<int32>* leftBehind);
    bool AtWriteEnd(const SrvInfo* srv, const Cursor& c) const;
    int32 MoveHead(SrvInfo* srv, const Cursor& c, int32 passed, std::vector<int32> freed, const char* failure,
                   bool recordFirst = false);
    // The repair (CacheRepair.cpp, CacheSalvage.cpp, CacheCopies.cpp).
    struct DataStream;
    struct Span;
    struct Check;
    int32 CheckChains(bool mayRestoreRecords);
    int32 RestoreUncountedRecords(const std::vector<int32>& holding);
    int32 AddressedRecords();
    int32 AddRecord(const SrvInfo& fields, SrvInfo** made);
    int32 NewRecord(SrvInfo* s);
    int32 RebuildBaseInfo();
    int32 ChooseBlockSize(const uint8* base, const uint8* head, int32 got, int64 size, bool* blockZeroFits);
    int64 DataBlocks(int64 fileSize) const;
    bool WrittenPast(int64 from, int64 fileSize);
    int32 ReplaceFile();
    int32 DropSrvData(SrvInfo* srv, const char* why);
    int32 CopyAside(const std::vector<Span>& spans, bool sliced);
    std::string CopyHolding(const std::vector<Span>& pending);
    int32 CopySlice(bool sliced);
    void CopyFailed(const std::string& copy, int32 rc);
    void StopCopy();
    void RemovePartialCopies();
    void ForgetServers();

    HANDLE m_hFile = -1;
    bool m_bReadOnly = false;
    std::atomic<bool> m_bPreempt{true};
    bool m_bStarting = false;     // Init runs: a copy made for its repair holds every step's bytes
    bool m_bStartupCopy = false;  // a copy was made for it, or cannot be
    bool m_bCopyKept = false;     // a copy aside holds the damage being repaired
    std::string m_strCopy;        // the copy aside of the damage being repaired
    bool m_bRecordsLost = false;  // block 0 could not be read: the records are rebuilt from the blocks
    bool m_bEmptiedRecords = false;  // the records loaded held one the service emptied
    bool m_bOthersRecord = false;    // the records loaded held one this build did not save last
    uint8 m_nFileMark = 1;           // the base information's mark as found: as SrvInfo::nMark
    // This build's alone: its mark says so and no record loaded was saved by
    // another (an earlier build that ran on it leaves what it delivered).
    bool OwnFileAlone() const;
    // Delivered and freed bytes read as zeros throughout the file (its base
    // information says so). A file an earlier build wrote is brought there
    // once: its idle blocks are zeroed a slice at a time (m_unzeroed, those
    // still to do; one handed out meanwhile is zeroed first).
    std::atomic<bool> m_bZeroed{false};
    bool m_bZeroRange = true;  // the file system zeroes a range in place
    std::vector<int32> m_unzeroed;
    std::vector<uint8> m_isUnzeroed;
    // Blocks a failed append took and could not give back (zeroed, on the
    // idle chain): given back before the next operation (allocation lock).
    std::vector<int32> m_unsettledBlocks;
    // A copy aside written a slice at a time while the service runs.
    struct CopyJob {
        int out = -1;
        std::string copy, part;
        int64 at = 0, size = 0;
    } m_copy;
    std::string m_strFileName;
    int32 m_nMaxFileSize = 0;
    int64 m_nOpenSize = 0;   // bytes of the file when it was opened
    int64 m_nOwnBlocks = 0;  // blocks the file held then: it may use them all, whatever SizeMb says
    // A search after damage that goes on at the next SalvageSrv.
    struct Search {
        const SrvInfo* srv = nullptr;
        int32 head = -1, read = -1;
        int64 next = 0;
    } m_search;
    CacheBatchFinder m_finder;
    FileBaseInfo m_fileBlockInfo;
    std::list<SrvInfo*> m_listSrvInfo;
    SCRIBEL_CATEGORY m_cat = nullptr;
};
