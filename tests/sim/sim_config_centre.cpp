/*
 * Registers the reply handlers of a simulated config centre and holds the in-memory store they
 * answer from. Each constructor ends up in install(), which hands serve() a lambda per command;
 * serve() parses the request body, runs the lambda and frames its result. The lambdas capture the
 * shared State, or the server pointer, but not the SimConfigCentre itself, so they go on working
 * after that object is gone. The setters below write the same State under its mutex, so a change
 * shows in the next reply. A backup centre shares the host's State and tag store, so both sides
 * answer alike.
 */
#include "sim/sim_config_centre.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace qdsim {

// Shared by the handlers and by both centres of a pair. mu guards the plain fields; calls into
// security are made without holding it.
struct SimConfigCentre::State {
    mutable std::mutex mu;
    std::shared_ptr<SimCcSecurity> security = std::make_shared<SimCcSecurity>();
    std::vector<proto::DataNode> nodes;
    // Stays above every id added so far and is not lowered by a removal.
    uint32_t nextNodeId = 1;
    std::string hostAddr;
    std::string backupAddr;
    std::string tagVersion = "1";
    std::map<std::string, std::function<int(const std::string&, std::string&)>> textCommands;
    bool fixedTime = false;
    int32_t sec = 0;
    int16_t msec = 0;
    std::string loggedIn;
    // The user each connection logged in as (server instance, connection
    // id): a real centre keeps one session per client, so a connection
    // never hears of another's login.
    std::map<std::pair<int, uint64_t>, std::string> sessions;
    // Keyed by user, then item.
    std::map<std::pair<std::string, std::string>, uint32_t> rights;

    // Takes no lock itself: the caller must hold mu, which is not recursive.
    std::string userOf(const Request& r) const
    {
        auto it = sessions.find({r.instance, r.conn});
        return it == sessions.end() ? std::string() : it->second;
    }
};

namespace {

// Value of key in a text of "key=value;" pairs, "" when absent.
std::string TextValue(const std::string& text, const std::string& key)
{
    // For "cmdtype=read_version;" the first piece ends at 20 and its '=' is at 7, which gives
    // "read_version" for the key "cmdtype".
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        // Splitting at the first '=' lets a value contain '=' itself. Pieces without '=' are
        // skipped, and the first matching key wins.
        if (eq != std::string::npos && pair.substr(0, eq) == key)
            return pair.substr(eq + 1);
        // After a last piece without ';' this lands beyond the text, which ends the loop.
        pos = end + 1;
    }
    return "";
}

// Appends "tag_version=1;" for the value "1". An empty value leaves the key out altogether, so a
// centre without a backup sends no backup_addr.
void AddPair(std::string& text, const std::string& key, const std::string& value)
{
    if (!value.empty())
        text += key + "=" + value + ";";
}

}  // namespace

// server_ reads owned_.get(), so owned_ must stay declared before it in the class.
SimConfigCentre::SimConfigCentre(const std::string& ip, uint16_t port)
    : owned_(SimServer::configCentre(ip, port)), server_(owned_.get()), state_(std::make_shared<State>())
{
    install();
}

SimConfigCentre::SimConfigCentre(SimServer& server) : server_(&server), state_(std::make_shared<State>())
{
    install();
}

// Taking over the host's tags_ before install() runs is what makes install() treat this centre as
// a backup. The addresses go into the shared State, so the host's answer changes too.
SimConfigCentre::SimConfigCentre(SimServer& server, SimConfigCentre& host)
    : server_(&server), state_(host.state_), tags_(host.tags_)
{
    install();
    setOwnAddresses(host.ip(), server.ip());
}

void SimConfigCentre::install()
{
    // Without a tag store yet, this centre has a fresh State of its own. A backup skips this, or
    // it would overwrite the host's address.
    if (!tags_)
        state_->hostAddr = server_->ip();
    std::shared_ptr<State> st = state_;
    // Redundancy is asked of this centre's own server, since the two sides of a pair differ there
    // although they share State.
    SimServer* srv = server_;

    // Redundancy status: 1 for the active side.
    serve<NoInput, proto::SingleInt32>(kCcCmdQueryRyStatus, [srv](const NoInput&, proto::SingleInt32& status) {
        status.set_value(srv->redundancyActive() ? 1 : 0);
        return 0;
    });

    serve<proto::SingleString, proto::SingleString>(
        kCcCmdText, [st](const proto::SingleString& in, proto::SingleString& out) {
            const std::string& command = in.value();
            const std::string cmdtype = TextValue(command, "cmdtype");
            std::string answer;
            std::function<int(const std::string&, std::string&)> custom;
            {
                std::lock_guard<std::mutex> lk(st->mu);
                // A command given its own answer (setTextCommand) takes it,
                // the built-in ones included.
                auto it = st->textCommands.find(cmdtype);
                if (it != st->textCommands.end()) {
                    custom = it->second;
                } else if (cmdtype == "read_cc_addr") {
                    AddPair(answer, "host_addr", st->hostAddr);
                    AddPair(answer, "backup_addr", st->backupAddr);
                } else if (cmdtype == "read_version") {
                    AddPair(answer, "tag_version", st->tagVersion);
                } else {
                    return int(kUnsupportedCommand);
                }
            }
            // Runs after the lock is released, so a custom command may call setters that take mu
            // without deadlocking. A non-zero result sends the header alone and drops the answer
            // text.
            const int rc = custom ? custom(command, answer) : 0;
            out.set_value(answer);
            return rc;
        });

    // Login: user name and password.
    // A refused login leaves the connection as it was.
    serve<proto::VecString, NoOutput>(
        kCcCmdLogin, [st](const Request& r, const proto::VecString& credentials, NoOutput&) {
            if (credentials.member_size() != 2)
                return int(kCcBadRequest);
            const std::string& user = credentials.member(0).value();
            // The password is checked before mu is taken; a non-zero code goes back to the client
            // as it is.
            const int rc = st->security->checkPassword(user, credentials.member(1).value());
            if (rc != 0)
                return rc;
            std::lock_guard<std::mutex> lk(st->mu);
            st->loggedIn = user;
            // A second login on the same connection replaces its user.
            st->sessions[{r.instance, r.conn}] = user;
            return 0;
        });

    // Password change with the old password: [user, old, new].
    serve<proto::VecString, NoOutput>(kCcCmdModifyPassword, [st](const proto::VecString& v, NoOutput&) {
        if (v.member_size() != 3)
            return int(kCcBadRequest);
        // The request carries the old password before the new one, while setPassword takes the new
        // one second and the old one last, by pointer.
        return int(st->security->setPassword(v.member(0).value(), v.member(2).value(), &v.member(1).value()));
    });
    // Password reset: [user, new].
    serve<proto::VecString, NoOutput>(kCcCmdResetPassword, [st](const proto::VecString& v, NoOutput&) {
        if (v.member_size() != 2)
            return int(kCcBadRequest);
        return int(st->security->setPassword(v.member(0).value(), v.member(1).value(), nullptr));
    });
    // The user of the asking connection's own login.
    serve<NoInput, proto::SingleString>(
        kCcCmdCurrentUserName, [st](const Request& r, const NoInput&, proto::SingleString& out) {
            std::lock_guard<std::mutex> lk(st->mu);
            const std::string user = st->userOf(r);
            if (user.empty())
                return int(kCcNotLoggedIn);
            out.set_value(user);
            return 0;
        });
    // A user's right for an item: [user, item]; the value travels in every
    // reply.
    serve<proto::VecString, proto::SingleUint32>(
        kCcCmdAuthOfUser, [st](const proto::VecString& v, proto::SingleUint32& out) {
            // Set before the checks because this reply carries its body even when the result is an
            // error.
            out.set_value(0);
            if (v.member_size() != 2)
                return int(kCcBadRequest);
            if (!st->security->hasUser(v.member(0).value()))
                return int(kCcUnknownUser);
            std::lock_guard<std::mutex> lk(st->mu);
            auto it = st->rights.find({v.member(0).value(), v.member(1).value()});
            // A known user without an entry gets 0 with a success result; an unknown user gets 0
            // beside kCcUnknownUser.
            out.set_value(it == st->rights.end() ? 0 : it->second);
            return 0;
        },
        CcReply::BodyAlways);
    // Nodes come in the order they were added; an empty catalogue is a success with no members.
    serve<NoInput, proto::VecDataNode>(kCcCmdAllDataNodes, [st](const NoInput&, proto::VecDataNode& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        for (const proto::DataNode& n : st->nodes)
            *out.add_member() = n;
        return 0;
    });

    serve<proto::SingleUint32, proto::DataNode>(
        kCcCmdDataNode, [st](const proto::SingleUint32& id, proto::DataNode& out) {
            std::lock_guard<std::mutex> lk(st->mu);
            for (const proto::DataNode& n : st->nodes)
                if (n.id() == id.value()) {
                    out = n;
                    return 0;
                }
            return int(kCcNotFound);
        });

    // Found: the id as a SingleUint32 body; not found: the header alone.
    serve<proto::SingleString, proto::SingleUint32>(
        kCcCmdDataNodeIdByName, [st](const proto::SingleString& name, proto::SingleUint32& id) {
            std::lock_guard<std::mutex> lk(st->mu);
            // Names are compared exactly, and the node added first wins if two share a name.
            for (const proto::DataNode& n : st->nodes)
                if (n.name() == name.value()) {
                    id.set_value(n.id());
                    return 0;
                }
            return int(kCcNotFound);
        });

    // The time travels in every reply.
    serve<NoInput, proto::Time>(
        kCcCmdServerTime,
        [st](const NoInput&, proto::Time& out) {
            std::lock_guard<std::mutex> lk(st->mu);
            // A fixed time stands still: each query gets the same value until it is set again.
            if (st->fixedTime) {
                out.set_sec(st->sec);
                out.set_msec(st->msec);
            } else {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                // 5250 ms becomes sec 5 and msec 250.
                out.set_sec(int32_t(ms / 1000));
                out.set_msec(int32_t(ms % 1000));
            }
            return 0;
        },
        CcReply::BodyAlways);

    SimCcSecurity::install(*this, st->security);
    SimCcTags::Centre view;
    // These callbacks lock mu themselves, so none may be called with it held. This one returns a
    // copy, which the tag store can read without the lock.
    view.nodes = [st] {
        std::lock_guard<std::mutex> lk(st->mu);
        return st->nodes;
    };
    view.user = [st](const Request& r) {
        std::lock_guard<std::mutex> lk(st->mu);
        return st->userOf(r);
    };
    // Any change of the tags moves the version on, so that clients drop
    // what they cached.
    view.changed = [st] {
        std::lock_guard<std::mutex> lk(st->mu);
        char* end = nullptr;
        const long long v = std::strtoll(st->tagVersion.c_str(), &end, 10);
        // The version is free text: "7" becomes "8", but text that is not wholly a number, such as
        // "7a", restarts at "1".
        st->tagVersion = std::to_string(*end == '\0' ? v + 1 : 1);
    };
    // A backup registers the host's existing store on its own server and drops the view built
    // above, as that store already has the host's.
    if (tags_)
        tags_->attach(*this);
    else
        tags_ = SimCcTags::install(*this, std::move(view));
}

void SimConfigCentre::addUser(const std::string& name, const std::string& password)
{
    state_->security->addUser(name, password);
}

SimCcSecurity& SimConfigCentre::security()
{
    return *state_->security;
}

// With a fresh store, two nodes with id 0 get 1 and 2; an explicit 10 then moves the count to 11,
// while an explicit 5 after that leaves it alone. A repeated id is appended all the same, and
// lookups then find the earlier node.
uint32_t SimConfigCentre::addDataNode(proto::DataNode node)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    if (node.id() == 0)
        node.set_id(state_->nextNodeId);
    if (node.id() >= state_->nextNodeId)
        state_->nextNodeId = node.id() + 1;
    state_->nodes.push_back(node);
    return node.id();
}

std::vector<proto::DataNode> SimConfigCentre::dataNodes() const
{
    std::lock_guard<std::mutex> lk(state_->mu);
    return state_->nodes;
}

// Takes out the first node with that id. The id count stays, so a later add with id 0 does not get
// the removed id again.
bool SimConfigCentre::removeDataNode(uint32_t id)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    auto& v = state_->nodes;
    auto it = std::find_if(v.begin(), v.end(), [id](const proto::DataNode& n) { return n.id() == id; });
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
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

// Registering the same cmdtype again replaces the earlier function. An empty function answers
// success with an empty text.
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

std::string SimConfigCentre::passwordOf(const std::string& name) const
{
    return state_->security->passwordOf(name);
}

// The user need not exist yet: the right is stored, but the query answers kCcUnknownUser until the
// security store knows the name.
void SimConfigCentre::setRight(const std::string& user, const std::string& item, uint32_t value)
{
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->rights[{user, item}] = value;
}

}  // namespace qdsim
