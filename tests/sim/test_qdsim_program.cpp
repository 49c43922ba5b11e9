// The qdsim program driven through its standard input, as a user or a
// program that loads the shared client libraries would drive it.
// ctest-label: process
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "qdNetClient.h"
#include "sim/sim_bytes.h"

using qdsim::Bytes;

namespace {

class Qdsim {
public:
    explicit Qdsim(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>(QDSIM_PROGRAM)};
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(QDSIM_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        // "KIND IP PORT NAME" lines, then "ready".
        for (std::string line = readLine(); line != "ready"; line = readLine()) {
            if (line.empty()) {
                ADD_FAILURE() << "qdsim ended before ready";
                return;
            }
            std::istringstream w(line);
            std::string kind, ip, name;
            unsigned port = 0;
            w >> kind >> ip >> port >> name;
            ports[name] = uint16_t(port);
        }
    }
    ~Qdsim()
    {
        if (toChild_ >= 0)
            ::close(toChild_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        ::close(fromChild_);
    }
    // Sends one control line and returns the one-line answer.
    std::string control(const std::string& line)
    {
        std::string l = line + "\n";
        EXPECT_EQ(::write(toChild_, l.data(), l.size()), ssize_t(l.size()));
        return readLine();
    }
    // Waits for the program to end; returns its exit status.
    int wait()
    {
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::map<std::string, uint16_t> ports;

private:
    // One line, "" when the program ended or stayed silent for 20 s.
    std::string readLine()
    {
        std::string line;
        for (;;) {
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return line;
            char c;
            if (::read(fromChild_, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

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
    EXPECT_EQ(sim.control("tag dn1 6 4"), "ok");
    EXPECT_EQ(exchange(dn, qdsim::ByteWriter().dnHead(17).u32(6).take(), &rc), Bytes({0, 0, 0, 0, 4}));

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
                              .bytes(Bytes{0x08, 0x00, 0x10, 0xc8, 0x01, 0x18, 0x05, 0x20, 0x0f})
                              .bytes(Bytes{0x0a, 0x07, 0x0a, 0x05, 'a', 'l', 'i', 'c', 'e'})
                              .bytes(Bytes{0x0a, 0x05, 0x0a, 0x03, 'p', 'w', '1'})
                              .take();
    const Bytes ccAccepted = {0x09, 0, 0, 0, 0x08, 0x00, 0x10, 0xc8, 0x01, 0x18, 0x00, 0x20, 0x00};
    EXPECT_NE(exchange(cc, ccLogin, &rc), ccAccepted);
    EXPECT_EQ(sim.control("user alice pw1"), "ok");
    EXPECT_EQ(exchange(cc, ccLogin, &rc), ccAccepted);
    const Bytes dnLogin = qdsim::ByteWriter().dnHead(51).dnString("alice").dnString("pw1").take();
    EXPECT_EQ(exchange(dn, dnLogin, &rc), Bytes({0, 0, 0, 0}));

    // The catalogue, and lines that cannot be carried out.
    EXPECT_EQ(sim.control("datanode cc2 dnA 127.0.0.1 8001"), "ok 1");
    EXPECT_EQ(sim.control("datanode dn1 dnA 127.0.0.1 8001").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("down nobody").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("error dn1 17 x").rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("fly dn1").rfind("error", 0), 0u);

    EXPECT_EQ(sim.control("quit"), "ok");
    EXPECT_EQ(sim.wait(), 0);
}

}  // namespace
