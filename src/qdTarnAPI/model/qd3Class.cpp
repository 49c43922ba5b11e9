#include "qd3Class.h"

namespace qd3 {

using detail::field_text;
using detail::put_text;
using detail::zero_record;

// ---- C3Record -----------------------------------------------------------------

C3Record& C3Record::operator=(const QD3Record& r)
{
    nSec = r.nSec;
    nMsec = r.nMsec;
    nQuality = r.nQuality;
    nTagType = r.nTagType;
    switch (r.nTagType) {
    case QD3_TAG_TYPE_INT8: nInteger = r.value.nInt8; break;
    case QD3_TAG_TYPE_INT16: nInteger = r.value.nInt16; break;
    case QD3_TAG_TYPE_INT32: nInteger = r.value.nInt32; break;
    case QD3_TAG_TYPE_DIGITAL: nInteger = r.value.nDigital; break;
    case QD3_TAG_TYPE_FLOAT32: fFloat = r.value.fFloat32; break;
    case QD3_TAG_TYPE_FLOAT64: fFloat = r.value.fFloat64; break;
    case QD3_TAG_TYPE_STRING:
    case QD3_TAG_TYPE_BLOB:
        // A length without a buffer gives no bytes rather than a wild read.
        if (r.value.strBlob.pBuf != nullptr && r.value.strBlob.nLenBuf > 0)
            vecChar.assign(r.value.strBlob.pBuf, r.value.strBlob.pBuf + r.value.strBlob.nLenBuf);
        else
            vecChar.clear();
        break;
    default: break;
    }
    return *this;
}

void C3Record::clear()
{
    nSec = 0;
    nMsec = 0;
    nQuality = 0;
    nTagType = QD3_TAG_TYPE_INT8;
    nInteger = 0;
    fFloat = 0;
    vecChar.clear();
}

void C3Record::toStruct(QD3Record& r) const
{
    char* buf = r.value.strBlob.pBuf;
    uint16 capacity = r.value.strBlob.nLenBuf;
    zero_record(r);
    r.value.strBlob.pBuf = buf;
    r.value.strBlob.nLenBuf = capacity;
    r.nSec = nSec;
    r.nMsec = nMsec;
    r.nQuality = nQuality;
    r.nTagType = nTagType;
    switch (nTagType) {
    case QD3_TAG_TYPE_INT8: r.value.nInt8 = static_cast<int8>(nInteger); break;
    case QD3_TAG_TYPE_INT16: r.value.nInt16 = static_cast<int16>(nInteger); break;
    case QD3_TAG_TYPE_INT32: r.value.nInt32 = nInteger; break;
    case QD3_TAG_TYPE_DIGITAL: r.value.nDigital = static_cast<int8>(nInteger); break;
    case QD3_TAG_TYPE_FLOAT32: r.value.fFloat32 = static_cast<float32>(fFloat); break;
    case QD3_TAG_TYPE_FLOAT64: r.value.fFloat64 = fFloat; break;
    case QD3_TAG_TYPE_STRING:
    case QD3_TAG_TYPE_BLOB: {
        std::size_t n = buf != nullptr ? std::min<std::size_t>(vecChar.size(), capacity) : 0;
        if (n > 0)
            std::memcpy(buf, vecChar.data(), n);
        r.value.strBlob.nLenBuf = static_cast<uint16>(n);
        break;
    }
    default: break;
    }
}

float64 C3Record::GetDoubleValue() const
{
    switch (nTagType) {
    case QD3_TAG_TYPE_INT8:
    case QD3_TAG_TYPE_INT16:
    case QD3_TAG_TYPE_INT32:
    case QD3_TAG_TYPE_DIGITAL: return static_cast<float64>(nInteger);
    case QD3_TAG_TYPE_FLOAT32:
    case QD3_TAG_TYPE_FLOAT64: return fFloat;
    default: return 0;
    }
}

std::string C3Record::GetStringValue() const
{
    if (nTagType == QD3_TAG_TYPE_STRING || nTagType == QD3_TAG_TYPE_BLOB)
        return std::string(vecChar.begin(), vecChar.end());
    return std::string();
}

// ---- C3Time, C3Mask ---------------------------------------------------------------

C3Time& C3Time::operator=(const QD3Time& r)
{
    nSec = r.nSec;
    nMsec = r.nMsec;
    return *this;
}

void C3Time::clear()
{
    nSec = 0;
    nMsec = 0;
}

void C3Time::toStruct(QD3Time& r) const
{
    zero_record(r);
    r.nSec = nSec;
    r.nMsec = nMsec;
}

C3Mask& C3Mask::operator=(const QD3Mask& r)
{
    nCommMask = r.nCommMask;
    nExtMask = r.nExtMask;
    return *this;
}

void C3Mask::clear()
{
    nCommMask = 0;
    nExtMask = 0;
}

void C3Mask::toStruct(QD3Mask& r) const
{
    r.nCommMask = nCommMask;
    r.nExtMask = nExtMask;
}

// ---- filters and queries -------------------------------------------------------------

C3FilterItem& C3FilterItem::operator=(const QD3FilterItem& r)
{
    QD3FilterItem copy = r;
    legitimation(copy);
    nItemID = copy.nItemID;
    nRelation = copy.nRelation;
    strValue = field_text(copy.szValue);
    return *this;
}

void C3FilterItem::clear()
{
    nItemID = 0;
    nRelation = QD3_RELATION_EQUAL;
    strValue.clear();
}

void C3FilterItem::toStruct(QD3FilterItem& r) const
{
    zero_record(r);
    r.nItemID = nItemID;
    r.nRelation = nRelation;
    put_text(r.szValue, strValue);
}

C3TagQueryCondition& C3TagQueryCondition::operator=(const QD3PageQueryTagParam& r)
{
    nStartID = r.nStartID;
    nCapacity = r.nCapacity;
    mask = r.mask;
    std::size_t n = (r.itemSet.nSize > 0 && r.itemSet.pItem != nullptr)
        ? static_cast<std::size_t>(r.itemSet.nSize) : 0;
    vecFilterItem.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        vecFilterItem[i] = r.itemSet.pItem[i];
    return *this;
}

void C3TagQueryCondition::clear()
{
    nStartID = 0;
    nCapacity = 0;
    mask.clear();
    vecFilterItem.clear();
}

C3TagBasicInfo& C3TagBasicInfo::operator=(const QD3TagBasicInfo& r)
{
    nTagID = r.nTagID;
    strTagName = field_text(r.szTagName);
    nTagType = r.nTagType;
    nTagClass = r.nTagClass;
    return *this;
}

void C3TagBasicInfo::clear()
{
    nTagID = 0;
    strTagName.clear();
    nTagType = QD3_TAG_TYPE_INT8;
    nTagClass = QD3_TAG_CLASS_BASIC;
}

void C3TagBasicInfo::toStruct(QD3TagBasicInfo& r) const
{
    r.nTagID = nTagID;
    put_text(r.szTagName, strTagName);
    r.nTagType = nTagType;
    r.nTagClass = nTagClass;
}

// ---- common properties and extensions ----------------------------------------------------

void C3CommTagProp::clear()
{
    strTagName.clear();
    bArchiving = true;
    nChangeDate = 0;
    strChanger.clear();
    fCompDev = 0;
    nCompMaxTime = 0;
    nCompType = QD3_COMP_TYPE_NO;
    nCreationDate = 0;
    strCreator.clear();
    nRecAccess = 0;
    strRecNormalGroup.clear();
    strRecOwnerGroup.clear();
    strDescriptor.clear();
    strDigitalSet.clear();
    strEngUnits.clear();
    nExcMaxTime = 0;
    fExcDev = 0;
    nTagID = 0;
    nTagType = QD3_TAG_TYPE_INT8;
    nTagAccess = 0;
    strTagNormalGroup.clear();
    strTagOwnerGroup.clear();
    bScan = false;
    fSpan = 0;
    fMinValue = 0;
    nTagClass = QD3_TAG_CLASS_BASIC;
    nTagAvaliable = QD3_TAG_AVALIABLE_NO;
    nParam1 = nParam2 = nParam3 = nParam4 = nParam5 = 0;
    nOpcState = QD3_TAG_OPC_STATE_UNRELEASE;
    strIMVString.clear();
    strExtString1.clear();
    strExtString2.clear();
}

C3PtTagExtProp& C3PtTagExtProp::operator=(const QD3PtTagProp& r)
{
    strInstrumentAddress = field_text(r.szInstrumentAddress);
    nInstrumentAddressType = r.nInstrumentAddressType;
    strCollectorName = field_text(r.szCollectorName);
    nCollectorID = r.nCollectorID;
    strDeviceName = field_text(r.szDeviceName);
    nDeviceID = r.nDeviceID;
    strScanGroupName = field_text(r.szScanGroupName);
    nScanGroupID = r.nScanGroupID;
    nDataOrder = r.nDataOrder;
    return *this;
}

void C3PtTagExtProp::clear()
{
    strInstrumentAddress.clear();
    nInstrumentAddressType = 0;
    strCollectorName.clear();
    nCollectorID = 0;
    strDeviceName.clear();
    nDeviceID = 0;
    strScanGroupName.clear();
    nScanGroupID = 0;
    nDataOrder = QD3_DATA_ORDER_NO;
}

void C3PtTagExtProp::toStruct(QD3PtTagProp& r) const
{
    put_text(r.szInstrumentAddress, strInstrumentAddress);
    r.nInstrumentAddressType = nInstrumentAddressType;
    put_text(r.szCollectorName, strCollectorName);
    r.nCollectorID = nCollectorID;
    put_text(r.szDeviceName, strDeviceName);
    r.nDeviceID = nDeviceID;
    put_text(r.szScanGroupName, strScanGroupName);
    r.nScanGroupID = nScanGroupID;
    r.nDataOrder = nDataOrder;
}

C3AmTagExtProp& C3AmTagExtProp::operator=(const QD3AlarmTagProp& r)
{
    strTest1 = field_text(r.szTest1);
    strTest2 = field_text(r.szTest2);
    strTest3 = field_text(r.szTest3);
    strTest4 = field_text(r.szTest4);
    strAction1 = field_text(r.szAction1);
    strAction2 = field_text(r.szAction2);
    strAction3 = field_text(r.szAction3);
    strAction4 = field_text(r.szAction4);
    strSourceTagName = field_text(r.szSourceTagName);
    nAlarmGroupID = r.nAlarmGroupID;
    nAutoAck = r.nAutoAck;
    nTimeDeadBand = r.nTimeDeadBand;
    fValueDeadBand = r.fValueDeadBand;
    return *this;
}

void C3AmTagExtProp::clear()
{
    strTest1.clear();
    strTest2.clear();
    strTest3.clear();
    strTest4.clear();
    strAction1.clear();
    strAction2.clear();
    strAction3.clear();
    strAction4.clear();
    strSourceTagName.clear();
    nAlarmGroupID = 0;
    nAutoAck = QD3_AM_ACK_TYPE_MANUAL;
    nTimeDeadBand = 0;
    fValueDeadBand = 0;
}

void C3AmTagExtProp::toStruct(QD3AlarmTagProp& r) const
{
    put_text(r.szTest1, strTest1);
    put_text(r.szTest2, strTest2);
    put_text(r.szTest3, strTest3);
    put_text(r.szTest4, strTest4);
    put_text(r.szAction1, strAction1);
    put_text(r.szAction2, strAction2);
    put_text(r.szAction3, strAction3);
    put_text(r.szAction4, strAction4);
    put_text(r.szSourceTagName, strSourceTagName);
    r.nAlarmGroupID = nAlarmGroupID;
    r.nAutoAck = nAutoAck;
    r.nTimeDeadBand = nTimeDeadBand;
    r.fValueDeadBand = fValueDeadBand;
}

C3StTagExtProp& C3StTagExtProp::operator=(const QD3StatsTagProp& r)
{
    strSourceTagName = field_text(r.szSourceTagName);
    nStatsType = r.nStatsType;
    nSampleStartDate = r.nSampleStartDate;
    nSampleMode = r.nSampleMode;
    nSampleInterval = r.nSampleInterval;
    nSampleBeginOffset = r.nSampleBeginOffset;
    nSampleEndOffset = r.nSampleEndOffset;
    nSampleMonthBeginDay = r.nSampleMonthBeginDay;
    nSampleMonthEndDay = r.nSampleMonthEndDay;
    bBeginTimestamp = r.bBeginTimeStamp;
    nTimestampOffset = r.nTimeStampOffset;
    nScanPeriod = r.nScanPeriod;
    fPctGood = r.fPctGood;
    strFilterExpr = field_text(r.szFilterExpr);
    nDropBadMode = r.nDropBadMode;
    dCountParam1 = r.dCountParam1;
    dCountParam2 = r.dCountParam2;
    nSampleType = r.nSampleType;
    nInterpOffset = r.nInterpOffset;
    nInterpPeriod = r.nInterpPeriod;
    nConversionType = r.nConversionType;
    dConversion = r.dConversion;
    nFilterFailMode = r.nFilterFailMode;
    nCalcPeriod = r.nCalcPeriod;
    bReset = r.bReset;
    bUseBadValue = r.bUseBadValue;
    return *this;
}

void C3StTagExtProp::clear()
{
    strSourceTagName.clear();
    nStatsType = QD3_STATS_TYPE_MAX;
    nSampleStartDate = 0;
    nSampleMode = QD3_STATS_SAMPLE_MODE_INTERVAL;
    nSampleInterval = 0;
    nSampleBeginOffset = 0;
    nSampleEndOffset = 0;
    nSampleMonthBeginDay = 0;
    nSampleMonthEndDay = 0;
    bBeginTimestamp = false;
    nTimestampOffset = 0;
    nScanPeriod = 0;
    fPctGood = 0;
    strFilterExpr.clear();
    nDropBadMode = QD3_STATS_DROP_BAD_MODE_REC;
    dCountParam1 = 0;
    dCountParam2 = 0;
    nSampleType = QD3_STATS_SAMPLE_TYPE_RAW;
    nInterpOffset = 0;
    nInterpPeriod = 0;
    nConversionType = QD3_STATS_CONVERSION_TYPE_AMPLIFICATION;
    dConversion = 0;
    nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE_FIL;
    nCalcPeriod = 0;
    bReset = false;
    bUseBadValue = false;
}

void C3StTagExtProp::toStruct(QD3StatsTagProp& r) const
{
    put_text(r.szSourceTagName, strSourceTagName);
    r.nStatsType = nStatsType;
    r.nSampleStartDate = nSampleStartDate;
    r.nSampleMode = nSampleMode;
    r.nSampleInterval = nSampleInterval;
    r.nSampleBeginOffset = nSampleBeginOffset;
    r.nSampleEndOffset = nSampleEndOffset;
    r.nSampleMonthBeginDay = nSampleMonthBeginDay;
    r.nSampleMonthEndDay = nSampleMonthEndDay;
    r.bBeginTimeStamp = bBeginTimestamp;
    r.nTimeStampOffset = nTimestampOffset;
    r.nScanPeriod = nScanPeriod;
    r.fPctGood = fPctGood;
    put_text(r.szFilterExpr, strFilterExpr);
    r.nDropBadMode = nDropBadMode;
    r.dCountParam1 = dCountParam1;
    r.dCountParam2 = dCountParam2;
    r.nSampleType = nSampleType;
    r.nInterpOffset = nInterpOffset;
    r.nInterpPeriod = nInterpPeriod;
    r.nConversionType = nConversionType;
    r.dConversion = dConversion;
    r.nFilterFailMode = nFilterFailMode;
    r.nCalcPeriod = nCalcPeriod;
    r.bReset = bReset;
    r.bUseBadValue = bUseBadValue;
}

C3CaTagExtProp& C3CaTagExtProp::operator=(const QD3CalcTagProp& r)
{
    nCalcMode = r.nCalcMode;
    nCalcPeriod = r.nCalcPeriod;
    strCalcExpr = field_text(r.szCalcExpr);
    bCalcHistory = r.bCalcHistory;
    nCalcStartDate = r.nCalcStartDate;
    nCalcEndDate = r.nCalcEndDate;
    bHaveEndTime = r.bHaveEndTime;
    strSrcTagName = field_text(r.szSourceTagName);
    return *this;
}

void C3CaTagExtProp::clear()
{
    nCalcMode = QD3_CALC_MODE_POLL;
    nCalcPeriod = 0;
    strCalcExpr.clear();
    bCalcHistory = false;
    nCalcStartDate = 0;
    nCalcEndDate = 0;
    bHaveEndTime = false;
    strSrcTagName.clear();
}

void C3CaTagExtProp::toStruct(QD3CalcTagProp& r) const
{
    r.nCalcMode = nCalcMode;
    r.nCalcPeriod = nCalcPeriod;
    put_text(r.szCalcExpr, strCalcExpr);
    r.bCalcHistory = bCalcHistory;
    r.nCalcStartDate = nCalcStartDate;
    r.nCalcEndDate = nCalcEndDate;
    r.bHaveEndTime = bHaveEndTime;
    put_text(r.szSourceTagName, strSrcTagName);
}

C3SpcRule& C3SpcRule::operator=(const QD3SpcTagProp& r)
{
    strUCLTagName = field_text(r.szUCLTagName);
    strCLTagName = field_text(r.szCLTagName);
    strLCLTagName = field_text(r.szLCLTagName);
    strUSLTagName = field_text(r.szUSLTagName);
    strLSLTagName = field_text(r.szLSLTagName);
    strResetTagName = field_text(r.szResetTagName);
    dUCLDefaultValue = r.dUCLDefaultValue;
    dCLDefaultValue = r.dCLDefaultVaule;
    dLCLDefaultValue = r.dLCLDefaultValue;
    bRule1 = r.bRule1;
    bRule2 = r.bRule2;
    bRule3 = r.bRule3;
    bRule4 = r.bRule4;
    bRule5 = r.bRule5;
    bRule6 = r.bRule6;
    bRule7 = r.bRule7;
    bRule8 = r.bRule8;
    nRule1M = r.nRule1M;
    nRule2M = r.nRule2M;
    nRule3M = r.nRule3M;
    nRule4M = r.nRule4M;
    nRule5M = r.nRule5M;
    nRule6M = r.nRule6M;
    nRule7M = r.nRule7M;
    nRule8M = r.nRule8M;
    nRule5N = r.nRule5N;
    nRule6N = r.nRule6N;
    bJudgeContinuous = r.bJudgeContinuous;
    return *this;
}

void C3SpcRule::clear()
{
    strUCLTagName.clear();
    strCLTagName.clear();
    strLCLTagName.clear();
    strUSLTagName.clear();
    strLSLTagName.clear();
    strResetTagName.clear();
    dUCLDefaultValue = dCLDefaultValue = dLCLDefaultValue = 0;
    bRule1 = bRule2 = bRule3 = bRule4 = bRule5 = bRule6 = bRule7 = bRule8 = false;
    nRule1M = nRule2M = nRule3M = nRule4M = nRule5M = nRule6M = nRule7M = nRule8M = 0;
    nRule5N = nRule6N = 0;
    bJudgeContinuous = false;
}

void C3SpcRule::toStruct(QD3SpcTagProp& r) const
{
    put_text(r.szUCLTagName, strUCLTagName);
    put_text(r.szCLTagName, strCLTagName);
    put_text(r.szLCLTagName, strLCLTagName);
    put_text(r.szUSLTagName, strUSLTagName);
    put_text(r.szLSLTagName, strLSLTagName);
    put_text(r.szResetTagName, strResetTagName);
    r.dUCLDefaultValue = dUCLDefaultValue;
    r.dCLDefaultVaule = dCLDefaultValue;
    r.dLCLDefaultValue = dLCLDefaultValue;
    r.bRule1 = bRule1;
    r.bRule2 = bRule2;
    r.bRule3 = bRule3;
    r.bRule4 = bRule4;
    r.bRule5 = bRule5;
    r.bRule6 = bRule6;
    r.bRule7 = bRule7;
    r.bRule8 = bRule8;
    r.nRule1M = nRule1M;
    r.nRule2M = nRule2M;
    r.nRule3M = nRule3M;
    r.nRule4M = nRule4M;
    r.nRule5M = nRule5M;
    r.nRule6M = nRule6M;
    r.nRule7M = nRule7M;
    r.nRule8M = nRule8M;
    r.nRule5N = nRule5N;
    r.nRule6N = nRule6N;
    r.bJudgeContinuous = bJudgeContinuous;
}

C3SpcTagExtProp& C3SpcTagExtProp::operator=(const QD3SpcTagProp& r)
{
    strSourceTagName = field_text(r.szSourceTagName);
    nAlarmGroupID = r.nAlarmGroupID;
    nCtrlChartType = r.nCtrlChartType;
    nTriggerMode = r.nTriggerMode;
    nSampleSize = r.nSampleSize;
    nSampleInterval = r.nSampleInterval;
    bAutoAck = r.bAutoAck;
    rule = r;
    return *this;
}

void C3SpcTagExtProp::clear()
{
    strSourceTagName.clear();
    nAlarmGroupID = 0;
    nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_XBAR;
    nTriggerMode = QD3_SPC_TRIGGER_MODE_TRIGGER;
    nSampleSize = 0;
    nSampleInterval = 0;
    bAutoAck = false;
    rule.clear();
}

void C3SpcTagExtProp::toStruct(QD3SpcTagProp& r) const
{
    put_text(r.szSourceTagName, strSourceTagName);
    r.nAlarmGroupID = nAlarmGroupID;
    r.nCtrlChartType = nCtrlChartType;
    r.nTriggerMode = nTriggerMode;
    r.nSampleSize = nSampleSize;
    r.nSampleInterval = nSampleInterval;
    r.bAutoAck = bAutoAck;
    rule.toStruct(r);
}

// ---- tag classes -----------------------------------------------------------------------

template <class Ext, class Rec>
C3FamilyTag<Ext, Rec>& C3FamilyTag<Ext, Rec>::operator=(const Rec& r)
{
    Rec copy = r;
    legitimation(copy);
    comm.takeGuarded(copy);
    ext = copy;
    return *this;
}

template <class Ext, class Rec>
void C3FamilyTag<Ext, Rec>::toStruct(Rec& r) const
{
    zero_record(r);
    comm.toStruct(r);
    ext.toStruct(r);
}

template class C3FamilyTag<C3PtTagExtProp, QD3PtTagProp>;
template class C3FamilyTag<C3AmTagExtProp, QD3AlarmTagProp>;
template class C3FamilyTag<C3StTagExtProp, QD3StatsTagProp>;
template class C3FamilyTag<C3CaTagExtProp, QD3CalcTagProp>;
template class C3FamilyTag<C3SpcTagExtProp, QD3SpcTagProp>;

// ---- registrations ---------------------------------------------------------------------

C3CloudTagProp& C3CloudTagProp::operator=(const QD3CloudTagProp& r)
{
    QD3CloudTagProp copy = r;
    legitimation(copy);
    szTagName = field_text(copy.szTagName);
    sync = copy.sync;
    period = copy.period;
    comp_dev = copy.comp_dev;
    changeversion = copy.changeversion;
    return *this;
}

void C3CloudTagProp::clear()
{
    szTagName.clear();
    sync = 0;
    period = 0;
    comp_dev = 0;
    changeversion = 0;
}

void C3CloudTagProp::toStruct(QD3CloudTagProp& r) const
{
    put_text(r.szTagName, szTagName);
    r.sync = sync;
    r.period = period;
    r.comp_dev = comp_dev;
    r.changeversion = changeversion;
}

C3CloudTag& C3CloudTag::operator=(const QD3CloudTagProp& r)
{
    QD3CloudTagProp copy = r;
    legitimation(copy);
    cloudtagprop = copy;
    return *this;
}

void C3CloudTag::toStruct(QD3CloudTagProp& r) const
{
    zero_record(r);
    cloudtagprop.toStruct(r);
}

C3BigDataTagProp& C3BigDataTagProp::operator=(const QD3BigDataTagProp& r)
{
    QD3BigDataTagProp copy = r;
    legitimation(copy);
    szTagName = field_text(copy.szTagName);
    sync = copy.sync;
    period = copy.period;
    comp_dev = copy.comp_dev;
    changeversion = copy.changeversion;
    synchroTime = copy.synchroTime;
    szCloudEnName = field_text(copy.szCloudEnName);
    szCloudChName = field_text(copy.szCloudChName);
    szReferenceEnName = field_text(copy.szReferenceEnName);
    szReferenceChName = field_text(copy.szReferenceChName);
    szReferenceSourceIdentifier = field_text(copy.szReferenceSourceIdentifier);
    szUnitNumber = field_text(copy.szUnitNumber);
    szFactory = field_text(copy.szFactory);
    szArea = field_text(copy.szArea);
    integerNumber = copy.integerNumber;
    effectiveNumber = copy.effectiveNumber;
    coefficient = copy.coefficient;
    collectInterval = copy.collectInterval;
    sendFrequency = copy.sendFrequency;
    szSendMode = field_text(copy.szSendMode);
    szEquipment = field_text(copy.szEquipment);
    return *this;
}

void C3BigDataTagProp::clear()
{
    szTagName.clear();
    sync = 0;
    period = 0;
    comp_dev = 0;
    changeversion = 0;
    synchroTime = 0;
    szCloudEnName.clear();
    szCloudChName.clear();
    szReferenceEnName.clear();
    szReferenceChName.clear();
    szReferenceSourceIdentifier.clear();
    szUnitNumber.clear();
    szFactory.clear();
    szArea.clear();
    integerNumber = 0;
    effectiveNumber = 0;
    coefficient = 0;
    collectInterval = 0;
    sendFrequency = 0;
    szSendMode.clear();
    szEquipment.clear();
}

void C3BigDataTagProp::toStruct(QD3BigDataTagProp& r) const
{
    put_text(r.szTagName, szTagName);
    r.sync = sync;
    r.period = period;
    r.comp_dev = comp_dev;
    r.changeversion = changeversion;
    r.synchroTime = synchroTime;
    put_text(r.szCloudEnName, szCloudEnName);
    put_text(r.szCloudChName, szCloudChName);
    put_text(r.szReferenceEnName, szReferenceEnName);
    put_text(r.szReferenceChName, szReferenceChName);
    put_text(r.szReferenceSourceIdentifier, szReferenceSourceIdentifier);
    put_text(r.szUnitNumber, szUnitNumber);
    put_text(r.szFactory, szFactory);
    put_text(r.szArea, szArea);
    r.integerNumber = integerNumber;
    r.effectiveNumber = effectiveNumber;
    r.coefficient = coefficient;
    r.collectInterval = collectInterval;
    r.sendFrequency = sendFrequency;
    put_text(r.szSendMode, szSendMode);
    put_text(r.szEquipment, szEquipment);
}

C3BigDataTag& C3BigDataTag::operator=(const QD3BigDataTagProp& r)
{
    QD3BigDataTagProp copy = r;
    legitimation(copy);
    bigdatatagprop = copy;
    return *this;
}

void C3BigDataTag::toStruct(QD3BigDataTagProp& r) const
{
    zero_record(r);
    bigdatatagprop.toStruct(r);
}

// ---- configuration --------------------------------------------------------------------------

C3DataNode& C3DataNode::operator=(const QD3DataNode& r)
{
    QD3DataNode copy = r;
    legitimation(copy);
    nID = copy.nID;
    strName = field_text(copy.szName);
    strDesc = field_text(copy.szDesc);
    strMachineName = field_text(copy.szMachineName);
    strBakMachineName = field_text(copy.szBakMachineName);
    strAddress = field_text(copy.szAddress);
    nPort = copy.nPort;
    strBakAddress = field_text(copy.szBakAddress);
    nBakPort = copy.nBakPort;
    nTagCapacity = copy.nTagCapacity;
    return *this;
}

void C3DataNode::clear()
{
    nID = 0;
    strName.clear();
    strDesc.clear();
    strMachineName.clear();
    strBakMachineName.clear();
    strAddress.clear();
    nPort = 0;
    strBakAddress.clear();
    nBakPort = 0;
    nTagCapacity = 0;
}

void C3DataNode::toStruct(QD3DataNode& r) const
{
    zero_record(r);
    r.nID = nID;
    put_text(r.szName, strName);
    put_text(r.szDesc, strDesc);
    put_text(r.szAddress, strAddress);
    put_text(r.szMachineName, strMachineName);
    r.nPort = nPort;
    put_text(r.szBakAddress, strBakAddress);
    put_text(r.szBakMachineName, strBakMachineName);
    r.nBakPort = nBakPort;
    r.nTagCapacity = nTagCapacity;
}

C3Connection& C3Connection::operator=(const QD3Connection& r)
{
    QD3Connection copy = r;
    legitimation(copy);
    strAddress = field_text(copy.szAddress);
    nPort = copy.nPort;
    strBakAddress = field_text(copy.szBakAddress);
    nBakPort = copy.nBakPort;
    nTimeout = copy.nTimeout;
    return *this;
}

void C3Connection::clear()
{
    strAddress.clear();
    nPort = 0;
    strBakAddress.clear();
    nBakPort = 0;
    nTimeout = 0;
}

void C3Connection::toStruct(QD3Connection& r) const
{
    zero_record(r);
    put_text(r.szAddress, strAddress);
    r.nPort = nPort;
    put_text(r.szBakAddress, strBakAddress);
    r.nBakPort = nBakPort;
    r.nTimeout = nTimeout;
}

// The collector record has no guard: each field is read with its own bound.
C3Collector& C3Collector::operator=(const QD3Collector& r)
{
    nID = r.nID;
    nStatusTagID = r.nStatusTagID;
    nRyStatusTagID = r.nRyStatusTagID;
    nType = r.nType;
    strName = field_text(r.szName);
    strDesc = field_text(r.szDescription);
    strExtParam = field_text(r.szExtParam);
    return *this;
}

void C3Collector::clear()
{
    nID = 0;
    nStatusTagID = 0;
    nRyStatusTagID = 0;
    nType = QD3_COLLECTOR_TYPE_INVALID;
    strName.clear();
    strDesc.clear();
    strExtParam.clear();
}

void C3Collector::toStruct(QD3Collector& r) const
{
    zero_record(r);
    r.nID = nID;
    r.nStatusTagID = nStatusTagID;
    r.nRyStatusTagID = nRyStatusTagID;
    r.nType = nType;
    put_text(r.szName, strName);
    put_text(r.szDescription, strDesc);
    put_text(r.szExtParam, strExtParam);
}

C3Device& C3Device::operator=(const QD3Device& r)
{
    QD3Device copy = r;
    legitimation(copy);
    nID = copy.nID;
    nCollectorID = copy.nCollectorID;
    nPort = copy.nPort;
    nTimeout = copy.nTimeout;
    nStatusTagID = copy.nStatusTagID;
    nTryTime = copy.nTryTime;
    bIsPrimary = copy.bIsPrimary;
    strName = field_text(copy.szName);
    strDesc = field_text(copy.szDescription);
    strAddr = field_text(copy.szAddr);
    strExtParam = field_text(copy.szExtParam);
    return *this;
}

void C3Device::clear()
{
    nID = 0;
    nCollectorID = 0;
    nPort = 0;
    nTimeout = 0;
    nStatusTagID = 0;
    nTryTime = 0;
    bIsPrimary = false;
    strName.clear();
    strDesc.clear();
    strAddr.clear();
    strExtParam.clear();
}

void C3Device::toStruct(QD3Device& r) const
{
    zero_record(r);
    r.nID = nID;
    r.nCollectorID = nCollectorID;
    r.nPort = nPort;
    r.nTimeout = nTimeout;
    r.nStatusTagID = nStatusTagID;
    r.nTryTime = nTryTime;
    r.bIsPrimary = bIsPrimary;
    put_text(r.szName, strName);
    put_text(r.szDescription, strDesc);
    put_text(r.szAddr, strAddr);
    put_text(r.szExtParam, strExtParam);
}

C3ScanGroup& C3ScanGroup::operator=(const QD3ScanGroup& r)
{
    QD3ScanGroup copy = r;
    legitimation(copy);
    nID = copy.nID;
    strName = field_text(copy.szName);
    strDesc = field_text(copy.szDescrption);
    nPeriod = copy.nPeriod;
    nPhase = copy.nPhase;
    nScanType = copy.nScanType;
    nDeviceID = copy.nDeviceID;
    nDataAddr = copy.nDataAddr;
    nDataLen = copy.nDataLen;
    strExtParam = field_text(copy.szExtParam);
    return *this;
}

void C3ScanGroup::clear()
{
    nID = 0;
    strName.clear();
    strDesc.clear();
    nPeriod = 0;
    nPhase = 0;
    nScanType = QD3_SCAN_TYPE_POOL;
    nDeviceID = 0;
    nDataAddr = 0;
    nDataLen = 0;
    strExtParam.clear();
}

void C3ScanGroup::toStruct(QD3ScanGroup& r) const
{
    zero_record(r);
    r.nID = nID;
    put_text(r.szName, strName);
    put_text(r.szDescrption, strDesc);
    r.nPeriod = nPeriod;
    r.nPhase = nPhase;
    r.nScanType = nScanType;
    r.nDeviceID = nDeviceID;
    r.nDataAddr = nDataAddr;
    r.nDataLen = nDataLen;
    put_text(r.szExtParam, strExtParam);
}

C3AlterReport& C3AlterReport::operator=(const QD3AlterationReport& r)
{
    nChangeID = r.nChangeID;
    nModuleType = r.nModuleType;
    nModuleID = r.nModuleID;
    nEntry = r.nEntry;
    nAlterationType = r.nAlterationType;
    nSourceID = r.nSourceID;
    nVersion = static_cast<uint32>(r.nVersion);
    return *this;
}

void C3AlterReport::clear()
{
    nChangeID = 0;
    nModuleType = QD3_MODULE_TYPE_COLLECTOR;
    nModuleID = 0;
    nEntry = QD3_ALTERATION_ENTRY_COLLECTOR;
    nAlterationType = QD3_ALTERATION_TYPE_ADD;
    nSourceID = 0;
    nVersion = 0;
}

void C3AlterReport::toStruct(QD3AlterationReport& r) const
{
    zero_record(r);
    r.nChangeID = nChangeID;
    r.nModuleType = nModuleType;
    r.nModuleID = nModuleID;
    r.nEntry = nEntry;
    r.nAlterationType = nAlterationType;
    r.nSourceID = nSourceID;
    r.nVersion = static_cast<int32>(nVersion);
}

C3CtStatusInfo& C3CtStatusInfo::operator=(const QD3CtStatusInfo& r)
{
    nQuality = r.nQuality;
    nTotalTagNum = r.nTotalTagNum;
    nActiveTagNum = r.nActiveTagNum;
    return *this;
}

void C3CtStatusInfo::clear()
{
    nQuality = 0;
    nTotalTagNum = 0;
    nActiveTagNum = 0;
}

void C3CtStatusInfo::toStruct(QD3CtStatusInfo& r) const
{
    zero_record(r);
    r.nQuality = nQuality;
    r.nTotalTagNum = nTotalTagNum;
    r.nActiveTagNum = nActiveTagNum;
}

C3DigitalSet& C3DigitalSet::operator=(const QD3DigitalSet& r)
{
    QD3DigitalSet copy = r;
    strName = field_text(legitimation(copy).szName);
    return *this;
}

void C3DigitalSet::clear() { strName.clear(); }

void C3DigitalSet::toStruct(QD3DigitalSet& r) const
{
    zero_record(r);
    put_text(r.szName, strName);
}

C3DsStateInfo& C3DsStateInfo::operator=(const QD3DsStateInfo& r)
{
    QD3DsStateInfo copy = r;
    legitimation(copy);
    nStateID = copy.nStateID;
    strStateName = field_text(copy.szStateName);
    nStateValue = copy.nStateValue;
    return *this;
}

void C3DsStateInfo::clear()
{
    nStateID = 0;
    strStateName.clear();
    nStateValue = 0;
}

void C3DsStateInfo::toStruct(QD3DsStateInfo& r) const
{
    zero_record(r);
    r.nStateID = nStateID;
    put_text(r.szStateName, strStateName);
    r.nStateValue = nStateValue;
}

C3AmGroup& C3AmGroup::operator=(const QD3AlarmGroup& r)
{
    QD3AlarmGroup copy = r;
    legitimation(copy);
    nID = copy.nGroupID;
    strName = field_text(copy.szName);
    strDesc = field_text(copy.szDesc);
    nParentID = copy.nParentID;
    return *this;
}

void C3AmGroup::clear()
{
    nID = 0;
    strName.clear();
    strDesc.clear();
    nParentID = 0;
}

void C3AmGroup::toStruct(QD3AlarmGroup& r) const
{
    zero_record(r);
    put_text(r.szName, strName);
    put_text(r.szDesc, strDesc);
    r.nGroupID = nID;
    r.nParentID = nParentID;
}

// ---- security ----------------------------------------------------------------------------------

C3SecUser& C3SecUser::operator=(const QD3SecUser& r)
{
    QD3SecUser copy = r;
    legitimation(copy);
    strName = field_text(copy.szUserName);
    strPwd = field_text(copy.szPasswd);
    strDesc = field_text(copy.szUserDesc);
    return *this;
}

void C3SecUser::clear()
{
    strName.clear();
    strPwd.clear();
    strDesc.clear();
}

void C3SecUser::toStruct(QD3SecUser& r) const
{
    put_text(r.szUserName, strName);
    put_text(r.szPasswd, strPwd);
    put_text(r.szUserDesc, strDesc);
}

C3SecGroup& C3SecGroup::operator=(const QD3SecGroup& r)
{
    QD3SecGroup copy = r;
    legitimation(copy);
    strName = field_text(copy.szGroupName);
    strDesc = field_text(copy.szGroupDesc);
    return *this;
}

void C3SecGroup::clear()
{
    strName.clear();
    strDesc.clear();
}

void C3SecGroup::toStruct(QD3SecGroup& r) const
{
    put_text(r.szGroupName, strName);
    put_text(r.szGroupDesc, strDesc);
}

C3SecAuth& C3SecAuth::operator=(const QD3SecAuthItem& r)
{
    QD3SecAuthItem copy = r;
    legitimation(copy);
    strName = field_text(copy.szName);
    strDesc = field_text(copy.szDesc);
    nAuth = copy.nAuth;
    return *this;
}

void C3SecAuth::clear()
{
    strName.clear();
    strDesc.clear();
    nAuth = 0;
}

void C3SecAuth::toStruct(QD3SecAuthItem& r) const
{
    put_text(r.szName, strName);
    put_text(r.szDesc, strDesc);
    r.nAuth = nAuth;
}

C3SecTrust& C3SecTrust::operator=(const QD3SecTrust& r)
{
    QD3SecTrust copy = r;
    legitimation(copy);
    strTrustName = field_text(copy.szTrustName);
    strStartIP = field_text(copy.szStartIP);
    strEndIP = field_text(copy.szEndIP);
    strUserName = field_text(copy.szUserName);
    return *this;
}

void C3SecTrust::clear()
{
    strTrustName.clear();
    strStartIP.clear();
    strEndIP.clear();
    strUserName.clear();
}

void C3SecTrust::toStruct(QD3SecTrust& r) const
{
    put_text(r.szTrustName, strTrustName);
    put_text(r.szStartIP, strStartIP);
    put_text(r.szEndIP, strEndIP);
    put_text(r.szUserName, strUserName);
}

C3SecACRule& C3SecACRule::operator=(const QD3SecACRule& r)
{
    QD3SecACRule copy = r;
    legitimation(copy);
    strRuleName = field_text(copy.szRuleName);
    strStartIP = field_text(copy.szStartIP);
    strEndIP = field_text(copy.szEndIP);
    strUserName = field_text(copy.szUserName);
    bIsAllow = copy.bIsAllow;
    return *this;
}

void C3SecACRule::clear()
{
    strRuleName.clear();
    strStartIP.clear();
    strEndIP.clear();
    strUserName.clear();
    bIsAllow = false;
}

void C3SecACRule::toStruct(QD3SecACRule& r) const
{
    put_text(r.szRuleName, strRuleName);
    put_text(r.szStartIP, strStartIP);
    put_text(r.szEndIP, strEndIP);
    put_text(r.szUserName, strUserName);
    r.bIsAllow = bIsAllow;
}

C3SecItem& C3SecItem::operator=(const QD3SecItem& r)
{
    QD3SecItem copy = r;
    legitimation(copy);
    strOwnGroupName = field_text(copy.szOwnGroupName);
    strOperateGroupName = field_text(copy.szOperateGroupName);
    nSecurity = copy.nSecurity;
    return *this;
}

void C3SecItem::clear()
{
    strOwnGroupName.clear();
    strOperateGroupName.clear();
    nSecurity = 0;
}

void C3SecItem::toStruct(QD3SecItem& r) const
{
    put_text(r.szOwnGroupName, strOwnGroupName);
    put_text(r.szOperateGroupName, strOperateGroupName);
    r.nSecurity = nSecurity;
}

C3SecResourceGroup& C3SecResourceGroup::operator=(const QD3SecResourceGroup& r)
{
    QD3SecResourceGroup copy = r;
    legitimation(copy);
    strName = field_text(copy.szName);
    strDesc = field_text(copy.szDesc);
    nAccesstype = copy.nAccesstype;
    nParentId = copy.nParentId;
    nLevel = copy.nLevel;
    return *this;
}

void C3SecResourceGroup::clear()
{
    strName.clear();
    strDesc.clear();
    nAccesstype = 0;
    nParentId = 0;
    nLevel = 0;
}

void C3SecResourceGroup::toStruct(QD3SecResourceGroup& r) const
{
    put_text(r.szName, strName);
    put_text(r.szDesc, strDesc);
    r.nAccesstype = nAccesstype;
    r.nParentId = nParentId;
    r.nLevel = nLevel;
}

// No guard exists for this record: the name is read with its field's bound.
C3SecResourceGroupToTag& C3SecResourceGroupToTag::operator=(const QD3SecResourceGroupToTag& r)
{
    strResourceGroupName = field_text(r.szResourceGroupName);
    nTagId = r.nTagId;
    return *this;
}

void C3SecResourceGroupToTag::clear()
{
    strResourceGroupName.clear();
    nTagId = 0;
}

void C3SecResourceGroupToTag::toStruct(QD3SecResourceGroupToTag& r) const
{
    put_text(r.szResourceGroupName, strResourceGroupName);
    r.nTagId = nTagId;
}

C3SecTagNameHistory& C3SecTagNameHistory::operator=(const QD3TagNameHistory& r)
{
    strOldTagName = field_text(r.szOldTagName);
    strNewTagName = field_text(r.szNewTagName);
    strUserName = field_text(r.szUserName);
    nCreationDate = r.nCreationDate;
    return *this;
}

void C3SecTagNameHistory::clear()
{
    strOldTagName.clear();
    strNewTagName.clear();
    strUserName.clear();
    nCreationDate = 0;
}

void C3SecTagNameHistory::toStruct(QD3TagNameHistory& r) const
{
    put_text(r.szOldTagName, strOldTagName);
    put_text(r.szNewTagName, strNewTagName);
    put_text(r.szUserName, strUserName);
    r.szOldTagName[sizeof(r.szOldTagName) - 1] = '\0';
    r.szNewTagName[sizeof(r.szNewTagName) - 1] = '\0';
    r.szUserName[sizeof(r.szUserName) - 1] = '\0';
    r.nCreationDate = nCreationDate;
}

} // namespace qd3
