// The data-node client pointed at peers that are not data nodes (a config
// centre's port, a web server, a peer answering numbers that are no codes):
// every operation gives the malformed-reply code, never the foreign bytes
// read as a result code.
// ctest-label: sim
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qdAPI.h"
#include "sim/sim_bytes.h"
#include "sim/sim_server.h"
#include "velora.h"

namespace {

const int32 kMalformedReply = 116204;
const uint32 kTag = 5;

QDRecord Int32Record()
{
    QDRecord r{};
    r.nSec = 100;
    r.nTagType = QD_TAG_TYPE_INT32;
    r.value.nInt32 = 7;
    return r;
}

// Calls a first program makes, each naming a tag a data node would know.
const struct {
    const char* name;
    std::function<int32(QDHANDLE)> call;
} kCalls[] = {
    {"sn_save_snapshot",
     [](QDHANDLE h) {
         QDRecord r = Int32Record();
         return sn_save_snapshot(h, kTag, &r);
     }},
    {"sn_query_snapshot",
     [](QDHANDLE h) {
         QDRecord r = Int32Record();
         return sn_query_snapshot(h, kTag, &r);
     }},
    {"ar_query_interp_record",
     [](QDHANDLE h) {
         QDRecord r = Int32Record();
         return ar_query_interp_record(h, kTag, &r);
     }},
    {"pt_query_tag_type",
     [](QDHANDLE h) {
         uint8 type = 0;
         return pt_query_tag_type(h, kTag, &type);
     }},
    {"sc_login", [](QDHANDLE h) { return sc_login(h, "operator", "Secret1"); }},
};

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(ForeignPeer, EveryCallGivesTheMalformedReplyCode)
{
    // A data-node port whose every reply is the given bytes.
    const struct {
        const char* peer;
        qdsim::Bytes reply;
    } answers[] = {
        {"config-centre frame", qdsim::ccFrame(154, 0)},
        {"web server", Text("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")},
        {"code 19", qdsim::ByteWriter().i32(19).take()},
        {"code -1", qdsim::ByteWriter().i32(-1).take()},
        {"code 1000000", qdsim::ByteWriter().i32(1000000).i32(0).take()},
        {"code 99999", qdsim::ByteWriter().i32(99999).take()},
    };
    for (const auto& a : answers) {
        auto peer = qdsim::SimServer::dataNode("127.0.0.1");
        const qdsim::Bytes bytes = a.reply;
        peer->setDefaultHandler([bytes](const qdsim::Request&) { return qdsim::Reply(bytes); });
        QDHANDLE h = nullptr;
        ASSERT_EQ(nt_connect("127.0.0.1", peer->port(), nullptr, 0, &h, 5), 0) << a.peer;
        for (const auto& c : kCalls)
            EXPECT_EQ(c.call(h), kMalformedReply) << c.name << " against " << a.peer;
        nt_disconnect(h);
    }

    // The simulated config centre answering data-node frames itself.
    auto centre = qdsim::SimServer::configCentre("127.0.0.1");
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", centre->port(), nullptr, 0, &h, 5), 0);
    for (const auto& c : kCalls)
        EXPECT_EQ(c.call(h), kMalformedReply) << c.name << " against a config centre";
    EXPECT_GT(centre->requestCount(), 0u);
    nt_disconnect(h);
}

}  // namespace
