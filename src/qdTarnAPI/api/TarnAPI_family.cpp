// The exported C functions of the tag families (pt3_, am3_, spc3_, st3_,
// ca3_): seven per family, built the same way, and the point tags' type
// query.
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::CondQueryParam;
using qd3::api::GetImpl;
using qd3::api::Guarded;
using qd3::api::SingleItem;

// The single-item forms go through their batch form; the condition query
// pages through every matching tag.
#define QD3_TAG_FAMILY_EXPORTS(prefix, Rec)                                                                   \
    QD_API int32 prefix##_add_tags(int32 nTagNum, const Rec* pTagPropArray, const QD3Mask* pMaskArray,          \
                                   const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray)      \
    {                                                                                                          \
        return Guarded([&] {                                                                                   \
            return GetImpl().prefix##_add_tags(nTagNum, pTagPropArray, pMaskArray, szDataNodeName, pTagIDArray, \
                                               pErrCodeArray);                                                 \
        });                                                                                                    \
    }                                                                                                          \
    QD_API int32 prefix##_add_tag(const Rec* pTagProp, const QD3Mask* pMask, const char* szDataNodeName,       \
                                  uint32* pnTagID)                                                             \
    {                                                                                                          \
        return SingleItem(                                                                                     \
            [&](int32* pCode) { return prefix##_add_tags(1, pTagProp, pMask, szDataNodeName, pnTagID, pCode); }); \
    }                                                                                                          \
    QD_API int32 prefix##_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const Rec* pTagPropArray,  \
                                           const QD3Mask* pMaskArray, int32* pErrCodeArray)                    \
    {                                                                                                          \
        return Guarded([&] {                                                                                   \
            return GetImpl().prefix##_modify_tags_prop(nTagNum, pTagIDArray, pTagPropArray, pMaskArray,        \
                                                       pErrCodeArray);                                         \
        });                                                                                                    \
    }                                                                                                          \
    QD_API int32 prefix##_modify_tag_prop(uint32 nTagID, const Rec* pProp, const QD3Mask* pMask)               \
    {                                                                                                          \
        return SingleItem(                                                                                     \
            [&](int32* pCode) { return prefix##_modify_tags_prop(1, &nTagID, pProp, pMask, pCode); });         \
    }                                                                                                          \
    QD_API int32 prefix##_query_tag_prop(uint32 nTagID, Rec* pProp)                                            \
    {                                                                                                          \
        return Guarded([&] { return GetImpl().prefix##_query_tag_prop(nTagID, pProp); });                      \
    }                                                                                                          \
    QD_API int32 prefix##_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam,                     \
                                                       QD3HANDLE* phResultSet)                                 \
    {                                                                                                          \
        return Guarded([&] { return GetImpl().prefix##_query_specify_page_tags_cond(pParam, phResultSet); });  \
    }                                                                                                          \
    QD_API int32 prefix##_query_tags_cond(const QD3FilterItemSet* pSet, const QD3Mask* pMask,                  \
                                          QD3HANDLE* phResultSet)                                              \
    {                                                                                                          \
        QD3PageQueryTagParam param;                                                                            \
        const int32 nRet = CondQueryParam(pSet, pMask, phResultSet, param);                                    \
        if (nRet != 0)                                                                                         \
            return nRet;                                                                                       \
        return prefix##_query_specify_page_tags_cond(&param, phResultSet);                                     \
    }

// Each expansion defines a family's seven exports. The prefix is pasted into both the exported
// names and the Impl methods, so a new family needs matching Impl methods and its own property
// struct. Single-item forms call the family's batch export with a count of 1 and rely on its
// Guarded wrapper, while SingleItem supplies the error slot. The condition query first builds page
// parameters with CondQueryParam, returns any nonzero code at once, and otherwise goes on to the
// paged export. The struct named here becomes part of the exported signatures, so it must fit the
// prefix.
QD3_TAG_FAMILY_EXPORTS(pt3, QD3PtTagProp)
QD3_TAG_FAMILY_EXPORTS(am3, QD3AlarmTagProp)
QD3_TAG_FAMILY_EXPORTS(spc3, QD3SpcTagProp)
QD3_TAG_FAMILY_EXPORTS(st3, QD3StatsTagProp)
QD3_TAG_FAMILY_EXPORTS(ca3, QD3CalcTagProp)
#undef QD3_TAG_FAMILY_EXPORTS

QD_API int32 pt3_query_tag_type(uint32 nTagID, QD3_TAG_TYPE* pTagType)
{
    // Stands outside the macro because it is defined for the pt3 family alone; putting it inside
    // would demand the same method for the other four. The answer goes to the caller's pTagType,
    // and the return value carries only the error code. This type is separate from the
    // QD3_TAG_CLASS used by the tag3_ count queries.
    return Guarded([&] { return GetImpl().pt3_query_tag_type(nTagID, pTagType); });
}
