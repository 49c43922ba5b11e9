/*
 * Moves length-prefixed frames over a stream socket without letting a slow peer hold a thread past
 * its deadline. On the sending side a header is encoded on the stack and goes out together with
 * the payload through one loop that resumes after short writes. On the receiving side FrameReader
 * collects a header in its own buffer, checks it against the caller's cap, then builds the payload
 * in a separate block that it hands over. Progress stays in the reader when time runs out, so the
 * next call resumes inside the same frame. Writers of one socket must be serialised by the caller.
 */
#include "netframe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace qdnet {

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 10 01
// 00 00 (hex) gives 16 + 256 = 272. The casts come before the shifts because a byte promoted to
// int could be shifted into the sign bit.
uint32_t get_u32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_u32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Waits until fd is writable or the deadline passes.
IoResult wait_writable(int fd, Clock::time_point deadline)
{
    // The remaining time is computed anew on each pass, so a signal or a poll capped at kMaxPollMs
    // neither extends nor shortens the deadline.
    for (;;) {
        int wait = poll_wait_ms(deadline);
        if (wait < 0)
            return IoResult::Timeout;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, wait);
        if (r > 0) {
            // Checked before Ok because poll can report these together with POLLOUT.
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
                return IoResult::Closed;
            return IoResult::Ok;
        }
        if (r < 0 && errno != EINTR)
            return IoResult::Error;
    }
}

// Advances the caller's iovec array in place as bytes leave, so the array cannot be reused
// afterwards. The deadline is looked at only when the socket would block: a write the kernel takes
// at once succeeds even if the deadline has passed.
IoResult write_iov(int fd, iovec* iov, int count, Clock::time_point deadline)
{
    bool wrote = false;
    while (count > 0) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = size_t(count);
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that could end the
        // process; MSG_DONTWAIT keeps the waiting in wait_writable, where the deadline counts.
        ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                IoResult w = wait_writable(fd, deadline);
                if (w == IoResult::Timeout)
                    return wrote ? IoResult::TimeoutPartial : IoResult::Timeout;
                if (w != IoResult::Ok)
                    return w;
                continue;
            }
            if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
                return IoResult::Closed;
            return IoResult::Error;
        }
        // Remembered across passes to tell a clean Timeout from one that cut a frame in half.
        wrote = wrote || n > 0;
        size_t left = size_t(n);
        // Drops the entries sent in full, then trims the one cut short. With a 12-byte header, a
        // 100-byte payload and n = 50, the header goes, left becomes 38, and the payload entry
        // moves on by 38 with 62 bytes to send.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return IoResult::Ok;
}

}  // namespace

FrameParse parse_frame_header(const void* data, size_t size, uint32_t maxPayload, FrameHeader* out)
{
    if (data == nullptr || size < kFrameHeaderSize)
        return FrameParse::NeedMore;
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t len = get_u32(p);
    uint8_t kind = p[4];
    // The kind is judged before the length, so a header wrong in both gives BadKind. The reserved
    // bytes are not looked at.
    if (kind < kFrameRequest || kind > kFramePong)
        return FrameParse::BadKind;
    // A payload of exactly maxPayload bytes is accepted, and so is an empty one.
    if (len > maxPayload)
        return FrameParse::TooLong;
    if (out) {
        out->length = len;
        out->kind = kind;
        out->id = get_u32(p + 8);
    }
    return FrameParse::Ok;
}

void encode_frame_header(const FrameHeader& h, unsigned char out[kFrameHeaderSize])
{
    put_u32(out, h.length);
    out[4] = h.kind;
    out[5] = out[6] = out[7] = 0;
    put_u32(out + 8, h.id);
}

Clock::time_point deadline_after(int32_t seconds)
{
    // 64-bit nanoseconds of the steady clock hold any int32 count of seconds.
    return Clock::now() + std::chrono::seconds(int64_t(seconds < 0 ? 0 : seconds));
}

// Callers must handle FrameReader::kForever themselves, as receive does; -1 here means expired,
// not unlimited.
int poll_wait_ms(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return -1;
    // Rounded up, so a wait never ends just before its deadline; one poll
    // waits at most kMaxPollMs and the caller polls again.
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) -
                                                                      std::chrono::nanoseconds(1)).count();
    // With 1.2 ms left the sum is just under 2.2 ms and truncates to 2; exactly 3 ms stays 3.
    return ms > kMaxPollMs ? kMaxPollMs : int(ms);
}

IoResult write_frame(int fd, uint8_t kind, uint32_t id, const char* payload, uint32_t len,
                     Clock::time_point deadline)
{
    unsigned char head[kFrameHeaderSize];
    encode_frame_header(FrameHeader{len, kind, id}, head);
    iovec iov[2];
    iov[0].iov_base = head;
    iov[0].iov_len = sizeof head;
    // The cast only satisfies iovec, which has no const form; sendmsg does not write to the data.
    iov[1].iov_base = const_cast<char*>(payload);
    iov[1].iov_len = len;
    // An empty payload leaves out the second entry, so payload may then be null.
    return write_iov(fd, iov, len > 0 ? 2 : 1, deadline);
}

// Sends the bytes without a header; with len 0 it returns Ok without a system call.
IoResult write_raw(int fd, const char* data, size_t len, Clock::time_point deadline)
{
    iovec iov{const_cast<char*>(data), len};
    return write_iov(fd, &iov, len > 0 ? 1 : 0, deadline);
}

// The descriptor is borrowed: the reader never closes it.
FrameReader::FrameReader(int fd) : fd_(fd), buf_(kInitialPayload) {}

FrameReader::~FrameReader()
{
    // Holds a payload only if a frame was left incomplete; next clears out_ when it hands one
    // over.
    std::free(out_);
}

// Callers pass a size above zero, since recv would otherwise return 0 and look like the end of the
// stream.
FrameReader::Io FrameReader::receive(char* dst, size_t size, size_t* got, Clock::time_point deadline)
{
    for (;;) {
        // Without a deadline the blocking socket waits in recv itself; with
        // one far enough off, so does a socket with a receive time-out.
        const bool block =
            deadline == kForever || (slice_ > Clock::duration::zero() && deadline - Clock::now() > slice_);
        ssize_t n = ::recv(fd_, dst, size, block ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            *got = size_t(n);
            return Io::Ok;
        }
        if (n == 0)
            return Io::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Io::Closed;
        if (block && deadline != kForever)
            continue;  // a slice passed: look at the deadline again
        // To poll -1 means no limit, while poll_wait_ms returns it for an expired deadline, hence
        // the kForever test on both lines.
        const int wait = deadline == kForever ? -1 : poll_wait_ms(deadline);
        if (wait < 0 && deadline != kForever)
            return Io::Timeout;
        pollfd p{fd_, POLLIN, 0};
        // Ready, timed out and interrupted all lead back to recv, which takes late bytes before
        // the deadline is judged.
        if (::poll(&p, 1, wait) < 0 && errno != EINTR)
            return Io::Closed;
    }
}

// Needs at most buf_.size() bytes. Moving the leftover to the front makes room for them, and each
// receive may take more than asked, so several small frames can arrive in one call.
FrameReader::Io FrameReader::fill(size_t need, Clock::time_point deadline)
{
    if (end_ - begin_ >= need)
        return Io::Ok;
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < need) {
        size_t n = 0;
        Io r = receive(buf_.data() + end_, buf_.size() - end_, &n, deadline);
        if (r != Io::Ok)
            return r;
        end_ += n;
    }
    return Io::Ok;
}

FrameReader::Result FrameReader::next(const std::atomic<uint32_t>& maxPayload, FrameHeader* h, char** payload,
                                      Clock::time_point deadline)
{
    *payload = nullptr;
    if (!inFrame_) {
        Io r = fill(kFrameHeaderSize, deadline);
        if (r != Io::Ok)
            return r == Io::Timeout ? Result::Timeout : Result::Closed;
        if (parse_frame_header(buf_.data() + begin_, end_ - begin_, maxPayload.load(std::memory_order_relaxed),
                               &head_)
            != FrameParse::Ok)
            return Result::Malformed;
        begin_ += kFrameHeaderSize;

        // The buffer grows as bytes arrive, never ahead of them: a header
        // alone must not make us reserve the whole declared length.
        size_t have = end_ - begin_;
        // Bytes beyond this payload belong to the next frame and stay in buf_.
        got_ = have < head_.length ? have : head_.length;
        // For a 200000-byte payload with 1000 bytes here, cap_ starts at 65536 and later grows to
        // 131072, then 200000. A 100-byte payload gets exactly 100.
        cap_ = std::min<size_t>(head_.length, std::max(kInitialPayload, got_));
        out_ = static_cast<char*>(std::malloc(cap_ > 0 ? cap_ : 1));
        if (out_ == nullptr)
            return Result::NoMemory;
        std::memcpy(out_, buf_.data() + begin_, got_);
        begin_ += got_;
        if (begin_ == end_)
            begin_ = end_ = 0;
        // Set only once out_, got_ and cap_ are valid, because a later call relies on them when it
        // skips the header.
        inFrame_ = true;
    }
    // The rest of a long payload goes straight into its buffer.
    while (got_ < head_.length) {
        if (got_ == cap_) {
            size_t grow = std::min<size_t>(cap_ * 2, head_.length);
            char* grown = static_cast<char*>(std::realloc(out_, grow));
            if (grown == nullptr)
                return Result::NoMemory;  // out_ is freed with the reader
            // A failed realloc leaves the old block alive, so out_ is replaced only after success.
            out_ = grown;
            cap_ = grow;
        }
        size_t n = 0;
        Io r = receive(out_ + got_, cap_ - got_, &n, deadline);
        if (r == Io::Timeout)
            return Result::Timeout;
        if (r != Io::Ok)
            return Result::Closed;
        got_ += n;
    }
    *h = head_;
    *payload = out_;
    // Ownership passes to the caller here; keeping the pointer would let the destructor free it a
    // second time.
    out_ = nullptr;
    inFrame_ = false;
    return Result::Ok;
}

}  // namespace qdnet
