// Statistics tags on a data node, both forms: the page functions behind the
// condition iterators, the iterator classes, and the second form's record
// conversion and rules.
#ifndef QD_QDAPIST_H
#define QD_QDAPIST_H

#include <new>
#include <vector>

#include "PageCondIT.h"
#include "QDIterator.h"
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

// ---- rules both forms share --------------------------------------------------
// Each applies to the fields of the mask only; texts are read no further than
// their fields.
namespace qd_api_st_rules {

int32 tag_name(const char* szName);  // 119501 / 119505
int32 rec_access(uint8 nRecAccess);  // 119583

inline bool has(int64 mask, int bit) { return (mask & (1LL << bit)) != 0; }

// Bits 0 (tag name), 8 (record access), 12 (value type FLOAT64 only: 119507).
template <class Rec>
int32 basic(const Rec& r, int64 mask)
{
    int32 nRet = 0;
    if (has(mask, 0) && (nRet = tag_name(r.szTagName)) != 0)
        return nRet;
    if (has(mask, 8) && (nRet = rec_access(r.nRecAccess)) != 0)
        return nRet;
    if (has(mask, 12) && r.nTagType != 4)
        return 119507;
    return 0;
}

// Bits 16 (source tag name), 17 (statistics type up to 23: 119638), 18
// (sample start date not negative: 119639).
template <class Rec>
int32 source_and_type(const Rec& r, int64 mask)
{
    int32 nRet = 0;
    if (has(mask, 16) && (nRet = tag_name(r.szSourceTagName)) != 0)
        return nRet;
    if (has(mask, 17) && r.nStatsType > 23)
        return 119638;
    if (has(mask, 18) && r.nSampleStartDate < 0)
        return 119639;
    return 0;
}

// Bits 27 (scan period above 0: 119644), 28 (good share 0..100: 119646), 30
// (drop-bad mode 0 or 1: 119653), then the count parameters whatever the mask.
template <class Rec>
int32 scan_and_counts(const Rec& r, int64 mask)
{
    if (has(mask, 27) && r.nScanPeriod <= 0)
        return 119644;
    if (has(mask, 28) && (r.fPctGood < 0 || r.fPctGood > 100))
        return 119646;
    if (has(mask, 30) && r.nDropBadMode > 1)
        return 119653;
    return qd_api_stat_tag_v2::VerifyV2::stats_type(r.nStatsType, r.dCountParam1, r.dCountParam2);
}

}  // namespace qd_api_st_rules

#endif
