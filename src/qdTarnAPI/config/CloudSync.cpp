// Registrations of tags for synchronisation to a cloud instance and to a
// big-data platform: add, delete and page through both lists, modify the
// big-data one. Each is one config-centre exchange; registrations are
// addressed by tag name.
#include <string>
#include <vector>

#include "../api/CfgExchange.h"
#include "../api/api_codes.h"
#include "QD3Proto.h"
#include "TagFamily.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;

namespace {

// What tells the two lists apart: records, units, checks, codec and the
// names their log lines carry.
struct CloudList {
    using Rec = QD3CloudTagProp;
    using Masked = C3CloudMaskedTag;
    using Page = qdproto::MaskedTagsCloud;
    static constexpr auto verifyAdd = &Verify::verify_cloudsyn_qel_add_tags;
    static constexpr auto encodeAdd = &CQD3Proto::proto_cloud_add_tags_1;
    static constexpr auto decodeAdd = &CQD3Proto::proto_cloud_add_tags_4;
    static constexpr auto encodeDelete = &CQD3Proto::proto_cloud_delete_tags_1;
    static constexpr auto decodeDelete = &CQD3Proto::proto_cloud_delete_tags_4;
    static constexpr auto encodePage = &CQD3Proto::proto_cloud_query_specify_page_tags_cond_1;
    static constexpr auto decodePage = &CQD3Proto::proto_cloud_query_specify_page_tags_cond_4;
    static constexpr auto fetchPage = &Impl::cloud_query_specify_page_tags_cond_in;
    static constexpr const char* szAddEntry = "cloud_qel_add_tags num %d";
    static constexpr const char* szAddCheckFailed = nullptr;
    static constexpr const char* szAdd = "cloud_add_tags";
    static constexpr const char* szDelete = "cloud_delete_tags";
    static constexpr const char* szPrefix = "cloud";  // its page lines
};

struct BigDataList {
    using Rec = QD3BigDataTagProp;
    using Masked = C3BigDataMaskedTag;
    using Page = qdproto::MaskedTagsBigData;
    static constexpr auto verifyAdd = &Verify::verify_big_data_syn_qel_add_tags;
    static constexpr auto encodeAdd = &CQD3Proto::proto_big_data_add_tags_1;
    static constexpr auto decodeAdd = &CQD3Proto::proto_big_data_add_tags_4;
    static constexpr auto encodeDelete = &CQD3Proto::proto_big_data_delete_tags_1;
    static constexpr auto decodeDelete = &CQD3Proto::proto_big_data_delete_tags_4;
    static constexpr auto encodePage = &CQD3Proto::proto_big_data_query_specify_page_tags_cond_1;
    static constexpr auto decodePage = &CQD3Proto::proto_big_data_query_specify_page_tags_cond_4;
    static constexpr auto fetchPage = &Impl::big_data_query_specify_page_tags_cond_in;
    static constexpr const char* szAddEntry = "big_data_syn_qel_add_tags num %d";
    static constexpr const char* szAddCheckFailed = "big data verify tags some failed index %d errorcode %d";
    static constexpr const char* szAdd = "big_data_add_tags";
    static constexpr const char* szDelete = "big_data_delete_tags";
    static constexpr const char* szPrefix = "big_data";
};

// The items still at 117803 after the check, each with the caller's mask
// as it is, in input order; positions[k] is the caller's index of unit k.
template <class L>
std::vector<typename L::Masked> Units(int32 nTagNum, const typename L::Rec* pTagPropArray, const QD3Mask* pMaskArray,
                                      const int32* pErrCodeArray, std::vector<int32>& positions)
{
    std::vector<typename L::Masked> in;
    for (int32 i = 0; i < nTagNum; ++i) {
        if (pErrCodeArray[i] != EC_QD3_ITEM_FAILED)
            continue;
        in.emplace_back();
        in.back().tag = pTagPropArray[i];
        in.back().mask = pMaskArray[i];
        positions.push_back(i);
    }
    return in;
}

// Sends the accepted units of an add or a modify and writes unit k's reply
// code to positions[k]. A reply holding one code per unit is mapped even
// when the reply's own result is not 0 (the config centre may have made
// some registrations before it refused others), and that result is
// returned; a reply with another count gives 116201 unless the exchange
// already failed.
template <class Encode, class Decode, class Masked>
int32 SendUnits(Impl& impl, Encode encode, Decode decode, const std::vector<Masked>& in,
                const std::vector<int32>& positions, int32* pErrCodeArray)
{
    std::vector<int32> out;
    const int32 nRet = CfgExchange(
        impl, [&](int t, CQD3Proto::Buffer& b) { encode(t, in, b); },
        [&](const char* p, int n) { return decode(p, n, out); });
    if (out.size() == in.size()) {
        for (size_t k = 0; k < in.size(); ++k)
            pErrCodeArray[positions[k]] = out[k];
    }
    if (nRet != 0)
        return nRet;
    return out.size() == in.size() ? 0 : EC_QD3_REPLY_ITEM_COUNT;
}

// 117803 when any position holds a failure, else 0; each failed position
// is logged with szFormat (index, code) when one is given.
int32 FailedPositions(Impl& impl, const char* szFormat, int32 nTagNum, const int32* pErrCodeArray)
{
    int32 nRet = 0;
    for (int32 i = 0; i < nTagNum; ++i) {
        if (pErrCodeArray[i] == 0)
            continue;
        if (szFormat != nullptr)
            log_write_msg(impl.m_logfilehandle, API_LL_ERROR, szFormat, i, pErrCodeArray[i]);
        nRet = EC_QD3_ITEM_FAILED;
    }
    return nRet;
}

template <class L>
int32 AddTags(Impl& impl, int32 nTagNum, const typename L::Rec* pTagPropArray, const QD3Mask* pMaskArray,
              int32* pErrCodeArray)
{
    int32 nRet = (impl.verifier.*L::verifyAdd)(nTagNum, pTagPropArray, pMaskArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, L::szAddEntry, nTagNum);
    if constexpr (L::szAddCheckFailed != nullptr) {
        for (int32 i = 0; i < nTagNum; ++i) {
            if (pErrCodeArray[i] != EC_QD3_ITEM_FAILED)
                log_write_msg(impl.m_logfilehandle, API_LL_ERROR, L::szAddCheckFailed, i, pErrCodeArray[i]);
        }
    }
    std::vector<int32> positions;
    const std::vector<typename L::Masked> in = Units<L>(nTagNum, pTagPropArray, pMaskArray, pErrCodeArray, positions);
    nRet = SendUnits(impl, L::encodeAdd, L::decodeAdd, in, positions, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    // Server failures only: the check's refusals were logged above.
    const std::string failed = std::string(L::szAdd) + " some failed index %d errorcode %d";
    for (size_t k = 0; k < positions.size(); ++k) {
        const int32 code = pErrCodeArray[positions[k]];
        if (code != 0)
            log_write_msg(impl.m_logfilehandle, API_LL_ERROR, failed.c_str(), positions[k], code);
    }
    nRet = FailedPositions(impl, nullptr, nTagNum, pErrCodeArray);
    if (nRet == 0)
        log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s done num %d nRet %d", L::szAdd, nTagNum, nRet);
    return nRet;
}

template <class L>
int32 DeleteTags(Impl& impl, int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray)
{
    int32 nRet = impl.verifier.verify_cloud_delete_tags(nTagNum, pTagNameArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s nTagNum %d ", L::szDelete, nTagNum);
    std::vector<std::string> in(pTagNameArray, pTagNameArray + nTagNum);
    std::vector<int32> out;
    nRet = CfgExchange(
        impl, [&](int t, CQD3Proto::Buffer& b) { L::encodeDelete(t, in, b); },
        [&](const char* p, int n) { return L::decodeDelete(p, n, out); });
    if (nRet != 0)
        return nRet;
    nRet = TakeBatchCodes(
        in.size(), out.size(), [&](size_t k) { return out[k]; },
        [&](size_t k, int32 code) {
            pErrCodeArray[k] = code;
            if (code != 0)
                log_write_msg(impl.m_logfilehandle, API_LL_ERROR, "%s some failed name %s errcode %d",
                              L::szDelete, in[k].c_str(), code);
        });
    if (nRet == EC_QD3_REPLY_ITEM_COUNT)
        return nRet;
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s done nTagNum %d pTagNameArray[0] %s nRet %d",
                  L::szDelete, nTagNum, in[0].c_str(), nRet);
    return nRet;
}

}  // namespace

int32 Impl::cloudsyn_qel_add_tags(int32 nTagNum, const QD3CloudTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                  int32* pErrCodeArray)
{
    return AddTags<CloudList>(*this, nTagNum, pTagPropArray, pMaskArray, pErrCodeArray);
}

int32 Impl::big_data_syn_qel_add_tags(int32 nTagNum, const QD3BigDataTagProp* pTagPropArray,
                                      const QD3Mask* pMaskArray, int32* pErrCodeArray)
{
    return AddTags<BigDataList>(*this, nTagNum, pTagPropArray, pMaskArray, pErrCodeArray);
}

int32 Impl::cloudsyn_delete_tags(int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray)
{
    return DeleteTags<CloudList>(*this, nTagNum, pTagNameArray, pErrCodeArray);
}

int32 Impl::big_data_syn_delete_tags(int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray)
{
    return DeleteTags<BigDataList>(*this, nTagNum, pTagNameArray, pErrCodeArray);
}

int32 Impl::cloud_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet)
{
    return FamilyQueryPage<CloudList>(*this, pParam, phResultSet);
}

int32 Impl::big_data_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet)
{
    return FamilyQueryPage<BigDataList>(*this, pParam, phResultSet);
}

int32 Impl::cloud_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                                                  CPageItems<QD3CloudTagProp>& pItems, int32* pnCount)
{
    return FamilyFetchPage<CloudList>(*this, cond, nStart, nAsked, pItems, pnCount);
}

int32 Impl::big_data_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                                                     CPageItems<QD3BigDataTagProp>& pItems, int32* pnCount)
{
    return FamilyFetchPage<BigDataList>(*this, cond, nStart, nAsked, pItems, pnCount);
}

// The add check as it is (masks not pruned); the registration to change
// is the one named by szTagName.
int32 Impl::big_data_modify_tags_prop(int32 nTagNum, const QD3BigDataTagProp* pTagPropArray,
                                      const QD3Mask* pMaskArray, int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_big_data_syn_qel_add_tags(nTagNum, pTagPropArray, pMaskArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "big_data_modify_tags_prop  num %d ", nTagNum);
    std::vector<int32> positions;
    const std::vector<C3BigDataMaskedTag> in =
        Units<BigDataList>(nTagNum, pTagPropArray, pMaskArray, pErrCodeArray, positions);
    nRet = SendUnits(*this, CQD3Proto::proto_big_data_modify_tags_prop_1, CQD3Proto::proto_big_data_modify_tags_prop_4,
                     in, positions, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    nRet = FailedPositions(*this, "big_data_modify_tags_prop some failed index %d errorcode %d", nTagNum,
                           pErrCodeArray);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "big_data_modify_tags_prop done num %d nRet %d", nTagNum, nRet);
    return nRet;
}

}  // namespace api
}  // namespace qd3
