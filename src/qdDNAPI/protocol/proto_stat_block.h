// Field order of the statistics property block, shared by both forms of the
// statistics codec. The block is written in three runs: the common tag
// fields (in an order of their own, not the bit order), the statistics
// fields of bits 16-32, and the second-form fields of bits 33-41.
//
// Each run calls the visitor once per field the mask selects, in wire order,
// and stops at the first non-zero result. A visitor offers
//   int32 text(char (&field)[N]);  int32 flag(bool&);  int32 num(T&);
// and works on a const record when writing, a mutable one when reading.
#ifndef QD_PROTO_STAT_BLOCK_H
#define QD_PROTO_STAT_BLOCK_H

#include "data_types.h"
#include "proto_point.h"

namespace qd_stat_block {

inline bool has(int64 mask, int64 bit) { return (mask & bit) != 0; }

#define QD_STAT_FIELD(bit, call)        \
    do {                                \
        if (has(mask, (bit))) {         \
            int32 rc_ = (call);         \
            if (rc_ != 0)               \
                return rc_;             \
        }                               \
    } while (0)

// Common tag fields (bits 0-13 without 3). The tag id rides with the name bit
// but comes after the groups; span comes before the minimum value.
template <class Rec, class V>
int32 visit_common(Rec& r, int64 mask, V& v)
{
    QD_STAT_FIELD(QD_TAG_PROP_NAME_ID, v.text(r.szTagName));
    QD_STAT_FIELD(QD_TAG_PROP_ARCHIVING, v.flag(r.bArchiving));
    QD_STAT_FIELD(QD_TAG_PROP_COMP_DEV, v.num(r.fCompDev));
    QD_STAT_FIELD(QD_TAG_PROP_COMP_MAX_TIME, v.num(r.nCompMaxTime));
    QD_STAT_FIELD(QD_TAG_PROP_COMP_TYPE, v.num(r.nCompType));
    QD_STAT_FIELD(QD_TAG_PROP_REC_ACCESS, v.num(r.nRecAccess));
    QD_STAT_FIELD(QD_TAG_PROP_NORMAL_GROUP, v.num(r.nRecNormalGroupID));
    QD_STAT_FIELD(QD_TAG_PROP_OWNER_GROUP, v.num(r.nRecOwnerGroupID));
    QD_STAT_FIELD(QD_TAG_PROP_NAME_ID, v.num(r.nTagID));
    QD_STAT_FIELD(QD_TAG_PROP_TAG_TYPE, v.num(r.nTagType));
    QD_STAT_FIELD(QD_TAG_PROP_SCAN, v.flag(r.bScan));
    QD_STAT_FIELD(QD_TAG_PROP_SPAN, v.num(r.fSpan));
    QD_STAT_FIELD(QD_TAG_PROP_MIN_VALUE, v.num(r.fMinValue));
    QD_STAT_FIELD(QD_TAG_PROP_TAG_CLASS, v.num(r.nTagClass));
    return 0;
}

// Statistics fields, bits 16-32 in bit order.
template <class Rec, class V>
int32 visit_stats(Rec& r, int64 mask, V& v)
{
    QD_STAT_FIELD(1LL << 16, v.text(r.szSourceTagName));
    QD_STAT_FIELD(1LL << 17, v.num(r.nStatsType));
    QD_STAT_FIELD(1LL << 18, v.num(r.nSampleStartDate));
    QD_STAT_FIELD(1LL << 19, v.num(r.nSampleMode));
    QD_STAT_FIELD(1LL << 20, v.num(r.nSampleInerval));
    QD_STAT_FIELD(1LL << 21, v.num(r.nSampleBeginOffset));
    QD_STAT_FIELD(1LL << 22, v.num(r.nSampleEndOffset));
    QD_STAT_FIELD(1LL << 23, v.num(r.nSampleMonthBeginDay));
    QD_STAT_FIELD(1LL << 24, v.num(r.nSampleMonthEndDay));
    QD_STAT_FIELD(1LL << 25, v.flag(r.bBeginTimeStamp));
    QD_STAT_FIELD(1LL << 26, v.num(r.nTimeStampOffset));
    QD_STAT_FIELD(1LL << 27, v.num(r.nScanPeriod));
    QD_STAT_FIELD(1LL << 28, v.num(r.fPctGood));
    QD_STAT_FIELD(1LL << 29, v.text(r.szFilterExpr));
    QD_STAT_FIELD(1LL << 30, v.num(r.nDropBadMode));
    QD_STAT_FIELD(1LL << 31, v.num(r.dCountParam1));
    QD_STAT_FIELD(1LL << 32, v.num(r.dCountParam2));
    return 0;
}

// Second-form fields, bits 33-41 in bit order.
template <class Rec, class V>
int32 visit_v2(Rec& r, int64 mask, V& v)
{
    QD_STAT_FIELD(1LL << 33, v.num(r.nSampleType));
    QD_STAT_FIELD(1LL << 34, v.num(r.nInterpOffset));
    QD_STAT_FIELD(1LL << 35, v.num(r.nInterpPeriod));
    QD_STAT_FIELD(1LL << 36, v.num(r.nConverType));
    QD_STAT_FIELD(1LL << 37, v.num(r.dConversion));
    QD_STAT_FIELD(1LL << 38, v.num(r.nFilterFailMode));
    QD_STAT_FIELD(1LL << 39, v.num(r.nCalcPeriod));
    QD_STAT_FIELD(1LL << 40, v.flag(r.bReset));
    QD_STAT_FIELD(1LL << 41, v.flag(r.bUseBadValue));
    return 0;
}

#undef QD_STAT_FIELD

}  // namespace qd_stat_block

#endif
