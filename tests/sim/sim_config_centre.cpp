#include "sim/sim_config_centre.h"

#include <chrono>

namespace qdsim {

using qd3::C3DataNode;
using qd3::C3Time;
using P = qd3::qdproto::CQD3Proto;

struct SimConfigCentre::State {
    mutable std::mutex mu;
    std::map<std::string, std::string> users;
    std::vector<C3DataNode> nodes;
    uint32_t nextNodeId = 1;
    std::string hostAddr;
    std::string backupAddr;
    std::string tagVersion = "1";
    std::map<std::string, std::function<int(const std::string&, std::string&)>> textCommands;
    bool fixedTime = false;
    int32_t sec = 0;
    int16_t msec = 0;
    std::string loggedIn;
};

namespace {

// Value of key in a text of "key=value;" pairs, "" when absent.
std::string TextValue(const std::string& text, const std::string& key)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == key)
            return pair.substr(eq + 1);
        pos = end + 1;
    }
    return "";
}

void AddPair(std::string& text, const std::string& key, const std::string& value)
{
    if (!value.empty())
        text += key + "=" + value + ";";
}

}  // namespace

SimConfigCentre::SimConfigCentre(const std::string& ip, uint16_t port)
    : owned_(SimServer::configCentre(ip, port)), server_(owned_.get()), state_(std::make_shared<State>())
{
    install();
}

SimConfigCentre::SimConfigCentre(SimServer& server) : server_(&server), state_(std::make_shared<State>())
{
    install();
}

void SimConfigCentre::install()
{
    state_->hostAddr = server_->ip();
    std::shared_ptr<State> st = state_;
    SimServer* srv = server_;

    // Redundancy status: 1 for the active side.
    serve(qd3::ipc::CC_QUERY_RY_STATUS, nullptr, &P::proto_cc3_query_ry_status_3,
          [srv](const NoInput&, int32& status) {
              status = srv->redundancyActive() ? 1 : 0;
              return 0;
          });

    serve(qd3::ipc::CC_CMD, &P::proto_cc3_cmd_2, &P::proto_cc3_cmd_3,
          [st](const std::string& command, std::string& answer) {
              const std::string cmdtype = TextValue(command, "cmdtype");
              std::function<int(const std::string&, std::string&)> custom;
              {
                  std::lock_guard<std::mutex> lk(st->mu);
                  if (cmdtype == "read_cc_addr") {
                      AddPair(answer, "host_addr", st->hostAddr);
                      AddPair(answer, "backup_addr", st->backupAddr);
                      return 0;
                  }
                  if (cmdtype == "read_version") {
                      AddPair(answer, "tag_version", st->tagVersion);
                      return 0;
                  }
                  auto it = st->textCommands.find(cmdtype);
                  if (it == st->textCommands.end())
                      return int(kUnsupportedCommand);
                  custom = it->second;
              }
              return custom(command, answer);
          });

    serve(qd3::ipc::SC_LOGIN, &P::proto_sc3_login_2, &P::proto_sc3_login_3,
          [st](const std::vector<std::string>& credentials, NoOutput&) {
              if (credentials.size() != 2)
                  return int(kCcBadRequest);
              std::lock_guard<std::mutex> lk(st->mu);
              auto it = st->users.find(credentials[0]);
              if (it == st->users.end())
                  return int(kCcUnknownUser);
              if (it->second != credentials[1])
                  return int(kCcBadPassword);
              st->loggedIn = credentials[0];
              return 0;
          });

    serve(qd3::ipc::UT_QUERY_ALL_DATANODES, &P::proto_ut3_query_all_datanodes_2,
          &P::proto_ut3_query_all_datanodes_3, [st](const NoInput&, std::vector<C3DataNode>& out) {
              std::lock_guard<std::mutex> lk(st->mu);
              out = st->nodes;
              return 0;
          });

    serve(qd3::ipc::UT_QUERY_DATANODE, &P::proto_ut3_query_datanode_2, &P::proto_ut3_query_datanode_3,
          [st](const uint32& id, C3DataNode& out) {
              std::lock_guard<std::mutex> lk(st->mu);
              for (const C3DataNode& n : st->nodes)
                  if (n.nID == id) {
                      out = n;
                      return 0;
                  }
              return int(kCcNotFound);
          });

    serve(qd3::ipc::UT_QUERY_DATANODE_ID_BY_NAME, &P::proto_ut3_query_datanode_id_by_name_2,
          &P::proto_ut3_query_datanode_id_by_name_3, [st](const std::string& name, unsigned int& id) {
              std::lock_guard<std::mutex> lk(st->mu);
              for (const C3DataNode& n : st->nodes)
                  if (n.strName == name) {
                      id = n.nID;
                      return 0;
                  }
              return int(kCcNotFound);
          });

    serve(qd3::ipc::UT_GET_SERVER_MS_TIME, &P::proto_ut3_get_server_ms_time_2,
          &P::proto_ut3_get_server_ms_time_3, [st](const NoInput&, C3Time& out) {
              std::lock_guard<std::mutex> lk(st->mu);
              if (st->fixedTime) {
                  out.nSec = st->sec;
                  out.nMsec = st->msec;
              } else {
                  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
                  out.nSec = int32_t(ms / 1000);
                  out.nMsec = int16_t(ms % 1000);
              }
              return 0;
          });
}

void SimConfigCentre::addUser(const std::string& name, const std::string& password)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->users[name] = password;
}

uint32_t SimConfigCentre::addDataNode(C3DataNode node)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    if (node.nID == 0)
        node.nID = state_->nextNodeId;
    if (node.nID >= state_->nextNodeId)
        state_->nextNodeId = node.nID + 1;
    state_->nodes.push_back(node);
    return node.nID;
}

std::vector<C3DataNode> SimConfigCentre::dataNodes() const
{
    std::lock_guard<std::mutex> lk(state_->mu);
    return state_->nodes;
}

void SimConfigCentre::clearDataNodes()
{
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->nodes.clear();
}

void SimConfigCentre::setOwnAddresses(const std::string& host, const std::string& backup)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->hostAddr = host;
    state_->backupAddr = backup;
}

void SimConfigCentre::setTagVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->tagVersion = version;
}

void SimConfigCentre::setTextCommand(const std::string& cmdtype,
                                     std::function<int(const std::string&, std::string&)> fn)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->textCommands[cmdtype] = std::move(fn);
}

void SimConfigCentre::setServerTime(int32_t sec, int16_t msec)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->fixedTime = true;
    state_->sec = sec;
    state_->msec = msec;
}

std::string SimConfigCentre::loggedInUser() const
{
    std::lock_guard<std::mutex> lk(state_->mu);
    return state_->loggedIn;
}

}  // namespace qdsim
