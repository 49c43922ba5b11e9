// The collector calls against a stand-in service on a thread of the test:
// init and its failures, login, batching, the per-record codes and the
// free-space rule. The library has no threads of its own; the stand-in's
// thread and the collector map the same area twice in one process, which
// hides the area's locks from ThreadSanitizer, so these tests stay out of
// the tsan run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BufferAPI.h"
#include "buffer_fixture.h"
#include "qdBufferAPI.h"
#include "qdDNAPI/hex.h"

using qdbuftest::AreaName;
using qdbuftest::ConfigTree;
using qdbuftest::Entry;
using qdbuftest::FakeService;
using qdbuftest::split_batch;

using qdbuftest::make_record;

namespace {

constexpr int32 kAreaMB = 16;

class BufferApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        tree_.write_area(area_.str(), kAreaMB);
    }
    void TearDown() override { buffer_release(handle_); }

    // Starts a service on an area of sizeMB (created by it) and opens a handle.
    FakeService& serve(int32 sizeMB = kAreaMB)
    {
        tree_.write_area(area_.str(), sizeMB);
        service_ = std::make_unique<FakeService>(area_.str(), sizeMB);
        EXPECT_EQ(0, service_->status());
        service_->start();
        return *service_;
    }
    QD3HANDLE open()
    {
        EXPECT_EQ(0, buffer_init("127.0.0.1", 5000, "127.0.0.2", 5001, &handle_));
        return handle_;
    }

    // Ids another handle can still be handed: none is registered or reserved
    // unless this count falls short.
    int free_queue_ids()
    {
        ProcCommHandle a = nullptr;
        EXPECT_EQ(0, proccomm_init(area_.c_str(), kAreaMB, 4096, 1000, &a));
        int n = 0;
        int32 id = 0;
        while (proccomm_get_unused_queueid(a, &id) == 0)
            ++n;
        proccomm_release(a);
        return n;
    }

    // The entries of the next batch on the data queue.
    std::vector<Entry> batch()
    {
        std::vector<char> b;
        std::vector<Entry> entries;
        EXPECT_TRUE(service_->next_batch(&b));
        EXPECT_TRUE(split_batch(b, &entries)) << b.size() << " bytes";
        return entries;
    }

    ConfigTree tree_;
    AreaName area_{"api"};
    std::unique_ptr<FakeService> service_;
    QD3HANDLE handle_ = nullptr;
};

QD3Record int32_record(int32 v)
{
    QD3Record r = make_record(QD3_TAG_TYPE_INT32);
    r.value.nInt32 = v;
    return r;
}

QD3Record text_record(char* text, uint16 n, QD3_TAG_TYPE type = QD3_TAG_TYPE_STRING)
{
    QD3Record r = make_record(type);
    r.value.strBlob.pBuf = text;
    r.value.strBlob.nLenBuf = n;
    return r;
}

// ---- init -------------------------------------------------------------------

TEST_F(BufferApi, InitIsGrantedTheServicesDataQueue)
{
    FakeService& s = serve();
    ASSERT_NE(nullptr, open());
    auto* h = buffer_handle_object(handle_);
    EXPECT_EQ(s.data_queue(), h->nSendDataQueueID);
    ASSERT_EQ(1u, s.inits().size());
    const FakeService::Init in = s.inits()[0];
    EXPECT_EQ(42u, in.size);
    EXPECT_EQ("127.0.0.1", in.ip);
    EXPECT_EQ(5000, in.port);
    EXPECT_EQ("127.0.0.2", in.bak_ip);
    EXPECT_EQ(5001, in.bak_port);
    EXPECT_GT(in.reply_queue, 1);
    // The reply queue lived for the exchange only (once the service has
    // given back its own hold on it).
    ASSERT_TRUE(s.wait_answered(1));
    EXPECT_EQ(998, free_queue_ids());

    // No backup: an empty address; a 15-character address fits.
    QD3HANDLE second = nullptr;
    ASSERT_EQ(0, buffer_init("255.255.255.255", 1, nullptr, 0, &second));
    EXPECT_EQ("255.255.255.255", s.inits()[1].ip);
    EXPECT_EQ("", s.inits()[1].bak_ip);
    EXPECT_EQ(0, buffer_release(second));
    EXPECT_EQ(0, buffer_release(nullptr));
}

TEST_F(BufferApi, InitRefusesBadArgumentsBeforeOpeningAnything)
{
    QD3HANDLE h = &h;
    EXPECT_EQ(119501, buffer_init("127.0.0.1", 1, "", 0, nullptr));
    EXPECT_EQ(119501, buffer_init(nullptr, 1, "", 0, &h));
    EXPECT_EQ(nullptr, h);
    h = &h;
    EXPECT_EQ(119504, buffer_init("1127.0.0.1.12345", 1, "", 0, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(119504, buffer_init("127.0.0.1", 1, "1127.0.0.2.12345", 0, &h));
    // A configuration fault ends the call before the area.
    tree_.write("<Config/>");
    EXPECT_EQ(110852, buffer_init("127.0.0.1", 1, "", 0, &h));
    EXPECT_EQ(nullptr, h);
}

TEST_F(BufferApi, InitFailuresLeaveNothingBehind)
{
    struct Case {
        const char* name;
        FakeService::Reply reply;
        int32 code;
        int32 rc;
    } cases[] = {
        {"refusal", FakeService::Reply::Refuse, 5, 5},
        {"reply cut short", FakeService::Reply::Short, 0, 116201},
    };
    FakeService& s = serve();
    size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.set_reply(c.reply, c.code);
        QD3HANDLE h = &h;
        EXPECT_EQ(c.rc, buffer_init("127.0.0.1", 5000, "", 0, &h));
        EXPECT_EQ(nullptr, h);
        // The service gives back its hold on the reply queue after answering.
        ASSERT_TRUE(s.wait_answered(++answered));
        EXPECT_EQ(998, free_queue_ids());
    }
}

TEST_F(BufferApi, InitWithoutServiceTimesOutAndLeavesNoRegistration)
{
    QD3HANDLE h = &h;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(116108, buffer_init("127.0.0.1", 5000, "", 0, &h));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(nullptr, h);
    // The init message went with the last registration of the control queue,
    // and no id stayed registered or reserved.
    ProcCommHandle a = nullptr;
    ASSERT_EQ(0, proccomm_init(area_.c_str(), kAreaMB, 4096, 1000, &a));
    EXPECT_EQ(1.0, proccomm_get_unused_block_percent(a));
    proccomm_release(a);
    EXPECT_EQ(999, free_queue_ids());
}

// ---- login -----------------------------------------------------------------

TEST_F(BufferApi, LoginIsQueuedInUtf8)
{
    FakeService& s = serve();
    ASSERT_NE(nullptr, open());
    ASSERT_EQ(0, buffer_login(handle_, "operator", "secret"));
    FakeService::Login l;
    ASSERT_TRUE(s.wait_login(&l));
    ASSERT_EQ(230u, l.raw.size());
    EXPECT_EQ("02 00 31 32 37 2E 30 2E 30 2E 31 00", to_hex(l.raw.data(), 12));
    EXPECT_EQ("operator", l.user);
    EXPECT_EQ("secret", l.password);

    // Texts in the national set travel converted.
    buffer_set_charset(handle_, QD3_ANSI);
    ASSERT_EQ(0, buffer_login(handle_, "\xD6\xD0", "p\xD6\xD0"));
    ASSERT_TRUE(s.wait_login(&l));
    EXPECT_EQ("\xE4\xB8\xAD", l.user);
    EXPECT_EQ("p\xE4\xB8\xAD", l.password);
    buffer_set_charset(nullptr, QD3_ANSI);
    buffer_set_charset(handle_, QD3_UNICODE);

    // Refusals send nothing: the next login received is the good one.
    EXPECT_EQ(119501, buffer_login(nullptr, "u", "p"));
    EXPECT_EQ(119585, buffer_login(handle_, nullptr, "p"));
    EXPECT_EQ(119587, buffer_login(handle_, "u", nullptr));
    EXPECT_EQ(110313, buffer_login(handle_, std::string(64, 'u').c_str(), "p"));
    EXPECT_EQ(110313, buffer_login(handle_, "u", std::string(128, 'p').c_str()));
    ASSERT_EQ(0, buffer_login(handle_, std::string(63, 'u').c_str(), std::string(127, 'p').c_str()));
    ASSERT_TRUE(s.wait_login(&l));
    EXPECT_EQ(std::string(63, 'u'), l.user);
    EXPECT_EQ(std::string(127, 'p'), l.password);
}

// Handles that are not alive are refused with 119501 and never used: a
// released one (released again too), an invented one and the area handle of
// the queue library; a live handle goes on working beside them.
// A released handle stays dead when a new handle's object takes the
// released one's address: it is refused, and its release leaves the new
// handle alone. Several are released, so that the allocator has some to
// give out again.
TEST_F(BufferApi, ReleasedHandleStaysDeadWhenItsAddressIsReused)
{
    serve();
    std::vector<QD3HANDLE> released(8, nullptr);
    std::vector<const void*> addresses;
    for (QD3HANDLE& h : released) {
        ASSERT_EQ(0, buffer_init("127.0.0.1", 5000, nullptr, 0, &h));
        addresses.push_back(buffer_handle_object(h));
    }
    for (QD3HANDLE h : released)
        ASSERT_EQ(0, buffer_release(h));
    std::vector<QD3HANDLE> made;
    QD3HANDLE stale = nullptr;
    for (int i = 0; i < 50 && stale == nullptr; ++i) {
        QD3HANDLE h = nullptr;
        ASSERT_EQ(0, buffer_init("127.0.0.1", 5000, nullptr, 0, &h));
        made.push_back(h);
        const auto at = std::find(addresses.begin(), addresses.end(), buffer_handle_object(h));
        if (at != addresses.end())
            stale = released[static_cast<size_t>(at - addresses.begin())];
    }
    if (stale != nullptr) {
        EXPECT_EQ(119501, buffer_login(stale, "u", "p"));
        EXPECT_EQ(0, buffer_release(stale));
        EXPECT_NE(nullptr, buffer_handle_object(made.back())) << "the new handle was released through the old";
    }
    for (QD3HANDLE h : made)
        buffer_release(h);
    if (stale == nullptr)
        GTEST_SKIP() << "the allocator never gave an address out again";
}

TEST_F(BufferApi, HandlesThatAreNotAliveAreRefused)
{
    serve();
    ASSERT_NE(nullptr, open());
    QD3HANDLE released = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", 5000, nullptr, 0, &released));
    ASSERT_EQ(0, buffer_release(released));
    alignas(16) char invented[sizeof(QDBufferHandle)];
    memset(invented, 0x5a, sizeof invented);
    ProcCommHandle area = nullptr;
    ASSERT_EQ(0, proccomm_init(area_.c_str(), kAreaMB, 4096, 1000, &area));

    uint32 id = 1;
    QD3Record rec = int32_record(7);
    int32 code = -1;
    for (void* h : {released, static_cast<void*>(invented), static_cast<void*>(area)}) {
        EXPECT_EQ(119501, buffer_send_records(h, 1, &id, &rec, &code));
        EXPECT_EQ(119501, buffer_login(h, "u", "p"));
        buffer_set_charset(h, QD3_UNICODE);
        EXPECT_EQ(0, buffer_release(h)) << "a release of what is not alive is harmless";
    }
    EXPECT_EQ(-1, code) << "no code written for a refused handle";
    // The area handle was left alone by the release above.
    int32 unused = -1;
    EXPECT_EQ(0, proccomm_get_unused_queueid(area, &unused));
    proccomm_release(area);

    ASSERT_EQ(0, buffer_send_records(handle_, 1, &id, &rec, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(1u, batch().size());
}

// ---- records -----------------------------------------------------------------

TEST_F(BufferApi, RecordsTravelAsEntriesOfOneBatch)
{
    serve();
    ASSERT_NE(nullptr, open());
    char abc[] = "abc";
    std::vector<QD3Record> recs = {int32_record(0x12345678), text_record(abc, 3), make_record(9),
                                   text_record(nullptr, 0, QD3_TAG_TYPE_BLOB)};
    std::vector<uint32> ids = {11, 12, 13, 0x0A000001};
    std::vector<int32> errs(recs.size(), -1);
    ASSERT_EQ(0, buffer_send_records(handle_, int32(recs.size()), ids.data(), recs.data(), errs.data()));
    EXPECT_EQ(std::vector<int32>(recs.size(), 0), errs);
    std::vector<Entry> e = batch();
    ASSERT_EQ(4u, e.size());
    EXPECT_EQ(11u, e[0].tag_id);
    EXPECT_EQ("00 10 5E 5F FA 00 C0 00 02 00 00 00 78 56 34 12", to_hex(e[0].record.data(), e[0].record.size()));
    EXPECT_EQ("00 10 5E 5F FA 00 C0 00 06 00 00 00 03 00 61 62 63",
              to_hex(e[1].record.data(), e[1].record.size()));
    EXPECT_EQ(13u, e[2].tag_id);
    EXPECT_EQ(0u, e[2].record.size());  // an unknown type: an entry of length 0
    EXPECT_EQ(0x0A000001u, e[3].tag_id);
    EXPECT_EQ(14u, e[3].record.size());

    // No record: one empty batch.
    ASSERT_EQ(0, buffer_send_records(handle_, 0, ids.data(), recs.data(), errs.data()));
    std::vector<char> b;
    ASSERT_TRUE(service_->next_batch(&b));
    EXPECT_EQ("00 00", to_hex(b));

    EXPECT_EQ(119501, buffer_send_records(nullptr, 1, ids.data(), recs.data(), errs.data()));
    EXPECT_EQ(119545, buffer_send_records(handle_, -1, ids.data(), recs.data(), errs.data()));
    EXPECT_EQ(119501, buffer_send_records(handle_, 1, nullptr, recs.data(), errs.data()));
    EXPECT_EQ(119501, buffer_send_records(handle_, 1, ids.data(), nullptr, errs.data()));
    EXPECT_EQ(119501, buffer_send_records(handle_, 1, ids.data(), recs.data(), nullptr));
    EXPECT_FALSE(service_->next_batch(&b, 0));
}

TEST_F(BufferApi, BatchesSplitByBytesAndByCount)
{
    serve();
    ASSERT_NE(nullptr, open());
    // 1004 strings of 1000 bytes: 1003 entries of 1020 bytes fill a batch.
    std::vector<char> text(1000, 't');
    std::vector<QD3Record> recs(1004, text_record(text.data(), 1000));
    std::vector<uint32> ids(recs.size());
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = uint32(i + 1);
    std::vector<int32> errs(recs.size(), -1);
    ASSERT_EQ(0, buffer_send_records(handle_, int32(recs.size()), ids.data(), recs.data(), errs.data()));
    EXPECT_EQ(std::vector<int32>(recs.size(), 0), errs);
    std::vector<char> b;
    ASSERT_TRUE(service_->next_batch(&b));
    EXPECT_EQ(2u + 1003u * 1020u, b.size());
    std::vector<Entry> e;
    ASSERT_TRUE(split_batch(b, &e));
    EXPECT_EQ(1003u, e.size());
    EXPECT_EQ(1003u, e.back().tag_id);
    e = batch();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(1004u, e[0].tag_id);

    // 65,536 entries of length 0: the count of a batch stops at 65,535.
    recs.assign(65536, make_record(9));
    ids.assign(recs.size(), 7);
    errs.assign(recs.size(), -1);
    ASSERT_EQ(0, buffer_send_records(handle_, int32(recs.size()), ids.data(), recs.data(), errs.data()));
    EXPECT_EQ(65535u, batch().size());
    EXPECT_EQ(1u, batch().size());
}

// After 1003 entries of 1020 bytes a batch has 938 bytes left: a last
// record goes in only when its length and its 6-byte entry head both fit.
TEST_F(BufferApi, LastEntryFitsOnlyWithItsHead)
{
    serve();
    ASSERT_NE(nullptr, open());
    std::vector<char> text(1000, 't');
    const struct {
        uint16 lastBytes;  // record length: the string plus 14
        size_t firstBatch;
    } cases[] = {
        {918, 1004},  // 932 + 6 = 938: fills the batch exactly
        {921, 1003},  // 935 fits without its head only: next batch
    };
    for (const auto& c : cases) {
        std::vector<QD3Record> recs(1003, text_record(text.data(), 1000));
        recs.push_back(text_record(text.data(), c.lastBytes));
        std::vector<uint32> ids(recs.size());
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = uint32(i + 1);
        std::vector<int32> errs(recs.size(), -1);
        ASSERT_EQ(0, buffer_send_records(handle_, int32(recs.size()), ids.data(), recs.data(), errs.data()))
            << c.lastBytes;
        EXPECT_EQ(std::vector<int32>(recs.size(), 0), errs) << c.lastBytes;
        std::vector<Entry> e = batch();
        EXPECT_EQ(c.firstBatch, e.size()) << c.lastBytes;
        if (c.firstBatch == 1003) {
            e = batch();
            ASSERT_EQ(1u, e.size());
            EXPECT_EQ(1004u, e[0].tag_id);
        }
        EXPECT_EQ(1004u, e.back().tag_id);
    }
}

TEST_F(BufferApi, OversizedValueIsLeftOutAndTheRestSent)
{
    serve();
    ASSERT_NE(nullptr, open());
    std::vector<char> big(1001, 'b');
    std::vector<QD3Record> recs = {int32_record(1), text_record(big.data(), 1001), int32_record(3),
                                   text_record(nullptr, 5, QD3_TAG_TYPE_BLOB), text_record(big.data(), 1000)};
    std::vector<uint32> ids = {1, 2, 3, 4, 5};
    std::vector<int32> errs(recs.size(), -1);
    EXPECT_EQ(110654, buffer_send_records(handle_, int32(recs.size()), ids.data(), recs.data(), errs.data()));
    EXPECT_EQ((std::vector<int32>{0, 110654, 0, 119501, 0}), errs);
    std::vector<Entry> e = batch();
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(1u, e[0].tag_id);
    EXPECT_EQ(3u, e[1].tag_id);
    EXPECT_EQ(5u, e[2].tag_id);
    EXPECT_EQ(1014u, e[2].record.size());
}

// ---- free space --------------------------------------------------------------

class BufferSpace : public BufferApi {
protected:
    static constexpr int32 kMB = 5;         // 1280 blocks of 4096 bytes
    static constexpr int64 kBlocks = 1280;  // 30 % of them: 384

    void SetUp() override
    {
        BufferApi::SetUp();
        serve(kMB);
        ASSERT_NE(nullptr, open());
        for (Filler* f : {&bulk_, &single_}) {
            ASSERT_EQ(0, proccomm_get_unused_queueid(service_->area(), &f->id));
            ASSERT_EQ(0, proccomm_reg(service_->area(), f->id, &f->queue));
        }
    }

    int64 free_blocks() const
    {
        return std::llround(proccomm_get_unused_block_percent(service_->area()) * double(kBlocks));
    }
    // Holds blocks in messages of a queue no one reads until `target` are free.
    void fill_to(int64 target)
    {
        std::vector<char> m(250 * 4096, 'f');
        for (int64 left = free_blocks() - target; left > 0;) {
            const int64 n = left < 250 ? left : 250;
            ASSERT_EQ(0, proccomm_send(bulk_.queue, m.data(), int32(n * 4096)));
            left -= n;
        }
        ASSERT_EQ(target, free_blocks());
    }

    struct Filler {
        int32 id = 0;
        ProcCommQueueHandle queue = nullptr;
    };
    Filler bulk_, single_;
};

TEST_F(BufferSpace, BelowThirtyPercentFreeNothingIsSent)
{
    std::vector<QD3Record> recs(3, int32_record(1));
    std::vector<uint32> ids = {1, 2, 3};
    std::vector<int32> errs(3, -1);
    fill_to(384);
    std::vector<char> block(4096, 's');
    ASSERT_EQ(0, proccomm_send(single_.queue, block.data(), 4096));
    ASSERT_EQ(383, free_blocks());  // 29.9 %
    EXPECT_EQ(116106, buffer_send_records(handle_, 3, ids.data(), recs.data(), errs.data()));
    EXPECT_EQ(std::vector<int32>(3, 116106), errs);
    std::vector<char> b;
    EXPECT_FALSE(service_->next_batch(&b, 0));
    EXPECT_EQ(383, free_blocks());

    // Exactly 30 % free is enough.
    int32 len = 4096;
    ASSERT_EQ(0, proccomm_recv(single_.queue, block.data(), &len, 0, 0));
    ASSERT_EQ(384, free_blocks());
    errs.assign(3, -1);
    EXPECT_EQ(0, buffer_send_records(handle_, 3, ids.data(), recs.data(), errs.data()));
    EXPECT_EQ(std::vector<int32>(3, 0), errs);
    EXPECT_EQ(3u, batch().size());
}

TEST_F(BufferSpace, RefusedSecondFlushMarksAllButTheQueuedBatch)
{
    // The first batch (1003 strings, 250 blocks) leaves 383 blocks free, so
    // the second one is refused when the count of 2006 records forces it out.
    std::vector<char> text(1000, 't');
    std::vector<QD3Record> recs(2010, text_record(text.data(), 1000));
    std::vector<uint32> ids(recs.size(), 9);
    std::vector<int32> errs(recs.size(), -1);
    fill_to(633);
    EXPECT_EQ(116106, buffer_send_records(handle_, int32(recs.size()), ids.data(), recs.data(), errs.data()));
    std::vector<int32> want(recs.size(), 116106);
    std::fill(want.begin(), want.begin() + 1003, 0);
    EXPECT_EQ(want, errs);
    EXPECT_EQ(1003u, batch().size());
    std::vector<char> b;
    EXPECT_FALSE(service_->next_batch(&b, 0));
}

}  // namespace
