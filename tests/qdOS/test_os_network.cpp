/*
 * Runs the os_network_* calls and qdos::read_local_mac against real loopback sockets and a
 * temporary folder tree, so no outside host is needed. The socket tests start a Listener on a port
 * picked by the kernel, connect to it with a socket from nonblocking_socket, and check the return
 * code apart from the output value. Failures come back either as plain errno values or as
 * six-digit codes of the library's own, and the tests pin down which kind each case gives. Outputs
 * are often preset to a marker, so that a value left unwritten, or written when it should not be,
 * shows up.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "../../src/qdOS/os_network_internal.h"
#include "os/os.h"

namespace {

// The port is given in host order and stored in network order. ip must be well-formed dotted text,
// since the result of inet_pton is not looked at.
struct sockaddr_in loopback(const char* ip, uint16_t port)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A listening TCP socket on a loopback address and a free port.
struct Listener {
    int fd = -1;
    struct sockaddr_in addr = {};
    explicit Listener(const char* ip = "127.0.0.1", int backlog = 8)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets bind pick a free port, so tests running side by side do not collide.
        addr = loopback(ip, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        // Overwrites addr with the port that bind picked; before this the port in it is still 0
        // and sa() could not be connected to.
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        EXPECT_EQ(listen(fd, backlog), 0);
    }
    ~Listener() { close(fd); }
    const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// The caller owns the descriptor and must close it. The checks are EXPECT and not ASSERT because
// an ASSERT needs a function returning void.
int nonblocking_socket()
{
    int s = -1;
    EXPECT_EQ(os_network_socket(AF_INET, SOCK_STREAM, 0, &s), 0);
    EXPECT_EQ(os_network_setsock_blocking(s, false), 0);
    return s;
}

TEST(OsNetwork, AddressConversionsAndServerIds)
{
    struct {
        const char* text;
        int32 rc;
        uint32 value;
    } parse[] = {
        {"10.0.0.1", 0, 0x0A000001u},      {"1.2.3.4", 0, 0x01020304u},
        {"255.255.255.255", 0, 0xFFFFFFFFu}, {"0.0.0.0", 0, 0},
        {"10.0.0", 119504, 0},             {"10.1", 119504, 0},
        {"256.0.0.1", 119504, 0},          {"1.2.3.4 ", 119504, 0},
        {"0x7f.0.0.1", 119504, 0},         {"", 119504, 0},
        {"::1", 119504, 0},                {"localhost", 119504, 0},
    };
    for (const auto& p : parse) {
        SCOPED_TRACE(p.text);
        uint32 v = 0xDEADBEEF;
        ASSERT_EQ(os_network_ip2int(p.text, &v), p.rc);
        if (p.rc == 0) {
            EXPECT_EQ(v, p.value);
        }
    }
    EXPECT_EQ(os_network_ip2int(nullptr, nullptr), 119504);

    struct {
        uint32 value;
        const char* text;
    } format[] = {{0x7F000001u, "127.0.0.1"}, {0, "0.0.0.0"}, {0xFFFFFFFFu, "255.255.255.255"},
                  {0xC0A80A01u, "192.168.10.1"}};
    for (const auto& f : format) {
        char text[16];
        memset(text, 'x', sizeof text);
        ASSERT_EQ(os_network_int2ip(f.value, text), 0);
        EXPECT_STREQ(text, f.text);
    }

    // The address sits above the 16 bits of the port: 5000 is 0x1388, so 0x0A000001 shifted left
    // by 16 plus the port gives 0x0A0000011388.
    EXPECT_EQ(os_network_generate_srvid(0x0A000001u, 5000), 0x0A0000011388ull);
    EXPECT_EQ(os_network_generate_srvid(0xFFFFFFFFu, 0xFFFF), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(os_network_generate_srvid(0, 1), 1ull);

    EXPECT_EQ(os_network_startup(), 0);
    EXPECT_EQ(os_network_clean(), 0);
    EXPECT_EQ(os_network_connect(-1, nullptr, 0), 0);
}

TEST(OsNetwork, NameResolution)
{
    char ip[16] = "unchanged";
    ASSERT_EQ(os_network_get_host_by_name("localhost", ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");

    // An address in dotted form is accepted as a name and comes back unchanged.
    ASSERT_EQ(os_network_get_host_by_name("127.0.0.7", ip), 0);
    EXPECT_STREQ(ip, "127.0.0.7");

    // Reserved names never resolve and the output keeps its content.
    strcpy(ip, "unchanged");
    // The three spellings cover a plain reserved ending, capitals with a trailing dot, and the
    // reserved word standing alone.
    for (const char* name : {"no-such-host.invalid", "a.b.INVALID.", "invalid"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(os_network_get_host_by_name(name, ip), 110361);
        EXPECT_STREQ(ip, "unchanged");
    }
    EXPECT_EQ(os_network_get_host_by_name(nullptr, ip), 110361);
}

TEST(OsNetwork, ConnectWithTimeout)
{
    // Refused: a port nobody listens on any more.
    uint16_t closedPort;
    {
        // The inner scope closes this listener before the connection attempt, so the port number
        // is known but nothing listens on it.
        Listener gone;
        closedPort = ntohs(gone.addr.sin_port);
    }
    int s = nonblocking_socket();
    struct sockaddr_in closed = loopback("127.0.0.1", closedPort);
    struct timeval tv = {5, 0};
    // A refusal is reported as the platform's errno, while running out of time, further down, has
    // the library's own code 110348.
    EXPECT_EQ(os_network_connect_timeout(s, reinterpret_cast<sockaddr*>(&closed), sizeof closed, &tv), ECONNREFUSED);
    os_network_closesocket(s);

    // Accepted, and the peer address reads back.
    Listener server("127.0.0.2");
    s = nonblocking_socket();
    ASSERT_EQ(os_network_connect_timeout(s, server.sa(), sizeof server.addr, &tv), 0);
    uint32 peer = 0;
    EXPECT_EQ(os_network_get_socket_ip(s, &peer), 0);
    EXPECT_EQ(peer, 0x7F000002u);
    os_network_closesocket(s);

    // Not answered: the accept queue of a listener that never accepts is
    // full, so further connection attempts are left pending.
    Listener full("127.0.0.1", 0);
    // Four attempts are more than a backlog of 0 holds, and the fillers stay open until the check
    // is done so that the queue stays full.
    int fillers[4];
    for (int& f : fillers) {
        f = nonblocking_socket();
        // The result is ignored on purpose: a connect on a non-blocking socket usually returns
        // before the connection is made.
        connect(f, full.sa(), sizeof full.addr);
    }
    s = nonblocking_socket();
    struct timeval shortWait = {0, 200000};
    EXPECT_EQ(os_network_connect_timeout(s, full.sa(), sizeof full.addr, &shortWait), 110348);
    os_network_closesocket(s);
    for (int f : fillers)
        close(f);
}

TEST(OsNetwork, SendRecvSelectAndClose)
{
    Listener server;
    int s = nonblocking_socket();
    // A null timeout is allowed. The kernel completes the connection through the listen queue, so
    // this succeeds before accept is called.
    ASSERT_EQ(os_network_connect_timeout(s, server.sa(), sizeof server.addr, nullptr), 0);
    // Blocking mode matters later: the recv after the peer closes must wait for the end of the
    // stream and not return early with EAGAIN.
    ASSERT_EQ(os_network_setsock_blocking(s, true), 0);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    int peer = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    int32 n = -1;
    ASSERT_EQ(os_network_send(s, "hello", 5, 0, &n), 0);
    EXPECT_EQ(n, 5);

    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(peer, &rd);
    struct timeval tv = {5, 0};
    int32 ready = -1;
    // The first argument is the highest descriptor plus one, as for select.
    ASSERT_EQ(os_network_select(peer + 1, &rd, nullptr, nullptr, &ready, &tv), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(FD_ISSET(peer, &rd));
    // An fd_set has room for FD_SETSIZE descriptors only, so a larger count is turned down with
    // EINVAL.
    EXPECT_EQ(os_network_select(FD_SETSIZE + 1, &rd, nullptr, nullptr, &ready, &tv), EINVAL);

    char buf[16] = {};
    ASSERT_EQ(os_network_recv(peer, buf, sizeof buf, 0, &n), 0);
    EXPECT_EQ(std::string(buf, n), "hello");

    // Peer closes: recv gives 0 bytes, and sending ends in EPIPE rather than a
    // signal that would end this process.
    EXPECT_EQ(os_network_shutdown(peer, 2), 0);
    EXPECT_EQ(os_network_closesocket(peer), 0);
    ASSERT_EQ(os_network_recv(s, buf, sizeof buf, 0, &n), 0);
    EXPECT_EQ(n, 0);
    int32 rc = 0;
    // The first send after the close can still succeed, because the reset from the other end
    // arrives only in answer to it. The loop repeats until an error appears, at most 100 times.
    for (int i = 0; i < 100 && rc == 0; ++i)
        rc = os_network_send(s, "x", 1, 0, &n);
    // Which of the two errors is seen depends on when the reset arrives.
    EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
    EXPECT_EQ(os_network_closesocket(s), 0);

    // Platform codes pass through for a descriptor that is not open.
    EXPECT_EQ(os_network_closesocket(s), EBADF);
    // Nothing has been opened since s was closed, so its number cannot have been handed out again.
    EXPECT_EQ(os_network_shutdown(s, 2), EBADF);
    EXPECT_EQ(os_network_setsock_blocking(s, true), EBADF);
    EXPECT_EQ(os_network_send(-1, "x", 1, 0, &n), EBADF);
    EXPECT_EQ(os_network_recv(s, buf, 1, 0, &n), EBADF);
}

TEST(OsNetwork, SocketIpIsZeroWhenNotConnected)
{
    int s = -1;
    ASSERT_EQ(os_network_socket(AF_INET, SOCK_STREAM, 0, &s), 0);
    // The marker shows that the address is set to zero even though the call fails.
    uint32 ip = 0xDEADBEEF;
    EXPECT_EQ(os_network_get_socket_ip(s, &ip), ENOTCONN);
    EXPECT_EQ(ip, 0u);
    close(s);
    EXPECT_EQ(os_network_socket(-5, SOCK_STREAM, 0, &s), EAFNOSUPPORT);
}

TEST(OsNetwork, DescriptorsAboveTheSetSizeWork)
{
    // A process with many files open hands out descriptors above FD_SETSIZE;
    // connecting and sending on them must neither fail nor corrupt memory.
    const int high = FD_SETSIZE + 100;
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The limit is one above the highest usable number, so it must be greater than high. With an
    // FD_SETSIZE of 1024, high is 1124 and the limit must be at least 1125.
    if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
        if (lim.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "descriptor limit too low";
        lim.rlim_cur = high + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }

    Listener server;
    int s = nonblocking_socket();
    // dup2 puts the socket at the wanted number without opening a thousand files. Both numbers
    // share the status flags, so the copy is non-blocking too, and closing s leaves the connection
    // usable.
    ASSERT_EQ(dup2(s, high), high);
    close(s);
    struct timeval tv = {5, 0};
    ASSERT_EQ(os_network_connect_timeout(high, server.sa(), sizeof server.addr, &tv), 0);
    int peer = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    int32 n = 0;
    ASSERT_EQ(os_network_send(high, "abc", 3, 0, &n), 0);
    EXPECT_EQ(n, 3);
    char buf[4] = {};
    // MSG_WAITALL holds the call until all 3 bytes are there; the fourth, zeroed byte of buf ends
    // the string.
    ASSERT_EQ(os_network_recv(peer, buf, 3, MSG_WAITALL, &n), 0);
    EXPECT_STREQ(buf, "abc");
    close(peer);
    close(high);
}

TEST(OsNetwork, LocalAddressesIncludeLoopback)
{
    // The call allocates the array, and it must be given back through os_network_free_localip,
    // which also accepts null.
    uint32* ips = nullptr;
    int32 count = -1;
    ASSERT_EQ(os_network_get_localip(&ips, &count), 0);
    ASSERT_NE(ips, nullptr);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 16);
    EXPECT_NE(std::find(ips, ips + count, 0x7F000001u), ips + count);
    os_network_free_localip(ips);
    os_network_free_localip(nullptr);
}

// A folder laid out like the system's network-interface folder.
class MacFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/qdos_net_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { system(("rm -rf '" + root_ + "'").c_str()); }
    // A null address creates the interface folder without an address file.
    void iface(const std::string& name, const char* address)
    {
        std::string dir = root_ + "/" + name;
        mkdir(dir.c_str(), 0755);
        if (address)
            std::ofstream(dir + "/address") << address;
    }
    std::string root_;
};

TEST_F(MacFixture, FirstWellFormedAddressOfAnUsableInterface)
{
    // Only eth0 qualifies, so the order in which the folder is listed does not matter. br0 and
    // docker0 carry well-formed addresses and must be passed over because of their names.
    iface("lo", "00:00:00:00:00:00\n");
    iface("br0", "01:02:03:04:05:06\n");
    iface("docker0", "02:42:ac:11:00:02\n");
    iface("bad", "aa:bb:cc:dd:ee:gg\n");
    iface("short", "aa:bb:cc:dd:ee\n");
    iface("dash", "aa-bb-cc-dd-ee-ff\n");
    // Starts with six valid groups but goes on, so checking only the first 17 characters would
    // wrongly accept it.
    iface("ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:4b:01\n");
    iface("noaddr", nullptr);
    iface("eth0", "aa:bb:Cc:dd:ee:ff\n");

    // 17 characters plus the terminator.
    char mac[18];
    memset(mac, 'x', sizeof mac);
    ASSERT_EQ(qdos::read_local_mac(root_.c_str(), mac), 0);
    EXPECT_STREQ(mac, "AA-BB-CC-DD-EE-FF");
}

TEST_F(MacFixture, NoneFound)
{
    iface("lo", "00:00:00:00:00:00\n");
    // These names differ from br0 and docker0 above, so matching exact names would not be enough
    // to pass over them.
    iface("bridge1", "01:02:03:04:05:06\n");
    iface("dockerX", "02:42:ac:11:00:02\n");
    iface("bad", "zz:bb:cc:dd:ee:ff\n");
    char mac[18];
    memset(mac, 'x', sizeof mac);
    EXPECT_EQ(qdos::read_local_mac(root_.c_str(), mac), 110359);
    // On failure the buffer becomes an empty string and does not keep its old content.
    EXPECT_STREQ(mac, "");
    EXPECT_EQ(qdos::read_local_mac((root_ + "/missing").c_str(), mac), 110359);
    EXPECT_EQ(qdos::read_local_mac(root_.c_str(), nullptr), 110342);
    EXPECT_EQ(os_network_get_local_mac_addr(nullptr), 110342);
}

}  // namespace
