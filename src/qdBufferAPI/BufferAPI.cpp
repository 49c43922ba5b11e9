// The collector's side of the buffer queues: open the shared area, announce
// the collector, pass the login on and queue record batches.
#include "BufferAPI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <mxml.h>

#include "buffer_config.h"
#include "live_handles.h"
#include "os/os_language.h"
#include "proto_buffer.h"
#include "qdBufferAPI.h"

namespace {

constexpr int32 kAreaNameLen = 512;
constexpr size_t kAreaNameMax = 255;
constexpr size_t kAddressMax = 15;
constexpr int32 kInitReplyRoom = 12;

qdcommon::LiveHandles& live_buffers()
{
    static auto* l = new qdcommon::LiveHandles(4);  // never destroyed: handles may outlive exit handlers
    return *l;
}

QDBufferHandle* as_handle(void* p)
{
    return buffer_handle_object(p);
}

BufferHead make_head(uint16 nCommand, const QDBufferHandle& h)
{
    BufferHead head;
    memset(&head, 0, sizeof head);
    head.nCommand = nCommand;
    memcpy(head.szIP, h.szIP, sizeof head.szIP);
    head.nPort = h.nPort;
    memcpy(head.szBakIP, h.szBakIP, sizeof head.szBakIP);
    head.nBakPort = h.nBakPort;
    return head;
}

// Ends what buffer_init acquired, in the reverse order of acquiring it.
void abandon_init(QDBufferHandle* h, int32 nReplyID, ProcCommQueueHandle hReply)
{
    if (h->hConnBufferQueue != nullptr)
        proccomm_unreg(h->hProcComm, kBufferControlQueue, h->hConnBufferQueue);
    if (hReply != nullptr)
        proccomm_unreg(h->hProcComm, nReplyID, hReply);
    if (h->hProcComm != nullptr)
        proccomm_release(h->hProcComm);
    free(h);
}

// Ends a complete handle: its data queue, the area, the memory.
void buffer_release_parts(QDBufferHandle* h)
{
    if (h->hSendDateQueue != nullptr)
        proccomm_unreg(h->hProcComm, h->nSendDataQueueID, h->hSendDateQueue);
    proccomm_release(h->hProcComm);
    free(h);
}

// A record that cannot travel: a string or blob above the value limit or
// without its bytes. It is left out of the batch with this code.
int32 record_refusal(const QD3Record& rec)
{
    const uint32 type = (uint32)rec.nTagType;
    if (type != QD3_TAG_TYPE_STRING && type != QD3_TAG_TYPE_BLOB)
        return 0;
    if (rec.value.strBlob.nLenBuf > BUFFER_REC_STR_MAX)
        return BUFFER_PROTO_ERR_STR_LEN;
    if (rec.value.strBlob.nLenBuf > 0 && rec.value.strBlob.pBuf == nullptr)
        return QD_BUFFER_ERR_NULL_ARG;
    return 0;
}

// Queues one batch unless the area is short of room: the service drains the
// data queue at its own pace, and a collector must not starve the others.
int32 flush_batch(const QDBufferHandle& h, char* buf, int32 used, uint16 count)
{
    pack_value(&count, 2, buf, false);
    if (proccomm_get_unused_block_percent(h.hProcComm) < kBufferMinFreeShare)
        return QD_BUFFER_ERR_AREA_FULL;
    return proccomm_send(h.hSendDateQueue, buf, used);
}

// Bytes of the batch buffer a call needs: all its entries, at most one batch.
int32 batch_room(int32 nRecNum, const QD3Record* records)
{
    int64 need = 2;
    for (int32 i = 0; i < nRecNum && need < BUFFER_BATCH_MAX; ++i)
        need += BUFFER_ENTRY_HEAD_LEN + GetRecLen(&records[i]);
    return need < BUFFER_BATCH_MAX ? (int32)need : BUFFER_BATCH_MAX;
}

}  // namespace

int32 load_buffer_xml(char* szBufferName, int32 nLen, int32* pMemSizeMB)
{
    if (szBufferName == nullptr || nLen < 1 || pMemSizeMB == nullptr)
        return QD_BUFFER_ERR_NULL_ARG;
    mxml_node_t* tree = nullptr;
    int32 rc = buffer_config_load("buffer config file path is %s\n", &tree);
    if (rc != 0)
        return rc;
    mxml_node_t* node = mxmlFindElement(tree, tree, "Buffer", nullptr, nullptr, MXML_DESCEND);
    const char* name = node != nullptr ? mxmlElementGetAttr(node, "name") : nullptr;
    if (name == nullptr) {
        rc = QD_BUFFER_ERR_CFG_MISSING;
    } else if (strlen(name) > kAreaNameMax) {
        rc = QD_BUFFER_ERR_CFG_TOO_LONG;
    } else {
        snprintf(szBufferName, (size_t)nLen, "%s", name);
        const char* size = mxmlElementGetAttr(node, "memsizemb");
        *pMemSizeMB = size != nullptr ? atoi(size) : kBufferDefaultMemSizeMB;
    }
    mxmlDelete(tree);
    return rc;
}

QDBufferHandle* buffer_handle_object(void* p)
{
    return p == nullptr ? nullptr : static_cast<QDBufferHandle*>(live_buffers().find(p));
}

extern "C" {

int32 buffer_init(const char* szIP, uint16 nPort, const char* szBakIP, uint16 nBakPort, QD3HANDLE* pBufferHandle)
{
    if (pBufferHandle == nullptr)
        return QD_BUFFER_ERR_NULL_ARG;
    *pBufferHandle = nullptr;
    if (szIP == nullptr)
        return QD_BUFFER_ERR_NULL_ARG;
    if (szBakIP == nullptr)
        szBakIP = "";
    // The head carries each address in 16 bytes with its NUL: a longer one
    // would reach the service cut short.
    if (strlen(szIP) > kAddressMax || strlen(szBakIP) > kAddressMax)
        return QD_BUFFER_ERR_ADDRESS;

    QDBufferHandle* h = static_cast<QDBufferHandle*>(calloc(1, sizeof(QDBufferHandle)));
    if (h == nullptr)
        return BUFFER_PROTO_ERR_NO_MEMORY;
    memcpy(h->szIP, szIP, strlen(szIP));
    h->nPort = nPort;
    memcpy(h->szBakIP, szBakIP, strlen(szBakIP));
    h->nBakPort = nBakPort;
    h->charset = QD3_SYS;

    char szName[kAreaNameLen];
    int32 nMemSizeMB = 0;
    int32 rc = load_buffer_xml(szName, kAreaNameLen, &nMemSizeMB);
    if (rc != 0) {
        free(h);
        return rc;
    }

    int32 nReplyID = 0;
    ProcCommQueueHandle hReply = nullptr;
    rc = proccomm_init(szName, nMemSizeMB, kBufferBlockSize, kBufferQueueCount, &h->hProcComm);
    if (rc == 0)
        rc = proccomm_reg(h->hProcComm, kBufferControlQueue, &h->hConnBufferQueue);
    if (rc == 0)
        rc = proccomm_get_unused_queueid(h->hProcComm, &nReplyID);
    if (rc == 0)
        rc = proccomm_reg(h->hProcComm, nReplyID, &hReply);
    if (rc == 0) {
        BufferInitInfo info;
        info.nQueueID = nReplyID;
        char* msg = nullptr;
        int32 len = 0;
        rc = proto_buffer_pack_init_info(make_head(BUFFER_CMD_INIT, *h), info, &msg, &len);
        if (rc == 0)
            rc = proccomm_send(h->hConnBufferQueue, msg, len);
        proto_pack_free(msg);
    }
    if (rc == 0) {
        char reply[kInitReplyRoom];
        int32 len = kInitReplyRoom;
        BufferInitInfo granted;
        granted.nQueueID = 0;
        rc = proccomm_recv(hReply, reply, &len, 1, kBufferInitWaitMs);
        if (rc == 0)
            rc = proto_buffer_unpack_init_ret(reply, len, &granted);
        if (rc == 0) {
            h->nSendDataQueueID = granted.nQueueID;
            rc = proccomm_reg(h->hProcComm, granted.nQueueID, &h->hSendDateQueue);
        }
    }
    if (rc != 0) {
        abandon_init(h, nReplyID, hReply);
        return rc;
    }
    proccomm_unreg(h->hProcComm, nReplyID, hReply);
    void* handle = live_buffers().add(h);
    if (handle == nullptr) {
        buffer_release_parts(h);
        return BUFFER_PROTO_ERR_NO_MEMORY;
    }
    *pBufferHandle = handle;
    return 0;
}

int32 buffer_login(QD3HANDLE hBuffer, const char* szUser, const char* szPwd)
{
    QDBufferHandle* h = as_handle(hBuffer);
    if (h == nullptr)
        return QD_BUFFER_ERR_NULL_ARG;
    if (szUser == nullptr)
        return QD_BUFFER_ERR_USER;
    if (szPwd == nullptr)
        return QD_BUFFER_ERR_PASSWORD;
    ProtoScLogin login;
    memset(&login, 0, sizeof login);
    const QD_OS_CHARSET charset = (QD_OS_CHARSET)h->charset;
    int32 rc = os_lang_conv_given_to_unicode(charset, szUser, login.szUserName, (int)sizeof login.szUserName);
    if (rc == 0)
        rc = os_lang_conv_given_to_unicode(charset, szPwd, login.szPasswd, (int)sizeof login.szPasswd);
    char* msg = nullptr;
    int32 len = 0;
    if (rc == 0)
        rc = proto_buffer_pack_login_info(make_head(BUFFER_CMD_LOGIN, *h), login, &msg, &len);
    if (rc == 0)
        rc = proccomm_send(h->hConnBufferQueue, msg, len);
    // No copy of the password outlives the call.
    if (msg != nullptr)
        explicit_bzero(msg, (size_t)len);
    explicit_bzero(&login, sizeof login);
    proto_pack_free(msg);
    return rc;
}

int32 buffer_send_records(QD3HANDLE hBuffer, int32 nRecNum, uint32* nTagIDs, QD3Record* records, int32* nErrCodes)
{
    QDBufferHandle* h = as_handle(hBuffer);
    if (h == nullptr)
        return QD_BUFFER_ERR_NULL_ARG;
    if (nRecNum < 0)
        return QD_BUFFER_ERR_REC_NUM;
    if (nTagIDs == nullptr || records == nullptr || nErrCodes == nullptr)
        return QD_BUFFER_ERR_NULL_ARG;

    const int32 room = batch_room(nRecNum, records);
    std::unique_ptr<char[]> batch(new (std::nothrow) char[(size_t)room]);
    if (!batch)
        return BUFFER_PROTO_ERR_NO_MEMORY;
    char* buf = batch.get();
    int32 used = 2;
    uint16 count = 0;
    int32 first = 0;    // first record of the batch being built
    int32 refused = 0;  // code of the first record left out

    // After a failed flush exactly the records already queued keep 0: those
    // packed into the lost batch and all later ones get the code.
    auto fail_from = [&](int32 i, int32 rc) {
        for (int32 j = first; j < i; ++j)
            if (nErrCodes[j] == 0)
                nErrCodes[j] = rc;
        for (int32 j = i; j < nRecNum; ++j)
            nErrCodes[j] = rc;
        return rc;
    };

    for (int32 i = 0; i < nRecNum; ++i) {
        QD3Record& rec = records[i];
        int32 rc = record_refusal(rec);
        if (rc == 0) {
            const int32 L = GetRecLen(&rec);
            if (used + BUFFER_ENTRY_HEAD_LEN + L > room || count == BUFFER_BATCH_MAX_COUNT) {
                rc = flush_batch(*h, buf, used, count);
                if (rc != 0)
                    return fail_from(i, rc);
                used = 2;
                count = 0;
                first = i;
            }
            char* entry = buf + used;
            // An unknown type travels as an entry of length 0, without record bytes.
            if (L > 0) {
                int32 n = room - used - BUFFER_ENTRY_HEAD_LEN;
                rc = buffer_proto_pack_qdrecord(&rec, (uint8)rec.nTagType, entry + BUFFER_ENTRY_HEAD_LEN, &n);
            }
            if (rc == 0) {
                const uint16 nLen = (uint16)L;
                pack_value(&nTagIDs[i], 4, entry, false);
                pack_value(&nLen, 2, entry + 4, false);
                used += BUFFER_ENTRY_HEAD_LEN + L;
                ++count;
            }
        }
        nErrCodes[i] = rc;
        if (rc != 0 && refused == 0)
            refused = rc;
    }
    const int32 rc = flush_batch(*h, buf, used, count);
    if (rc != 0)
        return fail_from(nRecNum, rc);
    return refused;
}

void buffer_set_charset(QD3HANDLE hBuffer, QD3_CHARSET charset)
{
    QDBufferHandle* h = as_handle(hBuffer);
    if (h != nullptr)
        h->charset = charset;
}

int32 buffer_release(QDHANDLE hBuffer)
{
    // Only the one caller that takes it out of the registry frees it; a
    // released or invented handle is left alone.
    QDBufferHandle* h = hBuffer == nullptr ? nullptr : static_cast<QDBufferHandle*>(live_buffers().claim(hBuffer));
    if (h == nullptr)
        return 0;
    buffer_release_parts(h);
    return 0;
}

}  // extern "C"
