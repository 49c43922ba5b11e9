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

// Buffered reader of frames from a blocking socket; one per connection, used
// only by its reader thread.
class FrameReader {
public:
    enum class Result { Ok, Closed, Malformed, NoMemory };
    explicit FrameReader(int fd);
    // On Ok, *payload is a malloc'ed buffer of h->length bytes (at least one
    // byte allocated) that the caller owns. The cap is read once the header
    // is in, so a change reaches a reader that is already waiting.
    Result next(const std::atomic<uint32_t>& maxPayload, FrameHeader* h, char** payload);

private:
    bool fill(size_t need);
    int fd_;
    std::vector<char> buf_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace qdnet

#endif
