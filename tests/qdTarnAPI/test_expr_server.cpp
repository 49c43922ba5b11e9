// Expressions that reach the servers: quoted tag names resolved through the
// name cache and the simulated config centre, and the functions that read
// snapshots and history of a simulated data node ("prevval" and its kin,
// "nonerecord", "filextream").
// ctest-label: sim
#include <functional>

#include "cc_utility_fixture.h"
#include "qdTarnAPI/expr_test_util.h"
#include "sn_fixture.h"

using namespace sntest;
using qd3::api::expr::CExpr;
using qd3::api::expr::FuncValue;
using exprtest::Result;

namespace {

// Code of the test's name store for a name it does not hold.
const int32 kNoSuchName = 117990;

// Ids built with node number 2 are served by the data node that SetUp adds under that number.
const uint32 kTag = TagID(2, 1);   // the tag the functions read
const uint32 kCalc = TagID(2, 2);  // the calculated tag of the filter

// Builds a record whose quality is good (192) unless told otherwise; the tests pass 0 for a bad
// one.
QD3Record At(int32 sec, float v, uint16 quality = 192, int16 msec = 0)
{
    QD3Record r = Float(sec, v);
    r.nQuality = quality;
    r.nMsec = msec;
    return r;
}

// Fixture with one simulated data node and a config centre whose name lookup is answered from
// names_. A test registers names with Name, fills the node through Save and Unarchive, then
// evaluates a text with Eval. Asked tells which names really went out as requests, which is how
// hits in the name cache are seen.
class ExprServer : public SnNodes {
public:
    using SnNodes::History;
    using SnNodes::Server;

protected:
    // The node and the name handler are set up before ConnectHost, so they are in place once the
    // client side connects.
    void SetUp() override
    {
        SnNodes::SetUp();
        AddDataNode(2);
        // Names to (id, class) answered from here, every class the mask
        // names.
        host_->server().setHandler(qd3::ipc::TAG_QUERY_TAGS_BASIC_INFO_BY_NAME, [this](const qdsim::Request& r) {
            proto::TagQueryTagsBasicInfoByNameIn in;
            if (!cctest::CcBody(r, in))
                return cctest::CcFrame(r.command, qdsim::kCcBadRequest);
            proto::VecTagBasicInfoWithError out;
            // The handler shares names_ and asked_ with the test body, so each access to them
            // takes this lock.
            std::lock_guard<std::mutex> lock(mu_);
            for (const proto::SingleString& n : in.vec_name().member()) {
                // Noted before the lookup, so names that turn out to be unknown are recorded as
                // well.
                asked_.push_back(n.value());
                // The answer holds one member per requested name, in request order, carrying
                // either an error or the tag's data.
                proto::TagBasicInfoWithError* e = out.add_member();
                auto it = names_.find(n.value());
                // The mask has one bit per tag class. A name registered under a class whose bit is
                // not set is answered as unknown, which lets a test tell basic from calculated
                // tags.
                if (it == names_.end() || (in.mask() & (int64(1) << it->second.second)) == 0) {
                    e->set_error(kNoSuchName);
                    continue;
                }
                e->set_error(0);
                e->mutable_info()->set_tag_id(it->second.first);
                e->mutable_info()->set_tag_name(n.value());
                e->mutable_info()->set_tag_type(QD3_TAG_TYPE_FLOAT32);
                e->mutable_info()->set_tag_class(it->second.second);
            }
            // The frame itself reports success even if names failed; their errors travel in the
            // members.
            return cctest::CcFrame(r.command, 0, out.SerializeAsString());
        });
        ConnectHost();
    }

public:
    void Name(const std::string& name, uint32 id, int32 cls = QD3_TAG_CLASS_BASIC)
    {
        std::lock_guard<std::mutex> lock(mu_);
        names_[name] = {id, cls};
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> Asked()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return asked_;
    }

    // Records are sent one by one in the given order, so with ascending times the last one becomes
    // the snapshot and the earlier ones stay in the archive. A failed ASSERT leaves only this
    // function, not the calling test.
    void Save(uint32 id, std::vector<QD3Record> recs)
    {
        for (QD3Record& r : recs) {
            int32 code = -1;
            ASSERT_EQ(sn3_save_snapshots(1, &id, &r, &code), 0);
        }
    }
    // Deletes the archived record at exactly sec.000 and leaves the snapshot alone, which gives a
    // snapshot without its archived twin.
    void Unarchive(uint32 id, int32 sec)
    {
        QD3Time t = {sec, 0};
        ASSERT_EQ(ar3_delete_record(id, &t), 0);
    }

protected:
    // Parses by id, evaluates over one record per dependent tag (all of
    // them input) and frees.
    static Result Eval(const std::string& text, const QD3Record& input = At(105, 0),
                       const QD3Record* lastGood = nullptr)
    {
        QD3HANDLE h = nullptr;
        Result r{expr_parse(text.c_str(), &h), 0};
        // A failed parse gives no handle, so there is nothing to free here.
        if (r.rc != 0)
            return r;
        int32 n = 0;
        uint32* ids = nullptr;
        expr_get_depend_tags(h, &n, &ids);
        // Only the count is needed, so the array goes back at once.
        expr_get_depend_tags_free(ids);
        // A tag that occurs twice needs two records, hence n copies and not one per distinct tag.
        const std::vector<QD3Record> recs(static_cast<size_t>(n), input);
        r.rc = expr_calc(lastGood, h, n, recs.data(), &r.value);
        expr_parse_free(h);
        return r;
    }

    std::mutex mu_;
    std::map<std::string, std::pair<uint32, int32>> names_;
    // Names in the order they were requested, repeats included, so its size counts the lookups.
    std::vector<std::string> asked_;
};

std::string Call(const char* fn, uint32 id) { return std::string(fn) + "('" + std::to_string(id) + "')"; }

// Copies the list into a vector and frees the library's array, so callers have nothing to release.
std::vector<uint32> DependTags(QD3HANDLE h)
{
    int32 n = 0;
    uint32* ids = nullptr;
    EXPECT_EQ(expr_get_depend_tags(h, &n, &ids), 0);
    std::vector<uint32> v(ids, ids + n);
    expr_get_depend_tags_free(ids);
    return v;
}

// ---- names

TEST_F(ExprServer, QuotedNamesResolveThroughTheNameCache)
{
    Name("Flow.1", kTag);
    // Taken before the first parse; the later checks expect the parse cache to shrink back to this
    // size.
    const size_t cached = CExpr::get_global_var().CacheSize();
    QD3HANDLE h = nullptr;
    ASSERT_EQ(expr_parse_ex("'Flow.1' + 1", &h), 0);
    EXPECT_EQ(Asked(), std::vector<std::string>{"Flow.1"});
    EXPECT_EQ(DependTags(h), std::vector<uint32>{kTag});
    QD3Record in = At(100, 4);
    double v = 0;
    ASSERT_EQ(expr_calc(nullptr, h, 1, &in, &v), 0);
    EXPECT_EQ(v, 5);
    // The same text again shares the handle; once freed, a new parse finds
    // the name in the name cache without a request.
    QD3HANDLE again = nullptr;
    ASSERT_EQ(expr_parse_ex("'Flow.1'+1", &again), 0);
    EXPECT_EQ(again, h);
    EXPECT_EQ(expr_parse_free(again), 0);
    EXPECT_EQ(expr_parse_free(h), 0);
    // Both frees are done and the parsed entry is gone, yet the next parse sends no request: names
    // outlive the parsed texts that used them.
    EXPECT_EQ(CExpr::get_global_var().CacheSize(), cached);
    ASSERT_EQ(expr_parse_ex("'Flow.1'+1", &h), 0);
    EXPECT_EQ(Asked().size(), 1u);
    EXPECT_EQ(expr_parse_free(h), 0);

    // An unknown name fails the parse with the lookup's code, nothing cached.
    h = reinterpret_cast<QD3HANDLE>(1);
    // The first name is already known, so the failure comes from the second one alone.
    EXPECT_EQ(expr_parse_ex("'Flow.1'+'Flow.404'", &h), kNoSuchName);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(CExpr::get_global_var().CacheSize(), cached);
}

TEST_F(ExprServer, NamesReachTheLookupAsWrittenWithoutBlanks)
{
    Name("mytag", TagID(2, 3));
    Name("a+-b", TagID(2, 4));
    Name("12", TagID(2, 2));
    QD3HANDLE h = nullptr;
    // Blanks go, a minus inside quotes gets no zero, and a function's tag
    // argument stays an id.
    ASSERT_EQ(expr_parse_ex("'my tag' * 'a+-b' + tagyear('1001')", &h), 0);
    // "1001" is missing from the requests, which shows that the argument of tagyear was taken as
    // an id.
    EXPECT_EQ(Asked(), (std::vector<std::string>{"mytag", "a+-b"}));
    EXPECT_EQ(DependTags(h), (std::vector<uint32>{TagID(2, 3), TagID(2, 4), 1001}));
    EXPECT_EQ(expr_parse_free(h), 0);

    // One text by id and by name: two handles, tag 12 and the tag named "12".
    QD3HANDLE byId = nullptr;
    QD3HANDLE byName = nullptr;
    ASSERT_EQ(expr_parse("'12'", &byId), 0);
    ASSERT_EQ(expr_parse_ex("'12'", &byName), 0);
    // The two kinds of parse must not share a cache entry, or the second caller would read the tag
    // of the first.
    EXPECT_NE(byId, byName);
    EXPECT_EQ(DependTags(byId), std::vector<uint32>{12});
    EXPECT_EQ(DependTags(byName), std::vector<uint32>{TagID(2, 2)});
    EXPECT_EQ(expr_parse_free(byId), 0);
    EXPECT_EQ(expr_parse_free(byName), 0);
}

// ---- previous archived record

struct PrevRow {
    const char* name;
    std::function<void(ExprServer&)> setup;
    const char* fn;
    int32 rc;
    // Compared only when rc is 0; the failing rows carry a plain 0 here.
    double value;
};

class PrevTable : public ExprServer, public ::testing::WithParamInterface<PrevRow> {};

TEST_P(PrevTable, Evaluates)
{
    // Runs after SetUp has connected the host, so the row can save records or take the node down
    // before the evaluation.
    GetParam().setup(*this);
    const Result r = Eval(Call(GetParam().fn, kTag));
    EXPECT_EQ(r.rc, GetParam().rc);
    if (r.rc == 0) {
        EXPECT_EQ(r.value, GetParam().value);
    }
}

// One pair of records serves several functions: the older has value 1, second 100, millisecond 250
// and bad quality, and each function picks its own part of it.
void TwoArchived(ExprServer& t) { t.Save(kTag, {At(100, 1, 0, 250), At(105, 2)}); }

INSTANTIATE_TEST_SUITE_P(
    Server, PrevTable,
    ::testing::Values(
        PrevRow{"OnlyTheSnapshotArchived", [](ExprServer& t) { t.Save(kTag, {At(100, 1)}); }, "prevval", 116621, 0},
        PrevRow{"SnapshotArchivedWithAnOlder", TwoArchived, "prevval", 0, 1},
        PrevRow{"SnapshotNotArchived",
                [](ExprServer& t) {
                    // With 105 gone from the archive, the newest archived record is already the
                    // one before the snapshot, so 100 must not be skipped.
                    t.Save(kTag, {At(100, 1), At(105, 2)});
                    t.Unarchive(kTag, 105);
                },
                "prevval", 0, 1},
        PrevRow{"NothingArchived",
                [](ExprServer& t) {
                    // The snapshot is still there, but the archive is empty, so there is no
                    // previous record to return.
                    t.Save(kTag, {At(100, 1)});
                    t.Unarchive(kTag, 100);
                },
                "prevval", 116621, 0},
        PrevRow{"NoSnapshot", [](ExprServer&) {}, "prevval", qdsim::kDnErrNoSnapshot, 0},
        PrevRow{"NodeDown", [](ExprServer& t) { t.Server(2).down(); }, "prevval", 119632, 0},
        PrevRow{"HistoryRefused",
                [](ExprServer& t) {
                    // The snapshot can still be read; only the history query fails, and its code
                    // has to come through unchanged.
                    TwoArchived(t);
                    t.Server(2).injectResult(qdsim::kDnCmdQueryRaw, 117444);
                },
                "prevval", 117444, 0},
        PrevRow{"Seconds", TwoArchived, "prevunixsec", 0, 100},
        PrevRow{"Milliseconds", TwoArchived, "prevms", 0, 250},
        PrevRow{"BadQuality", TwoArchived, "prevbadval", 0, 1},
        PrevRow{"GoodQuality", [](ExprServer& t) { t.Save(kTag, {At(100, 1), At(105, 2, 0)}); }, "prevbadval", 0,
                0}),
    [](const ::testing::TestParamInfo<PrevRow>& info) { return std::string(info.param.name); });

TEST_F(ExprServer, PrevValLogsItsOutcomeAndAsksForTheTwoNewest)
{
    Save(kTag, {At(100, 1), At(105, 2)});
    dnmgr::TarnLogCapture log;
    // Counted as a difference, so queries made before the evaluation do not matter.
    const size_t before = Server(2).requestCount(qdsim::kDnCmdQueryRaw);
    const Result r = Eval(Call("prevval", kTag) + "*2");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.value, 2);
    const std::vector<qdsim::Request> raw = Server(2).requests(qdsim::kDnCmdQueryRaw);
    ASSERT_EQ(raw.size(), before + 1);
    // Tag, from 0.000 to 2147483646.000, at most 2.
    qdsim::ByteReader in(raw.back().body);
    EXPECT_EQ(in.u32(), 1u);
    EXPECT_EQ(in.u32(), 0u);
    EXPECT_EQ(in.u16(), 0u);
    EXPECT_EQ(in.u32(), 2147483646u);
    EXPECT_EQ(in.u16(), 0u);
    // Two records are enough: if the newest is the snapshot itself, the second is the previous
    // one, otherwise the newest is.
    EXPECT_EQ(in.u16(), 2u);
    // The log shows the function's own result, 1, and not the 2 left after the multiplication.
    EXPECT_NE(log.text().find("expr: PrevRec ret=0, dValue=1.000000"), std::string::npos);
}

// ---- snapshot existence

TEST_F(ExprServer, NoneRecordTellsWhetherATagHasASnapshot)
{
    // The function reads this code as "no snapshot" and yields 1, so the sum below is 1+10 = 11.
    History(2).setNoSnapshotCode(qdsim::kDnErrNoSnapshotRecord);
    EXPECT_EQ(Eval(Call("nonerecord", kTag)).value, 1);
    EXPECT_EQ(Eval(Call("nonerecord", kTag) + "+10").value, 11);
    Save(kTag, {At(100, 1)});
    const Result has = Eval(Call("nonerecord", kTag) + "+10");
    EXPECT_EQ(has.rc, 0);
    EXPECT_EQ(has.value, 10);
    // Any other code ends the evaluation.
    History(2).setNoSnapshotCode(qdsim::kDnErrNoSnapshot);
    // Another tag is used because kTag has a snapshot by now.
    EXPECT_EQ(Eval(Call("nonerecord", TagID(2, 3))).rc, qdsim::kDnErrNoSnapshot);
    EXPECT_EQ(Eval(Call("nonerecord", TagID(2, 9))).rc, qdsim::kDnErrTagNotFound);
}

// ---- extreme-value filter

struct FilterRow {
    const char* name;
    std::function<void(ExprServer&)> setup;
    QD3Record input;
    // When false, expr_calc gets a null last good record and the filter has to consult the
    // calculated tag's snapshot.
    bool withLastGood;
    QD3Record lastGood;
    int32 rc;
    double value;
    size_t historyReads;  // of the calculated tag
};

class FilterTable : public ExprServer, public ::testing::WithParamInterface<FilterRow> {};

// The filter looks back 10 seconds and allows a rise of 3 per second. From 10 at second 100 to 30
// at 105 is 20/5 = 4 and is refused; to 20 it is 10/5 = 2 and passes.
const std::string kFilter = "filextream('" + std::to_string(kTag) + "',calc_f,10,3)";

TEST_P(FilterTable, Filters)
{
    const FilterRow& row = GetParam();
    Name("calc_f", kCalc, QD3_TAG_CLASS_CALC);
    row.setup(*this);
    // Taken after the row's setup, so the difference counts only the reads made by the evaluation.
    const size_t before = Server(2).requestCount(qdsim::kDnCmdQueryRaw);
    const Result r = Eval(kFilter, row.input, row.withLastGood ? &row.lastGood : nullptr);
    EXPECT_EQ(r.rc, row.rc);
    if (r.rc == 0) {
        EXPECT_EQ(r.value, row.value);
    }
    EXPECT_EQ(Server(2).requestCount(qdsim::kDnCmdQueryRaw) - before, row.historyReads);
}

void Nothing(ExprServer&) {}
// The filter takes this code as "no earlier value" and lets the input through, while the node's
// usual code for a missing snapshot ends the evaluation, as the row SnapshotReadFails shows.
void Answers111154(ExprServer& t) { t.History(2).setNoSnapshotCode(111154); }
void GoodSnapshot(ExprServer& t) { t.Save(kCalc, {At(100, 10)}); }
// The snapshot (archived at the same time) is bad; the good value before
// it decides.
void BadSnapshot(ExprServer& t) { t.Save(kCalc, {At(98, 10), At(100, 50, 0)}); }

INSTANTIATE_TEST_SUITE_P(
    Server, FilterTable,
    ::testing::Values(
        FilterRow{"SteepRiseRefused", Nothing, At(105, 30), true, At(100, 10), 116620, 0, 0},
        FilterRow{"GentleRisePasses", Nothing, At(105, 20), true, At(100, 10), 0, 20, 0},
        FilterRow{"FallPasses", Nothing, At(105, -100), true, At(100, 10), 0, -100, 0},
        FilterRow{"OldLastGoodLetsAnyInputPass", Nothing, At(105, 1000), true, At(90, 10), 0, 1000, 0},
        FilterRow{"BadInputUnfiltered", Nothing, At(105, 1000, 0), true, At(100, 10), 0, 1000, 0},
        FilterRow{"GoodSnapshotRefuses", GoodSnapshot, At(105, 30), false, {}, 116620, 0, 0},
        FilterRow{"GoodSnapshotPasses", GoodSnapshot, At(105, 20), false, {}, 0, 20, 0},
        FilterRow{"NoSnapshotPasses", Answers111154, At(105, 1000), false, {}, 0, 1000, 0},
        FilterRow{"SnapshotReadFails", Nothing, At(105, 1000), false, {}, qdsim::kDnErrNoSnapshot, 0, 0},
        // Rise from 10 at 98: 20/7 passes, 30/7 does not; one history read.
        FilterRow{"BadSnapshotLooksBackAndPasses", BadSnapshot, At(105, 30), false, {}, 0, 30, 1},
        FilterRow{"BadSnapshotLooksBackAndRefuses", BadSnapshot, At(105, 40), false, {}, 116620, 0, 1},
        // Bad at 100 and 99, then good at 90, outside the interval: passes.
        FilterRow{"BadStretchEndsOutsideTheInterval",
                  [](ExprServer& t) {
                      // The rise from 0 at 90 to 1000 at 105 is about 67 per second, far over the
                      // limit; it passes only because 15 seconds exceed the interval of 10.
                      t.Save(kCalc, {At(90, 0), At(99, 50, 0), At(100, 50, 0)});
                  },
                  At(105, 1000), false, {}, 0, 1000, 2},
        // Only bad records: the history runs out and the input passes.
        FilterRow{"HistoryRunsOut",
                  [](ExprServer& t) { t.Save(kCalc, {At(100, 50, 0)}); }, At(105, 1000),
                  false, {}, 0, 1000, 1}),
    [](const ::testing::TestParamInfo<FilterRow>& info) { return std::string(info.param.name); });

TEST_F(ExprServer, FilterNeedsItsRecordAndTheCalculatedTag)
{
    // Found only among calculated tags; the lookup's result (one name
    // failed) ends the evaluation.
    Name("calc_plain", kCalc);
    const QD3Record in = At(105, 30);
    const QD3Record last = At(100, 10);
    // The last good record would be enough to judge the input, with a rise of 4 per second and
    // code 116620, but the name is resolved even so and its failure wins.
    EXPECT_EQ(Eval("filextream('" + std::to_string(kTag) + "',calc_plain,10,3)", in, &last).rc, 117803);
    // No record of the filtered tag.
    const FuncValue fv = CExpr::get_global_var().FilExtream(kTag, "calc_plain", 10, 3, &last, {});
    // FilExtream is called directly because Eval supplies a record for each dependent tag and
    // could not produce this case.
    EXPECT_EQ(fv.nRet, 119501);
}

}  // namespace
