// An area another process of the same user left damaged (an index out of
// range, a loop in a queue, a message length or chain that does not fit, a
// free list through a queued message): no call may read or write outside
// the area, loop for good or hand out a message twice or altered, and the
// area stays usable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qdProcComm/area_fixture.h"

using qdtest::TestArea;

namespace {

constexpr int32 kQueue = 2;
constexpr int32 kBlock = 4096;

std::string body(const std::string& name)
{
    // "two" takes two blocks, the others one.
    return name == "two" ? std::string(kBlock + 100, 't') : name + std::string(20, '.');
}

struct Case {
    const char* what;
    // Damages the area; heads[i] is the head block of the i-th message sent.
    std::function<void(qdpc::Area*, const std::vector<int32_t>& heads)> damage;
    std::vector<std::string> received;  // after "four" is sent behind the damage
};

}  // namespace

TEST(ProcCommDamaged, CallsStayInsideAndMessagesComeOutOnceAndWhole)
{
    const int32_t far = 1 << 30;
    const std::vector<Case> cases = {
        {"queue head out of range",
         [&](qdpc::Area* a, const std::vector<int32_t>&) { qdpc::queue_rec(a, kQueue).head = far; },
         {"one", "two", "three", "four"}},
        {"queue tail out of range",
         [&](qdpc::Area* a, const std::vector<int32_t>&) { qdpc::queue_rec(a, kQueue).tail = far; },
         {"one", "two", "three", "four"}},
        {"loop in the queue",
         [](qdpc::Area* a, const std::vector<int32_t>& h) { a->blocks[h[1]].next_msg = h[0]; },
         {"one", "two", "three", "four"}},
        {"negative message length",
         [](qdpc::Area* a, const std::vector<int32_t>& h) { a->blocks[h[0]].len = -5; },
         {"two", "three", "four"}},
        {"message length past the largest message",
         [](qdpc::Area* a, const std::vector<int32_t>& h) { a->blocks[h[0]].len = PROCCOMM_MAX_MESSAGE + 1; },
         {"two", "three", "four"}},
        {"chain cut out of range",
         [&](qdpc::Area* a, const std::vector<int32_t>& h) { a->blocks[h[1]].next = far; },
         {"one", "three", "four"}},
        {"free list through a queued message",
         [](qdpc::Area* a, const std::vector<int32_t>& h) { a->hdr->free_head = h[0]; },
         {"one", "two", "three", "four"}},
        {"free list ended while counted full",
         [](qdpc::Area* a, const std::vector<int32_t>&) {
             a->hdr->free_head = -1;
             a->hdr->free_count.store(a->hdr->block_count);
         },
         {"one", "two", "three", "four"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArea t("damaged", 16, kBlock, 4);
        ProcCommQueueHandle q = nullptr;
        ASSERT_EQ(0, proccomm_reg(t.handle(), kQueue, &q));
        std::vector<int32_t> heads;
        for (const char* name : {"one", "two", "three"}) {
            const std::string b = body(name);
            ASSERT_EQ(0, proccomm_send(q, b.data(), int32(b.size())));
            heads.push_back(qdpc::queue_rec(t.area(), kQueue).tail);
        }
        c.damage(t.area(), heads);

        const std::string four = body("four");
        EXPECT_EQ(0, proccomm_send(q, four.data(), int32(four.size())));
        std::vector<std::string> got;
        std::string buf(PROCCOMM_MAX_MESSAGE, '\0');
        for (int i = 0; i < 10; ++i) {
            int32 len = int32(buf.size());
            ASSERT_EQ(0, proccomm_recv(q, buf.data(), &len, 0, 0));
            if (len == 0)
                break;
            const std::string m = buf.substr(0, size_t(len));
            std::string name = "altered";
            for (const char* n : {"one", "two", "three", "four"})
                if (m == body(n))
                    name = n;
            got.push_back(name);
        }
        EXPECT_EQ(c.received, got);
        const double share = proccomm_get_unused_block_percent(t.handle());
        EXPECT_GE(share, 0.0);
        EXPECT_LE(share, 1.0);
        EXPECT_EQ(0, proccomm_unreg(t.handle(), kQueue, q));
    }
}

TEST(ProcCommDamaged, UnusedShareStaysAShare)
{
    TestArea t("share", 16, kBlock, 4);
    for (int64_t count : {int64_t(-7), int64_t(1) << 40}) {
        t.area()->hdr->free_count.store(count);
        const double share = proccomm_get_unused_block_percent(t.handle());
        EXPECT_GE(share, 0.0) << count;
        EXPECT_LE(share, 1.0) << count;
    }
}
