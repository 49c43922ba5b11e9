// Codec of the buffer queues: control messages, the init reply and the
// records of a batch. Everything is written field by field little-endian, so
// the bytes do not depend on the host's layout or byte order.
#include "proto_buffer.h"

#include "wire_order.h"

#include <cstdlib>
#include <cstring>

namespace {

// Head offsets.
constexpr int kCmdOff = 0;
constexpr int kIpOff = 2;
constexpr int kPortOff = 18;
constexpr int kBakIpOff = 20;
constexpr int kBakPortOff = 36;
// Both address fields take this fixed width, which gives the other offsets: 2 + 16 = 18 for the
// port, 20 for the backup address, 20 + 16 = 36 for its port, and 38 (BUFFER_HEAD_LEN) for the
// end.
constexpr int kIpLen = 16;

// Width of the value of types 0 to 5; 0 for the others.
int32 fixed_width(uint32 type)
{
    static const int32 widths[] = {1, 2, 4, 4, 8, 1};
    // The type is unsigned, so a negative tag type cast to it becomes a huge number and gets 0
    // like other types without a fixed width. Callers take 0 to mean that there is no such value.
    return type < 6 ? widths[type] : 0;
}

bool is_str_blob(uint32 type)
{
    return type == QD3_TAG_TYPE_STRING || type == QD3_TAG_TYPE_BLOB;
}


// The value of a fixed-width type (0 to 5) to and from its w wire bytes.
inline void put_fixed(const QD3Record* rec, uint32 type, char* v)
{
    // Callers come here only after fixed_width gave a width above 0, so the default case stands
    // for type 5 alone.
    switch (type) {
    case QD3_TAG_TYPE_INT8: qdwire::put(v, rec->value.nInt8); break;
    case QD3_TAG_TYPE_INT16: qdwire::put(v, rec->value.nInt16); break;
    case QD3_TAG_TYPE_INT32: qdwire::put(v, rec->value.nInt32); break;
    case QD3_TAG_TYPE_FLOAT32: qdwire::put(v, rec->value.fFloat32); break;
    case QD3_TAG_TYPE_FLOAT64: qdwire::put(v, rec->value.fFloat64); break;
    default: qdwire::put(v, rec->value.nDigital); break;
    }
}

inline void get_fixed(const char* v, uint32 type, QD3Record* rec)
{
    switch (type) {
    case QD3_TAG_TYPE_INT8: rec->value.nInt8 = qdwire::get<int8>(v); break;
    case QD3_TAG_TYPE_INT16: rec->value.nInt16 = qdwire::get<int16>(v); break;
    case QD3_TAG_TYPE_INT32: rec->value.nInt32 = qdwire::get<int32>(v); break;
    case QD3_TAG_TYPE_FLOAT32: rec->value.fFloat32 = qdwire::get<float32>(v); break;
    case QD3_TAG_TYPE_FLOAT64: rec->value.fFloat64 = qdwire::get<float64>(v); break;
    default: rec->value.nDigital = qdwire::get<int8>(v); break;
    }
}

// Copies all 16 bytes of each address, also those behind the terminator, so the caller must have
// zero-filled them. p needs room for 38 bytes, which is not checked here.
void write_head(const BufferHead& head, char* p)
{
    pack_value(&head.nCommand, 2, p + kCmdOff, false);
    memcpy(p + kIpOff, head.szIP, kIpLen);
    pack_value(&head.nPort, 2, p + kPortOff, false);
    memcpy(p + kBakIpOff, head.szBakIP, kIpLen);
    pack_value(&head.nBakPort, 2, p + kBakPortOff, false);
}

// Allocates a control message of n bytes: the head, then what `body` writes
// after it. *out stays NULL on failure.
template <typename Body>
int32 pack_message(const BufferHead& head, int32 n, char** out, int32* len, Body body)
{
    // Cleared before the arguments are judged, so a caller that passes a null len still finds NULL
    // in *out and has nothing to free.
    if (out != nullptr)
        *out = nullptr;
    if (out == nullptr || len == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    char* p = (char*)malloc((size_t)n);
    if (p == nullptr)
        return BUFFER_PROTO_ERR_NO_MEMORY;
    write_head(head, p);
    // The body writer gets no length: n must be 38 plus exactly what it writes, as the bytes from
    // malloc are not cleared and a gap would go out with random content.
    body(p + BUFFER_HEAD_LEN);
    *out = p;
    *len = n;
    return 0;
}

}  // namespace

extern "C" {

int32 proto_buffer_pack_head(BufferHead head, char* buf, int32* len)
{
    if (buf == nullptr || len == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    write_head(head, buf);
    *len = BUFFER_HEAD_LEN;
    return 0;
}

int32 proto_buffer_pack_init_info(BufferHead head, BufferInitInfo info, char** out, int32* len)
{
    // The reply queue id lands at offset 38, right behind the head, where
    // proto_buffer_unpack_init_info expects it once its caller has skipped the head.
    return pack_message(head, BUFFER_INIT_MSG_LEN, out, len,
                        [&](char* body) { pack_value(&info.nQueueID, 4, body, false); });
}

int32 proto_buffer_pack_login_info(BufferHead head, ProtoScLogin login, char** out, int32* len)
{
    return pack_message(head, BUFFER_LOGIN_MSG_LEN, out, len, [&](char* body) {
        // Both arrays are copied at full width, whatever the length of their texts. Their sizes
        // must add up to BUFFER_LOGIN_LEN (64 + 128 = 192), so changing ProtoScLogin changes the
        // message.
        memcpy(body, login.szUserName, sizeof login.szUserName);
        memcpy(body + sizeof login.szUserName, login.szPasswd, sizeof login.szPasswd);
    });
}

int32 proto_buffer_unpack_init_ret(char* buf, int32 len, BufferInitInfo* info)
{
    if (buf == nullptr || info == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    // The length is checked in two steps because a refusal has only four bytes. The bytes 05 00 00
    // 00 return 5 and leave info as it was, while four zero bytes claim success without a queue id
    // and give 116201.
    if (len < 4)
        return BUFFER_PROTO_ERR_SHORT;
    int32 result = 0;
    unpack_value(buf, &result, 4, false);
    if (result != 0)
        return result;
    if (len < 8)
        return BUFFER_PROTO_ERR_SHORT;
    unpack_value(buf + 4, &info->nQueueID, 4, false);
    // The id is stored in info before it is judged, so info may be used only when 0 is returned.
    return info->nQueueID > 0 ? 0 : BUFFER_PROTO_ERR_SHORT;
}

// The command is handed over as read, whatever its value; telling init from login, and refusing
// others, is up to the caller.
int32 proto_buffer_unpack_head(char* buf, int32 len, BufferHead* head)
{
    if (buf == nullptr || head == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    if (len < BUFFER_HEAD_LEN)
        return BUFFER_PROTO_ERR_SHORT;
    unpack_value(buf + kCmdOff, &head->nCommand, 2, false);
    memcpy(head->szIP, buf + kIpOff, kIpLen);
    unpack_value(buf + kPortOff, &head->nPort, 2, false);
    memcpy(head->szBakIP, buf + kBakIpOff, kIpLen);
    unpack_value(buf + kBakPortOff, &head->nBakPort, 2, false);
    // The addresses are used as texts: one that a sender left unterminated
    // must not run into the next field.
    head->szIP[kIpLen - 1] = '\0';
    head->szBakIP[kIpLen - 1] = '\0';
    return 0;
}

int32 proto_buffer_unpack_init_info(char* buf, int32 len, BufferInitInfo* info)
{
    if (buf == nullptr || info == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    if (len < BUFFER_INIT_INFO_LEN)
        return BUFFER_PROTO_ERR_SHORT;
    // The id is not checked for being above 0, unlike in proto_buffer_unpack_init_ret.
    unpack_value(buf, &info->nQueueID, 4, false);
    return 0;
}

int32 proto_buffer_pack_init_ret(int32 result, BufferInitInfo info, char** out, int32* len)
{
    if (out != nullptr)
        *out = nullptr;
    if (out == nullptr || len == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    // The length tells the two forms apart and must match what proto_buffer_unpack_init_ret asks
    // for: 8 bytes with a queue id, 4 without. On a failure result info is ignored.
    const int32 n = result == 0 ? BUFFER_INIT_RET_OK_LEN : BUFFER_INIT_RET_FAIL_LEN;
    char* p = (char*)malloc((size_t)n);
    if (p == nullptr)
        return BUFFER_PROTO_ERR_NO_MEMORY;
    pack_value(&result, 4, p, false);
    if (result == 0)
        pack_value(&info.nQueueID, 4, p + 4, false);
    *out = p;
    *len = n;
    return 0;
}

int32 GetRecLen(const QD3Record* rec)
{
    if (rec == nullptr)
        return 0;
    const uint32 type = (uint32)rec->nTagType;
    // A string of 5 bytes gives 12 + 2 + 5 = 19. The length is not held to BUFFER_REC_STR_MAX
    // here: 1001 bytes give 1015, and it is buffer_proto_pack_qdrecord that refuses the record.
    if (is_str_blob(type))
        return BUFFER_REC_HEAD_LEN + 2 + rec->value.strBlob.nLenBuf;
    const int32 w = fixed_width(type);
    return w == 0 ? 0 : BUFFER_REC_HEAD_LEN + w;
}

int32 buffer_proto_pack_qdrecord(QD3Record* rec, uint8 type, char* buf, int32* len)
{
    if (rec == nullptr || buf == nullptr || len == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    // *len is both input and output. It changes only on success, so after an error it still holds
    // the room, although head bytes may already be in buf.
    const int32 room = *len;
    if (room < BUFFER_REC_HEAD_LEN)
        return BUFFER_PROTO_ERR_SHORT;
    const int32 nTagType = (int32)rec->nTagType;
    qdwire::put(buf, rec->nSec);
    qdwire::put(buf + 4, rec->nMsec);
    qdwire::put(buf + 6, rec->nQuality);
    // The head carries the whole nTagType while the value below is laid out by the type argument.
    // The two must agree, because the reader goes by the head alone.
    qdwire::put(buf + 8, nTagType);
    char* v = buf + BUFFER_REC_HEAD_LEN;
    int32 used = BUFFER_REC_HEAD_LEN;
    if (is_str_blob(type)) {
        if (room < used + 2)
            return BUFFER_PROTO_ERR_SHORT;
        const uint16 n = rec->value.strBlob.nLenBuf;
        if (n > BUFFER_REC_STR_MAX)
            return BUFFER_PROTO_ERR_STR_LEN;
        if (n > 0 && rec->value.strBlob.pBuf == nullptr)
            return BUFFER_PROTO_ERR_NULL_ARG;
        // Checked again now that n is known: with a room of 20 a value of 6 bytes just fits (12 +
        // 2 + 6), one of 7 does not.
        if (room < used + 2 + n)
            return BUFFER_PROTO_ERR_SHORT;
        pack_value(&n, 2, v, false);
        pack_value(rec->value.strBlob.pBuf, n, v + 2, true);
        used += 2 + n;
    } else if (const int32 w = fixed_width(type)) {
        if (room < used + w)
            return BUFFER_PROTO_ERR_SHORT;
        put_fixed(rec, type, v);
        used += w;
    }
    *len = used;
    // A type above 7 gets here with used still at 12. The parser refuses such a record with
    // 110653.
    return 0;
}

int32 buffer_proto_parse_buffer_to_qdrecord(QD3Record* rec, const char* buf, int32 len)
{
    if (rec == nullptr || buf == nullptr)
        return BUFFER_PROTO_ERR_NULL_ARG;
    if (len < BUFFER_REC_HEAD_LEN)
        return BUFFER_PROTO_ERR_SHORT;
    // The head fields go into rec before the value is checked, so after an error rec may hold a
    // new time, quality and type beside an old value.
    rec->nSec = qdwire::get<int32>(buf);
    rec->nMsec = qdwire::get<int16>(buf + 4);
    rec->nQuality = qdwire::get<uint16>(buf + 6);
    const int32 nTagType = qdwire::get<int32>(buf + 8);
    rec->nTagType = (QD3_TAG_TYPE)nTagType;
    const uint32 type = (uint32)nTagType;
    const char* v = buf + BUFFER_REC_HEAD_LEN;
    if (is_str_blob(type)) {
        if (len < BUFFER_REC_HEAD_LEN + 2)
            return BUFFER_PROTO_ERR_SHORT;
        // The length comes from the sender. It is held against the 1000 byte limit first and then
        // against len, both before a byte of the value is copied: n = 1000 needs a len of at least
        // 1014.
        uint16 n = 0;
        unpack_value(v, &n, 2, false);
        if (n > BUFFER_REC_STR_MAX)
            return BUFFER_PROTO_ERR_STR_LEN;
        if (len < BUFFER_REC_HEAD_LEN + 2 + n)
            return BUFFER_PROTO_ERR_SHORT;
        // pBuf is an input that the caller sets before the call. It may be null only for an empty
        // value.
        if (n > 0 && rec->value.strBlob.pBuf == nullptr)
            return BUFFER_PROTO_ERR_NULL_ARG;
        unpack_value(v + 2, rec->value.strBlob.pBuf, n, true);
        rec->value.strBlob.nLenBuf = n;
        return 0;
    }
    const int32 w = fixed_width(type);
    // Types above 7 and negative ones end here, since is_str_blob has already taken the string and
    // blob types.
    if (w == 0)
        return BUFFER_PROTO_ERR_BAD_TYPE;
    if (len < BUFFER_REC_HEAD_LEN + w)
        return BUFFER_PROTO_ERR_SHORT;
    get_fixed(v, type, rec);
    return 0;
}

}  // extern "C"
