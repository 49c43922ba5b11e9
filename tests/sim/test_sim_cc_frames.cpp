// The simulated config centre's frames against bytes written by hand from
// the frame layout (u32 LE header length, Header {1 proto_class, 2 cmd,
// 3 val, 4 body_size}, body) and the schema's messages: what it reads and
// what it answers, independent of the client's codec.
#include <gtest/gtest.h>

#include <string>

#include "qdNetClient.h"
#include "sim/sim_config_centre.h"
#include "sim/sim_test_client.h"

using qdsim::Bytes;
using qdsim::SimConfigCentre;

namespace {

using Client = qdsim::TestClient;
const auto bytes = qdsim::hexBytes;

TEST(SimConfigCentreFrames, RequestsAndRepliesByteForByte)
{
    SimConfigCentre cc("127.0.0.1");
    cc.addUser("admin", "pw");
    proto::DataNode node;
    node.set_id(1);
    node.set_name("dn1");
    node.set_address("127.0.0.1");
    node.set_port(8001);
    cc.addDataNode(node);
    cc.setServerTime(1700000000, 125);
    Client c(cc);

    struct {
        const char* what;
        const char* request;
        const char* reply;
    } cases[] = {
        // 200 login, VecString {"admin", "pw"}: a header alone, val 0.
        {"login", "09 00 00 00  08 00 10 c8 01 18 05 20 0f  0a 07 0a 05 'admin' 0a 04 0a 02 'pw'",
         "09 00 00 00  08 00 10 c8 01 18 00 20 00"},
        // A wrong password: the code 119587 in val, no body.
        {"login refused", "09 00 00 00  08 00 10 c8 01 18 05 20 0f  0a 07 0a 05 'admin' 0a 04 0a 02 'px'",
         "0b 00 00 00  08 00 10 c8 01 18 a3 a6 07 20 00"},
        // 450 text command, SingleString in and out.
        {"read_cc_addr", "09 00 00 00  08 00 10 c2 03 18 05 20 17  0a 15 'cmdtype=read_cc_addr;'",
         "09 00 00 00  08 00 10 c2 03 18 00 20 16  0a 14 'host_addr=127.0.0.1;'"},
        // 401 catalogue: no request body; VecDataNode {DataNode {1, "dn1",
        // address 6, port 7}}.
        {"catalogue", "09 00 00 00  08 00 10 91 03 18 05 20 00",
         "09 00 00 00  08 00 10 91 03 18 00 20 17  0a 15 08 01 12 03 'dn1' 32 09 '127.0.0.1' 38 c1 3e"},
        // 404 one data node by id, SingleUint32 {9}: not found, 119998.
        {"unknown node", "09 00 00 00  08 00 10 94 03 18 05 20 02  08 09",
         "0b 00 00 00  08 00 10 94 03 18 be a9 07 20 00"},
        // 400 server time: Time {sec 1700000000, msec 125}.
        {"server time", "09 00 00 00  08 00 10 90 03 18 05 20 00",
         "09 00 00 00  08 00 10 90 03 18 00 20 08  08 80 e2 cf aa 06 10 7d"},
        // body_size announces 14 bytes where 15 came, then 16: refused as a
        // bad frame (116204).
        {"body shorter than announced", "09 00 00 00  08 00 10 c8 01 18 05 20 0e  0a 07 0a 05 'admin' 0a 04 0a 02 'pw'",
         "0b 00 00 00  08 00 10 c8 01 18 ec 8b 07 20 00"},
        {"body longer than announced", "09 00 00 00  08 00 10 c8 01 18 05 20 10  0a 07 0a 05 'admin' 0a 04 0a 02 'pw'",
         "0b 00 00 00  08 00 10 c8 01 18 ec 8b 07 20 00"},
        // A body that is not the command's message (a varint cut short).
        {"bad body", "09 00 00 00  08 00 10 94 03 18 05 20 02  08 80",
         "0b 00 00 00  08 00 10 94 03 18 ec 8b 07 20 00"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.exchange(bytes(k.request)), bytes(k.reply)) << k.what;

    EXPECT_EQ(cc.loggedInUser(), "admin");
    // What the log keeps of the header.
    auto logged = cc.server().requests(qdsim::kCcCmdLogin);
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0].val, 5);
    EXPECT_EQ(logged[0].bodySize, 15);
}

// The current user is the asking connection's own: a connection that never
// logged in (or whose login was refused) gets 119995, not the user another
// connection logged in as.
TEST(SimConfigCentreFrames, CurrentUserIsPerConnection)
{
    SimConfigCentre cc("127.0.0.1");
    cc.addUser("admin", "pw");
    cc.addUser("op", "pw");
    Client first(cc);
    Client second(cc);
    const Bytes current = bytes("09 00 00 00  08 00 10 dc 01 18 05 20 00");
    const Bytes notLoggedIn = bytes("0b 00 00 00  08 00 10 dc 01 18 bb a9 07 20 00");
    const Bytes ok = bytes("09 00 00 00  08 00 10 c8 01 18 00 20 00");
    struct {
        const char* what;
        Client& client;
        const char* request;  // null: the current-user query
        Bytes reply;
    } steps[] = {
        {"first before any login", first, nullptr, notLoggedIn},
        {"first logs in as admin", first, "09 00 00 00  08 00 10 c8 01 18 05 20 0f  0a 07 0a 05 'admin' 0a 04 0a 02 'pw'", ok},
        {"first is admin", first, nullptr, bytes("09 00 00 00  08 00 10 dc 01 18 00 20 07  0a 05 'admin'")},
        {"second never logged in", second, nullptr, notLoggedIn},
        {"second's login as op is refused", second,
         "09 00 00 00  08 00 10 c8 01 18 05 20 0c  0a 04 0a 02 'op' 0a 04 0a 02 'px'",
         bytes("0b 00 00 00  08 00 10 c8 01 18 a3 a6 07 20 00")},
        {"second after the refused login", second, nullptr, notLoggedIn},
        {"second logs in as op", second, "09 00 00 00  08 00 10 c8 01 18 05 20 0c  0a 04 0a 02 'op' 0a 04 0a 02 'pw'", ok},
        {"second is op", second, nullptr, bytes("09 00 00 00  08 00 10 dc 01 18 00 20 04  0a 02 'op'")},
        {"first is still admin", first, nullptr, bytes("09 00 00 00  08 00 10 dc 01 18 00 20 07  0a 05 'admin'")},
    };
    for (const auto& k : steps)
        EXPECT_EQ(k.client.exchange(k.request ? bytes(k.request) : current), k.reply) << k.what;
}

}  // namespace
