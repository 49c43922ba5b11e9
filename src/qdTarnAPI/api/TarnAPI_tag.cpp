// The exported C functions over tags of every class (tag3_).
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::GetImpl;
using qd3::api::Guarded;
using qd3::api::Impl;

// Forwards operations that are not tied to one tag family, such as deletion, name lookup,
// counting, paging and renaming, to the shared Impl object under Guarded. Batch calls share one
// count across their arrays and report per item in an error array. Two queries hand out whole
// property arrays, which the caller must give back through the matching free export.
QD_API int32 tag3_delete_tag(uint32 nTagID)
{
    return Guarded([&] { return GetImpl().tag3_delete_tag(nTagID); });
}

// A separate Impl method from the single delete, which doesn't go through this batch form. A
// change to deletion has to be checked in both.
QD_API int32 tag3_delete_tags(int32 nTagNum, const uint32* pTagIDArray, int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().tag3_delete_tags(nTagNum, pTagIDArray, pErrCodeArray); });
}

QD_API int32 tag3_query_id_by_name(const char* szName, uint32* pnTagID)
{
    return Guarded([&] { return GetImpl().tag3_query_id_by_name(szName, pnTagID); });
}

// Names lie in one block of 256-byte rows, so name 3 starts at byte 768. IDs and error codes come
// back in arrays with the same nTagNum entries.
QD_API int32 tag3_query_ids_by_names(int32 nTagNum, char (*szTagNames)[256], uint32* pTagIDArray,
                                     int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().tag3_query_ids_by_names(nTagNum, szTagNames, pTagIDArray, pErrCodeArray); });
}

QD_API int32 tag3_update_tags_cache(int32 nTagNum, char (*szTagNames)[256], uint32* pTagIDArray,
                                    int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().tag3_update_tags_cache(nTagNum, szTagNames, pTagIDArray, pErrCodeArray); });
}

// Counts for a single QD3_TAG_CLASS value, whereas the queries further down take a 64-bit class
// mask. The two are not interchangeable.
QD_API int32 tag3_query_tag_num_cond(QD3_TAG_CLASS nTagClass, const QD3FilterItemSet* pSet, int32* pnTagNum)
{
    return Guarded([&] { return GetImpl().tag3_query_tag_num_cond(nTagClass, pSet, pnTagNum); });
}

// Adds a user name in front of the arguments of tag3_query_tag_num_cond; the rest keep their
// order.
QD_API int32 tag3_query_tag_num_cond_access(const char* szUserName, QD3_TAG_CLASS nTagClass,
                                            const QD3FilterItemSet* pSet, int32* pnTagNum)
{
    return Guarded([&] { return GetImpl().tag3_query_tag_num_cond_access(szUserName, nTagClass, pSet, pnTagNum); });
}

QD_API int32 tag3_query_specify_page_tags_cond_access(const char* szUserName, int64 nTagClassMask,
                                                      const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet)
{
    return Guarded([&] {
        return GetImpl().tag3_query_specify_page_tags_cond_access(szUserName, nTagClassMask, pParam, phResultSet);
    });
}

// There is no separate name parameter: pInfoArray is the only array besides the codes, so the
// names have to be filled in there before the call.
QD_API int32 tag3_query_tags_basic_info_by_name(int64 nTagClassMask, int32 nTagNum, QD3TagBasicInfo* pInfoArray,
                                                int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().tag3_query_tags_basic_info_by_name(nTagClassMask, nTagNum, pInfoArray, pErrCodeArray);
    });
}

// Takes the filter and the property mask directly, where the paged form below takes them bundled
// in a QD3PageQueryTagParam.
QD_API int32 tag3_query_tags_cond(int64 nTagClassMask, const QD3FilterItemSet* pSet, int64 nPropMask,
                                  QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().tag3_query_tags_cond(nTagClassMask, pSet, nPropMask, phResultSet); });
}

QD_API int32 tag3_query_specify_page_tags_cond(int64 nTagClassMask, const QD3PageQueryTagParam* pParam,
                                               QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().tag3_query_specify_page_tags_cond(nTagClassMask, pParam, phResultSet); });
}

QD_API int32 tag3_query_tags_common_prop(int64 nTagClassMask, int32 nTagNum, int64 nPropMask,
                                         QD3CommTagProp* pPropArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().tag3_query_tags_common_prop(nTagClassMask, nTagNum, nPropMask, pPropArray, pErrCodeArray);
    });
}

// Count and array are both outputs: the extra pointer level lets the library set the caller's
// pointer to an array it provides. That array must be released with tag3_free_all_tags_prop.
QD_API int32 tag3_query_all_tags_prop(int64 nTagClassMask, int32* nTagNum, int64 nPropMask,
                                      QD3CommTagProp** pPropArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().tag3_query_all_tags_prop(nTagClassMask, nTagNum, nPropMask, pPropArray, pErrCodeArray);
    });
}

// The third argument is a collector ID where the plain form has a property mask. Both are int64,
// so the compiler won't catch one passed for the other. The result has a different struct and goes
// to tag3_free_all_tags_prop_ex.
QD_API int32 tag3_query_all_tags_prop_ex(int64 nTagClassMask, int32* nTagNum, int64 nCollectorID,
                                         QD3PtTagProp** pPropArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().tag3_query_all_tags_prop_ex(nTagClassMask, nTagNum, nCollectorID, pPropArray,
                                                     pErrCodeArray);
    });
}

// Static, so an array can be released without the shared Impl object. Pass the pointer exactly as
// the query delivered it, not one moved along the array.
QD_API void tag3_free_all_tags_prop(QD3CommTagProp* pPropArray)
{
    Impl::tag3_free_all_tags_prop(pPropArray);
}

QD_API void tag3_free_all_tags_prop_ex(QD3PtTagProp* pPropArray)
{
    Impl::tag3_free_all_tags_prop_ex(pPropArray);
}

// Old names first, new names second, as parallel 256-byte rows: row i of one belongs to row i of
// the other. Both have the same type, so swapping them compiles and reverses the renaming.
QD_API int32 tag3_update_tagnames(int32 nTagNum, char (*szOldTagNames)[256], char (*szNewTagNames)[256],
                                  int32* pErrCodeArray)
{
    return Guarded(
        [&] { return GetImpl().tag3_update_tagnames(nTagNum, szOldTagNames, szNewTagNames, pErrCodeArray); });
}

QD_API int32 tag3_query_tagnames_history(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().tag3_query_tagnames_history(phResultSet); });
}
