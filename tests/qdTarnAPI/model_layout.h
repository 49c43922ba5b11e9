/* Layout probes of the public records, written so that a C and a C++
 * translation unit compute the same list: the two must agree. */
#ifndef TESTS_QDTARNAPI_MODEL_LAYOUT_H
#define TESTS_QDTARNAPI_MODEL_LAYOUT_H

#include <stddef.h>

#include "qd3Struct.h"

/* Two lists that a caller expands with a macro of its own, so that one macro body can probe many
   records without the names being typed twice. LAYOUT_SIZES passes a type to S and LAYOUT_OFFSETS
   passes a type and a member to O. Entries are joined by spaces alone, so the macro given must
   bring its own comma or semicolon. The order of entries is the order of the computed values, 50
   sizes and then 35 offsets, which makes 85 the smallest max that holds the whole list. */
#define LAYOUT_SIZES(S) \
    S(QD3Time) S(QD3TimeRegion) S(QD3TimeStamp) S(QD3Record) S(QD3AlarmRecord) \
    S(QD3SpcRecord) S(QD3AlarmQuery) S(QD3SPCQuery) S(QD3Ack) S(QD3Comment) \
    S(QD3StRelatedParam) S(QD3CommTagProp) S(QD3PtTagProp) S(QD3AlarmTagProp) \
    S(QD3StatsTagProp) S(QD3CalcTagProp) S(QD3SpcTagProp) S(QD3CloudTagProp) \
    S(QD3BigDataTagProp) S(QD3TagBasicInfo) S(QD3TagNameHistory) S(QD3Mask) \
    S(QD3FilterItem) S(QD3FilterItemSet) S(QD3PageQueryTagParam) S(QD3DataNode) \
    S(QD3Connection) S(QD3DataNodeCfg) S(QD3DataNodeStatus) S(QD3ConfigCenterStatus) \
    S(QD3ClientConnInfo) S(QD3SocketNetInfo) S(QD3Collector) S(QD3Device) S(QD3ScanGroup) \
    S(QD3AlterationReport) S(QD3CtStatusInfo) S(QD3DigitalSet) S(QD3DsStateInfo) \
    S(QD3AlarmGroup) S(QD3SecUser) S(QD3SecGroup) S(QD3SecAuthItem) S(QD3SecTrust) \
    S(QD3SecACRule) S(QD3SecItem) S(QD3SecResourceGroup) S(QD3SecResourceGroupToTag) \
    S(QD3_TAG_TYPE) S(QD3_COLLECTOR_TYPE)

/* Two layouts can agree in total size and still place a member differently, for example when
   padding moves, so chosen members are probed as well. Some entries name nested members such as
   value.strBlob.nLenBuf, so O has to accept a dotted path, as offsetof does. */
#define LAYOUT_OFFSETS(O) \
    O(QD3Record, nTagType) O(QD3Record, value.fFloat64) O(QD3Record, value.nDigital) \
    O(QD3Record, value.strBlob.nLenBuf) O(QD3SpcRecord, nValue) O(QD3SpcRecord, nRule1M) \
    O(QD3SpcRecord, szSrcValue) O(QD3StRelatedParam, pTimeRegions) \
    O(QD3StRelatedParam, dExtParam1) O(QD3StRelatedParam, bUseBadValue) \
    O(QD3CommTagProp, nChangeDate) O(QD3CommTagProp, szDescriptor) O(QD3CommTagProp, bScan) \
    O(QD3CommTagProp, nOpcState) O(QD3CommTagProp, szExtString2) \
    O(QD3PtTagProp, nDataOrder) O(QD3AlarmTagProp, fValueDeadBand) \
    O(QD3StatsTagProp, dCountParam1) O(QD3StatsTagProp, bUseBadValue) \
    O(QD3CalcTagProp, szSourceTagName) O(QD3SpcTagProp, dUCLDefaultValue) \
    O(QD3SpcTagProp, nRule5N) O(QD3SpcTagProp, bJudgeContinuous) \
    O(QD3BigDataTagProp, szSendMode) O(QD3BigDataTagProp, szArea) \
    O(QD3PageQueryTagParam, mask) O(QD3PageQueryTagParam, nCapacity) \
    O(QD3DataNode, nPort) O(QD3DataNode, nTagCapacity) O(QD3DataNodeCfg, nMachineTimeMs) \
    O(QD3ClientConnInfo, nSocket) O(QD3Device, bIsPrimary) O(QD3Device, szName) \
    O(QD3CtStatusInfo, szRyStatus) O(QD3SecItem, nSecurity)

#ifdef __cplusplus
extern "C" {
#endif
/* Writes the sizes, then the offsets, as the C compiler sees them; returns
 * how many values it wrote (at most max). */
size_t model_layout_from_c(size_t* out, size_t max);
#ifdef __cplusplus
}
#endif

#endif
