// Simulated data nodes holding alarm and SPC alarm records, and the host
// config centre answering the lookup of a group's data nodes (command 10)
// and the acknowledgement and comment marks (11 to 14). The config-centre
// frames are read and written here from the generated schema classes, not
// with the client's codec.
#ifndef QDTARN_AM_FIXTURE_H
#define QDTARN_AM_FIXTURE_H

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dn_mgr_fixture.h"
#include "sim/sim_dn_alarm.h"

namespace amtest {

using dnmgr::Mgr;
using dnmgr::TagID;

inline qdsim::DnTime T(int32_t sec, int16_t msec = 0)
{
    qdsim::DnTime t;
    t.sec = sec;
    t.msec = msec;
    return t;
}

inline QD3Time T3(int32 sec, int16 msec = 0)
{
    QD3Time t;
    t.nSec = sec;
    t.nMsec = msec;
    return t;
}

// An alarm record of a node-local tag that starts at sec.
inline qdsim::DnAlarmRecord Alarm(uint32_t local, int32_t sec)
{
    qdsim::DnAlarmRecord r;
    r.tagId = local;
    r.start = T(sec);
    r.priority = 2;
    r.alarmType = 3;
    r.srcValue = "v" + std::to_string(sec);
    r.test = "HI";
    return r;
}

inline qdsim::DnSpcAlarmRecord SpcAlarm(uint32_t local, int32_t sec)
{
    qdsim::DnSpcAlarmRecord r;
    r.tagId = local;
    r.start = T(sec);
    r.value = -5;
    for (uint32_t i = 0; i < 10; ++i)
        r.rules[i] = 100 + i;
    return r;
}

// A time range that holds every record the tests add.
inline QD3AlarmQuery AllAlarms()
{
    QD3AlarmQuery q;
    std::memset(&q, 0, sizeof(q));
    q.tvStart = T3(0);
    q.tvEnd = T3(2000000000);
    return q;
}

inline QD3SPCQuery AllSpcAlarms()
{
    QD3SPCQuery q;
    std::memset(&q, 0, sizeof(q));
    q.tvStart = T3(0);
    q.tvEnd = T3(2000000000);
    return q;
}

class AmRecs : public dnmgr::DnMgr {
protected:
    void SetUp() override
    {
        dnmgr::DnMgr::SetUp();
        InstallCc();
    }

    // A catalogue node with an alarm store.
    qdsim::DnAlarmStore& AddAlarmNode(uint32 id)
    {
        dnmgr::SimNode& n = AddNode(id);
        alarms_[id] = std::make_shared<qdsim::DnAlarmStore>();
        alarms_[id]->install(*n.server);
        return *alarms_[id];
    }
    qdsim::DnAlarmStore& Alarms(uint32 id) { return *alarms_.at(id); }
    qdsim::SimServer& NodeSrv(uint32 id) { return *Node(id).server; }

    // Runs call() on another thread; while node `answering` holds back its
    // second reply to cmd, node `gone` leaves the catalogue and the manager.
    template <class Call>
    void RemoveNodeDuring(uint32 answering, int32 cmd, uint32 gone, Call call)
    {
        NodeSrv(answering).delayReplies(cmd, std::chrono::milliseconds(300), 1);
        std::thread caller(call);
        EXPECT_TRUE(NodeSrv(answering).waitForRequests(2, cmd));
        host_->removeDataNode(gone);
        Mgr().EraseQdapi(gone);
        caller.join();
    }

    // The data nodes the config centre lists for a group's alarm tags
    // (child type 1) or SPC tags (2).
    void SetGroupNodes(uint32 group, int32 childType, std::vector<uint32> nodes)
    {
        std::lock_guard<std::mutex> lock(mu_);
        groupNodes_[{group, childType}] = std::move(nodes);
    }
    // The codes of the next add-mark replies; none set: one 0 per alarm.
    void SetMarkCodes(std::vector<int32> codes)
    {
        std::lock_guard<std::mutex> lock(mu_);
        markCodes_ = std::move(codes);
        fixedCodes_ = true;
    }
    // The strings of the next query-mark replies.
    void SetMarkStrings(std::vector<std::string> strings)
    {
        std::lock_guard<std::mutex> lock(mu_);
        markStrings_ = std::move(strings);
    }

    // The strings of the last config-centre request of cmd.
    std::vector<std::string> SentStrings(int32 cmd)
    {
        std::vector<std::string> out;
        const std::vector<qdsim::Request> r = host_->server().requests(cmd);
        if (r.empty())
            return out;
        proto::VecString m;
        if (r.back().bodySize > 0)
            m.ParseFromArray(r.back().body.data(), static_cast<int>(r.back().body.size()));
        for (const proto::SingleString& s : m.member())
            out.push_back(s.value());
        return out;
    }
    proto::QueryGroupChildCondition SentCondition()
    {
        proto::QueryGroupChildCondition m;
        const std::vector<qdsim::Request> r = host_->server().requests(qd3::ipc::AM_QUERY_GROUP_RELATED_DATANODES);
        if (!r.empty())
            m.ParseFromArray(r.back().body.data(), static_cast<int>(r.back().body.size()));
        return m;
    }

    // Every item of a result set (stops at the first non-zero step, whose
    // code lands in *last).
    template <class R>
    static std::vector<R> Drain(QD3HANDLE h, int32* last = nullptr)
    {
        std::vector<R> out;
        R r;
        int32 rc = 0;
        for (int i = 0; i < 100000; ++i) {
            std::memset(&r, 0, sizeof(r));
            rc = ut3_get_item_step(h, &r);
            if (rc != 0)
                break;
            out.push_back(r);
        }
        if (last != nullptr)
            *last = rc;
        return out;
    }

private:
    void InstallCc()
    {
        using namespace qd3::ipc;
        host_->serve<proto::QueryGroupChildCondition, proto::VecUint32>(
            AM_QUERY_GROUP_RELATED_DATANODES, [this](const proto::QueryGroupChildCondition& in, proto::VecUint32& out) {
                std::lock_guard<std::mutex> lock(mu_);
                for (uint32 n : groupNodes_[{in.group(), in.child_type()}])
                    out.add_member()->set_value(n);
                return 0;
            });
        for (int32 cmd : {AM_ADD_ACK, AM_ADD_COMMENT}) {
            host_->serve<proto::VecString, proto::VecInt32>(cmd, [this](const proto::VecString& in, proto::VecInt32& out) {
                if (in.member_size() < 3)
                    return static_cast<int32>(qdsim::kCcBadRequest);
                std::lock_guard<std::mutex> lock(mu_);
                std::vector<int32> codes = markCodes_;
                if (!fixedCodes_)
                    codes.assign(static_cast<size_t>(std::stoi(in.member(0).value())), 0);
                for (int32 c : codes)
                    out.add_member()->set_value(c);
                return 0;
            });
        }
        for (int32 cmd : {AM_QUERY_ACK, AM_QUERY_COMMENT}) {
            host_->serve<proto::VecString, proto::VecString>(cmd, [this](const proto::VecString& in, proto::VecString& out) {
                if (in.member_size() != 5)
                    return static_cast<int32>(qdsim::kCcBadRequest);
                std::lock_guard<std::mutex> lock(mu_);
                for (const std::string& str : markStrings_)
                    out.add_member()->set_value(str);
                return 0;
            });
        }
    }

    std::map<uint32, std::shared_ptr<qdsim::DnAlarmStore>> alarms_;
    std::mutex mu_;
    std::map<std::pair<uint32, int32>, std::vector<uint32>> groupNodes_;
    std::vector<int32> markCodes_;
    bool fixedCodes_ = false;
    std::vector<std::string> markStrings_;
};

}  // namespace amtest

#endif
