// NUL guards: one function per public input record. Each writes a NUL into
// the last byte of every text field, so that each field reads as a
// terminated string of at most n - 1 bytes. The value classes apply them to a
// private copy of the caller's record, never to the caller's record itself.
#ifndef QD3_LEGITIMATION_H
#define QD3_LEGITIMATION_H

#include <cstddef>

#include "qd3Struct.h"

namespace qd3 {

namespace detail {

// Taking the array by reference lets N be deduced from the field itself, so no size can be passed
// wrongly and a plain pointer does not compile. With N = 4, the bytes "ABCD" become "ABC"; a
// shorter text keeps its own earlier NUL and reads as before.
template <std::size_t N>
inline void terminate_field(char (&field)[N])
{
    field[N - 1] = '\0';
}

// The fold over the comma operator calls terminate_field once per argument, each with its own N,
// so fields of different sizes can share one call.
template <class... Fields>
inline void terminate_fields(Fields&... fields)
{
    (terminate_field(fields), ...);
}

// The 13 text fields of the common block, shared by every family record.
template <class R>
inline void terminate_common_fields(R& r)
{
    // Works on any record that has these member names. A family's own text fields are not covered
    // and must be listed in its overload.
    terminate_fields(r.szTagName, r.szChanger, r.szCreator, r.szRecNormalGroup, r.szRecOwnerGroup, r.szDescriptor,
                     r.szDigitalSet, r.szEngUnits, r.szTagNormalGroup, r.szTagOwnerGroup, r.szIMVString,
                     r.szExtString1, r.szExtString2);
}

} // namespace detail

inline QD3AlarmGroup& legitimation(QD3AlarmGroup& r)
{
    detail::terminate_fields(r.szName, r.szDesc);
    return r;
}

inline QD3SecUser& legitimation(QD3SecUser& r)
{
    // The password is cut like any text: one that fills its field loses the last byte.
    detail::terminate_fields(r.szUserName, r.szPasswd, r.szUserDesc);
    return r;
}

inline QD3SecGroup& legitimation(QD3SecGroup& r)
{
    detail::terminate_fields(r.szGroupName, r.szGroupDesc);
    return r;
}

inline QD3SecAuthItem& legitimation(QD3SecAuthItem& r)
{
    detail::terminate_fields(r.szName, r.szDesc);
    return r;
}

inline QD3SecTrust& legitimation(QD3SecTrust& r)
{
    detail::terminate_fields(r.szTrustName, r.szStartIP, r.szEndIP, r.szUserName);
    return r;
}

inline QD3SecACRule& legitimation(QD3SecACRule& r)
{
    detail::terminate_fields(r.szRuleName, r.szStartIP, r.szEndIP, r.szUserName);
    return r;
}

inline QD3SecItem& legitimation(QD3SecItem& r)
{
    detail::terminate_fields(r.szOwnGroupName, r.szOperateGroupName);
    return r;
}

inline QD3SecResourceGroup& legitimation(QD3SecResourceGroup& r)
{
    detail::terminate_fields(r.szName, r.szDesc);
    return r;
}

inline QD3DsStateInfo& legitimation(QD3DsStateInfo& r)
{
    detail::terminate_field(r.szStateName);
    return r;
}

inline QD3FilterItem& legitimation(QD3FilterItem& r)
{
    // C3TagQueryCondition assigns its filter items one by one, so this runs once per item.
    detail::terminate_field(r.szValue);
    return r;
}

inline QD3PtTagProp& legitimation(QD3PtTagProp& r)
{
    // The common block and the family's own fields must both be done before C3FamilyTag passes its
    // copy on, because takeGuarded and the extension's assignment add no guard of their own.
    detail::terminate_common_fields(r);
    detail::terminate_fields(r.szInstrumentAddress, r.szCollectorName, r.szDeviceName, r.szScanGroupName);
    return r;
}

inline QD3AlarmTagProp& legitimation(QD3AlarmTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_fields(r.szTest1, r.szTest2, r.szTest3, r.szTest4, r.szAction1, r.szAction2, r.szAction3,
                             r.szAction4, r.szSourceTagName);
    return r;
}

inline QD3StatsTagProp& legitimation(QD3StatsTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_fields(r.szSourceTagName, r.szFilterExpr);
    return r;
}

inline QD3CalcTagProp& legitimation(QD3CalcTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_fields(r.szCalcExpr, r.szSourceTagName);
    return r;
}

inline QD3SpcTagProp& legitimation(QD3SpcTagProp& r)
{
    // This record feeds both C3SpcTagExtProp and its rule; neither guards, so this one pass has to
    // cover the fields of both.
    detail::terminate_common_fields(r);
    detail::terminate_fields(r.szSourceTagName, r.szUCLTagName, r.szCLTagName, r.szLCLTagName, r.szUSLTagName,
                             r.szLSLTagName, r.szResetTagName);
    return r;
}

inline QD3CloudTagProp& legitimation(QD3CloudTagProp& r)
{
    // This record does not use the common helper, so its tag name is named here. Running the guard
    // again on a guarded copy changes nothing, as the last byte is already NUL.
    detail::terminate_field(r.szTagName);
    return r;
}

inline QD3BigDataTagProp& legitimation(QD3BigDataTagProp& r)
{
    // The tag name is listed with the rest because terminate_common_fields is not called for this
    // record.
    detail::terminate_fields(r.szTagName, r.szSendMode, r.szEquipment, r.szCloudEnName, r.szCloudChName,
                             r.szReferenceEnName, r.szReferenceChName, r.szReferenceSourceIdentifier, r.szUnitNumber,
                             r.szFactory, r.szArea);
    return r;
}

inline QD3DigitalSet& legitimation(QD3DigitalSet& r)
{
    // Covers the set's name only; state names are guarded through the QD3DsStateInfo overload.
    detail::terminate_field(r.szName);
    return r;
}

inline QD3DataNode& legitimation(QD3DataNode& r)
{
    detail::terminate_fields(r.szName, r.szDesc, r.szAddress, r.szMachineName, r.szBakAddress, r.szBakMachineName);
    return r;
}

inline QD3Connection& legitimation(QD3Connection& r)
{
    detail::terminate_fields(r.szAddress, r.szBakAddress);
    return r;
}

inline QD3Device& legitimation(QD3Device& r)
{
    detail::terminate_fields(r.szName, r.szDescription, r.szAddr, r.szExtParam);
    return r;
}

inline QD3ScanGroup& legitimation(QD3ScanGroup& r)
{
    // A text field added to a record must be added to its list too; nothing here detects one left
    // out.
    detail::terminate_fields(r.szName, r.szDescrption, r.szExtParam);
    return r;
}

} // namespace qd3

#endif
