// Property and mask checks of point, alarm, calculated and SPC tags and of
// the cloud and big-data sync registrations: the bits an add must carry,
// the bits a modify may not change, and the rule of each property whose
// bit is set.
#include "CalcFilterExpr.h"
#include "VerifyRules.h"

namespace qd3 {
namespace api {

using detail::field_text;
using namespace verify_rules;

namespace {

// Common bits no modify may change: name, change date, changer, creation
// date, creator, id, type and class.
const int64 kModifyFixedCommon = 0x206018D;
const int64 kModifyFixedAm = 0x500;      // source tag, automatic acknowledgement
const int64 kModifyFixedSt = 0x381F7FF;  // all but scan period and the sampling/conversion/filter-fail bits
const int64 kModifyFixedCa = 0x79;       // mode, history, start and end dates, end flag
const int64 kModifyFixedSpc = 0x4D;      // source tag, chart type, trigger mode, automatic acknowledgement

// The first required bit missing from mask, with its code; 0 when all are there.
struct Required {
    // Selects the mask in which the bit is looked up: true for nExtMask, false for nCommMask. The
    // bit number alone would be ambiguous, since both masks are read through the same Has.
    bool ext;
    int bit;
    int32 code;
};

// N is deduced from the table, so a row added to a caller's req array is tested without a separate
// count to keep in step. Presence of bits is the sole concern here; the values behind them are
// judged by the verify_add_tag functions.
template <size_t N>
int32 FirstMissing(const QD3Mask& mask, const Required (&req)[N])
{
    // Table order decides which code is reported: when two required bits are missing, the caller
    // sees the code of the row listed first.
    for (const Required& r : req)
        if (!Has(r.ext ? mask.nExtMask : mask.nCommMask, r.bit))
            return r.code;
    return 0;
}

// Not-a-number passes: only a value that compares below zero fails.
int32 NotNegative(double v, int32 code)
{
    // Both int32 and float arguments widen to double without loss, so one helper serves both kinds
    // of property. Zero passes, and so does negative zero.
    return v < 0 ? code : 0;
}

}  // namespace

// ---- mask requirements of an add

int32 Verify::verify_mask_add_pt(const QD3Mask& mask)
{
    static const Required req[] = {{false, QD3_COMM_PROP_TAG_NAME, EC_VERIFY_MASK_NAME},
                                   {false, QD3_COMM_PROP_TAG_TYPE, EC_VERIFY_MASK_TYPE}};
    return FirstMissing(mask, req);
}

int32 Verify::verify_mask_add_am(const QD3Mask& mask)
{
    // No type bit is demanded of an alarm tag. When the bit is set anyway, verify_add_tag_am still
    // tests the type's range.
    static const Required req[] = {{false, QD3_COMM_PROP_TAG_NAME, EC_VERIFY_MASK_NAME},
                                   {true, QD3_AM_EXT_PROP_SOURCE_TAG, EC_VERIFY_MASK_SOURCE_TAG}};
    return FirstMissing(mask, req);
}

int32 Verify::verify_mask_add_ca(const QD3Mask& mask)
{
    // The period bit is demanded in both calculation modes, although verify_add_tag_ca looks at
    // the period's value for polling alone. A missing bit gives the same code as a period that is
    // not positive.
    static const Required req[] = {{false, QD3_COMM_PROP_TAG_NAME, EC_VERIFY_MASK_NAME},
                                   {false, QD3_COMM_PROP_TAG_TYPE, EC_VERIFY_MASK_TYPE},
                                   {true, QD3_CA_EXT_PROP_CALC_MODE, EC_VERIFY_CA_MASK_MODE},
                                   {true, QD3_CA_EXT_PROP_CALC_PERIOD, EC_VERIFY_CA_PERIOD},
                                   {true, QD3_CA_EXT_PROP_CALC_EXPR, EC_VERIFY_CA_MASK_EXPR}};
    return FirstMissing(mask, req);
}

int32 Verify::verify_mask_add_spc(const QD3Mask& mask)
{
    // The rule bit stands for a whole group of fields: limit tag names, default limits and the
    // eight rules, which verify_spc_rule checks together.
    static const Required req[] = {{false, QD3_COMM_PROP_TAG_NAME, EC_VERIFY_MASK_NAME},
                                   {true, QD3_SPC_EXT_PROP_SOURCE_TAG_NAME, EC_VERIFY_SPC_MASK_SOURCE},
                                   {true, QD3_SPC_EXT_PROP_CTRL_CHART_TYPE, EC_VERIFY_SPC_MASK_CHART},
                                   {true, QD3_SPC_EXT_PROP_RULE, EC_VERIFY_SPC_MASK_RULE}};
    return FirstMissing(mask, req);
}

int32 Verify::verify_mask_add_cloud_qel(const QD3Mask& mask)
{
    // A registration keeps its bits in the common mask, hence false in each row. Period and
    // deviation share one code, so that code does not tell which of the two is missing.
    static const Required req[] = {{false, QD3_CLOUD_PROP_TAG_NAME, EC_VERIFY_MASK_NAME},
                                   {false, QD3_CLOUD_PROP_SYNC, EC_VERIFY_CLOUD_MASK_SYNC},
                                   {false, QD3_CLOUD_PROP_PERIOD, EC_VERIFY_CLOUD_MASK_PERIOD},
                                   {false, QD3_CLOUD_PROP_COMP_DEV, EC_VERIFY_CLOUD_MASK_PERIOD}};
    return FirstMissing(mask, req);
}

// ---- pruning of a modify's mask copy

void Verify::pruning_mask_modify_pt(QD3Mask& mask)
{
    // Fixed bits are dropped silently, not refused: a modify that sets them goes on, and the
    // checks behind those bits are skipped. A common mask of 0x206018F becomes 0x2. The caller's
    // mask is changed in place, so it has to be a copy if the original is still needed.
    mask.nCommMask &= ~kModifyFixedCommon;
}

void Verify::pruning_mask_modify_am(QD3Mask& mask)
{
    mask.nCommMask &= ~kModifyFixedCommon;
    // Bits outside the constant survive, for example 0x700 becomes 0x200. Dead bands and
    // test/action pairs therefore still reach verify_add_tag_am.
    mask.nExtMask &= ~kModifyFixedAm;
}

void Verify::pruning_mask_modify_st(QD3Mask& mask)
{
    mask.nCommMask &= ~kModifyFixedCommon;
    // A bit such as 0x800, which the constant leaves out, stays set and keeps its check in
    // verify_add_tag_st.
    mask.nExtMask &= ~kModifyFixedSt;
}

void Verify::pruning_mask_modify_ca(QD3Mask& mask)
{
    mask.nCommMask &= ~kModifyFixedCommon;
    // Clearing the mode's bit does not hide nCalcMode: verify_add_tag_ca still reads it from the
    // record to choose between the polling and notify rules. An extended mask of 0x7F becomes
    // 0x06.
    mask.nExtMask &= ~kModifyFixedCa;
}

void Verify::pruning_mask_modify_spc(QD3Mask& mask)
{
    mask.nCommMask &= ~kModifyFixedCommon;
    // The rule bit is not among the fixed ones, so a modify that sets it goes through the full
    // verify_spc_rule.
    mask.nExtMask &= ~kModifyFixedSpc;
}

// ---- single values

int32 Verify::verify_comp_dev(float fCompDev) { return NotNegative(fCompDev, EC_VERIFY_COMP_DEV); }
int32 Verify::verify_comp_max_time(int32 nCompMaxTime) { return NotNegative(nCompMaxTime, EC_VERIFY_COMP_MAX_TIME); }
int32 Verify::verify_exc_max_time(int32 nExcMaxTime) { return NotNegative(nExcMaxTime, EC_VERIFY_EXC_MAX_TIME); }
int32 Verify::verify_exc_dev(float fExcDev) { return NotNegative(fExcDev, EC_VERIFY_EXC_DEV); }
int32 Verify::verify_span(float fSpan) { return NotNegative(fSpan, EC_VERIFY_SPAN); }
int32 Verify::verify_time_dead_band(int32 n) { return NotNegative(n, EC_VERIFY_TIME_DEAD_BAND); }
int32 Verify::verify_value_dead_band(float f) { return NotNegative(f, EC_VERIFY_VALUE_DEAD_BAND); }
int32 Verify::verify_cloudqel_compdev(float comp_dev) { return NotNegative(comp_dev, EC_VERIFY_CLOUD_COMP_DEV); }

int32 Verify::verify_comp_type(QD3_COMP_TYPE nCompType)
{
    return nCompType == QD3_COMP_TYPE_NO || nCompType == QD3_COMP_TYPE_SDT ? 0 : EC_VERIFY_COMP_TYPE;
}

int32 Verify::verify_tag_type(QD3_TAG_TYPE nTagType)
{
    // Both ends belong to the range. The test is on the number alone, so a value added between MIN
    // and MAX is accepted without a change here.
    return nTagType >= QD3_TAG_TYPE_MIN && nTagType <= QD3_TAG_TYPE_MAX ? 0 : EC_VERIFY_TAG_TYPE;
}

int32 Verify::verify_calc_mode(QD3_CALC_MODE nCalcMode)
{
    return nCalcMode == QD3_CALC_MODE_POLL || nCalcMode == QD3_CALC_MODE_NOTIFY ? 0 : EC_VERIFY_CA_MODE;
}

int32 Verify::verify_calc_period(int32 nCalcPeriod)
{
    // Zero is refused along with negative values, unlike the limits checked by NotNegative, where
    // zero passes.
    return nCalcPeriod > 0 ? 0 : EC_VERIFY_CA_PERIOD;
}

int32 Verify::verify_calc_expr(const std::string& expr)
{
    // The expression parser's own code is handed back unchanged. Statistics tags use this same
    // check for their filter expression.
    return expr::C3CalcFilterExpr::verify(expr);
}

int32 Verify::verify_spc_ctrl_chart_type(QD3_SPC_CTRL_CHART_TYPE n)
{
    return n >= QD3_SPC_CTRL_CHART_TYPE_MIN && n <= QD3_SPC_CTRL_CHART_TYPE_MAX ? 0 : EC_VERIFY_SPC_CHART_TYPE;
}

int32 Verify::verify_spc_trigger_mode(QD3_SPC_TRIGGER_MODE n)
{
    // A single trigger mode is accepted, so this is an equality test and not a range.
    return n == QD3_SPC_TRIGGER_MODE_TRIGGER ? 0 : EC_VERIFY_SPC_TRIGGER_MODE;
}

int32 Verify::verify_spc_sample_size(int32 n) { return n > 0 ? 0 : EC_VERIFY_SPC_SAMPLE_SIZE; }
int32 Verify::verify_spc_sample_interval(int32 n) { return n > 0 ? 0 : EC_VERIFY_SPC_SAMPLE_INTERVAL; }

// Answers true for a good count instead of returning an error code, because verify_spc_rule
// attaches a different code for each rule and, in rules 5 and 6, for M and N.
bool Verify::verify_spc_rule_nrule(uint32 n)
{
    return n >= QD3_SPC_RULE_M_N_VALUE_MIN && n <= QD3_SPC_RULE_M_N_VALUE_MAX;
}

int32 Verify::verify_cloudqel_sync(uint32 sync)
{
    return sync == 0 || sync == 1 ? 0 : EC_VERIFY_CLOUD_SYNC;
}

int32 Verify::verify_cloudqel_period(uint32)
{
    return 0;
}

// A test and its action must be set together or left out together. For k = 2 the bits TEST1 + 1
// and ACTION1 + 1 are compared; if one is set without the other, the mask is refused. The
// arithmetic relies on the four test bits, and likewise the four action bits, having consecutive
// numbers.
int32 Verify::verify_mask_am_test_action(int64 nExtMask)
{
    for (int k = 1; k <= 4; ++k)
        if (Has(nExtMask, QD3_AM_EXT_PROP_TEST1 + k - 1) != Has(nExtMask, QD3_AM_EXT_PROP_ACTION1 + k - 1))
            return EC_VERIFY_TEST_ACTION;
    return 0;
}

// ---- point tags

int32 Verify::verify_add_tag_pt(const QD3Mask& mask, const QD3PtTagProp& prop) const
{
    // A field is looked at when its bit is set; a bad value behind a clear bit passes unnoticed.
    // That is what lets a modify share this function with an add.
    const int64 comm = mask.nCommMask;
    if (Has(comm, QD3_COMM_PROP_TAG_NAME))
        QD3_VERIFY_TRY(TagNameField(*this, prop.szTagName));
    if (Has(comm, QD3_COMM_PROP_DESCRIPTOR))
        QD3_VERIFY_TRY(verify_string(field_text(prop.szDescriptor), 1024, EC_VERIFY_TAG_DESC));
    if (Has(comm, QD3_COMM_PROP_COMP_DEV))
        QD3_VERIFY_TRY(verify_comp_dev(prop.fCompDev));
    if (Has(comm, QD3_COMM_PROP_COMP_MAX_TIME))
        QD3_VERIFY_TRY(verify_comp_max_time(prop.nCompMaxTime));
    // The value is checked first, then its fit with the tag type. The second test needs the type
    // bit as well, since nTagType carries no promise without it; a modify whose type bit was
    // pruned skips it.
    if (Has(comm, QD3_COMM_PROP_COMP_TYPE)) {
        QD3_VERIFY_TRY(verify_comp_type(prop.nCompType));
        // Strings and blobs are not compressed by deviation.
        if (prop.nCompType == QD3_COMP_TYPE_SDT && Has(comm, QD3_COMM_PROP_TAG_TYPE) &&
            (prop.nTagType == QD3_TAG_TYPE_STRING || prop.nTagType == QD3_TAG_TYPE_BLOB))
            return EC_VERIFY_COMP_TYPE;
    }
    if (Has(comm, QD3_COMM_PROP_EXC_MAX_TIME))
        QD3_VERIFY_TRY(verify_exc_max_time(prop.nExcMaxTime));
    if (Has(comm, QD3_COMM_PROP_EXC_DEV))
        QD3_VERIFY_TRY(verify_exc_dev(prop.fExcDev));
    // The first argument of verify_access tells the two properties apart: true for record access
    // here, false for tag access below.
    if (Has(comm, QD3_COMM_PROP_REC_ACCESS))
        QD3_VERIFY_TRY(verify_access(true, prop.nRecAccess));
    if (Has(comm, QD3_COMM_PROP_SPAN))
        QD3_VERIFY_TRY(verify_span(prop.fSpan));
    if (Has(comm, QD3_COMM_PROP_TAG_ACCESS))
        QD3_VERIFY_TRY(verify_access(false, prop.nTagAccess));
    if (Has(comm, QD3_COMM_PROP_TAG_TYPE))
        return verify_tag_type(prop.nTagType);
    return 0;
}

// ---- alarm tags

int32 Verify::verify_add_tag_am(const QD3Mask& mask, const QD3AlarmTagProp& prop) const
{
    // The common fields go through the helper that calculated, SPC and statistics tags use too; a
    // failure there ends the check before any extended bit is read.
    QD3_VERIFY_TRY(NameAndAccess(*this, mask.nCommMask, prop));
    if (Has(mask.nCommMask, QD3_COMM_PROP_TAG_TYPE))
        QD3_VERIFY_TRY(verify_tag_type(prop.nTagType));
    const int64 ext = mask.nExtMask;
    if (Has(ext, QD3_AM_EXT_PROP_SOURCE_TAG))
        QD3_VERIFY_TRY(TagNameField(*this, prop.szSourceTagName));
    // Runs without a bit of its own, so it binds a modify too: changing the second test means
    // setting the second action's bit as well.
    QD3_VERIFY_TRY(verify_mask_am_test_action(ext));
    if (Has(ext, QD3_AM_EXT_PROP_TIME_DEADBAND))
        QD3_VERIFY_TRY(verify_time_dead_band(prop.nTimeDeadBand));
    if (Has(ext, QD3_AM_EXT_PROP_VALUE_DEADBAND))
        return verify_value_dead_band(prop.fValueDeadBand);
    return 0;
}

// ---- calculated tags

int32 Verify::verify_add_tag_ca(const QD3Mask& mask, const QD3CalcTagProp& prop) const
{
    QD3_VERIFY_TRY(NameAndAccess(*this, mask.nCommMask, prop));
    // Results of a calculation are limited to two types, a narrower set than verify_tag_type
    // allows, so that range check is not needed here.
    if (Has(mask.nCommMask, QD3_COMM_PROP_TAG_TYPE) && prop.nTagType != QD3_TAG_TYPE_INT32 &&
        prop.nTagType != QD3_TAG_TYPE_FLOAT64)
        return EC_VERIFY_TAG_TYPE;
    const int64 ext = mask.nExtMask;
    // The mode decides the rules below even when a modify leaves it out:
    // the record's value is taken as the mode in force.
    const bool poll = prop.nCalcMode == QD3_CALC_MODE_POLL;
    // A mode that is neither value leaves both flags false, and the rules depending on them are
    // skipped. If the mode bit is set, the next check refuses such a record.
    const bool notify = prop.nCalcMode == QD3_CALC_MODE_NOTIFY;
    if (Has(ext, QD3_CA_EXT_PROP_CALC_MODE))
        QD3_VERIFY_TRY(verify_calc_mode(prop.nCalcMode));
    // In notify mode the period is not examined, so a zero there passes.
    if (Has(ext, QD3_CA_EXT_PROP_CALC_PERIOD) && poll)
        QD3_VERIFY_TRY(verify_calc_period(prop.nCalcPeriod));
    if (Has(ext, QD3_CA_EXT_PROP_CALC_EXPR))
        QD3_VERIFY_TRY(verify_calc_expr(field_text(prop.szCalcExpr)));
    // The source tag name matters when notifications drive the calculation; in polling mode its
    // content is ignored even if the bit is set.
    if (Has(ext, QD3_CA_EXT_PROP_SOURCE_TAG) && notify)
        QD3_VERIFY_TRY(TagNameField(*this, prop.szSourceTagName));
    // Takes three conditions to refuse: the bit, the flag and notify mode. A record that sets the
    // bit with the flag false passes.
    if (Has(ext, QD3_CA_EXT_PROP_CALC_HISTORY) && prop.bCalcHistory && notify)
        return EC_VERIFY_CA_HISTORY_NOTIFY;
    return 0;
}

// ---- SPC tags

int32 Verify::verify_spc_rule(const QD3SpcTagProp& prop) const
{
    // The three control limit names are checked whatever they hold, while the specification limits
    // and the reset tag below may be left empty.
    QD3_VERIFY_TRY(TagNameField(*this, prop.szUCLTagName));
    QD3_VERIFY_TRY(TagNameField(*this, prop.szCLTagName));
    QD3_VERIFY_TRY(TagNameField(*this, prop.szLCLTagName));
    // The loop walks over addresses of the arrays, which keeps their size for TagNameField. The
    // three fields must therefore have the same array type, or the list does not compile.
    for (const auto* optional : {&prop.szUSLTagName, &prop.szLSLTagName, &prop.szResetTagName})
        if ((*optional)[0] != '\0')
            QD3_VERIFY_TRY(TagNameField(*this, *optional));
    // Equal limits pass; a comparison with a not-a-number passes.
    if (prop.dCLDefaultVaule > prop.dUCLDefaultValue || prop.dLCLDefaultValue > prop.dCLDefaultVaule)
        return EC_VERIFY_SPC_LIMITS;

    // Flag, count and code sit side by side so that the loop can report which rule failed. Counts
    // of disabled rules are ignored, whatever they hold.
    const struct {
        bool enabled;
        uint32 count;
        int32 code;
    } single[] = {{prop.bRule1, prop.nRule1M, EC_VERIFY_SPC_RULE1}, {prop.bRule2, prop.nRule2M, EC_VERIFY_SPC_RULE2},
                  {prop.bRule3, prop.nRule3M, EC_VERIFY_SPC_RULE3}, {prop.bRule4, prop.nRule4M, EC_VERIFY_SPC_RULE4}};
    for (const auto& r : single)
        if (r.enabled && !verify_spc_rule_nrule(r.count))
            return r.code;
    // Rules 5 and 6 take M of at least N.
    const struct {
        bool enabled;
        uint32 m, n;
        int32 codeM, codeN;
    } pairs[] = {{prop.bRule5, prop.nRule5M, prop.nRule5N, EC_VERIFY_SPC_RULE5_M, EC_VERIFY_SPC_RULE5_N},
                 {prop.bRule6, prop.nRule6M, prop.nRule6N, EC_VERIFY_SPC_RULE6_M, EC_VERIFY_SPC_RULE6_N}};
    // M is tested first, then N. With both counts in range, M = 3 and N = 4 gives N's code, while
    // M = 3 and N = 3 passes.
    for (const auto& r : pairs) {
        if (!r.enabled)
            continue;
        if (!verify_spc_rule_nrule(r.m))
            return r.codeM;
        if (!verify_spc_rule_nrule(r.n) || r.m < r.n)
            return r.codeN;
    }
    // Rules 7 and 8 come after the loops, so the code returned belongs to the lowest-numbered rule
    // that fails.
    if (prop.bRule7 && !verify_spc_rule_nrule(prop.nRule7M))
        return EC_VERIFY_SPC_RULE7;
    if (prop.bRule8 && !verify_spc_rule_nrule(prop.nRule8M))
        return EC_VERIFY_SPC_RULE8;
    return 0;
}

int32 Verify::verify_add_tag_spc(const QD3Mask& mask, const QD3SpcTagProp& prop) const
{
    QD3_VERIFY_TRY(NameAndAccess(*this, mask.nCommMask, prop));
    if (Has(mask.nCommMask, QD3_COMM_PROP_TAG_TYPE) && prop.nTagType != QD3_TAG_TYPE_DIGITAL)
        return EC_VERIFY_TAG_TYPE;
    const int64 ext = mask.nExtMask;
    if (Has(ext, QD3_SPC_EXT_PROP_SOURCE_TAG_NAME))
        QD3_VERIFY_TRY(TagNameField(*this, prop.szSourceTagName));
    if (Has(ext, QD3_SPC_EXT_PROP_CTRL_CHART_TYPE))
        QD3_VERIFY_TRY(verify_spc_ctrl_chart_type(prop.nCtrlChartType));
    if (Has(ext, QD3_SPC_EXT_PROP_TRIGGER_MODE))
        QD3_VERIFY_TRY(verify_spc_trigger_mode(prop.nTriggerMode));
    if (Has(ext, QD3_SPC_EXT_PROP_SAMPLE_SIZE))
        QD3_VERIFY_TRY(verify_spc_sample_size(prop.nSampleSize));
    if (Has(ext, QD3_SPC_EXT_PROP_SAMPLE_INTERVAL))
        QD3_VERIFY_TRY(verify_spc_sample_interval(prop.nSampleInterval));
    // One bit covers the whole rule group, so a modify that touches a single limit or count must
    // fill in the other fields of the group too.
    if (Has(ext, QD3_SPC_EXT_PROP_RULE))
        return verify_spc_rule(prop);
    return 0;
}

// ---- cloud and big-data sync registrations

namespace {

// Name, sync mode, period and deviation, the bits of the common mask; the
// bit numbers are the same in both registrations.
template <class R>
int32 SyncRegistration(const Verify& v, const QD3Mask& mask, const R& prop)
{
    // The extended mask is not read for a registration.
    const int64 comm = mask.nCommMask;
    if (Has(comm, QD3_CLOUD_PROP_TAG_NAME))
        QD3_VERIFY_TRY(TagNameField(v, prop.szTagName));
    if (Has(comm, QD3_CLOUD_PROP_SYNC))
        QD3_VERIFY_TRY(Verify::verify_cloudqel_sync(prop.sync));
    if (Has(comm, QD3_CLOUD_PROP_PERIOD))
        QD3_VERIFY_TRY(Verify::verify_cloudqel_period(prop.period));
    if (Has(comm, QD3_CLOUD_PROP_COMP_DEV))
        return Verify::verify_cloudqel_compdev(prop.comp_dev);
    return 0;
}

}  // namespace

int32 Verify::verify_add_tag_cloud_qel(const QD3Mask& mask, const QD3CloudTagProp& prop) const
{
    return SyncRegistration(*this, mask, prop);
}

int32 Verify::verify_add_tag_big_data_qel(const QD3Mask& mask, const QD3BigDataTagProp& prop) const
{
    // SyncRegistration tests the cloud bit numbers for both record types. If the big-data numbers
    // drifted apart from them, a big-data mask would be read wrongly, so the build stops here
    // instead.
    static_assert(int(QD3_BIG_DATA_PROP_TAG_NAME) == int(QD3_CLOUD_PROP_TAG_NAME) &&
                      int(QD3_BIG_DATA_PROP_SYNC) == int(QD3_CLOUD_PROP_SYNC) &&
                      int(QD3_BIG_DATA_PROP_PERIOD) == int(QD3_CLOUD_PROP_PERIOD) &&
                      int(QD3_BIG_DATA_PROP_COMP_DEV) == int(QD3_CLOUD_PROP_COMP_DEV),
                  "the sync registrations share their first bits");
    return SyncRegistration(*this, mask, prop);
}

// ---- modifies: the add rules on the pruned mask

int32 Verify::verify_modify_tag_pt(const QD3Mask* mask, const QD3PtTagProp& prop) const
{
    // The mask must be non-null and already pruned by pruning_mask_modify_pt; nothing is cleared
    // here. Left unpruned, the fixed properties would be checked as if they were being changed.
    return verify_add_tag_pt(*mask, prop);
}

int32 Verify::verify_modify_tag_am(const QD3Mask* mask, const QD3AlarmTagProp& prop) const
{
    return verify_add_tag_am(*mask, prop);
}

int32 Verify::verify_modify_tag_st(const QD3Mask* mask, const QD3StatsTagProp& prop) const
{
    return verify_add_tag_st(*mask, prop);
}

int32 Verify::verify_modify_tag_ca(const QD3Mask* mask, const QD3CalcTagProp& prop) const
{
    // The record has to carry the tag's current mode, since the period, source and history rules
    // read it whatever the mask says.
    return verify_add_tag_ca(*mask, prop);
}

int32 Verify::verify_modify_tag_spc(const QD3Mask* mask, const QD3SpcTagProp& prop) const
{
    return verify_add_tag_spc(*mask, prop);
}

}  // namespace api
}  // namespace qd3
