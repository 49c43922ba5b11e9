// Transport frames: the header parser alone, and the buffered reader over a
// stream holding the input (frames one after another, possibly cut short).
#include <atomic>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_input.h"
#include "netframe.h"

namespace {

// A small cap keeps the reader's allocation bounded by what a test can feed.
constexpr uint32_t kCap = 1 << 16;

void read_stream(const uint8_t* data, size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    // The input is capped well below the socket buffer, so this never blocks.
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    std::atomic<uint32_t> cap{kCap};
    qdnet::FrameReader reader(fds[0]);
    for (;;) {
        qdnet::FrameHeader h;
        char* payload = nullptr;
        if (reader.next(cap, &h, &payload) != qdnet::FrameReader::Result::Ok)
            break;
        if (h.length > 0)
            (void)*(volatile char*)&payload[h.length - 1];
        std::free(payload);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    if (sel & 1) {
        read_stream(data + 1, size > 0 ? size - 1 : 0);
        return 0;
    }
    const uint32_t cap = in.take<uint32_t>();
    qdfuzz::Input::Msg m = in.rest();
    qdnet::FrameHeader h;
    if (qdnet::parse_frame_header(m.p(), size_t(m.len), cap, &h) == qdnet::FrameParse::Ok) {
        if (h.length > cap || h.kind < qdnet::kFrameRequest || h.kind > qdnet::kFramePong)
            std::abort();
        // The header must survive its own encoding unchanged.
        unsigned char out[qdnet::kFrameHeaderSize];
        qdnet::encode_frame_header(h, out);
        qdnet::FrameHeader back;
        if (qdnet::parse_frame_header(out, sizeof out, cap, &back) != qdnet::FrameParse::Ok || back.length != h.length
            || back.kind != h.kind || back.id != h.id)
            std::abort();
    }
    return 0;
}
