// Codec of the config-centre protocol. Every message, request or reply, is
// one frame:
//
//   offset 0      4 bytes   H, little-endian: length of the serialised header
//   offset 4      H bytes   proto::Header {proto_class, cmd, val, body_size}
//   offset 4 + H  body_size the body (a protobuf message or raw bytes), absent
//                           when body_size is 0
//
// All operations are static; the class keeps no state. Encoders write the
// whole frame into a caller-owned Buffer; decoders only read the caller's
// bytes and leave their value output untouched when they fail.
//
// The class is spread over several sources: QD3Proto_frame.cpp holds the
// frame itself; the typed body codecs and the per-command functions live in
// sources of their own and build on EncodeFrame / DecodeFrame.
#ifndef QDTARN_QD3PROTO_H
#define QDTARN_QD3PROTO_H

#include <string>
#include <vector>

#include "data_types.h"
#include "os/os_language.h"
#include "ProtoHeader.h"
#include "QD3ProtoHolders.h"
#include "QD3ProtoTable.h"
#include "ipc_qd3.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

namespace qd3 {
namespace qdproto {

// Codec results (0 is success).
enum {
    QD3PROTO_ERR_SHORT = 116201,  // frame of 4 bytes or fewer, or a missing single value
    QD3PROTO_ERR_PARSE = 116204,  // header or body does not parse, or lies outside the buffer
};

class CQD3Proto {
public:
    typedef std::vector<char> Buffer;

    CQD3Proto() {}
    ~CQD3Proto() {}

    // Character set of the caller's text in every later encode and decode.
    static void SetCharSet(QD_OS_CHARSET c);

    // ---- Frame: header-only, error-only, error-and-id, raw buffer ----

    static void ProtoHeaderEncode(int32 nProtoClass, int32 nCmd, int32 nValue, Buffer& buf);
    // Frames header as given (its nBodySize included) and appends no body.
    static void ProtoHeaderEncode(const CProtoHeader& header, Buffer& buf);
    // Clears header first, so it stays cleared when the frame is refused.
    static int32 ProtoHeaderDecode(const char* pBuf, int32 nBufSize, CProtoHeader& header);

    static void ProtoErrorOnlyEncode(int32 nProtoClass, int32 nCmd, int32 nErrCode, Buffer& buf);
    // The frame's own code when it is bad, else the header's val; a body is ignored.
    static int32 ProtoErrorOnlyDecode(const char* pBuf, int32 nBufSize);

    // A non-zero nErrCode gives an error-only frame, else val 0 and a
    // SingleUint32 body holding nID.
    static void ProtoErrorAndIDEncode(int32 nProtoClass, int32 nCmd, int32 nErrCode, uint32 nID,
                                      Buffer& buf);
    // nValue gets the header's val; nID the body's value when there is a body.
    static int32 ProtoErrorAndIDDecode(const char* pBuf, int32 nBufSize, int32& nValue, uint32& nID);

    static void ProtoBufferEncode(int32 nProtoClass, int32 nCmd, int32 nValue, const Buffer& obj,
                                  Buffer& buf);
    // obj receives exactly body_size bytes; a frame without body gives 116201.
    static int32 ProtoBufferDecode(const char* pBuf, int32 nBufSize, int32& nValue, Buffer& obj);

    // ---- Building blocks of every encoder and decoder with a typed body ----

    // Writes the frame {nProtoClass, nCmd, nValue} with body as its body.
    // A null body or one that serialises to 0 bytes gives a header-only frame.
    static void EncodeFrame(int32 nProtoClass, int32 nCmd, int32 nValue,
                            const google::protobuf::MessageLite* body, Buffer& buf);

    // Reads the header, stores its val into nValue, and when body_size is not
    // 0 parses everything after the header into body (bHasBody true). The
    // caller copies body into its value only when this returns 0 with
    // bHasBody set; nothing of the caller's is touched before the header parsed.
    static int32 DecodeFrame(const char* pBuf, int32 nBufSize, int32& nValue,
                             google::protobuf::MessageLite& body, bool& bHasBody);

    // ---- Typed body codecs ----
    //
    // Encoders frame one value (or a vector as one list message) and cannot
    // fail; an empty list gives a header-only frame. Decoders return 0,
    // 116201 or 116204, put the header's val into nValue as soon as the
    // header parsed, and leave obj as it was on failure or when the frame has
    // no body. A list decoder resizes obj to the members received.

#define QD3PROTO_DECLARE_SINGLE(stem, T, msg)                                                  \
    static void Proto##stem##Encode(int32 nProtoClass, int32 nCmd, int32 nValue, const T& obj, \
                                    Buffer& buf);                                              \
    static int32 Proto##stem##Decode(const char* pBuf, int32 nBufSize, int32& nValue, T& obj);
#define QD3PROTO_DECLARE_LIST(stem, T, msg)                                                    \
    static void Proto##stem##Encode(int32 nProtoClass, int32 nCmd, int32 nValue,               \
                                    const std::vector<T>& obj, Buffer& buf);                   \
    static int32 Proto##stem##Decode(const char* pBuf, int32 nBufSize, int32& nValue,          \
                                     std::vector<T>& obj);
    QD3PROTO_SINGLE_BODIES(QD3PROTO_DECLARE_SINGLE)
    QD3PROTO_LIST_BODIES(QD3PROTO_DECLARE_LIST)
#undef QD3PROTO_DECLARE_SINGLE
#undef QD3PROTO_DECLARE_LIST

    // A single number: a frame without body gives 116201.
    static void ProtoUint32Encode(int32 nProtoClass, int32 nCmd, int32 nValue, uint32 obj, Buffer& buf);
    static int32 ProtoUint32Decode(const char* pBuf, int32 nBufSize, int32& nValue, uint32& obj);
    static void ProtoInt32Encode(int32 nProtoClass, int32 nCmd, int32 nValue, int32 obj, Buffer& buf);
    static int32 ProtoInt32Decode(const char* pBuf, int32 nBufSize, int32& nValue, int32& obj);

    static void ProtoStringEncode(int32 nProtoClass, int32 nCmd, int32 nValue, std::string obj,
                                  Buffer& buf);
    static int32 ProtoStringDecode(const char* pBuf, int32 nBufSize, int32& nValue, std::string& obj);
    static void ProtoMultiStringEncode(int32 nProtoClass, int32 nCmd, int32 nValue,
                                       std::vector<std::string> obj, Buffer& buf);
    static int32 ProtoMultiStringDecode(const char* pBuf, int32 nBufSize, int32& nValue,
                                        std::vector<std::string>& obj);
    // The [strings] request of a login, a password change or reset: the user
    // name, then nPasswords passwords, in the frame the table's encoder of
    // nCmd gives (a password's rule admits ASCII only, which no character
    // set changes, so it goes as it is). No copy of a password outlives the
    // call but the one in buf, which the caller wipes after the exchange.
    static void ProtoPasswordRequestEncode(int32 nCmd, int32 nValue, const char* szUser,
                                           const char* const* ppPasswords, int nPasswords, Buffer& buf);

    // A user name beside the value, in one message. Note the argument orders:
    // the holder's decoder gives the user name last, the filter list's first.
    static void ProtoTagQueryTagsCondInAccessEncode(int32 nProtoClass, int32 nCmd, int32 nValue,
                                                    const std::string& szUserName,
                                                    const TagQueryTagsCondIn& obj, Buffer& buf);
    static int32 ProtoTagQueryTagsCondInAccessDecode(const char* pBuf, int32 nBufSize, int32& nValue,
                                                     TagQueryTagsCondIn& obj, std::string& szUserName);
    static void ProtoMultiC3FilterItemAccessEncode(int32 nProtoClass, int32 nCmd, int32 nValue,
                                                   const std::string& szUserName,
                                                   const std::vector<C3FilterItem>& obj, Buffer& buf);
    static int32 ProtoMultiC3FilterItemAccessDecode(const char* pBuf, int32 nBufSize, int32& nValue,
                                                    std::string& szUserName,
                                                    std::vector<C3FilterItem>& obj);

    // ---- Per-command codec ----
    //
    // For each operation op of the command table: proto_op_1 encodes the
    // request (client), proto_op_2 decodes it (server), proto_op_3 encodes the
    // reply (server) and proto_op_4 decodes it (client). _1 writes the
    // time-out into val; _3 writes the operation's own code into cmd and the
    // result into val; _4 returns the frame's error, else the server's code.
    // Argument shapes per kind are listed with the table (QD3ProtoTable.h).

#define QD3PROTO_DECL_1_NONE(op, T) static void proto_##op##_1(int nTimeout, Buffer& buf);
#define QD3PROTO_DECL_1_BODY(op, T) \
    static void proto_##op##_1(int nTimeout, const T& in, Buffer& buf);
#define QD3PROTO_DECL_1_USER_FIRST(op, T) \
    static void proto_##op##_1(int nTimeout, const std::string& strUserName, const T& in, Buffer& buf);
#define QD3PROTO_DECL_1_USER_LAST(op, T) QD3PROTO_DECL_1_USER_FIRST(op, T)
#define QD3PROTO_DECL_2_NONE(op, T) static int proto_##op##_2(const char* pBuf, int nBufSize);
#define QD3PROTO_DECL_2_BODY(op, T) static int proto_##op##_2(const char* pBuf, int nBufSize, T& in);
#define QD3PROTO_DECL_2_USER_FIRST(op, T) \
    static int proto_##op##_2(const char* pBuf, int nBufSize, std::string& strUserName, T& in);
#define QD3PROTO_DECL_2_USER_LAST(op, T) \
    static int proto_##op##_2(const char* pBuf, int nBufSize, T& in, std::string& strUserName);
#define QD3PROTO_DECL_3_RESULT(op, T) static void proto_##op##_3(int nResult, Buffer& buf);
#define QD3PROTO_DECL_3_ID(op, T) \
    static void proto_##op##_3(int nResult, unsigned int nID, Buffer& buf);
#define QD3PROTO_DECL_3_BODY(op, T) \
    static void proto_##op##_3(int nResult, const T& out, Buffer& buf);
#define QD3PROTO_DECL_3_ALWAYS(op, T) QD3PROTO_DECL_3_BODY(op, T)
#define QD3PROTO_DECL_3_ALWAYS_BUF(op, T) \
    static void proto_##op##_3(int nResult, Buffer& buf, const T& out);
#define QD3PROTO_DECL_4_RESULT(op, T) static int proto_##op##_4(const char* pBuf, int nBufSize);
#define QD3PROTO_DECL_4_ID(op, T) \
    static int proto_##op##_4(const char* pBuf, int nBufSize, unsigned int& nID);
#define QD3PROTO_DECL_4_BODY(op, T) static int proto_##op##_4(const char* pBuf, int nBufSize, T& out);
#define QD3PROTO_DECL_4_ALWAYS(op, T) QD3PROTO_DECL_4_BODY(op, T)
#define QD3PROTO_DECL_4_ALWAYS_BUF(op, T) QD3PROTO_DECL_4_BODY(op, T)
#define QD3PROTO_DECLARE_OPERATION(code, op, rq, rqStem, rqType, rp, rpStem, rpType, halves) \
    QD3PROTO_DECL_1_##rq(op, rqType)                                                          \
    QD3PROTO_HAS_2_##halves(QD3PROTO_DECL_2_##rq(op, rqType))                                 \
    QD3PROTO_HAS_3_##halves(QD3PROTO_DECL_3_##rp(op, rpType))                                 \
    QD3PROTO_HAS_4_##halves(QD3PROTO_DECL_4_##rp(op, rpType))
    QD3PROTO_OPERATIONS(QD3PROTO_DECLARE_OPERATION)
#undef QD3PROTO_DECLARE_OPERATION
#undef QD3PROTO_DECL_1_NONE
#undef QD3PROTO_DECL_1_BODY
#undef QD3PROTO_DECL_1_USER_FIRST
#undef QD3PROTO_DECL_1_USER_LAST
#undef QD3PROTO_DECL_2_NONE
#undef QD3PROTO_DECL_2_BODY
#undef QD3PROTO_DECL_2_USER_FIRST
#undef QD3PROTO_DECL_2_USER_LAST
#undef QD3PROTO_DECL_3_RESULT
#undef QD3PROTO_DECL_3_ID
#undef QD3PROTO_DECL_3_BODY
#undef QD3PROTO_DECL_3_ALWAYS
#undef QD3PROTO_DECL_3_ALWAYS_BUF
#undef QD3PROTO_DECL_4_RESULT
#undef QD3PROTO_DECL_4_ID
#undef QD3PROTO_DECL_4_BODY
#undef QD3PROTO_DECL_4_ALWAYS
#undef QD3PROTO_DECL_4_ALWAYS_BUF

    // The authority query's reply always lands in nAuth: the authority on
    // success, 0 after a failure reply or a bad frame.
    static int proto_sc3_query_auth_of_user_4(const char* pBuf, int nBufSize, int& nAuth);

    // Alarm acknowledgements and comments share one pair of operations; the
    // caller picks the code (AM_ADD_ACK / AM_ADD_COMMENT to store,
    // AM_QUERY_ACK / AM_QUERY_COMMENT to query) and the codec writes it as given.
    static void proto_add_mark_alarms_to_configcenter_1(int nTimeout, int nCmd,
                                                        const std::vector<std::string>& in,
                                                        Buffer& buf);
    static int proto_add_mark_alarms_to_configcenter_2(const char* pBuf, int nBufSize,
                                                       std::vector<std::string>& in);
    static void proto_add_mark_alarms_to_configcenter_3(int nCmd, int nResult,
                                                        const std::vector<int32>& out, Buffer& buf);
    static int proto_add_mark_alarms_to_configcenter_4(const char* pBuf, int nBufSize,
                                                       std::vector<int32>& out);
    static void proto_query_mark_alarms_to_configcenter_1(int nTimeout, int nCmd,
                                                          const std::vector<std::string>& in,
                                                          Buffer& buf);
    static int proto_query_mark_alarms_to_configcenter_2(const char* pBuf, int nBufSize,
                                                         std::vector<std::string>& in);
    static void proto_query_mark_alarms_to_configcenter_3(int nCmd, int nResult,
                                                          const std::vector<std::string>& out,
                                                          Buffer& buf);
    static int proto_query_mark_alarms_to_configcenter_4(const char* pBuf, int nBufSize,
                                                         std::vector<std::string>& out);
};

}  // namespace qdproto
}  // namespace qd3

#endif
