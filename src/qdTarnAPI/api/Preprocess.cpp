// Making sure the data nodes an operation addresses have connection
// objects, and the one basic-tag operation that talks to a node directly.
#include <algorithm>
#include <cstring>

#include "../data/tagid.h"
#include "Impl.h"
#include "api_codes.h"
#include "qd3Class.h"
#include "qdAPI.h"
#include "qdAPIMgr.h"

namespace qd3 {
namespace api {

namespace {

// Each byte is zeroed, so a field that the query leaves unwritten reads as 0 and not as stack
// garbage.
QD3DataNode Cleared()
{
    QD3DataNode node;
    std::memset(&node, 0, sizeof(node));
    return node;
}

// Adds the listed nodes, in order; 117804 when the config-centre connection
// went away meanwhile.
int32 AddNodes(QdapiMgr& mgr, const std::vector<C3DataNode>& nodes)
{
    for (const C3DataNode& node : nodes) {
        QdSrvInfo info;
        // Nodes added before a failure stay in the manager; a repeated call skips them, because
        // preprocess_datanode looks each node up first.
        if (!mgr.MakeSrvInfo(node, info))
            return EC_QD3_NO_CONNECTION;
        mgr.AddQdapi(info);
    }
    return 0;
}

}  // namespace

// An empty tag list means every data node, otherwise only the nodes the tags belong to. Both
// branches collect the missing nodes first and add them at the end, so a failed query adds none.
int32 Impl::preprocess_datanode(const std::vector<uint32>& tagIDs)
{
    QdapiMgr& mgr = *globalvar.ptr_qdapi_mgr_;
    std::vector<C3DataNode> toAdd;
    if (tagIDs.empty()) {
        QD3HANDLE h = nullptr;
        int32 nRet = ut3_query_all_datanodes(&h);
        if (nRet != 0)
            return nRet;
        const CCSrvInfo cc = globalvar.get_cc_srvinfo();
        std::vector<C3DataNode> nodes;
        for (;;) {
            QD3DataNode record = Cleared();
            nRet = ut3_get_item_step(h, &record);
            if (nRet != 0)
                break;
            C3DataNode node(record);
            ChooseNodeAddresses(node, cc);
            nodes.push_back(node);
        }
        // Freed before the code is examined, so a listing that broke off halfway does not leak its
        // handle.
        ut3_free_handle(h);
        if (nRet != EC_QD3_END_OF_RESULT_SET)
            return nRet;
        for (const C3DataNode& node : nodes)
            if (!mgr.FindQdapi(node.nID))
                toAdd.push_back(node);
        return AddNodes(mgr, toAdd);
    }

    std::vector<uint32> nodeIDs;
    utility::GetSrvID(tagIDs, nodeIDs);
    // std::unique drops only neighbouring duplicates, so the sort must come first: nodes 2, 1, 2
    // become 1, 2, 2 and then 1, 2. Otherwise a missing node would be queried and added twice.
    std::sort(nodeIDs.begin(), nodeIDs.end());
    nodeIDs.erase(std::unique(nodeIDs.begin(), nodeIDs.end()), nodeIDs.end());
    for (size_t i = 0; i < nodeIDs.size(); ++i) {
        if (mgr.FindQdapi(nodeIDs[i]))
            continue;
        QD3DataNode record = Cleared();
        const int32 nRet = ut3_query_datanode(nodeIDs[i], &record);
        if (nRet != 0)
            return nRet;
        C3DataNode node(record);
        ChooseNodeAddresses(node, globalvar.get_cc_srvinfo());
        toAdd.push_back(node);
        log_write_msg(m_logfilehandle, API_LL_ERROR, "FindQdapi NULL(%s:%d, %s:%d)  index= %d",
                      node.strAddress.c_str(), node.nPort, node.strBakAddress.c_str(), node.nBakPort,
                      static_cast<int>(i));
    }
    return AddNodes(mgr, toAdd);
}

// The unnamed bool only selects this overload. Each node gets a made-up tag id with local part 1,
// from which the tag version derives the node again. An empty node list therefore also means all
// nodes.
int32 Impl::preprocess_datanode(bool, const std::vector<uint32>& nodeIDs)
{
    std::vector<uint32> tagIDs;
    tagIDs.reserve(nodeIDs.size());
    for (uint32 s : nodeIDs)
        tagIDs.push_back((s << utility::nTAGID_NODE_SHIFT) + 1);
    return preprocess_datanode(tagIDs);
}

int32 Impl::preprocess_batch(int32 n, const uint32* ids, int32* codes)
{
    std::vector<uint32> named;
    for (int32 i = 0; i < n; ++i)
        if ((ids[i] & utility::nTAGID_LOCAL_MASK) != 0)
            named.push_back(ids[i]);
    // Needed before the call below, where an empty list would address every data node.
    if (named.empty())
        return 0;
    const int32 nRet = preprocess_datanode(named);
    if (nRet == 0)
        return 0;
    // A 0 left in a slot would report an item that reached no node as done.
    for (int32 i = 0; i < n; ++i)
        if ((ids[i] & utility::nTAGID_LOCAL_MASK) != 0)
            codes[i] = nRet;
    return nRet;
}

int32 Impl::pt3_reg_monitored_tag(uint32 nDataNodeID, QD3_MONITOR_TYPE nMonitorType, int32 nTagNum,
                                  const uint32* pTagIDArray)
{
    int32 nRet = verifier.verify_pt3_reg_monitored_tag(nDataNodeID, nMonitorType, nTagNum, pTagIDArray);
    if (nRet != 0)
        return nRet;
    // Tags of other nodes are dropped without a code, and the rest are reduced to their local ids:
    // for node 3, tags of nodes 3, 4 and 3 leave two ids to send.
    std::vector<uint32> local;
    for (int32 i = 0; i < nTagNum; ++i) {
        const utility::C3TagIDInfo id(pTagIDArray[i]);
        if (id.server_id_ == nDataNodeID)
            local.push_back(id.original_id_);
    }
    if (local.empty())
        return EC_VERIFY_TAG_COUNT;
    nRet = preprocess_datanode(true, std::vector<uint32>{nDataNodeID});
    if (nRet != 0)
        return nRet;
    const std::shared_ptr<QdapiObject> obj = globalvar.ptr_qdapi_mgr_->FindQdapi(nDataNodeID);
    if (!obj)
        return EC_QD3_NO_DATANODE_OBJECT;
    // Held until the node call returns, so that nobody who takes mtx exclusively can change the
    // handle during the call.
    std::shared_lock<std::shared_mutex> lock(obj->mtx);
    if (obj->handle == nullptr)
        return EC_QD3_NO_ACTIVE_NODE;
    return pt_reg_monitored_tag(obj->handle, QD3_MONITOR_TYPE_ALARM, static_cast<int32>(local.size()),
                                local.data());
}

}  // namespace api
}  // namespace qd3
