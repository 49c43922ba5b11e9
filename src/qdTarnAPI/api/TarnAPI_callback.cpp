// The exported C functions of the change callbacks, the REST forwarding
// subscriptions and the pull caches.
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::GetImpl;
using qd3::api::Guarded;

namespace {
// Stands in for Guarded in exports that return nothing: an exception must not unwind into a C
// caller, and there is no code to turn it into. It is therefore swallowed, and the caller cannot
// learn that the call failed.
template <class F>
void GuardedVoid(F f)
{
    try {
        f();
    } catch (...) {
    }
}
}  // namespace

QD_API int32 sn3_register_callback(int32 nTagNum, uint32* pTagIDArray, QD3SnapshotCallbackFunc pfn)
{
    return Guarded([&] { return GetImpl().sn3_register_callback(nTagNum, pTagIDArray, pfn); });
}

// Takes the same callback type as sn3_register_callback, but is a separate registration with its
// own way out, sn3_unregister_value_change_callback. A function registered both ways has to be
// unregistered both ways.
QD_API int32 sn3_register_value_change_callback(int32 nTagNum, uint32* pTagIDArray, QD3SnapshotCallbackFunc pfn)
{
    return Guarded([&] { return GetImpl().sn3_register_value_change_callback(nTagNum, pTagIDArray, pfn); });
}

QD_API int32 sn3_unregister_callback(void)
{
    return Guarded([&] { return GetImpl().sn3_unregister_callback(); });
}

// Takes a tag list where sn3_unregister_callback takes none, for giving up part of a subscription.
QD_API int32 sn3_unregister_callback_of_sometag(int32 nTagNum, uint32* pTagIDArray)
{
    return Guarded([&] { return GetImpl().sn3_unregister_callback_of_sometag(nTagNum, pTagIDArray); });
}

QD_API int32 sn3_unregister_value_change_callback(void)
{
    return Guarded([&] { return GetImpl().sn3_unregister_value_change_callback(); });
}

// Has no callback parameter: each entry of pRegInfoArray describes a subscription, and
// sn3_unregister_callback_rest takes entries of the same type.
QD_API int32 sn3_register_rest(int32 nTagNum, QDRegInfo* pRegInfoArray)
{
    return Guarded([&] { return GetImpl().sn3_register_rest(nTagNum, pRegInfoArray); });
}

QD_API int32 sn3_unregister_callback_rest(int32 nTagNum, QDRegInfo* pRegInfoArray)
{
    return Guarded([&] { return GetImpl().sn3_unregister_callback_rest(nTagNum, pRegInfoArray); });
}

// The pull side of the snapshot callbacks. pnRecNum is the length of both arrays, and the caller
// keeps it, since sn3_free_callback_sn needs the count along with both pointers.
QD_API int32 sn3_get_callback_sn(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs)
{
    return Guarded([&] { return GetImpl().sn3_get_callback_sn(pnRecNum, ppTagIDs, ppRecs); });
}

QD_API int32 sn3_get_callback_sn_value_change(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs)
{
    return Guarded([&] { return GetImpl().sn3_get_callback_sn_value_change(pnRecNum, ppTagIDs, ppRecs); });
}

// Takes the arrays of either snapshot pull, which have the same types. Unlike cc3_cmd_free this
// goes through the API object, hence the guard.
QD_API void sn3_free_callback_sn(int32 nRecNum, uint32* pTagIDs, QD3Record* pRecs)
{
    GuardedVoid([&] { GetImpl().sn3_free_callback_sn(nRecNum, pTagIDs, pRecs); });
}

QD_API int32 am3_register_alarm_record_info(QD3AlarmCallbackFUnc pfn)
{
    return Guarded([&] { return GetImpl().am3_register_alarm_record_info(pfn); });
}

QD_API int32 am3_unregister_alarm_record_info(void)
{
    return Guarded([&] { return GetImpl().am3_unregister_alarm_record_info(); });
}

QD_API int32 am3_get_callback_am(int32* pnRecNum, QD3AlarmRecord** ppRecs)
{
    return Guarded([&] { return GetImpl().am3_get_callback_am(pnRecNum, ppRecs); });
}

// Counterpart of am3_get_callback_am, with one array to give back, as alarm pulls hand out no
// separate tag IDs.
QD_API void am3_free_callback_am(int32 nRecNum, QD3AlarmRecord* pRecs)
{
    GuardedVoid([&] { GetImpl().am3_free_callback_am(nRecNum, pRecs); });
}

QD_API int32 spc3_register_alarm_record_info(QD3SpcCallbackFUnc pfn)
{
    return Guarded([&] { return GetImpl().spc3_register_alarm_record_info(pfn); });
}

QD_API int32 spc3_unregister_alarm_record_info(void)
{
    return Guarded([&] { return GetImpl().spc3_unregister_alarm_record_info(); });
}
