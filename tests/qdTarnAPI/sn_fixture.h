// Several simulated data nodes on 127.0.0.1 (a port each) that keep
// snapshots and history, listed in the host config centre's catalogue, for
// the snapshot, queue and history operations of the API object.
#ifndef QDTARN_SN_FIXTURE_H
#define QDTARN_SN_FIXTURE_H

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dn_mgr_fixture.h"
#include "sim/sim_dn_history.h"

namespace sntest {

using dnmgr::Api;
using dnmgr::TagID;

const uint8 kFloat32 = QD3_TAG_TYPE_FLOAT32;

inline QD3Record Float(int32 sec, float v)
{
    QD3Record r;
    std::memset(&r, 0, sizeof(r));
    r.nSec = sec;
    r.nMsec = 0;
    r.nQuality = 192;
    r.nTagType = QD3_TAG_TYPE_FLOAT32;
    r.value.fFloat32 = v;
    return r;
}

inline QD3Record Str(int32 sec, char* buf, uint16 len)
{
    QD3Record r = Float(sec, 0);
    r.nTagType = QD3_TAG_TYPE_STRING;
    r.value.strBlob.pBuf = buf;
    r.value.strBlob.nLenBuf = len;
    return r;
}

// The tag ids of one save request (commands 2 and 250): u16 n, n ids.
inline std::vector<uint32> SavedIDs(const qdsim::Request& r)
{
    qdsim::ByteReader in(r.body);
    std::vector<uint32> ids(in.u16());
    for (uint32& id : ids)
        id = in.u32();
    return ids;
}

class SnNodes : public dnmgr::DnMgr {
protected:
    void TearDown() override
    {
        Api().preprocessed_for_test = nullptr;
        Api().queue_hold_for_test = false;
        Api().globalvar.qdapi_mode = 0;
        dnmgr::DnMgr::TearDown();
    }
    // A node in the catalogue whose float32 tags 1..nTags exist.
    qdsim::SimServer& AddDataNode(uint32 id, uint32 nTags = 4, uint8 type = kFloat32)
    {
        dnmgr::SimNode& n = AddNode(id);
        history_[id] = std::make_shared<qdsim::DnHistory>(n.store);
        history_[id]->install(*n.server);
        for (uint32 t = 1; t <= nTags; ++t)
            n.store->addTag(t, type);
        return *n.server;
    }
    qdsim::DnHistory& History(uint32 id) { return *history_.at(id); }
    qdsim::SimServer& Server(uint32 id) { return *Node(id).server; }
    float Snapshot(uint32 node, uint32 local)
    {
        qdsim::DnHistory::Value v;
        if (!History(node).snapshot(local, &v))
            return -1;
        qdsim::ByteReader in(v.value);
        return in.f32();
    }

    std::map<uint32, std::shared_ptr<qdsim::DnHistory>> history_;
};

}  // namespace sntest

#endif
