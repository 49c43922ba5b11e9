// Operations on tags of every class through their common properties:
// deletion, names to basic identity, condition queries and counts, common
// properties of given or of all tags, renames and their history. Each is
// one config-centre exchange; deletion and rename keep the name caches in
// step.
#include "TagCommon.h"

#include <cstdio>
#include <new>

#include "CfgExchange.h"
#include "QD3Proto.h"
#include "api_codes.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;

C3FilterItem TagClassItem(QD3_RELATION nRelation, int32 nTagClass)
{
    C3FilterItem item;
    item.nItemID = nTAG_CLASS_ITEM;
    item.nRelation = nRelation;
    // A filter item holds its value as text, so class 3 is sent as "3".
    item.strValue = std::to_string(nTagClass);
    return item;
}

void AppendExcludedClasses(int64 nTagClassMask, std::vector<C3FilterItem>& items)
{
    // Each class in the range whose bit is clear gets a NON_EQUAL item. With mask 5, bits 0 and 2
    // are set, so classes 0 and 2 add nothing and every other class in the range is excluded. A
    // mask of 0 excludes them all. Bits outside the range have no effect here. The items are
    // appended, so conditions already in the list stay in front.
    for (int32 c = QD3_TAG_CLASS_BASIC; c <= QD3_TAG_CLASS_SYS; ++c) {
        // The 1 is widened to 64 bits before the shift to match the mask; a plain int could not
        // reach the upper half of it.
        if ((nTagClassMask & (int64(1) << c)) == 0)
            items.push_back(TagClassItem(QD3_RELATION_NON_EQUAL, c));
    }
}

namespace {

// The caller's conditions, plus the class exclusions unless bAllClasses.
C3TagQueryCondition PageCondition(const QD3PageQueryTagParam& param, int64 nTagClassMask, bool bAllClasses)
{
    // The condition is built from the caller's parameters into a value of its own, because the
    // iterator keeps it and uses it again for each page after the query method has returned.
    C3TagQueryCondition cond(param);
    if (!bAllClasses)
        AppendExcludedClasses(nTagClassMask, cond.vecFilterItem);
    return cond;
}

// The caller's conditions of a count, plus the class unless it is ALL.
std::vector<C3FilterItem> CountCondition(QD3_TAG_CLASS nTagClass, const QD3FilterItemSet& set)
{
    std::vector<C3FilterItem> items;
    // One slot more than the caller's conditions, for the class item below, so the vector is not
    // reallocated. The cast needs an nSize that is not negative, which the callers' checks come
    // before.
    items.reserve(static_cast<size_t>(set.nSize) + 1);
    for (int32 i = 0; i < set.nSize; ++i)
        items.emplace_back(set.pItem[i]);
    // Two conditions and a definite class give three items; with QD3_TAG_CLASS_ALL there are just
    // the caller's two, as no single class value would match all tags. A count takes one class,
    // hence one EQUAL item, where a page query takes a mask and excludes by NON_EQUAL items.
    if (nTagClass != QD3_TAG_CLASS_ALL)
        items.push_back(TagClassItem(QD3_RELATION_EQUAL, nTagClass));
    return items;
}

// The page request: the condition's filters and common mask from nStart.
// The class mask field stays 0; classes travel as filter items.
qdproto::TagQueryTagsCondIn PageRequest(const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked)
{
    qdproto::TagQueryTagsCondIn in;
    in.tagClassMask = 0;
    // Copied, not moved: the same condition has to serve the request for the next page.
    in.vecFilterItem = cond.vecFilterItem;
    in.propMask = cond.mask.nCommMask;
    in.start = nStart;
    in.capacity = nAsked;
    return in;
}

// A page reply into the page buffer.
int32 TakePage(const qdproto::TagQueryTagsCondOut& out, int32 nAsked, CPageItems<QD3CommTagProp>& pItems,
               int32* pnCount)
{
    // Tested before the first write: a reply with more tags than asked is refused as a whole, and
    // neither pItems nor *pnCount changes.
    const int32 rc = CheckPageSize(out.vecCommProp.size(), nAsked);
    if (rc != 0)
        return rc;
    for (size_t i = 0; i < out.vecCommProp.size(); ++i)
        out.vecCommProp[i].toStruct(pItems[i]);
    *pnCount = static_cast<int32>(out.vecCommProp.size());
    return 0;
}

}  // namespace

int32 Impl::tag3_delete_tags(int32 nTagNum, const uint32* pTagIDArray, int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_tag3_delete_tags(nTagNum, pTagIDArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    // Reads the first ID directly, so the batch needs at least one element; the check has to come
    // before this line.
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "tag3_delete_tags nTagNum %d pTagIDArray[0] %d", nTagNum,
                  static_cast<int>(pTagIDArray[0]));
    const std::vector<uint32> ids(pTagIDArray, pTagIDArray + nTagNum);
    std::vector<int32> codes;
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_tag3_delete_tags_1(t, ids, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_tag3_delete_tags_4(p, n, codes); });
    // A failed exchange returns before any code or cache entry is touched. pErrCodeArray then
    // holds nothing from this exchange, and the names stay cached.
    if (nRet != 0)
        return nRet;
    // The helper gets the number of IDs sent and of codes received, one function that reads the
    // code at a position and one that takes it over. The code at position i belongs to ids[i].
    nRet = TakeBatchCodes(
        ids.size(), codes.size(), [&](size_t i) { return codes[i]; },
        [&](size_t i, int32 code) {
            pErrCodeArray[i] = code;
            // A tag that was not deleted keeps its cache entries, since its name and ID are still
            // valid; only the failure is logged.
            if (code != 0) {
                log_write_msg(m_logfilehandle, API_LL_ERROR, "tag3_delete_tags some failed id %d errcode %d",
                              static_cast<int>(ids[i]), code);
                return;
            }
            std::string name;
            // The ID leads to the name, and the name is needed to drop the entry in the other
            // cache. It is copied into a local string, so it stays usable after both entries are
            // gone. Leaving either one behind would keep resolving a tag that no longer exists.
            // When the ID is not cached, neither cache is changed.
            if (globalvar.hash_tag_idname.find(ids[i], name)) {
                globalvar.hash_tag_nameid.erase(name);
                globalvar.hash_tag_idname.erase(ids[i]);
            }
        });
    if (nRet == 0)
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "tag3_delete_tags done nTagNum %d pTagIDArray[0] %d nRet %d",
                      nTagNum, static_cast<int>(pTagIDArray[0]), nRet);
    return nRet;
}

int32 Impl::tag3_query_tags_basic_info_by_name(int64 nTagClassMask, int32 nTagNum, QD3TagBasicInfo* pInfoArray,
                                               int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_tag3_query_tags_basic_info_by_name(nTagClassMask, nTagNum, pInfoArray,
                                                                     pErrCodeArray);
    if (nRet != 0)
        return nRet;
    // pInfoArray is input and output at once: the names are read from it here and the results are
    // written back into it below. They are copied out first, so the request and the later log
    // lines do not depend on records that are being overwritten.
    qdproto::TagQueryTagsBasicInfoByNameIn in;
    in.mask = nTagClassMask;
    in.vecName.reserve(static_cast<size_t>(nTagNum));
    for (int32 i = 0; i < nTagNum; ++i)
        in.vecName.push_back(detail::field_text(pInfoArray[i].szTagName));
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "tag3_query_tags_basic_info_by_name tagnum %d firsttagname %s",
                  nTagNum, in.vecName[0].c_str());
    std::vector<qdproto::TagBasicInfoWithError> out;
    nRet = CfgExchange(
        *this,
        [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_tag3_query_tags_basic_info_by_name_1(t, in, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_tag3_query_tags_basic_info_by_name_4(p, n, out); });
    if (nRet != 0)
        return nRet;
    // Reply and request are matched by position, not by name. For a code other than 0 the record
    // is left alone and still holds the name the caller asked for, so the caller can see which one
    // failed.
    nRet = TakeBatchCodes(
        in.vecName.size(), out.size(), [&](size_t i) { return out[i].error; },
        [&](size_t i, int32 code) {
            pErrCodeArray[i] = code;
            if (code == 0)
                out[i].info.toStruct(pInfoArray[i]);
            else
                log_write_msg(m_logfilehandle, API_LL_ERROR,
                              "tag3_query_tags_basic_info_by_name some failed name %s errcode %d",
                              in.vecName[i].c_str(), code);
        });
    if (nRet == 0)
        log_write_msg(m_logfilehandle, API_LL_DEBUG,
                      "tag3_query_tags_basic_info_by_name done. tagnum %d firsttagname %s nRet %d", nTagNum,
                      in.vecName[0].c_str(), nRet);
    return nRet;
}

int32 Impl::tag3_query_specify_page_tags_cond(int64 nTagClassMask, const QD3PageQueryTagParam* pParam,
                                              QD3HANDLE* phResultSet)
{
    // Only the parameters and the handle are checked; the class mask goes straight into the
    // condition. This variant passes false for bAllClasses, so the exclusions are added whatever
    // the mask says, and the bit of QD3_TAG_CLASS_ALL is not looked at.
    const int32 nRet = verifier.verify_query_specify_page_tags_cond(pParam, phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryPageTagsIT(*this, PageCondition(*pParam, nTagClassMask, false)));
    return 0;
}

int32 Impl::tag3_query_specify_page_tags_cond_access(const char* szUserName, int64 nTagClassMask,
                                                     const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_query_specify_page_tags_cond_access(szUserName, pParam, phResultSet);
    if (nRet != 0)
        return nRet;
    // Here the bit numbered QD3_TAG_CLASS_ALL switches the class exclusions off altogether, so the
    // query carries just the caller's conditions. With that bit clear, the mask works as in the
    // query without a user name.
    const bool bAll = (nTagClassMask & (int64(1) << QD3_TAG_CLASS_ALL)) != 0;
    *phResultSet = ToHandle(
        new CQueryPageTagsAccessIT(*this, PageCondition(*pParam, nTagClassMask, bAll), std::string(szUserName)));
    return 0;
}

namespace {

// One page of a condition query: the request built from the condition,
// exchanged by send(request, reply), the reply checked and copied.
template <class Send>
int32 FetchCondPage(Impl& impl, const char* szOp, const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                    CPageItems<QD3CommTagProp>& pItems, int32* pnCount, Send send)
{
    const int nConds = static_cast<int>(cond.vecFilterItem.size());
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s startid %d capacity %d condition size %d", szOp,
                  static_cast<int>(nStart), nAsked, nConds);
    qdproto::TagQueryTagsCondOut out;
    // The request is a temporary that lives until send returns, so send may hold it by reference
    // for the exchange, but not longer. The condition is only read, and the next page can start
    // from the same one.
    int32 nRet = send(PageRequest(cond, nStart, nAsked), out);
    // The copy runs only after a successful exchange, and its own error replaces the 0. Either
    // kind of failure leaves without a done line and with *pnCount as it was.
    if (nRet == 0)
        nRet = TakePage(out, nAsked, pItems, pnCount);
    if (nRet != 0)
        return nRet;
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG,
                  "%s done startid %d capacity %d condition size %d result cnt %d nRet %d", szOp,
                  static_cast<int>(nStart), nAsked, nConds, *pnCount, nRet);
    return 0;
}

}  // namespace

int32 Impl::tag3_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                                                 CPageItems<QD3CommTagProp>& pItems, int32* pnCount)
{
    // This query and the one for a user differ only in send, the part that picks encoder and
    // decoder. Logging, size check and copying are shared in FetchCondPage, so a change there
    // affects both.
    return FetchCondPage(
        *this, "tag3_query_specify_page_tags_cond_in", cond, nStart, nAsked, pItems, pnCount,
        [this](const qdproto::TagQueryTagsCondIn& in, qdproto::TagQueryTagsCondOut& out) {
            return CfgExchange(
                *this,
                [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_tag3_query_specify_page_tags_cond_1(t, in, b); },
                [&](const char* p, int n) {
                    return CQD3Proto::proto_tag3_query_specify_page_tags_cond_4(p, n, out);
                });
        });
}

int32 Impl::tag3_query_specify_page_tags_cond_access_in(const std::string& strUserName,
                                                        const C3TagQueryCondition& cond, uint32 nStart,
                                                        int32 nAsked, CPageItems<QD3CommTagProp>& pItems,
                                                        int32* pnCount)
{
    // send captures strUserName by reference and adds it to the request next to the condition.
    // That holds because FetchCondPage calls send before it returns and does not store it.
    return FetchCondPage(
        *this, "tag3_query_specify_page_tags_cond_access_in", cond, nStart, nAsked, pItems, pnCount,
        [&](const qdproto::TagQueryTagsCondIn& in, qdproto::TagQueryTagsCondOut& out) {
            return CfgExchange(
                *this,
                [&](int t, CQD3Proto::Buffer& b) {
                    CQD3Proto::proto_tag3_query_specify_page_tags_cond_access_1(t, strUserName, in, b);
                },
                [&](const char* p, int n) {
                    return CQD3Proto::proto_tag3_query_specify_page_tags_cond_access_4(p, n, out);
                });
        });
}

namespace {

// A count after its check: the caller's conditions plus the class, sent by
// send(items, count); the count lands in *pnTagNum on success.
template <class Send>
int32 CountTags(Impl& impl, const char* szOp, QD3_TAG_CLASS nTagClass, const QD3FilterItemSet& set, int32* pnTagNum,
                Send send)
{
    // The list is built once, and its size, class item included, is what both log lines report: it
    // can be one more than the number of conditions the caller gave.
    const std::vector<C3FilterItem> items = CountCondition(nTagClass, set);
    const int nConds = static_cast<int>(items.size());
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s  condition size %d", szOp, nConds);
    // The reply is read into a local, so *pnTagNum keeps its old value when the exchange or the
    // decoding fails.
    int32 count = 0;
    const int32 nRet = send(items, count);
    if (nRet != 0)
        return nRet;
    *pnTagNum = count;
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s done  condition size %d nRet %d", szOp, nConds, nRet);
    return 0;
}

}  // namespace

int32 Impl::tag3_query_tag_num_cond(QD3_TAG_CLASS nTagClass, const QD3FilterItemSet* pSet, int32* pnTagNum)
{
    const int32 nRet = verifier.verify_tag3_query_tag_num_cond(nTagClass, pSet, pnTagNum);
    if (nRet != 0)
        return nRet;
    // *pSet is dereferenced only after the check has passed. The lambda needs nothing but this,
    // since the items and the count are handed to it as arguments.
    return CountTags(*this, "tag3_query_tag_num_cond", nTagClass, *pSet, pnTagNum,
                     [this](const std::vector<C3FilterItem>& items, int32& count) {
                         return CfgExchange(
                             *this,
                             [&](int t, CQD3Proto::Buffer& b) {
                                 CQD3Proto::proto_tag3_query_tag_num_cond_1(t, items, b);
                             },
                             [&](const char* p, int n) {
                                 return CQD3Proto::proto_tag3_query_tag_num_cond_4(p, n, count);
                             });
                     });
}

int32 Impl::tag3_query_tag_num_cond_access(const char* szUserName, QD3_TAG_CLASS nTagClass,
                                           const QD3FilterItemSet* pSet, int32* pnTagNum)
{
    const int32 nRet = verifier.verify_tag3_query_tag_num_cond_access(szUserName, nTagClass, pSet, pnTagNum);
    if (nRet != 0)
        return nRet;
    // Converted once, after the check. Both lambdas refer to this string, so it has to stay in
    // scope until CountTags has returned.
    const std::string user(szUserName);
    return CountTags(*this, "tag3_query_tag_num_cond_access", nTagClass, *pSet, pnTagNum,
                     [&](const std::vector<C3FilterItem>& items, int32& count) {
                         return CfgExchange(
                             *this,
                             [&](int t, CQD3Proto::Buffer& b) {
                                 CQD3Proto::proto_tag3_query_tag_num_cond_access_1(t, user, items, b);
                             },
                             [&](const char* p, int n) {
                                 return CQD3Proto::proto_tag3_query_tag_num_cond_access_4(p, n, count);
                             });
                     });
}

int32 Impl::tag3_query_tags_common_prop(int64 nTagClassMask, int32 nTagNum, int64 nPropMask,
                                        QD3CommTagProp* pPropArray, int32* pErrCodeArray)
{
    int32 nRet =
        verifier.verify_tag3_query_tags_common_prop(nTagClassMask, nTagNum, nPropMask, pPropArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    // As with the query by name, the array serves both ways: the caller puts an ID into each
    // nTagID and gets the properties back in the same record. The IDs are taken out before any
    // record is written.
    qdproto::TagQueryTagsCommonPropIn in;
    in.tagClassMask = nTagClassMask;
    in.propMask = nPropMask;
    in.vecID.reserve(static_cast<size_t>(nTagNum));
    for (int32 i = 0; i < nTagNum; ++i)
        in.vecID.push_back(pPropArray[i].nTagID);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "tag3_query_tags_common_prop tagnum %d firsttagid %d", nTagNum,
                  static_cast<int>(in.vecID[0]));
    qdproto::TagQueryTagsCommonPropOut out;
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_tag3_query_tags_common_prop_1(t, in, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_tag3_query_tags_common_prop_4(p, n, out); });
    if (nRet != 0)
        return nRet;
    // The property and its error code sit in the same reply element, so both are taken from
    // position i. A record whose code is not 0 keeps the caller's ID and its other old contents.
    nRet = TakeBatchCodes(
        in.vecID.size(), out.vec.size(), [&](size_t i) { return out.vec[i].error; },
        [&](size_t i, int32 code) {
            pErrCodeArray[i] = code;
            if (code == 0)
                out.vec[i].prop.toStruct(pPropArray[i]);
            else
                log_write_msg(m_logfilehandle, API_LL_ERROR, "tag3_query_tags_common_prop some failed id %d err %d",
                              static_cast<int>(in.vecID[i]), code);
        });
    if (nRet == 0)
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "tag3_query_tags_common_prop done tagnum %d firsttagid %d nRet %d",
                      nTagNum, static_cast<int>(in.vecID[0]), nRet);
    return nRet;
}

namespace {

// The whole-list queries 355 and 356: the check, one exchange whose reply
// decode(bytes, size, out) reads, and the list tags(out) handed out as a
// library-owned array, each element written by its own toStruct. Both
// outputs stay as they were unless this returns 0.
template <class Rec, class Out, class Encode, class Decode, class Tags>
int32 QueryAllTags(Impl& impl, const char* szOp, int64 nTagClassMask, int64 nPropMask, int32* pnTagNum,
                   Rec** ppArray, Encode encode, Decode decode, Tags tags)
{
    int32 nRet = impl.verifier.verify_tag3_query_all_tags_prop(nTagClassMask);
    if (nRet != 0)
        return nRet;
    // The shared check sees only the class mask, so the two output pointers are tested here,
    // before anything is sent.
    if (pnTagNum == nullptr || ppArray == nullptr)
        return EC_QD3_NULL_ARG;
    qdproto::TagQueryAllTagsPropIn in;
    in.tagClassMask = nTagClassMask;
    in.propMask = nPropMask;
    Out out;
    nRet = CfgExchange(
        impl, [&](int t, CQD3Proto::Buffer& b) { encode(t, in, b); },
        [&](const char* p, int n) { return decode(p, n, out); });
    if (nRet != 0)
        return nRet;
    // A reference into out: the tags functions declare a reference as their return type, so the
    // list, which can be large, is not copied. out has to stay alive until the last toStruct.
    const auto& list = tags(out);
    // The nothrow form turns a failed allocation into a return code instead of an exception. The
    // trailing parentheses value-initialise the records, so members of a plain struct that
    // toStruct does not write are zero. An empty list still gives a pointer that is not null, with
    // *pnTagNum 0, and the caller has to free that one as well.
    Rec* array = new (std::nothrow) Rec[list.size()]();
    if (array == nullptr)
        return EC_QD3_NO_MEMORY;
    // The records are filled before the outputs are set, so the caller gets the array only when it
    // is complete.
    for (size_t i = 0; i < list.size(); ++i)
        list[i].toStruct(array[i]);
    *pnTagNum = static_cast<int32>(list.size());
    *ppArray = array;
    // Split in two because the other line reads array[0], which does not exist in an array of
    // length zero.
    if (list.empty())
        log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s done tagnum 0 nRet 0", szOp);
    else
        log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s done tagnum %d firsttagid %d nRet 0", szOp,
                      *pnTagNum, static_cast<int>(array[0].nTagID));
    return 0;
}

}  // namespace

int32 Impl::tag3_query_all_tags_prop(int64 nTagClassMask, int32* pnTagNum, int64 nPropMask,
                                     QD3CommTagProp** ppPropArray, int32*)
{
    // The reply has the same layout as a page of the condition query, so that query's decoder is
    // used, and its output type with it. The element type must be the one tag3_free_all_tags_prop
    // deletes. The last parameter has no name and is not used.
    return QueryAllTags<QD3CommTagProp, qdproto::TagQueryTagsCondOut>(
        *this, "tag3_query_all_tags_prop", nTagClassMask, nPropMask, pnTagNum, ppPropArray,
        CQD3Proto::proto_tag3_query_all_tags_prop_1, CQD3Proto::proto_tag3_query_specify_page_tags_cond_4,
        [](const qdproto::TagQueryTagsCondOut& o) -> const auto& { return o.vecCommProp; });
}

int32 Impl::tag3_query_all_tags_prop_ex(int64 nTagClassMask, int32* pnTagNum, int64 nCollectorID,
                                        QD3PtTagProp** ppPropArray, int32*)
{
    // The reply is read by the decoder of the page query for pt3 tags, which fills a MaskedTagsPt.
    // The array consists of QD3PtTagProp and so belongs to tag3_free_all_tags_prop_ex, not to the
    // other free method.
    return QueryAllTags<QD3PtTagProp, qdproto::MaskedTagsPt>(
        *this, "tag3_query_all_tags_prop_ex", nTagClassMask, nCollectorID, pnTagNum, ppPropArray,
        CQD3Proto::proto_tag3_query_all_tags_prop_ex_1, CQD3Proto::proto_pt3_query_specify_page_tags_cond_4,
        [](const qdproto::MaskedTagsPt& o) -> const auto& { return o.vecTag; });
}

void Impl::tag3_free_all_tags_prop(QD3CommTagProp* pPropArray)
{
    // Pairs with the new[] in QueryAllTags, so it must be given the pointer to the first record
    // exactly as it was handed out. A null pointer does nothing.
    delete[] pPropArray;
}

void Impl::tag3_free_all_tags_prop_ex(QD3PtTagProp* pPropArray)
{
    // Separate from the method above because delete[] must see the type the array was allocated
    // with; freeing it as the other record type is undefined behaviour.
    delete[] pPropArray;
}

int32 Impl::tag3_update_tagnames(int32 nTagNum, const char (*szOldTagNames)[256], const char (*szNewTagNames)[256],
                                 int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_tag3_update_tagnames(nTagNum, szOldTagNames, szNewTagNames, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    qdproto::TagUpdateTagNamesIn in;
    in.nTagNum = nTagNum;
    // Old and new names are kept in two lists with the same index, and the same index later
    // selects the error code. Both stay in use after the exchange, when the caches are updated
    // from them.
    for (int32 i = 0; i < nTagNum; ++i) {
        in.vecOldName.push_back(detail::field_text(szOldTagNames[i]));
        in.vecNewName.push_back(detail::field_text(szNewTagNames[i]));
    }
    std::vector<int32> codes;
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_tag3_update_tagnames_1(t, in, b); },
        [&](const char* p, int n) {
            // The done line is written inside the decoder, so it appears only when a reply came
            // in, and it shows the decoder's result rather than the one the method finally
            // returns.
            const int32 rc = CQD3Proto::proto_tag3_update_tagnames_4(p, n, codes);
            log_write_msg(m_logfilehandle, API_LL_DEBUG, "tag3_update_tagnames done tagnum %d  nRet %d", nTagNum, rc);
            return rc;
        });
    // The caller's array holds nTagNum codes: a longer reply is cut, the
    // slots of a shorter one keep 117803 (and the call fails).
    const size_t nTaken = std::min(codes.size(), static_cast<size_t>(nTagNum));
    // Runs without looking at nRet first, so that tags the server did rename are updated in the
    // caches even when the call as a whole fails. With three names and the codes 0 and 5, the
    // first is renamed in the caches, the second only gets its code, the third is left alone, and
    // a result of 0 becomes EC_QD3_REPLY_ITEM_COUNT.
    for (size_t i = 0; i < nTaken; ++i) {
        pErrCodeArray[i] = codes[i];
        if (codes[i] != 0)
            continue;
        // The new name may have been looked up before it existed and been cached as unresolved.
        // That entry is out of date now and has to go even when the old name is not cached, which
        // is why this comes before the lookup below.
        globalvar.hash_tag_nameid.erase_unresolved(in.vecNewName[i]);
        uint32 id = 0;
        // A name cached as unresolved says nothing of the tag that the
        // rename moved; it stays as it is.
        if (!globalvar.hash_tag_nameid.find(in.vecOldName[i], id) || id == 0)
            continue;
        // For a tag with ID 7 renamed from A to B, the first cache loses A and gains B with 7, and
        // in the second the entry of 7 changes from A to B. Each old entry is erased before the
        // insert, so the result does not depend on insert replacing an existing one. Items are
        // handled in order, so A to B followed by B to C in one batch ends with 7 under C.
        globalvar.hash_tag_nameid.erase(in.vecOldName[i]);
        globalvar.hash_tag_nameid.insert(in.vecNewName[i], id);
        globalvar.hash_tag_idname.erase(id);
        globalvar.hash_tag_idname.insert(id, in.vecNewName[i]);
    }
    // Names the reply did not answer must not pass for renamed.
    if (nRet == 0 && codes.size() < static_cast<size_t>(nTagNum))
        nRet = EC_QD3_REPLY_ITEM_COUNT;
    return nRet;
}

int32 Impl::tag3_query_tagnames_history(QD3HANDLE* phResultSet)
{
    // Only the handle needs checking, as the history is listed without any filter. The requests
    // are made through tag3_query_tagnames_history_in.
    const int32 nRet = verifier.verify_tag3_query_tagnames_history(phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryTagsNameHistory(*this));
    return 0;
}

int32 Impl::tag3_query_tagnames_history_in(uint32 nStart, int32 nAsked, CPageItems<QD3TagNameHistory>& pItems,
                                           int32* pnCount)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "tag3_query_tagnames_history_in startid %d capacity %d ",
                  static_cast<int>(nStart), nAsked);
    // The position and the number of entries wanted are the whole request; no key or condition
    // goes with it.
    qdproto::TagQueryTagsNameHistroyIn in;
    in.nStartID = nStart;
    in.nCapacity = nAsked;
    std::vector<C3SecTagNameHistory> out;
    int32 nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_tag3_query_tagnames_history_1(t, in, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_tag3_query_tagnames_history_4(p, n, out); });
    // The size is checked only when the exchange worked, so an exchange error is not replaced by a
    // page size error. Nothing has been written to pItems at this point.
    if (nRet == 0)
        nRet = CheckPageSize(out.size(), nAsked);
    if (nRet != 0)
        return nRet;
    // Writes one slot per entry received, which the check above has held to nAsked at most; a
    // shorter page is reported through *pnCount.
    for (size_t i = 0; i < out.size(); ++i)
        out[i].toStruct(pItems[i]);
    *pnCount = static_cast<int32>(out.size());
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "tag3_query_tagnames_history_in  done startid %d capacity %d  result cnt %d nRet %d",
                  static_cast<int>(nStart), nAsked, *pnCount, nRet);
    return 0;
}

}  // namespace api
}  // namespace qd3
