// Config-centre replies: every client-side reply decoder of the command
// table (picked by a 16-bit selector), the hand-written ones after them.
#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "QD3Proto.h"
#include "fuzz_input.h"

namespace qd3 {
namespace qdproto {
namespace {

using Decode = int (*)(const char*, int);
using Buffer = CQD3Proto::Buffer;

// Each form ends with a comma, so the expansions follow one another in the table with no separator
// of their own. T is unused here but stays in the list, because FZ_OP passes the same two
// arguments to whichever form it picks.
#define FZ_4_RESULT(op, T) [](const char* p, int n) { return CQD3Proto::proto_##op##_4(p, n); },
#define FZ_4_ID(op, T)                               \
    [](const char* p, int n) {                       \
        unsigned int id = 0;                         \
        return CQD3Proto::proto_##op##_4(p, n, id);  \
    },
// The out value is created afresh and value-initialised inside each call, so nothing decoded from
// one input carries over into the next.
#define FZ_4_BODY(op, T)                             \
    [](const char* p, int n) {                       \
        T out{};                                     \
        return CQD3Proto::proto_##op##_4(p, n, out); \
    },
#define FZ_4_ALWAYS(op, T) FZ_4_BODY(op, T)
#define FZ_4_ALWAYS_BUF(op, T) FZ_4_BODY(op, T)
// The rp column is pasted into the name of one of the forms above, so a new kind of reply in the
// command table needs an FZ_4_ macro with that exact suffix. The halves column picks the
// QD3PROTO_HAS_4_ wrapper in the same way.
#define FZ_OP(code, op, rq, rqStem, rqType, rp, rpStem, rpType, halves) \
    QD3PROTO_HAS_4_##halves(FZ_4_##rp(op, rpType))

// The lambdas capture nothing, which is what lets them convert to plain function pointers. A
// selector is tied to a position in this list: inserting or removing an operation makes a stored
// input run a different decoder.
const Decode kDecoders[] = {
    QD3PROTO_OPERATIONS(FZ_OP)
    [](const char* p, int n) {
        int auth = 0;
        return CQD3Proto::proto_sc3_query_auth_of_user_4(p, n, auth);
    },
    [](const char* p, int n) {
        std::vector<int32> out;
        return CQD3Proto::proto_add_mark_alarms_to_configcenter_4(p, n, out);
    },
    [](const char* p, int n) {
        std::vector<std::string> out;
        return CQD3Proto::proto_query_mark_alarms_to_configcenter_4(p, n, out);
    },
};

}  // namespace
}  // namespace qdproto
}  // namespace qd3

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A null handler silences protobuf's logging, which would otherwise print a line for many of
    // the malformed messages.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using qd3::qdproto::kDecoders;
    qdfuzz::Input in(data, size);
    const uint16_t sel = in.take<uint16_t>();
    auto m = in.rest();
    // The modulo keeps any selector inside the table: with 100 entries, selector 250 would run
    // entry 50. The decoder's result is ignored, since refusing a message is an ordinary outcome.
    kDecoders[sel % (sizeof kDecoders / sizeof kDecoders[0])](m.p(), m.len);
    return 0;
}
