// The simulated servers themselves: head parsing, log, handlers, controls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "qdNetClient.h"
#include "sim/sim_server.h"
#include "sim/sim_test_client.h"

using namespace std::chrono_literals;
using qdsim::Bytes;
using qdsim::SimServer;

namespace {

using Client = qdsim::TestClient;
// Spells out request and reply bytes as spaced hex pairs, so a test pins the wire layout itself.
// Multi-byte numbers in the data-node frames are little-endian: "10 00" is 16 and "1e 00" is 30.
const auto hex = qdsim::hexBytes;

TEST(SimServer, DataNodeHeadsLogAndSequenceAcrossInstances)
{
    auto host = SimServer::dataNode("127.0.0.1");
    auto backup = SimServer::dataNode("127.0.0.2");
    // Same address as host but a separate server, so only the port tells the two apart.
    auto sameAddress = SimServer::dataNode("127.0.0.1");
    SimServer::Options o;
    o.dnHead = qdsim::DnHead::Extended9;
    SimServer ext(o);
    EXPECT_NE(host->port(), sameAddress->port());
    EXPECT_NE(host->instance(), backup->instance());

    // Echoes the body behind a zero result code, so body 01 02 comes back as 00 00 00 00 01 02;
    // this shows that the head was stripped before the handler saw the request.
    host->setHandler(16, [](const qdsim::Request& r) { return qdsim::ByteWriter().i32(0).bytes(r.body).take(); });
    Client a(*host), b(*backup), c(*sameAddress), d(ext);
    // head: timeout 30, version 2, zero, command 16; body 01 02
    EXPECT_EQ(a.exchange(hex("1e 00 02 00 10 00 01 02")), hex("00 00 00 00 01 02"));
    // No handler: the unsupported-command code.
    EXPECT_EQ(b.exchange(hex("0a 00 00 00 11 00")), qdsim::ByteWriter().i32(qdsim::kUnsupportedCommand).take());
    // Too short for a head: logged as malformed.
    c.exchange(hex("0a 00 00"));
    // Extended head: u32 timeout 0x01000005, version 1, zero, command 250, stamp 9
    d.exchange(hex("05 00 00 01 01 00 fa 00 09 aa"));

    auto ra = host->requests();
    ASSERT_EQ(ra.size(), 1u);
    EXPECT_EQ(ra[0].command, 16);
    EXPECT_EQ(ra[0].timeout, 30u);
    EXPECT_EQ(ra[0].version, 2);
    EXPECT_EQ(ra[0].body, hex("01 02"));
    EXPECT_EQ(ra[0].server, host->name());
    auto rb = backup->requests();
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(rb[0].command, 17);
    EXPECT_EQ(rb[0].instance, backup->instance());
    // Sequence numbers can be compared between servers: a later request to one server gets a
    // higher number than an earlier request to another. This holds because the exchanges above run
    // one after the other.
    EXPECT_GT(rb[0].seq, ra[0].seq);
    auto rc = sameAddress->requests();
    ASSERT_EQ(rc.size(), 1u);
    EXPECT_TRUE(rc[0].malformed);
    EXPECT_EQ(rc[0].command, -1);
    auto rd = ext.requests();
    ASSERT_EQ(rd.size(), 1u);
    EXPECT_EQ(rd[0].command, 250);
    // The value needs all four timeout bytes (05 00 00 01); reading two, as in the short head,
    // would give 5.
    EXPECT_EQ(rd[0].timeout, 0x01000005u);
    EXPECT_EQ(rd[0].version, 1);
    EXPECT_EQ(rd[0].stampId, 9);
    EXPECT_EQ(rd[0].body, hex("aa"));
    EXPECT_GT(rd[0].seq, rc[0].seq);
}

TEST(SimServer, ConfigCentreFrameHeader)
{
    auto cc = SimServer::configCentre();
    // Passes 0 as the frame's val, so the reply differs from the request only after tag 18, where
    // the timeout 05 becomes 00.
    cc->setHandler(406, [](const qdsim::Request& r) { return qdsim::ccFrame(r.command, 0, r.body); });
    Client c(*cc);
    // Request 406 with timeout 5 and body SingleUint32 {7}.
    Bytes reply = c.exchange(hex("09 00 00 00 08 00 10 96 03 18 05 20 02 08 07"));
    EXPECT_EQ(reply, hex("09 00 00 00 08 00 10 96 03 18 00 20 02 08 07"));
    // An unknown command gets an error-only frame: val 119999, no body.
    EXPECT_EQ(c.exchange(hex("09 00 00 00 08 00 10 91 03 18 05 20 00")), hex("0b 00 00 00 08 00 10 91 03 18 bf a9 07 20 00"));
    // A header length beyond the frame, and a header lacking body_size.
    c.exchange(hex("20 00 00 00 08 00"));
    // The length 7 matches the header bytes present, but they end after 18 05, with no 20 tag for
    // the body size.
    c.exchange(hex("07 00 00 00 08 00 10 96 03 18 05"));

    auto log = cc->requests();
    // Malformed and unknown requests are logged as well, so all four exchanges appear in order.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].command, 406);
    EXPECT_EQ(log[0].val, 5);
    EXPECT_EQ(log[0].bodySize, 2);
    EXPECT_EQ(log[0].body, hex("08 07"));
    EXPECT_EQ(log[1].command, 401);
    EXPECT_TRUE(log[2].malformed);
    EXPECT_TRUE(log[3].malformed);
}

TEST(SimServer, InjectedCodesAndShapedReplies)
{
    auto dn = SimServer::dataNode();
    dn->setHandler(3, [](const qdsim::Request&) { return hex("00 00 00 00 11 22 33 44"); });
    Client c(*dn);
    const Bytes req = hex("0a 00 00 00 03 00");
    // The code applies to two requests and the third reaches the handler again. 119501 is 0x1D2CD,
    // hence the bytes cd d2 01 00.
    dn->injectResult(3, 119501, 2);
    EXPECT_EQ(c.exchange(req), hex("cd d2 01 00"));
    EXPECT_EQ(c.exchange(req), hex("cd d2 01 00"));
    EXPECT_EQ(c.exchange(req), hex("00 00 00 00 11 22 33 44"));

    // What n means depends on the shape. With the handler's 8-byte reply, Short keeps the first 3
    // bytes, Long adds 5 to make 13, and Garbage has 6 bytes in total.
    struct Case {
        qdsim::Shape shape;
        size_t n;
        size_t wantLen;
    };
    for (Case k : {Case{qdsim::Shape::Empty, 0, 0}, Case{qdsim::Shape::Short, 3, 3}, Case{qdsim::Shape::Long, 5, 13},
                   Case{qdsim::Shape::Garbage, 6, 6}}) {
        // A count of 1 lets each shape be used up by the exchange below, so it can't carry over
        // into the next case.
        dn->shapeReplies(qdsim::kAnyCommand, k.shape, 1, k.n);
        Bytes got = c.exchange(req);
        EXPECT_EQ(got.size(), k.wantLen);
        if (k.shape == qdsim::Shape::Short) {
            EXPECT_EQ(got, hex("00 00 00"));
        }
    }
    EXPECT_EQ(c.exchange(req).size(), 8u) << "one-shot controls are used up";

    dn->shapeReplies(3, qdsim::Shape::Close);
    // Sending and receiving are separate here because the send must still succeed; the close only
    // shows when the reply is read.
    EXPECT_EQ(netclient_send(c.h, reinterpret_cast<const char*>(req.data()), int32_t(req.size()), 5), 0);
    char* buf = nullptr;
    int32_t len = 0;
    EXPECT_EQ(netclient_recv(c.h, &buf, &len, 600), QD_NET_ERR_CLOSED);
}

TEST(SimServer, AcknowledgeOnlyAnswersAtOnceAndKeepsNothing)
{
    // Two servers are needed because the command sits at bytes 4-5 in the short head and 6-7 in
    // the extended one, and the sink must find it in both.
    SimServer::Options o;
    o.dnHead = qdsim::DnHead::Extended9;
    SimServer ext(o);
    auto dn = SimServer::dataNode();
    std::atomic<int> handled{0};
    dn->setHandler(2, [&](const qdsim::Request&) {
        ++handled;
        // Differs from the sink's zero reply, so the bytes received tell which of the two
        // answered.
        return hex("01 00 00 00");
    });
    dn->injectResult(2, 119501, -1);  // the sink wins over controls too
    dn->acknowledgeOnly(2, true);
    ext.acknowledgeOnly(2, true);
    Client c(*dn), e(ext);
    // short head, command 2, a body; a head too short to hold a command
    EXPECT_EQ(c.exchange(hex("0a 00 00 00 02 00 01 00 aa")), hex("00 00 00 00"));
    // Five bytes end in the middle of the command field, so the sink can't match and the request
    // takes the normal path, log included.
    EXPECT_EQ(c.exchange(hex("0a 00 00 00 02")), qdsim::ByteWriter().i32(qdsim::kUnsupportedCommand).take());
    // extended head: command 2 at bytes 6-7; command 3 is not a sink
    EXPECT_EQ(e.exchange(hex("05 00 00 00 01 00 02 00 09")), hex("00 00 00 00"));
    EXPECT_EQ(e.exchange(hex("05 00 00 00 01 00 03 00 09")), qdsim::ByteWriter().i32(qdsim::kUnsupportedCommand).take());
    EXPECT_EQ(dn->acknowledgedCount(), 1u);
    EXPECT_EQ(ext.acknowledgedCount(), 1u);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(dn->requestCount(2), 0u);
    EXPECT_EQ(dn->requestCount(), 1u);  // the malformed one only

    // Both calls are needed before the handler can answer: the injected code has count -1 and
    // doesn't run out, so turning off the sink alone would bring back 119501.
    dn->acknowledgeOnly(2, false);
    dn->clearControls();
    EXPECT_EQ(c.exchange(hex("0a 00 00 00 02 00")), hex("01 00 00 00"));
    EXPECT_EQ(handled, 1);
    // Neither switching off the sink nor clearing the controls resets this count.
    EXPECT_EQ(dn->acknowledgedCount(), 1u);
}

TEST(SimServer, RedundancyStatus)
{
    auto dn = SimServer::dataNode();
    auto cc = SimServer::configCentre();
    Client d(*dn), c(*cc);
    const Bytes heartBeat = hex("0a 00 00 00 6b 00");  // command 107
    const Bytes isEnabled = hex("0a 00 00 00 6a 00");  // command 106
    const Bytes ccStatus = hex("09 00 00 00 08 00 10 c3 03 18 05 20 00");  // command 451
    // Heartbeat replies carry a result code and then the state, where 0 means active. The config
    // centre's status below uses the opposite sense, with 08 01 for active.
    EXPECT_EQ(d.exchange(heartBeat), hex("00 00 00 00 00 00 00 00"));
    // This reply is the flag alone, with no result code in front: 1 for enabled, 0 for disabled.
    EXPECT_EQ(d.exchange(isEnabled), hex("01 00 00 00"));
    EXPECT_EQ(c.exchange(ccStatus), hex("09 00 00 00 08 00 10 c3 03 18 00 20 02 08 01"));
    dn->setRedundancyActive(false);
    dn->setRedundancyEnabled(false);
    cc->setRedundancyActive(false);
    EXPECT_EQ(d.exchange(heartBeat), hex("00 00 00 00 01 00 00 00"));
    EXPECT_EQ(d.exchange(isEnabled), hex("00 00 00 00"));
    EXPECT_EQ(c.exchange(ccStatus), hex("09 00 00 00 08 00 10 c3 03 18 00 20 02 08 00"));
}

TEST(SimServer, RefuseAndDelay)
{
    auto dn = SimServer::dataNode();
    dn->refuse(true);
    HSERVER h = nullptr;
    ASSERT_EQ(netclient_connect(&h, "127.0.0.1", dn->port(), 5), 0);  // accepted, then closed
    // Starts as true so that the false expected below can only come from the call, which itself
    // returns 0 even for a dead connection.
    bool alive = true;
    EXPECT_EQ(netclient_test_connection(h, &alive, 600), 0);
    EXPECT_FALSE(alive);
    netclient_disconnect(h);
    // Must come before the next client is made, or its connection would be closed too.
    dn->refuse(false);

    Client c(*dn);
    dn->delayReplies(qdsim::kAnyCommand, 200ms, 1);
    // The clock starts after connecting, so only the exchange is timed. Just the lower bound is
    // checked, as a loaded machine may take longer.
    auto start = std::chrono::steady_clock::now();
    c.exchange(hex("0a 00 00 00 03 00"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

}  // namespace
