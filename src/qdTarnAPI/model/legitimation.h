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

template <std::size_t N>
inline void terminate_field(char (&field)[N])
{
    field[N - 1] = '\0';
}

// The 13 text fields of the common block, shared by every family record.
template <class R>
inline void terminate_common_fields(R& r)
{
    terminate_field(r.szTagName);
    terminate_field(r.szChanger);
    terminate_field(r.szCreator);
    terminate_field(r.szRecNormalGroup);
    terminate_field(r.szRecOwnerGroup);
    terminate_field(r.szDescriptor);
    terminate_field(r.szDigitalSet);
    terminate_field(r.szEngUnits);
    terminate_field(r.szTagNormalGroup);
    terminate_field(r.szTagOwnerGroup);
    terminate_field(r.szIMVString);
    terminate_field(r.szExtString1);
    terminate_field(r.szExtString2);
}

} // namespace detail

inline QD3AlarmGroup& legitimation(QD3AlarmGroup& r)
{
    detail::terminate_field(r.szName);
    detail::terminate_field(r.szDesc);
    return r;
}

inline QD3SecUser& legitimation(QD3SecUser& r)
{
    detail::terminate_field(r.szUserName);
    detail::terminate_field(r.szPasswd);
    detail::terminate_field(r.szUserDesc);
    return r;
}

inline QD3SecGroup& legitimation(QD3SecGroup& r)
{
    detail::terminate_field(r.szGroupName);
    detail::terminate_field(r.szGroupDesc);
    return r;
}

inline QD3SecAuthItem& legitimation(QD3SecAuthItem& r)
{
    detail::terminate_field(r.szName);
    detail::terminate_field(r.szDesc);
    return r;
}

inline QD3SecTrust& legitimation(QD3SecTrust& r)
{
    detail::terminate_field(r.szTrustName);
    detail::terminate_field(r.szStartIP);
    detail::terminate_field(r.szEndIP);
    detail::terminate_field(r.szUserName);
    return r;
}

inline QD3SecACRule& legitimation(QD3SecACRule& r)
{
    detail::terminate_field(r.szRuleName);
    detail::terminate_field(r.szStartIP);
    detail::terminate_field(r.szEndIP);
    detail::terminate_field(r.szUserName);
    return r;
}

inline QD3SecItem& legitimation(QD3SecItem& r)
{
    detail::terminate_field(r.szOwnGroupName);
    detail::terminate_field(r.szOperateGroupName);
    return r;
}

inline QD3SecResourceGroup& legitimation(QD3SecResourceGroup& r)
{
    detail::terminate_field(r.szName);
    detail::terminate_field(r.szDesc);
    return r;
}

inline QD3DsStateInfo& legitimation(QD3DsStateInfo& r)
{
    detail::terminate_field(r.szStateName);
    return r;
}

inline QD3FilterItem& legitimation(QD3FilterItem& r)
{
    detail::terminate_field(r.szValue);
    return r;
}

inline QD3PtTagProp& legitimation(QD3PtTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_field(r.szInstrumentAddress);
    detail::terminate_field(r.szCollectorName);
    detail::terminate_field(r.szDeviceName);
    detail::terminate_field(r.szScanGroupName);
    return r;
}

inline QD3AlarmTagProp& legitimation(QD3AlarmTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_field(r.szTest1);
    detail::terminate_field(r.szTest2);
    detail::terminate_field(r.szTest3);
    detail::terminate_field(r.szTest4);
    detail::terminate_field(r.szAction1);
    detail::terminate_field(r.szAction2);
    detail::terminate_field(r.szAction3);
    detail::terminate_field(r.szAction4);
    detail::terminate_field(r.szSourceTagName);
    return r;
}

inline QD3StatsTagProp& legitimation(QD3StatsTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_field(r.szSourceTagName);
    detail::terminate_field(r.szFilterExpr);
    return r;
}

inline QD3CalcTagProp& legitimation(QD3CalcTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_field(r.szCalcExpr);
    detail::terminate_field(r.szSourceTagName);
    return r;
}

inline QD3SpcTagProp& legitimation(QD3SpcTagProp& r)
{
    detail::terminate_common_fields(r);
    detail::terminate_field(r.szSourceTagName);
    detail::terminate_field(r.szUCLTagName);
    detail::terminate_field(r.szCLTagName);
    detail::terminate_field(r.szLCLTagName);
    detail::terminate_field(r.szUSLTagName);
    detail::terminate_field(r.szLSLTagName);
    detail::terminate_field(r.szResetTagName);
    return r;
}

inline QD3CloudTagProp& legitimation(QD3CloudTagProp& r)
{
    detail::terminate_field(r.szTagName);
    return r;
}

inline QD3BigDataTagProp& legitimation(QD3BigDataTagProp& r)
{
    detail::terminate_field(r.szTagName);
    detail::terminate_field(r.szSendMode);
    detail::terminate_field(r.szEquipment);
    detail::terminate_field(r.szCloudEnName);
    detail::terminate_field(r.szCloudChName);
    detail::terminate_field(r.szReferenceEnName);
    detail::terminate_field(r.szReferenceChName);
    detail::terminate_field(r.szReferenceSourceIdentifier);
    detail::terminate_field(r.szUnitNumber);
    detail::terminate_field(r.szFactory);
    detail::terminate_field(r.szArea);
    return r;
}

inline QD3DigitalSet& legitimation(QD3DigitalSet& r)
{
    detail::terminate_field(r.szName);
    return r;
}

inline QD3DataNode& legitimation(QD3DataNode& r)
{
    detail::terminate_field(r.szName);
    detail::terminate_field(r.szDesc);
    detail::terminate_field(r.szAddress);
    detail::terminate_field(r.szMachineName);
    detail::terminate_field(r.szBakAddress);
    detail::terminate_field(r.szBakMachineName);
    return r;
}

inline QD3Connection& legitimation(QD3Connection& r)
{
    detail::terminate_field(r.szAddress);
    detail::terminate_field(r.szBakAddress);
    return r;
}

inline QD3Device& legitimation(QD3Device& r)
{
    detail::terminate_field(r.szName);
    detail::terminate_field(r.szDescription);
    detail::terminate_field(r.szAddr);
    detail::terminate_field(r.szExtParam);
    return r;
}

inline QD3ScanGroup& legitimation(QD3ScanGroup& r)
{
    detail::terminate_field(r.szName);
    detail::terminate_field(r.szDescrption);
    detail::terminate_field(r.szExtParam);
    return r;
}

} // namespace qd3

#endif
