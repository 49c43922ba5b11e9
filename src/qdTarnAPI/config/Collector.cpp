// Collectors, devices and scan groups kept by the config centre, and a
// collector's configuration version and alteration reports.
#include <string>
#include <vector>

#include "CfgExchange.h"
#include "Impl.h"
#include "QD3Proto.h"
#include "QDIterator.h"
#include "api_codes.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;
typedef CQD3Proto::Buffer Buffer;

namespace {

// Both this alias and the in argument of a sender take part in deducing In, so the two must name
// exactly the same type. A request value that is merely convertible to what the encoder takes does
// not compile and has to be converted by the caller first.
template <class In>
using Encoder = void (*)(int, const In&, Buffer&);
// The id is decoded by reference straight into the caller's uint32, so this signature relies on
// uint32 being unsigned int.
typedef int (*IdDecoder)(const char*, int, unsigned int&);
typedef int (*CodeDecoder)(const char*, int);

// A request whose reply carries an id: it is written to *pnID while the
// reply is decoded.
template <class In>
int32 SendForId(Impl& impl, const In& in, uint32* pnID, Encoder<In> encode, IdDecoder decode)
{
    // Both lambdas capture by reference. The callers pass temporaries such as C3Collector(*pObj),
    // which live until this call has returned. pnID is dereferenced without a test here, so the
    // public method's verifier has to run first.
    return CfgExchange(
        impl, [&](int t, Buffer& b) { encode(t, in, b); }, [&](const char* p, int n) { return decode(p, n, *pnID); });
}

// A request whose reply is a code only.
template <class In>
int32 SendForCode(Impl& impl, const In& in, Encoder<In> encode, CodeDecoder decode)
{
    // No lambda is needed around decode: it already takes the reply's bytes and length and returns
    // a code, which is the form CfgExchange calls.
    return CfgExchange(impl, [&](int t, Buffer& b) { encode(t, in, b); }, decode);
}

// The record sent as the object whose id is nID; the caller's record is
// only read, so it may sit in read-only memory.
template <class Value, class Rec>
int32 Modify(Impl& impl, uint32 nID, const Rec& rec, Encoder<Value> encode, CodeDecoder decode)
{
    // The order matters: the conversion runs first and nID is set over its result. A call for
    // object 7 therefore goes out as 7, whatever id the conversion left in value.
    Value value(rec);
    value.nID = nID;
    return SendForCode(impl, value, encode, decode);
}

// A request carrying an id whose reply body is decoded into out.
template <class Out>
int32 AskById(Impl& impl, uint32 nID, Out& out, Encoder<uint32> encode, int (*decode)(const char*, int, Out&))
{
    // The decoder works directly on out, so after a failure out may hold part of a reply. Callers
    // must look at the code before they use it; QueryOne puts a local value in between for this
    // reason.
    return CfgExchange(
        impl, [&](int t, Buffer& b) { encode(t, nID, b); }, [&](const char* p, int n) { return decode(p, n, out); });
}

// One object by id, written to the caller's record only on success.
template <class Value, class Rec>
int32 QueryOne(Impl& impl, uint32 nID, Rec* pObj, Encoder<uint32> encode, int (*decode)(const char*, int, Value&))
{
    Value value;
    const int32 rc = AskById(impl, nID, value, encode, decode);
    if (rc == 0)
        value.toStruct(*pObj);
    return rc;
}

// The result sets of the three lists: their requests carry no start
// position, so each keeps the list of its first fetch.
class CQueryCollectorIT : public CKeptListIT<QD3Collector, C3Collector> {
public:
    // Building the set makes no exchange. The list is asked for in FetchList, so a failure of the
    // config centre shows while the set is read, not when it is opened.
    explicit CQueryCollectorIT(Impl& impl) : impl_(impl) {}

protected:
    int32 FetchList(int32 nWanted, std::vector<C3Collector>& list) override
    {
        return impl_.ct3_query_all_collectors_in(nWanted, list);
    }

private:
    // Held by reference and not owned: the Impl has to outlive every result set opened on it that
    // is still being read.
    Impl& impl_;
};

// The collector id is fixed when the set is opened, because FetchList gets nothing but the wanted
// number and has to supply the id itself.
class CQueryDeviceIT : public CKeptListIT<QD3Device, C3Device> {
public:
    CQueryDeviceIT(Impl& impl, uint32 nCollectorID) : impl_(impl), m_nCollectorID(nCollectorID) {}

protected:
    int32 FetchList(int32 nWanted, std::vector<C3Device>& list) override
    {
        return impl_.ct3_query_devices_of_collector_in(m_nCollectorID, nWanted, list);
    }

private:
    Impl& impl_;
    const uint32 m_nCollectorID;
};

// Works as the device set does, with the device id as the parent key that FetchList adds to the
// request.
class CQueryScanGroupIT : public CKeptListIT<QD3ScanGroup, C3ScanGroup> {
public:
    CQueryScanGroupIT(Impl& impl, uint32 nDeviceID) : impl_(impl), m_nDeviceID(nDeviceID) {}

protected:
    int32 FetchList(int32 nWanted, std::vector<C3ScanGroup>& list) override
    {
        return impl_.ct3_query_scan_groups_of_device_in(m_nDeviceID, nWanted, list);
    }

private:
    Impl& impl_;
    const uint32 m_nDeviceID;
};

// The request always starts at report 0, so a second one would repeat the
// first page: the set ends with the reports of its one reply.
class CQueryCollectorAlterReportIT : public CIterator<QD3AlterationReport> {
public:
    CQueryCollectorAlterReportIT(Impl& impl, uint32 nCollectorID, uint32 nStartVersion, uint32 nEndVersion)
        : impl_(impl), m_nCollectorID(nCollectorID), m_nStartVersion(nStartVersion), m_nEndVersion(nEndVersion)
    {
    }

protected:
    // pCount goes both ways: on entry it is the room in m_items, on return the number of reports
    // written there. With room for 100 and a reply of 30 it goes in as 100 and comes back as 30.
    int32 GetItemsFromSrv(int32* pCount) override
    {
        const int32 rc =
            impl_.pt3_get_collector_alter_report_in(m_nCollectorID, &m_nStartVersion, &m_nEndVersion, m_items, pCount);
        // The end is marked on success alone. After a failed exchange the flag stays as it was, so
        // an error is not turned into a normal end of the set.
        if (rc == 0)
            m_bQueryEnd = true;
        return rc;
    }

private:
    Impl& impl_;
    const uint32 m_nCollectorID;
    const uint32 m_nStartVersion;
    const uint32 m_nEndVersion;
};

}  // namespace

// ---- collectors

int32 Impl::ct3_add_collector(const QD3Collector* pObj, uint32* pnID)
{
    // The check comes before anything else because the conversion below dereferences pObj and the
    // decoder writes through pnID. When it refuses, its code is returned and no request is sent.
    // The other public methods here follow the same order.
    const int32 nRet = verifier.verify_ct3_add_collector(pObj, pnID);
    if (nRet != 0)
        return nRet;
    return SendForId(*this, C3Collector(*pObj), pnID, CQD3Proto::proto_ct3_add_collector_1,
                     CQD3Proto::proto_ct3_add_collector_4);
}

int32 Impl::ct3_delete_collector(uint32 nID)
{
    const int32 nRet = verifier.verify_ct3_delete_collector(nID);
    if (nRet != 0)
        return nRet;
    return SendForCode(*this, nID, CQD3Proto::proto_ct3_delete_collector_1, CQD3Proto::proto_ct3_delete_collector_4);
}

int32 Impl::ct3_modify_collector(uint32 nID, const QD3Collector* pObj)
{
    const int32 nRet = verifier.verify_ct3_modify_collector(nID, pObj);
    if (nRet != 0)
        return nRet;
    // The whole record is converted and no mask goes with it, unlike in big_data_modify_tags_prop,
    // so the request does not say which fields were meant to change. A caller changing one field
    // should start from the record ct3_query_collector gives.
    return Modify<C3Collector>(*this, nID, *pObj, CQD3Proto::proto_ct3_modify_collector_1,
                               CQD3Proto::proto_ct3_modify_collector_4);
}

int32 Impl::ct3_query_collector(uint32 nID, QD3Collector* pObj)
{
    const int32 nRet = verifier.verify_ct3_query_collector(nID, pObj);
    if (nRet != 0)
        return nRet;
    // The status code depends on this record: ct3_update_object_status and the status queries take
    // the ids of the collector's status tags from it before they touch a snapshot.
    return QueryOne<C3Collector>(*this, nID, pObj, CQD3Proto::proto_ct3_query_collector_1,
                                 CQD3Proto::proto_ct3_query_collector_4);
}

int32 Impl::ct3_query_collector_id_by_name(const char* szName, uint32* pnCollecotrID)
{
    const int32 nRet = verifier.verify_ct3_query_collector_id_by_name(szName, pnCollecotrID);
    if (nRet != 0)
        return nRet;
    // The explicit std::string is required: a bare const char* would make In deduce differently
    // from the encoder's parameter.
    return SendForId(*this, std::string(szName), pnCollecotrID, CQD3Proto::proto_ct3_query_collector_id_by_name_1,
                     CQD3Proto::proto_ct3_query_collector_id_by_name_4);
}

// On success the caller owns the set behind *phResultSet and has to release it with
// ut3_free_handle. When the check refuses, no set is created.
int32 Impl::ct3_query_all_collectors(QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_ct3_query_all_collectors(phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryCollectorIT(*this));
    return 0;
}

// nWanted is only logged. The request has no field for it, so list can come back longer than
// asked, and the iterator keeps it to serve later reads. The device and scan group lists behave
// the same way.
int32 Impl::ct3_query_all_collectors_in(int32 nWanted, std::vector<C3Collector>& list)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ct3_query_all_collectors_in cnt %d", nWanted);
    // The encoder is passed as it is because this request has no parameter of its own to bind.
    return CfgExchange(*this, CQD3Proto::proto_ct3_query_all_collectors_1,
                       [&](const char* p, int n) { return CQD3Proto::proto_ct3_query_all_collectors_4(p, n, list); });
}

// ---- devices

int32 Impl::ct3_add_device(const QD3Device* pObj, uint32* pnID)
{
    const int32 nRet = verifier.verify_ct3_add_device(pObj, pnID);
    if (nRet != 0)
        return nRet;
    return SendForId(*this, C3Device(*pObj), pnID, CQD3Proto::proto_ct3_add_device_1,
                     CQD3Proto::proto_ct3_add_device_4);
}

int32 Impl::ct3_delete_device(uint32 nID)
{
    const int32 nRet = verifier.verify_ct3_delete_device(nID);
    if (nRet != 0)
        return nRet;
    return SendForCode(*this, nID, CQD3Proto::proto_ct3_delete_device_1, CQD3Proto::proto_ct3_delete_device_4);
}

int32 Impl::ct3_modify_device(uint32 nID, const QD3Device* pObj)
{
    const int32 nRet = verifier.verify_ct3_modify_device(nID, pObj);
    if (nRet != 0)
        return nRet;
    return Modify<C3Device>(*this, nID, *pObj, CQD3Proto::proto_ct3_modify_device_1,
                            CQD3Proto::proto_ct3_modify_device_4);
}

int32 Impl::ct3_query_device(uint32 nID, QD3Device* pObj)
{
    const int32 nRet = verifier.verify_ct3_query_device(nID, pObj);
    if (nRet != 0)
        return nRet;
    return QueryOne<C3Device>(*this, nID, pObj, CQD3Proto::proto_ct3_query_device_1,
                              CQD3Proto::proto_ct3_query_device_4);
}

int32 Impl::ct3_query_device_id_by_name(uint32 nCollectorID, const char* szName, uint32* pnID)
{
    const int32 nRet = verifier.verify_ct3_query_device_id_by_name(nCollectorID, szName, pnID);
    if (nRet != 0)
        return nRet;
    // The lookup key is the pair of collector id and name, carried in a C3Device. The other fields
    // stay as its constructor leaves them and are not part of the question.
    C3Device device;
    device.nCollectorID = nCollectorID;
    device.strName = szName;
    return SendForId(*this, device, pnID, CQD3Proto::proto_ct3_query_device_id_by_name_1,
                     CQD3Proto::proto_ct3_query_device_id_by_name_4);
}

// shutdown_devices reads this set to its end to collect the status tags of a stopping collector's
// devices, so an error met while reading makes it stop before it marks any of them.
int32 Impl::ct3_query_devices_of_collector(uint32 nCollectorID, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_ct3_query_devices_of_collector(nCollectorID, phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryDeviceIT(*this, nCollectorID));
    return 0;
}

int32 Impl::ct3_query_devices_of_collector_in(uint32 nCollectorID, int32 nWanted, std::vector<C3Device>& list)
{
    // The cast serves the %d format only. An id above 2147483647 is logged as a negative number,
    // 4294967295 as -1, while the request below carries the unsigned value.
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ct3_query_devices_of_collector_in collectorid %d cnt %d",
                  static_cast<int>(nCollectorID), nWanted);
    return AskById(*this, nCollectorID, list, CQD3Proto::proto_ct3_query_devices_of_collector_1,
                  CQD3Proto::proto_ct3_query_devices_of_collector_4);
}

// ---- scan groups

int32 Impl::ct3_add_scangroup(const QD3ScanGroup* pObj, uint32* pnID)
{
    const int32 nRet = verifier.verify_ct3_add_scangroup(pObj, pnID);
    if (nRet != 0)
        return nRet;
    return SendForId(*this, C3ScanGroup(*pObj), pnID, CQD3Proto::proto_ct3_add_scangroup_1,
                     CQD3Proto::proto_ct3_add_scangroup_4);
}

int32 Impl::ct3_delete_scangroup(uint32 nID)
{
    const int32 nRet = verifier.verify_ct3_delete_scangroup(nID);
    if (nRet != 0)
        return nRet;
    return SendForCode(*this, nID, CQD3Proto::proto_ct3_delete_scangroup_1, CQD3Proto::proto_ct3_delete_scangroup_4);
}

int32 Impl::ct3_modify_scangroup(uint32 nID, const QD3ScanGroup* pObj)
{
    const int32 nRet = verifier.verify_ct3_modify_scangroup(nID, pObj);
    if (nRet != 0)
        return nRet;
    // As with collectors, the full record is sent under nID, with no mask to limit the change.
    return Modify<C3ScanGroup>(*this, nID, *pObj, CQD3Proto::proto_ct3_modify_scangroup_1,
                               CQD3Proto::proto_ct3_modify_scangroup_4);
}

int32 Impl::ct3_query_scangroup(uint32 nID, QD3ScanGroup* pObj)
{
    const int32 nRet = verifier.verify_ct3_query_scangroup(nID, pObj);
    if (nRet != 0)
        return nRet;
    return QueryOne<C3ScanGroup>(*this, nID, pObj, CQD3Proto::proto_ct3_query_scangroup_1,
                                 CQD3Proto::proto_ct3_query_scangroup_4);
}

int32 Impl::ct3_query_scan_group_id_by_name(uint32 nDeviceID, const char* szName, uint32* pnID)
{
    const int32 nRet = verifier.verify_ct3_query_scan_group_id_by_name(nDeviceID, szName, pnID);
    if (nRet != 0)
        return nRet;
    // A scan group is looked up within its device, so the device id travels with the name; nothing
    // else in the record is filled in.
    C3ScanGroup group;
    group.nDeviceID = nDeviceID;
    group.strName = szName;
    return SendForId(*this, group, pnID, CQD3Proto::proto_ct3_query_scan_group_id_by_name_1,
                     CQD3Proto::proto_ct3_query_scan_group_id_by_name_4);
}

int32 Impl::ct3_query_scan_groups_of_device(uint32 nDeviceID, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_ct3_query_scan_groups_of_device(nDeviceID, phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryScanGroupIT(*this, nDeviceID));
    return 0;
}

int32 Impl::ct3_query_scan_groups_of_device_in(uint32 nDeviceID, int32 nWanted, std::vector<C3ScanGroup>& list)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ct3_query_scan_groups_of_device_in deviceid %d cnt %d",
                  static_cast<int>(nDeviceID), nWanted);
    return AskById(*this, nDeviceID, list, CQD3Proto::proto_ct3_query_scangroups_of_device_1,
                  CQD3Proto::proto_ct3_query_scangroups_of_device_4);
}

// ---- configuration version and alteration reports

int32 Impl::pt3_get_collector_version(uint32 nCollectorID, uint32* pnVersion)
{
    // The version is decoded straight into *pnVersion with no local copy, so the caller should use
    // it only when the result is 0.
    const int32 nRet = verifier.verify_pt3_get_collector_version(nCollectorID, pnVersion);
    if (nRet != 0)
        return nRet;
    // The reply's decoder wants a body: one without gives 116201 whatever
    // code its header carries.
    return AskById(*this, nCollectorID, *pnVersion, CQD3Proto::proto_pt3_get_collector_version_1,
                  CQD3Proto::proto_pt3_get_collector_version_4);
}

// Both version bounds are copied into the set, so the caller's variables need not outlive this
// call. The reports are requested when the set is read.
int32 Impl::pt3_get_collector_alter_report(uint32 nCollectorID, uint32 nStartVersion, uint32 nEndVersion,
                                           QD3HANDLE* phResultSet)
{
    const int32 nRet =
        verifier.verify_pt3_get_collector_alter_report(nCollectorID, nStartVersion, nEndVersion, phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryCollectorAlterReportIT(*this, nCollectorID, nStartVersion, nEndVersion));
    return 0;
}

int32 Impl::pt3_get_collector_alter_report_in(uint32 nCollectorID, const uint32* pnStartVersion,
                                              const uint32* pnEndVersion, QD3AlterationReport* pItems,
                                              int32* pnCount)
{
    // The iterator calls this method directly, without a verifier, so it tests its own pointers
    // before the first dereference.
    if (pnStartVersion == nullptr || pnEndVersion == nullptr || pItems == nullptr || pnCount == nullptr)
        return EC_QD3_NULL_ARG;
    qdproto::AlterReportQueryParam param;
    param.collector_id = nCollectorID;
    param.start_version = *pnStartVersion;
    param.end_version = *pnEndVersion;
    param.start_id = 0;
    // The room in pItems is sent along, so that the config centre knows how many reports the
    // caller can take.
    param.capacity = *pnCount;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "pt3_get_collector_alter_report_in collectorid %d cnt %d",
                  static_cast<int>(nCollectorID), *pnCount);
    // Reports are decoded into a local vector first, which allows their number to be checked
    // before pItems is touched.
    std::vector<C3AlterReport> reports;
    int32 nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_pt3_get_collector_alter_report_1(t, param, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_pt3_get_collector_alter_report_4(p, n, reports); });
    // This has to precede the copy loop, which is bounded by the reply and not by pItems, and
    // *pnCount must still hold the room at this point.
    if (nRet == 0)
        nRet = CheckPageSize(reports.size(), *pnCount);
    if (nRet != 0)
        return nRet;
    // With room for 50 and 12 reports, pItems[0] to pItems[11] are written, the rest keep their
    // contents and *pnCount becomes 12. An empty reply writes nothing, sets *pnCount to 0 and
    // still counts as success.
    for (size_t i = 0; i < reports.size(); ++i)
        reports[i].toStruct(pItems[i]);
    *pnCount = static_cast<int32>(reports.size());
    return 0;
}

}  // namespace api
}  // namespace qd3
