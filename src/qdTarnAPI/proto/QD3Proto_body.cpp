// Typed body codecs: one value, or a vector of values, framed as one message.
#include "QD3Proto.h"

#include "QD3ProtoCopy.h"
#include "proto_comm.pb.h"
#include "proto_qd3.pb.h"
#include "secret_text.h"

namespace qd3 {
namespace qdproto {

namespace {

typedef CQD3Proto::Buffer Buffer;

// A message that carries a password has it wiped before it is freed.
void WipeSecrets(const google::protobuf::MessageLite&) {}
// Overload resolution picks this for a SecUser, because an exact match beats the conversion to
// MessageLite. Other messages fall to the empty overload above. The string wiped is the message's
// own field, so the message must not be serialised after this call.
void WipeSecrets(proto::SecUser& msg) { qd_secret::Wipe(*msg.mutable_pwd()); }

// Msg is named by the caller and T is deduced from obj, so a ProtoCopy from T to Msg must exist. A
// WipeSecrets overload for another message type has to be declared above this template, since
// ordinary name lookup stops at the point of definition, and a later overload in this unnamed
// namespace would be passed over for the empty one.
template <class Msg, class T>
void EncodeSingle(int32 nProtoClass, int32 nCmd, int32 nValue, const T& obj, Buffer& buf)
{
    // Emptied before the copy, so a copy that throws does not leave an earlier frame in the
    // caller's buffer.
    buf.clear();
    Msg msg;
    CQD3ProtoCopy::ProtoCopy(obj, msg);
    CQD3Proto::EncodeFrame(nProtoClass, nCmd, nValue, &msg, buf);
    // Has to follow EncodeFrame, which reads the body out of msg; wiping first would send a
    // blanked password.
    WipeSecrets(msg);
}

// bRequireBody: a frame without body is refused (116201) instead of
// returning 0; the number bodies need this, since there is no "nothing" for
// them to leave in place.
template <class Msg, class T>
int32 DecodeSingle(const char* pBuf, int32 nBufSize, int32& nValue, T& obj, bool bRequireBody = false)
{
    Msg msg;
    bool bHasBody = false;
    // nValue is filled as soon as the header is read, so it is valid even if the body then fails
    // to parse. obj is touched only after the whole body has parsed.
    const int32 nRet = CQD3Proto::DecodeFrame(pBuf, nBufSize, nValue, msg, bHasBody);
    if (nRet != 0)
        return nRet;
    // A header-only frame with val 5 sets nValue to 5, leaves obj alone and returns 0, or returns
    // QD3PROTO_ERR_SHORT when bRequireBody is set.
    if (!bHasBody)
        return bRequireBody ? QD3PROTO_ERR_SHORT : 0;
    CQD3ProtoCopy::ProtoCopy(msg, obj);
    return 0;
}

// The order of the vector is kept. An empty vector adds no member, so the message serialises to
// zero bytes and the header says body_size 0; DecodeList then takes the frame as one without a
// body.
template <class Msg, class T>
void EncodeList(int32 nProtoClass, int32 nCmd, int32 nValue, const std::vector<T>& obj, Buffer& buf)
{
    buf.clear();
    Msg msg;
    // add_member appends an empty element owned by msg and returns a pointer to it, so each item
    // is copied straight into its place.
    for (const T& item : obj)
        CQD3ProtoCopy::ProtoCopy(item, *msg.add_member());
    CQD3Proto::EncodeFrame(nProtoClass, nCmd, nValue, &msg, buf);
}

// Without a body the vector is left as it was; with one it holds exactly the
// members received, each cleared and filled by the copy.
template <class Msg, class T>
int32 DecodeList(const char* pBuf, int32 nBufSize, int32& nValue, std::vector<T>& obj)
{
    Msg msg;
    bool bHasBody = false;
    const int32 nRet = CQD3Proto::DecodeFrame(pBuf, nBufSize, nValue, msg, bHasBody);
    // One test serves two cases: a frame error is passed on, and a missing body returns 0 because
    // nRet is already 0 there.
    if (nRet != 0 || !bHasBody)
        return nRet;
    // Resizing waits until the parse has succeeded, so a refused frame does not disturb the
    // caller's vector. With 5 old elements and 3 received, the last 2 are dropped and the first 3
    // are overwritten.
    obj.resize(static_cast<size_t>(msg.member_size()));
    for (int i = 0; i < msg.member_size(); ++i)
        CQD3ProtoCopy::ProtoCopy(msg.member(i), obj[static_cast<size_t>(i)]);
    return 0;
}

}  // namespace

// The stem is pasted into both names: a stem Foo defines ProtoFooEncode and ProtoFooDecode. The
// decoder leaves bRequireBody at false, so a frame without body returns 0 and obj keeps what the
// caller put in it.
#define QD3PROTO_DEFINE_SINGLE(stem, T, message)                                                  \
    void CQD3Proto::Proto##stem##Encode(int32 nProtoClass, int32 nCmd, int32 nValue, const T& obj, \
                                        Buffer& buf)                                              \
    {                                                                                             \
        EncodeSingle<proto::message>(nProtoClass, nCmd, nValue, obj, buf);                         \
    }                                                                                             \
    int32 CQD3Proto::Proto##stem##Decode(const char* pBuf, int32 nBufSize, int32& nValue, T& obj)  \
    {                                                                                             \
        return DecodeSingle<proto::message>(pBuf, nBufSize, nValue, obj);                          \
    }
// The message must have a repeated field called member, and ProtoCopy must exist in both
// directions between its element type and T.
#define QD3PROTO_DEFINE_LIST(stem, T, message)                                                    \
    void CQD3Proto::Proto##stem##Encode(int32 nProtoClass, int32 nCmd, int32 nValue,              \
                                        const std::vector<T>& obj, Buffer& buf)                   \
    {                                                                                             \
        EncodeList<proto::message>(nProtoClass, nCmd, nValue, obj, buf);                           \
    }                                                                                             \
    int32 CQD3Proto::Proto##stem##Decode(const char* pBuf, int32 nBufSize, int32& nValue,         \
                                         std::vector<T>& obj)                                     \
    {                                                                                             \
        return DecodeList<proto::message>(pBuf, nBufSize, nValue, obj);                            \
    }
// Each table row becomes an encoder and decoder pair, so a body type is added by adding a row
// along with its ProtoCopy overloads.
QD3PROTO_SINGLE_BODIES(QD3PROTO_DEFINE_SINGLE)
QD3PROTO_LIST_BODIES(QD3PROTO_DEFINE_LIST)
#undef QD3PROTO_DEFINE_SINGLE
#undef QD3PROTO_DEFINE_LIST

void CQD3Proto::ProtoUint32Encode(int32 nProtoClass, int32 nCmd, int32 nValue, uint32 obj, Buffer& buf)
{
    EncodeSingle<proto::SingleUint32>(nProtoClass, nCmd, nValue, obj, buf);
}

int32 CQD3Proto::ProtoUint32Decode(const char* pBuf, int32 nBufSize, int32& nValue, uint32& obj)
{
    // The final true makes a missing body an error, so a return of 0 means obj was really written.
    // DecodeInto relies on this.
    return DecodeSingle<proto::SingleUint32>(pBuf, nBufSize, nValue, obj, true);
}

void CQD3Proto::ProtoInt32Encode(int32 nProtoClass, int32 nCmd, int32 nValue, int32 obj, Buffer& buf)
{
    EncodeSingle<proto::SingleInt32>(nProtoClass, nCmd, nValue, obj, buf);
}

int32 CQD3Proto::ProtoInt32Decode(const char* pBuf, int32 nBufSize, int32& nValue, int32& obj)
{
    return DecodeSingle<proto::SingleInt32>(pBuf, nBufSize, nValue, obj, true);
}

void CQD3Proto::ProtoStringEncode(int32 nProtoClass, int32 nCmd, int32 nValue, std::string obj,
                                  Buffer& buf)
{
    EncodeSingle<proto::SingleString>(nProtoClass, nCmd, nValue, obj, buf);
}

int32 CQD3Proto::ProtoStringDecode(const char* pBuf, int32 nBufSize, int32& nValue, std::string& obj)
{
    // Unlike the number decoders, a missing body returns 0 here and leaves obj unchanged.
    return DecodeSingle<proto::SingleString>(pBuf, nBufSize, nValue, obj);
}

void CQD3Proto::ProtoMultiStringEncode(int32 nProtoClass, int32 nCmd, int32 nValue,
                                       std::vector<std::string> obj, Buffer& buf)
{
    EncodeList<proto::VecString>(nProtoClass, nCmd, nValue, obj, buf);
}

// The list is positional: member 0 is the user name and members 1 to nPasswords are the passwords
// in the order given. szUser and each password pointer used must be non-null and zero-terminated,
// since they are read as C strings.
void CQD3Proto::ProtoPasswordRequestEncode(int32 nCmd, int32 nValue, const char* szUser,
                                           const char* const* ppPasswords, int nPasswords, Buffer& buf)
{
    buf.clear();
    proto::VecString msg;
    // Only the user name goes through the copier; the passwords below are stored byte for byte.
    CQD3ProtoCopy::ProtoCopy(std::string(szUser), *msg.add_member());
    for (int i = 0; i < nPasswords; ++i)
        msg.add_member()->mutable_value()->assign(ppPasswords[i]);  // one allocation, no temporary
    EncodeFrame(ipc::TARN_API, nCmd, nValue, &msg, buf);
    // Starts at 1 to skip the user name: with 2 passwords there are 3 members, and members 1 and 2
    // are wiped. It runs after EncodeFrame because that call still needs the text.
    for (int i = 1; i < msg.member_size(); ++i)
        qd_secret::Wipe(*msg.mutable_member(i)->mutable_value());
}

int32 CQD3Proto::ProtoMultiStringDecode(const char* pBuf, int32 nBufSize, int32& nValue,
                                        std::vector<std::string>& obj)
{
    // Also fits the frames of ProtoPasswordRequestEncode, which use the same message; the user
    // name then arrives at index 0.
    return DecodeList<proto::VecString>(pBuf, nBufSize, nValue, obj);
}

void CQD3Proto::ProtoTagQueryTagsCondInAccessEncode(int32 nProtoClass, int32 nCmd, int32 nValue,
                                                    const std::string& szUserName,
                                                    const TagQueryTagsCondIn& obj, Buffer& buf)
{
    buf.clear();
    proto::TagQueryTagsCondAccessIn msg;
    CQD3ProtoCopy::ProtoCopy(szUserName, obj, msg);
    EncodeFrame(nProtoClass, nCmd, nValue, &msg, buf);
}

// The outputs come in the order obj, then user name, the reverse of the encoder's parameters.
// Neither is written when the frame is refused or has no body.
int32 CQD3Proto::ProtoTagQueryTagsCondInAccessDecode(const char* pBuf, int32 nBufSize, int32& nValue,
                                                     TagQueryTagsCondIn& obj, std::string& szUserName)
{
    proto::TagQueryTagsCondAccessIn msg;
    bool bHasBody = false;
    const int32 nRet = DecodeFrame(pBuf, nBufSize, nValue, msg, bHasBody);
    if (nRet != 0 || !bHasBody)
        return nRet;
    CQD3ProtoCopy::ProtoCopy(msg, obj, szUserName);
    return 0;
}

void CQD3Proto::ProtoMultiC3FilterItemAccessEncode(int32 nProtoClass, int32 nCmd, int32 nValue,
                                                   const std::string& szUserName,
                                                   const std::vector<C3FilterItem>& obj, Buffer& buf)
{
    buf.clear();
    proto::TagNumQueryAccess msg;
    CQD3ProtoCopy::ProtoCopy(szUserName, obj, msg);
    EncodeFrame(nProtoClass, nCmd, nValue, &msg, buf);
}

// Here the user name comes before the list, as in the encoder. A frame without body returns 0 with
// both outputs untouched, so 0 alone does not prove that a name arrived.
int32 CQD3Proto::ProtoMultiC3FilterItemAccessDecode(const char* pBuf, int32 nBufSize, int32& nValue,
                                                    std::string& szUserName,
                                                    std::vector<C3FilterItem>& obj)
{
    proto::TagNumQueryAccess msg;
    bool bHasBody = false;
    const int32 nRet = DecodeFrame(pBuf, nBufSize, nValue, msg, bHasBody);
    if (nRet != 0 || !bHasBody)
        return nRet;
    CQD3ProtoCopy::ProtoCopy(msg, szUserName, obj);
    return 0;
}

}  // namespace qdproto
}  // namespace qd3
