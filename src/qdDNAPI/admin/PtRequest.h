// Request-building helpers of the point-tag operations.
#ifndef QD_PTREQUEST_H
#define QD_PTREQUEST_H

#include <cstring>

#include "AdminFrame.h"
#include "Log3.h"
#include "qdAPIPt.h"

// Error lines are composed only when they reach the log file.
#define PT_LOG_ERROR(call, ...)                                        \
    do {                                                               \
        if ((call).logs_errors())                                      \
            log3_write_msg((call).log(), API_LL_ERROR, __VA_ARGS__);   \
    } while (0)

namespace qd_api_pt {

// Builds a request of at most nMaxLen bytes (head included): `fill(p, pEnd)`
// writes the body at p, moves p behind it and returns 0 or its code. The
// request in `out` is exactly what was written.
template <class Fill>
int32 build_request(qd_api_admin::AdminCall& call, qd_api_admin::RequestBuf& out, uint16 nCommand, uint8 nVersion,
                    int32 nMaxLen, Fill fill)
{
    qd_api_admin::RequestBuf scratch;
    int32 nRet = scratch.alloc(nMaxLen, nCommand, call.timeout(), nVersion);
    if (nRet != 0)
        return nRet;
    char* p = scratch.body();
    if ((nRet = fill(p, scratch.data() + nMaxLen)) != 0)
        return nRet;
    const int32 nLen = (int32)(p - scratch.data());
    if ((nRet = out.alloc(nLen, nCommand, call.timeout(), nVersion)) != 0)
        return nRet;
    memcpy(out.data(), scratch.data(), (size_t)nLen);
    return 0;
}

// Writes a 128-byte name slot as u16 length (counting the NUL) and its UTF-8
// bytes with the NUL. The slot is read as its 128 bytes, never beyond.
inline int32 put_name_slot(const qd_api_admin::AdminCall& call, char*& p, const char* szSlot)
{
    char szName[129];
    memcpy(szName, szSlot, 128);
    szName[128] = '\0';
    char szUTF[kNameUtf8];
    int32 nRet = os_lang_conv_given_to_unicode(call.charset(), szName, szUTF, kNameUtf8);
    if (nRet != 0)
        return nRet;
    const uint16 nLen = (uint16)(strlen(szUTF) + 1);
    pack_value(&nLen, 2, p, false);
    memcpy(p + 2, szUTF, nLen);
    p += 2 + nLen;
    return 0;
}

// Writes the i64 mask and the property block it selects.
inline int32 put_masked_block(char*& p, const TagProp& tag, int64 nPropMask)
{
    pack_value(&nPropMask, 8, p, false);
    int32 nLen = 0;
    int32 nRet = package_tag_prop(p + 8, &nLen, &tag, nPropMask);
    if (nRet != 0)
        return nRet;
    p += 8 + nLen;
    return 0;
}

// Records the types a reply carries in the connection's cache.
inline TypeSink type_sink(const qd_api_admin::AdminCall& call, QDHANDLE hServer)
{
    QDAPICommon* api = call.api();
    return [api, hServer](uint32 nTagID, uint8 nTagType) { return api->set_tag_type(hServer, nTagID, nTagType); };
}

// Writes the u16 condition count and the conditions.
inline int32 put_conditions(const qd_api_admin::AdminCall& call, char*& p, const char* pEnd,
                            const QueryTagPropItem* pItems, int32 nItems)
{
    return qd_api_admin::put_query_conditions(p, pEnd, 2, pItems, nItems, call.charset());
}

}  // namespace qd_api_pt

#endif
