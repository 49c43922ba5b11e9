// Statistics tags on a data node, second form: records converted to their
// UTF-8 twin in three parts, packed by the second-form statistics codec and
// sent to the host only.
#include <cmath>
#include <cstring>
#include <vector>

#include "AdminFrame.h"
#include "TagFields.h"
#include "qdAPI.h"
#include "qdAPISt.h"

using namespace qd_api_admin;
using namespace qd_api_st_codes;
using qd_api_tag_fields::convert_text;
using qd_api_tag_fields::copy_basic;
using qd_api_tag_fields::flag_of;

namespace {

const int32 kErrItemCount = 119554;  // a condition count outside its range

// Upper bound for the property query, enforced at compile time by the static_assert in
// st_query_tag_prop_v2.
const int32 kPropQueryRequestMax = 4096;
// Largest number of conditions one page request may carry; 100 itself is accepted.
const int32 kMaxQueryItems = 100;
// Minus one has all 64 bits set, so has() is true for each field and a record is read whole.
const int64 kAllFields = -1;

enum SampleMode : uint8 { kInterval = 0, kEveryDay = 1, kEveryMonth = 2, kTimeMoving = 3, kForever = 4 };

using qd_api_tag_fields::has;

// Copies the plain fields of the first extension in either direction, which is why both record
// types are parameters. Bits 16 and 29 are missing on purpose: they are texts and go through
// convert_text in ext1_part.
template <class A, class B>
void copy_ext1(const A& a, B& b, int64 m)
{
    if (has(m, 17))
        b.nStatsType = a.nStatsType;
    if (has(m, 18))
        b.nSampleStartDate = a.nSampleStartDate;
    if (has(m, 19))
        b.nSampleMode = a.nSampleMode;
    if (has(m, 20))
        b.nSampleInerval = a.nSampleInerval;
    if (has(m, 21))
        b.nSampleBeginOffset = a.nSampleBeginOffset;
    if (has(m, 22))
        b.nSampleEndOffset = a.nSampleEndOffset;
    if (has(m, 23))
        b.nSampleMonthBeginDay = a.nSampleMonthBeginDay;
    if (has(m, 24))
        b.nSampleMonthEndDay = a.nSampleMonthEndDay;
    // Flags pass through flag_of instead of being assigned directly like the numbers around them.
    if (has(m, 25))
        b.bBeginTimeStamp = flag_of(a.bBeginTimeStamp);
    if (has(m, 26))
        b.nTimeStampOffset = a.nTimeStampOffset;
    if (has(m, 27))
        b.nScanPeriod = a.nScanPeriod;
    if (has(m, 28))
        b.fPctGood = a.fPctGood;
    if (has(m, 30))
        b.nDropBadMode = a.nDropBadMode;
    if (has(m, 31))
        b.dCountParam1 = a.dCountParam1;
    if (has(m, 32))
        b.dCountParam2 = a.dCountParam2;
}

// The second extension, bits 33 to 41, holds no text, so this copy cannot fail. Fields whose bit
// is clear keep what the target already held, so the target should be cleared beforehand.
template <class A, class B>
void copy_ext2(const A& a, B& b, int64 m)
{
    if (has(m, 33))
        b.nSampleType = a.nSampleType;
    if (has(m, 34))
        b.nInterpOffset = a.nInterpOffset;
    if (has(m, 35))
        b.nInterpPeriod = a.nInterpPeriod;
    if (has(m, 36))
        b.nConverType = a.nConverType;
    if (has(m, 37))
        b.dConversion = a.dConversion;
    if (has(m, 38))
        b.nFilterFailMode = a.nFilterFailMode;
    if (has(m, 39))
        b.nCalcPeriod = a.nCalcPeriod;
    if (has(m, 40))
        b.bReset = flag_of(a.bReset);
    if (has(m, 41))
        b.bUseBadValue = flag_of(a.bUseBadValue);
}

// The basic part and the first extension either way: the texts converted,
// the numbers copied.
template <class A, class B>
int32 basic_part(bool bToUnicode, QD_OS_CHARSET charset, int64 mask, const A& a, B& b)
{
    // The name is converted before the numbers are copied, so a name that cannot be converted
    // leaves the numeric fields of the target untouched.
    if (has(mask, 0)) {
        int32 nRet = convert_text(bToUnicode, charset, a.szTagName, b.szTagName);
        if (nRet != 0)
            return nRet;
    }
    copy_basic(a, b, mask);
    return 0;
}

// Both texts, the source tag name and the filter expression, are converted first. If either fails,
// its code is returned and none of the numbers of this part are copied.
template <class A, class B>
int32 ext1_part(bool bToUnicode, QD_OS_CHARSET charset, int64 mask, const A& a, B& b)
{
    int32 nRet = 0;
    if (has(mask, 16) && (nRet = convert_text(bToUnicode, charset, a.szSourceTagName, b.szSourceTagName)) != 0)
        return nRet;
    if (has(mask, 29) && (nRet = convert_text(bToUnicode, charset, a.szFilterExpr, b.szFilterExpr)) != 0)
        return nRet;
    copy_ext1(a, b, mask);
    return 0;
}

// True when the mask carries the sample type and that type is one of the two interpolations. Type
// 0 is raw sampling, for which the interpolation rules do not apply.
bool interpolated(const StatsTagPropV2& p, int64 mask)
{
    return has(mask, 33) && (p.nSampleType == 1 || p.nSampleType == 2);
}

// A reply that holds only a result code; 116201 when it is shorter.
int32 send_host_for_code(AdminCall& call, const RequestBuf& request)
{
    ReplyBuf reply;
    int32 nRet = exchange(*call.server, Exchange::HostOnly, request, reply);
    return nRet != 0 ? nRet : reply_code(reply, kErrParseShort);
}

// Add (217) or modify (218) of one record: converted by the mask, packed by
// `pack(utf, body, &len)` into an 8192-byte request sent at the length used.
template <class Pack>
int32 send_record(AdminCall& call, uint16 nCommand, const StatsTagPropV2& prop, int64 mask, Pack pack)
{
    StatsTagPropV2UTF8 utf;
    // Conversion fills just the masked fields. Clearing the twin first means the packer sees zeros
    // in the others and not leftover stack contents.
    memset(&utf, 0, sizeof(utf));
    int32 nRet = qd_api_stat_tag_v2::convert(call.charset(), mask).given_to_unicode(prop, utf);
    if (nRet != 0)
        return nRet;
    RequestBuf request;
    if ((nRet = request.alloc(kCondRequestMax, nCommand, call.timeout())) != 0)
        return nRet;
    // nBody works both ways: it goes in as the room behind the head and comes back as the bytes
    // used. Without the starting value the packer would not know how much it may write.
    int32 nBody = request.size() - QD_CMD_HEAD_API_LEN;
    if ((nRet = pack(utf, request.body(), &nBody)) != 0)
        return nRet;
    // The packer counts the body alone in this form, so the head length is added to get the size
    // to send.
    request.set_size(QD_CMD_HEAD_API_LEN + nBody);
    return send_host_for_code(call, request);
}

// The caller's conditions in UTF-8, like values rewritten.
int32 items_to_utf8(const QueryTagPropItem* pItems, int32 nItems, std::vector<QueryTagPropItemUTF8>& out)
{
    // The vector must have its full size before the conversion, which writes through out.data()
    // and cannot grow it.
    int32 nRet = qd_api_stat_tag_v2::vector_resize(out, nItems);
    if (nRet != 0)
        return nRet;
    return qd_api_comm::c_query_tag_prop_item_2_utf8(pItems, out.data(), (uint16)nItems);
}

}  // namespace

// ---- conversion --------------------------------------------------------------------

namespace qd_api_stat_tag_v2 {

// Runs the three parts in order and stops at the first failure, so after an error the target may
// be partly filled and should not be used.
int32 convert::given_to_unicode(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const
{
    int32 nRet = 0;
    if ((nRet = given_to_unicode_basic(in, out)) == 0 && (nRet = given_to_unicode_ext1(in, out)) == 0)
        nRet = given_to_unicode_ext2(in, out);
    return nRet;
}

// The mirror of given_to_unicode, used on replies. The mask decides which fields reach the
// caller's record.
int32 convert::unicode_to_given(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const
{
    int32 nRet = 0;
    if ((nRet = unicode_to_given_basic(in, out)) == 0 && (nRet = unicode_to_given_ext1(in, out)) == 0)
        nRet = unicode_to_given_ext2(in, out);
    return nRet;
}

int32 convert::given_to_unicode_basic(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const
{
    return basic_part(true, _charset, _mask, in, out);
}

int32 convert::given_to_unicode_ext1(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const
{
    return ext1_part(true, _charset, _mask, in, out);
}

// There is no text in this part, so the character set is not needed and the result is 0 in both
// directions.
int32 convert::given_to_unicode_ext2(const StatsTagPropV2& in, StatsTagPropV2UTF8& out) const
{
    copy_ext2(in, out, _mask);
    return 0;
}

int32 convert::unicode_to_given_basic(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const
{
    return basic_part(false, _charset, _mask, in, out);
}

int32 convert::unicode_to_given_ext1(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const
{
    return ext1_part(false, _charset, _mask, in, out);
}

int32 convert::unicode_to_given_ext2(const StatsTagPropV2UTF8& in, StatsTagPropV2& out) const
{
    copy_ext2(in, out, _mask);
    return 0;
}

// ---- rules ---------------------------------------------------------------------------

int32 VerifyV2::add_tag(const StatsTagPropV2& prop) const
{
    // The single-field rules come first because the later ones compare fields with each other.
    // interp_period_scan_period, for example, subtracts the window offsets, which
    // time_mode_and_sample_mode has by then found to be in order for a daily window.
    int32 nRet = tag_prop(prop);
    if (nRet == 0)
        nRet = time_mode_and_sample_mode(prop);
    if (nRet == 0)
        nRet = sample_mode_forever(prop);
    if (nRet == 0)
        nRet = interp_period_scan_period(prop);
    if (nRet == 0)
        nRet = scan_peirod_less_interval(prop);
    return nRet;
}

// The sampling rules of add_tag are left out. A modify has bit 19 stripped from its mask, so
// time_mode_and_sample_mode would refuse each one with 119635.
int32 VerifyV2::modify_tag(const StatsTagPropV2& prop) const
{
    return tag_prop(prop);
}

// Checks the basic part, then the two extensions, in the order the converter uses, and returns the
// first failing code.
int32 VerifyV2::tag_prop(const StatsTagPropV2& prop) const
{
    int32 nRet = tag_basic_prop(prop);
    if (nRet == 0)
        nRet = stats_tag_ext1(prop);
    if (nRet == 0)
        nRet = stats_tag_ext2(prop);
    return nRet;
}

int32 VerifyV2::tag_basic_prop(const StatsTagPropV2& prop) const
{
    return qd_api_st_rules::basic(prop, _mask);
}

// Shares its rules with the first form. The count parameters are compared whatever the mask, so a
// modify too needs a statistics type and parameters that agree.
int32 VerifyV2::stats_tag_ext1(const StatsTagPropV2& prop) const
{
    int32 nRet = qd_api_st_rules::source_and_type(prop, _mask);
    return nRet != 0 ? nRet : qd_api_st_rules::scan_and_counts(prop, _mask);
}

int32 VerifyV2::stats_tag_ext2(const StatsTagPropV2& prop) const
{
    if (has(33) && prop.nSampleType != 0) {
        if (prop.nSampleType != 1 && prop.nSampleType != 2)
            return kErrSampleType;
        if (has(34)) {
            if (prop.nInterpOffset < 0)
                return kErrInterpOffset;
            if (prop.nInterpPeriod <= 0)
                return kErrInterpPeriod;
        }
    }
    // The factor is looked at when both bit 36 and bit 37 are set. A factor of 0.5 then gives
    // 119732, while exactly 1 passes.
    if (has(36)) {
        if (prop.nConverType > 1)
            return kErrConverType;
        if (has(37) && prop.dConversion < 1)
            return kErrConversion;
    }
    if (has(38) && prop.nFilterFailMode > 1)
        return kErrFilterFailMode;
    if (has(39) && prop.nCalcPeriod < 0)
        return kErrCalcPeriod;
    return 0;
}

int32 VerifyV2::stats_type(uint8 nStatsType, float64 dCountParam1, float64 dCountParam2)
{
    // Written so that a comparison with a NaN never refuses.
    switch (nStatsType) {
    case 8:
        // Just the whole parts are compared: 3.2 and 3.9 both become 3 and are refused, while 3.9
        // and 4.1 become 3 and 4 and pass.
        return std::trunc(dCountParam1) == std::trunc(dCountParam2) ? kErrCountParams : 0;
    case 9:
    case 12:
    case 13:
        // The first parameter must lie strictly below the second: 10 and 20 pass, 10 and 10 are
        // refused.
        return dCountParam1 >= dCountParam2 ? kErrCountParams : 0;
    case 10:
        // The reverse of the case above: the first parameter must be strictly greater, so 20 and
        // 10 pass.
        return dCountParam1 <= dCountParam2 ? kErrCountParams : 0;
    default:
        return 0;
    }
}

// Ties the sampling mode to the fields it depends on. Each branch first asks that the bits be
// present, then checks the values, so a missing field is reported as missing and not as out of
// range.
int32 VerifyV2::time_mode_and_sample_mode(const StatsTagPropV2& prop) const
{
    if (!has(19))
        return kErrNoSampleMode;
    int32 nRet = 0;
    switch (prop.nSampleMode) {
    case kInterval:
    case kTimeMoving:
        if (!has(20))
            return kErrNoInterval;
        // kInterval is passed instead of the record's mode because sample_mode_interval ignores
        // other modes. With mode 3 and an interval of 0, passing the real mode would return 0;
        // this way a moving window is held to the same range and gives 119641.
        return sample_mode_interval(kInterval, prop.nSampleInerval);
    case kEveryDay:
        if (!has(21) || !has(22))
            return kErrNoOffsets;
        // The mode is passed on because the rule that the window must end after it begins holds
        // for the daily mode alone.
        return sample_offset(prop.nSampleBeginOffset, prop.nSampleEndOffset, prop.nSampleMode);
    case kEveryMonth:
        if (!has(21) || !has(22))
            return kErrNoOffsets;
        if (!has(23) || !has(24))
            return kErrNoMonthDays;
        // The offsets are checked before the two days, so a negative offset is reported ahead of a
        // bad day of the month.
        if ((nRet = sample_offset(prop.nSampleBeginOffset, prop.nSampleEndOffset, prop.nSampleMode)) != 0 ||
            (nRet = sample_month_day(prop.nSampleMonthBeginDay, true)) != 0)
            return nRet;
        return sample_month_day(prop.nSampleMonthEndDay, false);
    // Sampling forever has no window, so no further field is required here; its own limits are in
    // sample_mode_forever.
    default:
        return 0;
    }
}

// Accepts 1 to 31622399 seconds for mode 0. The upper end is 366 * 86400 - 1, so exactly 366 days
// is refused.
int32 VerifyV2::sample_mode_interval(uint8 mode, int32 interval)
{
    // Below 366 days.
    if (mode == kInterval && (interval < 1 || interval > 31622399))
        return kErrInterval;
    return 0;
}

int32 VerifyV2::sample_offset(int32 begin, int32 end, uint8 mode)
{
    if (begin < 0 || end < 0)
        return kErrOffsets;
    // An empty daily window is refused as well: offsets 3600 and 3600 give 119642. In monthly mode
    // the begin offset may be the larger one, since the two offsets belong to different days.
    if (mode == kEveryDay && begin >= end)
        return kErrOffsets;
    return 0;
}

// isBegin does not change the test, just the code: day 0 gives 119654 for the begin day and 119655
// for the end day. Begin and end are not compared with each other.
int32 VerifyV2::sample_month_day(uint8 day, bool isBegin)
{
    if (day < 1 || day > 31)
        return isBegin ? kErrMonthBeginDay : kErrMonthEndDay;
    return 0;
}

int32 VerifyV2::sample_mode_forever(const StatsTagPropV2& prop) const
{
    if (!has(19) || prop.nSampleMode != kForever)
        return 0;
    // The flag is read from the record without looking at bit 25, so a record used for sampling
    // forever must have it cleared even when the mask leaves it out.
    if (flag_of(prop.bBeginTimeStamp))
        return kErrForeverTimeStamp;
    switch (prop.nStatsType) {
    case 3:   // LAST
    case 4:   // PCT_GOOD
    case 5:   // ARITH_MEAN
    case 6:   // TIME_WEIGHTED_MEAN
    case 11:  // DIFF
    case 14:  // RANGE
    case 15:  // STANDARD_DEVIATION
        return kErrForeverType;
    default:
        // Within add_tag a type above 23 gets this far when bit 17 is clear, as source_and_type
        // has refused it otherwise.
        return prop.nStatsType > 23 ? kErrForeverType : 0;
    }
}

// Requires the interpolation period to be shorter than the stretch of time it is applied to. What
// that stretch is depends on the mode: the interval, the daily window or, when sampling forever,
// the scan period. Raw sampling passes at once.
int32 VerifyV2::interp_period_scan_period(const StatsTagPropV2& prop) const
{
    if (!interpolated(prop, _mask))
        return 0;
    switch (prop.nSampleMode) {
    case kInterval:
    case kTimeMoving:
        // Strictly less is required: period 60 with interval 60 gives 119733, period 59 passes.
        return prop.nInterpPeriod < prop.nSampleInerval ? 0 : kErrInterpInterval;
    case kEveryDay:
        // The window length is end minus begin. Offsets 28800 and 64800 leave 36000, so a period
        // of 36000 is refused and 35999 passes. The 64-bit arithmetic keeps the subtraction from
        // overflowing whatever the two offsets hold.
        return (int64)prop.nInterpPeriod < (int64)prop.nSampleEndOffset - prop.nSampleBeginOffset
                   ? 0
                   : kErrInterpInterval;
    case kForever:
        // With no window to compare against, the scan period is the limit, and a separate code
        // tells the two cases apart.
        return prop.nInterpPeriod < prop.nScanPeriod ? 0 : kErrInterpScanPeriod;
    // Monthly sampling ends up here and has no upper limit on the interpolation period.
    default:
        return 0;
    }
}

int32 VerifyV2::scan_peirod_less_interval(const StatsTagPropV2& prop) const
{
    // The offset must stay below the period: offset 60 with period 60 gives 119728, offset 59
    // passes. The rule applies when bits 27 and 33 are both set and the sample type is an
    // interpolation.
    if (has(27) && interpolated(prop, _mask) && prop.nInterpOffset >= prop.nInterpPeriod)
        return kErrInterpOffsetPeriod;
    return 0;
}

void detail::modify_prop_mask(int64& mask)
{
    // Name and id, type, the statistics definition (16-26), 28-38, the reset
    // and bad-value flags are fixed once the tag exists.
    const int64 kFixed = 1LL | (1LL << 12) | (((1LL << 11) - 1) << 16) | (((1LL << 11) - 1) << 28) | (1LL << 40) |
                         (1LL << 41);
    // Between bits 16 and 41 this leaves 27, the scan period, and 39, the calculation period. The
    // mask is changed in place, so the caller goes on with the reduced one.
    mask &= ~kFixed;
}

}  // namespace qd_api_stat_tag_v2

// ---- page function and iterators ------------------------------------------------------

int32 st_query_tags_cond_v2_in(QDHANDLE hServer, StatQueryCondType type, QueryTagPropItemUTF8* pQueryItems,
                               int16 nQueryItemCount, uint32* pStartTagID, int32* pTagCount,
                               StatsTagPropV2* propV2, int64 nPropMask, int64 /*nExtPropMask*/)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pQueryItems == nullptr || pStartTagID == nullptr || pTagCount == nullptr || propV2 == nullptr)
        return kErrNullArg;
    // Zero conditions are accepted by this function; the iterators below deal with an empty list
    // before they call it.
    if (nQueryItemCount < 0 || nQueryItemCount > kMaxQueryItems)
        return kErrItemCount;
    // Must come before the resize below. A negative count cast to size_t would become huge and be
    // reported as an allocation failure instead of a bad count.
    if (*pTagCount <= 0)
        return kErrWantedCount;
    // Any type other than ST_QUERY_COND_BY_NUMBER is treated as a query by id, and this choice
    // later decides how the start moves on.
    const bool bById = type != ST_QUERY_COND_BY_NUMBER;
    const uint16 nCommand = bById ? QD_CMD_ST_QUERY_TAGS_COND_V2 : QD_CMD_ST_QUERY_SPECIFY_PAGE_TAGS_COND_V2;
    RequestBuf request;
    std::vector<StatsTagPropV2UTF8> utf;
    if ((nRet = request.alloc(kCondRequestMax, nCommand, call.timeout())) != 0 ||
        (nRet = qd_api_stat_tag_v2::vector_resize(utf, *pTagCount)) != 0)
        return nRet;
    StatsTagQueryCondV2 query;
    query.nStartID = *pStartTagID;
    query.nTagCount = *pTagCount;
    // By id the next page starts after the last id received, so the ids come
    // whatever the caller's mask.
    query.nMask = bById ? (nPropMask | 1) : nPropMask;
    query.nItemCount = (uint16)nQueryItemCount;
    // The conditions are referred to, not copied, so the array has to stay alive until the packing
    // below is done.
    query.pItem = pQueryItems;
    int32 nBody = request.size() - QD_CMD_HEAD_API_LEN;
    if ((nRet = proto_pack_stat_query_cond_v2_c2s(&query, request.body(), &nBody)) != 0)
        return nRet;
    request.set_size(QD_CMD_HEAD_API_LEN + nBody);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::HostOnly, request, reply)) != 0)
        return nRet;
    if (reply.n < QD_RET_CODE_LEN)
        return kErrParseShort;
    // There are two failures to tell apart: nRet says that the reply could not be decoded, nErr is
    // the node's own result code from inside it.
    int32 nErr = 0;
    // Goes in as the number of records utf has room for and comes back as the number received.
    int32 nCount = *pTagCount;
    if ((nRet = proto_unpack_stat_query_cond_v2_s2c(reply.p, reply.n, &nErr, utf.data(), &nCount)) != 0)
        return nRet;
    if (nErr != 0)
        return nErr;
    // Converts with the caller's own mask, not the widened one sent to the node. If the caller
    // left out bit 0, the tag name fetched for paging does not show up in the records.
    const qd_api_stat_tag_v2::convert back(call.charset(), nPropMask);
    for (int32 i = 0; i < nCount; ++i) {
        // Cleared first, so fields outside the mask read as zero and not as whatever the caller's
        // array held from the page before. If a later record fails to convert, the earlier ones
        // have been written but the start and the count keep their old values.
        memset(&propV2[i], 0, sizeof(propV2[i]));
        if ((nRet = back.unicode_to_given(utf[i], propV2[i])) != 0)
            return nRet;
    }
    if (bById) {
        // An empty page is a normal end of the query: the start stays where it is and the count
        // becomes 0.
        if (nCount > 0) {
            // Read from utf and not from propV2, because the caller's mask may have kept the id
            // out of the converted record. With start 100 and a last id of 250 the next page
            // starts from 250; a last id of 100 is refused.
            const uint32 nLast = utf[nCount - 1].nTagID;
            // A page that does not move on would be asked for again forever.
            if (nLast <= *pStartTagID)
                return kErrStartBackwards;
            *pStartTagID = nLast;
        }
    } else {
        *pStartTagID += (uint32)nCount;
    }
    *pTagCount = nCount;
    return 0;
}

CQueryStTagsCondV2IT::CQueryStTagsCondV2IT(QDHANDLE hServer, std::vector<QueryTagPropItemUTF8> items,
                                           int64 nPropMask)
    : m_vecQueryItem(std::move(items)), m_nPropMask(nPropMask)
{
    // Assigned in the body because the member belongs to the base class.
    m_serverID = hServer;
}

int32 CQueryStTagsCondV2IT::GetItemsFromSrv(int32* pCount)
{
    // Without conditions the iterator reports an empty page and success and sends no request.
    if (m_vecQueryItem.empty()) {
        *pCount = 0;
        return 0;
    }
    // m_nStartID is passed by address and moved to the last id received, so the next call
    // continues from there. The stored conditions are passed directly, without the per-page copy
    // the first form makes, since this page function does not write to them.
    return st_query_tags_cond_v2_in(m_serverID, ST_QUERY_COND_BY_ID, m_vecQueryItem.data(),
                                    (int16)m_vecQueryItem.size(), &m_nStartID, pCount, m_items, m_nPropMask, 0);
}

CStQueryPageTagsCondV2IT::CStQueryPageTagsCondV2IT(QDHANDLE hServer, std::vector<QueryTagPropItemUTF8> items,
                                                   int64 nPropMask, uint32 nStartIndex, int32 nQueryTagNum)
    : CPageCondIT<StatsTagPropV2>(hServer, nStartIndex, nQueryTagNum),
      m_vecQueryItem(std::move(items)),
      m_nPropMask(nPropMask)
{
}

// Positional counterpart of GetItemsFromSrv: the start is an index supplied by the base class and
// grows by the number of records delivered, so start 20 with 50 records becomes 70.
int32 CStQueryPageTagsCondV2IT::FetchPage(uint32* pStartIndex, int32* pCount)
{
    if (m_vecQueryItem.empty()) {
        *pCount = 0;
        return 0;
    }
    return st_query_tags_cond_v2_in(m_serverID, ST_QUERY_COND_BY_NUMBER, m_vecQueryItem.data(),
                                    (int16)m_vecQueryItem.size(), pStartIndex, pCount, m_items, m_nPropMask, 0);
}

// ---- exports -------------------------------------------------------------------------

extern "C" {

int32 st_add_tag_v2(QDHANDLE hServer, const StatsTagPropV2* pTagProp, int64 nPropMask, int64 /*nExtPropMask*/)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pTagProp == nullptr)
        return kErrNullArg;
    // The whole record is checked before conversion, so the texts are judged in the caller's own
    // character set.
    if ((nRet = qd_api_stat_tag_v2::VerifyV2(nPropMask).add_tag(*pTagProp)) != 0)
        return nRet;
    return send_record(call, QD_CMD_ST_ADD_TAG_V2, *pTagProp, nPropMask,
                       [&](const StatsTagPropV2UTF8& utf, char* pBody, int32* pnLen) {
                           // The packer gets the same mask as the conversion, so the fields it
                           // selects are the ones filled in the twin.
                           return proto_pack_stat_add_tag_v2_c2s(nPropMask, &utf, pBody, pnLen);
                       });
}

int32 st_modify_tag_prop_v2(QDHANDLE hServer, uint32 nTagID, const StatsTagPropV2* pTagProp, int64 nPropMask,
                            int64 /*nExtPropMask*/)
{
    AdminCall call;
    // The record is checked ahead of the tag id here, so a call with both wrong gives 119501,
    // where st_modify_tag_prop gives 119512.
    int32 nRet = begin_tag_call(call, hServer, nTagID, pTagProp, true);
    if (nRet != 0)
        return nRet;
    // Has to come before the check and the sending, so that the checks, the conversion and the
    // packed mask all use the same reduced set of fields.
    qd_api_stat_tag_v2::detail::modify_prop_mask(nPropMask);
    if ((nRet = qd_api_stat_tag_v2::VerifyV2(nPropMask).modify_tag(*pTagProp)) != 0)
        return nRet;
    return send_record(call, QD_CMD_ST_MODIFY_TAG_PROP_V2, *pTagProp, nPropMask,
                       [&](const StatsTagPropV2UTF8& utf, char* pBody, int32* pnLen) {
                           return proto_pack_stat_modify_tag_v2_c2s(nTagID, nPropMask, &utf, pBody, pnLen);
                       });
}

int32 st_query_tag_prop_v2(QDHANDLE hServer, uint32 nTagID, StatsTagPropV2* pTagProp)
{
    AdminCall call;
    int32 nRet = begin_tag_call(call, hServer, nTagID, pTagProp, true);
    if (nRet != 0)
        return nRet;
    // Done before the request, so a caller whose query fails afterwards finds zeros and not an
    // older record.
    memset(pTagProp, 0, sizeof(*pTagProp));
    RequestBuf request;
    if ((nRet = request.alloc(QD_CMD_HEAD_API_LEN + 4, QD_CMD_ST_QUERY_TAG_PROP_V2, call.timeout())) != 0)
        return nRet;
    static_assert(QD_CMD_HEAD_API_LEN + 4 <= kPropQueryRequestMax, "the property query fits its bound");
    // The tag id is the entire body and the buffer was allocated to fit it, so the size needs no
    // correction.
    pack_value(&nTagID, 4, request.body(), false);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::HostOnly, request, reply)) != 0)
        return nRet;
    if (reply.n < QD_RET_CODE_LEN)
        return kErrParseShort;
    StatsTagPropV2UTF8 utf;
    int32 nErr = 0;
    if ((nRet = proto_unpack_stat_query_tag_prop_v2_s2c(kAllFields, reply.p, reply.n, &nErr, &utf)) != 0)
        return nRet;
    // The record is converted just when the node reports success; on a refusal the caller's record
    // stays cleared.
    if (nErr != 0)
        return nErr;
    // All fields are converted, as the query takes no mask.
    return qd_api_stat_tag_v2::convert(call.charset(), kAllFields).unicode_to_given(utf, *pTagProp);
}

int32 st_query_tag_num_cond_v2(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int32* pTagNum)
{
    int32 nRet = verify_param_query_tag_num(hServer, pQueryItems, nQueryItemNum, kStPropItemMaxID, pTagNum);
    if (nRet != 0)
        return nRet;
    // An empty list of conditions is an error here, while the iterators of this form answer it
    // with an empty page.
    if (nQueryItemNum == 0)
        return kErrItemCount;
    AdminCall call;
    if ((nRet = call.acquire(hServer)) != 0)
        return nRet;
    std::vector<QueryTagPropItemUTF8> items;
    // The caller's conditions are read into a UTF-8 vector, so the array passed in is not what
    // gets packed.
    if ((nRet = items_to_utf8(pQueryItems, nQueryItemNum, items)) != 0)
        return nRet;
    RequestBuf request;
    if ((nRet = request.alloc(kCondRequestMax, QD_CMD_ST_QUERY_TAG_NUM_COND_V2, call.timeout())) != 0)
        return nRet;
    // As in send_record, this starts as the room for the body and ends as its length.
    int32 nBody = request.size() - QD_CMD_HEAD_API_LEN;
    nRet = proto_pack_stat_query_tags_num_v2_c2s(items.data(), (uint16)items.size(), request.body(), &nBody);
    if (nRet != 0)
        return nRet;
    request.set_size(QD_CMD_HEAD_API_LEN + nBody);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::HostOnly, request, reply)) != 0)
        return nRet;
    if (reply.n < QD_RET_CODE_LEN)
        return kErrParseShort;
    int32 nErr = 0;
    int32 nCount = 0;
    if ((nRet = proto_unpack_stat_query_tag_num_v2_s2c(reply.p, reply.n, &nErr, &nCount)) != 0)
        return nRet;
    // *pTagNum is written after both the decoding and the node's own code have been found good, so
    // a failed call leaves it alone.
    if (nErr != 0)
        return nErr;
    *pTagNum = nCount;
    return 0;
}

int32 st_query_tags_cond_v2(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int64 nPropMask,
                            int64 /*nExtPropMask*/, QDHANDLE* pHIter)
{
    int32 nRet = VerifyTagCondQueryParam(hServer, pQueryItems, nQueryItemNum, pHIter, kStPropItemMaxID);
    if (nRet != 0)
        return nRet;
    std::vector<QueryTagPropItemUTF8> items;
    // Converting here means a condition that cannot be converted fails this call and not the first
    // fetch, and the work is not repeated for each page.
    if ((nRet = items_to_utf8(pQueryItems, nQueryItemNum, items)) != 0)
        return nRet;
    // The converted vector is moved into the iterator, which then owns it and needs nothing more
    // from the caller's array.
    return hand_out_iterator<CQueryStTagsCondV2IT>(pHIter, hServer, std::move(items), nPropMask);
}

int32 st_query_specify_page_tags_cond_v2(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                         int64 nPropMask, int64 /*nExtPropMask*/, uint32 nStartIndex,
                                         int32 nQueryTagNum, QDHANDLE* pHIter)
{
    int32 nRet = VerifyTagCondQueryParam(hServer, pQueryItems, nQueryItemNum, pHIter, kStPropItemMaxID);
    if (nRet != 0)
        return nRet;
    std::vector<QueryTagPropItemUTF8> items;
    if ((nRet = items_to_utf8(pQueryItems, nQueryItemNum, items)) != 0)
        return nRet;
    // The same UTF-8 conditions serve here, with the start index and the wanted number passed on
    // to the paging base class. No page is requested by this call itself.
    return hand_out_iterator<CStQueryPageTagsCondV2IT>(pHIter, hServer, std::move(items), nPropMask, nStartIndex,
                                                       nQueryTagNum);
}

}  // extern "C"
