// Copier: filter items and lists, tag query requests and replies, batch
// renames and the rename history. The query and rename holders and the
// with-error wrappers read a field only when it is present; filter items,
// filter lists, basic info and rename history read every field.
#include "QD3ProtoCopy.h"

#include <algorithm>

namespace qd3 {
namespace qdproto {

namespace {

// Every common property: the with-error reply carries the whole block.
const int64 kAllProps = -1;

}  // namespace

// ---- Filters ----

void CQD3ProtoCopy::ProtoCopy(const C3FilterItem& from, proto::FilterItem& to)
{
    // The list encoder passes freshly added members here, for which emptying changes nothing; it
    // matters when a caller reuses a single item message.
    to.Clear();
    to.set_item_id(from.nItemID);
    to.set_relation(from.nRelation);
    to.set_value(ToWire(from.strValue));
}

void CQD3ProtoCopy::ProtoCopy(const proto::FilterItem& from, C3FilterItem& to)
{
    to.clear();
    to.nItemID = from.item_id();
    // The number is cast without being compared with the enumerators, so a relation this build
    // does not know arrives unchanged in nRelation.
    to.nRelation = static_cast<QD3_RELATION>(from.relation());
    to.strValue = FromWire(from.value());
}

void CQD3ProtoCopy::ProtoCopy(const std::vector<C3FilterItem>& from, proto::VecFilterItem& to)
{
    // Because members are added to what is already there, encoding two filters twice into the same
    // list gives four members. Callers that want exactly this vector empty the enclosing message
    // first, as the conditional query overloads do.
    for (const C3FilterItem& item : from)
        ProtoCopy(item, *to.add_member());
}

void CQD3ProtoCopy::ProtoCopy(const proto::VecFilterItem& from, std::vector<C3FilterItem>& to)
{
    // Unlike the encoder, this direction replaces the contents, so the vector ends with exactly as
    // many items as the message has members, in the same order.
    to.clear();
    to.resize(from.member_size());
    for (int i = 0; i < from.member_size(); ++i)
        ProtoCopy(from.member(i), to[i]);
}

void CQD3ProtoCopy::ProtoCopy(const std::string& userName, const std::vector<C3FilterItem>& from,
                              proto::TagNumQueryAccess& to)
{
    // A second call on the same message replaces the user name but adds to the filters, so a
    // caller that reuses the message has to clear it in between.
    to.set_username(ToWire(userName));
    ProtoCopy(from, *to.mutable_vec_filter_item());
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagNumQueryAccess& from, std::string& userName,
                              std::vector<C3FilterItem>& to)
{
    // Neither field is tested for presence. An absent user name overwrites the caller's string
    // with an empty text, and an absent filter list reads as the default message, which has no
    // members.
    to.clear();
    userName = FromWire(from.username());
    ProtoCopy(from.vec_filter_item(), to);
}

// ---- Query requests ----

void CQD3ProtoCopy::ProtoCopy(const C3TagQueryCondition& from, proto::TagQueryCondition& to)
{
    to.Clear();
    to.set_start(from.nStartID);
    to.set_capacity(from.nCapacity);
    ProtoCopy(from.mask, *to.mutable_mask());
    // Appending is harmless here because the message was emptied above. The mutable accessor also
    // marks the list present when there are no filters, so the decoder sees an empty list, not a
    // missing one.
    ProtoCopy(from.vecFilterItem, *to.mutable_vec_filter_item());
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryCondition& from, C3TagQueryCondition& to)
{
    // clear() supplies the defaults for the four optional parts below, so it has to run before
    // them; a field the sender left out keeps that default.
    to.clear();
    if (from.has_start())
        to.nStartID = from.start();
    if (from.has_capacity())
        to.nCapacity = from.capacity();
    if (from.has_mask())
        ProtoCopy(from.mask(), to.mask);
    if (from.has_vec_filter_item())
        ProtoCopy(from.vec_filter_item(), to.vecFilterItem);
}

// The conditional query travels alone or behind a user name, with the same
// fields under the same names.
template <class Msg>
void CQD3ProtoCopy::PutCondFields(const TagQueryTagsCondIn& from, Msg& to)
{
    // Both message types must offer these accessors under identical names, including the spelling
    // tag_clas_mask, which differs from the tag_class_mask of the other requests. The template
    // does not empty the message, so its callers do that first; otherwise the filters would pile
    // up.
    to.set_tag_clas_mask(from.tagClassMask);
    ProtoCopy(from.vecFilterItem, *to.mutable_vec_filter_item());
    to.set_prop_mask(from.propMask);
    to.set_start(from.start);
    // The cast is undone by GetCondFields, so a negative capacity survives the trip: -1 travels as
    // 4294967295 and comes back as -1.
    to.set_capacity(static_cast<uint32>(from.capacity));
}

// Relies on the caller having cleared the target, since absent fields are skipped. It leaves the
// user name to the overload that has one.
template <class Msg>
void CQD3ProtoCopy::GetCondFields(const Msg& from, TagQueryTagsCondIn& to)
{
    if (from.has_tag_clas_mask())
        to.tagClassMask = from.tag_clas_mask();
    if (from.has_vec_filter_item())
        ProtoCopy(from.vec_filter_item(), to.vecFilterItem);
    if (from.has_prop_mask())
        to.propMask = from.prop_mask();
    if (from.has_start())
        to.start = from.start();
    if (from.has_capacity())
        to.capacity = static_cast<int32>(from.capacity());
}

void CQD3ProtoCopy::ProtoCopy(const TagQueryTagsCondIn& from, proto::TagQueryTagsCondIn& to)
{
    to.Clear();
    PutCondFields(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryTagsCondIn& from, TagQueryTagsCondIn& to)
{
    to.clear();
    GetCondFields(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const std::string& userName, const TagQueryTagsCondIn& from,
                              proto::TagQueryTagsCondAccessIn& to)
{
    // Emptying must come before the user name is set, or the name would be lost. This is also why
    // PutCondFields does not clear the message itself.
    to.Clear();
    to.set_username(ToWire(userName));
    PutCondFields(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryTagsCondAccessIn& from, TagQueryTagsCondIn& to,
                              std::string& userName)
{
    to.clear();
    // The user name is assigned even when the message has none, which leaves it empty; the query
    // fields that follow keep their defaults in that case. Note that the target comes before the
    // user name in this direction.
    userName = FromWire(from.username());
    GetCondFields(from, to);
}

void CQD3ProtoCopy::ProtoCopy(const TagQueryAllTagsPropIn& from, proto::TagQueryAllTagsPropIn& to)
{
    to.Clear();
    to.set_tag_class_mask(from.tagClassMask);
    to.set_prop_mask(from.propMask);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryAllTagsPropIn& from, TagQueryAllTagsPropIn& to)
{
    // A mask of 0 written by the encoder counts as present and is read as 0. Only a field the
    // sender never set falls back to what clear() gives.
    to.clear();
    if (from.has_tag_class_mask())
        to.tagClassMask = from.tag_class_mask();
    if (from.has_prop_mask())
        to.propMask = from.prop_mask();
}

void CQD3ProtoCopy::ProtoCopy(const TagQueryTagsCommonPropIn& from, proto::TagQueryTagsCommonPropIn& to)
{
    to.Clear();
    to.set_tag_class_mask(from.tagClassMask);
    // Each id is wrapped in a message of its own inside the list. Fetching the list before the
    // loop marks it present even when vecID is empty.
    proto::VecUint32* ids = to.mutable_vec_id();
    for (uint32 id : from.vecID)
        ids->add_member()->set_value(id);
    to.set_prop_mask(from.propMask);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryTagsCommonPropIn& from, TagQueryTagsCommonPropIn& to)
{
    to.clear();
    if (from.has_tag_class_mask())
        to.tagClassMask = from.tag_class_mask();
    if (from.has_vec_id()) {
        const proto::VecUint32& ids = from.vec_id();
        // Order and duplicates are kept, since every member is copied to the same index. A list
        // that is present but has no members gives an empty vector.
        to.vecID.resize(ids.member_size());
        for (int i = 0; i < ids.member_size(); ++i)
            to.vecID[i] = ids.member(i).value();
    }
    if (from.has_prop_mask())
        to.propMask = from.prop_mask();
}

void CQD3ProtoCopy::ProtoCopy(const TagQueryTagsBasicInfoByNameIn& from,
                              proto::TagQueryTagsBasicInfoByNameIn& to)
{
    to.Clear();
    to.set_mask(from.mask);
    proto::VecString* names = to.mutable_vec_name();
    // Every name adds an entry, including empty and repeated ones, so entry i belongs to
    // vecName[i]. Each is converted on its own, and a name that fails to convert does not affect
    // the others.
    for (const std::string& name : from.vecName)
        names->add_member()->set_value(ToWire(name));
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryTagsBasicInfoByNameIn& from,
                              TagQueryTagsBasicInfoByNameIn& to)
{
    to.clear();
    if (from.has_mask())
        to.mask = from.mask();
    if (from.has_vec_name()) {
        // The names are converted back one at a time under the character set in force at that
        // moment, so SetCharSet should not be called while a list is being decoded.
        const proto::VecString& names = from.vec_name();
        to.vecName.resize(names.member_size());
        for (int i = 0; i < names.member_size(); ++i)
            to.vecName[i] = FromWire(names.member(i).value());
    }
}

void CQD3ProtoCopy::ProtoCopy(const TagQueryTagsNameHistroyIn& from, proto::TagQueryTagNameHistoryIn& to)
{
    to.Clear();
    to.set_start(from.nStartID);
    // Same two-way cast as in the conditional query: a negative capacity crosses as a large
    // unsigned number and the decoder turns it back.
    to.set_capacity(static_cast<uint32>(from.nCapacity));
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryTagNameHistoryIn& from, TagQueryTagsNameHistroyIn& to)
{
    to.clear();
    if (from.has_start())
        to.nStartID = from.start();
    if (from.has_capacity())
        to.nCapacity = static_cast<int32>(from.capacity());
}

// ---- Query replies ----

void CQD3ProtoCopy::ProtoCopy(const TagQueryTagsCondOut& from, proto::TagQueryTagsCondOut& to)
{
    to.Clear();
    to.set_prop_mask(from.propMask);
    // The reply's own mask filters every member: with propMask 3 and two tags, two members go out,
    // each holding properties 0 and 1. A mask of 0 still yields one empty member per tag, so the
    // number of tags can be read from the list.
    for (const C3CommTagProp& prop : from.vecCommProp)
        ProtoCopy(from.propMask, prop, *to.add_member());
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryTagsCondOut& from, TagQueryTagsCondOut& to)
{
    to.clear();
    if (from.has_prop_mask())
        to.propMask = from.prop_mask();
    to.vecCommProp.resize(from.member_size());
    // The mask is handed over only to match the signature; the fields present in each member
    // decide what is read. A caller uses to.propMask to learn which properties the sender meant to
    // include.
    for (int i = 0; i < from.member_size(); ++i)
        ProtoCopy(to.propMask, from.member(i), to.vecCommProp[i]);
}

void CQD3ProtoCopy::ProtoCopy(const CommTagPropWithError& from, proto::CommTagPropWithError& to)
{
    to.Clear();
    to.set_error(from.error);
    // kAllProps is -1, which has all 64 bits set, so the Bit test succeeds for every property
    // number from 0 to 63. With a non-zero error the block is never created, has_prop() is false
    // at the receiver, and the decoded prop stays as clear() left it.
    if (from.error == 0)
        ProtoCopy(kAllProps, from.prop, *to.mutable_prop());
}

void CQD3ProtoCopy::ProtoCopy(const proto::CommTagPropWithError& from, CommTagPropWithError& to)
{
    to.clear();
    if (from.has_error())
        to.error = from.error();
    if (from.has_prop())
        ProtoCopy(kAllProps, from.prop(), to.prop);
}

void CQD3ProtoCopy::ProtoCopy(const TagQueryTagsCommonPropOut& from, proto::TagQueryTagsCommonPropOut& to)
{
    to.Clear();
    to.set_prop_mask(from.propMask);
    // The mask set above is passed along for information. With propMask 1, an entry whose error is
    // 0 still carries all its common properties, because CommTagPropWithError has no mask of its
    // own to apply.
    for (const CommTagPropWithError& entry : from.vec)
        ProtoCopy(entry, *to.add_member());
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryTagsCommonPropOut& from, TagQueryTagsCommonPropOut& to)
{
    to.clear();
    if (from.has_prop_mask())
        to.propMask = from.prop_mask();
    // Failed tags occupy a place in the list too, so vec[i] matches member i whether or not its
    // error is 0.
    to.vec.resize(from.member_size());
    for (int i = 0; i < from.member_size(); ++i)
        ProtoCopy(from.member(i), to.vec[i]);
}

void CQD3ProtoCopy::ProtoCopy(const C3TagBasicInfo& from, proto::TagBasicInfo& to)
{
    to.Clear();
    to.set_tag_id(from.nTagID);
    to.set_tag_name(ToWire(from.strTagName));
    to.set_tag_type(from.nTagType);
    to.set_tag_class(from.nTagClass);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagBasicInfo& from, C3TagBasicInfo& to)
{
    to.clear();
    // Every field is read without a presence test, so an absent type or class becomes the
    // enumerator for the accessor's default, and an unlisted number is cast as it is.
    to.nTagID = from.tag_id();
    to.strTagName = FromWire(from.tag_name());
    to.nTagType = static_cast<QD3_TAG_TYPE>(from.tag_type());
    to.nTagClass = static_cast<QD3_TAG_CLASS>(from.tag_class());
}

void CQD3ProtoCopy::ProtoCopy(const TagBasicInfoWithError& from, proto::TagBasicInfoWithError& to)
{
    to.Clear();
    to.set_error(from.error);
    // Since info is created for failures as well, its presence says nothing about success; a
    // receiver has to look at error. CommTagPropWithError behaves differently and omits its block
    // on failure.
    ProtoCopy(from.info, *to.mutable_info());
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagBasicInfoWithError& from, TagBasicInfoWithError& to)
{
    to.clear();
    if (from.has_error())
        to.error = from.error();
    if (from.has_info())
        ProtoCopy(from.info(), to.info);
}

// ---- Renames ----

void CQD3ProtoCopy::ProtoCopy(const C3SecTagNameHistory& from, proto::TagNameHistory& to)
{
    to.Clear();
    // The three texts are converted separately, so one that fails to convert stays in its original
    // bytes while the others go out as UTF-8.
    to.set_oldtagname(ToWire(from.strOldTagName));
    to.set_newtagname(ToWire(from.strNewTagName));
    to.set_username(ToWire(from.strUserName));
    to.set_creation_date(from.nCreationDate);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagNameHistory& from, C3SecTagNameHistory& to)
{
    // There are no presence tests, so a field missing from the message gives an empty text or a
    // zero date.
    to.clear();
    to.strOldTagName = FromWire(from.oldtagname());
    to.strNewTagName = FromWire(from.newtagname());
    to.strUserName = FromWire(from.username());
    to.nCreationDate = from.creation_date();
}

void CQD3ProtoCopy::ProtoCopy(const TagUpdateTagNamesIn& from, proto::TagUpdateTagNamesIn& to)
{
    to.Clear();
    // The count goes out as the caller gave it.
    to.set_ntagnum(from.nTagNum);
    // Both lists are created before the loop, so they are present even if there is no pair to
    // send.
    proto::VecString* oldNames = to.mutable_vec_oldtagnames();
    proto::VecString* newNames = to.mutable_vec_newtagnames();
    // One new name per old name; a shorter new-name vector must not be read
    // past its end.
    const size_t pairs = std::min(from.vecOldName.size(), from.vecNewName.size());
    // With three old names and two new ones, two pairs are sent and the third old name is dropped,
    // while an nTagNum of 3 still goes out as 3. Adding to both lists in the same step keeps them
    // equally long, so index i names the same tag in each.
    for (size_t i = 0; i < pairs; ++i) {
        oldNames->add_member()->set_value(ToWire(from.vecOldName[i]));
        newNames->add_member()->set_value(ToWire(from.vecNewName[i]));
    }
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagUpdateTagNamesIn& from, TagUpdateTagNamesIn& to)
{
    // The count and the two lists are decoded independently and are not checked against each
    // other. Code that walks the pairs should take its limit from the shorter vector, not from
    // nTagNum.
    to.clear();
    if (from.has_ntagnum())
        to.nTagNum = from.ntagnum();
    if (from.has_vec_oldtagnames()) {
        const proto::VecString& names = from.vec_oldtagnames();
        to.vecOldName.resize(names.member_size());
        for (int i = 0; i < names.member_size(); ++i)
            to.vecOldName[i] = FromWire(names.member(i).value());
    }
    // Sized from its own member count, so vecNewName can differ in length from vecOldName if the
    // sender filled the lists unevenly.
    if (from.has_vec_newtagnames()) {
        const proto::VecString& names = from.vec_newtagnames();
        to.vecNewName.resize(names.member_size());
        for (int i = 0; i < names.member_size(); ++i)
            to.vecNewName[i] = FromWire(names.member(i).value());
    }
}

}  // namespace qdproto
}  // namespace qd3
