// Helpers of the data handler tests: batches written byte by byte from the
// queue layout, a shared area and a cache file of the test's own, and a
// scripted servers' side that answers each save as the test says and keeps
// what it accepted.
#ifndef QD_TESTS_QDBUFFER_HANDLER_FIXTURE_H
#define QD_TESTS_QDBUFFER_HANDLER_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "CacheFile.h"
#include "DataHandler.h"
#include "qdOS/tmpdir.h"
#include "qdProcComm.h"
#include "service_fixture.h"

namespace qdhtest {

using qdsvc::WaitFor;

inline void put(std::string& b, uint32 v, int width)
{
    for (int i = 0; i < width; ++i, v >>= 8)
        b.push_back(char(v & 0xFF));
}

// One entry: tag id, then an int32 record (16 bytes) at sec.
inline std::string Int32Entry(uint32 tag, uint32 sec, int32 value)
{
    std::string e;
    put(e, tag, 4);
    put(e, 16, 2);
    put(e, sec, 4);
    put(e, 0, 2);       // ms
    put(e, 192, 2);     // quality
    put(e, 2, 4);       // int32
    put(e, uint32(value), 4);
    return e;
}

inline std::string Batch(const std::vector<std::string>& entries, int count = -1)
{
    std::string b;
    put(b, uint32(count >= 0 ? count : int(entries.size())), 2);
    for (const auto& e : entries)
        b += e;
    return b;
}

// A batch of n int32 records of one tag, times from sec on, values from v on.
inline std::string Series(uint32 tag, uint32 sec, int32 v, int n)
{
    std::vector<std::string> e;
    for (int i = 0; i < n; ++i)
        e.push_back(Int32Entry(tag, sec + uint32(i), v + i));
    return Batch(e);
}

struct Saved {
    uint32 tag;
    uint32 sec;
    int32 value;
    bool operator==(const Saved& o) const { return tag == o.tag && sec == o.sec && value == o.value; }
};

// n records of one tag as the servers should get them.
inline std::vector<Saved> Expected(uint32 tag, uint32 sec, int32 v, int n)
{
    std::vector<Saved> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Saved{tag, sec + uint32(i), v + i});
    return out;
}

// The servers' side as a script: `answer` decides each save (per-record
// codes included); records whose code stays 0 are kept as delivered.
class ScriptLink : public IDataLink {
public:
    using Answer = std::function<int32(int32 n, const uint32* ids, const QD3Record* recs, int32* errs)>;

    int32 Connect(const QD3Connection*) override { return 0; }
    int32 Disconnect() override { return 0; }
    int32 Login(const char* user, const char* password) override
    {
        std::lock_guard<std::mutex> lk(mu_);
        logins_.emplace_back(user, password);
        return 0;
    }
    void SetApiOption(int64 mask) override { option_ = mask; }
    void SetRequestTimeout(int32 s) override { timeout_ = s; }
    int32 SaveRecords(int32 n, const uint32* ids, const QD3Record* recs, int32* errs) override
    {
        Answer a;
        {
            std::lock_guard<std::mutex> lk(mu_);
            a = answer_;
            ++saves_;
        }
        int32 rc = 0;
        for (int32 i = 0; i < n; ++i)
            errs[i] = 0;
        if (a)
            rc = a(n, ids, recs, errs);
        std::lock_guard<std::mutex> lk(mu_);
        for (int32 i = 0; i < n; ++i) {
            if ((rc == 0 || rc == 119609 || rc == 117826) && errs[i] == 0)
                saved_.push_back(Saved{ids[i], uint32(recs[i].nSec), recs[i].value.nInt32});
        }
        return rc;
    }

    void answer(Answer a)
    {
        std::lock_guard<std::mutex> lk(mu_);
        answer_ = std::move(a);
    }
    // Every save fails with this code.
    void fail_all(int32 code)
    {
        answer([code](int32 n, const uint32*, const QD3Record*, int32* errs) {
            for (int32 i = 0; i < n; ++i)
                errs[i] = code;
            return code;
        });
    }
    std::vector<Saved> saved() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return saved_;
    }
    int saves() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return saves_;
    }
    std::vector<std::pair<std::string, std::string>> logins() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return logins_;
    }
    std::atomic<int64> option_{0};
    std::atomic<int32> timeout_{0};

private:
    mutable std::mutex mu_;
    Answer answer_;
    std::vector<Saved> saved_;
    std::vector<std::pair<std::string, std::string>> logins_;
    int saves_ = 0;
};

// A shared area and a cache file of the test's own, a writer on a data
// queue, and handlers made on them.
class HandlerBench {
public:
    explicit HandlerBench(int32 areaMB = 16, int32 fileMB = 8) : fileMB_(fileMB)
    {
        static std::atomic<int> n{0};
        name_ = "qdbuf-dh-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        shm_unlink(("/qdpc." + name_).c_str());
        rc_ = proccomm_init(name_.c_str(), areaMB, 4096, 1000, &area_);
        if (rc_ == 0)
            rc_ = proccomm_get_unused_queueid(area_, &queue_);
        if (rc_ == 0)
            rc_ = proccomm_reg(area_, queue_, &writer_);
        if (rc_ == 0)
            rc_ = OpenFile();
    }
    ~HandlerBench()
    {
        handler_.reset();
        file_.reset();
        proccomm_release(area_);
        shm_unlink(("/qdpc." + name_).c_str());
    }

    int32 status() const { return rc_; }
    ProcCommHandle area() const { return area_; }
    CCacheFile& file() { return *file_; }
    std::string FilePath() const { return dir_.path() + "/t_buffer.buf"; }
    const std::string& Dir() const { return dir_.path(); }
    int32 OpenFile()
    {
        file_ = std::make_unique<CCacheFile>();
        std::list<SrvInfo*> servers;
        return file_->Init("1.0", FilePath().c_str(), fileMB_, &servers);
    }
    bool FileHasRecords() { return file_->HasRecord(Srv()); }
    SrvHandle Srv()
    {
        SrvHandle s = nullptr;
        file_->SaveSrvInfo(0x7F000001, 5000, &s);
        return s;
    }

    CDataHandler& Start(IDataLink* link, int32 periodMs = 50)
    {
        handler_ = std::make_unique<CDataHandler>("127.0.0.1", 5000, "", 0, queue_, periodMs, 2, 2, link);
        handler_->Init(&area_, file_.get());
        EXPECT_EQ(0, handler_->Start());
        return *handler_;
    }
    // A handler on the qdTarnAPI link to the config centre at 127.0.0.1:port
    // (request time-out 1 s).
    CDataHandler& StartOn(uint16 port, int32 periodMs)
    {
        handler_ = std::make_unique<CDataHandler>("127.0.0.1", port, "", 0, queue_, periodMs, 1, 2);
        handler_->Init(&area_, file_.get());
        EXPECT_EQ(0, handler_->Start());
        return *handler_;
    }
    void Stop()
    {
        if (handler_)
            taken_before_ += handler_->Taken();
        handler_.reset();
    }
    CDataHandler* handler() { return handler_.get(); }

    int32 Send(const std::string& batch)
    {
        int32 rc = proccomm_send(writer_, batch.data(), int32(batch.size()));
        sent_ += rc == 0 ? 1 : 0;
        return rc;
    }
    // True once the handlers took every message sent off the queue (they
    // hold them in the area until their records are safe).
    bool Drained()
    {
        return WaitFor([&] { return handler_ && taken_before_ + handler_->Taken() >= sent_; });
    }
    // True once no message is left in the area, held or queued.
    bool Empty()
    {
        return WaitFor([&] { return proccomm_get_unused_block_percent(area_) == 1.0; });
    }

private:
    TmpDir dir_;
    int32 fileMB_;
    std::string name_;
    int32 rc_ = 0;
    ProcCommHandle area_ = nullptr;
    int32 queue_ = 0;
    ProcCommQueueHandle writer_ = nullptr;
    std::unique_ptr<CCacheFile> file_;
    std::unique_ptr<CDataHandler> handler_;
    int64 sent_ = 0;
    int64 taken_before_ = 0;
};

}  // namespace qdhtest

#endif
