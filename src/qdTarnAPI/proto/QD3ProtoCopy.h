// Copying between the value classes / holder records of the qd3 object model
// and the generated messages of the config-centre schemas.
//
// Rules that hold for every overload:
// - Encoding (value into message) empties the message first, except the
//   single values and QueryGroupChildCondition (which set every field anyway)
//   and the filter-list forms, which append to the list they are given.
// - Decoding (message into value) clears the value first (filter vectors are
//   emptied; QueryGroupChildCondition assigns all four members). Objects whose
//   absent fields must not overwrite defaults (tag property blocks,
//   containers, with-error wrappers, query and rename holders) read a field
//   only when the message marks it present; the others read every field, so
//   an absent one gives 0, false or an empty text.
// - Text is converted between the class-wide character set `c` and the UTF-8
//   of the wire; a failed conversion keeps the text as it was. A few fields
//   (user passwords, address ranges of trusts and access-control rules, alarm
//   tests and actions, the data-node name of a masked tag, the equipment and
//   send-mode of big-data registrations) travel as bytes.
// - Tag property blocks take a leading property mask: encoding stores the
//   field of property n only when bit n is set; decoding ignores the mask.
// - Numbers follow plain assignment: narrower members widen by their own
//   signedness, and a wider field decoded into a narrower member keeps the
//   low bits.
// No overload fails or reports anything.
#ifndef QDTARN_QD3PROTOCOPY_H
#define QDTARN_QD3PROTOCOPY_H

#include <atomic>
#include <string>
#include <vector>

#include "QD3ProtoHolders.h"
#include "data_types.h"
#include "os/os_language.h"
#include "proto_comm.pb.h"
#include "proto_qd3.pb.h"
#include "qd3Class.h"

namespace qd3 {
namespace qdproto {

class CQD3ProtoCopy {
public:
    CQD3ProtoCopy() {}
    ~CQD3ProtoCopy() {}

    // Character set of the text held in value classes and holders. Written by
    // SetCharSet, read by every conversion on any thread.
    static std::atomic<QD_OS_CHARSET> c;

    static void SetCharSet(QD_OS_CHARSET charset);

    // ---- Configuration objects and single values ----
    static void ProtoCopy(const C3DataNode& from, proto::DataNode& to);
    static void ProtoCopy(const proto::DataNode& from, C3DataNode& to);
    static void ProtoCopy(const C3Collector& from, proto::Collector& to);
    static void ProtoCopy(const proto::Collector& from, C3Collector& to);
    static void ProtoCopy(const C3Device& from, proto::Device& to);
    static void ProtoCopy(const proto::Device& from, C3Device& to);
    static void ProtoCopy(const C3ScanGroup& from, proto::ScanGroup& to);
    static void ProtoCopy(const proto::ScanGroup& from, C3ScanGroup& to);
    static void ProtoCopy(const C3AmGroup& from, proto::AmGroup& to);
    static void ProtoCopy(const proto::AmGroup& from, C3AmGroup& to);
    static void ProtoCopy(const QueryGroupChildCondition& from, proto::QueryGroupChildCondition& to);
    static void ProtoCopy(const proto::QueryGroupChildCondition& from, QueryGroupChildCondition& to);
    static void ProtoCopy(const C3DigitalSet& from, proto::DigitalSet& to);
    static void ProtoCopy(const proto::DigitalSet& from, C3DigitalSet& to);
    static void ProtoCopy(const C3DsStateInfo& from, proto::DsStateInfo& to);
    static void ProtoCopy(const proto::DsStateInfo& from, C3DsStateInfo& to);
    static void ProtoCopy(const DigitalSetFull& from, proto::DigitalSetFull& to);
    static void ProtoCopy(const proto::DigitalSetFull& from, DigitalSetFull& to);
    static void ProtoCopy(const C3Time& from, proto::Time& to);
    static void ProtoCopy(const proto::Time& from, C3Time& to);
    static void ProtoCopy(const C3AlterReport& from, proto::AlterReport& to);
    static void ProtoCopy(const proto::AlterReport& from, C3AlterReport& to);
    static void ProtoCopy(const AlterReportQueryParam& from, proto::AlterReportQueryParam& to);
    static void ProtoCopy(const proto::AlterReportQueryParam& from, AlterReportQueryParam& to);
    static void ProtoCopy(const IDWithError& from, proto::IDWithError& to);
    static void ProtoCopy(const proto::IDWithError& from, IDWithError& to);
    static void ProtoCopy(const uint32& from, proto::SingleUint32& to);
    static void ProtoCopy(const proto::SingleUint32& from, uint32& to);
    static void ProtoCopy(const int32& from, proto::SingleInt32& to);
    static void ProtoCopy(const proto::SingleInt32& from, int32& to);
    static void ProtoCopy(const std::string& from, proto::SingleString& to);
    static void ProtoCopy(const proto::SingleString& from, std::string& to);

    // ---- Common tag properties and the two-part mask ----
    static void ProtoCopy(int64 mask, const C3CommTagProp& from, proto::CommTagProp& to);
    static void ProtoCopy(int64 mask, const proto::CommTagProp& from, C3CommTagProp& to);
    static void ProtoCopy(const C3Mask& from, proto::Mask& to);
    static void ProtoCopy(const proto::Mask& from, C3Mask& to);

    // ---- Family extensions ----
    static void ProtoCopy(int64 mask, const C3PtTagExtProp& from, proto::PtTagExtProp& to);
    static void ProtoCopy(int64 mask, const proto::PtTagExtProp& from, C3PtTagExtProp& to);
    static void ProtoCopy(int64 mask, const C3AmTagExtProp& from, proto::AmTagExtProp& to);
    static void ProtoCopy(int64 mask, const proto::AmTagExtProp& from, C3AmTagExtProp& to);
    static void ProtoCopy(int64 mask, const C3StTagExtProp& from, proto::StTagExtProp& to);
    static void ProtoCopy(int64 mask, const proto::StTagExtProp& from, C3StTagExtProp& to);
    static void ProtoCopy(int64 mask, const C3CaTagExtProp& from, proto::CaTagExtProp& to);
    static void ProtoCopy(int64 mask, const proto::CaTagExtProp& from, C3CaTagExtProp& to);
    static void ProtoCopy(int64 mask, const C3SpcTagExtProp& from, proto::SpcTagExtProp& to);
    static void ProtoCopy(int64 mask, const proto::SpcTagExtProp& from, C3SpcTagExtProp& to);
    static void ProtoCopy(const C3SpcRule& from, proto::SpcRule& to);
    static void ProtoCopy(const proto::SpcRule& from, C3SpcRule& to);

    // ---- Cloud and big-data sync properties ----
    static void ProtoCopy(int64 mask, const C3CloudTagProp& from, proto::CloudTagProp& to);
    static void ProtoCopy(int64 mask, const proto::CloudTagProp& from, C3CloudTagProp& to);
    static void ProtoCopy(int64 mask, const C3BigDataTagProp& from, proto::BigDataTagProp& to);
    static void ProtoCopy(int64 mask, const proto::BigDataTagProp& from, C3BigDataTagProp& to);

    // ---- Masked tag containers: one tag with its own mask, or a page of
    // tags under one mask. Both property blocks are always present; each is
    // filled only when its half of the mask is non-zero. ----
    static void ProtoCopy(const C3PtMaskedTag& from, proto::MaskedTagOnePt& to);
    static void ProtoCopy(const proto::MaskedTagOnePt& from, C3PtMaskedTag& to);
    static void ProtoCopy(const C3AmMaskedTag& from, proto::MaskedTagOneAm& to);
    static void ProtoCopy(const proto::MaskedTagOneAm& from, C3AmMaskedTag& to);
    static void ProtoCopy(const C3StMaskedTag& from, proto::MaskedTagOneSt& to);
    static void ProtoCopy(const proto::MaskedTagOneSt& from, C3StMaskedTag& to);
    static void ProtoCopy(const C3CaMaskedTag& from, proto::MaskedTagOneCa& to);
    static void ProtoCopy(const proto::MaskedTagOneCa& from, C3CaMaskedTag& to);
    static void ProtoCopy(const C3SpcMaskedTag& from, proto::MaskedTagOneSpc& to);
    static void ProtoCopy(const proto::MaskedTagOneSpc& from, C3SpcMaskedTag& to);
    static void ProtoCopy(const C3CloudMaskedTag& from, proto::MaskedTagOneCloud& to);
    static void ProtoCopy(const proto::MaskedTagOneCloud& from, C3CloudMaskedTag& to);
    static void ProtoCopy(const C3BigDataMaskedTag& from, proto::MaskedTagOneBigData& to);
    static void ProtoCopy(const proto::MaskedTagOneBigData& from, C3BigDataMaskedTag& to);
    static void ProtoCopy(const MaskedTagsPt& from, proto::MaskedTagsPt& to);
    static void ProtoCopy(const proto::MaskedTagsPt& from, MaskedTagsPt& to);
    static void ProtoCopy(const MaskedTagsAm& from, proto::MaskedTagsAm& to);
    static void ProtoCopy(const proto::MaskedTagsAm& from, MaskedTagsAm& to);
    static void ProtoCopy(const MaskedTagsSt& from, proto::MaskedTagsSt& to);
    static void ProtoCopy(const proto::MaskedTagsSt& from, MaskedTagsSt& to);
    static void ProtoCopy(const MaskedTagsCa& from, proto::MaskedTagsCa& to);
    static void ProtoCopy(const proto::MaskedTagsCa& from, MaskedTagsCa& to);
    static void ProtoCopy(const MaskedTagsSpc& from, proto::MaskedTagsSpc& to);
    static void ProtoCopy(const proto::MaskedTagsSpc& from, MaskedTagsSpc& to);
    static void ProtoCopy(const MaskedTagsCloud& from, proto::MaskedTagsCloud& to);
    static void ProtoCopy(const proto::MaskedTagsCloud& from, MaskedTagsCloud& to);
    static void ProtoCopy(const MaskedTagsBigData& from, proto::MaskedTagsBigData& to);
    static void ProtoCopy(const proto::MaskedTagsBigData& from, MaskedTagsBigData& to);

    // ---- Tag queries, filters and renames ----
    static void ProtoCopy(const C3FilterItem& from, proto::FilterItem& to);
    static void ProtoCopy(const proto::FilterItem& from, C3FilterItem& to);
    // Appends to the list; the message is not emptied.
    static void ProtoCopy(const std::vector<C3FilterItem>& from, proto::VecFilterItem& to);
    static void ProtoCopy(const proto::VecFilterItem& from, std::vector<C3FilterItem>& to);
    // Sets the user name and appends the filters; the message is not emptied.
    static void ProtoCopy(const std::string& userName, const std::vector<C3FilterItem>& from,
                          proto::TagNumQueryAccess& to);
    static void ProtoCopy(const proto::TagNumQueryAccess& from, std::string& userName,
                          std::vector<C3FilterItem>& to);
    static void ProtoCopy(const C3TagQueryCondition& from, proto::TagQueryCondition& to);
    static void ProtoCopy(const proto::TagQueryCondition& from, C3TagQueryCondition& to);
    static void ProtoCopy(const TagQueryTagsCondIn& from, proto::TagQueryTagsCondIn& to);
    static void ProtoCopy(const proto::TagQueryTagsCondIn& from, TagQueryTagsCondIn& to);
    static void ProtoCopy(const std::string& userName, const TagQueryTagsCondIn& from,
                          proto::TagQueryTagsCondAccessIn& to);
    static void ProtoCopy(const proto::TagQueryTagsCondAccessIn& from, TagQueryTagsCondIn& to,
                          std::string& userName);
    static void ProtoCopy(const TagQueryAllTagsPropIn& from, proto::TagQueryAllTagsPropIn& to);
    static void ProtoCopy(const proto::TagQueryAllTagsPropIn& from, TagQueryAllTagsPropIn& to);
    static void ProtoCopy(const TagQueryTagsCommonPropIn& from, proto::TagQueryTagsCommonPropIn& to);
    static void ProtoCopy(const proto::TagQueryTagsCommonPropIn& from, TagQueryTagsCommonPropIn& to);
    static void ProtoCopy(const TagQueryTagsBasicInfoByNameIn& from,
                          proto::TagQueryTagsBasicInfoByNameIn& to);
    static void ProtoCopy(const proto::TagQueryTagsBasicInfoByNameIn& from,
                          TagQueryTagsBasicInfoByNameIn& to);
    static void ProtoCopy(const TagQueryTagsNameHistroyIn& from, proto::TagQueryTagNameHistoryIn& to);
    static void ProtoCopy(const proto::TagQueryTagNameHistoryIn& from, TagQueryTagsNameHistroyIn& to);
    static void ProtoCopy(const TagQueryTagsCondOut& from, proto::TagQueryTagsCondOut& to);
    static void ProtoCopy(const proto::TagQueryTagsCondOut& from, TagQueryTagsCondOut& to);
    // prop (all its common properties) travels only when error is 0.
    static void ProtoCopy(const CommTagPropWithError& from, proto::CommTagPropWithError& to);
    static void ProtoCopy(const proto::CommTagPropWithError& from, CommTagPropWithError& to);
    // The per-tag entries ignore propMask.
    static void ProtoCopy(const TagQueryTagsCommonPropOut& from, proto::TagQueryTagsCommonPropOut& to);
    static void ProtoCopy(const proto::TagQueryTagsCommonPropOut& from, TagQueryTagsCommonPropOut& to);
    static void ProtoCopy(const C3TagBasicInfo& from, proto::TagBasicInfo& to);
    static void ProtoCopy(const proto::TagBasicInfo& from, C3TagBasicInfo& to);
    // info travels whatever the error.
    static void ProtoCopy(const TagBasicInfoWithError& from, proto::TagBasicInfoWithError& to);
    static void ProtoCopy(const proto::TagBasicInfoWithError& from, TagBasicInfoWithError& to);
    static void ProtoCopy(const C3SecTagNameHistory& from, proto::TagNameHistory& to);
    static void ProtoCopy(const proto::TagNameHistory& from, C3SecTagNameHistory& to);
    // ntagnum is sent as given; the pairs stop at the shorter name vector.
    static void ProtoCopy(const TagUpdateTagNamesIn& from, proto::TagUpdateTagNamesIn& to);
    static void ProtoCopy(const proto::TagUpdateTagNamesIn& from, TagUpdateTagNamesIn& to);

    // ---- Security objects ----
    static void ProtoCopy(const C3SecUser& from, proto::SecUser& to);
    static void ProtoCopy(const proto::SecUser& from, C3SecUser& to);
    static void ProtoCopy(const C3SecGroup& from, proto::SecGroup& to);
    static void ProtoCopy(const proto::SecGroup& from, C3SecGroup& to);
    static void ProtoCopy(const C3SecItem& from, proto::SecItem& to);
    static void ProtoCopy(const proto::SecItem& from, C3SecItem& to);
    static void ProtoCopy(const ExSecItem& from, proto::ExSecItem& to);
    static void ProtoCopy(const proto::ExSecItem& from, ExSecItem& to);
    static void ProtoCopy(const C3SecAuth& from, proto::SecAuth& to);
    static void ProtoCopy(const proto::SecAuth& from, C3SecAuth& to);
    static void ProtoCopy(const C3SecTrust& from, proto::SecTrust& to);
    static void ProtoCopy(const proto::SecTrust& from, C3SecTrust& to);
    static void ProtoCopy(const C3SecACRule& from, proto::SecACRule& to);
    static void ProtoCopy(const proto::SecACRule& from, C3SecACRule& to);
    static void ProtoCopy(const C3SecResourceGroup& from, proto::SecResourceGroup& to);
    static void ProtoCopy(const proto::SecResourceGroup& from, C3SecResourceGroup& to);
    static void ProtoCopy(const C3SecResourceGroupToTag& from, proto::SecResourceGroupToTag& to);
    static void ProtoCopy(const proto::SecResourceGroupToTag& from, C3SecResourceGroupToTag& to);
    static void ProtoCopy(const TagQueryFromResourcegroup& from, proto::TagQueryFromResourcegroup& to);
    static void ProtoCopy(const proto::TagQueryFromResourcegroup& from, TagQueryFromResourcegroup& to);
    static void ProtoCopy(const TagQueryFromUser& from, proto::TagQueryFromUser& to);
    static void ProtoCopy(const proto::TagQueryFromUser& from, TagQueryFromUser& to);

private:
    // Caller's character set -> UTF-8, and back, under the current `c`.
    static std::string ToWire(const std::string& text);
    static std::string FromWire(const std::string& text);
    static bool Bit(int64 mask, int n) { return (mask & (static_cast<int64>(1) << n)) != 0; }
    // Fields that two messages share: those of a cloud registration (also in
    // a big-data one) and those of a conditional query (also behind a user).
    template <class Prop, class Msg>
    static void PutCloudFields(int64 mask, const Prop& from, Msg& to);
    template <class Msg, class Prop>
    static void GetCloudFields(const Msg& from, Prop& to);
    template <class Msg>
    static void PutCondFields(const TagQueryTagsCondIn& from, Msg& to);
    template <class Msg>
    static void GetCondFields(const Msg& from, TagQueryTagsCondIn& to);
};

}  // namespace qdproto
}  // namespace qd3

#endif
