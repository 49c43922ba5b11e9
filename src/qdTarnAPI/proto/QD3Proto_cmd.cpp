// Per-command codec: each operation names its command code and the body
// codec of its request and reply. The regular operations are generated from
// the table in QD3ProtoTable.h; the alarm marks and the authority query's
// reply are written out below.
#include <type_traits>

#include "QD3Proto.h"

namespace qd3 {
namespace qdproto {

namespace {

typedef CQD3Proto::Buffer Buffer;

// Stamped into the header of each frame encoded in this file, for requests and replies alike.
const int32 kClass = ipc::TARN_API;

// Runs a body decoder into the caller's output. Where the caller's type
// differs from the codec's (an int carried as SingleUint32), the value goes
// through a temporary and reaches the output only when the decode succeeded;
// the number decoders refuse a frame without body, so success means a value.
template <class V, class Out>
int32 DecodeInto(int32 (*decode)(const char*, int32, int32&, V&), const char* pBuf, int32 nBufSize,
                 int32& nValue, Out& out)
{
    // The choice has to be made at compile time: a V& cannot bind to an Out of another type, so
    // the direct call would not compile for a mixed pair, and the static_assert would reject
    // structs and vectors if its branch were instantiated for them.
    if constexpr (std::is_same<V, Out>::value) {
        // The decoder writes straight into out, so its own rule for a missing body applies: struct
        // and list outputs stay as they were and the result is 0.
        return decode(pBuf, nBufSize, nValue, out);
    } else {
        // Two differing types that are not both numbers stop the build here instead of reaching
        // the cast.
        static_assert(std::is_arithmetic<V>::value && std::is_arithmetic<Out>::value,
                      "only numbers are converted");
        V tmp = 0;
        const int32 nRet = decode(pBuf, nBufSize, nValue, tmp);
        // A received uint32 of 7 reaches an int output as 7. After a failed decode, out keeps the
        // caller's value and tmp is discarded.
        if (nRet == 0)
            out = static_cast<Out>(tmp);
        return nRet;
    }
}

// Client side of a reply with a body: the frame's error, else the server's code.
template <class V, class Out>
int DecodeReply(int32 (*decode)(const char*, int32, int32&, V&), const char* pBuf, int nBufSize,
                Out& out)
{
    int32 nServer = 0;
    const int32 nRet = DecodeInto(decode, pBuf, nBufSize, nServer, out);
    // The frame error takes precedence, even if the header had already delivered a server code. A
    // list reply that is only a header with val 5 decodes with nRet 0 and nServer 5, so the caller
    // gets 5 and its vector is unchanged.
    return nRet != 0 ? nRet : nServer;
}

// Server side of a request with a body: its val (the time-out) is dropped.
template <class V, class In>
int DecodeRequest(int32 (*decode)(const char*, int32, int32&, V&), const char* pBuf, int nBufSize,
                  In& in)
{
    // Needed only because the decoder must put val somewhere. The return value is therefore purely
    // the frame's error and cannot be confused with the time-out.
    int32 nTimeout = 0;
    return DecodeInto(decode, pBuf, nBufSize, nTimeout, in);
}

// Server side of a reply that carries its body on success only.
template <class Encoder, class Out>
void EncodeBodyReply(Encoder encode, int32 nCmd, int nResult, const Out& out, Buffer& buf)
{
    // With nResult 5 the frame is a bare header with val 5, and out is not read. The encoder is a
    // template parameter because the body encoders differ in signature: some take the body by
    // const reference, ProtoMultiStringEncode by value.
    if (nResult != 0)
        CQD3Proto::ProtoErrorOnlyEncode(kClass, nCmd, nResult, buf);
    else
        encode(kClass, nCmd, 0, out, buf);
}

}  // namespace

// ---- Generated operations ----

#define QD3PROTO_DEF_1_NONE(code, op, stem, T)                                       \
    void CQD3Proto::proto_##op##_1(int nTimeout, Buffer& buf)                         \
    {                                                                                \
        ProtoHeaderEncode(kClass, ipc::code, nTimeout, buf);                         \
    }
// The time-out travels in the header's val field, the same field that carries the result code in
// replies. The stem selects the body encoder by name.
#define QD3PROTO_DEF_1_BODY(code, op, stem, T)                                       \
    void CQD3Proto::proto_##op##_1(int nTimeout, const T& in, Buffer& buf)            \
    {                                                                                \
        Proto##stem##Encode(kClass, ipc::code, nTimeout, in, buf);                   \
    }
// Needs a stem whose encoder takes the user name between val and the body, as the two Access
// encoders do.
#define QD3PROTO_DEF_1_USER_FIRST(code, op, stem, T)                                 \
    void CQD3Proto::proto_##op##_1(int nTimeout, const std::string& strUserName,      \
                                   const T& in, Buffer& buf)                         \
    {                                                                                \
        Proto##stem##Encode(kClass, ipc::code, nTimeout, strUserName, in, buf);      \
    }
// The request is encoded alike in both forms; FIRST and LAST differ only in the output order of
// the matching decoder.
#define QD3PROTO_DEF_1_USER_LAST(code, op, stem, T) QD3PROTO_DEF_1_USER_FIRST(code, op, stem, T)

// The request has no body to hand over, so this returns 0 without looking at the buffer.
#define QD3PROTO_DEF_2_NONE(code, op, stem, T)                                       \
    int CQD3Proto::proto_##op##_2(const char*, int) { return 0; }
// The codec goes in as a pointer so that V is deduced from the decoder itself, which lets T be
// another number type than the one on the wire.
#define QD3PROTO_DEF_2_BODY(code, op, stem, T)                                       \
    int CQD3Proto::proto_##op##_2(const char* pBuf, int nBufSize, T& in)              \
    {                                                                                \
        return DecodeRequest(&CQD3Proto::Proto##stem##Decode, pBuf, nBufSize, in);   \
    }
#define QD3PROTO_DEF_2_USER_FIRST(code, op, stem, T)                                 \
    int CQD3Proto::proto_##op##_2(const char* pBuf, int nBufSize, std::string& strUserName, \
                                  T& in)                                             \
    {                                                                                \
        int32 nTimeout = 0;                                                          \
        return Proto##stem##Decode(pBuf, nBufSize, nTimeout, strUserName, in);       \
    }
// The user name is the last output, matching stems whose decoder puts the body first, such as
// ProtoTagQueryTagsCondInAccessDecode.
#define QD3PROTO_DEF_2_USER_LAST(code, op, stem, T)                                  \
    int CQD3Proto::proto_##op##_2(const char* pBuf, int nBufSize, T& in,              \
                                  std::string& strUserName)                          \
    {                                                                                \
        int32 nTimeout = 0;                                                          \
        return Proto##stem##Decode(pBuf, nBufSize, nTimeout, in, strUserName);       \
    }

#define QD3PROTO_DEF_3_RESULT(code, op, stem, T)                                     \
    void CQD3Proto::proto_##op##_3(int nResult, Buffer& buf)                          \
    {                                                                                \
        ProtoErrorOnlyEncode(kClass, ipc::code, nResult, buf);                       \
    }
// The ID is sent only when nResult is 0; otherwise the encoder falls back to a bare header and nID
// is ignored.
#define QD3PROTO_DEF_3_ID(code, op, stem, T)                                         \
    void CQD3Proto::proto_##op##_3(int nResult, unsigned int nID, Buffer& buf)        \
    {                                                                                \
        ProtoErrorAndIDEncode(kClass, ipc::code, nResult, nID, buf);                 \
    }
// For replies whose body means something only on success: on failure out is not sent.
#define QD3PROTO_DEF_3_BODY(code, op, stem, T)                                       \
    void CQD3Proto::proto_##op##_3(int nResult, const T& out, Buffer& buf)            \
    {                                                                                \
        EncodeBodyReply(&CQD3Proto::Proto##stem##Encode, ipc::code, nResult, out, buf); \
    }
// The body goes out whatever nResult is. With nResult 5 the frame has val 5 and a body, and the
// client's decoder then fills out and still returns 5.
#define QD3PROTO_DEF_3_ALWAYS(code, op, stem, T)                                     \
    void CQD3Proto::proto_##op##_3(int nResult, const T& out, Buffer& buf)            \
    {                                                                                \
        Proto##stem##Encode(kClass, ipc::code, nResult, out, buf);                   \
    }
// Produces the same frame as ALWAYS; only the parameter order differs, with buf before out.
#define QD3PROTO_DEF_3_ALWAYS_BUF(code, op, stem, T)                                 \
    void CQD3Proto::proto_##op##_3(int nResult, Buffer& buf, const T& out)            \
    {                                                                                \
        Proto##stem##Encode(kClass, ipc::code, nResult, out, buf);                   \
    }

// One int carries both kinds of failure: the frame's error if the header cannot be read, else the
// server's code.
#define QD3PROTO_DEF_4_RESULT(code, op, stem, T)                                     \
    int CQD3Proto::proto_##op##_4(const char* pBuf, int nBufSize)                     \
    {                                                                                \
        return ProtoErrorOnlyDecode(pBuf, nBufSize);                                 \
    }
// nID is written only if a body arrived and parsed, so after a server error it still holds the
// caller's value.
#define QD3PROTO_DEF_4_ID(code, op, stem, T)                                         \
    int CQD3Proto::proto_##op##_4(const char* pBuf, int nBufSize, unsigned int& nID)  \
    {                                                                                \
        int32 nServer = 0;                                                           \
        const int32 nRet = ProtoErrorAndIDDecode(pBuf, nBufSize, nServer, nID);      \
        return nRet != 0 ? nRet : nServer;                                           \
    }
#define QD3PROTO_DEF_4_BODY(code, op, stem, T)                                       \
    int CQD3Proto::proto_##op##_4(const char* pBuf, int nBufSize, T& out)             \
    {                                                                                \
        return DecodeReply(&CQD3Proto::Proto##stem##Decode, pBuf, nBufSize, out);    \
    }
// The reading side needs no variant of its own: DecodeReply fills out whenever a body is present,
// independent of the server's code.
#define QD3PROTO_DEF_4_ALWAYS(code, op, stem, T) QD3PROTO_DEF_4_BODY(code, op, stem, T)
#define QD3PROTO_DEF_4_ALWAYS_BUF(code, op, stem, T) QD3PROTO_DEF_4_BODY(code, op, stem, T)

// The rq, rp and halves columns are pasted into macro names, so a row is assembled from the pieces
// above. With rq BODY and rp ID it uses DEF_1_BODY, DEF_2_BODY, DEF_3_ID and DEF_4_ID. The _1 half
// is emitted for each row, while the others pass through a HAS macro chosen by halves. A new
// request or reply kind needs its DEF pieces here first.
#define QD3PROTO_DEFINE_OPERATION(code, op, rq, rqStem, rqType, rp, rpStem, rpType, halves) \
    QD3PROTO_DEF_1_##rq(code, op, rqStem, rqType)                                            \
    QD3PROTO_HAS_2_##halves(QD3PROTO_DEF_2_##rq(code, op, rqStem, rqType))                   \
    QD3PROTO_HAS_3_##halves(QD3PROTO_DEF_3_##rp(code, op, rpStem, rpType))                   \
    QD3PROTO_HAS_4_##halves(QD3PROTO_DEF_4_##rp(code, op, rpStem, rpType))

// In each operation _1 encodes the request, _2 decodes it on the server, _3 encodes the reply and
// _4 decodes it on the client, so the two ends of a pair must change together.
QD3PROTO_OPERATIONS(QD3PROTO_DEFINE_OPERATION)

// ---- Written by hand ----

int CQD3Proto::proto_sc3_query_auth_of_user_4(const char* pBuf, int nBufSize, int& nAuth)
{
    int32 nServer = 0;
    uint32 nValue = 0;
    const int32 nRet = ProtoUint32Decode(pBuf, nBufSize, nServer, nValue);
    // Assigned even when the decode failed, unlike in DecodeInto: nValue is then still 0, so nAuth
    // becomes 0. Check the return value before using nAuth.
    nAuth = static_cast<int>(nValue);
    return nRet != 0 ? nRet : nServer;
}

// The caller supplies the command code, and nCmd comes second here but first in the _3 function.
// Both neighbours are plain ints, so the compiler will not notice a swap.
void CQD3Proto::proto_add_mark_alarms_to_configcenter_1(int nTimeout, int nCmd,
                                                        const std::vector<std::string>& in,
                                                        Buffer& buf)
{
    ProtoMultiStringEncode(kClass, nCmd, nTimeout, in, buf);
}

int CQD3Proto::proto_add_mark_alarms_to_configcenter_2(const char* pBuf, int nBufSize,
                                                       std::vector<std::string>& in)
{
    // A request without body returns 0 and leaves the vector as it was, so pass in an empty one to
    // recognise that case.
    return DecodeRequest(&CQD3Proto::ProtoMultiStringDecode, pBuf, nBufSize, in);
}

void CQD3Proto::proto_add_mark_alarms_to_configcenter_3(int nCmd, int nResult,
                                                        const std::vector<int32>& out, Buffer& buf)
{
    // The int32 list is sent only when nResult is 0; otherwise the reply is a bare header carrying
    // the code.
    EncodeBodyReply(&CQD3Proto::ProtoMultiInt32Encode, nCmd, nResult, out, buf);
}

int CQD3Proto::proto_add_mark_alarms_to_configcenter_4(const char* pBuf, int nBufSize,
                                                       std::vector<int32>& out)
{
    // A non-zero return, whether from the frame or the server, means that out should not be read
    // as a result.
    return DecodeReply(&CQD3Proto::ProtoMultiInt32Decode, pBuf, nBufSize, out);
}

void CQD3Proto::proto_query_mark_alarms_to_configcenter_1(int nTimeout, int nCmd,
                                                          const std::vector<std::string>& in,
                                                          Buffer& buf)
{
    // The request has the same layout as the add request; only the command code tells the two
    // apart on the wire.
    ProtoMultiStringEncode(kClass, nCmd, nTimeout, in, buf);
}

int CQD3Proto::proto_query_mark_alarms_to_configcenter_2(const char* pBuf, int nBufSize,
                                                         std::vector<std::string>& in)
{
    return DecodeRequest(&CQD3Proto::ProtoMultiStringDecode, pBuf, nBufSize, in);
}

void CQD3Proto::proto_query_mark_alarms_to_configcenter_3(int nCmd, int nResult,
                                                          const std::vector<std::string>& out,
                                                          Buffer& buf)
{
    // The reply carries strings, where the add reply carries int32 values, so the two _4 decoders
    // are not interchangeable.
    EncodeBodyReply(&CQD3Proto::ProtoMultiStringEncode, nCmd, nResult, out, buf);
}

int CQD3Proto::proto_query_mark_alarms_to_configcenter_4(const char* pBuf, int nBufSize,
                                                         std::vector<std::string>& out)
{
    // An empty list sent on success has no body, so the result is 0 and out is not cleared. Start
    // with an empty vector to tell it from old contents.
    return DecodeReply(&CQD3Proto::ProtoMultiStringDecode, pBuf, nBufSize, out);
}

}  // namespace qdproto
}  // namespace qd3
