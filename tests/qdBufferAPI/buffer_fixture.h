// Helpers of the collector buffer API tests: a private configuration tree to
// run in, a shared area of its own per test, byte readers of the queue
// messages, and a stand-in for the buffer service that answers init messages
// on the control queue, keeps the logins and reads the data queue.
#ifndef QD_TESTS_QDBUFFERAPI_BUFFER_FIXTURE_H
#define QD_TESTS_QDBUFFERAPI_BUFFER_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qd3Struct.h"
#include "qdProcComm.h"

namespace qdbuftest {

// Works in <tmp>/work with the configuration in <tmp>/config, so that
// "../config/DE3Deziri.xml" is this tree's file; the old working directory
// comes back at the end.
class ConfigTree {
public:
    ConfigTree()
    {
        char tmpl[] = "/tmp/qdbuf-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root_ = tmpl;
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            old_ = cwd;
        mkdir((root_ + "/config").c_str(), 0700);
        mkdir((root_ + "/work").c_str(), 0700);
        ok_ = chdir((root_ + "/work").c_str()) == 0;
    }
    ConfigTree(const ConfigTree&) = delete;
    ConfigTree& operator=(const ConfigTree&) = delete;
    ~ConfigTree()
    {
        if (!old_.empty() && chdir(old_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << old_;
        if (root_.empty())
            return;
        unlink(file().c_str());
        rmdir((root_ + "/config").c_str());
        rmdir((root_ + "/work").c_str());
        rmdir(root_.c_str());
    }

    bool ok() const { return ok_; }
    std::string file() const { return root_ + "/config/DE3Deziri.xml"; }

    void write(const std::string& text) const
    {
        FILE* f = fopen(file().c_str(), "w");
        ASSERT_NE(nullptr, f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    // A file whose Buffer element holds these attributes (written as given).
    void write_buffer(const std::string& attributes) const
    {
        write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <Buffer version=\"1.0\" " + attributes +
              "/>\n  <CacheFile Path=\"./\" Prefix=\"c\" SizeMb=\"8\"/>\n</Config>\n");
    }
    void write_area(const std::string& name, int32 sizeMB) const
    {
        write_buffer("name=\"" + name + "\" memsizemb=\"" + std::to_string(sizeMB) + "\"");
    }

private:
    std::string root_;
    std::string old_;
    bool ok_ = false;
};

// A name of its own per test; its area is removed at the end. The names use
// only characters the queue library keeps as they are in the object name.
class AreaName {
public:
    explicit AreaName(const std::string& tag)
    {
        static std::atomic<int> n{0};
        name_ = "qdbuf-test-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-" + tag;
        unlink_area();
    }
    AreaName(const AreaName&) = delete;
    AreaName& operator=(const AreaName&) = delete;
    ~AreaName() { unlink_area(); }
    const std::string& str() const { return name_; }
    const char* c_str() const { return name_.c_str(); }

private:
    void unlink_area() const { shm_unlink(("/qdpc." + name_).c_str()); }
    std::string name_;
};

// A record of the given type at 1600000000 s, 250 ms, quality 192, value 0.
inline QD3Record make_record(int type)
{
    QD3Record r;
    std::memset(&r, 0, sizeof r);
    r.nSec = 1600000000;
    r.nMsec = 250;
    r.nQuality = 192;
    r.nTagType = QD3_TAG_TYPE(type);
    return r;
}

// ---- little-endian readers of the queue messages ---------------------------

inline void put_le(char* p, uint32 v, int width)
{
    for (int i = 0; i < width; ++i, v >>= 8)
        p[i] = char(v & 0xFF);
}

inline uint32 le(const char* p, int width)
{
    uint32 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

struct Entry {
    uint32 tag_id = 0;
    std::string record;  // its L bytes
};

// Splits a batch into its entries; false when the bytes do not hold the count
// of entries they announce, exactly.
inline bool split_batch(const std::vector<char>& b, std::vector<Entry>* out)
{
    out->clear();
    if (b.size() < 2)
        return false;
    const uint32 count = le(b.data(), 2);
    size_t off = 2;
    for (uint32 i = 0; i < count; ++i) {
        if (b.size() - off < 6)
            return false;
        Entry e;
        e.tag_id = le(&b[off], 4);
        const uint32 len = le(&b[off + 4], 2);
        off += 6;
        if (b.size() - off < len)
            return false;
        e.record.assign(&b[off], len);
        off += len;
        out->push_back(std::move(e));
    }
    return off == b.size();
}

// ---- the stand-in service --------------------------------------------------

class FakeService {
public:
    enum class Reply { Grant, Refuse, Short, None };

    struct Init {
        std::string ip, bak_ip;
        uint16 port = 0, bak_port = 0;
        int32 reply_queue = 0;
        size_t size = 0;
    };
    struct Login {
        std::vector<char> raw;  // the whole message
        std::string user, password;
    };

    // Opens the area (creating it with this size when missing), registers the
    // control queue and a data queue of its own.
    FakeService(const std::string& area, int32 sizeMB)
    {
        rc_ = proccomm_init(area.c_str(), sizeMB, 4096, 1000, &area_);
        if (rc_ == 0)
            rc_ = proccomm_reg(area_, 1, &control_);
        if (rc_ == 0)
            rc_ = proccomm_get_unused_queueid(area_, &data_id_);
        if (rc_ == 0)
            rc_ = proccomm_reg(area_, data_id_, &data_);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    ~FakeService()
    {
        stop();
        proccomm_release(area_);
    }

    int32 status() const { return rc_; }
    int32 data_queue() const { return data_id_; }
    ProcCommHandle area() const { return area_; }

    void set_reply(Reply r, int32 code = 0)
    {
        std::lock_guard<std::mutex> lk(mu_);
        reply_ = r;
        code_ = code;
    }

    // Serves the control queue on a thread of its own until stop().
    void start()
    {
        thread_ = std::thread([this] {
            while (serve_one(PROCCOMM_WAIT_FOREVER) == 0) {
            }
        });
    }
    void stop()
    {
        if (!thread_.joinable())
            return;
        proccomm_recv_quit(control_);
        thread_.join();
    }

    // Receives one control message and answers it as the service does; the
    // receive's code (116108 after timeoutMs without one).
    int32 serve_one(uint32 timeoutMs)
    {
        std::vector<char> m(256);
        int32 len = int32(m.size());
        int32 rc = proccomm_recv(control_, m.data(), &len, 1, timeoutMs);
        if (rc != 0)
            return rc;
        m.resize(size_t(len));
        if (m.size() < 38)
            return 0;
        const uint32 command = le(m.data(), 2);
        std::unique_lock<std::mutex> lk(mu_);
        if (command == 1 && m.size() >= 42) {
            Init in;
            in.ip = text(&m[2], 16);
            in.port = uint16(le(&m[18], 2));
            in.bak_ip = text(&m[20], 16);
            in.bak_port = uint16(le(&m[36], 2));
            in.reply_queue = int32(le(&m[38], 4));
            in.size = m.size();
            inits_.push_back(in);
            const Reply r = reply_;
            const int32 code = code_;
            lk.unlock();
            answer(in.reply_queue, r, code);
        } else if (command == 2) {
            Login l;
            l.raw = m;
            if (m.size() >= 230) {
                l.user = text(&m[38], 64);
                l.password = text(&m[102], 128);
            }
            logins_.push_back(l);
            cv_.notify_all();
        }
        return 0;
    }

    std::vector<Init> inits() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return inits_;
    }
    // Waits until n init answers are sent and their reply queues given back
    // on this side: the caller may have its answer before that.
    bool wait_answered(size_t n, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return answered_ >= n; });
    }
    bool wait_login(Login* out, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lk(mu_);
        if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !logins_.empty(); }))
            return false;
        *out = logins_.front();
        logins_.erase(logins_.begin());
        return true;
    }

    // The next batch on the data queue: waits up to timeout_ms (0: only what
    // is queued now).
    bool next_batch(std::vector<char>* out, uint32 timeout_ms = 10000)
    {
        out->assign(1024000, 0);
        int32 len = int32(out->size());
        int32 rc = proccomm_recv(data_, out->data(), &len, timeout_ms > 0 ? 1 : 0, timeout_ms);
        if (rc != 0 || len == 0)
            return false;
        out->resize(size_t(len));
        return true;
    }

private:
    static std::string text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

    void answer(int32 queue, Reply r, int32 code)
    {
        if (r == Reply::None)
            return;
        char buf[8] = {};
        int32 n = 8;
        if (r == Reply::Refuse) {
            n = 4;
            put_le(buf, uint32(code), 4);
        } else if (r == Reply::Short) {
            n = 6;  // result 0, queue id cut short
        } else {
            put_le(buf + 4, uint32(data_id_), 4);
        }
        ProcCommQueueHandle q = nullptr;
        if (proccomm_reg(area_, queue, &q) != 0)
            return;
        proccomm_send(q, buf, n);
        proccomm_unreg(area_, queue, q);
        std::lock_guard<std::mutex> lk(mu_);
        ++answered_;
        cv_.notify_all();
    }

    ProcCommHandle area_ = nullptr;
    ProcCommQueueHandle control_ = nullptr;
    ProcCommQueueHandle data_ = nullptr;
    int32 data_id_ = 0;
    int32 rc_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Reply reply_ = Reply::Grant;
    size_t answered_ = 0;
    int32 code_ = 0;
    std::vector<Init> inits_;
    std::vector<Login> logins_;
    std::thread thread_;
};

}  // namespace qdbuftest

#endif
