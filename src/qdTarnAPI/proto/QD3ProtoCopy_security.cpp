// Copier: security objects. Every field is set and every field is read; an
// absent one reads as 0, false or an empty text. Passwords and address ranges
// travel as bytes, so they reach the server exactly as the caller typed them.
#include "QD3ProtoCopy.h"

namespace qd3 {
namespace qdproto {

// This pair sets the pattern for the pairs below: the target is emptied first and then filled
// field by field, so nothing from an earlier use of the same object stays behind. The overload is
// picked by argument types, and the proto:: qualifier on one side tells the direction.
void CQD3ProtoCopy::ProtoCopy(const C3SecUser& from, proto::SecUser& to)
{
    to.Clear();
    to.set_name(ToWire(from.strName));
    // The password goes round ToWire here and round FromWire in the decoder. Both directions must
    // stay alike: a conversion on one side only could hand back a different password from the one
    // stored.
    to.set_pwd(from.strPwd);
    to.set_desc(ToWire(from.strDesc));
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecUser& from, C3SecUser& to)
{
    to.clear();
    to.strName = FromWire(from.name());
    to.strPwd = from.pwd();
    to.strDesc = FromWire(from.desc());
}

void CQD3ProtoCopy::ProtoCopy(const C3SecGroup& from, proto::SecGroup& to)
{
    to.Clear();
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecGroup& from, C3SecGroup& to)
{
    to.clear();
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
}

void CQD3ProtoCopy::ProtoCopy(const C3SecItem& from, proto::SecItem& to)
{
    to.Clear();
    // The owning group goes to name_own and the operating group to name_operate. Both are texts,
    // so a swap would still compile; the decoder below has to use the same pairing.
    to.set_name_own(ToWire(from.strOwnGroupName));
    to.set_name_operate(ToWire(from.strOperateGroupName));
    to.set_security(from.nSecurity);
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecItem& from, C3SecItem& to)
{
    to.clear();
    to.strOwnGroupName = FromWire(from.name_own());
    to.strOperateGroupName = FromWire(from.name_operate());
    // Protobuf has no 8-bit integer type, so the value arrives in a wider one and the cast keeps
    // its low eight bits: 5 stays 5, while 200 would become -56.
    to.nSecurity = static_cast<int8>(from.security());
}

void CQD3ProtoCopy::ProtoCopy(const ExSecItem& from, proto::ExSecItem& to)
{
    to.Clear();
    to.set_type(from.type);
    // mutable_item() creates the nested message and marks it present, even when the item holds
    // only empty values. The call then resolves to the SecItem overload, which clears and fills it
    // in place.
    ProtoCopy(from.item, *to.mutable_item());
}

void CQD3ProtoCopy::ProtoCopy(const proto::ExSecItem& from, ExSecItem& to)
{
    to.clear();
    to.type = from.type();
    // There is no presence test: for a message without an item, item() returns protobuf's default
    // instance, and the SecItem overload turns that into two empty names and a 0.
    ProtoCopy(from.item(), to.item);
}

void CQD3ProtoCopy::ProtoCopy(const C3SecAuth& from, proto::SecAuth& to)
{
    to.Clear();
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
    to.set_auth(from.nAuth);
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecAuth& from, C3SecAuth& to)
{
    to.clear();
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
    to.nAuth = from.auth();
}

void CQD3ProtoCopy::ProtoCopy(const C3SecTrust& from, proto::SecTrust& to)
{
    to.Clear();
    to.set_name(ToWire(from.strTrustName));
    to.set_ip_start(from.strStartIP);
    to.set_ip_end(from.strEndIP);
    to.set_user_name(ToWire(from.strUserName));
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecTrust& from, C3SecTrust& to)
{
    to.clear();
    to.strTrustName = FromWire(from.name());
    to.strStartIP = from.ip_start();
    to.strEndIP = from.ip_end();
    to.strUserName = FromWire(from.user_name());
}

void CQD3ProtoCopy::ProtoCopy(const C3SecACRule& from, proto::SecACRule& to)
{
    to.Clear();
    to.set_name(ToWire(from.strRuleName));
    to.set_ip_start(from.strStartIP);
    to.set_ip_end(from.strEndIP);
    to.set_user_name(ToWire(from.strUserName));
    to.set_is_allow(from.bIsAllow);
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecACRule& from, C3SecACRule& to)
{
    to.clear();
    to.strRuleName = FromWire(from.name());
    to.strStartIP = from.ip_start();
    to.strEndIP = from.ip_end();
    to.strUserName = FromWire(from.user_name());
    // A message without this field yields false, the same as a rule that was sent with is_allow
    // off, so the two cannot be told apart after decoding.
    to.bIsAllow = from.is_allow();
}

void CQD3ProtoCopy::ProtoCopy(const C3SecResourceGroup& from, proto::SecResourceGroup& to)
{
    to.Clear();
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
    to.set_access_type(from.nAccesstype);
    to.set_parent_id(from.nParentId);
    to.set_level(from.nLevel);
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecResourceGroup& from, C3SecResourceGroup& to)
{
    to.clear();
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
    to.nAccesstype = from.access_type();
    to.nParentId = from.parent_id();
    to.nLevel = from.level();
}

void CQD3ProtoCopy::ProtoCopy(const C3SecResourceGroupToTag& from, proto::SecResourceGroupToTag& to)
{
    to.Clear();
    to.set_resource_group_name(ToWire(from.strResourceGroupName));
    to.set_tag_id(from.nTagId);
}

void CQD3ProtoCopy::ProtoCopy(const proto::SecResourceGroupToTag& from, C3SecResourceGroupToTag& to)
{
    to.clear();
    to.strResourceGroupName = FromWire(from.resource_group_name());
    to.nTagId = from.tag_id();
}

// The struct and the message share one name, told apart only by the proto:: namespace; dropping
// the qualifier would name the struct on both sides.
void CQD3ProtoCopy::ProtoCopy(const TagQueryFromResourcegroup& from, proto::TagQueryFromResourcegroup& to)
{
    to.Clear();
    to.set_name(ToWire(from.resourceName));
    to.set_startid(from.nStartID);
    to.set_capacity(from.nCapacity);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryFromResourcegroup& from, TagQueryFromResourcegroup& to)
{
    to.clear();
    to.resourceName = FromWire(from.name());
    to.nStartID = from.startid();
    to.nCapacity = from.capacity();
}

void CQD3ProtoCopy::ProtoCopy(const TagQueryFromUser& from, proto::TagQueryFromUser& to)
{
    to.Clear();
    to.set_name(ToWire(from.userName));
    to.set_startid(from.nStartID);
    to.set_capacity(from.nCapacity);
}

void CQD3ProtoCopy::ProtoCopy(const proto::TagQueryFromUser& from, TagQueryFromUser& to)
{
    to.clear();
    to.userName = FromWire(from.name());
    to.nStartID = from.startid();
    to.nCapacity = from.capacity();
}

}  // namespace qdproto
}  // namespace qd3
