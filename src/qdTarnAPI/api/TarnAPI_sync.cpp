// The exported C functions of the cloud and big-data sync registrations
// and of the digital sets.
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::CondQueryParam;
using qd3::api::GetImpl;
using qd3::api::Guarded;

// Routes each sync registration call to one of two sets of Impl methods, chosen by the target, and
// forwards the digital-set calls directly. The property array is untyped because its element
// struct depends on the target: QD3CloudTagProp for QD3_CLOUD_QEL and QD3BigDataTagProp for
// QD3_CLOUD_ORRA. Nothing verifies the match, so a caller that pairs them wrongly has its memory
// read with the wrong layout.
QD_API int32 cloudsyn_add_tags(QD3_CLOUD_SYN_TARGET target, int32 nTagNum, const void* pTagPropArray,
                               const QD3Mask* pMaskArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        switch (target) {
        case QD3_CLOUD_QEL:
            return GetImpl().cloudsyn_qel_add_tags(nTagNum, static_cast<const QD3CloudTagProp*>(pTagPropArray),
                                                   pMaskArray, pErrCodeArray);
        // The big-data method has qel in its name too, so tell the two branches apart by the
        // big_data prefix and the struct in the cast.
        case QD3_CLOUD_ORRA:
            return GetImpl().big_data_syn_qel_add_tags(
                nTagNum, static_cast<const QD3BigDataTagProp*>(pTagPropArray), pMaskArray, pErrCodeArray);
        default:
            // A target outside the two cases reaches no Impl method, and its own number becomes
            // the return code. The cast keeps the lambda's return type at int32 in every branch.
            return static_cast<int32>(target);
        }
    });
}

// Names are passed as an array of pointers, not as fixed-width rows like those of the tag3_
// exports. They need no cast, because both targets take the same type.
QD_API int32 cloudsyn_delete_tags(QD3_CLOUD_SYN_TARGET target, int32 nTagNum, const char** pTagNameArray,
                                  int32* pErrCodeArray)
{
    return Guarded([&] {
        switch (target) {
        case QD3_CLOUD_QEL:
            return GetImpl().cloudsyn_delete_tags(nTagNum, pTagNameArray, pErrCodeArray);
        case QD3_CLOUD_ORRA:
            return GetImpl().big_data_syn_delete_tags(nTagNum, pTagNameArray, pErrCodeArray);
        default:
            return static_cast<int32>(target);
        }
    });
}

// The arguments are checked before the target is looked at.
QD_API int32 cloud_query_tags_cond(QD3_CLOUD_SYN_TARGET target, const QD3FilterItemSet* pSet, const QD3Mask* pMask,
                                   QD3HANDLE* phResultSet)
{
    // Filled by CondQueryParam from the filter and the mask, and usable only when that returns 0.
    // It lives on this stack frame, so the address passed on below is valid only until this
    // function returns.
    QD3PageQueryTagParam param;
    const int32 nRet = CondQueryParam(pSet, pMask, phResultSet, param);
    if (nRet != 0)
        return nRet;
    return Guarded([&] {
        switch (target) {
        case QD3_CLOUD_QEL:
            return GetImpl().cloud_query_specify_page_tags_cond(&param, phResultSet);
        case QD3_CLOUD_ORRA:
            return GetImpl().big_data_query_specify_page_tags_cond(&param, phResultSet);
        default:
            return static_cast<int32>(target);
        }
    });
}

// Only big-data registrations can be modified: the target is not read.
QD_API int32 cloud_modify_tags_prop(QD3_CLOUD_SYN_TARGET, int32 nTagNum, const QD3BigDataTagProp* pTagPropArray,
                                    const QD3Mask* pMaskArray, int32* pErrCodeArray)
{
    // The array type is fixed to the big-data struct, so this needs neither the switch nor the
    // cast of cloudsyn_add_tags.
    return Guarded(
        [&] { return GetImpl().big_data_modify_tags_prop(nTagNum, pTagPropArray, pMaskArray, pErrCodeArray); });
}

QD_API int32 pt3_add_digitalset(const QD3DigitalSet* pDigitalSet)
{
    return Guarded([&] { return GetImpl().pt3_add_digitalset(pDigitalSet); });
}

QD_API int32 pt3_delete_digitalset(const char* szDigitalSetName)
{
    return Guarded([&] { return GetImpl().pt3_delete_digitalset(szDigitalSetName); });
}

// nStateNum is the number of entries in pStateArray. The states travel beside the set description,
// as a separate array.
QD_API int32 pt3_modify_digitalset(const QD3DigitalSet* pDigitalSet, int32 nStateNum,
                                   const QD3DsStateInfo* pStateArray)
{
    return Guarded([&] { return GetImpl().pt3_modify_digitalset(pDigitalSet, nStateNum, pStateArray); });
}

QD_API int32 pt3_query_digitalset_all_state_infos(const QD3DigitalSet* pDigitalSet, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().pt3_query_digitalset_all_state_infos(pDigitalSet, phResultSet); });
}

QD_API int32 pt3_query_all_digitalsets(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().pt3_query_all_digitalsets(phResultSet); });
}

// Looks up by set name. Impl has two overloads of this method, and the const char* argument
// selects this one; exported C functions can't be overloaded, so the lookup by tag ID has a name
// of its own.
QD_API int32 pt3_query_digitalset_state_name(const char* szDSName, int32 nStateValue, char* szDSStateName)
{
    return Guarded([&] { return GetImpl().pt3_query_digitalset_state_name(szDSName, nStateValue, szDSStateName); });
}

QD_API int32 pt3_cache_digitalsets(void)
{
    return Guarded([&] { return GetImpl().pt3_cache_digitalsets(); });
}

// The uint32 argument selects the overload that starts from a tag. StateNameToRow uses the same
// one with a 64-byte buffer. No length is passed here either, so the caller's buffer must be large
// enough for the name.
QD_API int32 pt3_query_digitalset_state_name_by_id(uint32 nTagID, int32 nStateValue, char* szDSStateName)
{
    return Guarded([&] { return GetImpl().pt3_query_digitalset_state_name(nTagID, nStateValue, szDSStateName); });
}
