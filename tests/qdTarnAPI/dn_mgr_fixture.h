// Simulated data nodes on 127.0.0.1 (a port each) listed in the host config
// centre's catalogue, the data-node manager of the process's API object, and
// a capture of the library's log.
#ifndef QDTARN_DN_MGR_FIXTURE_H
#define QDTARN_DN_MGR_FIXTURE_H

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "cc_connect_fixture.h"
#include "qdAPIMgr.h"
#include "sim/sim_dn_points.h"
#include "sim/sim_dn_store.h"

namespace dnmgr {

using cctest::Api;
using qd3::api::BindQdapi;
using qd3::api::QdapiMgr;
using qd3::api::QdapiObject;

const int32 kLogin = qdsim::kDnCmdLogin;
const int32 kRegMonitored = qdsim::kDnCmdPtRegMonitored;
const int32 kQueryDataNode = qdsim::kCcCmdDataNode;

inline QdapiMgr& Mgr() { return *Api().globalvar.ptr_qdapi_mgr_; }

inline uint32 TagID(uint32 node, uint32 local) { return (node << 25) | local; }

// One simulated data node answering login and the monitored-tag command.
struct SimNode {
    SimNode()
        : server(qdsim::SimServer::dataNode("127.0.0.1")),
          store(std::make_shared<qdsim::DnStore>()),
          points(std::make_shared<qdsim::DnPoints>(store))
    {
        store->install(*server);
        points->install(*server);
    }
    std::unique_ptr<qdsim::SimServer> server;
    std::shared_ptr<qdsim::DnStore> store;
    std::shared_ptr<qdsim::DnPoints> points;
};

// Waits until pred() holds; false after the deadline.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The worker that holds a node's connection (null when none does).
inline BindQdapi* WorkerOf(uint32 node)
{
    std::shared_ptr<QdapiObject> obj;
    {
        std::shared_lock<std::shared_mutex> lock(Mgr().mtx);
        auto it = Mgr().map_server.find(node);
        if (it == Mgr().map_server.end())
            return nullptr;
        obj = it->second;
    }
    std::lock_guard<std::mutex> lock(Mgr().threads->mtx);
    auto it = Mgr().threads->map_binds.find(obj.get());
    return it == Mgr().threads->map_binds.end() ? nullptr : it->second;
}

inline std::shared_ptr<QdapiObject> Registered(uint32 node)
{
    std::shared_lock<std::shared_mutex> lock(Mgr().mtx);
    auto it = Mgr().map_server.find(node);
    return it == Mgr().map_server.end() ? nullptr : it->second;
}

inline bool AnyWorkerRunning()
{
    for (const auto& b : Mgr().threads->list_binds)
        if (b->Running())
            return true;
    return false;
}

// Points the library's log at a fresh directory (every level) for the
// scope of a test.
class TarnLogCapture {
public:
    TarnLogCapture()
    {
        char tmpl[] = "/tmp/qdmgrXXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            dir_ = tmpl;
        std::ofstream(dir_ + "/LogAPI.xml") << "<?xml version=\"1.0\"?>\n<log level=\"trace\"/>\n";
        log_get_file_handle_at(Api().m_logfilehandle, (dir_ + "/prog").c_str());
        EXPECT_EQ(log_config_load(Api().m_logfilehandle), 0);
    }
    ~TarnLogCapture()
    {
        log_close_file(Api().m_logfilehandle);
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string text() const
    {
        std::ifstream f(dir_ + "/prog_TarnAPI.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    std::string dir_;
};

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class DnMgr : public cctest::CcConnect {
protected:
    void TearDown() override
    {
        cctest::CcConnect::TearDown();
        Mgr().EraseAllQdapi();
        Mgr().SetUsrPwd("", "");
        Mgr().SetCheck(qd3::api::ThreadQdapi::nDEFAULT_CHECK_INTERVAL);
    }
    // A node listed in the catalogue under id.
    SimNode& AddNode(uint32 id)
    {
        nodes_[id] = std::make_unique<SimNode>();
        qd3::C3DataNode n;
        n.nID = id;
        n.strName = "dn" + std::to_string(id);
        n.strAddress = "127.0.0.1";
        n.nPort = nodes_[id]->server->port();
        host_->addDataNode(n);
        return *nodes_[id];
    }
    SimNode& Node(uint32 id) { return *nodes_.at(id); }
    void ConnectHost()
    {
        QD3Connection c = cctest::Conn("127.0.0.1", host_->port());
        ASSERT_EQ(nt3_connect(&c), 0);
    }
    int32 Monitor(uint32 node, std::vector<uint32> locals)
    {
        std::vector<uint32> ids;
        for (uint32 l : locals)
            ids.push_back(TagID(node, l));
        return pt3_reg_monitored_tag(node, QD3_MONITOR_TYPE_ALARM, static_cast<int32>(ids.size()), ids.data());
    }

    std::map<uint32, std::unique_ptr<SimNode>> nodes_;
};

// The same with the connection's background work on and two users the
// host config centre knows ("operator" / "Secret1", "second" / "Other2pw").
class DnMgrUsers : public DnMgr {
protected:
    void SetUp() override
    {
        DnMgr::SetUp();
        cctest::Background(true);
        host_->addUser("operator", "Secret1");
        host_->addUser("second", "Other2pw");
    }
};

}  // namespace dnmgr

#endif
