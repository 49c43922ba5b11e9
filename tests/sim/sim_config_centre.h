// Simulated config centre: a SimServer whose handlers decode each request
// with the codec's server half (_2) and answer with its reply encoder (_3).
//
// It answers the calls a client makes while connecting (redundancy status,
// the text commands "cmdtype=read_cc_addr;" and "cmdtype=read_version;",
// login, the data-node catalogue, server time) from a small in-memory store.
// Other operations are added with serve(): the request decoder and reply
// encoder of the operation, and a function from the decoded request to a
// result code and the reply's content.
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

#include "QD3Proto.h"
#include "sim/sim_server.h"

namespace qdsim {

// Result codes this simulation gives (the client passes them on unchanged).
constexpr int32_t kCcNotFound = 119998;         // no such data node
constexpr int32_t kCcUnknownUser = 119585;      // login with an unknown user name
constexpr int32_t kCcBadPassword = 119587;      // login with a wrong password
constexpr int32_t kCcBadRequest = 119501;       // a request body of the wrong shape

// A request that has no body.
struct NoInput {};
// A reply that is a result code only.
struct NoOutput {};
// A request that carries a user name beside its input.
template <class In>
struct WithUser {
    std::string user;
    In value{};
};

namespace detail {

using CCBuffer = qd3::qdproto::CQD3Proto::Buffer;

// What a request decoder reads, found from its signature.
template <class Decoder>
struct RequestOf;
template <>
struct RequestOf<std::nullptr_t> {  // operations without a request decoder
    using type = NoInput;
    static int read(std::nullptr_t, const Bytes&, NoInput&) { return 0; }
};
template <>
struct RequestOf<int (*)(const char*, int)> {
    using type = NoInput;
    static int read(int (*f)(const char*, int), const Bytes& b, NoInput&)
    {
        return f(reinterpret_cast<const char*>(b.data()), int(b.size()));
    }
};
template <class In>
struct RequestOf<int (*)(const char*, int, In&)> {
    using type = In;
    static int read(int (*f)(const char*, int, In&), const Bytes& b, In& in)
    {
        return f(reinterpret_cast<const char*>(b.data()), int(b.size()), in);
    }
};
template <class In>
struct RequestOf<int (*)(const char*, int, std::string&, In&)> {
    using type = WithUser<In>;
    static int read(int (*f)(const char*, int, std::string&, In&), const Bytes& b, WithUser<In>& in)
    {
        return f(reinterpret_cast<const char*>(b.data()), int(b.size()), in.user, in.value);
    }
};
template <class In>
struct RequestOf<int (*)(const char*, int, In&, std::string&)> {
    using type = WithUser<In>;
    static int read(int (*f)(const char*, int, In&, std::string&), const Bytes& b, WithUser<In>& in)
    {
        return f(reinterpret_cast<const char*>(b.data()), int(b.size()), in.value, in.user);
    }
};

// What a reply encoder writes, found from its signature.
template <class Encoder>
struct ReplyOf;
template <>
struct ReplyOf<void (*)(int, CCBuffer&)> {  // result
    using type = NoOutput;
    static void write(void (*f)(int, CCBuffer&), int32_t, int result, const NoOutput&, CCBuffer& b)
    {
        f(result, b);
    }
};
template <>
struct ReplyOf<void (*)(int, unsigned int, CCBuffer&)> {  // id
    using type = unsigned int;
    static void write(void (*f)(int, unsigned int, CCBuffer&), int32_t, int result, const unsigned int& id,
                      CCBuffer& b)
    {
        f(result, id, b);
    }
};
template <class Out>
struct ReplyOf<void (*)(int, const Out&, CCBuffer&)> {  // body, or body always
    using type = Out;
    static void write(void (*f)(int, const Out&, CCBuffer&), int32_t, int result, const Out& out, CCBuffer& b)
    {
        f(result, out, b);
    }
};
template <class Out>
struct ReplyOf<void (*)(int, CCBuffer&, const Out&)> {  // body always, buffer first
    using type = Out;
    static void write(void (*f)(int, CCBuffer&, const Out&), int32_t, int result, const Out& out, CCBuffer& b)
    {
        f(result, b, out);
    }
};
template <class Out>
struct ReplyOf<void (*)(int, int, const Out&, CCBuffer&)> {  // alarm marks: code, then result
    using type = Out;
    static void write(void (*f)(int, int, const Out&, CCBuffer&), int32_t cmd, int result, const Out& out,
                      CCBuffer& b)
    {
        f(cmd, result, out, b);
    }
};
// A body encoder stands in for an operation without a reply encoder: the
// body on success, a header alone on failure, the operation's own code.
template <class Out>
struct ReplyOf<void (*)(int32, int32, int32, const Out&, CCBuffer&)> {
    using type = Out;
    static void write(void (*f)(int32, int32, int32, const Out&, CCBuffer&), int32_t cmd, int result,
                      const Out& out, CCBuffer& b)
    {
        if (result != 0)
            qd3::qdproto::CQD3Proto::ProtoErrorOnlyEncode(qd3::ipc::TARN_API, cmd, result, b);
        else
            f(qd3::ipc::TARN_API, cmd, 0, out, b);
    }
};

}  // namespace detail

class SimConfigCentre {
public:
    // A config centre of its own on ip:port (0 picks a free port).
    explicit SimConfigCentre(const std::string& ip = "127.0.0.1", uint16_t port = 0);
    // Installs the handlers on a config-centre server owned elsewhere; the
    // server must outlive its use (the handlers share the store, not this).
    explicit SimConfigCentre(SimServer& server);
    SimConfigCentre(const SimConfigCentre&) = delete;
    SimConfigCentre& operator=(const SimConfigCentre&) = delete;

    SimServer& server() { return *server_; }
    const std::string& ip() const { return server_->ip(); }
    uint16_t port() const { return server_->port(); }

    // ---- store
    void addUser(const std::string& name, const std::string& password);
    // Adds a data node; an id of 0 gets the next free id. Returns the id.
    uint32_t addDataNode(qd3::C3DataNode node);
    std::vector<qd3::C3DataNode> dataNodes() const;
    void clearDataNodes();
    // Addresses answered to "cmdtype=read_cc_addr;" (empty: key left out).
    // Default: the server's own address as host, no backup.
    void setOwnAddresses(const std::string& host, const std::string& backup);
    // Value answered to "cmdtype=read_version;" under "tag_version".
    void setTagVersion(const std::string& version);
    // Answer of another text command: fn gets the whole command text and
    // returns the result code, filling the answer text.
    void setTextCommand(const std::string& cmdtype,
                        std::function<int(const std::string& command, std::string& answer)> fn);
    // Fixed server time (seconds, milliseconds); by default the clock's.
    void setServerTime(int32_t sec, int16_t msec);
    // The user of the last successful login ("" before).
    std::string loggedInUser() const;

    // ---- handler table: decode is the operation's _2 (nullptr when it has
    // none), encode its _3 (or a body encoder for an operation without one);
    // fn(request, reply content) returns the result code. A request that
    // does not decode is answered with a header carrying the decoder's code.
    template <class Decoder, class Encoder, class Fn>
    void serve(int32_t command, Decoder decode, Encoder encode, Fn fn)
    {
        using Req = detail::RequestOf<Decoder>;
        using Rep = detail::ReplyOf<Encoder>;
        using In = typename Req::type;
        using Out = typename Rep::type;
        std::function<int(const In&, Out&)> call = std::move(fn);
        server_->setHandler(command, [command, decode, encode, call](const Request& r) -> Reply {
            detail::CCBuffer buf;
            In in{};
            const int rc = Req::read(decode, r.raw, in);
            if (rc != 0) {
                qd3::qdproto::CQD3Proto::ProtoErrorOnlyEncode(qd3::ipc::TARN_API, command, rc, buf);
            } else {
                Out out{};
                const int result = call(in, out);
                Rep::write(encode, command, result, out, buf);
            }
            return Bytes(buf.begin(), buf.end());
        });
    }

private:
    struct State;
    void install();

    std::unique_ptr<SimServer> owned_;
    SimServer* server_ = nullptr;
    std::shared_ptr<State> state_;
};

}  // namespace qdsim

#endif
