// The tag-version watch against the simulated config centre, with its
// period shortened: a changed version resolves every cached name again in
// one request, an unchanged one or an empty cache sends none.
// ctest-label: sim
// ctest-label: tsan
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cc_tag_fixture.h"

namespace {

using cctest::Api;
using qd3::ipc::TAG_QUERY_TAGS_BASIC_INFO_BY_NAME;
const int32 kNames = TAG_QUERY_TAGS_BASIC_INFO_BY_NAME;

class TagVersion : public cctest::CcTags {
protected:
    void SetUp() override
    {
        cctest::CcTags::SetUp();
        // Connected again, this time with the watch.
        ASSERT_EQ(nt3_disconnect(), 0);
        cctest::Background(true);
        ConnectHost();
        // Nothing cached by an earlier test of this program.
        std::vector<std::string> names;
        Api().globalvar.hash_tag_nameid.getalltag(names);
        for (const std::string& n : names)
            Api().globalvar.hash_tag_nameid.erase(n);
    }
    void TearDown() override
    {
        cctest::CcTags::TearDown();
        Api().tagversion_period_ticks = 3000;
    }
    // Version reads the host has seen.
    size_t VersionReads()
    {
        size_t n = 0;
        for (const qdsim::Request& r : Srv().requests(qdsim::kCcCmdText)) {
            proto::SingleString m;
            if (m.ParseFromArray(r.body.data(), static_cast<int>(r.body.size())) &&
                m.value().find("read_version") != std::string::npos)
                ++n;
        }
        return n;
    }
    // Waits for n more version reads than now (the watch's own ticks).
    bool WaitReads(size_t more)
    {
        const size_t target = VersionReads() + more;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (VersionReads() < target) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    uint32 Cached(const std::string& name, bool& found)
    {
        uint32 id = 12345;
        found = Api().globalvar.hash_tag_nameid.find(name, id);
        return id;
    }
};

TEST_F(TagVersion, ChangedVersionRefreshesEveryCachedName)
{
    const uint32 a = AddTag("watch.a");
    const uint32 b = AddTag("watch.b");
    uint32 id = 0;
    ASSERT_EQ(tag3_query_id_by_name("watch.a", &id), 0);
    ASSERT_EQ(tag3_query_id_by_name("watch.b", &id), 0);
    const size_t lookups = Sent(kNames);

    // The read at the start only took the version; an unchanged version
    // sends no lookup.
    Api().tagversion_period_ticks = 2;
    ASSERT_TRUE(WaitReads(2));
    EXPECT_EQ(Sent(kNames), lookups);

    // watch.a is gone and watch.b has a new id at the next version.
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        tags_.erase(a);
        cctest::StoreTag t = tags_[b];
        tags_.erase(b);
        t.id = b + 7;
        tags_[t.id] = t;
    }
    host_->setTagVersion("2");
    ASSERT_TRUE(Srv().waitForRequests(lookups + 1, kNames));
    const proto::TagQueryTagsBasicInfoByNameIn body = Body<proto::TagQueryTagsBasicInfoByNameIn>(kNames);
    EXPECT_EQ(body.mask(), -1);
    std::vector<std::string> sent;
    for (const proto::SingleString& n : body.vec_name().member())
        sent.push_back(n.value());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"watch.a", "watch.b"}));

    // Stored: the following reads send nothing more.
    ASSERT_TRUE(WaitReads(2));
    EXPECT_EQ(Sent(kNames), lookups + 1);
    bool found = false;
    EXPECT_EQ(Cached("watch.a", found), 0u) << "a name no longer known becomes a negative entry";
    EXPECT_TRUE(found);
    EXPECT_EQ(Cached("watch.b", found), b + 7);
    std::string name;
    EXPECT_TRUE(Api().globalvar.hash_tag_idname.find(b + 7, name));
    EXPECT_EQ(name, "watch.b");
    EXPECT_EQ(tag3_query_id_by_name("watch.a", &id), cctest::kTagNotFound) << "answered from the negative entry";
    EXPECT_EQ(Sent(kNames), lookups + 1);
}

TEST_F(TagVersion, EmptyCacheKeepsTheOldVersion)
{
    // Two reads of the old version: the one at the start has been stored.
    Api().tagversion_period_ticks = 2;
    ASSERT_TRUE(WaitReads(2));
    host_->setTagVersion("7");
    ASSERT_TRUE(WaitReads(2));
    EXPECT_EQ(Sent(kNames), 0u) << "nothing cached, nothing looked up";

    // The version was not taken, so the first read after a name is cached
    // refreshes it.
    AddTag("watch.c");
    uint32 id = 0;
    ASSERT_EQ(tag3_query_id_by_name("watch.c", &id), 0);
    ASSERT_TRUE(Srv().waitForRequests(2, kNames));
    EXPECT_EQ(Body<proto::TagQueryTagsBasicInfoByNameIn>(kNames).vec_name().member_size(), 1);
}

TEST_F(TagVersion, FirstReadRefreshesNothingAndDisconnectStopsTheWatch)
{
    AddTag("watch.d");
    uint32 id = 0;
    ASSERT_EQ(tag3_query_id_by_name("watch.d", &id), 0);
    ASSERT_EQ(nt3_disconnect(), 0);

    // A version change while disconnected: the new watch's first read only
    // takes it.
    host_->setTagVersion("9");
    Srv().clearLog();
    Api().tagversion_period_ticks = 2;
    ConnectHost();
    ASSERT_TRUE(WaitReads(3));
    EXPECT_EQ(Sent(kNames), 0u);

    ASSERT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(Api().globalvar.strTagMaxVersion, "9");
    EXPECT_TRUE(Api().globalvar.tagversion_thread_stop.load());
    ASSERT_NE(Api().globalvar.tagversion_thread, nullptr);
    EXPECT_FALSE(Api().globalvar.tagversion_thread->joinable()) << "joined by the last disconnect";
}

}  // namespace
