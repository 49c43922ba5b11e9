// Copier: masked tag containers. One tag travels with its own mask (and, for
// the five families, the data node that holds it); a page of tags travels
// under one mask. The common half of the mask applies to the common block (or
// the registration of a cloud / big-data tag), the extension half to the
// family extension. Each block is always present and filled only when its
// half of the mask is non-zero.
#include "QD3ProtoCopy.h"

namespace qd3 {
namespace qdproto {

namespace {

// The helpers below are free templates outside the class, so they reach the block and mask
// overloads through this short name. Only public members of the class can be used this way.
typedef CQD3ProtoCopy Copy;

// A family tag: {comm, ext} in both the value class and the message.
template <class Tag, class Msg>
void EncodeFamilyTag(const C3Mask& mask, const Tag& from, Msg& to)
{
    // Taking both blocks before the mask is tested is what makes them present in the message,
    // since a mutable accessor creates the submessage. With nCommMask 5 and nExtMask 0, comm
    // carries properties 0 and 2 while ext goes out present but empty. Moving these calls inside
    // the tests would make has_ext() false on the receiving side.
    auto* comm = to.mutable_comm();
    auto* ext = to.mutable_ext();
    if (mask.nCommMask != 0)
        Copy::ProtoCopy(mask.nCommMask, from.comm, *comm);
    if (mask.nExtMask != 0)
        Copy::ProtoCopy(mask.nExtMask, from.ext, *ext);
}

// Presence alone decides what is read here, so the caller needs the decoded mask to tell a
// property that was not sent from one that was sent with its default value.
template <class Msg, class Tag>
void DecodeFamilyTag(const Msg& from, Tag& to)
{
    // The mask of a decoding is handed on and not used.
    if (from.has_comm())
        Copy::ProtoCopy(0, from.comm(), to.comm);
    if (from.has_ext())
        Copy::ProtoCopy(0, from.ext(), to.ext);
}

// The data-node name travels as bytes.
template <class Masked, class Msg>
void EncodeOneFamilyTag(const Masked& from, Msg& to)
{
    // A reused message could still hold fields of the previous tag, and the block encoders store
    // only masked properties, so everything is emptied before the first set.
    to.Clear();
    to.set_nodename(from.nodename);
    Copy::ProtoCopy(from.mask, *to.mutable_mask());
    EncodeFamilyTag(from.mask, from.tag, *to.mutable_tag());
}

// Counterpart of EncodeOneFamilyTag. Emptying the target comes first because each part is
// optional: whatever the message lacks keeps the state that clear() gave it, not the value of an
// earlier decode.
template <class Msg, class Masked>
void DecodeOneFamilyTag(const Msg& from, Masked& to)
{
    to.clear();
    if (from.has_nodename())
        to.nodename = from.nodename();
    if (from.has_mask())
        Copy::ProtoCopy(from.mask(), to.mask);
    if (from.has_tag())
        DecodeFamilyTag(from.tag(), to.tag);
}

template <class Holder, class Msg>
void EncodeFamilyPage(const Holder& from, Msg& to)
{
    // Members are appended one by one, so without this a reused message would carry the old page
    // in front of the new one.
    to.Clear();
    Copy::ProtoCopy(from.mask, *to.mutable_mask());
    // Each tag is encoded under the page's single mask and always adds a member, even when both
    // halves of the mask are zero. Member i therefore corresponds to vecTag[i], and an empty
    // vector gives a page with a mask and no members.
    for (const auto& tag : from.vecTag)
        EncodeFamilyTag(from.mask, tag, *to.add_member());
}

template <class Msg, class Holder>
void DecodeFamilyPage(const Msg& from, Holder& to)
{
    // The page mask is read without a presence test; if it is absent, the accessor returns the
    // default message and the mask is decoded from that.
    to.clear();
    Copy::ProtoCopy(from.mask(), to.mask);
    // Sizing the vector once lets each tag be decoded in place. A page without members leaves it
    // empty, and the order of the members is kept.
    to.vecTag.resize(from.member_size());
    for (int i = 0; i < from.member_size(); ++i)
        DecodeFamilyTag(from.member(i), to.vecTag[i]);
}

// Registrations: one property block, filled under the common half only.
void EncodeRegistration(const C3Mask& mask, const C3CloudTag& from, proto::CloudTag& to)
{
    // These overloads have to stand ahead of the templates that call them. Argument-dependent
    // lookup does not search this unnamed namespace for the argument types, so the templates find
    // only what is declared before their own definition. A new kind of registration needs its pair
    // of overloads here as well.
    auto* prop = to.mutable_cloudtagprop();
    if (mask.nCommMask != 0)
        Copy::ProtoCopy(mask.nCommMask, from.cloudtagprop, *prop);
}

void EncodeRegistration(const C3Mask& mask, const C3BigDataTag& from, proto::BigDataTag& to)
{
    // Same scheme as the cloud overload: the block is created first, so it is present even when
    // nCommMask is 0. nExtMask has no influence on a registration.
    auto* prop = to.mutable_bigdatatagprop();
    if (mask.nCommMask != 0)
        Copy::ProtoCopy(mask.nCommMask, from.bigdatatagprop, *prop);
}

// The zero passed as mask is a placeholder, as in DecodeFamilyTag; it does not suppress any
// property.
void DecodeRegistration(const proto::CloudTag& from, C3CloudTag& to)
{
    if (from.has_cloudtagprop())
        Copy::ProtoCopy(0, from.cloudtagprop(), to.cloudtagprop);
}

void DecodeRegistration(const proto::BigDataTag& from, C3BigDataTag& to)
{
    if (from.has_bigdatatagprop())
        Copy::ProtoCopy(0, from.bigdatatagprop(), to.bigdatatagprop);
}

template <class Masked, class Msg>
void EncodeOneRegistration(const Masked& from, Msg& to)
{
    // Differs from EncodeOneFamilyTag in that no data-node name is written. The type of from.tag
    // selects the cloud or the big-data overload.
    to.Clear();
    Copy::ProtoCopy(from.mask, *to.mutable_mask());
    EncodeRegistration(from.mask, from.tag, *to.mutable_tag());
}

template <class Msg, class Masked>
void DecodeOneRegistration(const Msg& from, Masked& to)
{
    // The mask and the tag are tested separately, so a message with only one of them still
    // decodes, and the other part stays as clear() left it.
    to.clear();
    if (from.has_mask())
        Copy::ProtoCopy(from.mask(), to.mask);
    if (from.has_tag())
        DecodeRegistration(from.tag(), to.tag);
}

template <class Holder, class Msg>
void EncodeRegistrationPage(const Holder& from, Msg& to)
{
    to.Clear();
    Copy::ProtoCopy(from.mask, *to.mutable_mask());
    // One member per tag, whatever the mask, so positions in the page match positions in vecTag.
    for (const auto& tag : from.vecTag)
        EncodeRegistration(from.mask, tag, *to.add_member());
}

template <class Msg, class Holder>
void DecodeRegistrationPage(const Msg& from, Holder& to)
{
    to.clear();
    Copy::ProtoCopy(from.mask(), to.mask);
    // As in DecodeFamilyPage, the vector takes its size from the message alone; no separate count
    // travels with a page.
    to.vecTag.resize(from.member_size());
    for (int i = 0; i < from.member_size(); ++i)
        DecodeRegistration(from.member(i), to.vecTag[i]);
}

}  // namespace

// ---- One tag ----

void CQD3ProtoCopy::ProtoCopy(const C3PtMaskedTag& from, proto::MaskedTagOnePt& to) { EncodeOneFamilyTag(from, to); }
// In these pairs the const argument type selects the direction, and the template parameters are
// deduced from it. A further family needs only such a pair, provided its tag and message have comm
// and ext.
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagOnePt& from, C3PtMaskedTag& to) { DecodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const C3AmMaskedTag& from, proto::MaskedTagOneAm& to) { EncodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagOneAm& from, C3AmMaskedTag& to) { DecodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const C3StMaskedTag& from, proto::MaskedTagOneSt& to) { EncodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagOneSt& from, C3StMaskedTag& to) { DecodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const C3CaMaskedTag& from, proto::MaskedTagOneCa& to) { EncodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagOneCa& from, C3CaMaskedTag& to) { DecodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const C3SpcMaskedTag& from, proto::MaskedTagOneSpc& to) { EncodeOneFamilyTag(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagOneSpc& from, C3SpcMaskedTag& to) { DecodeOneFamilyTag(from, to); }

// Cloud and big-data tags go through the registration templates because they have one property
// block in place of comm and ext.
void CQD3ProtoCopy::ProtoCopy(const C3CloudMaskedTag& from, proto::MaskedTagOneCloud& to)
{
    EncodeOneRegistration(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagOneCloud& from, C3CloudMaskedTag& to)
{
    DecodeOneRegistration(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const C3BigDataMaskedTag& from, proto::MaskedTagOneBigData& to)
{
    EncodeOneRegistration(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagOneBigData& from, C3BigDataMaskedTag& to)
{
    DecodeOneRegistration(from, to);
}

// ---- Pages ----

void CQD3ProtoCopy::ProtoCopy(const MaskedTagsPt& from, proto::MaskedTagsPt& to) { EncodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagsPt& from, MaskedTagsPt& to) { DecodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const MaskedTagsAm& from, proto::MaskedTagsAm& to) { EncodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagsAm& from, MaskedTagsAm& to) { DecodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const MaskedTagsSt& from, proto::MaskedTagsSt& to) { EncodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagsSt& from, MaskedTagsSt& to) { DecodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const MaskedTagsCa& from, proto::MaskedTagsCa& to) { EncodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagsCa& from, MaskedTagsCa& to) { DecodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const MaskedTagsSpc& from, proto::MaskedTagsSpc& to) { EncodeFamilyPage(from, to); }
void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagsSpc& from, MaskedTagsSpc& to) { DecodeFamilyPage(from, to); }

// Registration pages use their own templates for the same reason as single registrations: there is
// no extension block to fill.
void CQD3ProtoCopy::ProtoCopy(const MaskedTagsCloud& from, proto::MaskedTagsCloud& to)
{
    EncodeRegistrationPage(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagsCloud& from, MaskedTagsCloud& to)
{
    DecodeRegistrationPage(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const MaskedTagsBigData& from, proto::MaskedTagsBigData& to)
{
    EncodeRegistrationPage(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const proto::MaskedTagsBigData& from, MaskedTagsBigData& to)
{
    DecodeRegistrationPage(from, to);
}

}  // namespace qdproto
}  // namespace qd3
