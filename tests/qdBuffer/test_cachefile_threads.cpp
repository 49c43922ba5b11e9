// The data handler's thread appending and draining while the control thread
// stores logins.
// ctest-label: tsan
#include "qdBuffer/cachefile_fixture.h"

#include <atomic>
#include <thread>

using namespace cftest;

namespace {

// Both threads work on one CCacheFile and one server handle with no lock of the test's own, so any
// ordering between them has to come from the class.
TEST(CacheFileThreads, DataThreadAndLoginsAtOnce)
{
    OpenCache c;
    ASSERT_EQ(c.open(1), 0);
    CCacheFile& cf = c.cf;
    SrvHandle srv = c.srv;

    constexpr int32 kBatches = 200;
    std::atomic<bool> done{false};
    std::vector<int32> read;
    std::thread data([&] {
        std::vector<char> buf(1 << 16);
        for (int32 i = 0; i < kBatches; ++i) {
            auto b = batch(i, 100 + (i * 997) % 9000);
            ASSERT_EQ(cf.SaveRecord(srv, b.data(), static_cast<int32>(b.size())), 0);
            // Each third append also takes one batch off the front: 66 of the 200 leave here, and
            // 134 stay for the drain after the join.
            if (i % 3 == 2) {
                int32 len = static_cast<int32>(buf.size());
                ASSERT_EQ(cf.ReadCurRecord(srv, buf.data(), &len), 0);
                read.push_back(batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)));
                ASSERT_EQ(cf.DelCurRecord(srv), 0);
            }
        }
        done = true;
    });
    int32 logins = 0;
    std::thread control([&] {
        // At least 10 logins are stored even when the data thread finishes first.
        while (!done || logins < 10) {
            SrvHandle s = nullptr;
            ASSERT_EQ(cf.SaveSrvInfo(0x0A000001, 80, &s), 0);
            ASSERT_EQ(s, srv);
            std::string n = std::to_string(logins++);
            ASSERT_EQ(cf.SetUserPassWord(s, ("user" + n).c_str(), ("pw" + n).c_str()), 0);
        }
    });
    data.join();
    control.join();

    // Read only after both joins, since read and logins are plain variables. The drained batches
    // go behind those already read, so index i must hold batch i.
    for (const auto& b : drain(cf, srv))
        read.push_back(batch_seq(b));
    ASSERT_EQ(read.size(), static_cast<size_t>(kBatches));
    for (int32 i = 0; i < kBatches; ++i)
        EXPECT_EQ(read[i], i);
    RawFile f = RawFile::load(c.path);
    // The counter has moved past the last stored pair: after 10 logins that is user9 and pw9.
    EXPECT_EQ(f.records.at(0).user, "user" + std::to_string(logins - 1));
    EXPECT_EQ(f.records.at(0).password, "pw" + std::to_string(logins - 1));
    EXPECT_EQ(f.partition(), "");
}

}  // namespace
