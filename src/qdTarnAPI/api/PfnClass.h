// The callback registries of the data-node manager: the subscriptions a
// caller made (snapshot, value change, alarm, SPC alarm, REST forwarding),
// sent to every data node that holds their tags and again to every new or
// repaired connection.
#ifndef QD3_PFNCLASS_H
#define QD3_PFNCLASS_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "TarnAPI.h"
#include "qdAPI.h"
#include "qd3Struct.h"
#include "velora.h"

namespace qd3 {
namespace api {

class Impl;
struct QdapiObject;

namespace qdapi_mgr {

typedef void (*PfnSn3Rec)(uint32 nTagID, const QD3Record* pRec);
typedef void (*PfnAm3Rec)(QD3_AM_CHANGE nChange, const QD3AlarmRecord* pRec);
typedef void (*PfnSpc3Rec)(QD3_AM_CHANGE nChange, const QD3SpcRecord* pRec);

// The trampolines qdDNAPI calls on its notify-dispatch thread.
void Pfn2FunctionSn(uint32 nTagID, const QDRecord* pRec);
void Pfn2FunctionSnValueChange(uint32 nTagID, const QDRecord* pRec);
void Pfn2FunctionAm(int8 nChange, const QDAlarmRecord* pRec);
void Pfn2FunctionSpc(int8 nChange, const QDSPCAlarmRecord* pRec);

}  // namespace qdapi_mgr

// The running calls of one kind's user callbacks, so that unregistering
// can wait until they have returned.
class CallGate {
public:
    explicit CallGate(int kind) : kind_(kind) {}
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;
    // A delivery is about to call the callbacks it copied; entered while the
    // registry lock is still held, so that an unregistration that cleared the
    // registry after it sees the call.
    void Enter();
    void Leave();
    // Returns once no call of the kind runs, other than those of the calling
    // thread (a callback that unregisters its own kind returns at once).
    void WaitIdle();

private:
    const int kind_;
    std::atomic<int> running_{0};
    std::atomic<int> waiters_{0};
    std::mutex mtx_;
    std::condition_variable cv_;
};

class PfnClass {
public:
    PfnClass();
    PfnClass(const PfnClass&) = delete;
    PfnClass& operator=(const PfnClass&) = delete;

    // The data nodes of the stored snapshot, value-change and REST
    // subscriptions (ascending); alarms: an alarm or SPC callback is stored.
    // False when nothing at all is stored.
    bool Subscribed(std::vector<uint32>& nodes, bool& alarms);

    std::shared_mutex am_mtx_;
    std::map<std::thread::id, qdapi_mgr::PfnAm3Rec> map_pfn_am_;
    std::shared_mutex spc_mtx_;
    std::map<std::thread::id, qdapi_mgr::PfnSpc3Rec> map_pfn_spc_;

    std::shared_mutex sn_mtx_;
    std::map<uint32, qdapi_mgr::PfnSn3Rec> map_pfn_sn_;
    std::map<uint32, bool> map_ids_sn_;
    std::vector<uint32> vec_ids_sn_;
    std::map<uint32, qdapi_mgr::PfnSn3Rec> map_pfn_sn_value_change_;
    std::map<uint32, bool> map_ids_sn_value_change_;
    std::vector<uint32> vec_ids_sn_value_change_;
    std::map<std::string, QDRegInfo> map_ids_sn_rest;
    std::vector<QDRegInfo> vec_ids_sn_rest;

    std::shared_mutex ut_mtx_;
    QDRestCfg qdRestCfg;
    // A configuration was stored: until then a reconnection sends none, so
    // an empty one never overwrites a node's forwarding settings.
    bool rest_cfg_stored = false;

    // The data nodes hear of each alarm kind once per process.
    std::atomic<bool> bFirstRegisterAm{true};
    std::atomic<bool> bFirstRegisterSPCAm{true};
    std::mutex mtx_first_register;  // one first registration at a time

    // Running user callbacks per kind.
    CallGate gate_sn_{0};
    CallGate gate_sn_value_change_{1};
    CallGate gate_am_{2};
    CallGate gate_spc_{3};
};

// The registrations of one connection in an examination pass: on a good
// link (reconnected false) those whose flags are false; after a
// reconnection all of them, the stored REST configuration first. Runs with
// the connection's mtx held.
void RegisterOnConnection(Impl& impl, QdapiObject& obj, bool reconnected);

}  // namespace api
}  // namespace qd3

#endif
