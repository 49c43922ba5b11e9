// qdTarnAPI against the qdsim program as a separate process, the way a new
// user tries the library: tags of every family through the config centre's
// tag store, values saved to a tag created through it, a statistic and an
// expression by name, alarm records made by a control line, the answer to
// a tag without a snapshot, and a config-centre host/backup switch.
// ctest-label: process
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TarnAPI.h"
#include "qd3Expr.h"
#include "qdTarnAPI/family_records.h"
#include "sim/sim_config_centre.h"
#include "sim/qdsim_process.h"

using qdsim::Qdsim;
using verifytest::Mask;
using verifytest::Put;

namespace {

constexpr int32 kEnd = 119626;
constexpr uint32 kNode = 1;  // the data node's id in the catalogue

// One family: its record (a record its add accepts, with its mask) and exports.
#define FAMILY(prefix)                                                     \
    static constexpr auto addOne = &prefix##_add_tag;                      \
    static constexpr auto modifyOne = &prefix##_modify_tag_prop;           \
    static constexpr auto query = &prefix##_query_tag_prop;                \
    static constexpr auto page = &prefix##_query_specify_page_tags_cond;   \
    static constexpr const char* kName = #prefix;

struct Pt : familytest::PtRecord {
    FAMILY(pt3)
    static constexpr int32 kClass = QD3_TAG_CLASS_BASIC;
};
struct Am : familytest::AmRecord {
    FAMILY(am3)
    static constexpr int32 kClass = QD3_TAG_CLASS_ALARM;
};
struct Spc : familytest::SpcRecord {
    FAMILY(spc3)
    static constexpr int32 kClass = QD3_TAG_CLASS_SPC;
};
struct St : familytest::StRecord {
    FAMILY(st3)
    static constexpr int32 kClass = QD3_TAG_CLASS_STATS;
};
struct Ca : familytest::CaRecord {
    FAMILY(ca3)
    static constexpr int32 kClass = QD3_TAG_CLASS_CALC;
};
#undef FAMILY

class QdsimProgram : public ::testing::Test {
protected:
    // qdsim with a config centre cc1 (and its backup when asked) and a data
    // node dn2 in its catalogue; a user; the client connected and logged in.
    void Start(bool withBackup = false, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args{"--cc", "127.0.0.1:0"};
        args.insert(args.end(), more.begin(), more.end());
        if (withBackup)
            args.insert(args.end(), {"--cc-backup", "127.0.0.2:0"});
        args.insert(args.end(), {"--dn", "127.0.0.1:0"});
        sim_ = std::make_unique<Qdsim>(args);
        dn_ = withBackup ? "dn3" : "dn2";
        ASSERT_EQ(sim_->control("datanode cc1 " + dn_ + " 127.0.0.1 " + std::to_string(sim_->ports[dn_])), "ok 1");
        ASSERT_EQ(sim_->control("user admin secret"), "ok");
        QD3Connection c{};
        Put(c.szAddress, "127.0.0.1");
        c.nPort = sim_->ports["cc1"];
        if (withBackup) {
            Put(c.szBakAddress, "127.0.0.2");
            c.nBakPort = sim_->ports["cc2"];
        }
        c.nTimeout = 3;
        ASSERT_EQ(nt3_connect(&c), 0);
        connected_ = true;
        ASSERT_EQ(sc3_login("admin", "secret"), 0);
    }
    void TearDown() override
    {
        if (connected_)
            nt3_disconnect();
        sim_.reset();
    }
    // A point tag added through the config centre on the data node.
    uint32 AddPoint(const std::string& name, QD3_TAG_TYPE type)
    {
        QD3PtTagProp p = Pt::Valid(name);
        p.nTagType = type;
        const QD3Mask m = Pt::AddMask();
        uint32 id = 0;
        EXPECT_EQ(pt3_add_tag(&p, &m, dn_.c_str(), &id), 0);
        return id;
    }
    template <class F>
    void FamilyRoundTrip();

    std::unique_ptr<Qdsim> sim_;
    std::string dn_;
    bool connected_ = false;
};

template <class F>
void QdsimProgram::FamilyRoundTrip()
{
    SCOPED_TRACE(F::kName);
    const std::string name = std::string(F::kName) + "_tag";
    const typename F::Rec rec = F::Valid(name);
    const QD3Mask mask = F::AddMask();
    uint32 id = 0;
    ASSERT_EQ(F::addOne(&rec, &mask, dn_.c_str(), &id), 0);
    // The id carries the node in its top 7 bits.
    EXPECT_EQ(id >> 25, kNode);
    uint32 again = 0;
    EXPECT_EQ(F::addOne(&rec, &mask, dn_.c_str(), &again), qdsim::kCcTagExists);
    EXPECT_EQ(F::addOne(&rec, &mask, "nowhere", &again), qdsim::kCcTagNoNode);

    typename F::Rec read{};
    ASSERT_EQ(F::query(id, &read), 0);
    EXPECT_STREQ(read.szTagName, name.c_str());
    EXPECT_EQ(read.nTagID, id);
    EXPECT_EQ(int32(read.nTagClass), F::kClass);
    uint32 byName = 0;
    EXPECT_EQ(tag3_query_id_by_name(name.c_str(), &byName), 0);
    EXPECT_EQ(byName, id);
    QD3_TAG_TYPE type = QD3_TAG_TYPE_BLOB;
    EXPECT_EQ(pt3_query_tag_type(id, &type), 0);
    EXPECT_EQ(type, read.nTagType);

    typename F::Rec change{};
    Put(change.szDescriptor, "changed");
    const QD3Mask descOnly = Mask({QD3_COMM_PROP_DESCRIPTOR});
    EXPECT_EQ(F::modifyOne(id, &change, &descOnly), 0);
    ASSERT_EQ(F::query(id, &read), 0);
    EXPECT_STREQ(read.szDescriptor, "changed");
    EXPECT_STREQ(read.szTagName, name.c_str());

    // The family's page holds its own tag only.
    QD3FilterItem suffix{};
    suffix.nItemID = QD3_COMM_PROP_TAG_NAME;
    suffix.nRelation = QD3_RELATION_LIKE;
    Put(suffix.szValue, "*_tag");
    QD3PageQueryTagParam param{};
    param.itemSet = {1, &suffix};
    param.mask.nCommMask = -1;
    param.mask.nExtMask = -1;
    param.nCapacity = 10;
    QD3HANDLE set = nullptr;
    ASSERT_EQ(F::page(&param, &set), 0);
    std::vector<uint32> seen;
    typename F::Rec item{};
    while (ut3_get_item_step(set, &item) == 0)
        seen.push_back(item.nTagID);
    EXPECT_EQ(ut3_get_item_step(set, &item), kEnd);
    ut3_free_handle(set);
    EXPECT_EQ(seen, std::vector<uint32>{id});

    ASSERT_EQ(tag3_delete_tag(id), 0);
    EXPECT_EQ(F::query(id, &read), qdsim::kCcTagNotFound);
    EXPECT_EQ(tag3_delete_tag(id), qdsim::kCcTagNotFound);
}

TEST_F(QdsimProgram, TagFamiliesAddReadModifyPageDelete)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    FamilyRoundTrip<Pt>();
    FamilyRoundTrip<Am>();
    FamilyRoundTrip<Spc>();
    FamilyRoundTrip<St>();
    FamilyRoundTrip<Ca>();
    // Counts over one class and over every class.
    AddPoint("p1", QD3_TAG_TYPE_INT32);
    AddPoint("p2", QD3_TAG_TYPE_FLOAT64);
    QD3FilterItem like{};
    like.nItemID = QD3_COMM_PROP_TAG_NAME;
    like.nRelation = QD3_RELATION_LIKE;
    Put(like.szValue, "p*");
    QD3FilterItemSet set{1, &like};
    int32 n = 0;
    EXPECT_EQ(tag3_query_tag_num_cond(QD3_TAG_CLASS_BASIC, &set, &n), 0);
    EXPECT_EQ(n, 2);
    QD3FilterItemSet none{0, &like};
    EXPECT_EQ(tag3_query_tag_num_cond(QD3_TAG_CLASS_ALL, &none, &n), 0);
    EXPECT_EQ(n, 2);
}

// The tag version a client watches, from the text command.
std::string TagVersion()
{
    char* answer = nullptr;
    EXPECT_EQ(cc3_cmd("cmdtype=read_version;", &answer), 0);
    const std::string v = answer != nullptr ? answer : "";
    cc3_cmd_free(answer);
    return v;
}

TEST_F(QdsimProgram, RenamesTheirHistoryCommonPropertiesAndTheTagVersion)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const uint32 a = AddPoint("a", QD3_TAG_TYPE_INT32);
    const uint32 b = AddPoint("b", QD3_TAG_TYPE_FLOAT32);
    const std::string before = TagVersion();

    char from[2][256] = {"a", "nosuch"};
    char to[2][256] = {"a2", "x"};
    int32 codes[2] = {};
    EXPECT_EQ(tag3_update_tagnames(2, from, to, codes), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], qdsim::kCcTagNotFound);
    char taken[1][256] = {"b"};
    EXPECT_EQ(tag3_update_tagnames(1, taken, to, codes), 0);
    EXPECT_EQ(codes[0], qdsim::kCcTagExists);
    // Every change moves the version on, so clients drop their caches.
    EXPECT_NE(TagVersion(), before);
    uint32 id = 0;
    EXPECT_EQ(tag3_query_id_by_name("a2", &id), 0);
    EXPECT_EQ(id, a);

    QD3HANDLE set = nullptr;
    ASSERT_EQ(tag3_query_tagnames_history(&set), 0);
    QD3TagNameHistory h{};
    ASSERT_EQ(ut3_get_item_step(set, &h), 0);
    EXPECT_STREQ(h.szOldTagName, "a");
    EXPECT_STREQ(h.szNewTagName, "a2");
    EXPECT_STREQ(h.szUserName, "admin");
    EXPECT_EQ(ut3_get_item_step(set, &h), kEnd);
    ut3_free_handle(set);

    QD3CommTagProp props[2]{};
    props[0].nTagID = b;
    props[1].nTagID = QD3_TAG_ID(kNode, 999);
    int32 errs[2] = {};
    EXPECT_EQ(tag3_query_tags_common_prop(-1, 2, -1, props, errs), 117803);
    EXPECT_EQ(errs[0], 0);
    EXPECT_STREQ(props[0].szTagName, "b");
    EXPECT_EQ(props[0].nTagType, QD3_TAG_TYPE_FLOAT32);
    EXPECT_EQ(errs[1], qdsim::kCcTagNotFound);

    int32 n = 0;
    QD3CommTagProp* all = nullptr;
    ASSERT_EQ(tag3_query_all_tags_prop(int64(1) << QD3_TAG_CLASS_BASIC, &n, -1, &all, nullptr), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(all[0].nTagID, a);
    EXPECT_EQ(all[1].nTagID, b);
    tag3_free_all_tags_prop(all);
}

TEST_F(QdsimProgram, ValuesOfAnAddedTagStatisticAndExpressionByName)
{
    // A tag of the command line has its name at the config centre.
    const uint32 fromLine = (kNode << 25) | 100;
    ASSERT_NO_FATAL_FAILURE(Start(false, {"--tag", std::to_string(fromLine) + ":2:fromline"}));
    uint32 found = 0;
    EXPECT_EQ(tag3_query_id_by_name("fromline", &found), 0);
    EXPECT_EQ(found, fromLine);
    const uint32 id = AddPoint("flow", QD3_TAG_TYPE_FLOAT64);
    // The next local id of the node follows the highest one it holds.
    EXPECT_EQ(id, fromLine + 1);
    // The tag was created on the data node too: its values are kept.
    const int32 t0 = 1700000000;
    for (int i = 0; i < 4; ++i) {
        QD3Record r{};
        r.nSec = t0 + i;
        r.nQuality = QD3_QUALITY_GOOD;
        r.nTagType = QD3_TAG_TYPE_FLOAT64;
        r.value.fFloat64 = 10.0 * (i + 1);
        ASSERT_EQ(sn3_save_snapshot(id, &r), 0) << i;
    }
    QD3Record snap{};
    ASSERT_EQ(sn3_query_snapshot(id, &snap), 0);
    EXPECT_EQ(snap.nSec, t0 + 3);
    // A tag of a node the catalogue does not list: the config centre's
    // answer to the node query (qdsim's "no such data node"), not 117826.
    const uint32 elsewhere = (5u << 25) | 1;
    QD3Record r{};
    r.nSec = t0;
    r.nQuality = QD3_QUALITY_GOOD;
    r.nTagType = QD3_TAG_TYPE_FLOAT64;
    EXPECT_EQ(sn3_save_snapshot(elsewhere, &r), qdsim::kCcNotFound);
    EXPECT_EQ(sn3_query_snapshot(elsewhere, &snap), qdsim::kCcNotFound);
    int32 none = 8;
    QD3Record noRecs[8]{};
    QD3TimeRegion some{};
    some.left.nSec = t0;
    some.right.nSec = t0 + 3;
    EXPECT_EQ(ar3_query_raw_records(elsewhere, &some, &none, noRecs), qdsim::kCcNotFound);
    EXPECT_EQ(none, 8);
    EXPECT_EQ(snap.value.fFloat64, 40.0);

    QD3TimeRegion region{};
    region.left.nSec = t0;
    region.right.nSec = t0 + 3;
    region.bLeftClosed = region.bRightClosed = true;
    QD3Record recs[8]{};
    int32 count = 8;
    ASSERT_EQ(ar3_query_raw_records(id, &region, &count, recs), 0);
    EXPECT_EQ(count, 4);

    // The statistic looks the tag's type up at the config centre first.
    QD3StRelatedParam st{};
    st.nStatsType = QD3_STATS_TYPE_MAX;
    st.nTimeRegionNum = 1;
    st.pTimeRegions = &region;
    double max = 0;
    EXPECT_EQ(st3_tag_stats_calc(id, &st, &max), 0);
    EXPECT_EQ(max, 40.0);

    QD3HANDLE h = nullptr;
    ASSERT_EQ(expr_parse_ex("'flow' * 2", &h), 0);
    int32 nTags = 0;
    uint32* tags = nullptr;
    ASSERT_EQ(expr_get_depend_tags(h, &nTags, &tags), 0);
    ASSERT_EQ(nTags, 1);
    EXPECT_EQ(tags[0], id);
    expr_get_depend_tags_free(tags);
    expr_parse_free(h);
    EXPECT_EQ(expr_parse_ex("'nosuch' * 2", &h), qdsim::kCcTagNotFound);
}

TEST_F(QdsimProgram, AlarmRecordsEmptySnapshotsAndHaltedStretchesOfTheControlLines)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const uint32 id = (kNode << 25) | 77;
    ASSERT_EQ(sim_->control("alarm " + dn_ + " " + std::to_string(id) + " 1700000000 3 2"), "ok");
    EXPECT_EQ(sim_->control("alarm cc1 1 1700000000").rfind("error", 0), 0u);
    QD3AlarmQuery q{};
    q.tvStart.nSec = 1699999999;
    q.tvEnd.nSec = 1700000100;
    q.nAckMask = q.nTypeMask = q.nPriorMask = q.nRestoreMask = -1;
    QD3HANDLE set = nullptr;
    ASSERT_EQ(am3_query_tag_records(id, &q, -1, &set), 0);
    std::vector<int32> starts;
    QD3AlarmRecord r{};
    while (ut3_get_item_step(set, &r) == 0) {
        EXPECT_EQ(r.nAlarmTagID, id);
        EXPECT_EQ(int32(r.nPriority), 2);
        starts.push_back(r.tvStartTime.nSec);
    }
    ut3_free_handle(set);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<int32>{1700000000, 1700000001, 1700000002}));

    // A tag without records: 117003 until the control line asks for 111154.
    const uint32 empty = AddPoint("empty", QD3_TAG_TYPE_INT32);
    QD3Record snap{};
    EXPECT_EQ(sn3_query_snapshot(empty, &snap), 117003);
    ASSERT_EQ(sim_->control("nosnapshot " + dn_), "ok");
    EXPECT_EQ(sn3_query_snapshot(empty, &snap), 111154);

    // An interpolation after a halt record: a value until the control line
    // names the code for it.
    const uint32 halted = AddPoint("halted", QD3_TAG_TYPE_FLOAT64);
    const int32 t0 = 1700000000;
    for (int i = 0; i < 2; ++i) {
        QD3Record r{};
        r.nSec = t0 + 10 * i;
        r.nQuality = i == 0 ? QD3_QUALITY_IO_HALT : QD3_QUALITY_GOOD;
        r.nTagType = QD3_TAG_TYPE_FLOAT64;
        r.value.fFloat64 = 5;
        ASSERT_EQ(sn3_save_snapshot(halted, &r), 0);
    }
    QD3Record at{};
    at.nSec = t0 + 5;
    EXPECT_EQ(ar3_query_interp_record_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, halted, &at), 0);
    ASSERT_EQ(sim_->control("haltcode " + dn_ + " 111153"), "ok");
    at = QD3Record{};
    at.nSec = t0 + 5;
    EXPECT_EQ(ar3_query_interp_record_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, halted, &at), 111153);
}

TEST_F(QdsimProgram, ConfigCentreBackupTakesOver)
{
    // Connecting with a backup needs no option: the pair reports it.
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const uint32 id = AddPoint("level", QD3_TAG_TYPE_INT32);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(sim_->control("down cc1"), "ok");
    // The client finds the backup active and reads the shared store there.
    QD3PtTagProp read{};
    int32 rc = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((rc = pt3_query_tag_prop(id, &read)) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(read.szTagName, "level");
    QD3ConfigCenterStatus status{};
    ASSERT_EQ(ut3_get_cc_status(&status), 0);
    EXPECT_EQ(status.nHostStatus, QD3_RY_STATUS_UNACTIVE);
    EXPECT_EQ(status.nBackupStatus, QD3_RY_STATUS_ACTIVE);
}

}  // namespace
