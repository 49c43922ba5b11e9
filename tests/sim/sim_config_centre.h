// Simulated config centre: a SimServer whose handlers read each request
// body with the schema's generated message classes and build each reply
// frame the same way, naming for each command the message it expects. It
// shares nothing with the client's per-command codec: the frame header is
// read by SimServer's own reader and written by ccFrame().
//
// It answers the calls a client makes while connecting (redundancy status,
// the text commands "cmdtype=read_cc_addr;" and "cmdtype=read_version;",
// login, the data-node catalogue, server time, the security commands) from
// a small in-memory store. Tags live in the store of sim_cc_tags.h (tags()).
// Other operations are added with serve().
#ifndef QDSIM_CONFIG_CENTRE_H
#define QDSIM_CONFIG_CENTRE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "proto_comm.pb.h"
#include "proto_qd3.pb.h"
#include "sim/sim_cc_security.h"
#include "sim/sim_cc_tags.h"
#include "sim/sim_server.h"

namespace qdsim {

// Command codes of the config centre that this simulation answers itself.
constexpr int32_t kCcCmdLogin = 200;
constexpr int32_t kCcCmdModifyPassword = 201;
constexpr int32_t kCcCmdResetPassword = 202;
constexpr int32_t kCcCmdCurrentUserName = 220;
constexpr int32_t kCcCmdAuthOfUser = 229;
constexpr int32_t kCcCmdServerTime = 400;
constexpr int32_t kCcCmdAllDataNodes = 401;
constexpr int32_t kCcCmdDataNode = 404;
constexpr int32_t kCcCmdDataNodeIdByName = 405;
constexpr int32_t kCcCmdText = 450;
// (kCcCmdQueryRyStatus, 451, is built into SimServer.)

// Result codes this simulation gives (the client passes them on unchanged).
constexpr int32_t kCcNotFound = 119998;         // no such data node
constexpr int32_t kCcUnknownUser = 119585;      // login with an unknown user name
constexpr int32_t kCcBadPassword = 119587;      // login with a wrong password
constexpr int32_t kCcNotLoggedIn = 119995;      // the current user asked on a connection that has not logged in
constexpr int32_t kCcBadRequest = 119501;       // a request body of the wrong shape
constexpr int32_t kCcBadFrame = 116204;         // a request body that is not the command's message

// A request that has no body.
struct NoInput {};
// A reply that is a result code only.
struct NoOutput {};

// How a reply carries its body.
enum class CcReply {
    BodyOnSuccess,  // the body when the result is 0, else the header alone
    BodyAlways,     // the body in every reply, the result beside it
};

class SimConfigCentre {
public:
    // A config centre of its own on ip:port (0 picks a free port).
    explicit SimConfigCentre(const std::string& ip = "127.0.0.1", uint16_t port = 0);
    // Installs the handlers on a config-centre server owned elsewhere; the
    // server must outlive its use (the handlers share the store, not this).
    explicit SimConfigCentre(SimServer& server);
    // The backup of a host/backup pair on a server owned elsewhere: it shares
    // the host's store (users, catalogue, tags) as a replicated centre would,
    // and both answer "cmdtype=read_cc_addr;" with the host's and this
    // server's address. The roles are SimPair's.
    SimConfigCentre(SimServer& server, SimConfigCentre& host);
    SimConfigCentre(const SimConfigCentre&) = delete;
    SimConfigCentre& operator=(const SimConfigCentre&) = delete;

    SimServer& server() { return *server_; }
    const std::string& ip() const { return server_->ip(); }
    uint16_t port() const { return server_->port(); }

    // ---- store
    void addUser(const std::string& name, const std::string& password);
    // Adds a data node; an id of 0 gets the next free id. Returns the id.
    uint32_t addDataNode(proto::DataNode node);
    // The same from any record with the field names of the client's data-node
    // class (nID, strName, strDesc, strMachineName, strBakMachineName,
    // strAddress, nPort, strBakAddress, nBakPort, nTagCapacity).
    template <class Record, class = decltype(std::declval<const Record&>().strBakMachineName)>
    uint32_t addDataNode(const Record& r)
    {
        proto::DataNode n;
        n.set_id(r.nID);
        n.set_name(r.strName);
        n.set_desc(r.strDesc);
        n.set_machine_name(r.strMachineName);
        n.set_bak_machine_name(r.strBakMachineName);
        n.set_address(r.strAddress);
        n.set_port(r.nPort);
        n.set_bak_address(r.strBakAddress);
        n.set_bak_port(r.nBakPort);
        n.set_tag_capacity(r.nTagCapacity);
        return addDataNode(std::move(n));
    }
    std::vector<proto::DataNode> dataNodes() const;
    // Removes one data node; false when there is none with that id.
    bool removeDataNode(uint32_t id);
    void clearDataNodes();
    // Addresses answered to "cmdtype=read_cc_addr;" (empty: key left out).
    // Default: the server's own address as host, no backup.
    void setOwnAddresses(const std::string& host, const std::string& backup);
    // Value answered to "cmdtype=read_version;" under "tag_version".
    void setTagVersion(const std::string& version);
    // Answer of a text command (a built-in one too, which it then replaces):
    // fn gets the whole command text and returns the result code, filling
    // the answer text.
    void setTextCommand(const std::string& cmdtype,
                        std::function<int(const std::string& command, std::string& answer)> fn);
    // Fixed server time (seconds, milliseconds); by default the clock's.
    void setServerTime(int32_t sec, int16_t msec);
    // The user of the last successful login on any connection ("" before).
    // The current-user query answers each connection with its own login.
    std::string loggedInUser() const;
    // The password the store holds for a user ("" for none).
    std::string passwordOf(const std::string& name) const;
    // Right value of a user for an authorisation item (unknown: 0).
    void setRight(const std::string& user, const std::string& item, uint32_t value);
    // The security store (users, groups, rights, resource groups, trusts,
    // access rules, management security) and what it decoded.
    SimCcSecurity& security();
    // The tag store (its changes raise the tag version by one).
    SimCcTags& tags() { return *tags_; }

    // ---- handler table. In is the command's request message (NoInput for a
    // request without body), Out its reply message (NoOutput for a reply that
    // is a result only). fn(request, reply content) returns the result code;
    // fn may also take the logged Request first. A request body that does
    // not parse as In, or whose header announces another length than the
    // bytes that came, is answered with kCcBadFrame.
    template <class In, class Out, class Fn>
    void serve(int32_t command, Fn fn, CcReply shape = CcReply::BodyOnSuccess)
    {
        server_->setHandler(command, [command, fn, shape](const Request& r) -> Reply {
            In in{};
            if (r.bodySize < 0 || size_t(r.bodySize) != r.body.size() || !readBody(r.body, in))
                return ccFrame(command, kCcBadFrame);
            Out out{};
            int32_t result = 0;
            if constexpr (std::is_invocable_v<const Fn&, const Request&, const In&, Out&>)
                result = fn(r, in, out);
            else
                result = fn(in, out);
            if constexpr (std::is_same_v<Out, NoOutput>) {
                return ccFrame(command, result);
            } else {
                if (result != 0 && shape == CcReply::BodyOnSuccess)
                    return ccFrame(command, result);
                return ccFrame(command, result, bodyBytes(out));
            }
        });
    }

    // A message as the body of a frame: its serialised bytes.
    static Bytes bodyBytes(const google::protobuf::MessageLite& m)
    {
        Bytes b(m.ByteSizeLong());
        if (!b.empty())
            m.SerializeToArray(b.data(), int(b.size()));
        return b;
    }

private:
    static bool readBody(const Bytes&, NoInput&) { return true; }
    // The body runs to the end of the frame; an empty body is the message
    // with no field set (which fails when the message has required fields).
    static bool readBody(const Bytes& body, google::protobuf::MessageLite& m)
    {
        return m.ParseFromArray(body.data(), int(body.size()));
    }

    struct State;
    void install();

    std::unique_ptr<SimServer> owned_;
    SimServer* server_ = nullptr;
    std::shared_ptr<State> state_;
    std::shared_ptr<SimCcTags> tags_;
};

}  // namespace qdsim

#endif
