// A connected client and one of the simulated config centre's object
// stores (Store, built on the host config centre); the page size of result
// sets is restored after each test.
#ifndef QDTARN_CC_STORE_FIXTURE_H
#define QDTARN_CC_STORE_FIXTURE_H

#include <memory>
#include <vector>

#include "QDIterator.h"
#include "cc_connect_fixture.h"

namespace cctest {

template <class Store>
class CcStore : public CcConnect {
protected:
    void SetUp() override
    {
        CcConnect::SetUp();
        saved_ = qd3::api::g_nCacheCapacity.load();
        store_ = std::make_unique<Store>(*host_);
        QD3Connection c = Conn("127.0.0.1", host_->port());
        ASSERT_EQ(nt3_connect(&c), 0);
        host_->server().clearLog();
    }
    void TearDown() override
    {
        qd3::api::g_nCacheCapacity = saved_;
        CcConnect::TearDown();
    }
    size_t Sent(int32 command = qdsim::kAnyCommand) const { return host_->server().requestCount(command); }
    // The body of the last request of a command.
    template <class Msg>
    Msg LastBody(int32 command) const
    {
        Msg m;
        const std::vector<qdsim::Request> sent = host_->server().requests(command);
        EXPECT_TRUE(!sent.empty() &&
                    m.ParseFromArray(sent.back().body.data(), static_cast<int>(sent.back().body.size())));
        return m;
    }
    // Steps a result set to its end and frees it: the items, the code that
    // ended it and that of one step more. Bounded, so that a set that never
    // ends fails the test.
    template <class T>
    std::vector<T> Items(QD3HANDLE h, int32& end, int32& again)
    {
        std::vector<T> items;
        T item;
        for (int i = 0; i < 5000; ++i) {
            end = ut3_get_item_step(h, &item);
            if (end != 0)
                break;
            items.push_back(item);
        }
        again = ut3_get_item_step(h, &item);
        ut3_free_handle(h);
        return items;
    }

    int32 saved_ = 0;
    std::unique_ptr<Store> store_;
};

}  // namespace cctest

#endif
