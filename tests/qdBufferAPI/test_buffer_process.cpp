// A collector and a service in two processes: the service, forked before the
// collector opens anything, answers the init, takes the login and reads the
// batch the collector queues.
// ctest-label: process
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer_fixture.h"
#include "qdBufferAPI.h"
#include "qdOS/ipc_fixture.h"

using qdbuftest::AreaName;
using qdbuftest::ConfigTree;
using qdbuftest::Entry;
using qdbuftest::FakeService;
using qdtest::Child;

namespace {

// What the service process saw, as its exit code: 0 when all was as sent.
int serve_and_check(Child& self, const std::string& area)
{
    FakeService s(area, 16);
    self.send(s.status());
    if (s.status() != 0)
        return 1;
    if (s.serve_one(10000) != 0 || s.inits().size() != 1 || s.inits()[0].ip != "127.0.0.1" ||
        s.inits()[0].port != 5000)
        return 2;
    if (s.serve_one(10000) != 0)
        return 3;
    FakeService::Login l;
    if (!s.wait_login(&l, 0) || l.user != "collector" || l.password != "pw")
        return 4;
    std::vector<char> b;
    std::vector<Entry> e;
    if (!s.next_batch(&b) || !qdbuftest::split_batch(b, &e) || e.size() != 2)
        return 5;
    if (e[0].tag_id != 101 || e[0].record.size() != 16 || e[1].tag_id != 102 || e[1].record.size() != 20)
        return 6;
    // 2.5 as a little-endian double.
    return e[1].record.substr(12) == std::string("\0\0\0\0\0\0\x04\x40", 8) ? 0 : 7;
}

TEST(BufferProcess, CollectorReachesServiceInAnotherProcess)
{
    ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    AreaName area("proc");
    tree.write_area(area.str(), 16);
    Child service([&](Child& self) { return serve_and_check(self, area.str()); });
    ASSERT_TRUE(service.started());
    ASSERT_EQ(0, service.next());  // the control queue is served from now on

    QD3HANDLE h = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", 5000, "", 0, &h));
    ASSERT_EQ(0, buffer_login(h, "collector", "pw"));
    QD3Record recs[2];
    std::memset(recs, 0, sizeof recs);
    recs[0].nTagType = QD3_TAG_TYPE_INT32;
    recs[0].value.nInt32 = 7;
    recs[1].nTagType = QD3_TAG_TYPE_FLOAT64;
    recs[1].value.fFloat64 = 2.5;
    uint32 ids[2] = {101, 102};
    int32 errs[2] = {-1, -1};
    ASSERT_EQ(0, buffer_send_records(h, 2, ids, recs, errs));
    EXPECT_EQ(0, errs[0]);
    EXPECT_EQ(0, errs[1]);
    EXPECT_EQ(0, service.wait());
    EXPECT_EQ(0, buffer_release(h));
}

}  // namespace
