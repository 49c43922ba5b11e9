// Many threads exchanging text commands on one config-centre connection
// while another thread takes and drops a second reference.
// ctest-label: sim
// ctest-label: tsan
#include <atomic>
#include <thread>
#include <vector>

#include "cc_connect_fixture.h"

using namespace cctest;

TEST_F(CcConnect, ConcurrentCommandsEachGetTheirOwnReply)
{
    // Bounds what the simulator keeps of the 8 x 200 = 1600 commands; nothing here reads the log.
    host_->server().setLogLimit(64);
    QD3Connection c = Conn("127.0.0.1", host_->port(), "", 0, 5);
    ASSERT_EQ(nt3_connect(&c), 0);

    const int kThreads = 8;
    const int kCommands = 200;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i) {
                // Thread number and counter make each text unique, so a reply delivered to the
                // wrong thread cannot match.
                const std::string text = "cmdtype=echo;t=" + std::to_string(t) + ";i=" + std::to_string(i) + ";";
                int32 code = -1;
                const std::string reply = Cmd(text, code);
                if (code != 0)
                    ++failed;
                else if (reply != text + "from=127.0.0.1;")
                    ++wrong;
            }
        });
    int cycles = 0;
    // The main thread holds one reference throughout, so this thread moves the count between 1 and
    // 2 and the shared connection must stay open while commands run.
    std::thread second([&] {
        while (!done.load()) {
            if (nt3_connect(&c) == 0)
                nt3_disconnect();
            ++cycles;
        }
    });
    // The workers finish before done is set, so the second thread keeps connecting and
    // disconnecting until the last command.
    for (std::thread& w : workers)
        w.join();
    done = true;
    second.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(cycles, 0);
    EXPECT_EQ(RefCount(), 1u);
    EXPECT_EQ(host_->server().connectionCount(), 1);
}

TEST_F(CcConnect, StatusReadWhileTheLastReferenceComesAndGoes)
{
    QD3Connection c = Conn("127.0.0.1", host_->port(), "", 0, 5);
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 100000 && !done.load(); ++i) {
                QD3ConfigCenterStatus s;
                const int32 rc = ut3_get_cc_status(&s);
                // The count goes from 0 to 1 and back 30 times, so a reader may find an active
                // node or none: 0 and 119632 are both acceptable, any other code is not.
                if (rc != 0 && rc != 119632)
                    ++unexpected;
            }
        });
    for (int cycle = 0; cycle < 30; ++cycle) {
        ASSERT_EQ(nt3_connect(&c), 0);
        ASSERT_EQ(nt3_disconnect(), 0);
    }
    done = true;
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(unexpected.load(), 0);
}
