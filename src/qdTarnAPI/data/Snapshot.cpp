// Snapshot saves and reads across the data nodes: every node's share in one
// request, the per-record codes back at the caller's positions.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "../api/Impl.h"
#include "../api/api_codes.h"
#include "../api/qdAPIMgr.h"
#include "BucketedRead.h"
#include "data_codes.h"
#include "qdAPI.h"
#include "qdRecordContainer.h"
#include "tagid.h"
#include "TagTypeCheck.h"

namespace qd3 {
namespace api {

namespace {

const uint32 nNODE_COUNT = 128;

// One data node's records of a save call: local ids and caller positions,
// in the caller's order.
struct NodeShare {
    std::vector<uint32> local;
    std::vector<int32> pos;
};

// Leaves in a node's share the records codeOf(k) gives 0, in their order;
// each other record takes its code and is not sent.
template <class CodeOf>
void KeepRecords(NodeShare& share, std::vector<QDRecord>& records, int32* pErrCodeArray, CodeOf codeOf)
{
    size_t kept = 0;
    for (size_t k = 0; k < share.pos.size(); ++k) {
        const int32 code = codeOf(k);
        if (code != 0) {
            pErrCodeArray[share.pos[k]] = code;
            continue;
        }
        records[kept] = records[k];
        share.local[kept] = share.local[k];
        share.pos[kept] = share.pos[k];
        ++kept;
    }
    records.resize(kept);
    share.local.resize(kept);
    share.pos.resize(kept);
}

// Leaves in a node's share only the records of their tag's type (without a
// handle: of a type that may be a tag's). A record left out takes 119548,
// or the failed lookup's code, and is not sent.
void KeepRecordsOfTheirTagsType(NodeShare& share, std::vector<QDRecord>& records, const QD3Record* pRecArray,
                                QDHANDLE handle, int32* pErrCodeArray)
{
    TagTypeCheck check(handle);
    KeepRecords(share, records, pErrCodeArray, [&](size_t k) {
        return check(share.local[k], static_cast<uint32>(pRecArray[share.pos[k]].nTagType));
    });
}

// Every slot of the nodes from `from` on takes code (a call that ends
// before they are served must not report them as done).
template <class Shares>
void FailRemaining(const Shares& shares, uint32 from, int32 code, int32* pErrCodeArray)
{
    for (uint32 node = from; node < nNODE_COUNT; ++node)
        for (int32 p : shares[node].pos)
            pErrCodeArray[p] = code;
}

}  // namespace

int32 Impl::sn3_save_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                               int32* pErrCodeArray)
{
    return sn_deal_save_tags_snapshots(SN_DATA_ORDER_YES, nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
}

int32 Impl::sn3_save_tags_disorder_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                             int32* pErrCodeArray)
{
    return sn_deal_save_tags_snapshots(SN_DATA_ORDER_NO, nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
}

int32 Impl::sn3_save_snapshots_nowait(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                      int32* pErrCodeArray)
{
    return sn_deal_save_tags_snapshots(SN_DATA_ORDER_YES_NOWAIT, nRecNum, pTagIDArray, pRecArray, pErrCodeArray);
}

int32 Impl::sn_deal_save_tags_snapshots(SN_DATA_ORDER nMode, int32 nRecNum, const uint32* pIDArray,
                                        const QD3Record* pRecArray, int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_sn_deal_save_tags_snapshots(nRecNum, pIDArray, pRecArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    const QD3Record& first = pRecArray[0];
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "save_tags_snapshots saveorder %d nRecNum %d, pIDArray[0] %d rectime[%d:%d] qulity %d type %d",
                  static_cast<int>(nMode), nRecNum, static_cast<int>(pIDArray[0]), first.nSec, first.nMsec,
                  first.nQuality, static_cast<int>(first.nTagType));

    // Split by node, in the caller's order. An id without a node-local
    // part names no tag: it reaches no node and keeps 119512.
    std::array<NodeShare, nNODE_COUNT> shares;
    std::array<int32, nNODE_COUNT> counts{};
    for (int32 i = 0; i < nRecNum; ++i) {
        const utility::C3TagIDInfo id(pIDArray[i]);
        if (id.original_id_ != 0)
            ++counts[id.server_id_];
    }
    std::vector<uint32> nodeList;
    for (int32 i = 0; i < nRecNum; ++i) {
        const utility::C3TagIDInfo id(pIDArray[i]);
        if (id.original_id_ == 0) {
            pErrCodeArray[i] = EC_VERIFY_TAG_ID_ZERO;
            continue;
        }
        NodeShare& share = shares[id.server_id_];
        if (share.pos.empty()) {
            nodeList.push_back(id.server_id_);
            share.local.reserve(static_cast<size_t>(counts[id.server_id_]));
            share.pos.reserve(static_cast<size_t>(counts[id.server_id_]));
        }
        share.local.push_back(id.original_id_);
        share.pos.push_back(i);
    }
    nRet = preprocess_batch(nRecNum, pIDArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    if (preprocessed_for_test)
        preprocessed_for_test(nodeList);

    // Unless the data-node library is told to take the caller's types, a
    // record's type must be its tag's: the library sends the value of the
    // tag's type, a slot such a record never filled.
    const bool typesCompared = (globalvar.qdapi_mode.load() & 1) == 0;
    Messagebatch batch;
    std::vector<QDRecord> records;
    std::vector<int32> codes;
    for (uint32 node = 0; node < nNODE_COUNT; ++node) {
        NodeShare& share = shares[node];
        if (share.pos.empty())
            continue;
        std::shared_ptr<QdapiObject> obj;
        if (nMode != SN_DATA_ORDER_YES_NOWAIT) {
            obj = globalvar.ptr_qdapi_mgr_->FindQdapi(node);
            if (!obj) {
                FailRemaining(shares, node, EC_QD3_NO_DATANODE_OBJECT, pErrCodeArray);
                return EC_QD3_NO_DATANODE_OBJECT;
            }
        }
        records.assign(share.pos.size(), QDRecord());
        std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(QDRecord));
        for (size_t k = 0; k < records.size(); ++k)
            CopyRec3To2(pRecArray[share.pos[k]], records[k]);

        int32 nodeRet = 0;
        if (nMode == SN_DATA_ORDER_YES_NOWAIT) {
            if (typesCompared) {
                // Compared while the node is connected; queued unchecked
                // otherwise, the sender then leaves such a record out
                // (logged).
                obj = globalvar.ptr_qdapi_mgr_->FindQdapi(node);
                std::shared_lock<std::shared_mutex> lock;
                if (obj)
                    lock = std::shared_lock<std::shared_mutex>(obj->mtx);
                KeepRecordsOfTheirTagsType(share, records, pRecArray, obj ? obj->handle : nullptr, pErrCodeArray);
            }
            // Values the queue cannot copy are refused here; the node's
            // other records are queued.
            KeepRecords(share, records, pErrCodeArray, [&](size_t k) {
                return ValueTooLongToQueue(records[k]) ? EC_QD3_VALUE_NOT_QUEUEABLE : 0;
            });
            const size_t kept = share.pos.size();
            if (kept == 0)
                continue;
            // The sender could not send more than one request holds.
            if (kept > static_cast<size_t>(nSN_MAX_NODE_RECORDS)) {
                for (int32 p : share.pos)
                    pErrCodeArray[p] = EC_VERIFY_DATA_REC_NUM;
                continue;
            }
            batch.copy_Message(node, static_cast<int32>(kept), share.local.data(), records.data());
            nodeRet = pushMessage(batch);
            log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn_save_snapshots_nowait queue push num %d %d",
                          static_cast<int>(kept), nodeRet);
        } else {
            std::shared_lock<std::shared_mutex> lock(obj->mtx);
            if (typesCompared)
                KeepRecordsOfTheirTagsType(share, records, pRecArray, obj->handle, pErrCodeArray);
            if (share.pos.empty())
                continue;
            if (obj->handle == nullptr) {
                nodeRet = EC_QD3_NO_ACTIVE_NODE;
            } else {
                const size_t count = share.pos.size();
                codes.assign(count, 0);
                ut_set_mode(globalvar.qdapi_mode.load());
                if (nMode == SN_DATA_ORDER_YES) {
                    nodeRet = sn_save_snapshots(obj->handle, static_cast<int32>(count), share.local.data(),
                                                records.data(), codes.data());
                    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn_save_snapshots num %d nRet %d",
                                  static_cast<int>(count), nodeRet);
                } else {
                    nodeRet = sn_save_tags_disorder_snapshots(obj->handle, static_cast<int32>(count),
                                                              share.local.data(), records.data());
                    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn_save_tags_disorder_snapshots num %d nRet %d",
                                  static_cast<int>(count), nodeRet);
                }
            }
        }

        if (nodeRet == 0)
            continue;
        // Only the waiting save with codes has per-record answers; the
        // tags-disorder save fills none, so its 119609 goes to every slot.
        if (nodeRet == EC_QD3_SN_SAVE_PARTIAL && nMode == SN_DATA_ORDER_YES) {
            for (size_t k = 0; k < share.pos.size(); ++k) {
                pErrCodeArray[share.pos[k]] = codes[k];
                if (codes[k] != 0)
                    log_write_msg(m_logfilehandle, API_LL_DEBUG, "save_tags_snapshots nPos %d errorcode %d",
                                  share.pos[k], codes[k]);
            }
        } else {
            for (int32 p : share.pos)
                pErrCodeArray[p] = nodeRet;
        }
    }

    nRet = handle_return_code(nRecNum, pErrCodeArray, EC_QD3_SN_SAVE_PARTIAL);
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "save_tags_snapshots done saveorder %d nRecNum %d, pIDArray[0] %d rectime[%d:%d] qulity %d "
                  "type %d nRet %d",
                  static_cast<int>(nMode), nRecNum, static_cast<int>(pIDArray[0]), first.nSec, first.nMsec,
                  first.nQuality, static_cast<int>(first.nTagType), nRet);
    return nRet;
}

int32 Impl::sn3_save_disorder_snapshots(int32 nRecNum, uint32 nTagID, const QD3Record* pRecArray,
                                        int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_sn3_save_disorder_snapshots(nRecNum, nTagID, pRecArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    const QD3Record& first = pRecArray[0];
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "sn3_save_disorder_snapshots nRecNum %d, tagid %d rectime[%d:%d] quality %d type %d", nRecNum,
                  static_cast<int>(nTagID), first.nSec, first.nMsec, first.nQuality,
                  static_cast<int>(first.nTagType));
    const utility::C3TagIDInfo id(nTagID);
    // One request saves all the records or none: a failure is every record's.
    const auto failAll = [&](int32 code) {
        std::fill(pErrCodeArray, pErrCodeArray + nRecNum, code);
        return code;
    };
    nRet = preprocess_datanode(true, std::vector<uint32>{id.server_id_});
    if (nRet != 0)
        return failAll(nRet);
    Rec2TrivalContainer records(static_cast<size_t>(nRecNum));
    for (int32 i = 0; i < nRecNum; ++i)
        RecordAdapter::ShadowCopy3To2(pRecArray[i], records.ptr()[i]);
    const std::shared_ptr<QdapiObject> obj = globalvar.ptr_qdapi_mgr_->FindQdapi(id.server_id_);
    if (!obj)
        return failAll(EC_QD3_NO_DATANODE_OBJECT);
    {
        std::shared_lock<std::shared_mutex> lock(obj->mtx);
        if (obj->handle == nullptr) {
            nRet = EC_QD3_NO_ACTIVE_NODE;
        } else {
            // Only records of the tag's own type are sent (unless the library
            // is told to take the caller's types).
            int32 sent = nRecNum;
            if ((globalvar.qdapi_mode.load() & 1) == 0) {
                TagTypeCheck check(obj->handle);
                sent = 0;
                for (int32 i = 0; i < nRecNum; ++i) {
                    const int32 code = check(id.original_id_, static_cast<uint32>(pRecArray[i].nTagType));
                    if (code != 0)
                        pErrCodeArray[i] = code;
                    else
                        records.ptr()[sent++] = records.ptr()[i];
                }
            }
            if (sent > 0) {
                ut_set_mode(globalvar.qdapi_mode.load());
                nRet = sn_save_disorder_snapshots(obj->handle, sent, id.original_id_, records.ptr());
            }
        }
    }
    // The records sent share the request's fate.
    if (nRet != 0)
        std::replace(pErrCodeArray, pErrCodeArray + nRecNum, 0, nRet);
    nRet = handle_return_code(nRecNum, pErrCodeArray, EC_QD3_SN_SAVE_PARTIAL);
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "sn3_save_disorder_snapshots done nRecNum %d, tagid %d rectime[%d:%d] quality %d type %d nRet %d",
                  nRecNum, static_cast<int>(nTagID), first.nSec, first.nMsec, first.nQuality,
                  static_cast<int>(first.nTagType), nRet);
    return nRet;
}

int32 Impl::sn3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, QD3Record* pRecordArray,
                                int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_sn3_query_snapshots(nRecNum, pTagIDArray, pRecordArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn3_query_snapshots nRecNum %d, pTagIDArray[0] %d type %d",
                  nRecNum, static_cast<int>(pTagIDArray[0]), static_cast<int>(pRecordArray[0].nTagType));
    const std::vector<uint32> ids(pTagIDArray, pTagIDArray + nRecNum);
    const std::vector<uint32> named = NamedTagsMarkingOthers(ids, pErrCodeArray);
    if (!named.empty()) {
        nRet = preprocess_batch(nRecNum, pTagIDArray, pErrCodeArray);
        if (nRet != 0)
            return nRet;
        const FailedItemLog failed = {API_LL_DEBUG, "sn_query_snapshots some failed index %d errorcode %d", true};
        nRet = ReadByNode(*this, ids, pRecordArray, pErrCodeArray, EC_QD3_SN_QUERY_PARTIAL, failed,
                          [&](QDHANDLE h, int32 count, uint32* local, QDRecord* records, int32* codes) {
                              log_write_msg(m_logfilehandle, API_LL_TRACE, "before sn_query_snapshots 3");
                              const int32 rc = sn_query_snapshots(h, count, local, records, codes);
                              log_write_msg(m_logfilehandle, API_LL_TRACE, "after sn_query_snapshots 4");
                              return rc;
                          });
        if (nRet != 0)
            return nRet;
    }
    nRet = handle_return_code(nRecNum, pErrCodeArray, EC_QD3_SN_QUERY_PARTIAL);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn3_query_snapshots done nRecNum %d, pTagIDArray[0] %d type %d nRet %d",
                  nRecNum, static_cast<int>(pTagIDArray[0]), static_cast<int>(pRecordArray[0].nTagType), nRet);
    return nRet;
}

}  // namespace api
}  // namespace qd3
