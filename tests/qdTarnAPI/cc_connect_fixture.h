// A config centre on 127.0.0.1 and its backup on 127.0.0.2 (reached through
// the resolver), and the process's API object returned to the unconnected
// state after every test.
#ifndef QDTARN_CC_CONNECT_FIXTURE_H
#define QDTARN_CC_CONNECT_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Impl.h"
#include "NetClientMgr.h"
#include "NetConnection.h"
#include "QD3Proto.h"
#include "qd3Class.h"
#include "TarnAPI.h"
#include "sim/sim_config_centre.h"

namespace cctest {

inline QD3Connection Conn(const std::string& host, uint16 port, const std::string& bak = "", uint16 bakPort = 0,
                          int32 timeout = 2)
{
    QD3Connection c;
    std::memset(&c, 0, sizeof(c));
    std::strncpy(c.szAddress, host.c_str(), sizeof(c.szAddress) - 1);
    c.nPort = port;
    std::strncpy(c.szBakAddress, bak.c_str(), sizeof(c.szBakAddress) - 1);
    c.nBakPort = bakPort;
    c.nTimeout = timeout;
    return c;
}

inline qd3::api::Impl& Api() { return qd3::api::GetImpl(); }

inline size_t RefCount()
{
    std::lock_guard<std::mutex> lock(Api().globalvar.mtx_reference_count_);
    return Api().globalvar.reference_count_;
}

// cc3_cmd as a string: the code and the reply ("(null)" for none).
inline std::string Cmd(const std::string& text, int32& code)
{
    char* out = reinterpret_cast<char*>(1);
    code = cc3_cmd(text.c_str(), &out);
    std::string s = out == nullptr ? "(null)" : out;
    cc3_cmd_free(out);
    return s;
}

// Waits until the server holds exactly n connections.
inline bool WaitConnections(const qdsim::SimServer& s, int n)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.connectionCount() != n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts (true) or holds off (false) the connection's background work: the
// checking thread and the tag-version watch of the next nt3_connect.
inline void Background(bool on)
{
    Api().globalvar.ptr_net_client_mgr_->Threads().starts_threads_ = on;
    Api().tagversion_starts = on;
}

// Tests of other things see no background traffic; the tests of the
// checking thread and the watch switch it on.
class CcConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        Background(false);
        host_ = std::make_unique<qdsim::SimConfigCentre>("127.0.0.1");
        bak_ = std::make_unique<qdsim::SimConfigCentre>("127.0.0.2");
        for (qdsim::SimConfigCentre* cc : {host_.get(), bak_.get()}) {
            // Each answers "echo" with the whole command text.
            cc->setTextCommand("echo", [cc](const std::string& command, std::string& answer) {
                answer = command + "from=" + cc->ip() + ";";
                return 0;
            });
        }
        host_->server().setRedundancyActive(true);
        bak_->server().setRedundancyActive(false);
    }
    void TearDown() override
    {
        for (int i = 0; i < 100 && RefCount() > 0; ++i)
            nt3_disconnect();
        Api().globalvar.api_option_mask = 0;
        Api().globalvar.set_cc_srvinfo(qd3::api::CCSrvInfo());
    }
    // Both sims report the pair as their own addresses.
    void ReportPair()
    {
        host_->setOwnAddresses("127.0.0.1", "127.0.0.2");
        bak_->setOwnAddresses("127.0.0.1", "127.0.0.2");
    }
    QD3Connection Pair(int32 timeout = 2) const
    {
        return Conn("127.0.0.1", host_->port(), "127.0.0.2", bak_->port(), timeout);
    }

    std::unique_ptr<qdsim::SimConfigCentre> host_;
    std::unique_ptr<qdsim::SimConfigCentre> bak_;
};

}  // namespace cctest

#endif
