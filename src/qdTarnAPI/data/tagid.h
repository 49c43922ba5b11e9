// qd3 tag ids: the data node's id in the top 7 bits, the node's own id in
// the low 25. Splitting, joining, and grouping a caller's ids by node with
// their positions, so that per-node results go back to the right slots.
#ifndef QD3_TAGID_H
#define QD3_TAGID_H

#include <cstddef>
#include <map>
#include <vector>

#include "data_types.h"

namespace qd3 {
namespace utility {

const uint32 nTAGID_NODE_SHIFT = 25;
const uint32 nTAGID_LOCAL_MASK = 0x1FFFFFF;

class C3TagIDInfo {
public:
    explicit C3TagIDInfo(uint32 tag_id)
        : tag_id_(tag_id), server_id_(tag_id >> nTAGID_NODE_SHIFT), original_id_(tag_id & nTAGID_LOCAL_MASK)
    {
    }
    C3TagIDInfo(uint32 server_id, uint32 original_id)
        : tag_id_((server_id << nTAGID_NODE_SHIFT) + original_id), server_id_(server_id), original_id_(original_id)
    {
    }

    const uint32 tag_id_;
    const uint32 server_id_;
    const uint32 original_id_;
};

// A whole qd3 id and its position in the caller's array.
struct C3TagIndexInfo {
    uint32 m_tagid = 0;
    size_t m_tagindex = 0;
};

// Appends the node id of every id it is applied to.
class SrvIDGetter {
public:
    explicit SrvIDGetter(std::vector<uint32>& out) : out_(out) {}
    void operator()(uint32 id) const { out_.push_back(id >> nTAGID_NODE_SHIFT); }

private:
    std::vector<uint32>& out_;
};

// One node id per input id, in input order (repeats and local 0 kept).
inline void GetSrvID(const std::vector<uint32>& ids, std::vector<uint32>& out)
{
    out.clear();
    SrvIDGetter get(out);
    for (uint32 id : ids)
        get(id);
}

// The caller's ids grouped by node (ascending), each with its position; ids
// whose local part is 0 name no tag and are left out.
class BucketTagIDs {
public:
    void Input(const std::vector<uint32>& ids)
    {
        map_bucket.clear();
        for (size_t i = 0; i < ids.size(); ++i) {
            C3TagIndexInfo info;
            info.m_tagid = ids[i];
            info.m_tagindex = i;
            InputTagID(info);
        }
    }
    // Nothing for a count of 0 or a null array (an earlier grouping stays).
    void Input(size_t n, const uint32* ptr)
    {
        if (n == 0 || ptr == nullptr)
            return;
        Input(std::vector<uint32>(ptr, ptr + n));
    }
    void InputTagID(const C3TagIndexInfo& info)
    {
        const C3TagIDInfo id(info.m_tagid);
        if (id.original_id_ == 0)
            return;
        map_bucket[id.server_id_].push_back(info);
    }
    // The node's whole ids and caller positions in bucket order; false, and
    // both outputs untouched, when the node has no bucket.
    bool FindSvrTagPositions(uint32 node, std::vector<uint32>& ids, std::vector<size_t>& positions) const
    {
        auto it = map_bucket.find(node);
        if (it == map_bucket.end())
            return false;
        ids.clear();
        positions.clear();
        for (const C3TagIndexInfo& info : it->second) {
            ids.push_back(info.m_tagid);
            positions.push_back(info.m_tagindex);
        }
        return true;
    }

    std::map<uint32, std::vector<C3TagIndexInfo>> map_bucket;
};

}  // namespace utility
}  // namespace qd3

#endif
