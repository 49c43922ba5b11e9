// The simulated config centre over loopback, driven with the client halves
// of the config-centre codec (both ends must agree): the calls of a client's
// connect, and the handler table other operations are added to.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <mutex>

#include "QD3Proto.h"
#include "qdNetClient.h"
#include "sim/sim_config_centre.h"

using qdsim::SimConfigCentre;
using P = qd3::qdproto::CQD3Proto;
typedef P::Buffer Buffer;

namespace {

// Doubles as the wait passed to the netclient calls and as the timeout the encoders write into
// each request header, so the checks on the logged val compare against it too.
const int kTimeout = 5;

// One connection; each call sends one request frame and returns the reply.
struct Client {
    // EXPECT rather than ASSERT: a gtest ASSERT returns from the enclosing function and cannot be
    // used in a constructor. A failed connect is therefore reported, but the test body still runs
    // on.
    explicit Client(const SimConfigCentre& cc)
    {
        EXPECT_EQ(netclient_connect(&h, cc.ip().c_str(), cc.port(), kTimeout), 0);
    }
    // The handle belongs to this object alone. Pass a Client by reference, as TextCommand does,
    // because a copy would disconnect the same handle a second time.
    ~Client() { netclient_disconnect(h); }
    // Strictly one request, then one reply. A second send before the receive would leave replies
    // queued and pair later requests with the wrong answers.
    Buffer exchange(const Buffer& req)
    {
        EXPECT_EQ(netclient_send(h, req.data(), int32_t(req.size()), kTimeout), 0);
        char* buf = nullptr;
        int32_t len = 0;
        EXPECT_EQ(netclient_recv(h, &buf, &len, kTimeout), 0);
        // The received block comes from the library, so its bytes are copied out before
        // netclient_free releases it. If the receive fails and leaves buf and len as initialised,
        // the result is an empty buffer.
        Buffer out(buf, buf + len);
        netclient_free(buf);
        return out;
    }
    HSERVER h = nullptr;
};

int Size(const Buffer& b) { return int(b.size()); }

// Leaves nID alone: the tests take the id from what addDataNode returns.
qd3::C3DataNode Node(const std::string& name, const std::string& address, uint16_t port)
{
    qd3::C3DataNode n;
    n.strName = name;
    n.strAddress = address;
    n.nPort = port;
    return n;
}

// Sends one text command and decodes its reply; the result code goes to code, the text is
// returned. The answer starts as "untouched", so a caller can tell a decoder that wrote nothing
// from one that wrote an empty text.
std::string TextCommand(Client& c, const std::string& command, int& code)
{
    Buffer req;
    P::proto_cc3_cmd_1(kTimeout, command, req);
    const Buffer reply = c.exchange(req);
    std::string answer = "untouched";
    code = P::proto_cc3_cmd_4(reply.data(), Size(reply), answer);
    return answer;
}

}  // namespace

TEST(SimConfigCentre, AnswersTheConnectCalls)
{
    SimConfigCentre cc("127.0.0.1");
    // Declared after cc, so it is destroyed first and disconnects while the server object still
    // exists.
    Client c(cc);
    Buffer req, reply;

    // Redundancy status follows the server's flag.
    int status = -1;
    P::proto_cc3_query_ry_status_1(kTimeout, req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_cc3_query_ry_status_4(reply.data(), Size(reply), status), 0);
    EXPECT_EQ(status, 1);
    cc.server().setRedundancyActive(false);
    // The same request bytes are sent again; only the server's flag has changed, so the status
    // must go from 1 to 0.
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_cc3_query_ry_status_4(reply.data(), Size(reply), status), 0);
    EXPECT_EQ(status, 0);

    // Text commands.
    int code = -1;
    EXPECT_EQ(TextCommand(c, "cmdtype=read_cc_addr;", code), "host_addr=127.0.0.1;");
    EXPECT_EQ(code, 0);
    cc.setOwnAddresses("127.0.0.1", "127.0.0.2");
    EXPECT_EQ(TextCommand(c, "cmdtype=read_cc_addr;", code), "host_addr=127.0.0.1;backup_addr=127.0.0.2;");
    EXPECT_EQ(TextCommand(c, "cmdtype=read_version;", code), "tag_version=1;");
    cc.setTagVersion("42");
    EXPECT_EQ(TextCommand(c, "cmdtype=read_version;", code), "tag_version=42;");
    EXPECT_EQ(TextCommand(c, "cmdtype=nothing_known;", code), "untouched");
    EXPECT_EQ(code, qdsim::kUnsupportedCommand);

    // Login.
    cc.addUser("admin", "secret1");
    // The accepted login comes last, so the loggedInUser check after the loop sees its effect. The
    // one-element row covers a request with no password at all. Adding a row changes the SC_LOGIN
    // count expected at the end of the test.
    struct {
        std::vector<std::string> credentials;
        int code;
    } logins[] = {
        {{"nobody", "secret1"}, qdsim::kCcUnknownUser},
        {{"admin", "wrong"}, qdsim::kCcBadPassword},
        {{"admin"}, qdsim::kCcBadRequest},
        {{"admin", "secret1"}, 0},
    };
    for (const auto& l : logins) {
        P::proto_sc3_login_1(kTimeout, l.credentials, req);
        reply = c.exchange(req);
        EXPECT_EQ(P::proto_sc3_login_4(reply.data(), Size(reply)), l.code);
    }
    EXPECT_EQ(cc.loggedInUser(), "admin");

    // Server time.
    cc.setServerTime(1700000000, 125);
    qd3::C3Time t;
    P::proto_ut3_get_server_ms_time_1(kTimeout, req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_ut3_get_server_ms_time_4(reply.data(), Size(reply), t), 0);
    EXPECT_EQ(t.nSec, 1700000000);
    EXPECT_EQ(t.nMsec, 125);

    // Every request went out with the command and time-out in its header.
    const auto logged = cc.server().requests(qd3::ipc::CC_CMD);
    // Five is the number of TextCommand calls above: two for the address, two for the version and
    // the unknown one. Requests that are refused are logged as well, which is also why the login
    // count is four.
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(logged[0].val, kTimeout);
    EXPECT_EQ(cc.server().requestCount(qd3::ipc::SC_LOGIN), 4u);
}

TEST(SimConfigCentre, ServesTheDataNodeCatalogue)
{
    SimConfigCentre cc("127.0.0.1");
    Client c(cc);
    Buffer req, reply;

    // An empty catalogue: val 0 and no body, the caller's list stays.
    std::vector<qd3::C3DataNode> all(1);
    P::proto_ut3_query_all_datanodes_1(kTimeout, req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_ut3_query_all_datanodes_4(reply.data(), Size(reply), all), 0);
    EXPECT_EQ(all.size(), 1u);

    const uint32_t first = cc.addDataNode(Node("dn1", "127.0.0.3", 8001));
    const uint32_t second = cc.addDataNode(Node("dn2", "127.0.0.4", 8002));
    EXPECT_NE(first, second);
    reply = c.exchange(req);
    ASSERT_EQ(P::proto_ut3_query_all_datanodes_4(reply.data(), Size(reply), all), 0);
    // Two and not three: the decoder replaced the placeholder element the list held from the
    // empty-catalogue check instead of appending to it.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].strName, "dn2");
    EXPECT_EQ(all[1].nPort, 8002);

    qd3::C3DataNode node;
    P::proto_ut3_query_datanode_1(kTimeout, second, req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_ut3_query_datanode_4(reply.data(), Size(reply), node), 0);
    EXPECT_EQ(node.nID, second);
    EXPECT_EQ(node.strAddress, "127.0.0.4");
    // 999 matches neither added node. The node still holds the previous answer, so the nID check
    // afterwards shows that a failed query does not overwrite the caller's object.
    P::proto_ut3_query_datanode_1(kTimeout, 999, req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_ut3_query_datanode_4(reply.data(), Size(reply), node), qdsim::kCcNotFound);
    EXPECT_EQ(node.nID, second);

    unsigned int id = 0;
    P::proto_ut3_query_datanode_id_by_name_1(kTimeout, "dn1", req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_ut3_query_datanode_id_by_name_4(reply.data(), Size(reply), id), 0);
    EXPECT_EQ(id, first);
    P::proto_ut3_query_datanode_id_by_name_1(kTimeout, "dn9", req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_ut3_query_datanode_id_by_name_4(reply.data(), Size(reply), id), qdsim::kCcNotFound);
    EXPECT_EQ(id, first);
}

TEST(SimConfigCentre, HandlerTableTakesOtherOperations)
{
    SimConfigCentre cc("127.0.0.1");
    Client c(cc);
    Buffer req, reply;

    // 355: the page body on success, read back with the client's decoder.
    cc.serve<proto::TagQueryAllTagsPropIn, proto::TagQueryTagsCondOut>(
        qd3::ipc::TAG_QUERY_ALL_TAGS_PROP,
        [](const proto::TagQueryAllTagsPropIn& in, proto::TagQueryTagsCondOut& out) {
            out.set_prop_mask(in.prop_mask());
            for (int i = 0; i < 3; ++i)
                out.add_member()->set_tag_id(uint32_t(i + 1));
            // Zero sends the filled message as the reply body; the 359 handler below returns a
            // non-zero code instead.
            return 0;
        });
    qd3::qdproto::TagQueryAllTagsPropIn in;
    in.propMask = 1;
    P::proto_tag3_query_all_tags_prop_1(kTimeout, in, req);
    reply = c.exchange(req);
    qd3::qdproto::CProtoHeader header;
    ASSERT_EQ(P::ProtoHeaderDecode(reply.data(), Size(reply), header), 0);
    EXPECT_EQ(header.nCmd, 355);
    qd3::qdproto::TagQueryTagsCondOut page;
    // The page decoder of another query fits here because this handler also answers with a
    // TagQueryTagsCondOut.
    EXPECT_EQ(P::proto_tag3_query_specify_page_tags_cond_4(reply.data(), Size(reply), page), 0);
    ASSERT_EQ(page.vecCommProp.size(), 3u);
    EXPECT_EQ(page.vecCommProp[2].nTagID, 3u);

    // 359: the handler sees the logged request beside the message, and a
    // failure travels as a header alone.
    std::mutex mu;  // the handler runs on the server's reader thread
    // The handler captures these locals by reference, and they are destroyed before cc. No 359
    // request may still be running when the test ends; the lock-step exchange ensures that.
    std::string seenUser;
    int32_t seenTimeout = 0;
    cc.serve<proto::TagQueryTagsCondAccessIn, proto::TagQueryTagsCondOut>(
        qd3::ipc::TAG_QUERY_TAGS_COND_ACCESS,
        [&](const qdsim::Request& r, const proto::TagQueryTagsCondAccessIn& q, proto::TagQueryTagsCondOut&) {
            std::lock_guard<std::mutex> lk(mu);
            seenUser = q.username();
            seenTimeout = r.val;
            return 119501;
        });
    P::proto_tag3_query_specify_page_tags_cond_access_1(kTimeout, "alice", {}, req);
    reply = c.exchange(req);
    EXPECT_EQ(P::proto_tag3_query_specify_page_tags_cond_access_4(reply.data(), Size(reply), page), 119501);
    {
        // The values were written on another thread, so the reads take the same mutex; without it
        // the thread sanitizer could report a race.
        std::lock_guard<std::mutex> lk(mu);
        EXPECT_EQ(seenUser, "alice");
        EXPECT_EQ(seenTimeout, kTimeout);
    }

    // A request body that is not the command's message is answered with
    // kCcBadFrame.
    P::proto_ut3_query_datanode_1(kTimeout, 1, req);
    // Id 1 is encoded as 08 01, and the change makes it 08 80: the high bit promises another byte
    // that never comes. The length stays as the header announces, so it is the message parse that
    // fails, not the size check.
    req.back() = '\x80';  // the id's varint now runs past the end
    reply = c.exchange(req);
    qd3::C3DataNode node;
    EXPECT_EQ(P::proto_ut3_query_datanode_4(reply.data(), Size(reply), node), qdsim::kCcBadFrame);
}
