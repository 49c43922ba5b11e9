// Login and passwords against the simulated config centre and data nodes:
// the argument rules without traffic, the pair stored for re-logins and
// handed to the data nodes, password changes, the current user and rights.
// ctest-label: sim
#include <cstring>
#include <string>

#include "NetConnection.h"
#include "dn_mgr_fixture.h"
#include "scoped_env.h"

using namespace dnmgr;

namespace {

// Runs the login and password calls first with no connection, where the argument checks alone
// decide the code, then against simulated centres and data nodes. Results are read from the
// returned code, from the pair Stored() takes out of the live connection, and from the servers'
// request counts and user stores, which show what was really sent. A pair is kept only after the
// centre accepts a login, and it ends with the session, so several tests disconnect and connect
// again to look for leftovers. A node that is to accept a login needs the user in its own store
// too.
const int32 kCcLogin = qdsim::kCcCmdLogin;

// The pair stored in the config-centre connection ("" without one).
std::pair<std::string, std::string> Stored()
{
    // The lock on the connection pointer is held until return, so a writer taking it exclusively
    // cannot replace conn_ while the pair inside is being copied. The connection's own lock comes
    // second.
    std::shared_lock<std::shared_mutex> connLock(Api().globalvar.mtx_conn_);
    qd3::utility::NetConnection* conn = Api().globalvar.conn_;
    // An empty pair thus means either no connection or one without a login. A test that wants to
    // show the second has to connect first.
    if (conn == nullptr)
        return {};
    std::shared_lock<std::shared_mutex> lock(conn->mtx_);
    return {conn->user_, conn->pwd_.c_str()};
}

using Creds = std::pair<std::string, std::string>;

class Login : public DnMgrUsers {
protected:
    void SetUp() override
    {
        DnMgrUsers::SetUp();
        // The user second is not added to bak_, so when a login as second succeeds with both
        // centres up, the answer can only be that of host_.
        bak_->addUser("operator", "Secret1");
    }
};


TEST(LoginRules, CheckedBeforeAnythingIsSent)
{
    // Not connected: a pair that passes the rules reaches the exchange and
    // gets 117804.
    const std::string pw5 = "abcde";
    // The rows sit on both edges: names of 31 bytes pass while 0 and 32 give 119585, passwords of
    // 5 and 63 pass while 4 and 64 give 119587. A hyphen is refused in either argument, yet the
    // other punctuation tried here passes in a password.
    const struct {
        std::string user;
        std::string pwd;
        int32 code;
    } cases[] = {
        {std::string(31, 'u'), pw5, 117804},
        {std::string(32, 'u'), pw5, 119585},
        {"", pw5, 119585},
        {"user_1", "abcd", 119587},
        {"user_1", pw5, 117804},
        {"user_1", std::string(63, 'p'), 117804},
        {"user_1", std::string(64, 'p'), 119587},
        {"user_1", "abc-de", 119587},
        {"user-1", pw5, 119585},
        {"user_1", "abc!de", 117804},
        {"user_1", "(a@#$%^&*)", 117804},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sc3_login(c.user.c_str(), c.pwd.c_str()), c.code) << c.user << " / " << c.pwd;
        EXPECT_EQ(sc3_check_auth(c.user.c_str(), c.pwd.c_str()), c.code) << c.user << " / " << c.pwd;
        EXPECT_EQ(sc3_reset_password(c.user.c_str(), c.pwd.c_str()), c.code) << c.user << " / " << c.pwd;
        // The password under test stands once as the new and once as the old one, with a valid one
        // in the other place, so each argument is shown to be checked by itself.
        EXPECT_EQ(sc3_modify_password(c.user.c_str(), pw5.c_str(), c.pwd.c_str()), c.code) << c.pwd;
        EXPECT_EQ(sc3_modify_password(c.user.c_str(), c.pwd.c_str(), pw5.c_str()), c.code) << c.pwd;
    }
    EXPECT_EQ(sc3_login(nullptr, "abcde"), 119501);
    EXPECT_EQ(sc3_check_auth("user-1", nullptr), 119501) << "null before the rules";
    EXPECT_EQ(sc3_modify_password("user_1", "abcde", nullptr), 119501);
    // The password ab is also too short, which alone would give 119587, so here too null is found
    // before the rules are applied.
    EXPECT_EQ(sc3_reset_password(nullptr, "ab"), 119501);
    EXPECT_EQ(Stored(), Creds()) << "nothing stored";

    // The 9 is a marker: reading 0 afterwards shows that the call clears the output even when it
    // fails.
    int32 right = 9;
    EXPECT_EQ(sc3_query_auth_of_user("user_1", std::string(31, 'i').c_str(), &right), 117804);
    EXPECT_EQ(right, 0);
    right = 9;
    EXPECT_EQ(sc3_query_auth_of_user("user_1", std::string(32, 'i').c_str(), &right), 119735);
    EXPECT_EQ(sc3_query_auth_of_user("user-1", "item", &right), 119585);
    EXPECT_EQ(sc3_query_auth_of_user("user_1", "item", nullptr), 119501);
    EXPECT_EQ(sc3_query_auth_of_user("user_1", nullptr, &right), 119501);

    char buf[16];
    EXPECT_EQ(sc3_query_current_user_name(16, nullptr), 119501);
    // A size of zero or less is refused with its own code, and that needs no connection either.
    EXPECT_EQ(sc3_query_current_user_name(0, buf), 113326);
    EXPECT_EQ(sc3_query_current_user_name(-1, buf), 113326);
}

TEST(LoginRules, DoubleByteNamesUnderANationalLocale)
{
    ScopedLang lang("zh_CN.GB18030");
    std::string name15;
    // The limit counts bytes, not characters: fifteen pairs make 30 bytes, and adding either one
    // letter or one more pair gives 16 characters, but 31 bytes pass and 32 do not.
    for (int i = 0; i < 15; ++i)
        name15 += "\xB0\xA1";
    EXPECT_EQ(sc3_check_auth(name15.c_str(), "abcde"), 117804) << "30 bytes pass";
    EXPECT_EQ(sc3_check_auth((name15 + "a").c_str(), "abcde"), 117804) << "31 bytes pass";
    EXPECT_EQ(sc3_check_auth((name15 + "\xB0\xA1").c_str(), "abcde"), 119585) << "32 bytes";
    // Three bytes are well within the length limit, so this refusal comes from the high byte that
    // has no partner.
    EXPECT_EQ(sc3_check_auth("ab\xB0", "abcde"), 119585) << "a lone high byte at the end";
}

TEST_F(Login, StoresThePairAndLogsInAtEveryConnectedNode)
{
    SimNode& n1 = AddNode(1);
    SimNode& n2 = AddNode(2);
    n1.store->addUser("operator", "Secret1");  // node 2 refuses it
    ConnectHost();
    // The login is handed to nodes already connected, so both links are made and confirmed at the
    // servers first; otherwise the counts of one below would have nothing to count.
    ASSERT_TRUE(Mgr().FindQdapi(1));
    ASSERT_TRUE(Mgr().FindQdapi(2));
    ASSERT_TRUE(n1.server->waitForConnections(1));
    ASSERT_TRUE(n2.server->waitForConnections(1));

    EXPECT_EQ(sc3_login("operator", "Secret1"), 0) << "a node's refusal does not change the result";
    EXPECT_EQ(Stored(), Creds("operator", "Secret1"));
    EXPECT_EQ(n1.server->requestCount(kLogin), 1u);
    EXPECT_EQ(n2.server->requestCount(kLogin), 1u);
    EXPECT_EQ(host_->loggedInUser(), "operator");

    // A failed login keeps the earlier pair.
    EXPECT_EQ(sc3_login("operator", "Wrong99"), qdsim::kCcBadPassword);
    EXPECT_EQ(Stored(), Creds("operator", "Secret1"));
    EXPECT_EQ(n1.server->requestCount(kLogin), 1u) << "nothing handed on";

    // sc3_check_auth stores nothing.
    EXPECT_EQ(sc3_check_auth("second", "Other2pw"), 0);
    EXPECT_EQ(Stored(), Creds("operator", "Secret1"));
}

TEST_F(Login, UnreachableBackupLeavesTheHostDeciding)
{
    ReportPair();
    bak_->server().down();
    QD3Connection pair = Pair();
    // The result is not asserted here; the reference count of 1 on the next line is what shows
    // that the connection is held with one centre down.
    nt3_connect(&pair);
    ASSERT_EQ(cctest::RefCount(), 1u);
    EXPECT_EQ(sc3_login("second", "Other2pw"), 0) << "the backup does not know this user";
    EXPECT_EQ(Stored(), Creds("second", "Other2pw"));
    EXPECT_EQ(host_->server().requestCount(kCcLogin), 1u);
}

TEST_F(Login, BothNodesAreToldTheHostAnswerDecides)
{
    ReportPair();
    QD3Connection pair = Pair();
    ASSERT_EQ(nt3_connect(&pair), 0);
    EXPECT_EQ(sc3_login("second", "Other2pw"), 0);
    // Both counts are taken before the second login, so one each means that a single call went to
    // both centres.
    EXPECT_EQ(host_->server().requestCount(kCcLogin), 1u);
    EXPECT_EQ(bak_->server().requestCount(kCcLogin), 1u);
    EXPECT_EQ(sc3_login("operator", "Wrong99"), qdsim::kCcBadPassword);
    EXPECT_EQ(Stored(), Creds("second", "Other2pw"));
}

TEST_F(Login, PasswordChangesLeaveTheStoredPair)
{
    ConnectHost();
    ASSERT_EQ(sc3_login("operator", "Secret1"), 0);
    EXPECT_EQ(sc3_modify_password("operator", "Wrong99", "Newer22"), qdsim::kCcBadPassword);
    EXPECT_EQ(sc3_modify_password("operator", "Secret1", "Newer22"), 0);
    EXPECT_EQ(host_->passwordOf("operator"), "Newer22");
    EXPECT_EQ(sc3_reset_password("second", "Reset33"), 0);
    EXPECT_EQ(host_->passwordOf("second"), "Reset33");
    EXPECT_EQ(sc3_reset_password("nobody", "Reset33"), qdsim::kCcUnknownUser);
    // The pair still holds Secret1 although the centre now has Newer22: only a successful
    // sc3_login replaces it.
    EXPECT_EQ(Stored(), Creds("operator", "Secret1"));
    // The refused and the accepted change make two; the resets travel under another command and
    // are not counted here.
    EXPECT_EQ(host_->server().requestCount(qdsim::kCcCmdModifyPassword), 2u);
    EXPECT_EQ(bak_->server().requestCount(), 0u);
}

TEST_F(Login, CurrentUserName)
{
    ConnectHost();
    ASSERT_EQ(sc3_login("operator", "Secret1"), 0);
    char buf[16];
    std::memset(buf, 'x', sizeof(buf));
    // The name has 8 characters and needs a ninth byte for the terminator, so a size of 8 is
    // refused and 9 just fits.
    EXPECT_EQ(sc3_query_current_user_name(8, buf), 117832);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(16, 'x')) << "untouched";
    EXPECT_EQ(sc3_query_current_user_name(9, buf), 0);
    // The explicit length keeps the terminator in the comparison; without it the expected string
    // would stop after 8 characters. The x after it proves that nothing is written past the given
    // size.
    EXPECT_EQ(std::string(buf, 9), std::string("operator\0", 9));
    EXPECT_EQ(buf[9], 'x');
}

TEST_F(Login, RightOfAUser)
{
    ConnectHost();
    host_->setRight("operator", "alarm.ack", 5);
    int32 right = -1;
    EXPECT_EQ(sc3_query_auth_of_user("operator", "alarm.ack", &right), 0);
    EXPECT_EQ(right, 5);
    const qdsim::Request sent = host_->server().requests(qdsim::kCcCmdAuthOfUser).back();
    proto::VecString body;
    ASSERT_TRUE(body.ParseFromArray(sent.body.data(), static_cast<int>(sent.body.size())));
    ASSERT_EQ(body.member_size(), 2);
    EXPECT_EQ(body.member(1).value(), "alarm.ack");

    // A reply without body, its header carrying a server code.
    host_->server().injectResult(qdsim::kCcCmdAuthOfUser, 119001);
    right = -1;
    EXPECT_EQ(sc3_query_auth_of_user("operator", "alarm.ack", &right), 116201);
    EXPECT_EQ(right, 0);
    // The server's own code with a body.
    right = -1;
    EXPECT_EQ(sc3_query_auth_of_user("nobody", "alarm.ack", &right), qdsim::kCcUnknownUser);
    EXPECT_EQ(right, 0);
}

TEST_F(Login, BeforeConnectNothingIsStoredAndANewConnectionStartsEmpty)
{
    TarnLogCapture log;
    SimNode& n3 = AddNode(3);
    n3.store->addUser("operator", "Secret1");
    // This refused call must leave no trace: the centre's login count of 1 further down covers
    // only the one made after connecting.
    EXPECT_EQ(sc3_login("operator", "Secret1"), 117804);

    ConnectHost();
    ASSERT_EQ(sc3_login("operator", "Secret1"), 0);
    ASSERT_EQ(nt3_disconnect(), 0);
    // A short cycle lets the checking thread make its passes within the waits below. It is set
    // back to 10 at the end.
    ut3_set_connection_checking_cycle(1);
    ConnectHost();
    EXPECT_EQ(Stored(), Creds()) << "the pair went with the connection record";

    // The config centre drops the client: the checking thread reconnects,
    // and a pass later there has still been no login.
    const std::string port = std::to_string(host_->port());
    const std::string connected = "configcenter netclient_connect(127.0.0.1:" + port + ") nRet = 0";
    const std::string tested = "configcenter main test_connection(127.0.0.1:" + port + ") nRet = 0";
    host_->server().closeConnections();
    ASSERT_TRUE(WaitFor([&] { return Count(log.text(), connected) == 1; }));
    // Counted after the reconnection was seen, so one more successful test line belongs to a later
    // point, by which a login of the thread's own would have shown up.
    const size_t passes = Count(log.text(), tested);
    ASSERT_TRUE(WaitFor([&] { return Count(log.text(), tested) > passes; }));
    EXPECT_EQ(host_->server().requestCount(kCcLogin), 1u) << "only the caller's login";
    EXPECT_EQ(log.text().find("configcenter sc3_login("), std::string::npos);

    // A data node connected now is not logged in either: the data-node
    // manager's copy ended with the first session too.
    ASSERT_TRUE(Mgr().FindQdapi(3));
    ASSERT_TRUE(n3.server->waitForConnections(1));
    EXPECT_EQ(n3.server->requestCount(kLogin), 0u);
    ut3_set_connection_checking_cycle(10);
}

// The whole request log of a server holds no byte string equal to text.
bool NeverSent(const qdsim::SimServer& server, const std::string& text)
{
    // Raw body bytes are searched, so a text inside a serialized message is found without decoding
    // it. Request headers are not looked at.
    for (const qdsim::Request& r : server.requests())
        if (Count(std::string(r.body.begin(), r.body.end()), text) != 0)
            return false;
    return true;
}

TEST_F(Login, TheLoginEndsWithItsSessionAlsoOnAnotherCentre)
{
    // First session: centre host_ and its node 1, logged in.
    SimNode& n1 = AddNode(1);
    n1.store->addUser("operator", "Secret1");
    ConnectHost();
    ASSERT_TRUE(Mgr().FindQdapi(1));
    ASSERT_EQ(sc3_login("operator", "Secret1"), 0);
    // This is the control: node 1 did receive the login, so there was a copy for the disconnect to
    // clear.
    ASSERT_EQ(n1.server->requestCount(kLogin), 1u);
    ASSERT_EQ(nt3_disconnect(), 0);
    {
        // The inner block releases this lock before the second session begins, whose connect and
        // workers may need it.
        std::shared_lock<std::shared_mutex> lock(Mgr().threads->append_info.mtx);
        EXPECT_EQ(Mgr().threads->append_info.usr, "");
        EXPECT_TRUE(Mgr().threads->append_info.pwd.empty()) << "the workers' copy is gone";
    }

    // Second session on another centre (bak_, alone) with a node of its own
    // catalogue; nobody calls sc3_login.
    nodes_[2] = std::make_unique<SimNode>();
    SimNode& n2 = *nodes_[2];
    // The same user and password would be valid here, so a leftover pair would be accepted and not
    // merely refused.
    n2.store->addUser("operator", "Secret1");
    qd3::C3DataNode entry;
    entry.nID = 2;
    entry.strName = "dn2";
    entry.strAddress = "127.0.0.1";
    entry.nPort = n2.server->port();
    bak_->addDataNode(entry);
    Mgr().SetCheck(1);
    QD3Connection other = cctest::Conn("127.0.0.2", bak_->port());
    ASSERT_EQ(nt3_connect(&other), 0);
    ASSERT_TRUE(Mgr().FindQdapi(2));
    ASSERT_TRUE(n2.server->waitForConnections(1));
    // A whole pass of the node's worker, which logs in a node not logged in.
    BindQdapi* worker = WorkerOf(2);
    ASSERT_NE(worker, nullptr);
    const uint64_t passes = worker->passes.load();
    // The first increase may come from a pass already under way when the counter was read. The
    // second, say from 4 to 6, guarantees a pass that started afterwards with the node connected.
    ASSERT_TRUE(WaitFor([&] { return worker->passes.load() >= passes + 2; }));

    EXPECT_EQ(n2.server->requestCount(kLogin), 0u);
    EXPECT_TRUE(NeverSent(*n2.server, "Secret1")) << "the second centre's node never saw the password";
    EXPECT_TRUE(NeverSent(*n2.server, "operator"));
    EXPECT_TRUE(NeverSent(bak_->server(), "Secret1"));
    EXPECT_EQ(Stored(), Creds());
}

}  // namespace
