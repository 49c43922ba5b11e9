// Logins given on the control thread while the handler's thread logs in:
// every login uses a pair as it was given, never half of two.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "handler_fixture.h"

using qdhtest::HandlerBench;
using qdhtest::ScriptLink;
using qdhtest::WaitFor;

namespace {

TEST(DataHandlerThreads, SetUserPassWordRacesLogin)
{
    ScriptLink link;
    HandlerBench bench;
    ASSERT_EQ(0, bench.status());
    CDataHandler& h = bench.Start(&link, 5);
    ASSERT_TRUE(WaitFor([&] { return link.option_ == 1; }));
    std::thread giver([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string n = std::to_string(i);
            h.SetUserPassWord(("user" + n).c_str(), ("pass" + n + std::string(size_t(i % 90), 'x')).c_str());
            if (i % 20 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Logins go on while the pairs change.
    giver.join();
    ASSERT_TRUE(WaitFor([&] { return !link.logins().empty() && link.logins().back().first == "user199"; }));
    for (const auto& l : link.logins()) {
        const std::string n = l.first.substr(4);
        EXPECT_EQ("pass" + n + std::string(size_t(std::stoi(n) % 90), 'x'), l.second) << l.first;
    }
}

}  // namespace
