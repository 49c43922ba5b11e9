// Checks of the operations on tags of every class: deletion, name and
// property queries, condition queries and counts, renames, and the
// deletion of sync registrations.
#include <algorithm>
#include <set>
#include <string>

#include "VerifyRules.h"
#include "api_codes.h"

namespace qd3 {
namespace api {

using verify_rules::AnyNull;

namespace {

// Compared as integers, because a caller can put a number into the field that is no enumerator.
// Both ends of the range are accepted.
bool ValidRelation(QD3_RELATION r)
{
    return static_cast<int32>(r) >= QD3_RELATION_EQUAL && static_cast<int32>(r) <= QD3_RELATION_LIKE;
}

// The relation of every condition of a set that holds n >= 0 of them.
int32 Relations(const QD3FilterItem* pItem, int32 n)
{
    // With n == 0 the loop body does not run and pItem is not read, so a caller may pass a null
    // array with an empty set.
    for (int32 i = 0; i < n; ++i) {
        if (!ValidRelation(pItem[i].nRelation))
            return EC_VERIFY_RELATION;
    }
    return 0;
}

// Needs nNum >= 0 and a non-null array, so both batch checks call it last, once count and pointers
// have passed. A batch refused by them leaves the caller's codes as they were.
void PresetCodes(int32 nNum, int32* pErrCodeArray)
{
    std::fill(pErrCodeArray, pErrCodeArray + nNum, EC_QD3_ITEM_FAILED);
}

// A batch over the tag classes of a mask: the mask, the count (nCountCode
// below 1), the arrays; every code preset when all passes.
template <class Rec>
int32 ClassBatch(int64 nTagClassMask, int32 nNum, int32 nCountCode, const Rec* pArray, int32* pErrCodeArray)
{
    // The order decides which code a doubly wrong call gets: a zero mask with null arrays reports
    // EC_VERIFY_TAG_CLASS, and a zero count with null arrays reports nCountCode.
    if (nTagClassMask == 0)
        return EC_VERIFY_TAG_CLASS;
    if (nNum <= 0)
        return nCountCode;
    if (AnyNull(pArray, pErrCodeArray))
        return EC_QD3_NULL_ARG;
    PresetCodes(nNum, pErrCodeArray);
    return 0;
}

// A batch of items given by id or name: the arrays, the count; every code
// preset when all passes.
template <class Item>
int32 ItemBatch(int32 nNum, const Item* pArray, int32* pErrCodeArray)
{
    // Pointers come before the count here, the reverse of ClassBatch: a null array with nNum 0
    // gives EC_QD3_NULL_ARG, not EC_VERIFY_TAG_COUNT.
    if (AnyNull(pArray, pErrCodeArray))
        return EC_QD3_NULL_ARG;
    if (nNum <= 0)
        return EC_VERIFY_TAG_COUNT;
    PresetCodes(nNum, pErrCodeArray);
    return 0;
}

// One tag by id: the id, then the output.
int32 OneTag(uint32 nTagID, const void* pOut)
{
    if (nTagID == 0)
        return EC_VERIFY_TAG_ID_ZERO;
    return pOut == nullptr ? EC_QD3_NULL_ARG : 0;
}

}  // namespace

// The ids themselves are not looked at, so an id of 0 inside the array passes this check, unlike
// in the single-tag queries that go through OneTag.
int32 Verify::verify_tag3_delete_tags(int32 nTagNum, const uint32* pTagIDArray, int32* pErrCodeArray) const
{
    return ItemBatch(nTagNum, pTagIDArray, pErrCodeArray);
}

// A count below 1 is reported as EC_VERIFY_QUERY_CAPACITY, while the common-property query reports
// the same mistake as EC_VERIFY_TAG_COUNT.
int32 Verify::verify_tag3_query_tags_basic_info_by_name(int64 nTagClassMask, int32 nTagNum,
                                                        const QD3TagBasicInfo* pInfoArray,
                                                        int32* pErrCodeArray) const
{
    return ClassBatch(nTagClassMask, nTagNum, EC_VERIFY_QUERY_CAPACITY, pInfoArray, pErrCodeArray);
}

// The unnamed int64 is not checked, so no value of it makes the call fail here.
int32 Verify::verify_tag3_query_tags_common_prop(int64 nTagClassMask, int32 nTagNum, int64,
                                                 const QD3CommTagProp* pPropArray, int32* pErrCodeArray) const
{
    return ClassBatch(nTagClassMask, nTagNum, EC_VERIFY_TAG_COUNT, pPropArray, pErrCodeArray);
}

int32 Verify::verify_tag3_query_all_tags_prop(int64 nTagClassMask) const
{
    return nTagClassMask == 0 ? EC_VERIFY_TAG_CLASS : 0;
}

int32 Verify::verify_tag3_query_tagnames_history(QD3HANDLE* phResultSet) const
{
    if (phResultSet == nullptr)
        return EC_QD3_NULL_ARG;
    *phResultSet = nullptr;
    return 0;
}

// Only the new names are read; of the old ones just the array pointer is tested. For valid new
// names "a", "b", "a" the codes become EC_QD3_ITEM_FAILED, EC_QD3_ITEM_FAILED,
// EC_VERIFY_NAME_TWICE, and the batch is refused with EC_VERIFY_NAME_TWICE.
int32 Verify::verify_tag3_update_tagnames(int32 nTagNum, const char (*szOldTagNames)[256],
                                          const char (*szNewTagNames)[256], int32* pErrCodeArray) const
{
    if (nTagNum < 1 || nTagNum > nMAX_RENAME_NUM)
        return EC_VERIFY_TAG_COUNT;
    if (AnyNull(szOldTagNames, szNewTagNames, pErrCodeArray))
        return EC_QD3_NULL_ARG;
    std::set<std::string> seen;
    bool twice = false;
    for (int32 i = 0; i < nTagNum; ++i) {
        // Taken out of its 256-character field once, so that the name rule and the search for
        // duplicates judge the same text.
        const std::string name = detail::field_text(szNewTagNames[i]);
        const int32 rc = verify_tag_name(name.c_str());
        if (rc != 0) {
            // An invalid name ends the check at once and wins over a duplicate found earlier.
            // Entries after i keep whatever the caller had in them.
            pErrCodeArray[i] = rc;
            return rc;
        }
        // insert reports false when the set already holds the name. The first of two equal names
        // keeps the preset code and only the repeats are marked; the loop goes on so that every
        // repeat gets its mark.
        if (seen.insert(name).second) {
            pErrCodeArray[i] = EC_QD3_ITEM_FAILED;
        } else {
            pErrCodeArray[i] = EC_VERIFY_NAME_TWICE;
            twice = true;
        }
    }
    return twice ? EC_VERIFY_NAME_TWICE : 0;
}

int32 Verify::verify_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet) const
{
    // The item array must exist even when nSize is 0, so a null array is reported before the empty
    // count. The count query below differs: it accepts an empty set.
    if (pParam == nullptr || pParam->itemSet.pItem == nullptr)
        return EC_QD3_NULL_ARG;
    if (pParam->itemSet.nSize < 1)
        return EC_VERIFY_COND_COUNT;
    if (pParam->nCapacity < 1)
        return EC_VERIFY_QUERY_CAPACITY;
    if (phResultSet == nullptr)
        return EC_QD3_NULL_ARG;
    // Reads up to nSize items, hence after the checks of pointer and count. The result handle is
    // cleared only once the relations have passed too.
    const int32 rc = Relations(pParam->itemSet.pItem, pParam->itemSet.nSize);
    if (rc != 0)
        return rc;
    *phResultSet = nullptr;
    return 0;
}

int32 Verify::verify_query_specify_page_tags_cond_access(const char* szUserName, const QD3PageQueryTagParam* pParam,
                                                         QD3HANDLE* phResultSet) const
{
    if (szUserName == nullptr)
        return EC_QD3_NULL_ARG;
    return verify_query_specify_page_tags_cond(pParam, phResultSet);
}

int32 Verify::verify_tag3_query_tag_num_cond(QD3_TAG_CLASS nTagClass, const QD3FilterItemSet* pSet,
                                             int32* pnTagNum) const
{
    // Cast for the same reason as in ValidRelation; both QD3_TAG_CLASS_MIN and QD3_TAG_CLASS_MAX
    // are valid.
    if (static_cast<int32>(nTagClass) < QD3_TAG_CLASS_MIN || static_cast<int32>(nTagClass) > QD3_TAG_CLASS_MAX)
        return EC_VERIFY_TAG_CLASS;
    if (pSet == nullptr)
        return EC_QD3_NULL_ARG;
    if (pSet->nSize < 0)
        return EC_VERIFY_COND_COUNT;
    if (pnTagNum == nullptr)
        return EC_QD3_NULL_ARG;
    // A set without conditions may carry a null array, since Relations then reads nothing; with
    // one condition or more the array is required.
    if (pSet->nSize > 0 && pSet->pItem == nullptr)
        return EC_QD3_NULL_ARG;
    const int32 rc = Relations(pSet->pItem, pSet->nSize);
    if (rc != 0)
        return rc;
    *pnTagNum = 0;
    return 0;
}

int32 Verify::verify_tag3_query_tag_num_cond_access(const char* szUserName, QD3_TAG_CLASS nTagClass,
                                                    const QD3FilterItemSet* pSet, int32* pnTagNum) const
{
    // Tested before the other arguments, so a null user name is reported even when the class is
    // wrong as well. An empty name passes here.
    if (szUserName == nullptr)
        return EC_QD3_NULL_ARG;
    return verify_tag3_query_tag_num_cond(nTagClass, pSet, pnTagNum);
}

int32 Verify::verify_cloud_delete_tags(int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray) const
{
    // The arrays are tested before the loop reads them. A count below 1 skips the loop and is
    // reported by ItemBatch; a null name returns before any code is preset.
    if (AnyNull(pTagNameArray, pErrCodeArray))
        return EC_QD3_NULL_ARG;
    // Every name is read to build the request.
    for (int32 i = 0; i < nTagNum; ++i)
        if (pTagNameArray[i] == nullptr)
            return EC_QD3_NULL_ARG;
    return ItemBatch(nTagNum, pTagNameArray, pErrCodeArray);
}

int32 Verify::verify_pt3_query_tag_prop(uint32 nTagID, const QD3PtTagProp* pProp) const
{
    return OneTag(nTagID, pProp);
}

int32 Verify::verify_am3_query_tag_prop(uint32 nTagID, const QD3AlarmTagProp* pProp) const
{
    return OneTag(nTagID, pProp);
}

int32 Verify::verify_st3_query_tag_prop(uint32 nTagID, const QD3StatsTagProp* pProp) const
{
    return OneTag(nTagID, pProp);
}

int32 Verify::verify_ca3_query_tag_prop(uint32 nTagID, const QD3CalcTagProp* pProp) const
{
    return OneTag(nTagID, pProp);
}

int32 Verify::verify_spc3_query_tag_prop(uint32 nTagID, const QD3SpcTagProp* pProp) const
{
    return OneTag(nTagID, pProp);
}

int32 Verify::verify_pt3_query_tag_type(uint32 nTagID, QD3_TAG_TYPE* pTagType) const
{
    const int32 rc = OneTag(nTagID, pTagType);
    // The output is written only after OneTag has accepted the pointer; on an error the caller's
    // variable keeps its value.
    if (rc == 0)
        *pTagType = QD3_TAG_TYPE_BLOB;
    return rc;
}

}  // namespace api
}  // namespace qd3
