// Snapshot saves, queries and change registrations against a simulated data
// node that keeps snapshots in memory.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dn_node_fixture.h"
#include "qdAPISn.h"

using namespace qdsim;

namespace {

using SnapshotSave = DnNode;
using SnapshotQuery = DnNode;
using SnapshotOutOfOrder = DnNode;
using SnapshotRegistration = DnNode;

// Saves an int32 record of kTagInt32 and one of `second`: the first is saved,
// the second fails with `code`, and the call reports the mix. Returns the
// second record as the call left it.
QDRecord expectSecondOfTwoFails(QDHANDLE h, uint32 second, int32 code)
{
    uint32 ids[2] = {kTagInt32, second};
    QDRecord recs[2] = {int32Rec(10, 0, 1), int32Rec(10, 0, 2)};
    int32 codes[2];
    EXPECT_EQ(sn_save_snapshots(h, 2, ids, recs, codes), 119609);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], code);
    return recs[1];
}

TEST_F(SnapshotSave, GoldenRequestAndRoundTrip)
{
    setTimeout(30);
    QDRecord rec = int32Rec(1, 500, 1, 192);
    rec.nTagType = 0;  // filled in from the server's type
    EXPECT_EQ(sn_save_snapshot(h, kTagInt32c, &rec), 0);
    EXPECT_EQ(rec.nTagType, QD_TAG_TYPE_INT32);
    EXPECT_EQ(sentHex(kDnCmdSaveSnapshots), hex("1E 00 00 00 02 00  01 00  07 00 00 00  01"
                                                "  01 00 00 00 F4 01 C0 00 02 01 00 00 00"));

    QDRecord back;
    memset(&back, 0, sizeof back);
    EXPECT_EQ(sn_query_snapshot(h, kTagInt32c, &back), 0);
    EXPECT_EQ(back.nSec, 1);
    EXPECT_EQ(back.nMsec, 500);
    EXPECT_EQ(back.nQuality, 192);
    EXPECT_EQ(back.value.nInt32, 1);
    EXPECT_EQ(sentHex(kDnCmdQuerySnapshots), hex("1E 00 00 00 04 00  01 00  07 00 00 00  01"));
}

TEST_F(SnapshotSave, StringsTravelWithTheirNul)
{
    char text[] = "abc";
    QDRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.nSec = 100;
    rec.value.strBlob.pBuf = text;
    rec.value.strBlob.nLenBuf = 4;
    ASSERT_EQ(sn_save_snapshot(h, kTagString, &rec), 0);

    BufRec back(QD_MAX_STR_BLOB_LEN);
    ASSERT_EQ(sn_query_snapshot(h, kTagString, &back.rec), 0);
    EXPECT_EQ(back.rec.value.strBlob.nLenBuf, 4);
    EXPECT_STREQ(back.buf.data(), "abc");
}

// Three records of which the middle one is bad: the others are saved, the
// bad one carries its reason and the call reports the mix.
TEST_F(SnapshotSave, PerRecordCodes)
{
    char noNul[] = {'a', 'b', 'c'};
    struct Case {
        const char* what;
        uint32 tag;
        QDRecord rec;
        int32 code;
    };
    QDRecord strNoNul;
    memset(&strNoNul, 0, sizeof strNoNul);
    strNoNul.nSec = 5;
    strNoNul.value.strBlob.pBuf = noNul;
    strNoNul.value.strBlob.nLenBuf = 3;
    QDRecord strNull = strNoNul;
    strNull.value.strBlob.pBuf = nullptr;
    Case cases[] = {
        {"tag id 0", 0, int32Rec(5, 0, 1), 119512},
        {"time 0.000", kTagInt32b, int32Rec(0, 0, 1), 119541},
        {"millisecond 1000", kTagInt32b, int32Rec(5, 1000, 1), 119541},
        {"negative seconds", kTagInt32b, int32Rec(-1, 0, 1), 119541},
        {"unknown tag", kTagUnknown, int32Rec(5, 0, 1), kDnErrTagNotFound},
        {"string length without its NUL", kTagString, strNoNul, 119540},
        {"string without buffer", kTagString, strNull, 119540},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->clearLog();
        uint32 ids[3] = {kTagInt32, c.tag, kTagInt32c};
        QDRecord recs[3] = {int32Rec(10, 0, 1), c.rec, int32Rec(10, 0, 3)};
        int32 codes[3] = {-1, -1, -1};
        EXPECT_EQ(sn_save_snapshots(h, 3, ids, recs, codes), 119609);
        EXPECT_EQ(codes[0], 0);
        EXPECT_EQ(codes[1], c.code);
        EXPECT_EQ(codes[2], 0);
        auto sent = sim->requests(kDnCmdSaveSnapshots);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body[0], 2) << "only the good records are sent";
    }

    // Nothing valid: nothing sent.
    sim->clearLog();
    uint32 ids[2] = {0, kTagInt32};
    QDRecord recs[2] = {int32Rec(10, 0, 1), int32Rec(0, 0, 1)};
    int32 codes[2];
    EXPECT_EQ(sn_save_snapshots(h, 2, ids, recs, codes), 119609);
    EXPECT_EQ(codes[0], 119512);
    EXPECT_EQ(codes[1], 119541);
    EXPECT_EQ(sim->requestCount(kDnCmdSaveSnapshots), 0u);

    // The one-record save returns the record's own reason.
    QDRecord bad = int32Rec(0, 0, 1);
    EXPECT_EQ(sn_save_snapshot(h, kTagInt32, &bad), 119541);
}

// ---- the tag's type written into every saved record ---------------------

const int32 kI32Value = -123456789;
const double kF64Value = 0.1 + 0.2;  // 0x3FD3333333333334: every bit counts

// A record whose every slot holds something, the tag's own slot its value:
// a slot sent by mistake shows in the request.
QDRecord filledRec(int32 sec, uint32 tag, uint8 callerType)
{
    QDRecord r;
    memset(&r, 0, sizeof r);
    r.nSec = sec;
    r.nMsec = 250;
    r.nQuality = 192;
    r.nTagType = callerType;
    r.value.nInt8 = 3;
    r.value.nInt16 = 4;
    r.value.nInt32 = tag == kTagInt32 ? kI32Value : 77;
    r.value.fFloat32 = 2.5f;
    r.value.fFloat64 = tag == kTagFloat64 ? kF64Value : 7.75;
    r.value.nDigital = 1;
    return r;
}

// A record as the node receives it: type and value bytes of that type.
Bytes wireValue(const QDRecord& r, uint8 type)
{
    ByteWriter w;
    switch (type) {
    case QD_TAG_TYPE_INT8: w.i8(r.value.nInt8); break;
    case QD_TAG_TYPE_INT16: w.i16(r.value.nInt16); break;
    case QD_TAG_TYPE_INT32: w.i32(r.value.nInt32); break;
    case QD_TAG_TYPE_FLOAT32: w.f32(r.value.fFloat32); break;
    case QD_TAG_TYPE_FLOAT64: w.f64(r.value.fFloat64); break;
    default: ADD_FAILURE() << "type " << int(type);
    }
    return w.take();
}

struct Sent {
    uint32 tag;
    QDRecord rec;  // as the caller filled it
    uint8 type;    // the type the request must carry
};

void typedRec(ByteWriter& w, const Sent& s)
{
    w.i32(s.rec.nSec).i16(s.rec.nMsec).u16(s.rec.nQuality).u8(s.type).bytes(wireValue(s.rec, s.type));
}

// Bodies written from the layouts: 4 (u16 n, n ids, n flag bytes), 2 and
// 250 (the same, then n typed records), 194 (u16 total, then per tag u32 id,
// u16 k, k typed records) and 10 (u32 id, the untyped record).
Bytes queryBody(const std::vector<Sent>& all)
{
    ByteWriter w;
    w.u16(uint16(all.size()));
    for (const Sent& s : all)
        w.u32(s.tag);
    for (size_t i = 0; i < all.size(); ++i)
        w.u8(1);
    return w.take();
}
Bytes saveBody(const std::vector<Sent>& all)
{
    ByteWriter w;
    w.bytes(queryBody(all));
    for (const Sent& s : all)
        typedRec(w, s);
    return w.take();
}
Bytes disorderBody(const std::vector<Sent>& all)  // one record per tag
{
    ByteWriter w;
    w.u16(uint16(all.size()));
    for (const Sent& s : all) {
        w.u32(s.tag).u16(1);
        typedRec(w, s);
    }
    return w.take();
}
Bytes modifyBody(const std::vector<Sent>& one)
{
    const Sent& s = one.at(0);
    ByteWriter w;
    w.u32(s.tag).i32(s.rec.nSec).i16(s.rec.nMsec).u16(s.rec.nQuality).bytes(wireValue(s.rec, s.type));
    return w.take();
}

using Ids = std::vector<uint32>;
using Recs = std::vector<QDRecord>;

// One save call of qdDNAPI over records of kTagInt32 and kTagFloat64:
// `save` returns the result of each of its calls; `bodies` the requests it
// makes of the records in the order given; `modeApplies`: mode bit 0 may
// keep the caller's type.
struct SaveCall {
    const char* name;
    int32 command;
    std::function<std::vector<int32>(QDHANDLE, Ids&, Recs&)> save;
    std::function<std::vector<Bytes>(const std::vector<Sent>&)> bodies;
    bool modeApplies;
};

void PrintTo(const SaveCall& c, std::ostream* os) { *os << c.name; }

// A call (and a request) per record.
std::vector<int32> eachRecord(QDHANDLE h, Ids& ids, Recs& recs, int32 (*fn)(QDHANDLE, uint32, QDRecord*))
{
    std::vector<int32> rets;
    for (size_t i = 0; i < ids.size(); ++i)
        rets.push_back(fn(h, ids[i], &recs[i]));
    return rets;
}
std::vector<Bytes> eachBody(const std::vector<Sent>& all, Bytes (*body)(const std::vector<Sent>&))
{
    std::vector<Bytes> out;
    for (const Sent& s : all)
        out.push_back(body({s}));
    return out;
}

const SaveCall kSaveCalls[] = {
    {"One", kDnCmdSaveSnapshots,
     [](QDHANDLE h, Ids& ids, Recs& recs) { return eachRecord(h, ids, recs, sn_save_snapshot); },
     [](const std::vector<Sent>& all) { return eachBody(all, saveBody); }, true},
    {"Many", kDnCmdSaveSnapshots,
     [](QDHANDLE h, Ids& ids, Recs& recs) {
         std::vector<int32> codes(ids.size(), -1);
         std::vector<int32> rets{sn_save_snapshots(h, int32(ids.size()), ids.data(), recs.data(), codes.data())};
         rets.insert(rets.end(), codes.begin(), codes.end());
         return rets;
     },
     [](const std::vector<Sent>& all) { return std::vector<Bytes>{saveBody(all)}; }, true},
    {"NoWait", kDnCmdSaveSnapshotsNoWait,
     [](QDHANDLE h, Ids& ids, Recs& recs) {
         std::vector<int32> codes(ids.size(), -1);
         const int32 ret = sn_save_snapshots_nowait(h, int32(ids.size()), ids.data(), recs.data(), codes.data());
         EXPECT_EQ(codes, std::vector<int32>(ids.size(), 119609)) << "codes of records sent";
         // The node handles a connection's requests in order: once this
         // query is answered, the save is done.
         QDRecord sync;
         memset(&sync, 0, sizeof sync);
         sn_query_snapshot(h, kTagInt32, &sync);
         return std::vector<int32>{ret};
     },
     [](const std::vector<Sent>& all) { return std::vector<Bytes>{saveBody(all)}; }, true},
    {"Disorder", kDnCmdSaveDisorder,
     [](QDHANDLE h, Ids& ids, Recs& recs) {
         return eachRecord(h, ids, recs, [](QDHANDLE hh, uint32 id, QDRecord* r) {
             return sn_save_disorder_snapshots(hh, 1, id, r);
         });
     },
     [](const std::vector<Sent>& all) { return eachBody(all, disorderBody); }, true},
    {"TagsDisorder", kDnCmdSaveDisorder,
     [](QDHANDLE h, Ids& ids, Recs& recs) {
         return std::vector<int32>{sn_save_tags_disorder_snapshots(h, int32(ids.size()), ids.data(), recs.data())};
     },
     [](const std::vector<Sent>& all) {
         // Highest tag id first.
         std::vector<Sent> sorted(all);
         std::sort(sorted.begin(), sorted.end(), [](const Sent& a, const Sent& b) { return a.tag > b.tag; });
         return std::vector<Bytes>{disorderBody(sorted)};
     },
     true},
    // The save, then the snapshot query of both records, whose request is
    // the one checked: it writes the tag's type into each record unless
    // mode bit 0 keeps the caller's.
    {"QueryAfterSave", kDnCmdQuerySnapshots,
     [](QDHANDLE h, Ids& ids, Recs& recs) {
         std::vector<int32> codes(ids.size(), -1);
         std::vector<int32> rets{sn_save_snapshots(h, int32(ids.size()), ids.data(), recs.data(), codes.data())};
         rets.push_back(sn_query_snapshots(h, int32(ids.size()), ids.data(), recs.data(), codes.data()));
         rets.insert(rets.end(), codes.begin(), codes.end());
         return rets;
     },
     [](const std::vector<Sent>& all) { return std::vector<Bytes>{queryBody(all)}; }, true},
    {"ArchiveModify", kDnCmdModifyRecord,
     [](QDHANDLE h, Ids& ids, Recs& recs) { return eachRecord(h, ids, recs, ar_modify_record); },
     [](const std::vector<Sent>& all) { return eachBody(all, modifyBody); }, false},
};

class SaveFillsTheTagsType : public DnNode, public ::testing::WithParamInterface<SaveCall> {
protected:
    // Saves a record of each tag with the caller's types given and checks
    // what went: the request's bytes carry `sentTypes`, and the records'
    // nTagType is that type afterwards.
    void saveAndCheck(int32 sec, uint8 i32Caller, uint8 f64Caller, uint8 i32Sent, uint8 f64Sent,
                      std::vector<int32>& rets)
    {
        const SaveCall& call = GetParam();
        std::vector<uint32> ids{kTagInt32, kTagFloat64};
        std::vector<QDRecord> recs{filledRec(sec, kTagInt32, i32Caller), filledRec(sec, kTagFloat64, f64Caller)};
        if (call.command == kDnCmdModifyRecord) {
            ASSERT_TRUE(store->putHistory(kTagInt32, sec, 250, 0, 1));
            ASSERT_TRUE(store->putHistory(kTagFloat64, sec, 250, 0, 1));
        }
        const std::vector<Sent> sent{{kTagInt32, recs[0], i32Sent}, {kTagFloat64, recs[1], f64Sent}};
        sim->clearLog();
        rets = call.save(h, ids, recs);
        std::vector<Bytes> bodies;
        for (const Request& r : sim->requests(call.command))
            bodies.push_back(r.body);
        EXPECT_EQ(bodies, call.bodies(sent));
        EXPECT_EQ(int(recs[0].nTagType), int(i32Sent));
        EXPECT_EQ(int(recs[1].nTagType), int(f64Sent));
    }
    // The record each tag holds at `sec`, or none.
    bool storedAt(uint32 tag, int32 sec, DnHistory::Value* out) const
    {
        for (const DnHistory::Value& v : store->history(tag))
            if (v.sec == sec) {
                *out = v;
                return true;
            }
        return false;
    }
};

// Unless mode bit 0 is set, every save writes the tag's type into the
// record (nTagType left at 0 or set to another type) and sends the value
// of that type, which the node stores bit for bit; one type question per
// tag. With mode bit 0 the caller's type goes unchanged (the archive
// modify takes the tag's in any mode).
TEST_P(SaveFillsTheTagsType, SavedAsTheTagsType)
{
    const SaveCall& call = GetParam();
    struct Case {
        int32 sec;
        uint8 i32Caller, f64Caller;
    };
    const Case cases[] = {{100, 0, 0}, {200, QD_TAG_TYPE_FLOAT64, QD_TAG_TYPE_INT32}};
    size_t typeQuestions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sec);
        std::vector<int32> rets;
        saveAndCheck(c.sec, c.i32Caller, c.f64Caller, QD_TAG_TYPE_INT32, QD_TAG_TYPE_FLOAT64, rets);
        EXPECT_EQ(rets, std::vector<int32>(rets.size(), 0));
        typeQuestions += sim->requestCount(kDnCmdQueryPointType);
        DnHistory::Value v;
        ASSERT_TRUE(storedAt(kTagInt32, c.sec, &v));
        EXPECT_EQ(v.type, QD_TAG_TYPE_INT32);
        EXPECT_EQ(v.value, ByteWriter().i32(kI32Value).take());
        ASSERT_TRUE(storedAt(kTagFloat64, c.sec, &v));
        EXPECT_EQ(v.type, QD_TAG_TYPE_FLOAT64);
        EXPECT_EQ(v.value, ByteWriter().f64(kF64Value).take());
    }
    EXPECT_EQ(typeQuestions, 2u);

    get_global_var()->set_mode(1);
    std::vector<int32> rets;
    if (call.modeApplies) {
        saveAndCheck(300, QD_TAG_TYPE_FLOAT64, QD_TAG_TYPE_INT32, QD_TAG_TYPE_FLOAT64, QD_TAG_TYPE_INT32, rets);
        // The node refuses a value of another type than its tag's.
        DnHistory::Value v;
        EXPECT_FALSE(storedAt(kTagInt32, 300, &v));
        EXPECT_FALSE(storedAt(kTagFloat64, 300, &v));
    } else {
        saveAndCheck(300, QD_TAG_TYPE_FLOAT64, QD_TAG_TYPE_INT32, QD_TAG_TYPE_INT32, QD_TAG_TYPE_FLOAT64, rets);
        EXPECT_EQ(rets, std::vector<int32>(rets.size(), 0));
    }
    EXPECT_EQ(sim->requestCount(kDnCmdQueryPointType), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, SaveFillsTheTagsType, ::testing::ValuesIn(kSaveCalls),
                         [](const ::testing::TestParamInfo<SaveCall>& info) { return std::string(info.param.name); });

TEST_F(SnapshotSave, ServerCodesPerRecord)
{
    // A server that refuses the second record: 111157 and one code per record.
    sim->setHandler(kDnCmdSaveSnapshots,
                    [](const Request&) { return Reply(ByteWriter().i32(111157).u16(0).u16(27001).take()); });
    expectSecondOfTwoFails(h, kTagInt32b, 117001);
}

TEST_F(SnapshotSave, ArgumentErrors)
{
    uint32 id = kTagInt32;
    QDRecord rec = int32Rec(1, 0, 1);
    int32 code = 0;
    EXPECT_EQ(sn_save_snapshots(h, 0, &id, &rec, &code), 119545);
    EXPECT_EQ(sn_save_snapshots(h, 65536, &id, &rec, &code), 119545);
    EXPECT_EQ(sn_save_snapshots(h, 1, nullptr, &rec, &code), 119501);
    EXPECT_EQ(sn_save_snapshots(h, 1, &id, &rec, nullptr), 119501);
    int dummy = 0;
    EXPECT_EQ(sn_save_snapshots(&dummy, 1, &id, &rec, &code), 119502);
    EXPECT_EQ(code, 119609) << "codes are set before the handle is checked";
    EXPECT_EQ(sn_save_snapshot(&dummy, kTagInt32, &rec), 119502);
    EXPECT_EQ(sim->requestCount(kDnCmdSaveSnapshots), 0u);
}

TEST_F(SnapshotSave, CallerTypesWithModeBit0)
{
    get_global_var()->set_mode(1);
    uint32 ids[2] = {kTagInt32, kTagInt32b};
    QDRecord recs[2] = {int32Rec(10, 0, 1), int32Rec(10, 0, 2)};
    int32 codes[2];
    EXPECT_EQ(sn_save_snapshots(h, 2, ids, recs, codes), 0);
    EXPECT_EQ(sim->requestCount(kDnCmdQueryPointType), 0u) << "no type lookups";

    // A type the codec cannot write fails the whole save before sending.
    recs[1].nTagType = 9;
    EXPECT_EQ(sn_save_snapshots(h, 2, ids, recs, codes), 111206);
    EXPECT_EQ(sim->requestCount(kDnCmdSaveSnapshots), 1u);
}

TEST_F(SnapshotSave, NoWaitSendsAndReadsNoReply)
{
    // The node never answers 250; a call that waited would time out.
    uint32 ids[2] = {kTagInt32, kTagInt32b};
    QDRecord recs[2] = {int32Rec(10, 0, 41), int32Rec(10, 0, 42)};
    int32 codes[2] = {0, 0};
    EXPECT_EQ(sn_save_snapshots_nowait(h, 2, ids, recs, codes), 0);
    EXPECT_EQ(codes[0], 119609);
    EXPECT_EQ(codes[1], 119609);
    ASSERT_TRUE(sim->waitForRequests(1, kDnCmdSaveSnapshotsNoWait));

    // Requests of one connection are handled in order: the query sees it.
    QDRecord back;
    memset(&back, 0, sizeof back);
    EXPECT_EQ(sn_query_snapshot(h, kTagInt32b, &back), 0);
    EXPECT_EQ(back.value.nInt32, 42);
}

TEST_F(SnapshotQuery, FailedPositionsAreZeroedAndStillSent)
{
    QDRecord v30 = int32Rec(3, 0, 30), v40 = int32Rec(4, 0, 40);
    ASSERT_EQ(sn_save_snapshot(h, kTagInt32, &v30), 0);
    ASSERT_EQ(sn_save_snapshot(h, kTagInt32c, &v40), 0);
    sim->clearLog();

    BufRec str(1001);  // more than the longest value
    uint32 ids[4] = {kTagInt32, kTagUnknown, kTagInt32c, kTagString};
    QDRecord recs[4] = {int32Rec(0, 0, 0), int32Rec(0, 0, 0), int32Rec(0, 0, 0), str.rec};
    int32 codes[4];
    EXPECT_EQ(sn_query_snapshots(h, 4, ids, recs, codes), 119610);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kDnErrTagNotFound);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(codes[3], 119547);
    EXPECT_EQ(ids[1], 0u);
    EXPECT_EQ(ids[3], 0u);
    EXPECT_EQ(recs[0].value.nInt32, 30);
    EXPECT_EQ(recs[2].value.nInt32, 40);
    EXPECT_EQ(sentHex(kDnCmdQuerySnapshots),
              hex("0A 00 00 00 04 00  04 00  05 00 00 00  00 00 00 00  07 00 00 00  00 00 00 00  01 01 01 01"));

    // A tag without a value yet gets the server's code.
    QDRecord none;
    memset(&none, 0, sizeof none);
    EXPECT_EQ(sn_query_snapshot(h, kTagInt32b, &none), kDnErrNoSnapshot);
}

// A reply that answers a position the client zeroed must not be written into
// that position's record (it may have no buffer) nor overwrite its code.
TEST_F(SnapshotQuery, AnswerForAZeroedPositionIsNotWritten)
{
    sim->setHandler(kDnCmdQuerySnapshots, [](const Request&) {
        ByteWriter w;
        w.i32(0);
        for (int i = 0; i < 2; ++i)
            w.u16(0).i32(9).i16(0).u16(0).u16(4).bytes("xyz", 4);
        return Reply(w.take());
    });
    BufRec good;
    QDRecord noBuf;
    memset(&noBuf, 0, sizeof noBuf);
    uint32 ids[2] = {kTagString, kTagString};
    QDRecord recs[2] = {good.rec, noBuf};
    int32 codes[2];
    EXPECT_EQ(sn_query_snapshots(h, 2, ids, recs, codes), 119610);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 119547);
    EXPECT_EQ(recs[0].value.strBlob.nLenBuf, 4);
    EXPECT_STREQ(good.buf.data(), "xyz");
    EXPECT_EQ(recs[1].value.strBlob.pBuf, nullptr);
}

// A string or blob value longer than the caller's nLenBuf fails that record
// and nothing lands past the buffer; a value that fits is read as before.
TEST_F(SnapshotQuery, ValueLongerThanTheBufferFailsItsRecordOnly)
{
    const std::string longText(999, 'L');
    sim->setHandler(kDnCmdQuerySnapshots, [&longText](const Request&) {
        ByteWriter w;
        w.i32(0);
        w.u16(0).i32(9).i16(0).u16(0).u16(1000).bytes(longText.c_str(), 1000);
        w.u16(0).i32(9).i16(0).u16(0).u16(16).bytes("fifteen-chars..", 16);
        w.u16(0).i32(9).i16(0).u16(0).i32(77);
        return Reply(w.take());
    });
    // Buffers of exactly nLenBuf bytes on the heap, so that a write past
    // them is caught by the address sanitizer.
    std::vector<char> small(16, 's'), exact(16, 'e');
    uint32 ids[3] = {kTagString, kTagString, kTagInt32};
    QDRecord recs[3];
    memset(recs, 0, sizeof recs);
    recs[0].value.strBlob.pBuf = small.data();
    recs[0].value.strBlob.nLenBuf = 16;
    recs[1].value.strBlob.pBuf = exact.data();
    recs[1].value.strBlob.nLenBuf = 16;
    int32 codes[3];
    EXPECT_EQ(sn_query_snapshots(h, 3, ids, recs, codes), 119610);
    EXPECT_EQ(codes[0], 119547);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(16, 's'));
    EXPECT_EQ(recs[0].value.strBlob.nLenBuf, 16);
    EXPECT_STREQ(exact.data(), "fifteen-chars..");
    EXPECT_EQ(recs[1].value.strBlob.nLenBuf, 16);
    EXPECT_EQ(recs[2].value.nInt32, 77);

    BufRec one(16);
    EXPECT_EQ(sn_query_snapshot(h, kTagString, &one.rec), 119547);
}

// A value type above 7 from the server is refused for its tag alone, and
// asked again next time rather than kept.
TEST_F(SnapshotSave, UnknownValueTypeFromTheServerFailsItsTagOnly)
{
    const uint32 kTagType9 = 30;
    tags->addTag(kTagType9, 9);
    QDRecord second = expectSecondOfTwoFails(h, kTagType9, 110653);
    EXPECT_EQ(second.nTagType, QD_TAG_TYPE_INT32) << "the caller's type is left as it was";

    QDRecord back = int32Rec(0, 0, 0);
    EXPECT_EQ(sn_query_snapshot(h, kTagType9, &back), 110653);
    EXPECT_EQ(sim->requestCount(kDnCmdQueryPointType), 3u) << "asked each time, never cached";
    EXPECT_EQ(get_global_var()->set_tag_type(h, kTagType9, 8), 110653);
    EXPECT_EQ(get_global_var()->set_tag_type(h, kTagType9, QD_TAG_TYPE_BLOB), 0);
}

TEST_F(SnapshotOutOfOrder, SortedAndDeduplicated)
{
    const uint32 tags[4] = {kTagInt32b, kTagInt32, kTagInt32, kTagInt32b};
    const QDRecord given[4] = {int32Rec(1, 0, 9), int32Rec(2, 0, 52), int32Rec(1, 0, 51), int32Rec(1, 0, 9)};
    const std::string rec9 = "  01 00 00 00 00 00 00 00 02 09 00 00 00";
    const std::string rec52 = "  02 00 00 00 00 00 00 00 02 34 00 00 00";
    const std::string rec51 = "  01 00 00 00 00 00 00 00 02 33 00 00 00";
    struct Case {
        int32 mode;
        std::string wire;
    } cases[] = {
        // highest tag first, latest time first within a tag; the repeat dropped
        {0, "0A 00 00 00 C2 00  03 00  09 00 00 00 01 00" + rec9 + "  05 00 00 00 02 00" + rec52 + rec51},
        // the caller's order: tag 9, tag 5 with two records, tag 9 again
        {2, "0A 00 00 00 C2 00  04 00  09 00 00 00 01 00" + rec9 + "  05 00 00 00 02 00" + rec52 + rec51 +
                "  09 00 00 00 01 00" + rec9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        sim->clearLog();
        get_global_var()->set_mode(c.mode);
        uint32 ids[4];
        QDRecord recs[4];
        memcpy(ids, tags, sizeof ids);
        memcpy(recs, given, sizeof recs);
        EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 4, ids, recs), 0);
        EXPECT_EQ(sentHex(kDnCmdSaveDisorder), hex(c.wire));
    }
    EXPECT_EQ(store->history(kTagInt32).size(), 2u);
}

TEST(SnapshotSort, OneTagVariantIsDescendingByTime)
{
    QDRecord recs[4] = {int32Rec(1, 500, 0), int32Rec(3, 0, 0), int32Rec(1, 0, 0), int32Rec(2, 0, 0)};
    QDRecordHeapSort(recs, 4);
    std::vector<std::pair<int32, int16>> times;
    for (const QDRecord& r : recs)
        times.emplace_back(r.nSec, r.nMsec);
    EXPECT_EQ(times, (std::vector<std::pair<int32, int16>>{{3, 0}, {2, 0}, {1, 500}, {1, 0}}));
}

TEST_F(SnapshotOutOfOrder, LeftOutRecordsAreReported)
{
    // The good records are still sent, and the call says some were not.
    uint32 ids[3] = {kTagInt32, 0, kTagInt32};
    QDRecord recs[3] = {int32Rec(1, 0, 1), int32Rec(2, 0, 2), int32Rec(0, 0, 3)};
    EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 3, ids, recs), 119609);
    EXPECT_EQ(sim->requestCount(kDnCmdSaveDisorder), 1u);
    EXPECT_EQ(store->history(kTagInt32).size(), 1u);

    // A server failure takes precedence.
    sim->injectResult(kDnCmdSaveDisorder, 117010);
    EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 3, ids, recs), 117010);

    // Nothing valid: nothing sent.
    uint32 bad[2] = {0, kTagUnknown};
    EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 2, bad, recs), 119609);
    EXPECT_EQ(sn_save_disorder_snapshots(h, 1, kTagInt32, &recs[2]), 119609);
    EXPECT_EQ(sim->requestCount(kDnCmdSaveDisorder), 2u);
}

TEST_F(SnapshotOutOfOrder, ReplyMustBeFourBytesAndArguments)
{
    QDRecord recs[2] = {int32Rec(1, 0, 1), int32Rec(2, 0, 2)};
    sim->shapeReplies(kDnCmdSaveDisorder, Shape::Long, 1, 4);
    EXPECT_EQ(sn_save_disorder_snapshots(h, 2, kTagInt32, recs), 119613);
    sim->shapeReplies(kDnCmdSaveDisorder, Shape::Empty);
    EXPECT_EQ(sn_save_disorder_snapshots(h, 2, kTagInt32, recs), 119613);

    EXPECT_EQ(sn_save_disorder_snapshots(h, 2, 0, recs), 119512);
    EXPECT_EQ(sn_save_disorder_snapshots(h, 0, kTagInt32, recs), 119545);
    EXPECT_EQ(sn_save_disorder_snapshots(h, 2, kTagInt32, nullptr), 119501);
    int dummy = 0;
    EXPECT_EQ(sn_save_disorder_snapshots(&dummy, 2, kTagInt32, recs), 119502);
    uint32 ids[2] = {kTagInt32, kTagInt32};
    EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 2, nullptr, recs), 119501);
    EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 70000, ids, recs), 119545);
    EXPECT_EQ(sim->requestCount(kDnCmdSaveDisorder), 2u);
}

// Notifications the process receives, with a way to wait for them.
struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint32, int32>> snapshots, valueChanges;  // tag, value

    bool waitFor(std::vector<std::pair<uint32, int32>> Received::*list, size_t n)
    {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return (this->*list).size() >= n; });
    }
};
Received g_received;

void onSnapshot(uint32 tag, const QDRecord* r)
{
    std::lock_guard<std::mutex> lk(g_received.mu);
    g_received.snapshots.emplace_back(tag, r->value.nInt32);
    g_received.cv.notify_all();
}

void onValueChange(uint32 tag, const QDRecord* r)
{
    std::lock_guard<std::mutex> lk(g_received.mu);
    g_received.valueChanges.emplace_back(tag, r->value.nInt32);
    g_received.cv.notify_all();
}

TEST_F(SnapshotRegistration, RefusedWithoutTags)
{
    uint32 ids[1] = {kTagInt32};
    QDRegInfo pairs[1] = {{kTagInt32, 3}};
    struct Case {
        const char* what;
        int32 result;
        int32 expected;
    } cases[] = {
        {"241 no tags", sn_register_callback(h, 0, ids, onSnapshot), 119679},
        {"241 null", sn_register_callback(h, 1, nullptr, onSnapshot), 119501},
        {"243 negative", sn_register_value_change_callback(h, -1, ids, onValueChange), 119679},
        {"243 null", sn_register_value_change_callback(h, 1, nullptr, onValueChange), 119501},
        {"245 no tags", sn_unregister_callback_of_sometag(h, 0, ids), 119679},
        {"245 null", sn_unregister_callback_of_sometag(h, 1, nullptr), 119501},
        {"246 no pairs", sn_register_Rest(h, 0, pairs), 119679},
        {"246 null", sn_register_Rest(h, 1, nullptr), 119501},
        {"247 no pairs", sn_unregister_callback_Rest(h, 0, pairs), 119679},
        {"247 null", sn_unregister_callback_Rest(h, 1, nullptr), 119501},
        {"242 bad handle", sn_unregister_callback(&ids), 119502},
        {"244 bad handle", sn_unregister_value_change_callback(&ids), 119502},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(get_global_var()->m_pSnCallBack.load(), nullptr);
}

TEST_F(SnapshotRegistration, RequestsOnTheWire)
{
    uint32 ids[2] = {kTagInt32, kTagInt32b};
    QDRegInfo pairs[1] = {{kTagInt32, 3}};
    EXPECT_EQ(sn_unregister_callback_of_sometag(h, 2, ids), 0);
    EXPECT_EQ(sn_register_Rest(h, 1, pairs), 0);
    EXPECT_EQ(sn_unregister_callback(h), 0);
    EXPECT_EQ(sn_unregister_value_change_callback(h), 0);
    EXPECT_EQ(sentHex(kDnCmdUnregisterSomeTags), hex("0A 00 00 00 F5 00  02 00 00 00  05 00 00 00  09 00 00 00"));
    EXPECT_EQ(sentHex(kDnCmdRegisterRest), hex("0A 00 00 00 F6 00  01 00 00 00  05 00 00 00  03 00 00 00"));
    // Cancel-all goes out with a one-second time-out.
    EXPECT_EQ(sentHex(kDnCmdUnregisterSnapshot), hex("01 00 00 00 F2 00"));
    EXPECT_EQ(sentHex(kDnCmdUnregisterValueChange), hex("01 00 00 00 F4 00"));
}

// Callbacks are kept only when the server accepts the registration, and the
// node's pushes reach them through the notification thread.
TEST_F(SnapshotRegistration, ChangesReachTheCallbacks)
{
    nt_init();
    uint32 ids[1] = {kTagInt32};
    sim->injectResult(kDnCmdRegisterSnapshot, 117010);
    EXPECT_EQ(sn_register_callback(h, 1, ids, onSnapshot), 117010);
    EXPECT_EQ(get_global_var()->m_pSnCallBack.load(), nullptr);

    // A reply without a result code counts as accepted.
    sim->shapeReplies(kDnCmdRegisterSnapshot, Shape::Empty);
    EXPECT_EQ(sn_register_callback(h, 1, ids, onSnapshot), 0);
    EXPECT_EQ(get_global_var()->m_pSnCallBack.load(), &onSnapshot);
    EXPECT_EQ(sn_register_value_change_callback(h, 1, ids, onValueChange), 0);

    // The same value twice: two snapshot changes, one value change.
    QDRecord a = int32Rec(100, 0, 7), b = int32Rec(101, 0, 7), c = int32Rec(102, 0, 8);
    ASSERT_EQ(sn_save_snapshot(h, kTagInt32, &a), 0);
    ASSERT_EQ(sn_save_snapshot(h, kTagInt32, &b), 0);
    ASSERT_EQ(sn_save_snapshot(h, kTagInt32, &c), 0);
    ASSERT_EQ(sn_save_snapshot(h, kTagInt32b, &c), 0);  // not subscribed
    ASSERT_TRUE(g_received.waitFor(&Received::snapshots, 3));
    ASSERT_TRUE(g_received.waitFor(&Received::valueChanges, 2));
    {
        std::lock_guard<std::mutex> lk(g_received.mu);
        using P = std::pair<uint32, int32>;
        EXPECT_EQ(g_received.snapshots, (std::vector<P>{{kTagInt32, 7}, {kTagInt32, 7}, {kTagInt32, 8}}));
        EXPECT_EQ(g_received.valueChanges, (std::vector<P>{{kTagInt32, 7}, {kTagInt32, 8}}));
    }

    EXPECT_EQ(sn_unregister_callback(h), 0);
    EXPECT_EQ(sn_unregister_value_change_callback(h), 0);
    EXPECT_EQ(get_global_var()->m_pSnCallBack.load(), nullptr);
    EXPECT_EQ(get_global_var()->m_pSnValueChangeCallBack.load(), nullptr);
    nt_release();
}

// Several threads saving on one connection each get their own codes.
TEST_F(SnapshotSave, ConcurrentSaves)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= 20; ++i) {
                uint32 ids[2] = {kTagInt32, kTagUnknown};
                QDRecord recs[2] = {int32Rec(t * 100 + i, 0, i), int32Rec(i, 0, i)};
                int32 codes[2];
                if (sn_save_snapshots(h, 2, ids, recs, codes) != 119609 || codes[0] != 0 ||
                    codes[1] != kDnErrTagNotFound)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store->history(kTagInt32).size(), 80u);
}

}  // namespace

namespace {

// Eight threads save, each to its own node, while a ninth connects to a
// tenth node, queries it (which fills that connection's type cache) and
// disconnects again: every save lands whole on its own node.
TEST(SnapshotThreads, EightNodesSaveWhileAnotherConnectsAndDisconnects)
{
    const int kSavers = 8, kRounds = 25;
    struct Node {
        std::unique_ptr<SimServer> sim;
        std::shared_ptr<DnStore> tags;
        std::shared_ptr<DnHistory> store;
        QDHANDLE h = nullptr;
    };
    std::vector<Node> nodes(kSavers + 1);
    for (auto& n : nodes) {
        n.sim = SimServer::dataNode("127.0.0.1");
        n.tags = std::make_shared<DnStore>();
        n.tags->addTag(kTagInt32, QD_TAG_TYPE_INT32);
        n.tags->addTag(kTagFloat64, QD_TAG_TYPE_FLOAT64);
        n.tags->install(*n.sim);
        n.store = std::make_shared<DnHistory>(n.tags);
        n.store->install(*n.sim);
    }
    for (int t = 0; t < kSavers; ++t)
        ASSERT_EQ(nt_connect("127.0.0.1", nodes[t].sim->port(), nullptr, 0, &nodes[t].h, 5), 0);
    Node& tenth = nodes[kSavers];
    {
        // The tenth node holds a snapshot for the ninth thread to read.
        ASSERT_EQ(nt_connect("127.0.0.1", tenth.sim->port(), nullptr, 0, &tenth.h, 5), 0);
        QDRecord r = int32Rec(1, 0, 77);
        ASSERT_EQ(sn_save_snapshot(tenth.h, kTagInt32, &r), 0);
        ASSERT_EQ(nt_disconnect(tenth.h), 0);
    }

    std::atomic<int> saversLeft{kSavers}, failures{0}, cycles{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSavers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= kRounds; ++i) {
                uint32 ids[2] = {kTagInt32, kTagFloat64};
                QDRecord recs[2] = {int32Rec(i, 0, t), int32Rec(i, 0, 0)};
                recs[1].nTagType = QD_TAG_TYPE_FLOAT64;
                recs[1].value.fFloat64 = t + 0.5;
                int32 codes[2] = {-1, -1};
                if (sn_save_snapshots(nodes[t].h, 2, ids, recs, codes) != 0 || codes[0] != 0 || codes[1] != 0)
                    ++failures;
            }
            --saversLeft;
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 500 && (saversLeft.load() > 0 || i < 3); ++i) {
            QDHANDLE h = nullptr;
            if (nt_connect("127.0.0.1", tenth.sim->port(), nullptr, 0, &h, 5) != 0) {
                ++failures;
                continue;
            }
            QDRecord r = int32Rec(0, 0, 0);
            if (sn_query_snapshot(h, kTagInt32, &r) != 0 || r.value.nInt32 != 77)
                ++failures;
            if (nt_disconnect(h) != 0)
                ++failures;
            ++cycles;
        }
    });
    for (auto& th : threads)
        th.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(cycles.load(), 3);
    for (int t = 0; t < kSavers; ++t) {
        auto ints = nodes[t].store->history(kTagInt32);
        ASSERT_EQ(ints.size(), size_t(kRounds)) << "node " << t;
        for (const auto& v : ints)
            EXPECT_EQ(v.value, Bytes({uint8_t(t), 0, 0, 0})) << "node " << t << " got another thread's record";
        EXPECT_EQ(nodes[t].store->history(kTagFloat64).size(), size_t(kRounds));
        EXPECT_EQ(nt_disconnect(nodes[t].h), 0);
    }
    EXPECT_EQ(verify_serverID(nodes[0].h), 119502);
}

}  // namespace
