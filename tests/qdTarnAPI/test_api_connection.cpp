// Connecting to the simulated config centre: counted references, one peer
// per host address and port, host/backup choice, the config centre's own
// addresses, and the text-command exchange.
// ctest-label: sim
#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <fstream>

#include "cc_connect_fixture.h"
#include "qdNetClient.h"
#include "velora.h"

using namespace cctest;
using qdsim::Request;

namespace {

const int32 kCmd = qd3::ipc::CC_CMD;
const int32 kRyStatus = qd3::ipc::CC_QUERY_RY_STATUS;

bool BodyHas(const Request& r, const std::string& text)
{
    return std::search(r.body.begin(), r.body.end(), text.begin(), text.end()) != r.body.end();
}

// Address requests use the same command code as other text commands, so they have to be told apart
// by their text.
size_t ReadCcAddrCount(const qdsim::SimServer& s)
{
    size_t n = 0;
    for (const Request& r : s.requests(kCmd))
        n += BodyHas(r, "cmdtype=read_cc_addr;") ? 1 : 0;
    return n;
}

bool IsNetworkCode(int32 code) { return code >= 110330 && code <= 110362; }

// Linux limits a thread name to 15 characters plus the terminator and refuses a longer one. The
// result is dropped here, so the names passed in must stay within that limit.
void SetName(const char* name) { pthread_setname_np(pthread_self(), name); }

std::string CurrentName()
{
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    return buf;
}

}  // namespace

TEST_F(CcConnect, NoConnectionBeforeFirstAndAfterLastConnect)
{
    int32 code = 0;
    EXPECT_EQ(Cmd("cmdtype=echo;", code), "(null)");
    EXPECT_EQ(code, 117804);
    EXPECT_EQ(nt3_disconnect(), 0);

    QD3Connection c = Conn("127.0.0.1", host_->port());
    ASSERT_EQ(nt3_connect(&c), 0);
    EXPECT_EQ(Cmd("cmdtype=echo;", code), "cmdtype=echo;from=127.0.0.1;");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(Cmd("cmdtype=echo;", code), "(null)");
    EXPECT_EQ(code, 117804);
}

TEST_F(CcConnect, TwoConnectsShareOneConnection)
{
    QD3Connection c = Conn("127.0.0.1", host_->port());
    ASSERT_EQ(nt3_connect(&c), 0);
    ASSERT_EQ(nt3_connect(&c), 0);
    EXPECT_EQ(RefCount(), 2u);
    EXPECT_EQ(host_->server().connectionCount(), 1);
    // Each connect asks for the config centre's addresses again.
    EXPECT_EQ(ReadCcAddrCount(host_->server()), 2u);

    EXPECT_EQ(nt3_disconnect(), 0);
    int32 code = -1;
    Cmd("cmdtype=echo;", code);
    EXPECT_EQ(code, 0) << "one reference still holds the connection";
    EXPECT_EQ(host_->server().connectionCount(), 1);
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(RefCount(), 0u);
    EXPECT_TRUE(WaitConnections(host_->server(), 0)) << "the last disconnect closes the connection";
}

TEST_F(CcConnect, OnePeerPerResolvedAddressAndPort)
{
    // "127.1" is 127.0.0.1 written short: resolved, it is the same peer.
    QD3Connection byName = Conn("127.1", host_->port());
    QD3Connection byAddr = Conn("127.0.0.1", host_->port());
    ASSERT_EQ(nt3_connect(&byName), 0);
    ASSERT_EQ(nt3_connect(&byAddr), 0);
    EXPECT_EQ(RefCount(), 2u);

    // A second server on the same address but another port counts as a different peer. It is
    // refused with 117827 without being contacted, and the two existing references stay.
    qdsim::SimConfigCentre other("127.0.0.1");
    QD3Connection otherPort = Conn("127.0.0.1", other.port());
    EXPECT_EQ(nt3_connect(&otherPort), 117827);
    EXPECT_EQ(RefCount(), 2u);
    EXPECT_EQ(other.server().connectionCount(), 0);
    EXPECT_EQ(other.server().requestCount(), 0u);

    // Another backup with the same host is the same peer.
    QD3Connection withBackup = Conn("127.0.0.1", host_->port(), "127.0.0.2", bak_->port());
    // Option 4 turns off the comparison of given and reported backup addresses, so the result here
    // depends on the peer check alone.
    Api().globalvar.api_option_mask = 4;
    EXPECT_EQ(nt3_connect(&withBackup), 0);
    EXPECT_EQ(RefCount(), 3u);
    EXPECT_EQ(bak_->server().connectionCount(), 0);
}

TEST_F(CcConnect, HostDownBackupUp)
{
    ReportPair();
    host_->server().down();
    bak_->server().setRedundancyActive(true);
    QD3Connection c = Pair();
    ASSERT_EQ(nt3_connect(&c), 0);
    EXPECT_EQ(RefCount(), 1u);
    int32 code = -1;
    EXPECT_EQ(Cmd("cmdtype=echo;", code), "cmdtype=echo;from=127.0.0.2;");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(host_->server().requestCount(), 0u);
}

TEST_F(CcConnect, BothDownHoldsTheConnectionWithoutTraffic)
{
    host_->server().down();
    bak_->server().down();
    QD3Connection c = Pair();
    // The connect returns a network error yet takes a reference. The caller has to disconnect
    // after it just as after a success.
    const int32 rc = nt3_connect(&c);
    EXPECT_TRUE(IsNetworkCode(rc)) << rc;
    EXPECT_EQ(RefCount(), 1u);
    int32 code = 0;
    Cmd("cmdtype=echo;", code);
    // 119632 means that a connection is held but has no active node; 117804, expected after the
    // disconnect, means that there is no connection.
    EXPECT_EQ(code, 119632);
    host_->server().up();
    bak_->server().up();
    Cmd("cmdtype=echo;", code);
    EXPECT_EQ(code, 119632) << "nothing reconnects the handles here";
    EXPECT_EQ(host_->server().requestCount() + bak_->server().requestCount(), 0u);
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(RefCount(), 0u);
    Cmd("cmdtype=echo;", code);
    EXPECT_EQ(code, 117804);
}

// A later connect while no node answers reports it too; like the first,
// it holds a reference that one disconnect gives back.
TEST_F(CcConnect, LaterConnectWhileUnreachableReportsIt)
{
    host_->server().down();
    QD3Connection c = Conn("127.0.0.1", host_->port());
    EXPECT_TRUE(IsNetworkCode(nt3_connect(&c)));
    const int32 rc = nt3_connect(&c);
    EXPECT_TRUE(IsNetworkCode(rc)) << rc;
    EXPECT_EQ(RefCount(), 2u);
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(RefCount(), 0u);
    int32 code = 0;
    Cmd("cmdtype=echo;", code);
    EXPECT_EQ(code, 117804);
}

TEST_F(CcConnect, NoActiveNodeSendsNothing)
{
    ReportPair();
    host_->server().setRedundancyActive(false);
    QD3Connection c = Pair();
    // Both nodes answered; the address exchange finds no active node.
    ASSERT_EQ(nt3_connect(&c), 0);
    // With no active node the addresses cannot be read, so both counts fall back to 1 while the
    // connect itself succeeds.
    const qd3::api::CCSrvInfo info = Api().globalvar.get_cc_srvinfo();
    EXPECT_EQ(info.m_nHostAddrCnt, 1);
    EXPECT_EQ(info.m_nBackUpAddrCnt, 1);
    int32 code = 0;
    Cmd("cmdtype=echo;", code);
    EXPECT_EQ(code, 119632);
    // The address request also uses kCmd, so 0 here covers it as well as the echo. The one status
    // query per node is how the library learns that neither is active.
    EXPECT_EQ(host_->server().requestCount(kCmd), 0u);
    EXPECT_EQ(bak_->server().requestCount(kCmd), 0u);
    EXPECT_EQ(host_->server().requestCount(kRyStatus), 1u);
    EXPECT_EQ(bak_->server().requestCount(kRyStatus), 1u);
}

TEST_F(CcConnect, ActiveNodeChoice)
{
    ReportPair();
    QD3Connection c = Pair();
    ASSERT_EQ(nt3_connect(&c), 0);
    // The test flips the active flags in the library's own connection, so the choice of node
    // changes while the servers stay as they are.
    qd3::utility::NetConnection* conn = Api().globalvar.conn_;
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(conn->bHostActive);
    EXPECT_FALSE(conn->bBakActive);

    // A single-node exchange goes to the active side only.
    auto echo = [](std::string& reply) {
        // Calls CfgNodeXfer directly because it addresses one node, whereas a text command sent
        // through Cmd goes to both. The first buffer of the pair is the request and the second
        // receives the reply, which is decoded only on success.
        qd3::api::Impl::BufferPair pair(2);
        qd3::qdproto::CQD3Proto::proto_cc3_cmd_1(2, "cmdtype=echo;", pair.first);
        const int32 rc = Api().CfgNodeXfer(pair);
        if (rc == 0)
            qd3::qdproto::CQD3Proto::proto_cc3_cmd_4(pair.second.data(), int(pair.second.size()), reply);
        return rc;
    };
    host_->server().clearLog();
    bak_->server().clearLog();
    std::string reply;
    ASSERT_EQ(echo(reply), 0);
    EXPECT_EQ(reply, "cmdtype=echo;from=127.0.0.1;");
    EXPECT_EQ(bak_->server().requestCount(), 0u);

    conn->bHostActive = false;
    conn->bBakActive = true;
    ASSERT_EQ(echo(reply), 0);
    EXPECT_EQ(reply, "cmdtype=echo;from=127.0.0.2;");
    // Still 1 from the first echo: the second went to the backup. With both flags off the third is
    // refused, which leaves the total at 1 + 1 = 2.
    EXPECT_EQ(host_->server().requestCount(), 1u);

    conn->bBakActive = false;
    EXPECT_EQ(echo(reply), 119632);
    EXPECT_EQ(host_->server().requestCount() + bak_->server().requestCount(), 2u);

    // An empty request is refused before anything else.
    qd3::api::Impl::BufferPair empty(2);
    EXPECT_EQ(Api().CfgNodeXfer(empty), 117805);
}

TEST_F(CcConnect, BothNodeCommandKeepsTheActiveReply)
{
    ReportPair();
    QD3Connection c = Pair();
    ASSERT_EQ(nt3_connect(&c), 0);
    // The backup will fail its next command with 119998. The caller must still get the host's
    // reply and code 0, because the active node decides the result.
    bak_->server().injectResult(kCmd, 119998, 1);
    bak_->server().clearLog();
    int32 code = -1;
    EXPECT_EQ(Cmd("cmdtype=echo;n=1;", code), "cmdtype=echo;n=1;from=127.0.0.1;");
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(bak_->server().waitForRequests(1, kCmd));
    EXPECT_TRUE(BodyHas(bak_->server().requests(kCmd)[0], "cmdtype=echo;n=1;"));

    // The backup down: the host's answer still counts.
    bak_->server().down();
    EXPECT_EQ(Cmd("cmdtype=echo;n=2;", code), "cmdtype=echo;n=2;from=127.0.0.1;");
    EXPECT_EQ(code, 0);

    // The active node's failure is returned before the other is tried.
    host_->server().injectResult(kCmd, 119997, 1);
    bak_->server().up();
    Cmd("cmdtype=echo;n=3;", code);
    EXPECT_EQ(code, 119997);
}

TEST_F(CcConnect, ConfigCentreAddresses)
{
    // The slash separates a side's first and second address, giving a host count of 2. An empty
    // backup string still gives a count of 1.
    host_->setOwnAddresses("10.0.0.1/10.0.1.1", "");
    QD3Connection c = Conn("127.0.0.1", host_->port());
    ASSERT_EQ(nt3_connect(&c), 0);
    qd3::api::CCSrvInfo info = Api().globalvar.get_cc_srvinfo();
    EXPECT_EQ(info.m_strHostAddr1, "10.0.0.1");
    EXPECT_EQ(info.m_strHostAddr2, "10.0.1.1");
    EXPECT_EQ(info.m_nHostAddrCnt, 2);
    EXPECT_EQ(info.m_nBackUpAddrCnt, 1);
    EXPECT_TRUE(info.m_bHostUseFirstIP) << "\"127.0.0.1\" as given uses the first address";
    ASSERT_EQ(nt3_disconnect(), 0);

    // Another spelling: the flag follows the reported first address.
    QD3Connection byName = Conn("127.1", host_->port());
    ASSERT_EQ(nt3_connect(&byName), 0);
    EXPECT_FALSE(Api().globalvar.get_cc_srvinfo().m_bHostUseFirstIP);
    ASSERT_EQ(nt3_disconnect(), 0);

    // A failed exchange: one address per side, the first in use.
    host_->server().injectResult(kCmd, 119998, 1);
    // The failed address request does not fail the connect. The same spelling that gave false
    // above now gives true, since nothing was reported to compare it with.
    ASSERT_EQ(nt3_connect(&byName), 0);
    info = Api().globalvar.get_cc_srvinfo();
    EXPECT_EQ(info.m_nHostAddrCnt, 1);
    EXPECT_EQ(info.m_nBackUpAddrCnt, 1);
    EXPECT_TRUE(info.m_bHostUseFirstIP);
    EXPECT_TRUE(info.m_bBackUpUseFirstIP);
}

TEST_F(CcConnect, BackupAddressCheck)
{
    // No backup given, one reported.
    host_->setOwnAddresses("127.0.0.1", "127.0.0.2");
    QD3Connection single = Conn("127.0.0.1", host_->port());
    // The mismatch is reported with the connection already made, so the reference is kept and the
    // caller has to disconnect despite the error.
    EXPECT_EQ(nt3_connect(&single), 119748);
    EXPECT_EQ(RefCount(), 1u) << "the connection stays counted";
    ASSERT_EQ(nt3_disconnect(), 0);

    // A backup given, none reported.
    host_->setOwnAddresses("127.0.0.1", "");
    QD3Connection pair = Pair();
    EXPECT_EQ(nt3_connect(&pair), 119749);
    EXPECT_EQ(RefCount(), 1u);
    ASSERT_EQ(nt3_disconnect(), 0);

    // Option 4 lets both mismatches pass: first a given backup that the host does not report, then
    // a reported one that was not given.
    Api().globalvar.api_option_mask = 4;
    EXPECT_EQ(nt3_connect(&pair), 0);
    ASSERT_EQ(nt3_disconnect(), 0);
    host_->setOwnAddresses("127.0.0.1", "127.0.0.2");
    EXPECT_EQ(nt3_connect(&single), 0);
}

// A timeout of 0 must not act as one that has already run out: both the address request made
// during the connect and a later command complete.
TEST_F(CcConnect, ZeroTimeoutStillConnects)
{
    QD3Connection c = Conn("127.0.0.1", host_->port(), "", 0, 0);
    ASSERT_EQ(nt3_connect(&c), 0);
    int32 code = -1;
    EXPECT_EQ(Cmd("cmdtype=echo;", code), "cmdtype=echo;from=127.0.0.1;");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadCcAddrCount(host_->server()), 1u);
}

TEST_F(CcConnect, TextCommandArguments)
{
    EXPECT_EQ(nt3_connect(nullptr), 119501);
    EXPECT_EQ(RefCount(), 0u);
    // A non-null start value, so the null expected below shows that the call clears the output
    // even when it refuses the text.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(cc3_cmd(nullptr, &out), 119501);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cc3_cmd("cmdtype=echo;", nullptr), 119501);
    cc3_cmd_free(nullptr);

    QD3Connection c = Conn("127.0.0.1", host_->port());
    ASSERT_EQ(nt3_connect(&c), 0);
    // The handler succeeds without an answer, so the caller gets a null reply with code 0. A null
    // reply alone therefore does not mean failure.
    host_->setTextCommand("quiet", [](const std::string&, std::string&) { return 0; });
    int32 code = -1;
    EXPECT_EQ(Cmd("cmdtype=quiet;", code), "(null)");
    EXPECT_EQ(code, 0);
    // The server's own code comes back unchanged.
    host_->setTextCommand("refuse", [](const std::string&, std::string& answer) {
        // This text must be lost: when the server returns a failure code, the reply that came with
        // it is not handed on.
        answer = "ignored=1;";
        return 119123;
    });
    EXPECT_EQ(Cmd("cmdtype=refuse;", code), "(null)");
    EXPECT_EQ(code, 119123);
    // An empty reply frame.
    host_->server().shapeReplies(kCmd, qdsim::Shape::Empty, 1);
    Cmd("cmdtype=echo;", code);
    EXPECT_EQ(code, 117806);
}

// ---- pairing with the data-node library's worker threads ---------------
//
// Threads take the name of the thread that creates them, so naming the
// calling thread before a connect marks the data-node library's dispatch and
// heartbeat threads (and the transport's reader of a new connection).

namespace {

// Reads the name of each thread of this process from /proc and returns -1 if the directory cannot
// be opened. A thread that exits between the listing and the read leaves comm empty and is not
// counted.
int ThreadsNamed(const std::string& name)
{
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        std::getline(f, comm);
        n += comm == name ? 1 : 0;
    }
    closedir(dir);
    return n;
}

// Threads of that name other than the calling one, once the count settles
// at want (or the deadline passes).
int OthersNamed(const std::string& name, int want)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A caller that still bears the name would count itself, so it is subtracted. After a rename,
    // as from qdpair-first to qdpair-more, there is nothing to subtract.
    int n = ThreadsNamed(name) - (CurrentName() == name ? 1 : 0);
    while (n != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = ThreadsNamed(name) - (CurrentName() == name ? 1 : 0);
    }
    // After ten seconds the last count is returned even if it differs from want, so callers have
    // to compare it.
    return n;
}

}  // namespace

TEST_F(CcConnect, DataNodeWorkersLiveExactlyAsLongAsTheReferences)
{
    QD3Connection c = Conn("127.0.0.1", host_->port());
    qdsim::SimConfigCentre other("127.0.0.1");
    QD3Connection otherPort = Conn("127.0.0.1", other.port());

    SetName("qdpair-first");
    ASSERT_EQ(nt3_connect(&c), 0);
    // Threads keep the name they got at creation. From here on, a thread started by a later
    // connect would bear the new name and stand out from the first set.
    SetName("qdpair-more");
    // Two workers and the transport's reader.
    const int first = OthersNamed("qdpair-first", 3);
    ASSERT_EQ(first, 3);
    ASSERT_EQ(nt3_connect(&c), 0);
    EXPECT_EQ(nt3_connect(&otherPort), 117827);
    EXPECT_EQ(OthersNamed("qdpair-more", 0), 0) << "no second set of workers";

    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(OthersNamed("qdpair-first", first), first) << "one reference still holds the workers";
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(OthersNamed("qdpair-first", 0), 0) << "the refused connect gave its own start back";
    // A disconnect without references does not stop another user's workers.
    SetName("qdpair-user");
    // nt_init starts two workers on behalf of another user. No connect reference is held now, so
    // nt3_disconnect must leave them running; nt_release then stops them.
    nt_init();
    ASSERT_EQ(OthersNamed("qdpair-user", 2), 2);
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(OthersNamed("qdpair-user", 2), 2);
    nt_release();
    EXPECT_EQ(OthersNamed("qdpair-user", 0), 0);
}

TEST_F(CcConnect, FailedFirstConnectHoldsTheWorkersUntilDisconnect)
{
    host_->server().down();
    QD3Connection c = Conn("127.0.0.1", host_->port());
    SetName("qdpair-failed");
    EXPECT_TRUE(IsNetworkCode(nt3_connect(&c)));
    // Two, not three: the workers run although the connect failed, but with the host down there is
    // no connection and so no reader thread.
    EXPECT_EQ(OthersNamed("qdpair-failed", 2), 2);
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(OthersNamed("qdpair-failed", 0), 0);
}

TEST_F(CcConnect, CountWithoutRecord)
{
    // A count that no record backs refuses the connect and leaves the count.
    {
        std::lock_guard<std::mutex> lock(Api().globalvar.mtx_reference_count_);
        Api().globalvar.reference_count_ = 1;
    }
    SetName("qdpair-count");
    QD3Connection c = Conn("127.0.0.1", host_->port());
    EXPECT_EQ(nt3_connect(&c), 117828);
    EXPECT_EQ(RefCount(), 1u);
    EXPECT_EQ(OthersNamed("qdpair-count", 0), 0) << "the refused connect gave its own start back";
    // The last disconnect without a record keeps the count.
    EXPECT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(RefCount(), 1u);
    EXPECT_EQ(host_->server().connectionCount(), 0);
    // Takes back the count planted above, which neither the refused connect nor the disconnect
    // removed, so it does not outlast the test.
    std::lock_guard<std::mutex> lock(Api().globalvar.mtx_reference_count_);
    Api().globalvar.reference_count_ = 0;
}
