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

#include <vector>

#include "data_types.h"
#include "os/os_language.h"
#include "ProtoHeader.h"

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
};

}  // namespace qdproto
}  // namespace qd3

#endif
