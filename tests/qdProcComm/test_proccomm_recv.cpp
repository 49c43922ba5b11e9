// Receive modes, the unused share, the common block and argument checks,
// within one process (a quit comes from another thread).
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qdProcComm/area_fixture.h"

using qdtest::TestArea;

namespace {

// Checks the receive calls, block accounting, common block and argument errors inside one process,
// using threads where a receive has to block. Reg ties a registration to a scope: it registers
// when constructed and unregisters when destroyed, so a closing brace in a test can be the very
// step under test. Declared after the TestArea, a Reg is destroyed before it and still finds the
// area open. Several Regs on one queue id share its messages, while a quit belongs to a single
// registration.
struct Reg {
    ProcCommHandle area;
    int32 id;
    ProcCommQueueHandle q = nullptr;
    // A constructor cannot use ASSERT, which returns from the function, so a failed registration
    // is recorded and the test runs on.
    Reg(ProcCommHandle a, int32 queue_id) : area(a), id(queue_id) { EXPECT_EQ(0, proccomm_reg(a, queue_id, &q)); }
    ~Reg()
    {
        if (q)
            proccomm_unreg(area, id, q);
    }
};

// Polls without waiting and trims the string to the received length. An empty queue gives 0 and an
// empty string, while an error gives its code and an empty string, so callers check both.
int32 recv_now(ProcCommQueueHandle q, std::string* out, int32 room = PROCCOMM_MAX_MESSAGE)
{
    out->assign(size_t(room), '\0');
    int32 len = room;
    int32 rc = proccomm_recv(q, out->data(), &len, 0, 0);
    out->resize(rc == 0 ? size_t(len) : 0);
    return rc;
}

TEST(ProcCommRecv, ReceiveModes)
{
    TestArea t("modes");
    Reg reader(t.handle(), 5);
    char buf[16];

    // Poll on an empty queue: 0 with length 0.
    int32 len = sizeof buf;
    EXPECT_EQ(0, proccomm_recv(reader.q, buf, &len, 0, 0));
    EXPECT_EQ(0, len);

    // Time-out.
    len = sizeof buf;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PROCCOMM_ERR_RECV_TIMEOUT, proccomm_recv(reader.q, buf, &len, 1, 50));
    // Just the lower bound is checked, since a busy machine may return later than the 50 ms asked
    // for.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

    // A message longer than the room stays first; its length is reported.
    Reg writer(t.handle(), 5);
    ASSERT_EQ(0, proccomm_send(writer.q, "0123456789abcdefXYZ", 19));
    ASSERT_EQ(0, proccomm_send(writer.q, "second", 6));
    len = sizeof buf;
    // The 16-byte buffer cannot take 19 bytes. The reported length is the room the retry needs,
    // and the retry with exactly 19 must get this same message before "second".
    EXPECT_EQ(PROCCOMM_ERR_BUFFER_TOO_SMALL, proccomm_recv(reader.q, buf, &len, 1, 1000));
    EXPECT_EQ(19, len);
    std::string got;
    ASSERT_EQ(0, recv_now(reader.q, &got, 19));
    EXPECT_EQ("0123456789abcdefXYZ", got);
    len = sizeof buf;
    ASSERT_EQ(0, proccomm_recv(reader.q, buf, &len, 1, PROCCOMM_WAIT_FOREVER));
    EXPECT_EQ("second", std::string(buf, size_t(len)));

    // A message sent while the receive waits without limit ends the wait.
    auto waiting = std::async(std::launch::async, [&] {
        char b[16];
        int32 l = sizeof b;
        int32 rc = proccomm_recv(reader.q, b, &l, 1, PROCCOMM_WAIT_FOREVER);
        return rc == 0 ? std::string(b, size_t(l)) : "rc " + std::to_string(rc);
    });
    // The pause gives the other thread time to enter its wait. Should it be slower, the message is
    // simply queued first and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0, proccomm_send(writer.q, "late", 4));
    EXPECT_EQ("late", waiting.get());
}

TEST(ProcCommRecv, QuitIsStickyAndWakesOnlyItsRegistration)
{
    TestArea t("quit");
    Reg first(t.handle(), 7), second(t.handle(), 7), writer(t.handle(), 7);

    // Quit during a receive without limit: only that registration returns.
    std::atomic<int> second_rc{-1};
    std::thread other([&] {
        char b[8];
        int32 l = sizeof b;
        second_rc = proccomm_recv(second.q, b, &l, 1, PROCCOMM_WAIT_FOREVER);
    });
    auto blocked = std::async(std::launch::async, [&] {
        char b[8];
        int32 l = sizeof b;
        return proccomm_recv(first.q, b, &l, 1, PROCCOMM_WAIT_FOREVER);
    });
    // Gives both receives time to block before the quit. The second pause below gives a wrongly
    // woken receive time to store its result before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(0, proccomm_recv_quit(first.q));
    EXPECT_EQ(PROCCOMM_ERR_RECV_QUIT, blocked.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(-1, second_rc.load()) << "the other registration was woken";

    // Sticky: later receives of that registration, even with messages queued.
    ASSERT_EQ(0, proccomm_send(writer.q, "m", 1));
    char b[8];
    int32 l = sizeof b;
    // Two receives on the quit registration, one waiting and one polling, must both refuse
    // although "m" is queued, and must leave it there for the other registration.
    EXPECT_EQ(PROCCOMM_ERR_RECV_QUIT, proccomm_recv(first.q, b, &l, 1, 100));
    l = sizeof b;
    EXPECT_EQ(PROCCOMM_ERR_RECV_QUIT, proccomm_recv(first.q, b, &l, 0, 0));

    // The waiting registration still gets the message; then quit ends it too.
    other.join();
    EXPECT_EQ(0, second_rc.load());

    // A quit before the receive is not lost, also with a time-out.
    Reg third(t.handle(), 7);
    ASSERT_EQ(0, proccomm_recv_quit(third.q));
    l = sizeof b;
    // The 5-second limit keeps a lost quit from hanging the test: it would show up as a time-out
    // code instead.
    EXPECT_EQ(PROCCOMM_ERR_RECV_QUIT, proccomm_recv(third.q, b, &l, 1, 5000));
}

TEST(ProcCommRecv, SizesArriveWholeAndInOrder)
{
    TestArea t("sizes", 1000);
    Reg reader(t.handle(), 3), writer(t.handle(), 3);
    // Everything is sent before anything is read, so the pool has to hold it all at once: 255
    // blocks of 4096 bytes out of 1000.
    const int32 sizes[] = {1, 4095, 4096, 4097, 1024000};
    for (int32 s : sizes) {
        std::string m(size_t(s), '\0');
        // The pattern depends on the size as well as the position, so a message delivered under
        // another's length fails the comparison.
        for (int32 i = 0; i < s; ++i)
            m[size_t(i)] = char((i * 7 + s) & 0xff);
        ASSERT_EQ(0, proccomm_send(writer.q, m.data(), s)) << s;
    }
    for (int32 s : sizes) {
        std::string got;
        ASSERT_EQ(0, recv_now(reader.q, &got));
        ASSERT_EQ(size_t(s), got.size());
        for (int32 i = 0; i < s; ++i)
            ASSERT_EQ(char((i * 7 + s) & 0xff), got[size_t(i)]) << "size " << s << " byte " << i;
    }
    EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(t.handle()));
}

TEST(ProcCommRecv, UnusedShareIsExactAndNothingIsStranded)
{
    TestArea t("share", 1000, 4096);
    ProcCommHandle h = t.handle();
    EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(h));
    std::string block(4096, 'b');
    {
        Reg q(h, 9);
        // Each message fills exactly one block, so 700 of 1000 are taken and 0.3 remains.
        for (int i = 0; i < 700; ++i)
            ASSERT_EQ(0, proccomm_send(q.q, block.data(), 4096));
        EXPECT_DOUBLE_EQ(0.3, proccomm_get_unused_block_percent(h));
        // The last 300 blocks fill up; then nothing fits.
        std::string big(76 * 4096, 'x');
        // Four messages of 75 blocks use the remaining 300 exactly. The string is one block longer
        // than what is sent here, so that the same buffer serves for the 76-block attempt below.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(0, proccomm_send(q.q, big.data(), 75 * 4096));
        EXPECT_EQ(PROCCOMM_ERR_NO_SPACE, proccomm_send(q.q, big.data(), int32(big.size())));
        EXPECT_DOUBLE_EQ(0.0, proccomm_get_unused_block_percent(h));
        // Even one byte needs a block of its own, so it is refused too.
        EXPECT_EQ(PROCCOMM_ERR_NO_SPACE, proccomm_send(q.q, "x", 1));
    }
    // The last registration ended: its 700 messages went back to the pool.
    EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(h));

    // A reply queue whose reader kept its registration keeps the reply; one
    // whose reader left drops it.
    Reg reader(h, 11);
    {
        Reg service(h, 11);
        // The service's registration ends at the brace while the reader's remains, so the reply
        // stays and occupies one block: 999 of 1000 are unused.
        ASSERT_EQ(0, proccomm_send(service.q, "reply", 5));
    }
    EXPECT_DOUBLE_EQ(0.999, proccomm_get_unused_block_percent(h));
    std::string got;
    // Taking the reply also frees its block, so the 0.999 measured further down counts the message
    // "x" alone.
    ASSERT_EQ(0, recv_now(reader.q, &got));
    EXPECT_EQ("reply", got);

    // Released handles end their registrations.
    ProcCommHandle other = t.open();
    ProcCommQueueHandle oq = nullptr;
    ASSERT_EQ(0, proccomm_reg(other, 12, &oq));
    ASSERT_EQ(0, proccomm_send(oq, "x", 1));
    EXPECT_DOUBLE_EQ(0.999, proccomm_get_unused_block_percent(h));
    // The handle is released without unregistering first; the release ends the last registration
    // of queue 12, and its message goes back to the pool.
    ASSERT_EQ(0, proccomm_release(other));
    EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(h));
}

TEST(ProcCommRecv, CommonBlock)
{
    TestArea t("common");
    ProcCommHandle h = t.handle();
    ProcCommHandle other = t.open();
    const int32 size = PROCCOMM_COMMON_BLOCK_SIZE;
    char zero[8] = {};
    char buf[8];
    // A new area's common block starts out as zeros.
    ASSERT_EQ(0, proccomm_commonblock_read(h, 0, buf, 4));
    EXPECT_EQ(0, std::memcmp(buf, zero, 4));

    // Uses the last four bytes of the block, the highest offset at which four bytes fit, and reads
    // them back through a second handle.
    ASSERT_EQ(0, proccomm_commonblock_write(h, size - 4, "abcd", 4));
    ASSERT_EQ(0, proccomm_commonblock_read(other, size - 4, buf, 4));
    EXPECT_EQ("abcd", std::string(buf, 4));

    // An empty range is accepted even at the very end, while size - 3 with 4 bytes runs one past
    // it. In the last case offset plus length exceeds int32, so a plain 32-bit sum could wrap and
    // look in range.
    struct {
        int32 offset, len, rc;
    } cases[] = {
        {0, 0, 0},
        {size, 0, 0},
        {-1, 1, PROCCOMM_ERR_COMMON_RANGE},
        {size - 3, 4, PROCCOMM_ERR_COMMON_RANGE},
        {size, 1, PROCCOMM_ERR_COMMON_RANGE},
        {0, -1, PROCCOMM_ERR_COMMON_RANGE},
        {0x7fffffff, 8, PROCCOMM_ERR_COMMON_RANGE},
    };
    for (const auto& c : cases) {
        char big[8] = {};
        EXPECT_EQ(c.rc, proccomm_commonblock_read(h, c.offset, big, c.len)) << c.offset << "+" << c.len;
        EXPECT_EQ(c.rc, proccomm_commonblock_write(h, c.offset, big, c.len)) << c.offset << "+" << c.len;
    }
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_commonblock_read(h, 0, nullptr, 4));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_HANDLE, proccomm_commonblock_write(nullptr, 0, "a", 1));
    proccomm_release(other);
}

TEST(ProcCommRecv, BadArguments)
{
    TestArea t("args", 1000, 4096, 100);
    ProcCommHandle h = t.handle();
    // Starts as a non-null value that is never used as a handle, so finding nullptr afterwards
    // shows that a failed init clears it.
    ProcCommHandle out = reinterpret_cast<ProcCommHandle>(&t);
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init(nullptr, 1, 4096, 10, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init("", 1, 4096, 10, &out));
    // Each call has one bad argument among good ones, so the code can be traced to it: here a name
    // of 256 characters, then a zero in second place, a block size of 16, a queue limit of 1 and
    // no place for the handle.
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init(std::string(256, 'n').c_str(), 1, 4096, 10, &out));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init("x", 0, 4096, 10, &out));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init("x", 1, 16, 10, &out));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init("x", 1, 4096, 1, &out));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_init("x", 1, 4096, 10, nullptr));

    ProcCommQueueHandle q = nullptr;
    EXPECT_EQ(PROCCOMM_ERR_INVALID_HANDLE, proccomm_reg(nullptr, 2, &q));
    // The area was made with ids up to 100, so 0 and 101 lie just outside the range and 100,
    // registered below, is the last valid id.
    EXPECT_EQ(PROCCOMM_ERR_INVALID_QUEUE, proccomm_reg(h, 0, &q));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_QUEUE, proccomm_reg(h, 101, &q));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_reg(h, 2, nullptr));
    ASSERT_EQ(0, proccomm_reg(h, 100, &q));
    EXPECT_EQ(PROCCOMM_ERR_MSG_SIZE, proccomm_send(q, "", 0));
    // One byte over the limit; the same string then serves as a receive buffer in the null checks.
    std::string big(PROCCOMM_MAX_MESSAGE + 1, 'x');
    EXPECT_EQ(PROCCOMM_ERR_MSG_SIZE, proccomm_send(q, big.data(), int32(big.size())));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_send(q, nullptr, 1));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_HANDLE, proccomm_send(nullptr, "a", 1));
    int32 len = 4;
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_recv(q, nullptr, &len, 0, 0));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_recv(q, big.data(), nullptr, 0, 0));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_HANDLE, proccomm_recv(nullptr, big.data(), &len, 0, 0));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_HANDLE, proccomm_recv_quit(nullptr));
    // The id has to match the one the registration was made with. The failed call leaves the
    // registration in place, as the successful unregister with id 100 shows.
    EXPECT_EQ(PROCCOMM_ERR_NOT_REGISTERED, proccomm_unreg(h, 99, q));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_ARG, proccomm_get_unused_queueid(h, nullptr));
    EXPECT_EQ(PROCCOMM_ERR_INVALID_HANDLE, proccomm_get_unused_queueid(nullptr, &len));
    // This call returns a share rather than a code, so a null handle reads as nothing unused.
    EXPECT_EQ(0.0, proccomm_get_unused_block_percent(nullptr));
    EXPECT_EQ(0, proccomm_unreg(h, 100, q));
    // Releasing null succeeds, unlike the other calls here, which reject a null handle.
    EXPECT_EQ(0, proccomm_release(nullptr));
}

}  // namespace
