// The operations of the tag families: add and modify in batches, read one
// tag, and page through the tags matching a condition; each is one
// config-centre exchange. The point family also answers the value type of
// a tag, from the type cache when it can.
#include "TagFamily.h"

#include <string>
#include <vector>

#include "CfgExchange.h"
#include "ExportRules.h"
#include "api_codes.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;

namespace {

// Logs every failed item with szFormat (prefix, index, code); 117803 when
// any item failed, else 0.
int32 ReportItems(Impl& impl, const char* szFormat, const char* szPrefix, int32 nTagNum, const int32* pErrCodeArray)
{
    // Starts at success and can only move to 117803, so one failed item anywhere in the array
    // decides the result, whatever its own code was.
    int32 nRet = 0;
    for (int32 i = 0; i < nTagNum; ++i) {
        if (pErrCodeArray[i] == 0)
            continue;
        // The format comes from the caller, so it must take a string and then two ints, in this
        // order. The index is the position in the caller's array, not in the request.
        log_write_msg(impl.m_logfilehandle, API_LL_ERROR, szFormat, szPrefix, i, pErrCodeArray[i]);
        nRet = EC_QD3_ITEM_FAILED;
    }
    return nRet;
}

// The items the check accepted (code still 117803) are sent in input order,
// each with the caller's mask as it is and the same node name; reply entry
// k answers the k-th item sent. Refused items keep their check codes.
template <class F>
int32 AddTags(Impl& impl, int32 nTagNum, const typename F::Rec* pTagPropArray, const QD3Mask* pMaskArray,
              const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray)
{
    // The family supplies a pointer to the verifier's member function, which is why the call uses
    // the .* form. Besides its return value, the check leaves its verdict per item in
    // pErrCodeArray, and the loop below uses those codes as its work list. A nonzero return ends
    // the call before anything is sent.
    int32 nRet = (impl.verifier.*F::verifyAdd)(nTagNum, pTagPropArray, pMaskArray, szDataNodeName, pTagIDArray,
                                               pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s_add_tags num %d", F::szPrefix, nTagNum);
    // A null node name is sent as an empty one; building a std::string from a null pointer would
    // be undefined.
    const std::string node = szDataNodeName != nullptr ? szDataNodeName : "";
    std::vector<typename F::Masked> in;
    std::vector<int32> positions;
    for (int32 i = 0; i < nTagNum; ++i) {
        // At this stage 117803 means accepted and not yet answered, not failed. If the exchange
        // below fails, the accepted items therefore still carry 117803 when the call returns.
        if (pErrCodeArray[i] != EC_QD3_ITEM_FAILED)
            continue;
        in.emplace_back();
        in.back().tag = pTagPropArray[i];
        in.back().mask = pMaskArray[i];
        in.back().nodename = node;
        // Grows in step with the request, so positions[k] is the caller's index of the k-th item
        // sent. With four items of which item 1 is refused, positions is {0, 2, 3} and reply entry
        // 1 belongs to the caller's item 2.
        positions.push_back(i);
    }
    std::vector<qdproto::IDWithError> out;
    nRet = CfgExchange(
        impl, [&](int t, CQD3Proto::Buffer& b) { F::encodeAdd(t, in, b); },
        [&](const char* p, int n) { return F::decodeAdd(p, n, out); });
    if (nRet != 0)
        return nRet;
    nRet = TakeBatchCodes(
        in.size(), out.size(), [&](size_t k) { return out[k].error; },
        [&](size_t k, int32 code) {
            // The code goes through positions because refused items leave gaps; writing to index k
            // would overwrite the code of another item.
            pErrCodeArray[positions[k]] = code;
            if (code != 0)
                return;
            // An id is stored only for an item whose code is 0. The name of the new tag is then
            // dropped from the unresolved names in the name cache, since it now stands for an
            // existing tag.
            pTagIDArray[positions[k]] = out[k].id;
            impl.globalvar.hash_tag_nameid.erase_unresolved(
                detail::field_text(pTagPropArray[positions[k]].szTagName));
        });
    // A reply with the wrong number of entries can't be matched to the items, so the call ends
    // here without a log line per item.
    if (nRet == EC_QD3_REPLY_ITEM_COUNT)
        return nRet;
    // Runs over the whole input, not just the items sent, and replaces the earlier result. If item
    // 1 of four was refused and the other three were added, the call returns 117803 although three
    // ids are valid, so callers have to look at the codes.
    nRet = ReportItems(impl, "%s_add_tags some failed index %d errorcode %d", F::szPrefix, nTagNum, pErrCodeArray);
    if (nRet == 0)
        log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s_add_tags done num %d nRet %d", F::szPrefix, nTagNum,
                      nRet);
    return nRet;
}

// Every item is sent with the id of pTagIDArray and its pruned mask, in
// which the id bit is set again so that the config centre knows the tag.
template <class F>
int32 ModifyTags(Impl& impl, int32 nTagNum, const uint32* pTagIDArray, const typename F::Rec* pTagPropArray,
                 const QD3Mask* pMaskArray, int32* pErrCodeArray)
{
    // Filled by the check with the pruned masks, one per input item, since the loop below reads it
    // at every index.
    std::vector<QD3Mask> vecMask;
    int32 nRet = (impl.verifier.*F::verifyModify)(nTagNum, pTagIDArray, pTagPropArray, pMaskArray, pErrCodeArray,
                                                  vecMask);
    if (nRet != 0)
        return nRet;
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s_modify_tags_prop  num %d ", F::szPrefix, nTagNum);
    // Unlike an add, a modify sends the whole input without gaps, so request index, reply index
    // and caller's index are the same and no position table is needed.
    std::vector<typename F::Masked> in(static_cast<size_t>(nTagNum));
    for (int32 i = 0; i < nTagNum; ++i) {
        in[i].tag = pTagPropArray[i];
        // The id array decides which tag is modified; an id already in the caller's record is
        // overwritten in the copy.
        in[i].tag.comm.nTagID = pTagIDArray[i];
        in[i].mask = vecMask[i];
        // Must follow the copy of the mask, which would otherwise wipe the bit. The 1 is widened
        // to int64 first so that the shift is done in 64 bits.
        in[i].mask.nCommMask |= int64(1) << QD3_COMM_PROP_TAGID;
    }
    std::vector<int32> out;
    nRet = CfgExchange(
        impl, [&](int t, CQD3Proto::Buffer& b) { F::encodeModify(t, in, b); },
        [&](const char* p, int n) { return F::decodeModify(p, n, out); });
    if (nRet != 0)
        return nRet;
    nRet = TakeBatchCodes(
        in.size(), out.size(), [&](size_t k) { return out[k]; },
        [&](size_t k, int32 code) { pErrCodeArray[k] = code; });
    if (nRet == EC_QD3_REPLY_ITEM_COUNT)
        return nRet;
    // The codes now come from the reply, and a single nonzero one turns the result into 117803
    // even though the other items were modified.
    nRet = ReportItems(impl, "%s_modify_tags_prop some failed  index %d errcode %d", F::szPrefix, nTagNum,
                       pErrCodeArray);
    if (nRet == 0)
        log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s_modify_tags_prop done  num %d nRet %d", F::szPrefix,
                      nTagNum, nRet);
    return nRet;
}

// The record is cleared and written from the reply only on success.
template <class F>
int32 QueryTagProp(Impl& impl, uint32 nTagID, typename F::Rec* pProp)
{
    int32 nRet = (impl.verifier.*F::verifyQuery)(nTagID, pProp);
    if (nRet != 0)
        return nRet;
    // The unsigned id is cast to match %d, so ids above 2147483647 show up negative in the log:
    // 4294967295 prints as -1.
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s_query_tag_prop tagid %d", F::szPrefix,
                  static_cast<int>(nTagID));
    // The reply is decoded into a local, so a failed exchange never leaves a half-written record
    // with the caller.
    typename F::Masked out;
    nRet = CfgExchange(
        impl, [&](int t, CQD3Proto::Buffer& b) { F::encodeQuery(t, nTagID, b); },
        [&](const char* p, int n) { return F::decodeQuery(p, n, out); });
    if (nRet != 0)
        return nRet;
    out.tag.toStruct(*pProp);
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s_query_tag_prop done tagid %d nRet %d", F::szPrefix,
                  static_cast<int>(nTagID), nRet);
    return 0;
}

}  // namespace

// Defines five Impl methods per family by pasting the prefix onto each name: PtFamily with pt3
// gives pt3_add_tags, pt3_modify_tags_prop and so on. Of the two paging methods, one hands out a
// result set handle and the other fetches a single page for a condition. Each line but the last
// must end in a backslash, and a // comment inside would swallow the rest of the macro.
#define QD3_TAG_FAMILY_OPERATIONS(F, prefix)                                                                \
    int32 Impl::prefix##_add_tags(int32 nTagNum, const F::Rec* pTagPropArray, const QD3Mask* pMaskArray,     \
                                  const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray)     \
    {                                                                                                        \
        return AddTags<F>(*this, nTagNum, pTagPropArray, pMaskArray, szDataNodeName, pTagIDArray,            \
                          pErrCodeArray);                                                                    \
    }                                                                                                        \
    int32 Impl::prefix##_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,                          \
                                          const F::Rec* pTagPropArray, const QD3Mask* pMaskArray,            \
                                          int32* pErrCodeArray)                                              \
    {                                                                                                        \
        return ModifyTags<F>(*this, nTagNum, pTagIDArray, pTagPropArray, pMaskArray, pErrCodeArray);         \
    }                                                                                                        \
    int32 Impl::prefix##_query_tag_prop(uint32 nTagID, F::Rec* pProp)                                        \
    {                                                                                                        \
        return QueryTagProp<F>(*this, nTagID, pProp);                                                        \
    }                                                                                                        \
    int32 Impl::prefix##_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam,                    \
                                                      QD3HANDLE* phResultSet)                                \
    {                                                                                                        \
        return FamilyQueryPage<F>(*this, pParam, phResultSet);                                                     \
    }                                                                                                        \
    int32 Impl::prefix##_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart,     \
                                                         int32 nAsked, CPageItems<F::Rec>& pItems,           \
                                                         int32* pnCount)                                     \
    {                                                                                                        \
        return FamilyFetchPage<F>(*this, cond, nStart, nAsked, pItems, pnCount);                                   \
    }

// These lines also instantiate the templates above, so a family lacking a type, codec or verifier
// pointer they use fails to compile here. A further family needs its own line before the #undef
// and matching declarations in Impl.
QD3_TAG_FAMILY_OPERATIONS(PtFamily, pt3)
QD3_TAG_FAMILY_OPERATIONS(AmFamily, am3)
QD3_TAG_FAMILY_OPERATIONS(SpcFamily, spc3)
QD3_TAG_FAMILY_OPERATIONS(StFamily, st3)
QD3_TAG_FAMILY_OPERATIONS(CaFamily, ca3)
#undef QD3_TAG_FAMILY_OPERATIONS

int32 Impl::pt3_query_tag_type(uint32 nTagID, QD3_TAG_TYPE* pTagType)
{
    const int32 nRet = verifier.verify_pt3_query_tag_type(nTagID, pTagType);
    if (nRet != 0)
        return nRet;
    QD3_TAG_TYPE type;
    // A hit answers without any request to the config centre.
    if (globalvar.hash_tag_.find(nTagID, type)) {
        *pTagType = type;
        return 0;
    }
    // The record serves as both input and output: it is zeroed, carries the id into the query and
    // brings the type back.
    QD3CommTagProp prop = {};
    prop.nTagID = nTagID;
    // Reuses the batch query for one tag; the lambda receives the slot for the item's code from
    // SingleItem, and rc is the single result for the call.
    const int32 rc = SingleItem([&](int32* pCode) { return tag3_query_tags_common_prop(-1, 1, -1, &prop, pCode); });
    // Leaves before the cache and *pTagType are touched, so a failure isn't remembered and the
    // next call for this id asks again.
    if (rc != 0)
        return rc;
    // A type learned meanwhile by another caller stays in the cache.
    globalvar.hash_tag_.insert(nTagID, prop.nTagType);
    *pTagType = prop.nTagType;
    // The caller gets the type from this reply, even where the cache kept an entry made in the
    // meantime.
    return 0;
}

}  // namespace api
}  // namespace qd3
