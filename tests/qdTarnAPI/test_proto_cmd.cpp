// Per-command codec, swept over every operation: which of the four functions
// exist, what each request frame carries, and what the server's reply frames
// carry on success and failure. The table below is kept by the test, apart
// from the library's own, so a slip in either shows up as a mismatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include "QD3Proto.h"
#include "proto_comm.pb.h"
#include "proto_qd3.pb.h"
#include "qdTarnAPI/proto_test_util.h"

using namespace qd3;
using namespace qd3::qdproto;
typedef CQD3Proto::Buffer Buffer;

namespace {

// Requests carry the time-out in the header's val field, the same field in which replies carry
// their result. The value 7 differs from both results used below, so a mix-up of the two shows.
const int kTimeout = 7;
// The result given to the reply encoders for the failure case. Client decoders are expected to
// hand it back unchanged, except for the codes in FailureReadsAsShort.
const int kFailure = 119501;
// What a decoder returns for a frame too short to hold its length prefix, and what some decoders
// return for a reply without a body.
const int kShort = 116201;

// ---- Sample inputs and outputs: never empty, so every body is present ----

template <class T>
struct Sample {
    // A default-made object serves for the value classes. Their encoders are still expected to
    // write a body from it, which RequestCarriesCodeTimeoutAndBody asserts.
    static T get() { return T(); }
};
template <class T>
struct Sample<std::vector<T>> {
    // An empty list would encode as a header alone and leave the body unchecked. Two elements also
    // exercise the repetition, so a list of strings becomes ab, ab.
    static std::vector<T> get() { return {Sample<T>::get(), Sample<T>::get()}; }
};
template <>
struct Sample<std::string> {
    static std::string get() { return "ab"; }
};
template <>
struct Sample<uint32> {
    static uint32 get() { return 9; }
};
template <>
struct Sample<int32> {
    // A negative number makes the codec go through the ten-byte varint form, which a small
    // positive sample would not reach.
    static int32 get() { return -3; }
};
template <>
struct Sample<Buffer> {
    // These bytes go out unframed in the configuration file reply, where ReplyFramesByKind expects
    // to find exactly cfg as the body.
    static Buffer get() { return {'c', 'f', 'g'}; }
};

// ---- Function shapes, found from the signatures ----

struct Half1 {
    char shape = 0;  // N none, I input, U user name and input, M mark code and strings
    // Left empty when the operation has no such function. HalvesExistAsListed reads that
    // emptiness, and calling an empty std::function would throw.
    std::function<Buffer(int nCode)> encode;
};

// MemberOrNull yields nullptr for a missing function, and overload resolution then lands here. A
// function whose signature fits none of the overloads stops the build instead of being skipped.
inline Half1 Wrap1(std::nullptr_t) { return {}; }
inline Half1 Wrap1(void (*f)(int, Buffer&))
{
    // The buffer starts with three x bytes to prove that the encoder replaces old content. If it
    // appended, the length prefix would read 78 78 78 and so be at least 7895160, far beyond the
    // frame, and Split would reject it.
    return {'N', [f](int) { Buffer b(3, 'x'); f(kTimeout, b); return b; }};
}
// In is deduced from the function pointer, so the matching Sample is picked without the table
// naming any C++ type.
template <class In>
Half1 Wrap1(void (*f)(int, const In&, Buffer&))
{
    return {'I', [f](int) { Buffer b(3, 'x'); f(kTimeout, Sample<In>::get(), b); return b; }};
}
// The user name is a separate argument ahead of the input. It is never empty here, so it has to
// appear in the encoded body.
template <class In>
Half1 Wrap1(void (*f)(int, const std::string&, const In&, Buffer&))
{
    return {'U', [f](int) { Buffer b(3, 'x'); f(kTimeout, "user", Sample<In>::get(), b); return b; }};
}
// One mark function serves two command codes, so the code is an argument here while the other
// shapes have it built in. The time-out comes first and the code second.
inline Half1 Wrap1(void (*f)(int, int, const std::vector<std::string>&, Buffer&))
{
    return {'M', [f](int nCode) {
                Buffer b(3, 'x');
                f(kTimeout, nCode, Sample<std::vector<std::string>>::get(), b);
                return b;
            }};
}

// _2 is checked by decoding what _1 wrote and encoding the result again with
// _1: the two frames must be equal.
struct Half2 {
    // Returns what _2 returned and leaves the second encoding in again. The caller compares that
    // frame with the request.
    std::function<int(const Buffer& request, int nCode, Buffer& again)> roundTrip;
};

// The second parameter takes any type because _1 may well exist where _2 does not, as for code
// 356.
template <class F1>
Half2 Wrap2(std::nullptr_t, F1) { return {}; }
// There is no input to carry over, so the second frame depends on _1 alone. The check that matters
// in this shape is that _2 returns 0.
inline Half2 Wrap2(int (*f2)(const char*, int), void (*f1)(int, Buffer&))
{
    return {[f1, f2](const Buffer& req, int, Buffer& again) {
        const int r = f2(req.data(), static_cast<int>(req.size()));
        f1(kTimeout, again);
        return r;
    }};
}
template <class In>
Half2 Wrap2(int (*f2)(const char*, int, In&), void (*f1)(int, const In&, Buffer&))
{
    return {[f1, f2](const Buffer& req, int, Buffer& again) {
        // The input starts out value-initialised, so a field that _2 fails to read keeps its
        // default and the second frame differs from the first wherever the request held another
        // value.
        In in{};
        const int r = f2(req.data(), static_cast<int>(req.size()), in);
        f1(kTimeout, in, again);
        return r;
    }};
}
// This overload and the next differ only in where _2 puts the user name among its outputs, while
// _1 takes it before the input in both. An operation whose input were itself a std::string would
// match both overloads and be ambiguous.
template <class In>
Half2 Wrap2(int (*f2)(const char*, int, std::string&, In&),
            void (*f1)(int, const std::string&, const In&, Buffer&))
{
    return {[f1, f2](const Buffer& req, int, Buffer& again) {
        In in{};
        std::string user;
        const int r = f2(req.data(), static_cast<int>(req.size()), user, in);
        f1(kTimeout, user, in, again);
        return r;
    }};
}
template <class In>
Half2 Wrap2(int (*f2)(const char*, int, In&, std::string&),
            void (*f1)(int, const std::string&, const In&, Buffer&))
{
    // The decoder fills the input first and the user name second, so the arguments change places
    // between the two calls.
    return {[f1, f2](const Buffer& req, int, Buffer& again) {
        In in{};
        std::string user;
        const int r = f2(req.data(), static_cast<int>(req.size()), in, user);
        f1(kTimeout, user, in, again);
        return r;
    }};
}
// The decoder gives back the strings but not the command code, so the code of the table row is
// used for encoding again.
inline Half2 Wrap2(int (*f2)(const char*, int, std::vector<std::string>&),
                   void (*f1)(int, int, const std::vector<std::string>&, Buffer&))
{
    return {[f1, f2](const Buffer& req, int nCode, Buffer& again) {
        std::vector<std::string> in;
        const int r = f2(req.data(), static_cast<int>(req.size()), in);
        f1(kTimeout, nCode, in, again);
        return r;
    }};
}

struct Half3 {
    // These letters describe the order of the C++ parameters. They are not the reply kinds of the
    // table, where B means a body; ReplyFramesByKind translates between the two sets.
    char shape = 0;  // R result, I id, O output then buffer, B buffer then output, M mark
    std::function<Buffer(int nCode, int nResult)> encode;
};

inline Half3 Wrap3(std::nullptr_t) { return {}; }
inline Half3 Wrap3(void (*f)(int, Buffer&))
{
    // The command code is ignored because the function belongs to one operation and writes its own
    // code. The test's result goes in as the first argument.
    return {'R', [f](int, int r) { Buffer b(3, 'x'); f(r, b); return b; }};
}
inline Half3 Wrap3(void (*f)(int, unsigned int, Buffer&))
{
    // The id 42 is the one ReplyFramesByKind looks for as the body bytes 08 2a on success.
    return {'I', [f](int, int r) { Buffer b(3, 'x'); f(r, 42, b); return b; }};
}
template <class Out>
Half3 Wrap3(void (*f)(int, const Out&, Buffer&))
{
    return {'O', [f](int, int r) { Buffer b(3, 'x'); f(r, Sample<Out>::get(), b); return b; }};
}
// Some encoders take the buffer before the output. The position of the non-const Buffer reference
// is what separates this overload from the one above.
template <class Out>
Half3 Wrap3(void (*f)(int, Buffer&, const Out&))
{
    return {'B', [f](int, int r) { Buffer b(3, 'x'); f(r, b, Sample<Out>::get()); return b; }};
}
template <class Out>
Half3 Wrap3(void (*f)(int, int, const Out&, Buffer&))
{
    // The code comes before the result here, whereas the mark request takes its time-out before
    // the code. Both are plain ints, so the compiler would accept them swapped; the header checks
    // on cmd and val would not.
    return {'M', [f](int nCode, int r) { Buffer b(3, 'x'); f(nCode, r, Sample<Out>::get(), b); return b; }};
}

struct Half4 {
    std::function<int(const Buffer& reply)> decode;
};

inline Half4 Wrap4(std::nullptr_t) { return {}; }
inline Half4 Wrap4(int (*f)(const char*, int))
{
    return {[f](const Buffer& b) { return f(b.data(), static_cast<int>(b.size())); }};
}
template <class Out>
Half4 Wrap4(int (*f)(const char*, int, Out&))
{
    return {[f](const Buffer& b) {
        // The decoded output is dropped. Only the return value is tested through this wrapper, so
        // the output just has to be a valid object of the right type.
        Out out{};
        return f(b.data(), static_cast<int>(b.size()), out);
    }};
}

// The static member proto_<op>_<n> when it exists, else nullptr.
template <class Probe>
auto MemberOrNull(Probe probe)
{
    // The probe can be called only if its declared return type is valid, that is, if the member
    // exists. The if constexpr lets the two branches return different types. The null pointer
    // merely carries the class type and is never dereferenced.
    if constexpr (std::is_invocable<Probe, CQD3Proto*>::value)
        return probe(static_cast<CQD3Proto*>(nullptr));
    else
        return nullptr;
}
// The parameter has to be auto*, so that the member's name depends on a template argument and a
// missing member counts as not callable instead of breaking the build. A member with several
// overloads has no single address and would look missing too.
#define MEMBER(op, n)                                                                   \
    MemberOrNull([](auto* p) -> decltype(&std::remove_pointer_t<decltype(p)>::proto_##op##_##n) { \
        return &std::remove_pointer_t<decltype(p)>::proto_##op##_##n;                    \
    })

struct Row {
    int code;
    const char* op;
    const char* request;  // body message, "" for a header-only request
    char reply;           // R result, I id, B body, A always, F always with buffer first
    const char* replyMsg; // body message of B, A and F; "raw" for unframed bytes
    // Written out by hand, so that a function added to or dropped from the library fails
    // HalvesExistAsListed until the row is changed with it.
    const char* halves;   // which of _1.._4 exist
    Half1 h1;
    Half2 h2;
    Half3 h3;
    Half4 h4;
};

// The operation name is used twice, as text for messages and pasted into the member names. _2 is
// wrapped together with _1 because its round trip has to encode again.
#define ROW(code, op, request, reply, replyMsg, halves)                                         \
    Row{code, #op, request, reply, replyMsg, halves, Wrap1(MEMBER(op, 1)),                      \
        Wrap2(MEMBER(op, 2), MEMBER(op, 1)), Wrap3(MEMBER(op, 3)), Wrap4(MEMBER(op, 4))}

// code, operation, request body, reply kind, reply body, halves
const std::vector<Row>& Table()
{
    // Built on first use and shared by all the tests. Codes 11 and 13 name the same operation, as
    // do 12 and 14, so code and not op identifies a row.
    static const std::vector<Row> rows = {
        ROW(0, am3_add_tags, "VecMaskedTagOneAm", 'B', "VecIDWithError", "1234"),
        ROW(1, am3_modify_tags_prop, "VecMaskedTagOneAm", 'B', "VecInt32", "1234"),
        ROW(2, am3_query_tag_prop, "SingleUint32", 'B', "MaskedTagOneAm", "1234"),
        ROW(3, am3_query_specify_page_tags_cond, "TagQueryCondition", 'B', "MaskedTagsAm", "1234"),
        ROW(4, am3_add_group, "AmGroup", 'I', "", "1234"),
        ROW(5, am3_query_group_id, "AmGroup", 'I', "", "1234"),
        ROW(6, am3_delete_group, "SingleUint32", 'R', "", "1234"),
        ROW(7, am3_modify_group, "AmGroup", 'R', "", "1234"),
        ROW(8, am3_query_group, "SingleUint32", 'B', "AmGroup", "1234"),
        ROW(9, am3_query_group_child_items, "QueryGroupChildCondition", 'B', "VecUint32", "1234"),
        ROW(10, am3_query_group_related_datanodes, "QueryGroupChildCondition", 'B', "VecUint32", "1234"),
        ROW(11, add_mark_alarms_to_configcenter, "VecString", 'B', "VecInt32", "1234"),
        ROW(12, query_mark_alarms_to_configcenter, "VecString", 'B', "VecString", "1234"),
        ROW(13, add_mark_alarms_to_configcenter, "VecString", 'B', "VecInt32", "1234"),
        ROW(14, query_mark_alarms_to_configcenter, "VecString", 'B', "VecString", "1234"),

        ROW(50, ca3_add_tags, "VecMaskedTagOneCa", 'B', "VecIDWithError", "1234"),
        ROW(51, ca3_modify_tags_prop, "VecMaskedTagOneCa", 'B', "VecInt32", "1234"),
        ROW(52, ca3_query_tag_prop, "SingleUint32", 'B', "MaskedTagOneCa", "1234"),
        ROW(53, ca3_query_specify_page_tags_cond, "TagQueryCondition", 'B', "MaskedTagsCa", "1234"),

        ROW(100, ct3_add_collector, "Collector", 'I', "", "1234"),
        ROW(101, ct3_delete_collector, "SingleUint32", 'R', "", "1234"),
        ROW(102, ct3_query_all_collectors, "", 'B', "VecCollector", "1234"),
        ROW(103, ct3_query_collector, "SingleUint32", 'B', "Collector", "1234"),
        ROW(104, ct3_query_collector_id_by_name, "SingleString", 'I', "", "1234"),
        ROW(105, ct3_modify_collector, "Collector", 'R', "", "1234"),
        ROW(106, ct3_add_device, "Device", 'I', "", "1234"),
        ROW(107, ct3_delete_device, "SingleUint32", 'R', "", "1234"),
        ROW(108, ct3_query_device, "SingleUint32", 'B', "Device", "1234"),
        ROW(109, ct3_query_device_id_by_name, "Device", 'I', "", "1234"),
        ROW(110, ct3_query_devices_of_collector, "SingleUint32", 'B', "VecDevice", "1234"),
        ROW(111, ct3_modify_device, "Device", 'R', "", "1234"),
        ROW(112, ct3_add_scangroup, "ScanGroup", 'I', "", "1234"),
        ROW(113, ct3_delete_scangroup, "SingleUint32", 'R', "", "1234"),
        ROW(114, ct3_query_scangroup, "SingleUint32", 'B', "ScanGroup", "1234"),
        ROW(115, ct3_query_scan_group_id_by_name, "ScanGroup", 'I', "", "1234"),
        ROW(116, ct3_query_scangroups_of_device, "SingleUint32", 'B', "VecScanGroup", "1234"),
        ROW(117, ct3_modify_scangroup, "ScanGroup", 'R', "", "1234"),

        ROW(150, pt3_add_tags, "VecMaskedTagOnePt", 'B', "VecIDWithError", "1234"),
        ROW(151, pt3_modify_tags_prop, "VecMaskedTagOnePt", 'B', "VecInt32", "1234"),
        ROW(152, pt3_query_tag_prop, "SingleUint32", 'B', "MaskedTagOnePt", "1234"),
        ROW(153, pt3_query_specify_page_tags_cond, "TagQueryCondition", 'B', "MaskedTagsPt", "1234"),
        ROW(155, pt3_add_digitalset, "DigitalSet", 'R', "", "1234"),
        ROW(156, pt3_delete_digitalset, "SingleString", 'R', "", "1234"),
        ROW(157, pt3_modify_digitalset, "DigitalSetFull", 'R', "", "1234"),
        ROW(158, pt3_query_digitalset_all_state_infos, "DigitalSet", 'B', "VecDsStateInfo", "1234"),
        ROW(159, pt3_query_all_digitalsets, "", 'B', "VecDigitalSet", "1234"),
        ROW(160, pt3_get_collector_version, "SingleUint32", 'B', "SingleUint32", "1234"),
        ROW(161, pt3_get_collector_alter_report, "AlterReportQueryParam", 'B', "VecAlterReport", "1234"),

        ROW(200, sc3_login, "VecString", 'R', "", "1234"),
        ROW(201, sc3_modify_password, "VecString", 'R', "", "1234"),
        ROW(202, sc3_reset_password, "VecString", 'R', "", "1234"),
        ROW(203, sc3_add_user, "SecUser", 'R', "", "1234"),
        ROW(204, sc3_delete_user, "SingleString", 'R', "", "1234"),
        ROW(205, sc3_add_group, "SecGroup", 'R', "", "1234"),
        ROW(206, sc3_delete_group, "SingleString", 'R', "", "1234"),
        ROW(207, sc3_add_user_to_group, "VecString", 'R', "", "1234"),
        ROW(208, sc3_delete_user_from_group, "VecString", 'R', "", "1234"),
        ROW(209, sc3_modify_user_desc, "VecString", 'R', "", "1234"),
        ROW(210, sc3_modify_group_desc, "VecString", 'R', "", "1234"),
        ROW(211, sc3_query_all_users, "", 'B', "VecSecUser", "1234"),
        ROW(212, sc3_query_members_of_group, "SingleString", 'B', "VecSecUser", "1234"),
        ROW(213, sc3_query_all_groups, "", 'B', "VecSecGroup", "1234"),
        ROW(214, sc3_query_groups_of_user, "SingleString", 'B', "VecSecGroup", "1234"),
        ROW(215, sc3_query_manage_security, "SingleUint32", 'B', "SecItem", "1234"),
        ROW(216, sc3_modify_manage_security, "ExSecItem", 'R', "", "1234"),
        ROW(217, sc3_query_all_trusts, "", 'B', "VecSecTrust", "1234"),
        ROW(218, sc3_add_trust, "SecTrust", 'R', "", "1234"),
        ROW(219, sc3_delete_trust, "SingleString", 'R', "", "1234"),
        ROW(220, sc3_query_current_user_name, "", 'B', "SingleString", "1234"),
        ROW(221, sc3_add_auth_item, "SecAuth", 'R', "", "1234"),
        ROW(222, sc3_delete_auth_item, "SingleString", 'R', "", "1234"),
        ROW(223, sc3_modify_auth_item, "SecAuth", 'R', "", "1234"),
        ROW(224, sc3_add_auth_item_to_group, "VecString", 'R', "", "1234"),
        ROW(225, sc3_delete_auth_item_from_group, "VecString", 'R', "", "1234"),
        ROW(226, sc3_query_all_auth_items, "", 'B', "VecSecAuth", "1234"),
        ROW(227, sc3_query_auth_items_of_group, "SingleString", 'B', "VecSecAuth", "1234"),
        ROW(228, sc3_query_groups_of_auth_item, "SingleString", 'B', "VecSecGroup", "1234"),
        ROW(229, sc3_query_auth_of_user, "VecString", 'B', "SingleUint32", "1234"),
        ROW(230, sc3_add_resource_group, "SecResourceGroup", 'R', "", "1234"),
        ROW(231, sc3_delete_resource_group, "SingleString", 'R', "", "1234"),
        ROW(232, sc3_modify_resource_group, "SecResourceGroup", 'R', "", "1234"),
        ROW(233, sc3_query_all_resource_groups, "", 'B', "VecSecResourceGroup", "1234"),
        ROW(234, sc3_add_resource_group_to_group, "VecString", 'R', "", "1234"),
        ROW(235, sc3_delete_resource_group_from_group, "VecString", 'R', "", "1234"),
        ROW(236, sc3_query_resource_groups_of_group, "SingleString", 'B', "VecSecResourceGroup", "1234"),
        ROW(237, sc3_query_groups_of_resource_group, "SingleString", 'B', "VecSecGroup", "1234"),
        ROW(238, sc3_add_resource_groups_to_tags, "VecSecResourceGroupToTag", 'F', "VecInt32", "1234"),
        ROW(239, sc3_update_resource_groups_to_tags, "VecSecResourceGroupToTag", 'F', "VecInt32", "1234"),
        ROW(240, sc3_delete_resource_groups_from_tags, "VecSecResourceGroupToTag", 'F', "VecInt32", "1234"),
        ROW(241, sc3_query_resource_groups_of_tag, "SingleUint32", 'B', "VecSecResourceGroup", "1234"),
        ROW(242, sc3_query_tags_of_resource_group, "TagQueryFromResourcegroup", 'B', "VecUint32", "1234"),
        ROW(243, sc3_query_tags_of_user, "TagQueryFromUser", 'B', "VecUint32", "1234"),
        ROW(244, sc3_query_all_ac_rules, "", 'B', "VecSecACRule", "1234"),
        ROW(245, sc3_add_ac_rule, "SecACRule", 'R', "", "1234"),
        ROW(246, sc3_delete_ac_rule, "SingleString", 'R', "", "1234"),

        ROW(250, spc3_add_tags, "VecMaskedTagOneSpc", 'B', "VecIDWithError", "1234"),
        ROW(251, spc3_modify_tags_prop, "VecMaskedTagOneSpc", 'B', "VecInt32", "1234"),
        ROW(252, spc3_query_tag_prop, "SingleUint32", 'B', "MaskedTagOneSpc", "1234"),
        ROW(253, spc3_query_specify_page_tags_cond, "TagQueryCondition", 'B', "MaskedTagsSpc", "1234"),
        ROW(300, st3_add_tags, "VecMaskedTagOneSt", 'B', "VecIDWithError", "1234"),
        ROW(301, st3_modify_tags_prop, "VecMaskedTagOneSt", 'B', "VecInt32", "1234"),
        ROW(302, st3_query_tag_prop, "SingleUint32", 'B', "MaskedTagOneSt", "1234"),
        ROW(303, st3_query_specify_page_tags_cond, "TagQueryCondition", 'B', "MaskedTagsSt", "1234"),

        ROW(350, tag3_delete_tags, "VecUint32", 'B', "VecInt32", "1234"),
        ROW(351, tag3_query_tag_num_cond, "VecFilterItem", 'B', "SingleInt32", "1234"),
        ROW(352, tag3_query_tags_basic_info_by_name, "TagQueryTagsBasicInfoByNameIn", 'B',
            "VecTagBasicInfoWithError", "1234"),
        ROW(353, tag3_query_specify_page_tags_cond, "TagQueryTagsCondIn", 'B', "TagQueryTagsCondOut", "1234"),
        ROW(354, tag3_query_tags_common_prop, "TagQueryTagsCommonPropIn", 'B', "TagQueryTagsCommonPropOut",
            "1234"),
        ROW(355, tag3_query_all_tags_prop, "TagQueryAllTagsPropIn", 'B', "TagQueryTagsCondOut", "12"),
        ROW(356, tag3_query_all_tags_prop_ex, "TagQueryAllTagsPropIn", 'B', "MaskedTagsPt", "13"),
        ROW(357, tag3_update_tagnames, "TagUpdateTagNamesIn", 'F', "VecInt32", "1234"),
        ROW(358, tag3_query_tag_num_cond_access, "TagNumQueryAccess", 'B', "SingleInt32", "1234"),
        ROW(359, tag3_query_specify_page_tags_cond_access, "TagQueryTagsCondAccessIn", 'B',
            "TagQueryTagsCondOut", "1234"),
        ROW(360, tag3_query_tagnames_history, "TagQueryTagNameHistoryIn", 'B', "VecTagNameHistory", "1234"),

        ROW(400, ut3_get_server_ms_time, "", 'A', "Time", "1234"),
        ROW(401, ut3_query_all_datanodes, "", 'B', "VecDataNode", "1234"),
        ROW(402, ut3_add_datanode, "DataNode", 'I', "", "1234"),
        ROW(403, ut3_modify_datanode, "DataNode", 'R', "", "1234"),
        ROW(404, ut3_query_datanode, "SingleUint32", 'B', "DataNode", "1234"),
        ROW(405, ut3_query_datanode_id_by_name, "SingleString", 'I', "", "1234"),
        ROW(406, ut3_delete_datanode, "SingleUint32", 'R', "", "1234"),
        ROW(450, cc3_cmd, "SingleString", 'B', "SingleString", "1234"),
        ROW(451, cc3_query_ry_status, "", 'B', "SingleInt32", "134"),
        ROW(452, cc3_ry_sql, "SingleString", 'R', "", "1234"),
        ROW(500, cs3_backup_config_file, "", 'B', "raw", "1234"),

        ROW(550, cloud_add_tags, "VecMaskedTagOneCloud", 'A', "VecInt32", "1234"),
        ROW(551, cloud_delete_tags, "VecString", 'B', "VecInt32", "1234"),
        ROW(552, cloud_query_specify_page_tags_cond, "TagQueryCondition", 'B', "MaskedTagsCloud", "1234"),
        ROW(600, big_data_add_tags, "VecMaskedTagOneBigData", 'A', "VecInt32", "1234"),
        ROW(601, big_data_delete_tags, "VecString", 'B', "VecInt32", "1234"),
        ROW(602, big_data_query_specify_page_tags_cond, "TagQueryCondition", 'B', "MaskedTagsBigData", "1234"),
        ROW(603, big_data_modify_tags_prop, "VecMaskedTagOneBigData", 'B', "VecInt32", "1234"),
    };
    return rows;
}

// Replies read with SingleUint32 / SingleInt32 / raw-buffer decoders: a
// failure reply has no body, which those decoders refuse.
bool FailureReadsAsShort(int code)
{
    // This list has to follow the table: a row whose reply body is SingleUint32, SingleInt32 or
    // raw belongs here. Code 400 does not, as its reply carries a body even on failure.
    for (int c : {160, 229, 351, 358, 451, 500})
        if (c == code)
            return true;
    return false;
}

// ---- Frame reading, independent of the codec ----

struct Frame {
    bool ok = false;
    proto::Header header;
    std::string body;  // the bytes after the header
};

// A frame is a four-byte little-endian header length H, then H header bytes, then the body. With
// 09 00 00 00 in front, the header takes bytes 4 to 12 and the body starts at byte 13. On failure
// ok stays false and the callers stop there.
Frame Split(const Buffer& b)
{
    Frame f;
    if (b.size() < 4)
        return f;
    // Each char goes through uint8 first, since a signed char such as 0xcd would fill the higher
    // bits with ones. The top byte is widened to uint32 before the shift so that it does not run
    // into the sign bit of an int.
    const uint32 h = static_cast<uint8>(b[0]) | static_cast<uint8>(b[1]) << 8 |
                     static_cast<uint8>(b[2]) << 16 | static_cast<uint32>(static_cast<uint8>(b[3])) << 24;
    // The size is at least 4 here, so the subtraction cannot wrap. The length is tested before the
    // parse, which keeps the parser inside the buffer.
    if (h > b.size() - 4 || !f.header.ParseFromArray(b.data() + 4, static_cast<int>(h)))
        return f;
    // Everything after the header is taken, whatever body_size says. The callers compare the two,
    // so stray trailing bytes are noticed.
    f.body.assign(b.data() + 4 + h, b.size() - 4 - h);
    f.ok = true;
    return f;
}

// The body parses as the named message, with nothing left over or unknown.
::testing::AssertionResult BodyIs(const std::string& body, const std::string& name)
{
    // The lookup goes by name at run time, so a misspelt message name in the table is reported as
    // a failed assertion and not as a build error.
    const auto* desc =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("proto." + name);
    if (desc == nullptr)
        return ::testing::AssertionFailure() << "no message " << name;
    // New gives the caller ownership of the message, hence the unique_ptr. The prototype itself
    // stays with the factory.
    std::unique_ptr<google::protobuf::Message> msg(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc)->New());
    if (!msg->ParseFromString(body))
        return ::testing::AssertionFailure() << "body does not parse as " << name;
    // Bytes of another message can still parse, because protobuf sets aside fields it does not
    // know. Finding any here means that the table or the encoder names the wrong message.
    if (!msg->GetReflection()->GetUnknownFields(*msg).empty())
        return ::testing::AssertionFailure() << "body has fields " << name << " does not know";
    // Writing the message again must give the same bytes, which catches a single field sent twice.
    // For example 08 01 08 02 parses as the value 2 but is written back as 08 02.
    if (msg->SerializeAsString() != body)
        return ::testing::AssertionFailure() << "body is not exactly one " << name;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(ProtoCmdTable, CoversEveryCodeWithACodecOnce)
{
    // 137 codes less the five reserved ones; the marks share two operations.
    std::vector<int> codes;
    std::vector<std::string> ops;
    for (const Row& r : Table()) {
        codes.push_back(r.code);
        // An operation is added the first time it is met, so the two mark operations that appear
        // under two codes each count once: 132 rows give 130 names.
        if (std::find(ops.begin(), ops.end(), r.op) == ops.end())
            ops.push_back(r.op);
    }
    EXPECT_EQ(codes.size(), 132u);
    EXPECT_EQ(ops.size(), 130u);
    for (int reserved : {118, 119, 120, 154, 553})
        EXPECT_EQ(std::count(codes.begin(), codes.end(), reserved), 0);
    // The spellings BYB and QUERRY are the declared names of these enumerators, and callers have
    // to write them that way.
    EXPECT_EQ(ipc::CT_QUERY_SCAN_GROUP_ID_BYB_NAME, 115);
    EXPECT_EQ(ipc::SC_QUERRY_MANAGE_SECURITY, 215);
    // Reserved codes keep their numbers though no codec uses them.
    EXPECT_EQ(ipc::CT_QUERY_COLLECTORS_STATUS, 118);
    EXPECT_EQ(ipc::CT_QUERY_DEVICES_STATUS, 119);
    EXPECT_EQ(ipc::CT_GET_STATUS_UPDATE_INTERVAL, 120);
    EXPECT_EQ(ipc::PT_QUERY_TAG_TYPE, 154);
    EXPECT_EQ(ipc::CLOUD_QEL_MODIFY_TAGS_PROP, 553);
    EXPECT_EQ(ipc::BIG_DATA_QEL_MODIFY_TAGS_PROP, 603);
    // The value 0 is also what the sweep below expects as proto_class in every request and reply
    // header.
    EXPECT_EQ(ipc::TARN_API, 0);
    EXPECT_EQ(ipc::SYNC_API, 1);
    EXPECT_EQ(sizeof(ipc::QD3_ENUM), 4u);
}

// Compares both ways: a listed function that is missing fails, and so does an existing one that is
// not listed. For code 356 with halves 13, _2 and _4 must be absent.
static void HalvesExistAsListed(const Row& r)
{
    const std::string halves = r.halves;
    EXPECT_EQ(static_cast<bool>(r.h1.encode), halves.find('1') != std::string::npos);
    EXPECT_EQ(static_cast<bool>(r.h2.roundTrip), halves.find('2') != std::string::npos);
    EXPECT_EQ(static_cast<bool>(r.h3.encode), halves.find('3') != std::string::npos);
    EXPECT_EQ(static_cast<bool>(r.h4.decode), halves.find('4') != std::string::npos);
}

// The ASSERT macros return from this helper alone, so one bad row ends its own checks and the
// sweep goes on to the next.
static void RequestCarriesCodeTimeoutAndBody(const Row& r)
{
    ASSERT_TRUE(r.h1.encode);
    const Buffer req = r.h1.encode(r.code);
    const Frame f = Split(req);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.header.proto_class(), 0);
    EXPECT_EQ(f.header.cmd(), r.code);
    EXPECT_EQ(f.header.val(), kTimeout);
    EXPECT_EQ(f.header.body_size(), static_cast<int>(f.body.size()));

    const std::string request = r.request;
    // An empty message name in the table means that the operation takes no input, so the function
    // shape must be N as well and the frame ends with the header.
    if (request.empty()) {
        EXPECT_EQ(r.h1.shape, 'N');
        EXPECT_TRUE(f.body.empty()) << "header-only request is exactly 4 + H bytes";
        return;
    }
    ASSERT_FALSE(f.body.empty());
    EXPECT_TRUE(BodyIs(f.body, request));
    // The four mark codes take the code as an argument, and the two access messages carry a user
    // name. All other requests with a body must have the plain input shape.
    const bool marks = r.code >= 11 && r.code <= 14;
    const bool access = request == "TagNumQueryAccess" || request == "TagQueryTagsCondAccessIn";
    EXPECT_EQ(r.h1.shape, marks ? 'M' : access ? 'U' : 'I');
}

static void ServerReadsTheRequestBack(const Row& r)
{
    // Codes 356 and 451 have no _2, so there is nothing to read back for them.
    if (!r.h2.roundTrip)
        return;  // no server request decoder
    const Buffer req = r.h1.encode(r.code);
    Buffer again;
    EXPECT_EQ(r.h2.roundTrip(req, r.code, again), 0);
    // Comparing frames avoids needing an equality operator on each value class. A field that is
    // lost or changed on the way shows up as different bytes.
    EXPECT_EQ(again, req) << "what _2 read, encoded again with _1, differs";
}

static void ReplyFramesByKind(const Row& r)
{
    // Code 355 has no _3, so its row ends here.
    if (!r.h3.encode)
        return;  // no server reply encoder
    const bool marks = r.code >= 11 && r.code <= 14;
    // Pairs of reply kind and expected function shape, read two at a time. Kind B maps to shape O,
    // output then buffer, while kind F maps to shape B, buffer then output.
    const char shapes[] = {'R', 'R', 'I', 'I', 'B', 'O', 'A', 'O', 'F', 'B'};
    char shape = 0;
    for (size_t i = 0; i < sizeof(shapes); i += 2)
        if (shapes[i] == r.reply)
            shape = shapes[i + 1];
    EXPECT_EQ(r.h3.shape, marks ? 'M' : shape);

    const std::string replyMsg = r.replyMsg;
    for (int result : {0, kFailure}) {
        SCOPED_TRACE(result);
        const Frame f = Split(r.h3.encode(r.code, result));
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.header.proto_class(), 0);
        EXPECT_EQ(f.header.cmd(), r.code);
        EXPECT_EQ(f.header.val(), result);
        EXPECT_EQ(f.header.body_size(), static_cast<int>(f.body.size()));
        const bool always = r.reply == 'A' || r.reply == 'F';
        if (r.reply == 'R' || (result != 0 && !always)) {
            EXPECT_TRUE(f.body.empty());
        } else if (r.reply == 'I') {
            // 08 is the tag of field 1 as a varint, and 2a is the id 42 passed in by Wrap3.
            EXPECT_EQ(ToHex(f.body), "08 2a");
        } else if (replyMsg == "raw") {
            // These bytes are the reply body as they stand, with no message around them, so BodyIs
            // cannot be applied.
            EXPECT_EQ(f.body, "cfg");
        } else {
            ASSERT_FALSE(f.body.empty());
            EXPECT_TRUE(BodyIs(f.body, replyMsg));
        }
    }
}

// Joins the two ends: the frame written by _3 goes straight into _4. It needs both functions, so
// codes 355 and 356 are passed over.
static void ClientReadsTheServersReply(const Row& r)
{
    if (!r.h3.encode || !r.h4.decode)
        return;  // the reply is read by another operation
    EXPECT_EQ(r.h4.decode(r.h3.encode(r.code, 0)), 0);
    // The decoder normally returns the header's val, so code 101 gives 119501. Code 351 gives
    // 116201 instead, because its number decoder refuses the missing body first.
    EXPECT_EQ(r.h4.decode(r.h3.encode(r.code, kFailure)), FailureReadsAsShort(r.code) ? kShort : kFailure);
    // Three bytes cannot hold even the four-byte length, so every client decoder has to report a
    // short frame whatever its reply kind.
    const Buffer three = {0x01, 0x00, 0x00};
    EXPECT_EQ(r.h4.decode(three), kShort);
}


TEST(ProtoCmdSweep, HalvesExistAsListed)
{
    for (const Row& r : Table()) {
        // The label, such as 351 tag3_query_tag_num_cond, is added to failures raised inside the
        // helper and is dropped at the end of each pass.
        SCOPED_TRACE(std::to_string(r.code) + " " + r.op);
        HalvesExistAsListed(r);
    }
}

TEST(ProtoCmdSweep, RequestCarriesCodeTimeoutAndBody)
{
    for (const Row& r : Table()) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.op);
        // The helper may share the test's name because gtest builds its class name from suite and
        // test together, so this call reaches the static function above.
        RequestCarriesCodeTimeoutAndBody(r);
    }
}

TEST(ProtoCmdSweep, ServerReadsTheRequestBack)
{
    for (const Row& r : Table()) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.op);
        ServerReadsTheRequestBack(r);
    }
}

// Uses the encoders alone and reads their frames with Split, so an error shared by _3 and _4
// cannot hide here as it could in the client test below.
TEST(ProtoCmdSweep, ReplyFramesByKind)
{
    for (const Row& r : Table()) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.op);
        ReplyFramesByKind(r);
    }
}

TEST(ProtoCmdSweep, ClientReadsTheServersReply)
{
    for (const Row& r : Table()) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.op);
        ClientReadsTheServersReply(r);
    }
}
