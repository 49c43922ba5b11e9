/*
 * Runs the buffer service's control loop and keeps its restart state in the common block. Start
 * launches ConnnectManage, which registers the control queue, resumes from the restart slot and
 * then handles one message at a time: HandleInit creates, replaces or keeps the data handler and
 * replies with its queue id, and HandleLogin passes a login on to that handler. Both record
 * changes in m_slot, which RecordSlot writes out. init must run before Start, because it sets the
 * area they work on. MemSaveSrvInfo maintains a separate server registry at the start of the same
 * block.
 */
#include "APIConnector.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "BufferLog.h"
#include "pack_value.h"
#include "proto_buffer.h"

#define LOG(level, code, ...) QDB_LOG(m_cat, (level), (code), __VA_ARGS__)

// Read only when StartHandler constructs a handler, so a new link reaches later handlers and not
// the running one.
IDataLink* CAPIConnector::s_link = nullptr;

namespace {

constexpr uint32 kSlotMagic = 0x52424451;  // "QDBR"

// Cuts the text to room - 1 bytes and always terminates it, so room must be at least 1. With a
// room of 16, at most 15 characters are kept.
void copy_text(char* dst, size_t room, const char* src)
{
    const size_t n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

// ---- restart slot ----------------------------------------------------------

int32 ReadRestartSlot(ProcCommHandle area, RestartSlot* slot)
{
    // Slot layout by offset: magic 0, queue id 4, address 8, port 24, backup address 26, backup
    // port 42, user 44, password 108. That takes 236 of the 256 bytes, and WriteRestartSlot must
    // keep the same order.
    char b[kRestartSlotSize];
    int32 rc = proccomm_commonblock_read(area, kRestartSlotAt, b, sizeof b);
    *slot = RestartSlot();
    if (rc != 0)
        return rc;
    uint32 magic = 0;
    unpack_value(b, &magic, 4, false);
    // A block without the magic holds no slot. That is not an error: the caller gets 0 and a
    // default slot, whose queue id of 0 means nothing is recorded.
    if (magic != kSlotMagic)
        return 0;
    const char* p = b + 4;
    unpack_value(p, &slot->nQueueID, 4, false);
    p += 4;
    // One byte less than the field is copied, here and for the other texts, so the zero left by
    // the reset above always ends the string.
    memcpy(slot->szIP, p, 15);
    p += 16;
    unpack_value(p, &slot->nPort, 2, false);
    p += 2;
    memcpy(slot->szBakIP, p, 15);
    p += 16;
    unpack_value(p, &slot->nBakPort, 2, false);
    p += 2;
    memcpy(slot->szUser, p, 63);
    p += 64;
    memcpy(slot->szPassWord, p, 127);
    explicit_bzero(b, sizeof b);
    return 0;
}

int32 WriteRestartSlot(ProcCommHandle area, const RestartSlot& slot)
{
    // Starting from zeros supplies the last byte of each text field, which the copies below skip,
    // and the unused tail.
    char b[kRestartSlotSize] = {};
    char* p = b;
    pack_value(&kSlotMagic, 4, p, false);
    p += 4;
    pack_value(&slot.nQueueID, 4, p, false);
    p += 4;
    memcpy(p, slot.szIP, 15);
    p += 16;
    pack_value(&slot.nPort, 2, p, false);
    p += 2;
    memcpy(p, slot.szBakIP, 15);
    p += 16;
    pack_value(&slot.nBakPort, 2, p, false);
    p += 2;
    memcpy(p, slot.szUser, 63);
    p += 64;
    memcpy(p, slot.szPassWord, 127);
    int32 rc = proccomm_commonblock_write(area, kRestartSlotAt, b, sizeof b);
    explicit_bzero(b, sizeof b);
    return rc;
}

// ---- CAPIConnector -----------------------------------------------------------

int32 CAPIConnector::init(int32 sendPeriod, int32 sendTimeout, int32 connTimeout, ProcCommHandle* area,
                          std::list<SrvInfo*>* /*srvList*/, CCacheFile* /*cacheFile*/)
{
    m_nSendPeriod = sendPeriod;
    m_nSendTimeout = sendTimeout;
    m_nConnTimeout = connTimeout;
    // Only the pointer is kept, so the area must outlive this object; the destructor's Stop may
    // still use it.
    m_pProcCommHandle = area;
    m_cat = scribel_get_category("Velora.Buffer");
    if (m_cat == nullptr)
        printf("Scribel get category failed\n");
    LOG(LL_INFO, 0, "APIConnector init succeed");
    return 0;
}

// Takes ownership of param: it is deleted here when the thread cannot be created, and otherwise by
// ConnnectManage. A connector can be started again once Stop has returned.
int32 CAPIConnector::Start(ConnManageParam* param)
{
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        m_bStopping = false;
    }
    struct Args {
        CAPIConnector* self;
        ConnManageParam* param;
    };
    Args* a = new (std::nothrow) Args{this, param};
    if (a == nullptr) {
        delete param;
        return QDB_ERR_NO_MEMORY;
    }
    int32 rc = os_thread_create(
        &m_hApiConnectThread,
        [](void* p) -> void* {
            Args* args = static_cast<Args*>(p);
            args->self->ConnnectManage(args->param);
            delete args;
            return nullptr;
        },
        a);
    if (rc != 0) {
        delete a;
        delete param;
        return rc;
    }
    m_bThreadStarted = true;
    return 0;
}

// The control thread ends first, so no init can create a handler after the
// current one is stopped.
int32 CAPIConnector::Stop()
{
    int32 rc = 0;
    {
        // The flag and the quit share the lock under which ConnnectManage registers its queue.
        // Either the queue exists and gets the quit, or the thread sees the flag and never
        // registers, so the join below cannot wait on a receive nobody ends.
        std::lock_guard<std::mutex> lk(m_queueMutex);
        m_bStopping = true;
        if (m_hRecvQueue != nullptr)
            proccomm_recv_quit(m_hRecvQueue);
    }
    if (m_bThreadStarted) {
        rc = os_thread_join(m_hApiConnectThread);
        m_bThreadStarted = false;
    }
    {
        // The queue is unregistered only after the join, when the control thread can no longer be
        // receiving on it.
        std::lock_guard<std::mutex> lk(m_queueMutex);
        if (m_hRecvQueue != nullptr) {
            proccomm_unreg(*m_pProcCommHandle, kControlQueueId, m_hRecvQueue);
            m_hRecvQueue = nullptr;
        }
    }
    // The handler is moved out under the lock but stopped outside it, so the lock is held just for
    // the move. A second Stop finds nothing left to do.
    std::unique_ptr<CDataHandler> handler;
    {
        std::lock_guard<std::mutex> lk(m_handlerMutex);
        handler = std::move(m_pDataHandler);
    }
    if (handler)
        handler->Stop();
    return rc;
}

// Builds a handler on the given queue and publishes it in m_pDataHandler only once it has started.
// On failure the new handler is destroyed and the member stays as it was.
int32 CAPIConnector::StartHandler(const char* ip, uint16 port, const char* bakIp, uint16 bakPort, int32 queueId,
                                  CCacheFile* cacheFile)
{
    std::unique_ptr<CDataHandler> h(new (std::nothrow) CDataHandler(
        ip, port, bakIp, bakPort, queueId, m_nSendPeriod, m_nSendTimeout, m_nConnTimeout, s_link));
    if (!h)
        return QDB_ERR_NO_MEMORY;
    h->Init(m_pProcCommHandle, cacheFile);
    // The recorded login goes only to a handler on the recorded queue, and before it starts. After
    // a change of host the queue id still matches, but HandleInit has emptied the user name, so
    // the new host is not sent the old login.
    if (m_slot.szUser[0] != '\0' && m_slot.nQueueID == queueId)
        h->SetUserPassWord(m_slot.szUser, m_slot.szPassWord);
    int32 rc = h->Start();
    if (rc != 0)
        return rc;
    std::lock_guard<std::mutex> lk(m_handlerMutex);
    m_pDataHandler = std::move(h);
    return 0;
}

// A failed write is only logged: the service keeps working, but a restart may then not find the
// current state.
void CAPIConnector::RecordSlot()
{
    int32 rc = WriteRestartSlot(*m_pProcCommHandle, m_slot);
    if (rc != 0)
        LOG(LL_ERROR, rc, "write restart slot failed");
}

// A service restarted while collectors kept running goes on reading the data
// queue they were granted, for the host and login recorded.
void CAPIConnector::ResumeFromSlot(CCacheFile* cacheFile)
{
    // Rejects 0, which means nothing recorded, and also the control queue's own id, which can
    // never be a data queue.
    if (ReadRestartSlot(*m_pProcCommHandle, &m_slot) != 0 || m_slot.nQueueID <= kControlQueueId)
        return;
    LOG(LL_INFO, 0, "resume data queue %d for %s:%d", m_slot.nQueueID, m_slot.szIP, m_slot.nPort);
    int32 rc = StartHandler(m_slot.szIP, m_slot.nPort, m_slot.szBakIP, m_slot.nBakPort, m_slot.nQueueID, cacheFile);
    if (rc != 0) {
        LOG(LL_ERROR, rc, "resume data queue %d failed", m_slot.nQueueID);
        // Clearing the stored slot too keeps the next restart from trying the same failed resume;
        // the next init then starts a handler on an unused queue.
        explicit_bzero(&m_slot, sizeof m_slot);
        m_slot = RestartSlot();
        RecordSlot();
    }
}

void CAPIConnector::HandleInit(const char* msg, int32 len, CCacheFile* cacheFile)
{
    BufferHead head;
    proto_buffer_unpack_head(const_cast<char*>(msg), len, &head);
    // The addresses come from the message and may fill all 16 bytes, so they are terminated before
    // being compared or logged.
    head.szIP[15] = '\0';
    head.szBakIP[15] = '\0';
    BufferInitInfo info;
    // Without a readable body there is no reply queue id, so the collector cannot be answered.
    if (proto_buffer_unpack_init_info(const_cast<char*>(msg) + BUFFER_HEAD_LEN, len - BUFFER_HEAD_LEN, &info) != 0) {
        LOG(LL_ERROR, QDB_ERR_BAD_INIT_BODY, "APIConnector proccomm recv invalid msg len");
        return;
    }
    LOG(LL_INFO, 0, "APIConnector proccomm recv ip:%s port:%d bakip: %s bakport:%d, nSendQueueID:%d ", head.szIP,
        head.nPort, head.szBakIP, head.nBakPort, info.nQueueID);

    int32 rc = 0;
    if (!m_pDataHandler) {
        int32 id = 0;
        rc = proccomm_get_unused_queueid(*m_pProcCommHandle, &id);
        if (rc == 0)
            rc = StartHandler(head.szIP, head.nPort, head.szBakIP, head.nBakPort, id, cacheFile);
        if (rc != 0) {
            LOG(LL_ERROR, rc, "create data handler failed");
            return;
        }
    } else if (strcmp(m_pDataHandler->HostAddress(), head.szIP) != 0 ||
               m_pDataHandler->Connection().nPort != head.nPort) {
        // Another port is another config centre as much as another host:
        // a handler kept for the old port would only fail to connect.
        if (strcmp(m_pDataHandler->HostAddress(), head.szIP) != 0)
            LOG(LL_ERROR, 0, "data handler ip changed old ip:%s new ip %s", m_pDataHandler->HostAddress(), head.szIP);
        else
            LOG(LL_ERROR, 0, "data handler port changed old %s:%d new %s:%d", m_pDataHandler->HostAddress(),
                m_pDataHandler->Connection().nPort, head.szIP, head.nPort);
        // The new handler takes over the old queue id, so collectors that were already granted it
        // can go on using it. The old handler must therefore be stopped and gone before the new
        // one starts.
        const int32 id = m_pDataHandler->QueueID();
        std::unique_ptr<CDataHandler> old;
        {
            std::lock_guard<std::mutex> lk(m_handlerMutex);
            old = std::move(m_pDataHandler);
        }
        old->Stop();
        old.reset();
        // The recorded login belongs to the old address.
        explicit_bzero(m_slot.szUser, sizeof m_slot.szUser);
        explicit_bzero(m_slot.szPassWord, sizeof m_slot.szPassWord);
        rc = StartHandler(head.szIP, head.nPort, head.szBakIP, head.nBakPort, id, cacheFile);
        if (rc != 0) {
            LOG(LL_ERROR, rc, "create data handler failed");
            return;
        }
    }
    // The slot is written before the reply goes out and only when queue, address or port differ,
    // so repeated inits from collectors of the same host cause no write.
    if (m_slot.nQueueID != m_pDataHandler->QueueID() || strcmp(m_slot.szIP, m_pDataHandler->HostAddress()) != 0 ||
        m_slot.nPort != m_pDataHandler->Connection().nPort) {
        const QD3Connection& c = m_pDataHandler->Connection();
        m_slot.nQueueID = m_pDataHandler->QueueID();
        copy_text(m_slot.szIP, sizeof m_slot.szIP, c.szAddress);
        m_slot.nPort = c.nPort;
        copy_text(m_slot.szBakIP, sizeof m_slot.szBakIP, c.szBakAddress);
        m_slot.nBakPort = c.nBakPort;
        RecordSlot();
    }

    // One collector's bad reply queue must not silence the service for all.
    ProcCommQueueHandle reply = nullptr;
    rc = proccomm_reg(*m_pProcCommHandle, info.nQueueID, &reply);
    if (rc != 0) {
        LOG(LL_ERROR, rc, "proccomm reg send queue failed");
        return;
    }
    // The grant names the handler's data queue, while info.nQueueID is the collector's own queue,
    // registered just for this one reply.
    BufferInitInfo granted;
    granted.nQueueID = m_pDataHandler->QueueID();
    char* out = nullptr;
    int32 outLen = 0;
    if (proto_buffer_pack_init_ret(0, granted, &out, &outLen) == 0) {
        rc = proccomm_send(reply, out, outLen);
        if (rc != 0)
            LOG(LL_ERROR, rc, "proccomm send queue id failed");
        else
            LOG(LL_TRACE, 0, "proccomm send queue id succeed");
        proto_pack_free(out);
    }
    proccomm_unreg(*m_pProcCommHandle, info.nQueueID, reply);
}

void CAPIConnector::HandleLogin(const char* msg, int32 len)
{
    // Guards the fixed offsets below: 64 bytes of user name straight after the head, then 128
    // bytes of password.
    if (len < BUFFER_LOGIN_MSG_LEN) {
        LOG(LL_ERROR, kErrBadBatch, "login message of %d bytes skipped", len);
        return;
    }
    char user[64];
    char password[128];
    memcpy(user, msg + BUFFER_HEAD_LEN, sizeof user);
    memcpy(password, msg + BUFFER_HEAD_LEN + 64, sizeof password);
    user[63] = '\0';
    password[127] = '\0';
    LOG(LL_INFO, 0, "recv cmd login user:%s", user);
    // A login that arrives before any init has created a handler is dropped; it is not kept for
    // later.
    if (m_pDataHandler) {
        LOG(LL_DEBUG, 0, "SetUserPassWord start user:%s", user);
        m_pDataHandler->SetUserPassWord(user, password);
        LOG(LL_INFO, 0, "buffer_login SetUserPassWord user:%s", user);
        // Recorded so that a restarted service can log in again without waiting for a collector to
        // resend the login.
        snprintf(m_slot.szUser, sizeof m_slot.szUser, "%s", user);
        snprintf(m_slot.szPassWord, sizeof m_slot.szPassWord, "%s", password);
        RecordSlot();
    }
    explicit_bzero(password, sizeof password);
}

int32 CAPIConnector::ConnnectManage(ConnManageParam* param)
{
    // Owns param from the first line, so each return below frees it.
    std::unique_ptr<ConnManageParam> owned(param);
    LOG(LL_INFO, 0, "APIConnector thread start");
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        if (m_bStopping)
            return 0;
        int32 rc = proccomm_reg(*m_pProcCommHandle, kControlQueueId, &m_hRecvQueue);
        if (rc != 0) {
            LOG(LL_ERROR, rc, "proccomm_reg");
            m_hRecvQueue = nullptr;
            return rc;
        }
    }
    ResumeFromSlot(param->pCacheFile);

    std::vector<char> msg(kControlRoom);
    for (;;) {
        LOG(LL_DEBUG, 0, "proccomm_recv start");
        // Set again on every pass, because the receive replaces the room passed in with the
        // message's length.
        int32 len = kControlRoom;
        int32 rc = proccomm_recv(m_hRecvQueue, msg.data(), &len, 1, PROCCOMM_WAIT_FOREVER);
        if (rc == PROCCOMM_ERR_RECV_QUIT) {
            LOG(LL_INFO, 0, "APIConnector proccomm recv quit command");
            return 0;
        }
        if (rc == PROCCOMM_ERR_BUFFER_TOO_SMALL && len > kControlRoom) {
            // Read and drop it, or it would block the queue for good.
            std::vector<char> big((size_t)len);
            // The message is already waiting, so this call need not block. A 300-byte message, for
            // example, is read into 300 bytes and dropped; any other error falls through and ends
            // the loop.
            rc = proccomm_recv(m_hRecvQueue, big.data(), &len, 0, 0);
            LOG(LL_ERROR, PROCCOMM_ERR_BUFFER_TOO_SMALL, "control message of %d bytes skipped", len);
            if (rc == 0 || rc == PROCCOMM_ERR_BUFFER_TOO_SMALL)
                continue;
        }
        // Ends the control thread only. A running data handler carries on until Stop.
        if (rc != 0) {
            LOG(LL_WARN, rc, "APIConnector proccomm recv failed");
            return rc;
        }
        if (len < BUFFER_HEAD_LEN) {
            LOG(LL_ERROR, kErrBadBatch, "control message of %d bytes skipped", len);
            continue;
        }
        uint16 cmd = 0;
        unpack_value(msg.data(), &cmd, 2, false);
        if (cmd == BUFFER_CMD_INIT)
            HandleInit(msg.data(), len, param->pCacheFile);
        else if (cmd == BUFFER_CMD_LOGIN)
            HandleLogin(msg.data(), len);
        else
            LOG(LL_ERROR, 0, "invalid cmd type %d", cmd);
        // A login message leaves a password in this buffer, which is reused for the next receive.
        explicit_bzero(msg.data(), msg.size());
    }
}

// ---- common-block registry ---------------------------------------------------

void CAPIConnector::PackFixStep(uint32 v, char** p)
{
    // The argument's type picks the overload and so the stored width: a uint16 takes 2 bytes, the
    // other two take 4. The pointer moves on by that width, so calls chain; the caller must
    // provide the room.
    pack_value(&v, 4, *p, false);
    *p += 4;
}
void CAPIConnector::PackFixStep(uint16 v, char** p)
{
    pack_value(&v, 2, *p, false);
    *p += 2;
}
void CAPIConnector::PackFixStep(int32 v, char** p)
{
    pack_value(&v, 4, *p, false);
    *p += 4;
}
void CAPIConnector::ParseFixStep(uint32* v, const char** p)
{
    unpack_value(*p, v, 4, false);
    *p += 4;
}
void CAPIConnector::ParseFixStep(uint16* v, const char** p)
{
    unpack_value(*p, v, 2, false);
    *p += 2;
}
void CAPIConnector::ParseFixStep(int32* v, const char** p)
{
    unpack_value(*p, v, 4, false);
    *p += 4;
}
void CAPIConnector::PackStringStep(const char* s, char** p)
{
    // The length counts the NUL: "abc" is stored as 4 followed by four bytes, six in all.
    const uint16 n = (uint16)(strlen(s) + 1);
    PackFixStep(n, p);
    memcpy(*p, s, n);
    *p += n;
}
bool CAPIConnector::ParseStringStep(char* dst, int32 room, const char** p)
{
    uint16 n = 0;
    ParseFixStep(&n, p);
    // An empty text has length 1, so 0 is invalid. On false, the pointer has already moved past
    // the length field.
    if (n < 1 || n > room)
        return false;
    memcpy(dst, *p, n);
    dst[n - 1] = '\0';
    *p += n;
    return true;
}

int32 CAPIConnector::MemSaveSrvInfo(uint32 ip, uint16 port, int32 queueId, const char* user, const char* password)
{
    if (m_pProcCommHandle == nullptr || user == nullptr || password == nullptr)
        return QDB_ERR_BAD_ARGUMENT;
    // Cutting the texts to 63 and 127 characters bounds the entry: 4 + 2 + 4 + 2 + 64 + 2 + 128 =
    // 206 bytes at most, within the 256 of an entry.
    char u[64];
    char pw[128];
    snprintf(u, sizeof u, "%s", user);
    snprintf(pw, sizeof pw, "%s", password);
    char entry[kRegistryEntrySize] = {};
    char* w = entry;
    PackFixStep(ip, &w);
    PackFixStep(port, &w);
    PackFixStep(queueId, &w);
    PackStringStep(u, &w);
    PackStringStep(pw, &w);
    explicit_bzero(pw, sizeof pw);

    const ProcCommHandle area = *m_pProcCommHandle;
    char raw[4];
    int32 rc = proccomm_commonblock_read(area, 0, raw, 4);
    int32 count = 0;
    if (rc == 0) {
        const char* r = raw;
        ParseFixStep(&count, &r);
        // The entries must end before the restart slot: (69632 - 4) / 256 gives 271. A count
        // outside 0 to 271 is treated as an empty registry, so the new entry becomes the first.
        const int32 max = (kRestartSlotAt - kRegistryEntriesAt) / kRegistryEntrySize;
        if (count < 0 || count > max)
            count = 0;
    }
    for (int32 i = 0; rc == 0 && i < count; ++i) {
        char old[kRegistryEntrySize];
        const int32 at = kRegistryEntriesAt + kRegistryEntrySize * i;
        rc = proccomm_commonblock_read(area, at, old, sizeof old);
        if (rc != 0)
            break;
        const char* r = old;
        uint32 oldIp = 0;
        uint16 oldPort = 0;
        int32 oldQueue = 0;
        ParseFixStep(&oldIp, &r);
        ParseFixStep(&oldPort, &r);
        ParseFixStep(&oldQueue, &r);
        // Address and port together identify a server; a match is overwritten in place and the
        // count stays the same.
        if (oldIp != ip || oldPort != port)
            continue;
        // A queue id of 0 means keep the stored one. It sits at offset 6, after the 4-byte address
        // and 2-byte port.
        if (queueId == 0) {
            char* q = entry + 6;
            PackFixStep(oldQueue, &q);
        }
        rc = proccomm_commonblock_write(area, at, entry, sizeof entry);
        explicit_bzero(entry, sizeof entry);
        explicit_bzero(old, sizeof old);
        return rc;
    }
    if (rc == 0 && count >= (kRestartSlotAt - kRegistryEntriesAt) / kRegistryEntrySize)
        rc = PROCCOMM_ERR_COMMON_RANGE;  // the registry is full
    if (rc == 0)
        rc = proccomm_commonblock_write(area, kRegistryEntriesAt + kRegistryEntrySize * count, entry, sizeof entry);
    explicit_bzero(entry, sizeof entry);
    if (rc == 0) {
        // The count is raised only after the entry is written, so it never covers an entry whose
        // write failed.
        char c[4];
        char* w2 = c;
        PackFixStep(count + 1, &w2);
        rc = proccomm_commonblock_write(area, 0, c, 4);
    }
    return rc;
}
