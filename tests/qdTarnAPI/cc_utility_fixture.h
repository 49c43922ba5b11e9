// The connect fixture plus answers of the host config centre to the
// catalogue changes (add, modify, delete), the redundancy SQL and the
// configuration backup. The frames are read and written here from the
// generated schema classes, not with the client's per-command codec.
#ifndef QDTARN_CC_UTILITY_FIXTURE_H
#define QDTARN_CC_UTILITY_FIXTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "cc_connect_fixture.h"
#include "ipc_qd3.h"
#include "proto_comm.pb.h"
#include "proto_qd3.pb.h"

namespace cctest {

// Frame: u32 little-endian header length, the header, the body.
inline qdsim::Bytes CcFrame(int32 cmd, int32 val, const std::string& body = std::string())
{
    // val carries the result code, 0 for success, and body_size has to match the bytes appended
    // below.
    proto::Header h;
    h.set_proto_class(qd3::ipc::TARN_API);
    h.set_cmd(cmd);
    h.set_val(val);
    h.set_body_size(static_cast<int32>(body.size()));
    // Serialized before anything is written because its length leads the frame. A 12-byte header
    // with a 5-byte body gives 4 + 12 + 5 = 21 bytes.
    const std::string head = h.SerializeAsString();
    qdsim::ByteWriter w;
    w.u32(static_cast<uint32_t>(head.size()));
    w.bytes(head.data(), head.size());
    w.bytes(body.data(), body.size());
    return w.take();
}

// False for an empty body as well as for one that does not parse, so a handler that accepts empty
// requests has to test for them itself.
template <class Message>
bool CcBody(const qdsim::Request& r, Message& m)
{
    return r.bodySize > 0 && m.ParseFromArray(r.body.data(), static_cast<int>(r.body.size()));
}

inline qd3::C3DataNode FromMessage(const proto::DataNode& m)
{
    qd3::C3DataNode n;
    n.nID = m.id();
    n.strName = m.name();
    n.strDesc = m.desc();
    n.strMachineName = m.machine_name();
    n.strBakMachineName = m.bak_machine_name();
    n.strAddress = m.address();
    n.nPort = static_cast<uint16>(m.port());
    n.strBakAddress = m.bak_address();
    n.nBakPort = static_cast<uint16>(m.bak_port());
    n.nTagCapacity = m.tag_capacity();
    return n;
}

inline std::vector<qd3::C3DataNode> FromMessages(const std::vector<proto::DataNode>& v)
{
    std::vector<qd3::C3DataNode> out;
    for (const proto::DataNode& m : v)
        out.push_back(FromMessage(m));
    return out;
}

// A catalogue entry on the loopback address with no backup address set.
inline qd3::C3DataNode Node(uint32 id, const std::string& name, uint16 port)
{
    qd3::C3DataNode n;
    n.nID = id;
    n.strName = name;
    n.strAddress = "127.0.0.1";
    n.nPort = port;
    return n;
}

// The handlers change the catalogue of host_ directly, or record into sql_ and read config_ under
// mu_, where the test sets and reads them.
class CcUtility : public CcConnect {
protected:
    void SetUp() override
    {
        // Creates the state the handlers need, so it has to run before host_ is used.
        CcConnect::SetUp();
        qdsim::SimConfigCentre* cc = host_.get();
        qdsim::SimServer& s = cc->server();
        s.setHandler(qd3::ipc::UT_ADD_DATANODE, [cc](const qdsim::Request& r) -> qdsim::Reply {
            proto::DataNode m;
            if (!CcBody(r, m))
                return CcFrame(r.command, qdsim::kCcBadRequest);
            qd3::C3DataNode n = FromMessage(m);
            // The id sent by the client is dropped; the reply carries the one addDataNode returns.
            n.nID = 0;
            proto::SingleUint32 id;
            id.set_value(cc->addDataNode(n));
            return CcFrame(r.command, 0, id.SerializeAsString());
        });
        s.setHandler(qd3::ipc::UT_MODIFY_DATANODE, [this](const qdsim::Request& r) -> qdsim::Reply {
            proto::DataNode m;
            if (!CcBody(r, m))
                return CcFrame(r.command, qdsim::kCcBadRequest);
            // The result of Replace goes into the frame's val, and the reply has no body.
            return CcFrame(r.command, Replace(m.id(), FromMessage(m), true));
        });
        s.setHandler(qd3::ipc::UT_DELETE_DATANODE, [this](const qdsim::Request& r) -> qdsim::Reply {
            proto::SingleUint32 m;
            if (!CcBody(r, m))
                return CcFrame(r.command, qdsim::kCcBadRequest);
            // The default node is only a filler, since Replace ignores it when keep is false.
            return CcFrame(r.command, Replace(m.value(), qd3::C3DataNode(), false));
        });
        s.setHandler(qd3::ipc::CC_RY_SQL, [this](const qdsim::Request& r) -> qdsim::Reply {
            proto::SingleString m;
            if (!CcBody(r, m))
                return CcFrame(r.command, qdsim::kCcBadRequest);
            std::lock_guard<std::mutex> lock(mu_);
            // The statement is recorded for SqlTexts and not run; the reply is success for any
            // text.
            sql_.push_back(m.value());
            return CcFrame(r.command, 0);
        });
        s.setHandler(qd3::ipc::CS_BACKUP_CONFIG_FILE, [this](const qdsim::Request& r) -> qdsim::Reply {
            std::lock_guard<std::mutex> lock(mu_);
            // The request body is not looked at. The reply is whatever SetConfig stored last, or
            // an empty body before that.
            return CcFrame(r.command, 0, config_);
        });
    }

    // The node with id replaced by n (keep) or removed; kCcNotFound when
    // there is none.
    int32 Replace(uint32 id, const qd3::C3DataNode& n, bool keep)
    {
        // The catalogue is copied before it is cleared, then added back in order, so a replaced
        // node keeps its place. Deleting 2 from 1, 2, 3 leaves 1, 3; an unknown id puts the same
        // nodes back.
        std::vector<qd3::C3DataNode> nodes = FromMessages(host_->dataNodes());
        bool found = false;
        host_->clearDataNodes();
        for (const qd3::C3DataNode& old : nodes) {
            if (old.nID != id) {
                host_->addDataNode(old);
                continue;
            }
            found = true;
            if (keep)
                host_->addDataNode(n);
        }
        return found ? 0 : qdsim::kCcNotFound;
    }
    void SetConfig(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(mu_);
        config_ = bytes;
    }
    // Returns a copy, so the caller can go through it without holding mu_.
    std::vector<std::string> SqlTexts()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return sql_;
    }
    void ConnectHost()
    {
        QD3Connection c = Conn("127.0.0.1", host_->port());
        // ASSERT_EQ needs a function returning void and on failure leaves only this one; the
        // caller carries on with the test already marked as failed.
        ASSERT_EQ(nt3_connect(&c), 0);
    }

    // Guards sql_ and config_, which both the handlers and the test body use.
    std::mutex mu_;
    std::vector<std::string> sql_;
    std::string config_;
};

}  // namespace cctest

#endif
