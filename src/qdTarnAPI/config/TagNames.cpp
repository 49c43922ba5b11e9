// Tag names to ids through the client caches, the single-tag delete and
// the condition query over every matching tag.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ExportRules.h"
#include "Impl.h"
#include "TagCommon.h"
#include "api_codes.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

namespace {

// Longest name taken from a caller's row or text.
const size_t nMAX_NAME = 255;

// A caller's name as the caches and the request see it: at most 255
// bytes, up to its NUL.
std::string RowName(const char* szName)
{
    // strnlen stops at 255 bytes, so a row without a NUL is not read past its end, and a 300-byte
    // text comes back as its first 255 bytes.
    return std::string(szName, strnlen(szName, nMAX_NAME));
}

// Step 1 of both lookups: the arguments, then ids 0 and codes 117803.
int32 LookupArgs(int32 nTagNum, const void* pNames, uint32* pTagIDArray, int32* pErrCodeArray)
{
    // The count is tested before the pointers, so a call wrong in both gets the count's code. On
    // either return the output arrays are untouched.
    if (nTagNum <= 0)
        return EC_VERIFY_TAG_COUNT;
    if (pNames == nullptr || pTagIDArray == nullptr || pErrCodeArray == nullptr)
        return EC_QD3_NULL_ARG;
    // Filled in advance so that a batch that fails as a whole still leaves defined results: no id,
    // and a failure code in each slot.
    std::fill(pTagIDArray, pTagIDArray + nTagNum, 0u);
    std::fill(pErrCodeArray, pErrCodeArray + nTagNum, static_cast<int32>(EC_QD3_ITEM_FAILED));
    return 0;
}

}  // namespace

// Failures are remembered too: a name that did not resolve is stored with id 0 and its code, and
// tag3_query_ids_by_names later answers from that entry without asking again.
void Impl::CacheTagName(const std::string& strName, int32 nCode, const QD3TagBasicInfo& info, bool bWithType)
{
    const uint32 id = nCode == 0 ? info.nTagID : 0;
    globalvar.hash_tag_nameid.insert(strName, id, nCode);
    globalvar.hash_tag_idname.insert(id, strName);
    // The type is stored only for a resolved name and only when asked for: the refresh passes
    // true, the plain lookup false.
    if (bWithType && nCode == 0)
        globalvar.hash_tag_.insert(id, info.nTagType);
}

// Asks for all names in one batch, then hands out ids and codes by position and caches each
// answer. Both arrays need room for names.size() entries. If the batch fails as a whole, the
// arrays and caches stay as they were.
int32 ResolveNames(Impl& impl, const std::vector<std::string>& names, uint32* pTagIDArray, int32* pErrCodeArray,
                   bool bWithType)
{
    const int32 n = static_cast<int32>(names.size());
    std::vector<QD3TagBasicInfo> infos(names.size());
    // Has to precede the copy of the names, which writes at most size - 1 bytes and relies on the
    // zero left behind as the terminator.
    std::memset(infos.data(), 0, infos.size() * sizeof(QD3TagBasicInfo));
    for (size_t i = 0; i < names.size(); ++i)
        std::memcpy(infos[i].szTagName, names[i].data(),
                    std::min(names[i].size(), sizeof(infos[i].szTagName) - 1));
    std::vector<int32> codes(names.size(), 0);
    const int32 rc = impl.tag3_query_tags_basic_info_by_name(-1, n, infos.data(), codes.data());
    // EC_QD3_ITEM_FAILED means that the batch ran and some names failed, so their codes are still
    // worth copying and caching. Other codes end here.
    if (rc != 0 && rc != EC_QD3_ITEM_FAILED)
        return rc;
    for (size_t i = 0; i < names.size(); ++i) {
        pErrCodeArray[i] = codes[i];
        // The id of a failed name is forced to 0, whatever its info row holds.
        pTagIDArray[i] = codes[i] == 0 ? infos[i].nTagID : 0;
        impl.CacheTagName(names[i], codes[i], infos[i], bWithType);
    }
    return rc;
}

// Answers from the cache only when each name is found there. One miss sends the whole list: with
// two of three names cached, all three are asked for and their entries written again.
int32 Impl::tag3_query_ids_by_names(int32 nTagNum, const char (*szTagNames)[256], uint32* pTagIDArray,
                                    int32* pErrCodeArray)
{
    int32 nRet = LookupArgs(nTagNum, szTagNames, pTagIDArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(nTagNum));
    bool bMiss = false;
    bool bCachedFailure = false;
    for (int32 i = 0; i < nTagNum; ++i) {
        names.push_back(RowName(szTagNames[i]));
        nRet = verifier.verify_tag_name(names.back().c_str());
        if (nRet != 0)
            pErrCodeArray[i] = nRet;
        uint32 id = 0;
        int32 code = 0;
        if (globalvar.hash_tag_nameid.find(names.back(), id, code)) {
            // An unresolved name answers with the code it was learned with.
            pTagIDArray[i] = id;
            pErrCodeArray[i] = code;
            // A cached failure counts as found, so it is noted here to keep a fully cached list
            // with failed names from returning 0.
            bCachedFailure = bCachedFailure || code != 0;
        } else {
            bMiss = true;
        }
    }
    if (!bMiss)
        return nRet != 0 ? nRet : (bCachedFailure ? static_cast<int32>(EC_QD3_ITEM_FAILED) : 0);
    return ResolveNames(*this, names, pTagIDArray, pErrCodeArray, false);
}

int32 Impl::tag3_query_id_by_name(const char* szName, uint32* pnTagID)
{
    if (szName == nullptr)
        return EC_QD3_NULL_ARG;
    // The zeroed row is one byte longer than the longest name RowName gives, so the copy always
    // ends in a NUL.
    char row[1][256] = {};
    const std::string name = RowName(szName);
    std::memcpy(row[0], name.data(), name.size());
    // pnTagID is not tested here; LookupArgs refuses a null one inside the batch call.
    return SingleItem([&](int32* pCode) { return tag3_query_ids_by_names(1, row, pnTagID, pCode); });
}

// Never answers from the cache: the names are all asked for again and their entries rewritten,
// this time with types.
int32 Impl::tag3_update_tags_cache(int32 nTagNum, const char (*szTagNames)[256], uint32* pTagIDArray,
                                   int32* pErrCodeArray)
{
    const int32 nRet = LookupArgs(nTagNum, szTagNames, pTagIDArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(nTagNum));
    for (int32 i = 0; i < nTagNum; ++i) {
        names.push_back(RowName(szTagNames[i]));
        const int32 rc = verifier.verify_tag_name(names.back().c_str());
        // An invalid name is still sent with the others. The code set here lasts only if the batch
        // fails as a whole, since otherwise ResolveNames writes over it.
        pErrCodeArray[i] = rc != 0 ? rc : static_cast<int32>(EC_QD3_ITEM_FAILED);
        // Drops the type stored under the id the name had so far, so it does not linger if the
        // name now fails or has another id.
        uint32 id = 0;
        QD3_TAG_TYPE type;
        if (globalvar.hash_tag_nameid.find(names.back(), id) && globalvar.hash_tag_.find(id, type))
            globalvar.hash_tag_.erase(id);
    }
    return ResolveNames(*this, names, pTagIDArray, pErrCodeArray, true);
}

int32 Impl::tag3_delete_tag(uint32 nTagID)
{
    return SingleItem([&](int32* pCode) { return tag3_delete_tags(1, &nTagID, pCode); });
}

int32 Impl::tag3_query_tags_cond(int64 nTagClassMask, const QD3FilterItemSet* pSet, int64 nPropMask,
                                 QD3HANDLE* phResultSet)
{
    // Only the common half of the mask matters to this query.
    const QD3Mask mask = {nPropMask, 0};
    QD3PageQueryTagParam param;
    const int32 nRet = CondQueryParam(pSet, &mask, phResultSet, param);
    if (nRet != 0)
        return nRet;
    // param is a local, so the result set must not point into it once this call has returned.
    return tag3_query_specify_page_tags_cond(nTagClassMask, &param, phResultSet);
}

}  // namespace api
}  // namespace qd3
