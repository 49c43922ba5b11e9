// Batch checks of the tag adds and modifies of every family: the count, the
// arrays, each item by its family's rules, and names repeated in a batch.
// They also preset the per-item codes the operation fills later.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "Log.h"
#include "VerifyRules.h"
#include "api_codes.h"

namespace qd3 {
namespace api {

using detail::field_text;
using verify_rules::AnyNull;

namespace {

// Step common to every add: the count, the arrays, the presets, then each
// item by check(prop, mask) and by the names accepted before it. The first
// of two equal names (the caller's bytes, letter case counting) is the one
// kept. refused(prop, code) hears of every item that is not accepted.
// The tag families hand an id array (required); the sync registrations none.
template <class Prop, class Check, class Refused>
int32 AddBatch(int32 nTagNum, const Prop* props, const QD3Mask* masks, bool withIds, uint32* ids, int32* errs,
               Check check, Refused refused)
{
    // The count is tested before the pointers, so a count of 0 with null arrays gives
    // EC_VERIFY_ADD_COUNT, not EC_QD3_NULL_ARG. A positive count is also what makes the pointer
    // arithmetic and the size cast below valid. nMAX_ADD_TAG_NUM itself is still accepted.
    if (nTagNum < 1 || nTagNum > nMAX_ADD_TAG_NUM)
        return EC_VERIFY_ADD_COUNT;
    // A null id array is an error only when withIds is set; the two sync registrations pass
    // nullptr here on purpose. Up to this point none of the caller's arrays has been written.
    if (AnyNull(props, masks, errs) || (withIds && ids == nullptr))
        return EC_QD3_NULL_ARG;
    // An accepted item still holds this preset when the function returns, because only refused
    // items are given a code of their own below. The preset in a slot is therefore no sign that
    // the item broke a rule.
    std::fill(errs, errs + nTagNum, EC_QD3_ITEM_FAILED);
    if (withIds)
        std::fill(ids, ids + nTagNum, 0u);

    // Holds only the names of items that passed, so its size is also the number of accepted items
    // that the return value depends on. Reserving nTagNum places avoids rehashing while the loop
    // inserts.
    std::unordered_set<std::string> accepted;
    accepted.reserve(static_cast<size_t>(nTagNum));
    for (int32 i = 0; i < nTagNum; ++i) {
        // The rules run first, and the name is inserted only if they return 0, so a refused item
        // does not claim its name. With three items all named "A" of which the first breaks a
        // rule, the first gets that rule's code, the second is accepted and the third gets
        // EC_VERIFY_NAME_TWICE.
        int32 rc = check(props[i], masks[i]);
        if (rc == 0 && !accepted.insert(field_text(props[i].szTagName)).second)
            rc = EC_VERIFY_NAME_TWICE;
        // A refused item does not end the batch; the loop goes on so that each item gets its own
        // verdict.
        if (rc != 0) {
            errs[i] = rc;
            refused(props[i], rc);
        }
    }
    // One accepted item is enough for 0, so a caller has to read errs as well to learn which items
    // were refused. Two refusals out of three give 0; three out of three give EC_QD3_ITEM_FAILED.
    return accepted.empty() ? EC_QD3_ITEM_FAILED : 0;
}

// The add of a tag family: its mask rule, then its property rule on the
// caller's own mask.
template <class Prop, class MaskRule, class PropRule>
int32 FamilyAdd(int32 nTagNum, const Prop* props, const QD3Mask* masks, uint32* ids, int32* errs,
                MaskRule maskRule, PropRule propRule)
{
    // AddBatch hands over the record and then the mask, while the family rules take the mask
    // first; the lambda swaps them. Capturing the rules by reference is fine because AddBatch
    // calls them only before it returns. Refusals need no extra report here, so the last argument
    // does nothing.
    return AddBatch(
        nTagNum, props, masks, true, ids, errs,
        [&](const Prop& prop, const QD3Mask& mask) {
            // The property rule runs only on a mask that passed, so an item that breaks both
            // reports the mask's code.
            const int32 rc = maskRule(mask, prop);
            return rc != 0 ? rc : propRule(mask, prop);
        },
        [](const Prop&, int32) {});
}

// Step common to every modify: the count, the arrays, the presets, the
// mask copies; then each copy pruned and the item checked against it.
template <class Prop, class Prune, class Check>
int32 ModifyBatch(int32 nTagNum, const uint32* ids, const Prop* props, const QD3Mask* masks, int32* errs,
                  std::vector<QD3Mask>& vecMask, Prune prune, Check check)
{
    // Only the lower bound is tested; the limit that applies to adds is not used for modifies.
    if (nTagNum <= 0)
        return EC_VERIFY_TAG_COUNT;
    if (AnyNull(props, masks, ids, errs))
        return EC_QD3_NULL_ARG;
    std::fill(errs, errs + nTagNum, EC_QD3_ITEM_FAILED);
    // All masks are copied before the first item is checked, which replaces whatever vecMask held
    // and leaves the caller's const array as it was. The vector is not resized after this, so the
    // element addresses handed to check stay valid.
    vecMask.assign(masks, masks + nTagNum);
    for (int32 i = 0; i < nTagNum; ++i) {
        // Pruning has to come before the check, because the check judges the pruned mask. The same
        // pruned copy stays in vecMask for the caller to go on with.
        prune(vecMask[i]);
        const int32 rc = check(&vecMask[i], props[i]);
        // Unlike an add, a modify stops at the first bad item and returns that item's code, while
        // errs keeps its presets. If item 2 of 5 fails (counting from 0), masks 0 to 2 are pruned
        // and masks 3 and 4 are still plain copies.
        if (rc != 0)
            return rc;
    }
    return 0;
}

}  // namespace

// ---- adds

int32 Verify::verify_pt3_add_tags(int32 nTagNum, const QD3PtTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                  const char*, uint32* pTagIDArray, int32* pErrCodeArray) const
{
    // The unnamed text argument is not looked at, so a null there passes. This holds for each of
    // the five tag families.
    return FamilyAdd(
        nTagNum, pTagPropArray, pMaskArray, pTagIDArray, pErrCodeArray,
        [](const QD3Mask& m, const QD3PtTagProp&) { return verify_mask_add_pt(m); },
        [this](const QD3Mask& m, const QD3PtTagProp& p) { return verify_add_tag_pt(m, p); });
}

int32 Verify::verify_am3_add_tags(int32 nTagNum, const QD3AlarmTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                  const char*, uint32* pTagIDArray, int32* pErrCodeArray) const
{
    return FamilyAdd(
        nTagNum, pTagPropArray, pMaskArray, pTagIDArray, pErrCodeArray,
        [](const QD3Mask& m, const QD3AlarmTagProp&) { return verify_mask_add_am(m); },
        [this](const QD3Mask& m, const QD3AlarmTagProp& p) { return verify_add_tag_am(m, p); });
}

int32 Verify::verify_st3_add_tags(int32 nTagNum, const QD3StatsTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                  const char*, uint32* pTagIDArray, int32* pErrCodeArray) const
{
    // The statistics mask rule is the one that also needs the property record, which is why
    // FamilyAdd passes the record to every mask rule and the other families ignore it.
    return FamilyAdd(
        nTagNum, pTagPropArray, pMaskArray, pTagIDArray, pErrCodeArray,
        [](const QD3Mask& m, const QD3StatsTagProp& p) { return verify_mask_add_st(m, p); },
        [this](const QD3Mask& m, const QD3StatsTagProp& p) { return verify_add_tag_st(m, p); });
}

int32 Verify::verify_ca3_add_tags(int32 nTagNum, const QD3CalcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                  const char*, uint32* pTagIDArray, int32* pErrCodeArray) const
{
    return FamilyAdd(
        nTagNum, pTagPropArray, pMaskArray, pTagIDArray, pErrCodeArray,
        [](const QD3Mask& m, const QD3CalcTagProp&) { return verify_mask_add_ca(m); },
        [this](const QD3Mask& m, const QD3CalcTagProp& p) { return verify_add_tag_ca(m, p); });
}

int32 Verify::verify_spc3_add_tags(int32 nTagNum, const QD3SpcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                   const char*, uint32* pTagIDArray, int32* pErrCodeArray) const
{
    return FamilyAdd(
        nTagNum, pTagPropArray, pMaskArray, pTagIDArray, pErrCodeArray,
        [](const QD3Mask& m, const QD3SpcTagProp&) { return verify_mask_add_spc(m); },
        [this](const QD3Mask& m, const QD3SpcTagProp& p) { return verify_add_tag_spc(m, p); });
}

int32 Verify::verify_cloudsyn_qel_add_tags(int32 nTagNum, const QD3CloudTagProp* pTagPropArray,
                                           const QD3Mask* pMaskArray, int32* pErrCodeArray) const
{
    // Goes to AddBatch directly because FamilyAdd always demands an id array. The lambda keeps the
    // same order, the mask rule and then the property rule.
    return AddBatch(
        nTagNum, pTagPropArray, pMaskArray, false, nullptr, pErrCodeArray,
        [this](const QD3CloudTagProp& p, const QD3Mask& m) {
            const int32 rc = verify_mask_add_cloud_qel(m);
            return rc != 0 ? rc : verify_add_tag_cloud_qel(m, p);
        },
        [](const QD3CloudTagProp&, int32) {});
}

int32 Verify::verify_big_data_syn_qel_add_tags(int32 nTagNum, const QD3BigDataTagProp* pTagPropArray,
                                               const QD3Mask* pMaskArray, int32* pErrCodeArray) const
{
    // There is no separate mask step here; a single call judges the mask and the record together.
    return AddBatch(
        nTagNum, pTagPropArray, pMaskArray, false, nullptr, pErrCodeArray,
        [this](const QD3BigDataTagProp& p, const QD3Mask& m) { return verify_add_tag_big_data_qel(m, p); },
        [this](const QD3BigDataTagProp& p, int32 rc) {
            // The handle is loaded once, so the null test and the write use the same value. With
            // no log open nothing is written, but the code is in errs either way. Repeated names
            // are logged too, since AddBatch reports them through the same callback.
            if (LogFileHandle h = log.load(std::memory_order_acquire))
                log_write_msg(h, API_LL_DEBUG, "big_data_qel_add_tag %s error %d", field_text(p.szTagName).c_str(),
                              rc);
        });
}

// ---- modifies

int32 Verify::verify_pt3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                          const QD3PtTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                          int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const
{
    // The pruning function and the check must belong to the same family, as the check relies on
    // the mask that this pruning leaves. After success vecMask, not pMaskArray, holds the masks
    // that were checked.
    return ModifyBatch(nTagNum, pTagIDArray, pTagPropArray, pMaskArray, pErrCodeArray, vecMask,
                       pruning_mask_modify_pt,
                       [this](const QD3Mask* m, const QD3PtTagProp& p) { return verify_modify_tag_pt(m, p); });
}

int32 Verify::verify_am3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                          const QD3AlarmTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                          int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const
{
    return ModifyBatch(nTagNum, pTagIDArray, pTagPropArray, pMaskArray, pErrCodeArray, vecMask,
                       pruning_mask_modify_am,
                       [this](const QD3Mask* m, const QD3AlarmTagProp& p) { return verify_modify_tag_am(m, p); });
}

int32 Verify::verify_st3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                          const QD3StatsTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                          int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const
{
    return ModifyBatch(nTagNum, pTagIDArray, pTagPropArray, pMaskArray, pErrCodeArray, vecMask,
                       pruning_mask_modify_st,
                       [this](const QD3Mask* m, const QD3StatsTagProp& p) { return verify_modify_tag_st(m, p); });
}

int32 Verify::verify_ca3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                          const QD3CalcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                          int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const
{
    return ModifyBatch(nTagNum, pTagIDArray, pTagPropArray, pMaskArray, pErrCodeArray, vecMask,
                       pruning_mask_modify_ca,
                       [this](const QD3Mask* m, const QD3CalcTagProp& p) { return verify_modify_tag_ca(m, p); });
}

int32 Verify::verify_spc3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                           const QD3SpcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                           int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const
{
    // A bad count or a null array returns before vecMask is touched, so it may then still hold
    // masks from an earlier call.
    return ModifyBatch(nTagNum, pTagIDArray, pTagPropArray, pMaskArray, pErrCodeArray, vecMask,
                       pruning_mask_modify_spc,
                       [this](const QD3Mask* m, const QD3SpcTagProp& p) { return verify_modify_tag_spc(m, p); });
}

}  // namespace api
}  // namespace qd3
