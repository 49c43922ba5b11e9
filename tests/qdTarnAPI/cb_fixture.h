// Simulated data nodes that answer the subscription commands and push
// notices, and the callback registries returned to their first state after
// every test (they live as long as the process).
#ifndef QDTARN_CB_FIXTURE_H
#define QDTARN_CB_FIXTURE_H

#include <mutex>
#include <utility>
#include <vector>

#include "sim/sim_dn_alarm.h"
#include "sim/sim_dn_notify.h"
#include "sim/sim_dn_utility.h"
#include "sn_fixture.h"

namespace cbtest {

using dnmgr::Mgr;
using dnmgr::TagID;
using dnmgr::WaitFor;

const int32 kSnReg = qdsim::kDnCmdRegisterSnapshot;
const int32 kVcReg = qdsim::kDnCmdRegisterValueChange;
const int32 kRestReg = qdsim::kDnCmdRegisterRest;
const int32 kRestUnreg = qdsim::kDnCmdUnregisterRest;
const int32 kAmReg = qdsim::kDnCmdRegisterAlarm;
const int32 kSpcReg = qdsim::kDnCmdSpcRegister;
const int32 kRestCfg = qdsim::kDnCmdForwarding;

// What the callbacks received.
struct Seen {
    // Guards both vectors. The methods below take it themselves and it is not recursive, so code
    // that holds it must not call them.
    std::mutex mtx;
    std::vector<std::pair<uint32, float>> sn;  // whole id, float value
    std::vector<std::pair<int, uint32>> am;    // change, alarm tag id
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return sn.size() + am.size();
    }
    // Returns a copy made under the lock, so a test can walk it while callbacks go on appending.
    std::vector<std::pair<uint32, float>> Sn()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return sn;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mtx);
        sn.clear();
        am.clear();
    }
};

inline Seen& Got()
{
    // One object for the whole process, whichever source files include this header, so its
    // contents outlast a test until TearDown clears them.
    static Seen s;
    return s;
}

// The i32 count and u32 ids of a registration request (241, 243).
inline std::vector<uint32> RegIDs(const qdsim::Request& r)
{
    // The count comes first and sizes the vector: a body holding 2, 7, 9 gives {7, 9}.
    qdsim::ByteReader in(r.body);
    std::vector<uint32> ids(static_cast<size_t>(in.i32()));
    for (uint32& id : ids)
        id = in.u32();
    return ids;
}

inline qdsim::Bytes FloatEntry(uint32 local, float v)
{
    return qdsim::dnSnapshotEntry(local, 1000, 0, 192, QD3_TAG_TYPE_FLOAT32, qdsim::ByteWriter().f32(v).take());
}

class CbNodes : public sntest::SnNodes {
protected:
    void TearDown() override
    {
        // The base teardown runs while the registrations still stand; they are emptied afterwards,
        // and Got() last, so that anything recorded in between goes too.
        sntest::SnNodes::TearDown();
        qd3::api::PfnClass& r = Mgr().pfn_class;
        {
            // Held exclusively over all the clears, so whoever takes this lock never sees the maps
            // and id lists half emptied. The scope ends before ut_mtx_ is taken, so the two are
            // not held together here.
            std::unique_lock<std::shared_mutex> lock(r.sn_mtx_);
            r.map_pfn_sn_.clear();
            r.map_ids_sn_.clear();
            r.vec_ids_sn_.clear();
            r.map_pfn_sn_value_change_.clear();
            r.map_ids_sn_value_change_.clear();
            r.vec_ids_sn_value_change_.clear();
            r.map_ids_sn_rest.clear();
            r.vec_ids_sn_rest.clear();
        }
        {
            std::unique_lock<std::shared_mutex> lock(r.ut_mtx_);
            std::memset(&r.qdRestCfg, 0, sizeof(r.qdRestCfg));
            r.rest_cfg_stored = false;
        }
        Mgr().ClearPfnAm();
        Mgr().ClearPfnSpc();
        r.bFirstRegisterAm = true;
        r.bFirstRegisterSPCAm = true;
        qd3::api::CGlobalVar& g = dnmgr::Api().globalvar;
        // A test may have changed these limits; the next one starts from the class constants
        // again.
        g.sn_cache_max_num_ = qd3::api::CGlobalVar::nSN_CACHE_MAX_NUM;
        g.am_cache_max_num_ = qd3::api::CGlobalVar::nAM_CACHE_MAX_NUM;
        DrainCaches();
        Got().Clear();
    }
    static void DrainCaches()
    {
        // Repeats until one round finds all three caches empty: a round giving 3, 0, 0 is followed
        // by another. The counts and pointers start at zero and null, so the free calls get
        // defined arguments even when nothing was fetched.
        for (;;) {
            int32 n = 0;
            uint32* ids = nullptr;
            QD3Record* recs = nullptr;
            sn3_get_callback_sn(&n, &ids, &recs);
            sn3_free_callback_sn(n, ids, recs);
            int32 m = 0;
            uint32* ids2 = nullptr;
            QD3Record* recs2 = nullptr;
            sn3_get_callback_sn_value_change(&m, &ids2, &recs2);
            sn3_free_callback_sn(m, ids2, recs2);
            int32 k = 0;
            QD3AlarmRecord* am = nullptr;
            am3_get_callback_am(&k, &am);
            am3_free_callback_am(k, am);
            if (n == 0 && m == 0 && k == 0)
                return;
        }
    }
    // A node with float tags 1..8 that also answers the alarm, SPC and
    // forwarding commands.
    qdsim::SimServer& AddCbNode(uint32 id)
    {
        // The utility and alarm handlers go onto the same server that already answers for the
        // tags.
        qdsim::SimServer& s = AddDataNode(id, 8);
        utility_[id] = std::make_shared<qdsim::DnUtility>();
        utility_[id]->install(s);
        alarms_[id] = std::make_shared<qdsim::DnAlarmStore>();
        alarms_[id]->install(s);
        return s;
    }
    // Kept by node id for tests to reach; they live until the fixture object is destroyed, which
    // is after TearDown.
    std::map<uint32, std::shared_ptr<qdsim::DnUtility>> utility_;
    std::map<uint32, std::shared_ptr<qdsim::DnAlarmStore>> alarms_;
};

}  // namespace cbtest

#endif
