// The asynchronous snapshot queue: batches pushed by no-wait saves and the
// sender thread that hands them to the data nodes one after the other.
#include <cstring>
#include <memory>

#include "Impl.h"
#include "api_codes.h"
#include "../data/data_codes.h"
#include "../data/TagTypeCheck.h"
#include "os/os.h"
#include "qdAPI.h"
#include "qdAPIMgr.h"

namespace qd3 {
namespace api {

namespace {

// Sleep of the sender when it takes nothing; it also adds to the delay before an idle sender
// notices a new batch or should_exit.
const long nIDLE_POLL_MS = 5;

// Only for these two types does the code here read, copy or free value.strBlob.
bool HoldsValueBuffer(const QDRecord& r)
{
    return r.nTagType == QD3_TAG_TYPE_STRING || r.nTagType == QD3_TAG_TYPE_BLOB;
}

void LogNotSent(LogFileHandle log, uint32 nTagID, int32 code)
{
    log_write_msg(log, API_LL_ERROR, "sn_save_snapshots_nowait tagid %d not sent, code %d", static_cast<int>(nTagID),
                  code);
}

// Leaves out of a batch the records whose type is not their tag's (queued
// while their node was not connected, or while types were not compared),
// each logged, its value buffer freed.
void LeaveOutRecordsOfAnotherType(Messagebatch& batch, QDHANDLE handle, LogFileHandle log)
{
    // Compacts both vectors in place and in step, so that index i keeps naming the same record and
    // tag. With four records of which the second fails, records 2 and 3 move to slots 1 and 2, and
    // both vectors shrink to 3.
    TagTypeCheck check(handle);
    size_t kept = 0;
    for (size_t i = 0; i < batch._recordVec.size(); ++i) {
        QDRecord& r = batch._recordVec[i];
        const int32 code = check(batch._tagidVec[i], r.nTagType);
        if (code != 0) {
            LogNotSent(log, batch._tagidVec[i], code);
            // The slot is overwritten or cut off afterwards, so the later FreeValueBuffers could
            // no longer reach this buffer.
            if (HoldsValueBuffer(r))
                delete[] r.value.strBlob.pBuf;
            continue;
        }
        batch._recordVec[kept] = r;
        batch._tagidVec[kept] = batch._tagidVec[i];
        ++kept;
    }
    batch._recordVec.resize(kept);
    batch._tagidVec.resize(kept);
}

}  // namespace

bool ValueTooLongToQueue(const QDRecord& r)
{
    if (!HoldsValueBuffer(r))
        return false;
    // A value of exactly nQUEUED_VALUE_BYTES still fits. A null buffer passes only with length 0,
    // as an empty value.
    return r.value.strBlob.nLenBuf > nQUEUED_VALUE_BYTES ||
           (r.value.strBlob.pBuf == nullptr && r.value.strBlob.nLenBuf != 0);
}

// Makes the batch independent of the caller's memory, since it is sent after the saving call has
// returned. Null or empty input leaves the batch unchanged.
void Messagebatch::copy_Message(uint32 nSrvID, int32 n, const uint32* pTagIDs, const QDRecord* pRecords)
{
    if (n <= 0 || pTagIDs == nullptr || pRecords == nullptr)
        return;
    _srv_id = nSrvID;
    _tagidVec.assign(pTagIDs, pTagIDs + n);
    _recordVec.assign(pRecords, pRecords + n);
    // The assigned records still point to the caller's buffers. They are cleared before the first
    // allocation because the handler below frees whatever is set: if the second of three
    // allocations fails, only the first copy is deleted.
    for (QDRecord& r : _recordVec)
        if (HoldsValueBuffer(r))
            r.value.strBlob.pBuf = nullptr;
    try {
        for (int32 i = 0; i < n; ++i) {
            QDRecord& r = _recordVec[static_cast<size_t>(i)];
            if (!HoldsValueBuffer(r))
                continue;
            char* copy = new char[nQUEUED_VALUE_BYTES];
            std::memset(copy, 0, nQUEUED_VALUE_BYTES);
            // Never past either buffer, whatever the caller handed in.
            const char* src = pRecords[i].value.strBlob.pBuf;
            size_t len = pRecords[i].value.strBlob.nLenBuf;
            if (len > nQUEUED_VALUE_BYTES)
                len = nQUEUED_VALUE_BYTES;
            if (src != nullptr && len > 0)
                std::memcpy(copy, src, len);
            r.value.strBlob.pBuf = copy;
        }
    } catch (...) {
        FreeValueBuffers();
        throw;
    }
}

// Clears each pointer after deleting it, so a second call on the same batch does nothing.
void Messagebatch::FreeValueBuffers()
{
    for (QDRecord& r : _recordVec) {
        if (HoldsValueBuffer(r) && r.value.strBlob.pBuf != nullptr) {
            delete[] r.value.strBlob.pBuf;
            r.value.strBlob.pBuf = nullptr;
        }
    }
}

// On any failure the batch's value buffers are already freed, so the caller must not use them
// again.
int32 Impl::pushMessage(Messagebatch& batch)
{
    std::lock_guard<std::mutex> lock(m_mutexQueue);
    // The limit counts batches, not records: one batch of many records takes a single place.
    if (static_cast<int64>(sendQueue.size()) >= QUEUEMAXSIZE) {
        log_write_msg(m_logfilehandle, API_LL_ERROR, "async sendQueue messages overflow, message num is %d",
                      static_cast<int>(sendQueue.size()));
        batch.FreeValueBuffers();
        return EC_QD3_QUEUE_FULL;
    }
    try {
        sendQueue.push_back(batch);
    } catch (...) {
        batch.FreeValueBuffers();
        throw;
    }
    return 0;
}

// Loop of the sender thread. Batches leave in the order they were pushed, and each is tried once:
// a failure is logged and the batch is not queued again. The exit flag is read between batches, so
// those still waiting stay in the queue.
int32 Impl::queueProcess()
{
    Messagebatch batch;
    std::vector<int32> codes;
    while (!should_exit.load()) {
        {
            std::unique_lock<std::mutex> lock(m_mutexQueue);
            const size_t queued = sendQueue.size();
            if (queued == 0 || queue_hold_for_test.load()) {
                // Released before sleeping, so that pushMessage is not blocked meanwhile.
                lock.unlock();
                os_sleep(nIDLE_POLL_MS);
                continue;
            }
            log_write_msg(m_logfilehandle, API_LL_INFO, "async queue process :: nRecCount=%d",
                          static_cast<int>(queued));
            // Taken out under the lock but sent after it is released, so a slow node does not hold
            // up callers that push.
            batch = std::move(sendQueue.front());
            sendQueue.pop_front();
        }
        int32 nRet = 0;
        // Counted before records are left out, so the closing log line gives the size of the batch
        // as queued.
        const int32 count = static_cast<int32>(batch._recordVec.size());
        try {
            const std::shared_ptr<QdapiObject> obj = globalvar.ptr_qdapi_mgr_->FindQdapi(batch._srv_id);
            if (!obj) {
                nRet = EC_QD3_NO_DATANODE_OBJECT;
                log_write_msg(m_logfilehandle, API_LL_ERROR, "EC_QD3_API_DATANODE_NOT_EXIST, nRet = %d", nRet);
            } else {
                std::shared_lock<std::shared_mutex> objLock(obj->mtx);
                if (obj->handle == nullptr) {
                    nRet = EC_QD3_NO_ACTIVE_NODE;
                    log_write_msg(m_logfilehandle, API_LL_ERROR, "api->handle = NULL, nRet = %d", nRet);
                } else {
                    const int32 mode = globalvar.qdapi_mode.load();
                    // Types are compared only while the lowest mode bit is clear. The check needs
                    // the node's handle, so it runs here under the object's lock.
                    if ((mode & 1) == 0)
                        LeaveOutRecordsOfAnotherType(batch, obj->handle, m_logfilehandle);
                    const int32 sent = static_cast<int32>(batch._recordVec.size());
                    // Filled with the code that counts as sent, so an entry the call does not
                    // write is not logged as a refused record.
                    codes.assign(static_cast<size_t>(sent), EC_QD3_SN_SAVE_PARTIAL);
                    ut_set_mode(mode);
                    // When the type check left no record, the node is not called, and the result
                    // is still logged as an error.
                    nRet = sent == 0 ? EC_QD3_SN_SAVE_PARTIAL
                                     : sn_save_snapshots_nowait(obj->handle, sent, batch._tagidVec.data(),
                                                                batch._recordVec.data(), codes.data());
                    // A record the library left out (a time it refuses, say)
                    // has a code other than that of the records sent.
                    for (int32 i = 0; i < sent; ++i)
                        if (codes[static_cast<size_t>(i)] != EC_QD3_SN_SAVE_PARTIAL)
                            LogNotSent(m_logfilehandle, batch._tagidVec[static_cast<size_t>(i)],
                                       codes[static_cast<size_t>(i)]);
                }
            }
        } catch (...) {
            // An exception must not leave the loop, or it would end the thread; it is turned into
            // a code and the next batch follows.
            nRet = EC_QD3_NO_MEMORY;
        }
        log_write_msg(m_logfilehandle, nRet != 0 ? API_LL_ERROR : API_LL_DEBUG, "sn_save_snapshots_nowait num %d %d",
                      count, nRet);
        // Reached on success, failure and exception alike, so the buffers are released before
        // batch is reused.
        batch.FreeValueBuffers();
    }
    log_write_msg(m_logfilehandle, API_LL_INFO, "SendServer:: async write snapshots to Qel loop exit.");
    return 0;
}

// Covers only batches still in the queue; one that the sender has already taken out is freed by
// queueProcess.
void Impl::DiscardQueuedBatches()
{
    std::lock_guard<std::mutex> lock(m_mutexQueue);
    for (Messagebatch& b : sendQueue)
        b.FreeValueBuffers();
    sendQueue.clear();
}

}  // namespace api
}  // namespace qd3
