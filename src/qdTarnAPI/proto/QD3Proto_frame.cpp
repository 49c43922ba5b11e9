// The frame of the config-centre protocol: length prefix, header, body.
#include "QD3Proto.h"

#include <cstring>

#include "proto_comm.pb.h"

namespace qd3 {
namespace qdproto {

namespace {

const int32 kLengthSize = 4;

// The header record and message always carry all four fields.
void ProtoCopy(const CProtoHeader& from, proto::Header& to)
{
    to.Clear();
    to.set_proto_class(from.nProtoClass);
    to.set_cmd(from.nCmd);
    to.set_val(from.nValue);
    to.set_body_size(from.nBodySize);
}

void ProtoCopy(const proto::Header& from, CProtoHeader& to)
{
    to.clear();
    to.nProtoClass = from.proto_class();
    to.nCmd = from.cmd();
    to.nValue = from.val();
    to.nBodySize = from.body_size();
}

// Sizes buf to the whole frame (zero-filled), writes the length prefix and the
// header, and returns the offset where nBodyLen body bytes go.
size_t WriteHeader(const CProtoHeader& header, size_t nBodyLen, CQD3Proto::Buffer& buf)
{
    proto::Header msg;
    ProtoCopy(header, msg);
    const int nHeaderLen = static_cast<int>(msg.ByteSizeLong());

    buf.clear();
    buf.resize(kLengthSize + nHeaderLen + nBodyLen, 0);
    int32 nPrefix = nHeaderLen;
    std::memcpy(buf.data(), &nPrefix, kLengthSize);
    SerializeInteger(buf.data());
    msg.SerializeToArray(buf.data() + kLengthSize, nHeaderLen);
    return kLengthSize + nHeaderLen;
}

// Reads the length prefix and the header. Writes header and nHeaderLen only
// on success. The header must lie wholly inside the buffer: a length prefix
// that says otherwise is refused before anything past the buffer is read.
int32 ReadHeader(const char* pBuf, int32 nBufSize, CProtoHeader& header, int32& nHeaderLen)
{
    if (pBuf == nullptr || nBufSize <= kLengthSize)
        return QD3PROTO_ERR_SHORT;

    int nLen = 0;
    UnSerializeInteger(pBuf, nLen);
    if (nLen < 0 || nLen > nBufSize - kLengthSize)
        return QD3PROTO_ERR_PARSE;

    proto::Header msg;
    if (!msg.ParseFromArray(pBuf + kLengthSize, nLen))
        return QD3PROTO_ERR_PARSE;

    ProtoCopy(msg, header);
    nHeaderLen = nLen;
    return 0;
}

}  // namespace

void CQD3Proto::EncodeFrame(int32 nProtoClass, int32 nCmd, int32 nValue,
                            const google::protobuf::MessageLite* body, Buffer& buf)
{
    buf.clear();
    const size_t nBodyLen = body != nullptr ? body->ByteSizeLong() : 0;
    const CProtoHeader header(nProtoClass, nCmd, nValue, static_cast<int32>(nBodyLen));
    const size_t nOffset = WriteHeader(header, nBodyLen, buf);
    if (nBodyLen > 0)
        body->SerializeToArray(buf.data() + nOffset, static_cast<int>(nBodyLen));
}

int32 CQD3Proto::DecodeFrame(const char* pBuf, int32 nBufSize, int32& nValue,
                             google::protobuf::MessageLite& body, bool& bHasBody)
{
    CProtoHeader header;
    int32 nHeaderLen = 0;
    const int32 nRet = ReadHeader(pBuf, nBufSize, header, nHeaderLen);
    if (nRet != 0)
        return nRet;

    // The server's result is delivered even when the body is then refused.
    nValue = header.nValue;
    bHasBody = header.nBodySize != 0;
    if (!bHasBody)
        return 0;

    // body_size only tells whether a body is present: the body runs to the
    // end of the buffer.
    const int32 nOffset = kLengthSize + nHeaderLen;
    if (!body.ParseFromArray(pBuf + nOffset, nBufSize - nOffset))
        return QD3PROTO_ERR_PARSE;
    return 0;
}

void CQD3Proto::ProtoHeaderEncode(int32 nProtoClass, int32 nCmd, int32 nValue, Buffer& buf)
{
    ProtoHeaderEncode(CProtoHeader(nProtoClass, nCmd, nValue, 0), buf);
}

void CQD3Proto::ProtoHeaderEncode(const CProtoHeader& header, Buffer& buf)
{
    buf.clear();
    WriteHeader(header, 0, buf);
}

int32 CQD3Proto::ProtoHeaderDecode(const char* pBuf, int32 nBufSize, CProtoHeader& header)
{
    header.clear();
    int32 nHeaderLen = 0;
    return ReadHeader(pBuf, nBufSize, header, nHeaderLen);
}

void CQD3Proto::ProtoErrorOnlyEncode(int32 nProtoClass, int32 nCmd, int32 nErrCode, Buffer& buf)
{
    ProtoHeaderEncode(CProtoHeader(nProtoClass, nCmd, nErrCode, 0), buf);
}

int32 CQD3Proto::ProtoErrorOnlyDecode(const char* pBuf, int32 nBufSize)
{
    CProtoHeader header;
    const int32 nRet = ProtoHeaderDecode(pBuf, nBufSize, header);
    return nRet != 0 ? nRet : header.nValue;
}

void CQD3Proto::ProtoErrorAndIDEncode(int32 nProtoClass, int32 nCmd, int32 nErrCode, uint32 nID,
                                      Buffer& buf)
{
    if (nErrCode != 0) {
        ProtoErrorOnlyEncode(nProtoClass, nCmd, nErrCode, buf);
        return;
    }
    proto::SingleUint32 body;
    body.set_value(nID);
    EncodeFrame(nProtoClass, nCmd, 0, &body, buf);
}

int32 CQD3Proto::ProtoErrorAndIDDecode(const char* pBuf, int32 nBufSize, int32& nValue, uint32& nID)
{
    proto::SingleUint32 body;
    bool bHasBody = false;
    const int32 nRet = DecodeFrame(pBuf, nBufSize, nValue, body, bHasBody);
    if (nRet == 0 && bHasBody)
        nID = body.value();
    return nRet;
}

void CQD3Proto::ProtoBufferEncode(int32 nProtoClass, int32 nCmd, int32 nValue, const Buffer& obj,
                                  Buffer& buf)
{
    buf.clear();
    const CProtoHeader header(nProtoClass, nCmd, nValue, static_cast<int32>(obj.size()));
    const size_t nOffset = WriteHeader(header, obj.size(), buf);
    if (!obj.empty())
        std::memcpy(buf.data() + nOffset, obj.data(), obj.size());
}

int32 CQD3Proto::ProtoBufferDecode(const char* pBuf, int32 nBufSize, int32& nValue, Buffer& obj)
{
    CProtoHeader header;
    int32 nHeaderLen = 0;
    const int32 nRet = ReadHeader(pBuf, nBufSize, header, nHeaderLen);
    if (nRet != 0)
        return nRet;

    nValue = header.nValue;
    if (header.nBodySize == 0)
        return QD3PROTO_ERR_SHORT;

    // Unlike a typed body, a raw body is exactly body_size bytes, which must
    // all be inside the buffer.
    const int32 nOffset = kLengthSize + nHeaderLen;
    if (header.nBodySize < 0 || header.nBodySize > nBufSize - nOffset)
        return QD3PROTO_ERR_PARSE;

    obj.assign(pBuf + nOffset, pBuf + nOffset + header.nBodySize);
    return 0;
}

}  // namespace qdproto
}  // namespace qd3
