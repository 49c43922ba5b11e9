// Value classes of the qd3 object model. Inside the library the public
// records are never encoded directly: each is first turned into one of these
// classes, whose text fields are owned strings, and the codec works on them.
//
// Rules every class follows unless it says otherwise:
// - the default constructor clears; clear() gives zeros, false and empty
//   strings;
// - copies are member by member;
// - construction and assignment from a record copy the record, force a NUL
//   into the last byte of each text field of the copy, and take the members
//   from the copy: the caller's record is only read;
// - toStruct zero-fills the record, then writes each number and at most
//   n - 1 bytes of each string into a field of n bytes.
//
// Field tables: beside each class, QD3_FIELDS_<class>(X) lists once every
// field copied plainly between the class and its record, as
// X(kind, member of the class, field of the record). Kinds:
//   NUM   a number or an enumeration of the same type on both sides;
//   BOOL  a flag;
//   TEXT  an owned string and a char[n] field (n is the field's size);
//   PART  a nested value class and the nested record it is made from.
// The assignment, clear() and toStruct() of qd3Class.cpp walk these tables
// and add by hand only what a table cannot say. Any other walk over the
// same fields (the Java bridge's property marshalling) expands the same
// lists with its own X: the name (#member) and the kind are tokens.
#ifndef QD3_CLASS_H
#define QD3_CLASS_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data_quality.h"
#include "legitimation.h"
#include "qd3Enum.h"
#include "qd3Struct.h"

namespace qd3 {

namespace detail {

// The text of a field, bounded by the field: never reads past byte n - 2,
// whether or not the field carries a NUL.
template <std::size_t N>
inline std::string field_text(const char (&field)[N])
{
    return std::string(field, ::strnlen(field, N - 1));
}

// Writes exactly n - 1 bytes: the text cut to n - 1 bytes, then NUL padding.
// The field's last byte is left as it was.
template <std::size_t N>
inline void put_text(char (&field)[N], const std::string& text)
{
    std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - 1 - n);
}

template <class R>
inline void zero_record(R& r)
{
    std::memset(static_cast<void*>(&r), 0, sizeof(R));
}

} // namespace detail

// The library's exported quality predicates, also reachable as qd3::
// (true exactly for 0xFFFF, I/O halted, and 0xFFFE, I/O time-out).
using ::is_quality_halt;
using ::is_quality_io_timeout;

// ---- values, time, masks and queries ----------------------------------------

class C3Record {
public:
    int32 nSec;
    int16 nMsec;
    uint16 nQuality;
    QD3_TAG_TYPE nTagType;
    int32 nInteger;           // INT8, INT16, INT32 and DIGITAL
    float64 fFloat;           // FLOAT32 and FLOAT64
    std::vector<char> vecChar; // STRING and BLOB

    C3Record() { clear(); }
    C3Record(const QD3Record& r) { clear(); *this = r; }
    // Takes the time, quality, type and the slot the type names; the members
    // that hold other types keep their values.
    C3Record& operator=(const QD3Record& r);
    void clear();
    // Zero-fills the record except the caller's string buffer (pBuf and its
    // capacity nLenBuf), then writes the value of the record's type; a
    // string or blob is cut to the buffer's capacity.
    void toStruct(QD3Record& r) const;

    float64 GetDoubleValue() const;
    // The bytes of a STRING or BLOB value, else an empty string.
    std::string GetStringValue() const;
    bool IsQualityGood() const { return IsQualityGood(nQuality); }
    static bool IsQualityGood(uint16 q) { return q == QD3_QUALITY_GOOD; }
};
#define QD3_FIELDS_C3Record(X) \
    X(NUM, nSec, nSec) X(NUM, nMsec, nMsec) X(NUM, nQuality, nQuality) X(NUM, nTagType, nTagType)

class C3Time {
public:
    int32 nSec;
    int16 nMsec;

    C3Time() { clear(); }
    C3Time(const QD3Time& r) { *this = r; }
    C3Time& operator=(const QD3Time& r);
    void clear();
    void toStruct(QD3Time& r) const;
};
#define QD3_FIELDS_C3Time(X) \
    X(NUM, nSec, nSec) X(NUM, nMsec, nMsec)

class C3Mask {
public:
    int64 nCommMask;
    int64 nExtMask;

    C3Mask() { clear(); }
    C3Mask(const QD3Mask& r) { *this = r; }
    C3Mask& operator=(const QD3Mask& r);
    void clear();
    void toStruct(QD3Mask& r) const;
};
#define QD3_FIELDS_C3Mask(X) \
    X(NUM, nCommMask, nCommMask) X(NUM, nExtMask, nExtMask)

class C3FilterItem {
public:
    int32 nItemID;
    QD3_RELATION nRelation;
    std::string strValue;

    C3FilterItem() { clear(); }
    C3FilterItem(const QD3FilterItem& r) { *this = r; }
    C3FilterItem& operator=(const QD3FilterItem& r);
    void clear();
    void toStruct(QD3FilterItem& r) const;
};
#define QD3_FIELDS_C3FilterItem(X) \
    X(NUM, nItemID, nItemID) X(NUM, nRelation, nRelation) X(TEXT, strValue, szValue)

// One page of a tag query.
class C3TagQueryCondition {
public:
    uint32 nStartID;
    int32 nCapacity;
    C3Mask mask;
    std::vector<C3FilterItem> vecFilterItem;

    C3TagQueryCondition() { clear(); }
    C3TagQueryCondition(const QD3PageQueryTagParam& r) { *this = r; }
    // A filter set of size 0 or less, or without items, gives no filter
    // items.
    C3TagQueryCondition& operator=(const QD3PageQueryTagParam& r);
    void clear();
};
#define QD3_FIELDS_C3TagQueryCondition(X) \
    X(NUM, nStartID, nStartID) X(NUM, nCapacity, nCapacity) X(PART, mask, mask)

class C3TagBasicInfo {
public:
    uint32 nTagID;
    std::string strTagName;
    QD3_TAG_TYPE nTagType;
    QD3_TAG_CLASS nTagClass;

    C3TagBasicInfo() { clear(); }
    C3TagBasicInfo(const QD3TagBasicInfo& r) { *this = r; }
    C3TagBasicInfo& operator=(const QD3TagBasicInfo& r);
    void clear();
    // Does not clear the record: the last byte of szTagName keeps what the
    // record held.
    void toStruct(QD3TagBasicInfo& r) const;
};
#define QD3_FIELDS_C3TagBasicInfo(X) \
    X(NUM, nTagID, nTagID) X(TEXT, strTagName, szTagName) X(NUM, nTagType, nTagType) \
    X(NUM, nTagClass, nTagClass)

// ---- tag properties ---------------------------------------------------------

// The 36 common properties. Works with every family record through member
// templates; toStruct does not clear the record (the tag classes do).
class C3CommTagProp {
public:
    std::string strTagName;
    bool bArchiving;
    uint32 nChangeDate;
    std::string strChanger;
    float fCompDev;
    int32 nCompMaxTime;
    QD3_COMP_TYPE nCompType;
    uint32 nCreationDate;
    std::string strCreator;
    uint8 nRecAccess;
    std::string strRecNormalGroup;
    std::string strRecOwnerGroup;
    std::string strDescriptor;
    std::string strDigitalSet;
    std::string strEngUnits;
    int32 nExcMaxTime;
    float fExcDev;
    uint32 nTagID;
    QD3_TAG_TYPE nTagType;
    uint8 nTagAccess;
    std::string strTagNormalGroup;
    std::string strTagOwnerGroup;
    bool bScan;
    float fSpan;
    float fMinValue;
    QD3_TAG_CLASS nTagClass;
    QD3_TAG_AVALIABLE nTagAvaliable;
    uint8 nParam1;
    uint8 nParam2;
    uint8 nParam3;
    uint8 nParam4;
    uint8 nParam5;
    QD3_TAG_OPC_STATE nOpcState;
    std::string strIMVString;
    std::string strExtString1;
    std::string strExtString2;

    C3CommTagProp() { clear(); }
    template <class T>
    explicit C3CommTagProp(const T& r) { *this = r; }

    // Copies the family record, guards the copy, takes the common block.
    template <class T>
    C3CommTagProp& operator=(const T& r)
    {
        T copy = r;
        legitimation(copy);
        takeGuarded(copy);
        return *this;
    }

    // Takes the common block of a record that is already guarded.
    template <class T>
    void takeGuarded(const T& r);

    // Writes the 36 common fields without clearing the record.
    template <class T>
    void toStruct(T& r) const;
    // takeGuarded and toStruct exist for QD3CommTagProp and the five family
    // records (built in qd3Class.cpp).

    // Defaults: empty, except bArchiving true.
    void clear();
};
#define QD3_FIELDS_C3CommTagProp(X) \
    X(TEXT, strTagName, szTagName) X(BOOL, bArchiving, bArchiving) X(NUM, nChangeDate, nChangeDate) \
    X(TEXT, strChanger, szChanger) X(NUM, fCompDev, fCompDev) X(NUM, nCompMaxTime, nCompMaxTime) \
    X(NUM, nCompType, nCompType) X(NUM, nCreationDate, nCreationDate) X(TEXT, strCreator, szCreator) \
    X(NUM, nRecAccess, nRecAccess) X(TEXT, strRecNormalGroup, szRecNormalGroup) \
    X(TEXT, strRecOwnerGroup, szRecOwnerGroup) X(TEXT, strDescriptor, szDescriptor) \
    X(TEXT, strDigitalSet, szDigitalSet) X(TEXT, strEngUnits, szEngUnits) \
    X(NUM, nExcMaxTime, nExcMaxTime) X(NUM, fExcDev, fExcDev) X(NUM, nTagID, nTagID) \
    X(NUM, nTagType, nTagType) X(NUM, nTagAccess, nTagAccess) \
    X(TEXT, strTagNormalGroup, szTagNormalGroup) X(TEXT, strTagOwnerGroup, szTagOwnerGroup) \
    X(BOOL, bScan, bScan) X(NUM, fSpan, fSpan) X(NUM, fMinValue, fMinValue) X(NUM, nTagClass, nTagClass) \
    X(NUM, nTagAvaliable, nTagAvaliable) X(NUM, nParam1, nParam1) X(NUM, nParam2, nParam2) \
    X(NUM, nParam3, nParam3) X(NUM, nParam4, nParam4) X(NUM, nParam5, nParam5) \
    X(NUM, nOpcState, nOpcState) X(TEXT, strIMVString, szIMVString) X(TEXT, strExtString1, szExtString1) \
    X(TEXT, strExtString2, szExtString2)

class C3PtTagExtProp {
public:
    std::string strInstrumentAddress;
    uint8 nInstrumentAddressType;
    std::string strCollectorName;
    int32 nCollectorID;
    std::string strDeviceName;
    uint32 nDeviceID;
    std::string strScanGroupName;
    uint32 nScanGroupID;
    QD3_DATA_ORDER nDataOrder;

    C3PtTagExtProp() { clear(); }
    explicit C3PtTagExtProp(const QD3PtTagProp& r) { *this = r; }
    // Takes the extension of a guarded record; writes only the extension.
    C3PtTagExtProp& operator=(const QD3PtTagProp& r);
    void clear();
    void toStruct(QD3PtTagProp& r) const;
};
#define QD3_FIELDS_C3PtTagExtProp(X) \
    X(TEXT, strInstrumentAddress, szInstrumentAddress) \
    X(NUM, nInstrumentAddressType, nInstrumentAddressType) X(TEXT, strCollectorName, szCollectorName) \
    X(NUM, nCollectorID, nCollectorID) X(TEXT, strDeviceName, szDeviceName) X(NUM, nDeviceID, nDeviceID) \
    X(TEXT, strScanGroupName, szScanGroupName) X(NUM, nScanGroupID, nScanGroupID) \
    X(NUM, nDataOrder, nDataOrder)

class C3AmTagExtProp {
public:
    std::string strTest1;
    std::string strTest2;
    std::string strTest3;
    std::string strTest4;
    std::string strAction1;
    std::string strAction2;
    std::string strAction3;
    std::string strAction4;
    std::string strSourceTagName;
    uint32 nAlarmGroupID;
    QD3_AM_ACK_TYPE nAutoAck;
    int32 nTimeDeadBand;
    float fValueDeadBand;

    C3AmTagExtProp() { clear(); }
    explicit C3AmTagExtProp(const QD3AlarmTagProp& r) { *this = r; }
    C3AmTagExtProp& operator=(const QD3AlarmTagProp& r);
    void clear();
    void toStruct(QD3AlarmTagProp& r) const;
};
#define QD3_FIELDS_C3AmTagExtProp(X) \
    X(TEXT, strTest1, szTest1) X(TEXT, strTest2, szTest2) X(TEXT, strTest3, szTest3) \
    X(TEXT, strTest4, szTest4) X(TEXT, strAction1, szAction1) X(TEXT, strAction2, szAction2) \
    X(TEXT, strAction3, szAction3) X(TEXT, strAction4, szAction4) \
    X(TEXT, strSourceTagName, szSourceTagName) X(NUM, nAlarmGroupID, nAlarmGroupID) \
    X(NUM, nAutoAck, nAutoAck) X(NUM, nTimeDeadBand, nTimeDeadBand) \
    X(NUM, fValueDeadBand, fValueDeadBand)

class C3StTagExtProp {
public:
    std::string strSourceTagName;
    QD3_STATS_TYPE nStatsType;
    int32 nSampleStartDate;
    QD3_STATS_SAMPLE_MODE nSampleMode;
    int32 nSampleInterval;
    int32 nSampleBeginOffset;
    int32 nSampleEndOffset;
    uint8 nSampleMonthBeginDay;
    uint8 nSampleMonthEndDay;
    bool bBeginTimestamp;
    int32 nTimestampOffset;
    int32 nScanPeriod;
    float fPctGood;
    std::string strFilterExpr;
    QD3_STATS_DROP_BAD_MODE nDropBadMode;
    double dCountParam1;
    double dCountParam2;
    QD3_STATS_SAMPLE_TYPE nSampleType;
    int32 nInterpOffset;
    int32 nInterpPeriod;
    QD3_STATS_CONVERSION_TYPE nConversionType;
    double dConversion;
    QD3_STATS_FILTER_FAIL_MODE nFilterFailMode;
    int32 nCalcPeriod;
    bool bReset;
    bool bUseBadValue;

    C3StTagExtProp() { clear(); }
    explicit C3StTagExtProp(const QD3StatsTagProp& r) { *this = r; }
    C3StTagExtProp& operator=(const QD3StatsTagProp& r);
    void clear();
    void toStruct(QD3StatsTagProp& r) const;
};
#define QD3_FIELDS_C3StTagExtProp(X) \
    X(TEXT, strSourceTagName, szSourceTagName) X(NUM, nStatsType, nStatsType) \
    X(NUM, nSampleStartDate, nSampleStartDate) X(NUM, nSampleMode, nSampleMode) \
    X(NUM, nSampleInterval, nSampleInterval) X(NUM, nSampleBeginOffset, nSampleBeginOffset) \
    X(NUM, nSampleEndOffset, nSampleEndOffset) X(NUM, nSampleMonthBeginDay, nSampleMonthBeginDay) \
    X(NUM, nSampleMonthEndDay, nSampleMonthEndDay) X(BOOL, bBeginTimestamp, bBeginTimeStamp) \
    X(NUM, nTimestampOffset, nTimeStampOffset) X(NUM, nScanPeriod, nScanPeriod) \
    X(NUM, fPctGood, fPctGood) X(TEXT, strFilterExpr, szFilterExpr) X(NUM, nDropBadMode, nDropBadMode) \
    X(NUM, dCountParam1, dCountParam1) X(NUM, dCountParam2, dCountParam2) \
    X(NUM, nSampleType, nSampleType) X(NUM, nInterpOffset, nInterpOffset) \
    X(NUM, nInterpPeriod, nInterpPeriod) X(NUM, nConversionType, nConversionType) \
    X(NUM, dConversion, dConversion) X(NUM, nFilterFailMode, nFilterFailMode) \
    X(NUM, nCalcPeriod, nCalcPeriod) X(BOOL, bReset, bReset) X(BOOL, bUseBadValue, bUseBadValue)

class C3CaTagExtProp {
public:
    QD3_CALC_MODE nCalcMode;
    int32 nCalcPeriod;
    std::string strCalcExpr;
    bool bCalcHistory;
    int32 nCalcStartDate;
    int32 nCalcEndDate;
    bool bHaveEndTime;
    std::string strSrcTagName;

    C3CaTagExtProp() { clear(); }
    explicit C3CaTagExtProp(const QD3CalcTagProp& r) { *this = r; }
    C3CaTagExtProp& operator=(const QD3CalcTagProp& r);
    void clear();
    void toStruct(QD3CalcTagProp& r) const;
};
#define QD3_FIELDS_C3CaTagExtProp(X) \
    X(NUM, nCalcMode, nCalcMode) X(NUM, nCalcPeriod, nCalcPeriod) X(TEXT, strCalcExpr, szCalcExpr) \
    X(BOOL, bCalcHistory, bCalcHistory) X(NUM, nCalcStartDate, nCalcStartDate) \
    X(NUM, nCalcEndDate, nCalcEndDate) X(BOOL, bHaveEndTime, bHaveEndTime) \
    X(TEXT, strSrcTagName, szSourceTagName)

// The rule fields of an SPC tag.
class C3SpcRule {
public:
    std::string strUCLTagName;
    std::string strCLTagName;
    std::string strLCLTagName;
    std::string strUSLTagName;
    std::string strLSLTagName;
    std::string strResetTagName;
    float64 dUCLDefaultValue;
    float64 dCLDefaultValue;
    float64 dLCLDefaultValue;
    bool bRule1;
    bool bRule2;
    bool bRule3;
    bool bRule4;
    bool bRule5;
    bool bRule6;
    bool bRule7;
    bool bRule8;
    uint32 nRule1M;
    uint32 nRule2M;
    uint32 nRule3M;
    uint32 nRule4M;
    uint32 nRule5M;
    uint32 nRule6M;
    uint32 nRule7M;
    uint32 nRule8M;
    uint32 nRule5N;
    uint32 nRule6N;
    bool bJudgeContinuous;

    C3SpcRule() { clear(); }
    explicit C3SpcRule(const QD3SpcTagProp& r) { *this = r; }
    C3SpcRule& operator=(const QD3SpcTagProp& r);
    void clear();
    void toStruct(QD3SpcTagProp& r) const;
};
#define QD3_FIELDS_C3SpcRule(X) \
    X(TEXT, strUCLTagName, szUCLTagName) X(TEXT, strCLTagName, szCLTagName) \
    X(TEXT, strLCLTagName, szLCLTagName) X(TEXT, strUSLTagName, szUSLTagName) \
    X(TEXT, strLSLTagName, szLSLTagName) X(TEXT, strResetTagName, szResetTagName) \
    X(NUM, dUCLDefaultValue, dUCLDefaultValue) X(NUM, dCLDefaultValue, dCLDefaultVaule) \
    X(NUM, dLCLDefaultValue, dLCLDefaultValue) X(BOOL, bRule1, bRule1) X(BOOL, bRule2, bRule2) \
    X(BOOL, bRule3, bRule3) X(BOOL, bRule4, bRule4) X(BOOL, bRule5, bRule5) X(BOOL, bRule6, bRule6) \
    X(BOOL, bRule7, bRule7) X(BOOL, bRule8, bRule8) X(NUM, nRule1M, nRule1M) X(NUM, nRule2M, nRule2M) \
    X(NUM, nRule3M, nRule3M) X(NUM, nRule4M, nRule4M) X(NUM, nRule5M, nRule5M) X(NUM, nRule6M, nRule6M) \
    X(NUM, nRule7M, nRule7M) X(NUM, nRule8M, nRule8M) X(NUM, nRule5N, nRule5N) X(NUM, nRule6N, nRule6N) \
    X(BOOL, bJudgeContinuous, bJudgeContinuous)

class C3SpcTagExtProp {
public:
    std::string strSourceTagName;
    uint32 nAlarmGroupID;
    QD3_SPC_CTRL_CHART_TYPE nCtrlChartType;
    QD3_SPC_TRIGGER_MODE nTriggerMode;
    int32 nSampleSize;
    int32 nSampleInterval;
    bool bAutoAck;
    C3SpcRule rule;

    C3SpcTagExtProp() { clear(); }
    explicit C3SpcTagExtProp(const QD3SpcTagProp& r) { *this = r; }
    C3SpcTagExtProp& operator=(const QD3SpcTagProp& r);
    // Defaults: empty, except nCtrlChartType QD3_SPC_CTRL_CHART_TYPE_XBAR.
    void clear();
    void toStruct(QD3SpcTagProp& r) const;
};
#define QD3_FIELDS_C3SpcTagExtProp(X) \
    X(TEXT, strSourceTagName, szSourceTagName) X(NUM, nAlarmGroupID, nAlarmGroupID) \
    X(NUM, nCtrlChartType, nCtrlChartType) X(NUM, nTriggerMode, nTriggerMode) \
    X(NUM, nSampleSize, nSampleSize) X(NUM, nSampleInterval, nSampleInterval) \
    X(BOOL, bAutoAck, bAutoAck)

// Tag classes: the common block and the family's extension. Assignment
// guards a copy of the record; toStruct clears the record, then writes both.
template <class Ext, class Rec>
class C3FamilyTag {
public:
    C3CommTagProp comm;
    Ext ext;

    C3FamilyTag() {}
    C3FamilyTag(const Rec& r) { *this = r; }
    C3FamilyTag& operator=(const Rec& r);
    void clear() { comm.clear(); ext.clear(); }
    void toStruct(Rec& r) const;
};

using C3PtTag = C3FamilyTag<C3PtTagExtProp, QD3PtTagProp>;
using C3AmTag = C3FamilyTag<C3AmTagExtProp, QD3AlarmTagProp>;
using C3StTag = C3FamilyTag<C3StTagExtProp, QD3StatsTagProp>;
using C3CaTag = C3FamilyTag<C3CaTagExtProp, QD3CalcTagProp>;
using C3SpcTag = C3FamilyTag<C3SpcTagExtProp, QD3SpcTagProp>;

// Masked tags: the unit of an add, a modify and a single query; nodename
// is the data node that is to hold the tag.
template <class Tag>
class C3FamilyMaskedTag {
public:
    Tag tag;
    C3Mask mask;
    std::string nodename;
    void clear() { tag.clear(); mask.clear(); nodename.clear(); }
};

using C3PtMaskedTag = C3FamilyMaskedTag<C3PtTag>;
using C3AmMaskedTag = C3FamilyMaskedTag<C3AmTag>;
using C3StMaskedTag = C3FamilyMaskedTag<C3StTag>;
using C3CaMaskedTag = C3FamilyMaskedTag<C3CaTag>;
using C3SpcMaskedTag = C3FamilyMaskedTag<C3SpcTag>;

// ---- synchronisation registrations -------------------------------------------

// toStruct of the registration properties does not clear the record; the
// tag classes around them do.
class C3CloudTagProp {
public:
    std::string szTagName;
    uint32 sync;
    uint32 period;
    float comp_dev;
    uint32 changeversion;

    C3CloudTagProp() { clear(); }
    C3CloudTagProp(const QD3CloudTagProp& r) { *this = r; }
    C3CloudTagProp& operator=(const QD3CloudTagProp& r);
    void clear();
    void toStruct(QD3CloudTagProp& r) const;
};
#define QD3_FIELDS_C3CloudTagProp(X) \
    X(TEXT, szTagName, szTagName) X(NUM, sync, sync) X(NUM, period, period) X(NUM, comp_dev, comp_dev) \
    X(NUM, changeversion, changeversion)

class C3CloudTag {
public:
    C3CloudTagProp cloudtagprop;

    C3CloudTag() {}
    C3CloudTag(const QD3CloudTagProp& r) { *this = r; }
    C3CloudTag& operator=(const QD3CloudTagProp& r);
    void clear() { cloudtagprop.clear(); }
    void toStruct(QD3CloudTagProp& r) const;
};

class C3CloudMaskedTag {
public:
    C3CloudTag tag;
    C3Mask mask;
    void clear() { tag.clear(); mask.clear(); }
};

// Members in an order of their own, not the record's.
class C3BigDataTagProp {
public:
    std::string szTagName;
    uint32 sync;
    uint32 period;
    float comp_dev;
    uint32 changeversion;
    uint32 synchroTime;
    std::string szCloudEnName;
    std::string szCloudChName;
    std::string szReferenceEnName;
    std::string szReferenceChName;
    std::string szReferenceSourceIdentifier;
    std::string szUnitNumber;
    std::string szFactory;
    std::string szArea;
    uint32 integerNumber;
    uint32 effectiveNumber;
    float coefficient;
    uint32 collectInterval;
    uint32 sendFrequency;
    std::string szSendMode;
    std::string szEquipment;

    C3BigDataTagProp() { clear(); }
    C3BigDataTagProp(const QD3BigDataTagProp& r) { *this = r; }
    C3BigDataTagProp& operator=(const QD3BigDataTagProp& r);
    void clear();
    void toStruct(QD3BigDataTagProp& r) const;
};
#define QD3_FIELDS_C3BigDataTagProp(X) \
    X(TEXT, szTagName, szTagName) X(NUM, sync, sync) X(NUM, period, period) X(NUM, comp_dev, comp_dev) \
    X(NUM, changeversion, changeversion) X(NUM, synchroTime, synchroTime) \
    X(TEXT, szCloudEnName, szCloudEnName) X(TEXT, szCloudChName, szCloudChName) \
    X(TEXT, szReferenceEnName, szReferenceEnName) X(TEXT, szReferenceChName, szReferenceChName) \
    X(TEXT, szReferenceSourceIdentifier, szReferenceSourceIdentifier) \
    X(TEXT, szUnitNumber, szUnitNumber) X(TEXT, szFactory, szFactory) X(TEXT, szArea, szArea) \
    X(NUM, integerNumber, integerNumber) X(NUM, effectiveNumber, effectiveNumber) \
    X(NUM, coefficient, coefficient) X(NUM, collectInterval, collectInterval) \
    X(NUM, sendFrequency, sendFrequency) X(TEXT, szSendMode, szSendMode) \
    X(TEXT, szEquipment, szEquipment)

class C3BigDataTag {
public:
    C3BigDataTagProp bigdatatagprop;

    C3BigDataTag() {}
    C3BigDataTag(const QD3BigDataTagProp& r) { *this = r; }
    C3BigDataTag& operator=(const QD3BigDataTagProp& r);
    void clear() { bigdatatagprop.clear(); }
    void toStruct(QD3BigDataTagProp& r) const;
};

class C3BigDataMaskedTag {
public:
    C3BigDataTag tag;
    C3Mask mask;
    void clear() { tag.clear(); mask.clear(); }
};

// ---- configuration ------------------------------------------------------------

class C3DataNode {
public:
    uint32 nID;
    std::string strName;
    std::string strDesc;
    std::string strMachineName;
    std::string strBakMachineName;
    std::string strAddress;
    uint16 nPort;
    std::string strBakAddress;
    uint16 nBakPort;
    int32 nTagCapacity;

    C3DataNode() { clear(); }
    C3DataNode(const QD3DataNode& r) { *this = r; }
    C3DataNode& operator=(const QD3DataNode& r);
    void clear();
    void toStruct(QD3DataNode& r) const;
};
#define QD3_FIELDS_C3DataNode(X) \
    X(NUM, nID, nID) X(TEXT, strName, szName) X(TEXT, strDesc, szDesc) \
    X(TEXT, strMachineName, szMachineName) X(TEXT, strBakMachineName, szBakMachineName) \
    X(TEXT, strAddress, szAddress) X(NUM, nPort, nPort) X(TEXT, strBakAddress, szBakAddress) \
    X(NUM, nBakPort, nBakPort) X(NUM, nTagCapacity, nTagCapacity)

class C3Connection {
public:
    std::string strAddress;
    uint16 nPort;
    std::string strBakAddress;
    uint16 nBakPort;
    int32 nTimeout;

    C3Connection() { clear(); }
    C3Connection(const QD3Connection& r) { *this = r; }
    C3Connection& operator=(const QD3Connection& r);
    void clear();
    void toStruct(QD3Connection& r) const;
};
#define QD3_FIELDS_C3Connection(X) \
    X(TEXT, strAddress, szAddress) X(NUM, nPort, nPort) X(TEXT, strBakAddress, szBakAddress) \
    X(NUM, nBakPort, nBakPort) X(NUM, nTimeout, nTimeout)

class C3Collector {
public:
    uint32 nID;
    uint32 nStatusTagID;
    uint32 nRyStatusTagID;
    QD3_COLLECTOR_TYPE nType;
    std::string strName;
    std::string strDesc;
    std::string strExtParam;

    C3Collector() { clear(); }
    C3Collector(const QD3Collector& r) { *this = r; }
    C3Collector& operator=(const QD3Collector& r);
    // Defaults: empty, except nType QD3_COLLECTOR_TYPE_INVALID.
    void clear();
    void toStruct(QD3Collector& r) const;
};
#define QD3_FIELDS_C3Collector(X) \
    X(NUM, nID, nID) X(NUM, nStatusTagID, nStatusTagID) X(NUM, nRyStatusTagID, nRyStatusTagID) \
    X(NUM, nType, nType) X(TEXT, strName, szName) X(TEXT, strDesc, szDescription) \
    X(TEXT, strExtParam, szExtParam)

class C3Device {
public:
    uint32 nID;
    uint32 nCollectorID;
    uint16 nPort;
    int32 nTimeout;
    uint32 nStatusTagID;
    int16 nTryTime;
    bool bIsPrimary;
    std::string strName;
    std::string strDesc;
    std::string strAddr;
    std::string strExtParam;

    C3Device() { clear(); }
    C3Device(const QD3Device& r) { *this = r; }
    C3Device& operator=(const QD3Device& r);
    void clear();
    void toStruct(QD3Device& r) const;
};
#define QD3_FIELDS_C3Device(X) \
    X(NUM, nID, nID) X(NUM, nCollectorID, nCollectorID) X(NUM, nPort, nPort) X(NUM, nTimeout, nTimeout) \
    X(NUM, nStatusTagID, nStatusTagID) X(NUM, nTryTime, nTryTime) X(BOOL, bIsPrimary, bIsPrimary) \
    X(TEXT, strName, szName) X(TEXT, strDesc, szDescription) X(TEXT, strAddr, szAddr) \
    X(TEXT, strExtParam, szExtParam)

class C3ScanGroup {
public:
    uint32 nID;
    std::string strName;
    std::string strDesc;
    int32 nPeriod;
    int32 nPhase;
    QD3_SCAN_TYPE nScanType;
    uint32 nDeviceID;
    int32 nDataAddr;
    int32 nDataLen;
    std::string strExtParam;

    C3ScanGroup() { clear(); }
    C3ScanGroup(const QD3ScanGroup& r) { *this = r; }
    C3ScanGroup& operator=(const QD3ScanGroup& r);
    void clear();
    void toStruct(QD3ScanGroup& r) const;
};
#define QD3_FIELDS_C3ScanGroup(X) \
    X(NUM, nID, nID) X(TEXT, strName, szName) X(TEXT, strDesc, szDescrption) X(NUM, nPeriod, nPeriod) \
    X(NUM, nPhase, nPhase) X(NUM, nScanType, nScanType) X(NUM, nDeviceID, nDeviceID) \
    X(NUM, nDataAddr, nDataAddr) X(NUM, nDataLen, nDataLen) X(TEXT, strExtParam, szExtParam)

class C3AlterReport {
public:
    uint32 nChangeID;
    QD3_MODULE_TYPE nModuleType;
    uint32 nModuleID;
    QD3_ALTERATION_ENTRY nEntry;
    QD3_ALTERATION_TYPE nAlterationType;
    uint32 nSourceID;
    uint32 nVersion;

    C3AlterReport() { clear(); }
    C3AlterReport(const QD3AlterationReport& r) { *this = r; }
    C3AlterReport& operator=(const QD3AlterationReport& r);
    void clear();
    void toStruct(QD3AlterationReport& r) const;
};
#define QD3_FIELDS_C3AlterReport(X) \
    X(NUM, nChangeID, nChangeID) X(NUM, nModuleType, nModuleType) X(NUM, nModuleID, nModuleID) \
    X(NUM, nEntry, nEntry) X(NUM, nAlterationType, nAlterationType) X(NUM, nSourceID, nSourceID)

// The collector status text of the record is not carried.
class C3CtStatusInfo {
public:
    uint16 nQuality;
    int32 nTotalTagNum;
    int32 nActiveTagNum;

    C3CtStatusInfo() { clear(); }
    C3CtStatusInfo(const QD3CtStatusInfo& r) { *this = r; }
    C3CtStatusInfo& operator=(const QD3CtStatusInfo& r);
    void clear();
    void toStruct(QD3CtStatusInfo& r) const;
};
#define QD3_FIELDS_C3CtStatusInfo(X) \
    X(NUM, nQuality, nQuality) X(NUM, nTotalTagNum, nTotalTagNum) X(NUM, nActiveTagNum, nActiveTagNum)

class C3DigitalSet {
public:
    std::string strName;

    C3DigitalSet() { clear(); }
    C3DigitalSet(const QD3DigitalSet& r) { *this = r; }
    C3DigitalSet& operator=(const QD3DigitalSet& r);
    void clear();
    void toStruct(QD3DigitalSet& r) const;
};
#define QD3_FIELDS_C3DigitalSet(X) \
    X(TEXT, strName, szName)

class C3DsStateInfo {
public:
    uint32 nStateID;
    std::string strStateName;
    int32 nStateValue;

    C3DsStateInfo() { clear(); }
    C3DsStateInfo(const QD3DsStateInfo& r) { *this = r; }
    C3DsStateInfo& operator=(const QD3DsStateInfo& r);
    void clear();
    void toStruct(QD3DsStateInfo& r) const;
};
#define QD3_FIELDS_C3DsStateInfo(X) \
    X(NUM, nStateID, nStateID) X(TEXT, strStateName, szStateName) X(NUM, nStateValue, nStateValue)

// nID holds the record's nGroupID.
class C3AmGroup {
public:
    uint32 nID;
    std::string strName;
    std::string strDesc;
    uint32 nParentID;

    C3AmGroup() { clear(); }
    C3AmGroup(const QD3AlarmGroup& r) { *this = r; }
    C3AmGroup& operator=(const QD3AlarmGroup& r);
    void clear();
    void toStruct(QD3AlarmGroup& r) const;
};
#define QD3_FIELDS_C3AmGroup(X) \
    X(NUM, nID, nGroupID) X(TEXT, strName, szName) X(TEXT, strDesc, szDesc) X(NUM, nParentID, nParentID)

// ---- security -------------------------------------------------------------------
// toStruct of the security classes does not clear the record: each text field
// receives exactly n - 1 bytes (the text, then NUL padding) and its last byte
// keeps what the caller's record held there.

class C3SecUser {
public:
    std::string strName;
    std::string strPwd;
    std::string strDesc;

    C3SecUser() { clear(); }
    C3SecUser(const QD3SecUser& r) { *this = r; }
    C3SecUser& operator=(const QD3SecUser& r);
    void clear();
    void toStruct(QD3SecUser& r) const;
};
#define QD3_FIELDS_C3SecUser(X) \
    X(TEXT, strName, szUserName) X(TEXT, strPwd, szPasswd) X(TEXT, strDesc, szUserDesc)

class C3SecGroup {
public:
    std::string strName;
    std::string strDesc;

    C3SecGroup() { clear(); }
    C3SecGroup(const QD3SecGroup& r) { *this = r; }
    C3SecGroup& operator=(const QD3SecGroup& r);
    void clear();
    void toStruct(QD3SecGroup& r) const;
};
#define QD3_FIELDS_C3SecGroup(X) \
    X(TEXT, strName, szGroupName) X(TEXT, strDesc, szGroupDesc)

class C3SecAuth {
public:
    std::string strName;
    std::string strDesc;
    int32 nAuth;

    C3SecAuth() { clear(); }
    C3SecAuth(const QD3SecAuthItem& r) { *this = r; }
    C3SecAuth& operator=(const QD3SecAuthItem& r);
    void clear();
    void toStruct(QD3SecAuthItem& r) const;
};
#define QD3_FIELDS_C3SecAuth(X) \
    X(TEXT, strName, szName) X(TEXT, strDesc, szDesc) X(NUM, nAuth, nAuth)

class C3SecTrust {
public:
    std::string strTrustName;
    std::string strStartIP;
    std::string strEndIP;
    std::string strUserName;

    C3SecTrust() { clear(); }
    C3SecTrust(const QD3SecTrust& r) { *this = r; }
    C3SecTrust& operator=(const QD3SecTrust& r);
    void clear();
    void toStruct(QD3SecTrust& r) const;
};
#define QD3_FIELDS_C3SecTrust(X) \
    X(TEXT, strTrustName, szTrustName) X(TEXT, strStartIP, szStartIP) X(TEXT, strEndIP, szEndIP) \
    X(TEXT, strUserName, szUserName)

class C3SecACRule {
public:
    std::string strRuleName;
    std::string strStartIP;
    std::string strEndIP;
    std::string strUserName;
    bool bIsAllow;

    C3SecACRule() { clear(); }
    C3SecACRule(const QD3SecACRule& r) { *this = r; }
    C3SecACRule& operator=(const QD3SecACRule& r);
    void clear();
    void toStruct(QD3SecACRule& r) const;
};
#define QD3_FIELDS_C3SecACRule(X) \
    X(TEXT, strRuleName, szRuleName) X(TEXT, strStartIP, szStartIP) X(TEXT, strEndIP, szEndIP) \
    X(TEXT, strUserName, szUserName) X(BOOL, bIsAllow, bIsAllow)

class C3SecItem {
public:
    std::string strOwnGroupName;
    std::string strOperateGroupName;
    int8 nSecurity;

    C3SecItem() { clear(); }
    C3SecItem(const QD3SecItem& r) { *this = r; }
    C3SecItem& operator=(const QD3SecItem& r);
    void clear();
    void toStruct(QD3SecItem& r) const;
};
#define QD3_FIELDS_C3SecItem(X) \
    X(TEXT, strOwnGroupName, szOwnGroupName) X(TEXT, strOperateGroupName, szOperateGroupName) \
    X(NUM, nSecurity, nSecurity)

class C3SecResourceGroup {
public:
    std::string strName;
    std::string strDesc;
    int32 nAccesstype;
    int32 nParentId;
    int32 nLevel;

    C3SecResourceGroup() { clear(); }
    C3SecResourceGroup(const QD3SecResourceGroup& r) { *this = r; }
    C3SecResourceGroup& operator=(const QD3SecResourceGroup& r);
    void clear();
    void toStruct(QD3SecResourceGroup& r) const;
};
#define QD3_FIELDS_C3SecResourceGroup(X) \
    X(TEXT, strName, szName) X(TEXT, strDesc, szDesc) X(NUM, nAccesstype, nAccesstype) \
    X(NUM, nParentId, nParentId) X(NUM, nLevel, nLevel)

class C3SecResourceGroupToTag {
public:
    std::string strResourceGroupName;
    uint32 nTagId;

    C3SecResourceGroupToTag() { clear(); }
    C3SecResourceGroupToTag(const QD3SecResourceGroupToTag& r) { *this = r; }
    C3SecResourceGroupToTag& operator=(const QD3SecResourceGroupToTag& r);
    void clear();
    void toStruct(QD3SecResourceGroupToTag& r) const;
};
#define QD3_FIELDS_C3SecResourceGroupToTag(X) \
    X(TEXT, strResourceGroupName, szResourceGroupName) X(NUM, nTagId, nTagId)

// toStruct does not clear the record but terminates each text field.
class C3SecTagNameHistory {
public:
    std::string strOldTagName;
    std::string strNewTagName;
    std::string strUserName;
    uint32 nCreationDate;

    C3SecTagNameHistory() { clear(); }
    C3SecTagNameHistory(const QD3TagNameHistory& r) { *this = r; }
    C3SecTagNameHistory& operator=(const QD3TagNameHistory& r);
    void clear();
    void toStruct(QD3TagNameHistory& r) const;
};
#define QD3_FIELDS_C3SecTagNameHistory(X) \
    X(TEXT, strOldTagName, szOldTagName) X(TEXT, strNewTagName, szNewTagName) \
    X(TEXT, strUserName, szUserName) X(NUM, nCreationDate, nCreationDate)

} // namespace qd3

#endif
