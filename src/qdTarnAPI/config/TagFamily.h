// The tag families (point, alarm, SPC, statistics, calculated) share their
// four operations; a family is described once here by its record, value
// classes, page reply, checks, commands and the prefix its operations and
// log lines are named with.
#ifndef QD3_TAG_FAMILY_H
#define QD3_TAG_FAMILY_H

#include <vector>

#include "QD3Proto.h"
#include "TagCommon.h"

namespace qd3 {
namespace api {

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
    CQueryPageFamilyTagsIT(Impl& impl, const C3TagQueryCondition& cond)
        : CPositionPageIT<typename F::Rec>(cond.nStartID, cond.nCapacity), impl_(impl), m_queryCond(cond)
    {
    }

protected:
    int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<typename F::Rec>& items, int32* pnGot) override
    {
        return (impl_.*F::fetchPage)(m_queryCond, nStart, nAsked, items, pnGot);
    }

private:
    Impl& impl_;
    C3TagQueryCondition m_queryCond;
};

using CQueryPagePtTagsIT = CQueryPageFamilyTagsIT<PtFamily>;
using CQueryPageAmTagsIT = CQueryPageFamilyTagsIT<AmFamily>;
using CQueryPageSpcTagsIT = CQueryPageFamilyTagsIT<SpcFamily>;
using CQueryPageStTagsIT = CQueryPageFamilyTagsIT<StFamily>;
using CQueryPageCaTagsIT = CQueryPageFamilyTagsIT<CaFamily>;

}  // namespace api
}  // namespace qd3

#endif
