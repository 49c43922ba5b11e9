// The tag families (point, alarm, SPC, statistics, calculated) share their
// four operations; a family is described once here by its record, value
// classes, page reply, checks, commands and the prefix its operations and
// log lines are named with.
#ifndef QD3_TAG_FAMILY_H
#define QD3_TAG_FAMILY_H

#include <vector>

#include "../api/CfgExchange.h"
#include "QD3Proto.h"
#include "TagCommon.h"

namespace qd3 {
namespace api {

// Each use makes a struct without data members that serves as a template argument. The ## operator
// pastes the prefix into the member names, so pt3 yields &Verify::verify_pt3_add_tags and
// &Impl::pt3_query_specify_page_tags_cond_in, while #prefix yields the text "pt3" for the log. A
// family therefore compiles only when Verify, CQD3Proto and Impl all have the names built this
// way. Don't put a // comment on a line inside the macro: lines are joined before comments are
// removed, so it would swallow the rest of the body.
#define QD3_TAG_FAMILY(Name, prefix, RecType, MaskedType, PageType)                                 \
    struct Name {                                                                                    \
        using Rec = RecType;                                                                         \
        using Masked = MaskedType;                                                                   \
        using Page = qdproto::PageType;                                                              \
        static constexpr const char* szPrefix = #prefix;                                             \
        static constexpr auto verifyAdd = &Verify::verify_##prefix##_add_tags;                       \
        static constexpr auto verifyModify = &Verify::verify_##prefix##_modify_tags_prop;            \
        static constexpr auto verifyQuery = &Verify::verify_##prefix##_query_tag_prop;               \
        static constexpr auto encodeAdd = &qdproto::CQD3Proto::proto_##prefix##_add_tags_1;          \
        static constexpr auto decodeAdd = &qdproto::CQD3Proto::proto_##prefix##_add_tags_4;          \
        static constexpr auto encodeModify = &qdproto::CQD3Proto::proto_##prefix##_modify_tags_prop_1; \
        static constexpr auto decodeModify = &qdproto::CQD3Proto::proto_##prefix##_modify_tags_prop_4; \
        static constexpr auto encodeQuery = &qdproto::CQD3Proto::proto_##prefix##_query_tag_prop_1;  \
        static constexpr auto decodeQuery = &qdproto::CQD3Proto::proto_##prefix##_query_tag_prop_4;  \
        static constexpr auto encodePage =                                                           \
            &qdproto::CQD3Proto::proto_##prefix##_query_specify_page_tags_cond_1;                    \
        static constexpr auto decodePage =                                                           \
            &qdproto::CQD3Proto::proto_##prefix##_query_specify_page_tags_cond_4;                    \
        static constexpr auto fetchPage = &Impl::prefix##_query_specify_page_tags_cond_in;          \
    };

// The second argument is pasted as text, so it has to be spelled exactly like the prefix of the
// existing functions. The page type is given bare because the macro puts qdproto:: before it; the
// record and masked types are looked up as written.
QD3_TAG_FAMILY(PtFamily, pt3, QD3PtTagProp, C3PtMaskedTag, MaskedTagsPt)
QD3_TAG_FAMILY(AmFamily, am3, QD3AlarmTagProp, C3AmMaskedTag, MaskedTagsAm)
QD3_TAG_FAMILY(SpcFamily, spc3, QD3SpcTagProp, C3SpcMaskedTag, MaskedTagsSpc)
QD3_TAG_FAMILY(StFamily, st3, QD3StatsTagProp, C3StMaskedTag, MaskedTagsSt)
QD3_TAG_FAMILY(CaFamily, ca3, QD3CalcTagProp, C3CaMaskedTag, MaskedTagsCa)
#undef QD3_TAG_FAMILY

// Tags of one family matching a condition, from its start position up to
// its capacity. The condition is the caller's, copied: no class items.
template <class F>
class CQueryPageFamilyTagsIT : public CPositionPageIT<typename F::Rec> {
public:
    // The base class gets the condition's start and capacity and does the counting over the pages.
    // The condition is copied, but impl is kept by reference, so it has to outlive the result set.
    CQueryPageFamilyTagsIT(Impl& impl, const C3TagQueryCondition& cond)
        : CPositionPageIT<typename F::Rec>(cond.nStartID, cond.nCapacity), impl_(impl), m_queryCond(cond)
    {
    }

protected:
    // Reads one page through the family's own Impl method. Start and size come as arguments, so
    // m_queryCond stays the same from page to page.
    int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<typename F::Rec>& items, int32* pnGot) override
    {
        // The parentheses around impl_.*F::fetchPage are needed: a call binds tighter than .*, so
        // without them the pointer itself would be called and the line would not compile.
        return (impl_.*F::fetchPage)(m_queryCond, nStart, nAsked, items, pnGot);
    }

private:
    // Not owned; it is used again at each page, long after the query call has returned.
    Impl& impl_;
    C3TagQueryCondition m_queryCond;
};

// A new result set of the family's records matching pParam; nothing is
// sent before its first step.
template <class F>
inline int32 FamilyQueryPage(Impl& impl, const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet)
{
    // Has to come first, because both pointers are dereferenced right after it. When it refuses,
    // the caller's handle is left as it was.
    const int32 nRet = impl.verifier.verify_query_specify_page_tags_cond(pParam, phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryPageFamilyTagsIT<F>(impl, C3TagQueryCondition(*pParam)));
    // A 0 says only that the set was made; an error from the exchange shows up later, when a page
    // is fetched.
    return 0;
}

// One page: the condition's filters and both masks, from nStart, nAsked
// tags at most.
template <class F>
inline int32 FamilyFetchPage(Impl& impl, const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                CPageItems<typename F::Rec>& pItems, int32* pnCount)
{
    const int nConds = static_cast<int>(cond.vecFilterItem.size());
    // The start id is printed as a signed number, so an id with its top bit set appears negative
    // in the log.
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG,
                  "%s_query_specify_page_tags_cond_in startid %d capacity %d condition size %d", F::szPrefix,
                  static_cast<int>(nStart), nAsked, nConds);
    // cond is const and serves all pages, so the page's start and size go into a copy. For 1000
    // tags from 2000 on, the request carries 2000 and 1000 whatever the condition itself says,
    // with the filters and masks unchanged.
    C3TagQueryCondition in = cond;
    in.nStartID = nStart;
    in.nCapacity = nAsked;
    typename F::Page out;
    // The first function builds the request for the given timeout and the second decodes the reply
    // into out, which is meaningful only when nRet is 0.
    int32 nRet = CfgExchange(
        impl, [&](int t, qdproto::CQD3Proto::Buffer& b) { F::encodePage(t, in, b); },
        [&](const char* p, int n) { return F::decodePage(p, n, out); });
    // The tag count of the reply is held against nAsked before anything is copied, since the loop
    // below writes pItems by the reply's own count.
    if (nRet == 0)
        nRet = CheckPageSize(out.vecTag.size(), nAsked);
    // On failure neither pItems nor *pnCount has been touched.
    if (nRet != 0)
        return nRet;
    // Fewer tags than asked for, even none, are a normal result; the count tells how many items
    // were filled.
    for (size_t i = 0; i < out.vecTag.size(); ++i)
        out.vecTag[i].toStruct(pItems[i]);
    *pnCount = static_cast<int32>(out.vecTag.size());
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG,
                  "%s_query_specify_page_tags_cond_in done startid %d capacity %d condition size %d nRet %d",
                  F::szPrefix, static_cast<int>(nStart), nAsked, nConds, nRet);
    return 0;
}


using CQueryPagePtTagsIT = CQueryPageFamilyTagsIT<PtFamily>;
using CQueryPageAmTagsIT = CQueryPageFamilyTagsIT<AmFamily>;
using CQueryPageSpcTagsIT = CQueryPageFamilyTagsIT<SpcFamily>;
using CQueryPageStTagsIT = CQueryPageFamilyTagsIT<StFamily>;
using CQueryPageCaTagsIT = CQueryPageFamilyTagsIT<CaFamily>;

}  // namespace api
}  // namespace qd3

#endif
