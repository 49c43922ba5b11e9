// Helpers of the tests of the simulated servers: byte strings written by
// hand, and one connection that exchanges whole requests.
#ifndef QDSIM_TEST_CLIENT_H
#define QDSIM_TEST_CLIENT_H

#include <gtest/gtest.h>

#include <string>

#include "qdNetClient.h"
#include "sim/sim_bytes.h"

namespace qdsim {

// Hex pairs, spaces ignored; 'text' inside single quotes stands for its bytes.
inline Bytes hexBytes(const std::string& s)
{
    Bytes out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ') {
            ++i;
        } else if (s[i] == '\'') {
            size_t end = s.find('\'', i + 1);
            out.insert(out.end(), s.begin() + long(i) + 1, s.begin() + long(end));
            i = end + 1;
        } else {
            out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// One connection; exchange() sends a request and returns its reply. Without
// rc, a failure fails the test; with it, rc receives the transport's code.
struct TestClient {
    TestClient(const std::string& ip, uint16_t port) { EXPECT_EQ(netclient_connect(&h, ip.c_str(), port, 5), 0); }
    template <class Server>
    explicit TestClient(const Server& s) : TestClient(s.ip(), s.port()) {}
    ~TestClient() { netclient_disconnect(h); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    Bytes exchange(const Bytes& req, int32_t* rc = nullptr, int32_t timeout = 5)
    {
        int32_t r = netclient_send(h, reinterpret_cast<const char*>(req.data()), int32_t(req.size()), 5);
        char* buf = nullptr;
        int32_t len = 0;
        if (r == 0)
            r = netclient_recv(h, &buf, &len, timeout);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, 0);
        Bytes out(buf, buf + (r == 0 ? len : 0));
        netclient_free(buf);
        return out;
    }
    HSERVER h = nullptr;
};

}  // namespace qdsim

#endif
