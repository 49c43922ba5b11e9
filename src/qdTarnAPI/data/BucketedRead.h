// The per-node walk shared by the reads that take many tags of any data
// nodes (snapshots, interpolated history): one request per node in
// ascending node id, every answer back at the caller's positions.
#ifndef QD3_BUCKETEDREAD_H
#define QD3_BUCKETEDREAD_H

#include <memory>
#include <vector>

#include "../api/Impl.h"
#include "../api/api_codes.h"
#include "../api/qdAPIMgr.h"
#include "TagIDExtracter.h"
#include "data_codes.h"
#include "qdRecordContainer.h"
#include "tagid.h"

namespace qd3 {
namespace api {

// The tag ids of `ids` that name a tag (local part not 0), for the
// preprocessing: an id without one names no node to connect to.
std::vector<uint32> TagsNamingNodes(int32 n, const uint32* ids);

// As TagsNamingNodes, and the slots of the ids that name no tag take
// 119512, so that such an id fails no other item of a read.
inline std::vector<uint32> NamedTagsMarkingOthers(const std::vector<uint32>& ids, int32* pErrCodeArray)
{
    for (size_t i = 0; i < ids.size(); ++i)
        if ((ids[i] & utility::nTAGID_LOCAL_MASK) == 0)
            pErrCodeArray[i] = EC_VERIFY_TAG_ID_ZERO;
    return TagsNamingNodes(static_cast<int32>(ids.size()), ids.data());
}

// How the items a node could not read are logged.
struct FailedItemLog {
    int level;
    const char* format;       // takes an index and a code
    bool byCallerPosition;    // else the index within the node's list
};

// Groups ids by node (ids whose local part is 0 are left out), then for each
// node calls call(handle, count, local ids, records, codes) under the
// connection's shared lock (119632 without a handle). A node result other
// than 0 and partialCode goes to every slot of the node; otherwise each
// item's code goes to its slot and each item read is copied back. A node
// the grouping lists without entries (117825) or without connection object
// (117826) ends the walk: its slots and those of the nodes after it take
// that code, which is returned. Else 0.
template <class Call>
int32 ReadByNode(Impl& impl, const std::vector<uint32>& ids, QD3Record* pRecArray, int32* pErrCodeArray,
                 int32 partialCode, const FailedItemLog& failed, Call call)
{
    utility::BucketTagIDs buckets;
    buckets.Input(ids);
    std::vector<uint32> nodeIDs;
    std::vector<size_t> positions;
    for (auto it = buckets.map_bucket.begin(); it != buckets.map_bucket.end(); ++it) {
        int32 stop = 0;
        std::shared_ptr<QdapiObject> obj;
        if (!buckets.FindSvrTagPositions(it->first, nodeIDs, positions) || nodeIDs.empty())
            stop = EC_QD3_NODE_WITHOUT_ENTRIES;
        else if (!(obj = impl.globalvar.ptr_qdapi_mgr_->FindQdapi(it->first)))
            stop = EC_QD3_NO_DATANODE_OBJECT;
        if (stop != 0) {
            // Nodes not reached keep no code that reads as "done".
            for (auto rest = it; rest != buckets.map_bucket.end(); ++rest)
                for (const utility::C3TagIndexInfo& info : rest->second)
                    pErrCodeArray[info.m_tagindex] = stop;
            return stop;
        }
        const size_t count = positions.size();
        Rec2TrivalContainer records(count);
        for (size_t k = 0; k < count; ++k)
            RecordAdapter::ShadowCopy3To2(pRecArray[positions[k]], records.ptr()[k]);
        std::vector<int32> codes(count, 0);
        TagIDExtracter local(nodeIDs);
        int32 nodeRet = 0;
        {
            std::shared_lock<std::shared_mutex> lock(obj->mtx);
            if (obj->handle == nullptr)
                nodeRet = EC_QD3_NO_ACTIVE_NODE;
            else
                nodeRet = call(obj->handle, static_cast<int32>(count), local.ptr(), records.ptr(), codes.data());
        }
        if (nodeRet != 0 && nodeRet != partialCode) {
            for (size_t p : positions)
                pErrCodeArray[p] = nodeRet;
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            if (codes[k] == 0) {
                RecordAdapter::ShadowCopy2To3(records.ptr()[k], pRecArray[positions[k]]);
                continue;
            }
            pErrCodeArray[positions[k]] = codes[k];
            if (nodeRet == partialCode)
                log_write_msg(impl.m_logfilehandle, failed.level, failed.format,
                              static_cast<int>(failed.byCallerPosition ? positions[k] : k), codes[k]);
        }
    }
    return 0;
}

}  // namespace api
}  // namespace qd3

#endif
