// Data-node operations racing the last nt3_disconnect: a dropped connection
// object is found closed, never freed.
// ctest-label: sim
// ctest-label: tsan
#include <atomic>

#include "dn_mgr_fixture.h"

using namespace dnmgr;

namespace {

bool MissingConnectionCode(int32 rc)
{
    return rc == 0 || rc == 117804 || rc == 117826 || rc == 119632 || (rc >= 110330 && rc <= 110362);
}

TEST_F(DnMgr, MonitoredTagsWhileTheConfigCentreConnectionComesAndGoes)
{
    for (uint32 id : {1u, 2u, 3u})
        AddNode(id);
    Mgr().SetCheck(1);
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> successes{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20000 && !done.load(); ++i) {
                const uint32 node = 1 + static_cast<uint32>((t + i) % 3);
                const uint32 id = TagID(node, 1 + static_cast<uint32>(i));
                const int32 rc = pt3_reg_monitored_tag(node, QD3_MONITOR_TYPE_ALARM, 1, &id);
                if (rc == 0)
                    successes.fetch_add(1);
                else if (!MissingConnectionCode(rc))
                    unexpected.fetch_add(1);
            }
        });
    }
    std::thread churn([&] {
        QD3Connection c = cctest::Conn("127.0.0.1", host_->port());
        for (int i = 0; i < 15; ++i) {
            const int before = successes.load();
            // Connected until some caller got through (or a short while).
            if (nt3_connect(&c) == 0)
                WaitFor([&] { return successes.load() > before; }, std::chrono::milliseconds(300));
            nt3_disconnect();
        }
    });
    churn.join();
    done = true;
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(unexpected.load(), 0);

    // Afterwards everything works again from scratch.
    ConnectHost();
    for (uint32 id : {1u, 2u, 3u})
        EXPECT_EQ(Monitor(id, {1}), 0) << id;
    EXPECT_GT(successes.load(), 0);
}

}  // namespace
