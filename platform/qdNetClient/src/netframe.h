// Frame layout shared by both ends of a connection, and the socket helpers
// that read and write whole frames.
//
// A frame is a 12-byte little-endian header followed by the payload:
//   u32 payload length, u8 kind, 3 reserved bytes (0), u32 request id.
#ifndef QD_NETFRAME_H
#define QD_NETFRAME_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qdnet {

enum FrameKind : uint8_t {
    kFrameRequest = 1,
    kFrameReply = 2,
    kFrameNotify = 3,
    kFramePing = 4,
    kFramePong = 5,
};

constexpr size_t kFrameHeaderSize = 12;

struct FrameHeader {
    uint32_t length = 0;
    uint8_t kind = 0;
    uint32_t id = 0;
};

enum class FrameParse {
    Ok,        // header complete and acceptable
    NeedMore,  // fewer than kFrameHeaderSize bytes
    TooLong,   // payload length above the cap
    BadKind,   // unknown frame kind
};

// Reads a frame header from the first bytes of data. Never reads more than
// size bytes; out is written only when the result is Ok.
FrameParse parse_frame_header(const void* data, size_t size, uint32_t maxPayload, FrameHeader* out);
void encode_frame_header(const FrameHeader& h, unsigned char out[kFrameHeaderSize]);

using Clock = std::chrono::steady_clock;
Clock::time_point deadline_after(int32_t seconds);
// Milliseconds one poll() may wait for the deadline (at most kMaxPollMs, so
// the int never overflows), or -1 once it has passed.
constexpr int kMaxPollMs = 1000000;
int poll_wait_ms(Clock::time_point deadline);

// First buffer of a payload; it grows as the bytes arrive.
constexpr size_t kInitialPayload = 64 * 1024;

// Exclusive right to write to a socket, taken with a deadline. (A plain
// mutex with a condition instead of std::timed_mutex, whose steady-clock wait
// ThreadSanitizer does not understand.)
class WriteGate {
public:
    bool lock_until(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lk(mu_);
        if (!cv_.wait_until(lk, deadline, [this] { return !busy_; }))
            return false;
        busy_ = true;
        return true;
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> lk(mu_);
            busy_ = false;
        }
        cv_.notify_one();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool busy_ = false;
};

class GateLock {
public:
    GateLock(WriteGate& g, Clock::time_point deadline) : g_(g), owns_(g.lock_until(deadline)) {}
    ~GateLock()
    {
        if (owns_)
            g_.unlock();
    }
    bool owns_lock() const { return owns_; }
    GateLock(const GateLock&) = delete;
    GateLock& operator=(const GateLock&) = delete;

private:
    WriteGate& g_;
    bool owns_;
};

enum class IoResult { Ok, Timeout, TimeoutPartial, Closed, Error };

// Writes header and payload completely before the deadline. TimeoutPartial
// means some bytes left: the stream is broken and must be closed.
IoResult write_frame(int fd, uint8_t kind, uint32_t id, const char* payload, uint32_t len,
                     Clock::time_point deadline);
IoResult write_raw(int fd, const char* data, size_t len, Clock::time_point deadline);

// Buffered reader of frames from a socket; one per connection. Only one
// thread reads at a time, but which one may change between calls (the
// connection's reader thread or a waiting caller): a call that runs out of
// time keeps the part of the frame it read, and the next call goes on
// from there.
class FrameReader {
public:
    enum class Result { Ok, Closed, Malformed, NoMemory, Timeout };
    static constexpr Clock::time_point kForever = Clock::time_point::max();
    explicit FrameReader(int fd);
    // fd has SO_RCVTIMEO set to slice: while the deadline is further off, a
    // read blocks in recv itself (one system call), waking at least every
    // slice to look at the deadline.
    FrameReader(int fd, Clock::duration slice) : FrameReader(fd) { slice_ = slice; }
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    // On Ok, *payload is a malloc'ed buffer of h->length bytes (at least one
    // byte allocated) that the caller owns. The cap is read once the header
    // is in, so a change reaches a reader that is already waiting. Bytes
    // already in the socket are taken even when the deadline has passed;
    // Timeout means the frame is not complete yet.
    Result next(const std::atomic<uint32_t>& maxPayload, FrameHeader* h, char** payload,
                Clock::time_point deadline = kForever);
    // Whether bytes of a frame are held here, so waiting on the socket
    // would not show them.
    bool buffered() const { return end_ > begin_ || inFrame_; }

private:
    enum class Io { Ok, Closed, Timeout };
    // Receives at least one byte into dst (at most size) before the deadline.
    Io receive(char* dst, size_t size, size_t* got, Clock::time_point deadline);
    Io fill(size_t need, Clock::time_point deadline);
    int fd_;
    Clock::duration slice_ = Clock::duration::zero();
    std::vector<char> buf_;
    size_t begin_ = 0;
    size_t end_ = 0;
    // The frame being read: its header is in, got_ of its bytes are in out_.
    bool inFrame_ = false;
    FrameHeader head_;
    char* out_ = nullptr;
    size_t got_ = 0;
    size_t cap_ = 0;
};

}  // namespace qdnet

#endif
