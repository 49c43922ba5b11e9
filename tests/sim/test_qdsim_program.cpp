// The qdsim program driven through its standard input, as a user or a
// program that loads the shared client libraries would drive it.
// ctest-label: process
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <poll.h>
#include <sstream>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

#include "TarnAPI.h"
#include "qdAPI.h"
#include "qdNetClient.h"
#include "sim/qdsim_process.h"
#include "sim/sim_bytes.h"
#include "velora.h"

using qdsim::Bytes;
using qdsim::Qdsim;

namespace {

// One exchange over a fresh connection; rc receives the transport's code.
Bytes exchange(uint16_t port, const Bytes& req, int32_t* rc)
{
    HSERVER h = nullptr;
    *rc = netclient_connect(&h, "127.0.0.1", port, 5);
    if (*rc != 0)
        return {};
    char* buf = nullptr;
    int32_t len = 0;
    *rc = netclient_send(h, reinterpret_cast<const char*>(req.data()), int32_t(req.size()), 5);
    if (*rc == 0)
        *rc = netclient_recv(h, &buf, &len, 5);
    Bytes out(buf, buf + (*rc == 0 ? len : 0));
    netclient_free(buf);
    netclient_disconnect(h);
    return out;
}

TEST(QdsimProgram, DrivenThroughStandardInput)
{
    Qdsim sim({"--dn", "127.0.0.1:0", "--cc", "127.0.0.1:0", "--tag", "5:2"});
    ASSERT_EQ(sim.ports.count("dn1") + sim.ports.count("cc2"), 2u);
    const uint16_t dn = sim.ports["dn1"];
    const uint16_t cc = sim.ports["cc2"];
    int32_t rc = 0;

    // The tag-type query (17) answers from the store; an injected error is
    // seen once by the client.
    const Bytes typeQuery = qdsim::ByteWriter().dnHead(17).u32(5).take();
    EXPECT_EQ(exchange(dn, typeQuery, &rc), Bytes({0, 0, 0, 0, 2}));
    EXPECT_EQ(sim.control("error dn1 17 117001"), "ok");
    EXPECT_EQ(exchange(dn, typeQuery, &rc), qdsim::ByteWriter().i32(117001).take());
    EXPECT_EQ(exchange(dn, typeQuery, &rc), Bytes({0, 0, 0, 0, 2}));
    // Refused registrations: the next one of each kind gets the code, the
    // one after is accepted.
    const Bytes snReg = qdsim::ByteWriter().dnHead(241).i32(1).u32(5).take();
    const Bytes amReg = qdsim::ByteWriter().dnHead(28).take();
    EXPECT_EQ(sim.control("refusereg dn1 1"), "ok");
    EXPECT_EQ(exchange(dn, snReg, &rc), qdsim::ByteWriter().i32(117001).take());
    EXPECT_EQ(exchange(dn, amReg, &rc), qdsim::ByteWriter().i32(117001).take());
    EXPECT_EQ(exchange(dn, snReg, &rc), qdsim::ByteWriter().i32(0).take());
    EXPECT_EQ(exchange(dn, amReg, &rc), qdsim::ByteWriter().i32(0).take());
    EXPECT_EQ(sim.control("refusereg dn1 1 117002"), "ok");
    EXPECT_EQ(exchange(dn, snReg, &rc), qdsim::ByteWriter().i32(117002).take());
    EXPECT_EQ(sim.control("refusereg dn1 0").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("tag dn1 " + std::to_string(QD3_TAG_ID(1, 6)) + " 4"), "ok");
    EXPECT_EQ(exchange(dn, qdsim::ByteWriter().dnHead(17).u32(6).take(), &rc), Bytes({0, 0, 0, 0, 4}));

    // A tags-disorder save (194) naming an unknown tag: off, the known tag's
    // record is stored and 117001 answered; on, the save is refused whole
    // and the snapshot query (4) still finds the first value.
    auto save = [&](int32_t sec) {
        return qdsim::ByteWriter().dnHead(194).u16(2).u32(5).u16(1).i32(sec).i16(0).u16(192).u8(2).i32(7)
            .u32(99).u16(1).i32(sec).i16(0).u16(192).u8(2).i32(8).take();
    };
    const Bytes snapshot = qdsim::ByteWriter().dnHead(4).u16(1).u32(5).u8(0).take();
    EXPECT_EQ(exchange(dn, save(1700000000), &rc), qdsim::ByteWriter().i32(117001).take());
    const Bytes first = exchange(dn, snapshot, &rc);
    EXPECT_EQ(sim.control("refusewhole dn1 on"), "ok");
    EXPECT_EQ(exchange(dn, save(1700000001), &rc), qdsim::ByteWriter().i32(117001).take());
    EXPECT_EQ(exchange(dn, snapshot, &rc), first);
    EXPECT_EQ(sim.control("refusewhole dn1 off"), "ok");
    EXPECT_EQ(exchange(dn, save(1700000002), &rc), qdsim::ByteWriter().i32(117001).take());
    EXPECT_NE(exchange(dn, snapshot, &rc), first);
    EXPECT_EQ(sim.control("refusewhole dn1 maybe").rfind("error", 0), 0u);

    // Down refuses connections; up serves again on the same port.
    EXPECT_EQ(sim.control("down dn1"), "ok");
    exchange(dn, typeQuery, &rc);
    EXPECT_EQ(rc, QD_NET_ERR_REFUSED);
    EXPECT_EQ(sim.control("up dn1"), "ok");
    EXPECT_EQ(exchange(dn, typeQuery, &rc), Bytes({0, 0, 0, 0, 2}));

    // A user added by a control line logs in at the config centre (200,
    // VecString {"alice", "pw1"}) and at the data node (51).
    const Bytes ccLogin = qdsim::ByteWriter()
                              .u32(9)
                              .bytes(Bytes{0x08, 0x00, 0x10, 0xc8, 0x01, 0x18, 0x05, 0x20, 0x10})
                              .bytes(Bytes{0x0a, 0x07, 0x0a, 0x05, 'a', 'l', 'i', 'c', 'e'})
                              .bytes(Bytes{0x0a, 0x05, 0x0a, 0x03, 'p', 'w', '1'})
                              .take();
    const Bytes ccAccepted = {0x09, 0, 0, 0, 0x08, 0x00, 0x10, 0xc8, 0x01, 0x18, 0x00, 0x20, 0x00};
    EXPECT_NE(exchange(cc, ccLogin, &rc), ccAccepted);
    EXPECT_EQ(sim.control("user alice pw1"), "ok");
    EXPECT_EQ(exchange(cc, ccLogin, &rc), ccAccepted);
    const Bytes dnLogin = qdsim::ByteWriter().dnHead(51).dnString("alice").dnString("pw1").take();
    EXPECT_EQ(exchange(dn, dnLogin, &rc), Bytes({0, 0, 0, 0}));

    // What a server received since its last report: both logins with their
    // header value (the timeout) and body size, then nothing new.
    EXPECT_EQ(sim.control("received cc2 cmd val size"), "ok 200:5:16 200:5:16");
    EXPECT_EQ(sim.control("received cc2"), "ok");
    EXPECT_EQ(sim.control("received cc2 port").rfind("error", 0), 0u);

    // A fixed server time (400): Time {1700000000, 250} ends the reply.
    EXPECT_EQ(sim.control("time cc2 1700000000 250"), "ok");
    const Bytes timeQuery =
        qdsim::ByteWriter().u32(9).bytes(Bytes{0x08, 0x00, 0x10, 0x90, 0x03, 0x18, 0x05, 0x20, 0x00}).take();
    const Bytes timeBody = {0x08, 0x80, 0xe2, 0xcf, 0xaa, 0x06, 0x10, 0xfa, 0x01};
    Bytes reply = exchange(cc, timeQuery, &rc);
    ASSERT_GE(reply.size(), timeBody.size());
    EXPECT_EQ(Bytes(reply.end() - timeBody.size(), reply.end()), timeBody);
    // A text command (450) given its answer, a built-in one included.
    EXPECT_EQ(sim.control("text cc2 read_version tag_version=x;"), "ok");
    Bytes versionQuery =
        qdsim::ByteWriter().u32(9).bytes(Bytes{0x08, 0x00, 0x10, 0xc2, 0x03, 0x18, 0x05, 0x20, 0x17}).take();
    const std::string command = "cmdtype=read_version;";
    versionQuery.push_back(0x0a);
    versionQuery.push_back(uint8_t(command.size()));
    versionQuery.insert(versionQuery.end(), command.begin(), command.end());
    const std::string answer = "tag_version=x;";
    Bytes answerBody = {0x0a, uint8_t(answer.size())};
    answerBody.insert(answerBody.end(), answer.begin(), answer.end());
    reply = exchange(cc, versionQuery, &rc);
    ASSERT_GE(reply.size(), answerBody.size());
    EXPECT_EQ(Bytes(reply.end() - answerBody.size(), reply.end()), answerBody);
    EXPECT_EQ(sim.control("received cc2"), "ok 400 450");
    EXPECT_EQ(sim.control("text dn1 read_version x").rfind("error", 0), 0u);

    // The catalogue, and lines that cannot be carried out.
    EXPECT_EQ(sim.control("datanode cc2 dnA 127.0.0.1 8001"), "ok 1");
    EXPECT_EQ(sim.control("datanode dn1 dnA 127.0.0.1 8001").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("down nobody").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("error dn1 17 x").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("fly dn1").rfind("error", 0), 0u);
    // Each word of a tag line is one field: a colon does not start another.
    for (const char* bad : {"tag dn1 7 2:x", "tag dn1 7:3 2", "tag dn1 7:3 2 name"})
        EXPECT_EQ(sim.control(bad).rfind("error", 0), 0u) << bad;
    // A string change holds at most 1000 bytes with its NUL, as a stored one.
    EXPECT_EQ(sim.control("snnotice dn1 7 text " + std::string(999, 'x')), "ok");
    EXPECT_EQ(sim.control("snnotice dn1 7 text " + std::string(1000, 'x')).rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("snnotice dn1 7 text " + std::string(70000, 'x')).rfind("error", 0), 0u);
    // Alarms one a second: the last must start within 32-bit seconds.
    EXPECT_EQ(sim.control("alarm dn1 7 2147483646 2"), "ok");
    EXPECT_EQ(sim.control("alarm dn1 7 2147483647 2").rfind("error", 0), 0u);

    EXPECT_EQ(sim.control("quit"), "ok");
    EXPECT_EQ(sim.wait(), 0);
}

// A tag given on the command line or by the "tag" line is known by its name
// on the data nodes that hold it (--tag of node part 0: every one; the tag
// line: the node it names), and its id is never handed out again there:
// point tags added through either node get ids of their own and leave the
// given tags as they were.
TEST(QdsimProgram, GivenTagsAreFoundByNameAndTheirIdsAreNotGivenAgain)
{
    Qdsim sim({"--dn", "127.0.0.1:0", "--dn", "127.0.0.1:0", "--tag", "1:2:flow"});
    ASSERT_EQ(sim.ports.count("dn1") + sim.ports.count("dn2"), 2u);
    ASSERT_EQ(sim.control("tag dn1 " + std::to_string(QD3_TAG_ID(1, 3)) + " 6 level"), "ok");
    struct Given {
        const char* name;
        uint32 id;
        uint8 type;
        bool onBoth;  // else on dn1 alone
    } given[] = {{"flow", 1, QD_TAG_TYPE_INT32, true}, {"level", 3, QD_TAG_TYPE_STRING, false}};

    QDHANDLE h[2] = {nullptr, nullptr};
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(nt_connect("127.0.0.1", sim.ports[n == 0 ? "dn1" : "dn2"], nullptr, 0, &h[n], 5), 0);
    for (const Given& g : given) {
        for (int n = 0; n < 2; ++n) {
            uint32 id = 0;
            if (n == 1 && !g.onBoth) {
                EXPECT_EQ(pt_query_tagid(h[n], g.name, &id), 117001) << g.name;
                continue;
            }
            EXPECT_EQ(pt_query_tagid(h[n], g.name, &id), 0) << g.name;
            EXPECT_EQ(id, g.id) << g.name;
        }
        TagProp t;
        memset(&t, 0, sizeof t);
        strcpy(t.szTagName, g.name);
        t.nTagType = QD_TAG_TYPE_FLOAT64;
        EXPECT_EQ(pt_add_tag(h[0], &t, 0x1 | 0x1000), 117050) << g.name << ": the name is taken";
    }
    // Adds through both nodes, one after the other: each node's ids are
    // its own.
    std::set<uint32> ids[2];
    for (int i = 0; i < 4; ++i) {
        TagProp t;
        memset(&t, 0, sizeof t);
        snprintf(t.szTagName, sizeof t.szTagName, "added%d", i);
        t.nTagType = QD_TAG_TYPE_FLOAT64;
        ASSERT_EQ(pt_add_tag(h[i % 2], &t, 0x1 | 0x1000), 0) << i;
        uint32 id = 0;
        ASSERT_EQ(pt_query_tagid(h[i % 2], t.szTagName, &id), 0) << i;
        EXPECT_TRUE(ids[i % 2].insert(id).second) << "id " << id << " given twice";
    }
    for (const Given& g : given)
        for (int n = 0; n < (g.onBoth ? 2 : 1); ++n)
            EXPECT_EQ(ids[n].count(g.id), 0u) << g.name << "'s id " << g.id << " was given again";
    // New connections (no cached types) read the given tags' types.
    for (int n = 0; n < 2; ++n) {
        QDHANDLE fresh = nullptr;
        ASSERT_EQ(nt_connect("127.0.0.1", sim.ports[n == 0 ? "dn1" : "dn2"], nullptr, 0, &fresh, 5), 0);
        for (const Given& g : given) {
            if (n == 1 && !g.onBoth)
                continue;
            uint8 type = 0xFF;
            EXPECT_EQ(pt_query_tag_type(fresh, g.id, &type), 0) << g.name;
            EXPECT_EQ(type, g.type) << g.name;
        }
        nt_disconnect(fresh);
    }
    for (QDHANDLE c : h)
        nt_disconnect(c);
    EXPECT_EQ(sim.control("quit"), "ok");
    EXPECT_EQ(sim.wait(), 0);
}

// A point tag added through the config centre on a data node of its
// catalogue; its qd3 id (0 when the add fails).
uint32 addThroughCentre(const char* name, QD3_TAG_TYPE type, const char* node)
{
    QD3PtTagProp p;
    memset(&p, 0, sizeof p);
    snprintf(p.szTagName, sizeof p.szTagName, "%s", name);
    p.nTagType = type;
    QD3Mask m;
    memset(&m, 0, sizeof m);
    m.nCommMask = (int64(1) << QD3_COMM_PROP_TAG_NAME) | (int64(1) << QD3_COMM_PROP_TAG_TYPE);
    uint32 id = 0;
    EXPECT_EQ(pt3_add_tag(&p, &m, node, &id), 0) << name;
    return id;
}

// Every data node keeps its own tags, as real nodes do: tags of two nodes
// under the same local id stay apart whichever road brought them (--tag,
// the config centre, an add on the node itself), a qd3 id reaches the tag
// its node holds under its local id, and no add replaces a tag.
TEST(QdsimProgram, EveryDataNodeKeepsItsOwnTags)
{
    const uint32 level = QD3_TAG_ID(2, 1);  // the second data node's local id 1
    Qdsim sim({"--cc", "127.0.0.1:0", "--dn", "127.0.0.1:0", "--dn", "127.0.0.1:0", "--tag",
               std::to_string(level) + ":4:level"});
    ASSERT_EQ(sim.ports.count("dn2") + sim.ports.count("dn3"), 2u);
    ASSERT_EQ(sim.control("datanode cc1 dn2 127.0.0.1 " + std::to_string(sim.ports["dn2"])), "ok 1");
    ASSERT_EQ(sim.control("datanode cc1 dn3 127.0.0.1 " + std::to_string(sim.ports["dn3"])), "ok 2");
    ASSERT_EQ(sim.control("user admin secret"), "ok");
    QD3Connection c;
    memset(&c, 0, sizeof c);
    strcpy(c.szAddress, "127.0.0.1");
    c.nPort = sim.ports["cc1"];
    c.nTimeout = 5;
    ASSERT_EQ(nt3_connect(&c), 0);
    ASSERT_EQ(sc3_login("admin", "secret"), 0);
    QDHANDLE dn2 = nullptr, dn3 = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", sim.ports["dn2"], nullptr, 0, &dn2, 5), 0);
    ASSERT_EQ(nt_connect("127.0.0.1", sim.ports["dn3"], nullptr, 0, &dn3, 5), 0);

    // Local id 1 on both nodes (level's from the command line), then local
    // id 2 on both through the centre.
    const uint32 flow = addThroughCentre("flow", QD3_TAG_TYPE_INT32, "dn2");
    const uint32 aInt = addThroughCentre("a_int", QD3_TAG_TYPE_INT32, "dn2");
    const uint32 bF64 = addThroughCentre("b_f64", QD3_TAG_TYPE_FLOAT64, "dn3");
    EXPECT_EQ(flow, QD3_TAG_ID(1, 1));
    EXPECT_EQ(aInt, QD3_TAG_ID(1, 2));
    EXPECT_EQ(bF64, QD3_TAG_ID(2, 2));
    struct Held {
        const char* name;
        uint32 id;
        QD3_TAG_TYPE type;
        QDHANDLE node;
        QDHANDLE other;
    } held[] = {{"level", level, QD3_TAG_TYPE_FLOAT64, dn3, dn2},
                {"flow", flow, QD3_TAG_TYPE_INT32, dn2, dn3},
                {"a_int", aInt, QD3_TAG_TYPE_INT32, dn2, dn3},
                {"b_f64", bF64, QD3_TAG_TYPE_FLOAT64, dn3, dn2}};
    for (const Held& t : held) {
        SCOPED_TRACE(t.name);
        QD3Record r;
        memset(&r, 0, sizeof r);
        r.nSec = 1700000000;
        r.nQuality = QD3_QUALITY_GOOD;
        r.nTagType = t.type;
        if (t.type == QD3_TAG_TYPE_INT32)
            r.value.nInt32 = int32(t.id);
        else
            r.value.fFloat64 = t.id + 0.5;
        EXPECT_EQ(sn3_save_snapshot(t.id, &r), 0);
        QD3Record back;
        memset(&back, 0, sizeof back);
        EXPECT_EQ(sn3_query_snapshot(t.id, &back), 0);
        EXPECT_EQ(back.nTagType, t.type);
        EXPECT_EQ(memcmp(&back.value, &r.value, 8), 0);
        // Its node finds it by name under its local id; the other does not.
        uint32 local = 0;
        EXPECT_EQ(pt_query_tagid(t.node, t.name, &local), 0);
        EXPECT_EQ(local, QD3_TAG_LOCAL(t.id));
        EXPECT_EQ(pt_query_tagid(t.other, t.name, &local), 117001);
    }

    // An add on the node itself, then one through the centre: each gets an
    // id of its own.
    TagProp direct;
    memset(&direct, 0, sizeof direct);
    strcpy(direct.szTagName, "dn_direct");
    direct.nTagType = QD_TAG_TYPE_FLOAT64;
    ASSERT_EQ(pt_add_tag(dn2, &direct, 0x1 | 0x1000), 0);
    uint32 directId = 0;
    ASSERT_EQ(pt_query_tagid(dn2, "dn_direct", &directId), 0);
    const uint32 viaCentre = addThroughCentre("new_g", QD3_TAG_TYPE_INT32, "dn2");
    EXPECT_NE(QD3_TAG_LOCAL(viaCentre), directId);
    uint32 found = 0;
    EXPECT_EQ(pt_query_tagid(dn2, "dn_direct", &found), 0);
    EXPECT_EQ(found, directId);

    // A tag line naming an id its node or the centre holds is refused.
    EXPECT_EQ(sim.control("tag dn3 " + std::to_string(level) + " 2 other").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("tag dn2 " + std::to_string(flow) + " 4 other").rfind("error", 0), 0u);
    EXPECT_EQ(pt_query_tagid(dn3, "level", &found), 0);
    EXPECT_EQ(found, 1u);

    nt_disconnect(dn2);
    nt_disconnect(dn3);
    nt3_disconnect();
    EXPECT_EQ(sim.control("quit"), "ok");
    EXPECT_EQ(sim.wait(), 0);
}

// qdsim run with its standard input closed at once (it ends right after
// "ready" when it starts): what it printed on both streams, and its exit
// status.
std::pair<std::string, int> runToEnd(const std::string& args)
{
    const std::string command = "true | " + std::string(QDSIM_PROGRAM) + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return {"", -1};
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A --tag that qdsim could not keep apart from the tags it holds (a name
// its node or the centre holds, a local id of 0, a node part beyond the
// data nodes given) is a bad argument: qdsim does not start. Without a
// config centre, nodes are apart and may each hold a name.
TEST(QdsimProgram, RefusesCommandLineTagsItCannotKeepApart)
{
    const std::string dn = "--dn 127.0.0.1:0 ", cc = "--cc 127.0.0.1:0 ";
    const std::string onDn3 = std::to_string(QD3_TAG_ID(2, 1)), onDn2 = std::to_string(QD3_TAG_ID(1, 1));
    struct {
        const char* what;
        std::string args;
        int status;
        const char* said;  // in what qdsim printed
    } rows[] = {
        {"a name the centre holds, on another node", cc + dn + dn + "--tag " + onDn3 + ":2:flow --tag " + onDn2 + ":2:flow",
         2, "named flow"},
        {"a name the node holds", dn + "--tag 1:2:flow --tag 2:4:flow", 2, "named flow"},
        {"a default name the node holds", dn + "--tag 1:2 --tag 2:4:tag1", 2, "named tag1"},
        {"local id 0", dn + "--tag " + std::to_string(QD3_TAG_ID(1, 0)) + ":2:zero", 2, "local id 0"},
        {"a node part beyond the data nodes", dn + dn + "--tag " + std::to_string(QD3_TAG_ID(6, 1)) + ":2:x", 2,
         "data node 6"},
        {"one name on two nodes without a centre", dn + dn + "--tag " + onDn2 + ":2:flow --tag " + onDn3 + ":2:flow", 0,
         "\nready\n"},
        {"a node part between the numbers given", dn + "--dn 127.0.0.1:0@70 --tag " + onDn3 + ":2:x", 2,
         "data node 2"},
        {"the node part of a numbered node", dn + "--dn 127.0.0.1:0@70 --tag " + std::to_string(QD3_TAG_ID(70, 1)) + ":2:x",
         0, "\nready\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto run = runToEnd(r.args);
        EXPECT_EQ(run.second, r.status) << run.first;
        EXPECT_NE(run.first.find(r.said), std::string::npos) << run.first;
        if (r.status != 0) {
            EXPECT_NE(run.first.find("bad argument: --tag"), std::string::npos) << run.first;
            EXPECT_EQ(run.first.find("\nready\n"), std::string::npos) << run.first;
        }
    }
}

// A tag line that qdsim could not keep apart from the tags it holds is
// answered with "error" and the reason, and changes nothing: the tag held
// under the name still answers by it at the centre and on its node, the
// refused name is known nowhere, and each node's next id is what it was.
// The largest local id is taken, and leaves its node with no id to give.
TEST(QdsimProgram, RefusesTagLinesItCannotKeepApart)
{
    const uint32 flow = QD3_TAG_ID(2, 1);  // dn3's local id 1
    const auto line = [](const char* node, uint32 id, const char* rest) {
        return std::string("tag ") + node + " " + std::to_string(id) + " " + rest;
    };
    struct {
        const char* what;
        std::string line;
        const char* answer;  // "ok", or what the error line says
        const char* name;    // of the tag the line names
        uint32 next[2];      // local id of a tag added next on dn2, dn3 (0: refused, 117052)
    } rows[] = {
        {"a name the centre holds", line("dn2", QD3_TAG_ID(1, 1), "2 flow"), "named flow", "flow", {1, 2}},
        {"a name the node holds", line("dn3", QD3_TAG_ID(2, 2), "4 flow"), "named flow", "flow", {1, 2}},
        {"another node's id", line("dn3", QD3_TAG_ID(1, 3), "2 mism"), "data node 2", "mism", {1, 2}},
        {"node part 0", line("dn3", QD3_TAG_ID(0, 3), "2 nopart"), "data node 2", "nopart", {1, 2}},
        {"local id 0", line("dn3", QD3_TAG_ID(2, 0), "2 z"), "local id 0", "z", {1, 2}},
        {"the largest local id", line("dn2", QD3_TAG_ID(1, 0x1FFFFFF), "2 top"), "ok", "top", {0, 2}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Qdsim sim({"--cc", "127.0.0.1:0", "--dn", "127.0.0.1:0", "--dn", "127.0.0.1:0", "--tag",
                   std::to_string(flow) + ":2:flow"});
        ASSERT_EQ(sim.control("datanode cc1 dn2 127.0.0.1 " + std::to_string(sim.ports["dn2"])), "ok 1");
        ASSERT_EQ(sim.control("datanode cc1 dn3 127.0.0.1 " + std::to_string(sim.ports["dn3"])), "ok 2");
        ASSERT_EQ(sim.control("user admin secret"), "ok");

        const std::string answer = sim.control(r.line);
        const bool refused = std::string(r.answer) != "ok";
        if (refused) {
            EXPECT_EQ(answer.rfind("error ", 0), 0u) << answer;
            EXPECT_NE(answer.find(r.answer), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer, "ok");
        }

        QD3Connection c;
        memset(&c, 0, sizeof c);
        strcpy(c.szAddress, "127.0.0.1");
        c.nPort = sim.ports["cc1"];
        c.nTimeout = 5;
        ASSERT_EQ(nt3_connect(&c), 0);
        ASSERT_EQ(sc3_login("admin", "secret"), 0);
        QDHANDLE h[2] = {nullptr, nullptr};
        ASSERT_EQ(nt_connect("127.0.0.1", sim.ports["dn2"], nullptr, 0, &h[0], 5), 0);
        ASSERT_EQ(nt_connect("127.0.0.1", sim.ports["dn3"], nullptr, 0, &h[1], 5), 0);

        // The centre's answer by name, past qdTarnAPI's cache of names
        // (which outlives a connection): the item's code.
        const auto centreId = [](const char* name, uint32* id) {
            QD3TagBasicInfo info;
            memset(&info, 0, sizeof info);
            strcpy(info.szTagName, name);
            int32 code = -1;
            tag3_query_tags_basic_info_by_name(-1, 1, &info, &code);
            *id = info.nTagID;
            return code;
        };
        uint32 id = 0;
        EXPECT_EQ(centreId("flow", &id), 0);
        EXPECT_EQ(id, flow) << "flow by name at the centre";
        EXPECT_EQ(pt_query_tagid(h[1], "flow", &id), 0);
        EXPECT_EQ(id, QD3_TAG_LOCAL(flow));
        EXPECT_EQ(pt_query_tagid(h[0], "flow", &id), 117001);
        if (refused && std::string(r.name) != "flow") {
            EXPECT_EQ(centreId(r.name, &id), 117110) << r.name << " at the centre";
            for (QDHANDLE n : h)
                EXPECT_EQ(pt_query_tagid(n, r.name, &id), 117001) << r.name;
        }
        // The next point tag added on each node.
        for (int n = 0; n < 2; ++n) {
            TagProp t;
            memset(&t, 0, sizeof t);
            strcpy(t.szTagName, "probe");
            t.nTagType = QD_TAG_TYPE_FLOAT64;
            const int32 rc = pt_add_tag(h[n], &t, 0x1 | 0x1000);
            const int32 found = pt_query_tagid(h[n], "probe", &id);
            if (r.next[n] == 0) {
                EXPECT_EQ(rc, 117052) << "node " << n;
                EXPECT_EQ(found, 117001) << "node " << n;
            } else {
                EXPECT_EQ(rc, 0) << "node " << n;
                EXPECT_EQ(found, 0) << "node " << n;
                EXPECT_EQ(id, r.next[n]) << "node " << n;
            }
        }

        for (QDHANDLE n : h)
            nt_disconnect(n);
        nt3_disconnect();
        EXPECT_EQ(sim.control("quit"), "ok");
        EXPECT_EQ(sim.wait(), 0);
    }
}

// A data node given a number (--dn IP:PORT@N) holds the tags whose node
// part is N, whichever road brings them, and those given after it count on
// from it; catalogued under its number, the centre's qd3 ids reach it.
TEST(QdsimProgram, NumberedDataNodesHoldTheTagsOfTheirNumber)
{
    const uint32 level = QD3_TAG_ID(70, 1);
    Qdsim sim({"--cc", "127.0.0.1:0", "--dn", "127.0.0.1:0", "--dn", "127.0.0.1:0@70", "--dn", "127.0.0.1:0", "--tag",
               std::to_string(level) + ":4:level"});
    ASSERT_EQ(sim.ports.count("dn2") + sim.ports.count("dn3") + sim.ports.count("dn4"), 3u);
    const auto catalogue = [&sim](const char* name, const char* dn, const char* id) {
        return sim.control(std::string("datanode cc1 ") + name + " 127.0.0.1 " + std::to_string(sim.ports[dn]) + id);
    };
    ASSERT_EQ(catalogue("n1", "dn2", ""), "ok 1");
    ASSERT_EQ(catalogue("n70", "dn3", " 70"), "ok 70");
    ASSERT_EQ(catalogue("n71", "dn4", ""), "ok 71");
    EXPECT_EQ(catalogue("again", "dn4", " 70").rfind("error cc1 lists data node 70", 0), 0u);
    ASSERT_EQ(sim.control("user admin secret"), "ok");

    // The tag line: each node takes the ids of its own number only.
    const auto line = [](const char* node, uint32 id, const char* rest) {
        return std::string("tag ") + node + " " + std::to_string(id) + " " + rest;
    };
    EXPECT_EQ(sim.control(line("dn3", QD3_TAG_ID(70, 2), "2 flow70")), "ok");
    EXPECT_EQ(sim.control(line("dn4", QD3_TAG_ID(71, 1), "2 flow71")), "ok");
    EXPECT_EQ(sim.control(line("dn3", QD3_TAG_ID(2, 3), "2 x")), "error tag " + std::to_string(QD3_TAG_ID(2, 3)) +
                                                                        " is of data node 2, dn3 is data node 70");
    EXPECT_EQ(sim.control(line("dn2", QD3_TAG_ID(70, 3), "2 y")).rfind("error", 0), 0u);

    QD3Connection c;
    memset(&c, 0, sizeof c);
    strcpy(c.szAddress, "127.0.0.1");
    c.nPort = sim.ports["cc1"];
    c.nTimeout = 5;
    ASSERT_EQ(nt3_connect(&c), 0);
    ASSERT_EQ(sc3_login("admin", "secret"), 0);
    QDHANDLE h[3] = {nullptr, nullptr, nullptr};
    const char* names[3] = {"dn2", "dn3", "dn4"};
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(nt_connect("127.0.0.1", sim.ports[names[n]], nullptr, 0, &h[n], 5), 0);

    // An add through the centre on node 70 gets a local id of dn3's.
    const uint32 added = addThroughCentre("added70", QD3_TAG_TYPE_INT32, "n70");
    EXPECT_EQ(added, QD3_TAG_ID(70, 3));
    struct Held {
        const char* name;
        uint32 id;
        QD3_TAG_TYPE type;
        int node;  // in h
    } held[] = {{"level", level, QD3_TAG_TYPE_FLOAT64, 1},
                {"flow70", QD3_TAG_ID(70, 2), QD3_TAG_TYPE_INT32, 1},
                {"added70", added, QD3_TAG_TYPE_INT32, 1},
                {"flow71", QD3_TAG_ID(71, 1), QD3_TAG_TYPE_INT32, 2}};
    for (const Held& t : held) {
        SCOPED_TRACE(t.name);
        QD3Record r;
        memset(&r, 0, sizeof r);
        r.nSec = 1700000000;
        r.nQuality = QD3_QUALITY_GOOD;
        r.nTagType = t.type;
        if (t.type == QD3_TAG_TYPE_INT32)
            r.value.nInt32 = int32(t.id);
        else
            r.value.fFloat64 = t.id + 0.5;
        EXPECT_EQ(sn3_save_snapshot(t.id, &r), 0);
        QD3Record back;
        memset(&back, 0, sizeof back);
        EXPECT_EQ(sn3_query_snapshot(t.id, &back), 0);
        EXPECT_EQ(memcmp(&back.value, &r.value, 8), 0);
        // Only the node of its number knows it, under its local id.
        for (int n = 0; n < 3; ++n) {
            uint32 local = 0;
            EXPECT_EQ(pt_query_tagid(h[n], t.name, &local), n == t.node ? 0 : 117001) << names[n];
            if (n == t.node) {
                EXPECT_EQ(local, QD3_TAG_LOCAL(t.id));
            }
        }
    }

    for (QDHANDLE n : h)
        nt_disconnect(n);
    nt3_disconnect();
    EXPECT_EQ(sim.control("quit"), "ok");
    EXPECT_EQ(sim.wait(), 0);
}

// Data node numbers are a node part's (1..127), one node's each: qdsim
// does not start with a number outside that, or one two nodes would have.
TEST(QdsimProgram, RefusesDataNodeNumbersItCannotKeepApart)
{
    struct {
        const char* what;
        std::string args;
        const char* said;  // in what qdsim printed
    } rows[] = {
        {"number 0", "--dn 127.0.0.1:0@0", "1..127"},
        {"number 128", "--dn-ext 127.0.0.1:0@128", "1..127"},
        {"a number given twice", "--dn 127.0.0.1:0@5 --dn 127.0.0.1:0@5", "numbered 5 is given already"},
        {"a number counted to", "--dn 127.0.0.1:0@2 --dn-ext 127.0.0.1:0@1 --dn 127.0.0.1:0",
         "numbered 2 is given already"},
        {"counted past 127", "--dn 127.0.0.1:0@127 --dn 127.0.0.1:0", "numbered 128, past 127"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto run = runToEnd(r.args);
        EXPECT_EQ(run.second, 2) << run.first;
        EXPECT_NE(run.first.find(r.said), std::string::npos) << run.first;
        EXPECT_NE(run.first.find("bad argument: --dn"), std::string::npos) << run.first;
        EXPECT_EQ(run.first.find("\nready\n"), std::string::npos) << run.first;
    }
}

}  // namespace
