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
#include <sys/wait.h>
#include <unistd.h>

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
    EXPECT_EQ(sim.control("tag dn1 6 4"), "ok");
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
// on every data node, and its id is never handed out again: point tags
// added through either node (they share one store) get ids of their own
// and leave the given tags as they were.
TEST(QdsimProgram, GivenTagsAreFoundByNameAndTheirIdsAreNotGivenAgain)
{
    Qdsim sim({"--dn", "127.0.0.1:0", "--dn", "127.0.0.1:0", "--tag", "1:2:flow"});
    ASSERT_EQ(sim.ports.count("dn1") + sim.ports.count("dn2"), 2u);
    ASSERT_EQ(sim.control("tag dn1 3 6 level"), "ok");
    struct Given {
        const char* name;
        uint32 id;
        uint8 type;
    } given[] = {{"flow", 1, QD_TAG_TYPE_INT32}, {"level", 3, QD_TAG_TYPE_STRING}};

    QDHANDLE h[2] = {nullptr, nullptr};
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(nt_connect("127.0.0.1", sim.ports[n == 0 ? "dn1" : "dn2"], nullptr, 0, &h[n], 5), 0);
    for (const Given& g : given) {
        for (QDHANDLE c : h) {
            uint32 id = 0;
            EXPECT_EQ(pt_query_tagid(c, g.name, &id), 0) << g.name;
            EXPECT_EQ(id, g.id) << g.name;
        }
        TagProp t;
        memset(&t, 0, sizeof t);
        strcpy(t.szTagName, g.name);
        t.nTagType = QD_TAG_TYPE_FLOAT64;
        EXPECT_EQ(pt_add_tag(h[0], &t, 0x1 | 0x1000), 117050) << g.name << ": the name is taken";
    }
    // Adds through both nodes, one after the other.
    std::set<uint32> ids;
    for (int i = 0; i < 4; ++i) {
        TagProp t;
        memset(&t, 0, sizeof t);
        snprintf(t.szTagName, sizeof t.szTagName, "added%d", i);
        t.nTagType = QD_TAG_TYPE_FLOAT64;
        ASSERT_EQ(pt_add_tag(h[i % 2], &t, 0x1 | 0x1000), 0) << i;
        uint32 id = 0;
        ASSERT_EQ(pt_query_tagid(h[i % 2], t.szTagName, &id), 0) << i;
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
    }
    for (const Given& g : given)
        EXPECT_EQ(ids.count(g.id), 0u) << g.name << "'s id " << g.id << " was given again";
    // A new connection (no cached types) reads the given tags' types.
    QDHANDLE fresh = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", sim.ports["dn2"], nullptr, 0, &fresh, 5), 0);
    for (const Given& g : given) {
        uint8 type = 0xFF;
        EXPECT_EQ(pt_query_tag_type(fresh, g.id, &type), 0) << g.name;
        EXPECT_EQ(type, g.type) << g.name;
    }
    for (QDHANDLE c : {h[0], h[1], fresh})
        nt_disconnect(c);
    EXPECT_EQ(sim.control("quit"), "ok");
    EXPECT_EQ(sim.wait(), 0);
}

}  // namespace
