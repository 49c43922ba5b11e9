// Statistics tags on a data node, both forms: the page functions behind the
// condition iterators, the iterator classes, and the second form's record
// conversion and rules.
#ifndef QD_QDAPIST_H
#define QD_QDAPIST_H

#include <new>
#include <utility>
#include <vector>

#include "AdminFrame.h"
#include "PageCondIT.h"
#include "QDIterator.h"
#include "TagFields.h"
#include "data_types.h"
#include "os/os_language.h"
#include "proto_stat_v2.h"
#include "qd_common.h"
#include "stat_struct.h"
#include "velora.h"

// Highest property-item id of a statistics-tag condition.
const uint8 kStPropItemMaxID = 41;

// ---- page functions --------------------------------------------------------
// On entry the count holds the capacity of the records; on success it holds
// the records delivered and the start moves to where the next page begins.

// First form by tag id (155).
int32 st_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int16 nQueryItemCount,
                            uint32* pStartTagID, int32* pTagCount, StatsTagProp* statsTags, int64 nPropMask);
// First form by position (201).
int32 st_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int16 nQueryItemNum,
                                         uint32* pStartIndex, int32* pTagNum, StatsTagProp* statsTags,
                                         int64 nPropMask);
// Second form by tag id (221) or by position (222), conditions in UTF-8.
// By id the node is always asked for the tag id (bit 0) and the next page
// continues after the last record's id; the records are filled by nPropMask.
int32 st_query_tags_cond_v2_in(QDHANDLE hServer, StatQueryCondType type, QueryTagPropItemUTF8* pQueryItems,
                               int16 nQueryItemCount, uint32* pStartTagID, int32* pTagCount,
                               StatsTagPropV2* propV2, int64 nPropMask, int64 nExtPropMask);

// ---- iterators ---------------------------------------------------------------

class CQueryStTagsCondIT : public CIterator<StatsTagProp> {
public:
    CQueryStTagsCondIT(QDHANDLE hServer, std::vector<QueryTagPropItem> items, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    std::vector<QueryTagPropItem> m_vecQueryItem;
    int64 m_nPropMask;
};

class CStQueryPageTagsCondIT : public CPageCondIT<StatsTagProp> {
public:
    CStQueryPageTagsCondIT(QDHANDLE hServer, std::vector<QueryTagPropItem> items, int64 nPropMask,
                           uint32 nStartIndex, int32 nQueryTagNum);

    std::vector<QueryTagPropItem> m_vecQueryItem;
    int64 m_nPropMask;

protected:
    int32 FetchPage(uint32* pStartIndex, int32* pCount) override;
};

class CQueryStTagsCondV2IT : public CIterator<StatsTagPropV2> {
public:
    CQueryStTagsCondV2IT(QDHANDLE hServer, std::vector<QueryTagPropItemUTF8> items, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    std::vector<QueryTagPropItemUTF8> m_vecQueryItem;
    int64 m_nPropMask;
};

class CStQueryPageTagsCondV2IT : public CPageCondIT<StatsTagPropV2> {
public:
    CStQueryPageTagsCondV2IT(QDHANDLE hServer, std::vector<QueryTagPropItemUTF8> items, int64 nPropMask,
                             uint32 nStartIndex, int32 nQueryTagNum);

    std::vector<QueryTagPropItemUTF8> m_vecQueryItem;
    int64 m_nPropMask;

protected:
    int32 FetchPage(uint32* pStartIndex, int32* pCount) override;
};

// The start of a call on one tag: the handle, then the tag id (0: 119512)
// and the record (null: 119501), the record first when bRecordFirst.
int32 begin_tag_call(qd_api_admin::AdminCall& call, QDHANDLE hServer, uint32 nTagID, const void* pRecord,
                     bool bRecordFirst = false);
// The start of a call on one tag the caller names: the handle, the
// tag-name rule (119501 / 119505), a null output (119501), then the name
// converted to UTF-8.
int32 begin_name_call(qd_api_admin::AdminCall& call, QDHANDLE hServer, const char* szName, const void* pOut,
                      char (&szUTF)[256]);

// Hands a new iterator to the caller: *pHIter stays null when it cannot be
// made (110241).
template <class IT, class... Args>
int32 hand_out_iterator(QDHANDLE* pHIter, Args&&... args)
{
    *pHIter = nullptr;
    IT* pIter = new (std::nothrow) IT(std::forward<Args>(args)...);
    if (pIter == nullptr)
        return 110241;
    *pHIter = hand_out_handle(pIter);
    return *pHIter == nullptr ? 110241 : 0;
}

// ---- second form -----------------------------------------------------------

namespace qd_api_stat_tag_v2 {

// Copies the fields of the mask between a caller's record and its UTF-8
// twin, converting the three texts; the first failure is returned.
class convert {
public:
    convert(QD_OS_CHARSET charset, int64 mask) : _charset(charset), _mask(mask) {}

    int32 given_to_unicode(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const;
    int32 unicode_to_given(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const;

    int32 given_to_unicode_basic(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const;
    int32 given_to_unicode_ext1(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const;
    int32 given_to_unicode_ext2(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const;
    int32 unicode_to_given_basic(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const;
    int32 unicode_to_given_ext1(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const;
    int32 unicode_to_given_ext2(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const;

private:
    QD_OS_CHARSET _charset;
    int64 _mask;
};

// The rules of the second form, each applied to the fields of the mask given
// at construction: 0 or the first failing rule's code.
class VerifyV2 {
public:
    explicit VerifyV2(int64 mask) : _mask(mask) {}

    // tag_prop, then the sampling rules.
    int32 add_tag(const StatsTagPropV2& prop) const;
    int32 modify_tag(const StatsTagPropV2& prop) const;
    int32 tag_prop(const StatsTagPropV2& prop) const;
    int32 tag_basic_prop(const StatsTagPropV2& prop) const;
    int32 stats_tag_ext1(const StatsTagPropV2& prop) const;
    int32 stats_tag_ext2(const StatsTagPropV2& prop) const;
    static int32 stats_type(uint8 nStatsType, float64 dCountParam1, float64 dCountParam2);
    int32 time_mode_and_sample_mode(const StatsTagPropV2& prop) const;
    static int32 sample_mode_interval(uint8 mode, int32 interval);
    static int32 sample_offset(int32 begin, int32 end, uint8 mode);
    static int32 sample_month_day(uint8 day, bool isBegin);
    int32 sample_mode_forever(const StatsTagPropV2& prop) const;
    int32 interp_period_scan_period(const StatsTagPropV2& prop) const;
    int32 scan_peirod_less_interval(const StatsTagPropV2& prop) const;

private:
    bool has(int bit) const { return (_mask & (1LL << bit)) != 0; }
    int64 _mask;
};

class detail {
public:
    // Clears what a modify cannot change: bits 0, 12, 16-26, 28-38, 40, 41.
    static void modify_prop_mask(int64& mask);
};

// 0, or 110241 when the vector cannot grow.
template <typename T>
int32 vector_resize(std::vector<T>& v, int size)
{
    try {
        v.resize((size_t)size);
    } catch (...) {
        return 110241;
    }
    return 0;
}

}  // namespace qd_api_stat_tag_v2

// Codes of the statistics-tag rules.
namespace qd_api_st_codes {
const int32 kErrTagIdZero = 119512;           // a tag id of 0
const int32 kErrStTagType = 119507;           // a statistics tag's value type other than FLOAT64
const int32 kErrAddMaskName = 119560;         // an add without the name bit
const int32 kErrTagNum = 119579;              // a tag count outside 1..65535
const int32 kErrNoSource = 119633;            // an add without the source-tag bit
const int32 kErrNoStatsType = 119634;         // an add without the statistics-type bit
const int32 kErrNoSampleMode = 119635;        // an add without the sampling-mode bit
const int32 kErrNoCountParam1 = 119636;       // a counting statistic without count parameter 1
const int32 kErrNoCountParam2 = 119637;       // a counting statistic without count parameter 2
const int32 kErrStatsType = 119638;           // a statistics type above 23
const int32 kErrStartDate = 119639;           // a negative sampling start date
const int32 kErrSampleMode = 119640;          // a sampling mode above 5
const int32 kErrInterval = 119641;            // a sampling interval outside 1 s .. 366 days
const int32 kErrOffsets = 119642;             // negative window offsets, or a daily window that does not end after it begins
const int32 kErrCalcPeriod = 119643;          // a negative calculation period
const int32 kErrScanPeriod = 119644;          // a scan period of 0 or less
const int32 kErrPctGood = 119646;             // a good share outside 0..100
const int32 kErrCountParams = 119647;         // count parameters that do not fit the statistics type
const int32 kErrDropBadMode = 119653;         // a drop-bad mode above 1
const int32 kErrMonthBeginDay = 119654;       // a month begin day outside 1..31
const int32 kErrMonthEndDay = 119655;         // a month end day outside 1..31
const int32 kErrNoOffsets = 119656;           // a daily or monthly add without both window offsets
const int32 kErrNoStartDate = 119657;         // an add without the sampling start date
const int32 kErrNoInterval = 119658;          // an interval or moving-window add without the interval
const int32 kErrNoMonthDays = 119659;         // a monthly add without both month days
const int32 kErrSampleType = 119718;          // a sample type other than raw or the two interpolations
const int32 kErrInterpPeriod = 119719;        // an interpolation period of 0 or less
const int32 kErrInterpOffset = 119720;        // a negative interpolation offset
const int32 kErrFilterFailMode = 119724;      // a filter-failure mode above 1
const int32 kErrInterpOffsetPeriod = 119728;  // an interpolation offset not below its period
const int32 kErrForeverType = 119729;         // a statistics type that cannot sample forever
const int32 kErrInterpScanPeriod = 119730;    // sampling forever with an interpolation period not below the scan period
const int32 kErrConverType = 119731;          // a conversion type above 1
const int32 kErrConversion = 119732;          // a conversion factor below 1
const int32 kErrInterpInterval = 119733;      // an interpolation period not below the sampling window
const int32 kErrForeverTimeStamp = 119734;    // sampling forever with begin time stamps
}  // namespace qd_api_st_codes

// ---- rules both forms share --------------------------------------------------
// Each applies to the fields of the mask only; texts are read no further than
// their fields.
namespace qd_api_st_rules {

int32 tag_name(const char* szName);  // 119501 / 119505
int32 rec_access(uint8 nRecAccess);  // 119583

using qd_api_tag_fields::has;

// Bits 0 (tag name), 8 (record access), 12 (value type FLOAT64 only).
template <class Rec>
int32 basic(const Rec& r, int64 mask)
{
    int32 nRet = 0;
    if (has(mask, 0) && (nRet = tag_name(r.szTagName)) != 0)
        return nRet;
    if (has(mask, 8) && (nRet = rec_access(r.nRecAccess)) != 0)
        return nRet;
    if (has(mask, 12) && r.nTagType != 4)
        return qd_api_st_codes::kErrStTagType;
    return 0;
}

// Bits 16 (source tag name), 17 (statistics type), 18 (sampling start date).
template <class Rec>
int32 source_and_type(const Rec& r, int64 mask)
{
    int32 nRet = 0;
    if (has(mask, 16) && (nRet = tag_name(r.szSourceTagName)) != 0)
        return nRet;
    if (has(mask, 17) && r.nStatsType > 23)
        return qd_api_st_codes::kErrStatsType;
    if (has(mask, 18) && r.nSampleStartDate < 0)
        return qd_api_st_codes::kErrStartDate;
    return 0;
}

// Bits 27 (scan period), 28 (good share), 30 (drop-bad mode), then the count
// parameters whatever the mask.
template <class Rec>
int32 scan_and_counts(const Rec& r, int64 mask)
{
    if (has(mask, 27) && r.nScanPeriod <= 0)
        return qd_api_st_codes::kErrScanPeriod;
    if (has(mask, 28) && (r.fPctGood < 0 || r.fPctGood > 100))
        return qd_api_st_codes::kErrPctGood;
    if (has(mask, 30) && r.nDropBadMode > 1)
        return qd_api_st_codes::kErrDropBadMode;
    return qd_api_stat_tag_v2::VerifyV2::stats_type(r.nStatsType, r.dCountParam1, r.dCountParam2);
}

}  // namespace qd_api_st_rules

#endif
