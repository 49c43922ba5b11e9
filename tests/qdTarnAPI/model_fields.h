// Field lists of the public records (X-macros, declaration order) and
// helpers that fill and compare a record field by field, so a test can see
// every field of a record without spelling each one out.
#ifndef TESTS_QDTARNAPI_MODEL_FIELDS_H
#define TESTS_QDTARNAPI_MODEL_FIELDS_H

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "qd3Struct.h"

// Each list applies X to every name, so one list serves any per-field macro. The names have to be
// spelled exactly as the members are, odd spellings included, because they end up in offsetof and
// member access.
#define COMM_FIELDS(X) \
    X(szTagName) X(bArchiving) X(nChangeDate) X(szChanger) X(fCompDev) X(nCompMaxTime) \
    X(nCompType) X(nCreationDate) X(szCreator) X(nRecAccess) X(szRecNormalGroup) \
    X(szRecOwnerGroup) X(szDescriptor) X(szDigitalSet) X(szEngUnits) X(nExcMaxTime) \
    X(fExcDev) X(nTagID) X(nTagType) X(nTagAccess) X(szTagNormalGroup) X(szTagOwnerGroup) \
    X(bScan) X(fSpan) X(fMinValue) X(nTagClass) X(nTagAvaliable) X(nParam1) X(nParam2) \
    X(nParam3) X(nParam4) X(nParam5) X(nOpcState) X(szIMVString) X(szExtString1) X(szExtString2)

// The common fields come first in each tag family, so they take positions 0 to 35 and the first
// field of the family takes 36. A field added to COMM_FIELDS shifts the fill values of all
// families.
#define PT_FIELDS(X) COMM_FIELDS(X) \
    X(szInstrumentAddress) X(nInstrumentAddressType) X(szCollectorName) X(nCollectorID) \
    X(szDeviceName) X(nDeviceID) X(szScanGroupName) X(nScanGroupID) X(nDataOrder)

#define AM_FIELDS(X) COMM_FIELDS(X) \
    X(szTest1) X(szTest2) X(szTest3) X(szTest4) X(szAction1) X(szAction2) X(szAction3) \
    X(szAction4) X(szSourceTagName) X(nAlarmGroupID) X(nAutoAck) X(nTimeDeadBand) X(fValueDeadBand)

#define ST_FIELDS(X) COMM_FIELDS(X) \
    X(szSourceTagName) X(nStatsType) X(nSampleStartDate) X(nSampleMode) X(nSampleInterval) \
    X(nSampleBeginOffset) X(nSampleEndOffset) X(nSampleMonthBeginDay) X(nSampleMonthEndDay) \
    X(bBeginTimeStamp) X(nTimeStampOffset) X(nScanPeriod) X(fPctGood) X(szFilterExpr) \
    X(nDropBadMode) X(dCountParam1) X(dCountParam2) X(nSampleType) X(nInterpOffset) \
    X(nInterpPeriod) X(nConversionType) X(dConversion) X(nFilterFailMode) X(nCalcPeriod) \
    X(bReset) X(bUseBadValue)

#define CA_FIELDS(X) COMM_FIELDS(X) \
    X(nCalcMode) X(nCalcPeriod) X(szCalcExpr) X(bCalcHistory) X(nCalcStartDate) \
    X(nCalcEndDate) X(bHaveEndTime) X(szSourceTagName)

#define SPC_FIELDS(X) COMM_FIELDS(X) \
    X(szSourceTagName) X(nAlarmGroupID) X(nCtrlChartType) X(nTriggerMode) X(nSampleSize) \
    X(nSampleInterval) X(bAutoAck) X(szUCLTagName) X(szCLTagName) X(szLCLTagName) \
    X(szUSLTagName) X(szLSLTagName) X(szResetTagName) X(dUCLDefaultValue) X(dCLDefaultVaule) \
    X(dLCLDefaultValue) X(bRule1) X(bRule2) X(bRule3) X(bRule4) X(bRule5) X(bRule6) X(bRule7) \
    X(bRule8) X(nRule1M) X(nRule2M) X(nRule3M) X(nRule4M) X(nRule5M) X(nRule6M) X(nRule7M) \
    X(nRule8M) X(nRule5N) X(nRule6N) X(bJudgeContinuous)

#define CLOUD_FIELDS(X) X(szTagName) X(sync) X(period) X(comp_dev) X(changeversion)

// Starts with the same five fields as CLOUD_FIELDS, spelled out again, so a change to those has to
// be made in both lists.
#define BIGDATA_FIELDS(X) \
    X(szTagName) X(sync) X(period) X(comp_dev) X(changeversion) X(synchroTime) \
    X(integerNumber) X(effectiveNumber) X(coefficient) X(collectInterval) X(sendFrequency) \
    X(szSendMode) X(szEquipment) X(szCloudEnName) X(szCloudChName) X(szReferenceEnName) \
    X(szReferenceChName) X(szReferenceSourceIdentifier) X(szUnitNumber) X(szFactory) X(szArea)

#define DATANODE_FIELDS(X) \
    X(nID) X(szName) X(szDesc) X(szAddress) X(szMachineName) X(nPort) X(szBakAddress) \
    X(szBakMachineName) X(nBakPort) X(nTagCapacity)
#define CONNECTION_FIELDS(X) X(szAddress) X(nPort) X(szBakAddress) X(nBakPort) X(nTimeout)
#define COLLECTOR_FIELDS(X) \
    X(nID) X(nStatusTagID) X(nRyStatusTagID) X(nType) X(szName) X(szDescription) X(szExtParam)
#define DEVICE_FIELDS(X) \
    X(nID) X(nCollectorID) X(nPort) X(nTimeout) X(nStatusTagID) X(nTryTime) X(bIsPrimary) \
    X(szName) X(szDescription) X(szAddr) X(szExtParam)
#define SCANGROUP_FIELDS(X) \
    X(nID) X(szName) X(szDescrption) X(nPeriod) X(nPhase) X(nScanType) X(nDeviceID) \
    X(nDataAddr) X(nDataLen) X(szExtParam)
#define ALTER_FIELDS(X) \
    X(nChangeID) X(nModuleType) X(nModuleID) X(nEntry) X(nAlterationType) X(nSourceID) X(nVersion)
#define DIGITALSET_FIELDS(X) X(szName)
#define DSSTATE_FIELDS(X) X(nStateID) X(szStateName) X(nStateValue)
#define AMGROUP_FIELDS(X) X(szName) X(szDesc) X(nGroupID) X(nParentID)
#define SECUSER_FIELDS(X) X(szUserName) X(szPasswd) X(szUserDesc)
#define SECGROUP_FIELDS(X) X(szGroupName) X(szGroupDesc)
#define SECAUTH_FIELDS(X) X(szName) X(szDesc) X(nAuth)
#define SECTRUST_FIELDS(X) X(szTrustName) X(szStartIP) X(szEndIP) X(szUserName)
#define SECACRULE_FIELDS(X) X(szRuleName) X(szStartIP) X(szEndIP) X(szUserName) X(bIsAllow)
#define SECITEM_FIELDS(X) X(szOwnGroupName) X(szOperateGroupName) X(nSecurity)
#define SECRESGROUP_FIELDS(X) X(szName) X(szDesc) X(nAccesstype) X(nParentId) X(nLevel)
#define SECRESTOTAG_FIELDS(X) X(szResourceGroupName) X(nTagId)
#define NAMEHISTORY_FIELDS(X) X(szOldTagName) X(szNewTagName) X(szUserName) X(nCreationDate)
#define BASICINFO_FIELDS(X) X(nTagID) X(szTagName) X(nTagType) X(nTagClass)
#define FILTERITEM_FIELDS(X) X(nItemID) X(nRelation) X(szValue)
#define TIME_FIELDS(X) X(nSec) X(nMsec)
#define MASK_FIELDS(X) X(nCommMask) X(nExtMask)
// The collector status text (szRyStatus) is not carried.
#define CTSTATUS_FIELDS(X) X(nQuality) X(nTotalTagNum) X(nActiveTagNum)
// value is listed as one field, so it is filled and compared as a block of bytes and not by its
// members.
#define RECORD_FIELDS(X) X(nSec) X(nMsec) X(nQuality) X(nTagType) X(value)
#define PAGEQUERY_FIELDS(X) X(itemSet) X(mask) X(nStartID) X(nCapacity)

namespace fields {

// Where a field sits and whether it holds text.
struct Field {
    // Points to the literal made from the field name, so it needs no owner.
    const char* name;
    std::size_t offset;
    std::size_t size;
    bool text;
};

// Any array counts as text, so a record with a numeric array would need a case of its own.
template <class F>
constexpr bool is_text() { return std::is_array<F>::value; }

// Gives field k a value of its own that survives a trip through a value
// class: text of n - 1 distinct letters, true for a flag, a byte pattern
// otherwise.
template <class F>
void fill(F& f, int k)
{
    // if constexpr drops the branches that do not fit F; indexing f would not compile for a plain
    // number.
    if constexpr (std::is_array<F>::value) {
        std::size_t n = sizeof(F);
        // Stops one short to leave room for the terminator. For k = 3 and an array of 5 the text
        // is "defg". After 26 letters the sequence repeats.
        for (std::size_t i = 0; i + 1 < n; ++i)
            f[i] = static_cast<char>('a' + (k + i) % 26);
        f[n - 1] = '\0';
    } else if constexpr (std::is_same<F, bool>::value) {
        // A bool must not hold an arbitrary byte pattern, so every flag gets the same value and
        // two swapped flags cannot be told apart.
        f = true;
    } else {
        // Each byte is between 1 and 100, so no field stays zero and signed integers come out
        // positive. For k = 4 a 32-bit integer becomes 0x05050505. Positions 100 apart share a
        // pattern.
        std::memset(static_cast<void*>(&f), k % 100 + 1, sizeof(F));
    }
}

} // namespace fields

// Needs an alias Rec in scope, which FIELD_TABLE declares inside its lambda. Rec{} appears only in
// sizeof and decltype, so no record is built. The trailing comma separates the entries of the
// initializer list.
#define FIELD_ENTRY(f) \
    fields::Field{#f, offsetof(Rec, f), sizeof(Rec{}.f), fields::is_text<decltype(Rec{}.f)>()},

// The field table of record type R described by list L.
#define FIELD_TABLE(R, L) \
    ([] { using Rec = R; return std::vector<fields::Field>{L(FIELD_ENTRY)}; }())

// Works on variables named rec and k where it is expanded: FILL_RECORD declares k, and the record
// in the caller's scope has to be called rec. k++ makes the value depend on the position in the
// list.
#define FILL_ENTRY(f) fields::fill(rec.f, k++);

// Fills every field of rec (type R, list L) with a distinct value.
#define FILL_RECORD(rec, L) \
    do { int k = 0; L(FILL_ENTRY) (void)k; } while (0)

#endif
