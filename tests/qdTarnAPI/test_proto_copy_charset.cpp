// Text conversion between the class-wide character set and the UTF-8 of the
// wire, and the fields that travel as bytes.
// ctest-label: tsan
#include "qdTarnAPI/proto_copy_test_util.h"

#include <atomic>
#include <thread>

#include "QD3Proto.h"

using qd3::qdproto::CQD3Proto;
using qd3::qdproto::CQD3ProtoCopy;

namespace {

// Checks which text fields are converted between the class-wide character set and UTF-8 when
// ProtoCopy moves data between the C3 structures and the protobuf messages, and which are copied
// byte for byte. Nearly every test sets the character set, copies a structure to a message and
// compares raw bytes; several then copy back. The setting is shared static state that ProtoCopy
// consults at each copy, so it has to be set before the copy it should affect. The last test
// changes it from a second thread.
const std::string kGb = "\xd6\xd0\xce\xc4";            // two characters in the national set
// Six bytes against the four of kGb, so a comparison shows at once whether a conversion took
// place.
const std::string kUtf8 = "\xe4\xb8\xad\xe6\x96\x87";  // the same two in UTF-8
const std::string kBadGb = "a\xff";                    // not valid in the national set
const std::string kBadUtf8 = "a\xff\xfe";              // not valid UTF-8

}  // namespace

// Because the character set outlives a single copy and is shared, a new test should set the one it
// needs before its first copy and not rely on what an earlier test left.
class CopyCharset : public CopyTest {};

TEST_F(CopyCharset, ConvertedTextGoesOutAsUtf8AndComesBack)
{
    CQD3Proto::SetCharSet(QD_OS_CHARSET_ANSI);

    qd3::C3DataNode node;
    node.strName = kGb;
    node.strBakAddress = kGb;
    proto::DataNode nodeMsg;
    CQD3ProtoCopy::ProtoCopy(node, nodeMsg);
    EXPECT_EQ(nodeMsg.name(), kUtf8);
    EXPECT_EQ(nodeMsg.bak_address(), kUtf8);
    qd3::C3DataNode nodeBack;
    CQD3ProtoCopy::ProtoCopy(nodeMsg, nodeBack);
    EXPECT_EQ(nodeBack.strName, kGb);

    qd3::C3PtMaskedTag tag;
    tag.nodename = "n";
    // -1 sets every bit in both masks, so a field that is copied only under its mask bit is still
    // copied.
    tag.mask.nCommMask = -1;
    tag.mask.nExtMask = -1;
    tag.tag.comm.strTagName = kGb;
    tag.tag.comm.strExtString2 = kGb;
    tag.tag.ext.strScanGroupName = kGb;
    proto::MaskedTagOnePt tagMsg;
    CQD3ProtoCopy::ProtoCopy(tag, tagMsg);
    EXPECT_EQ(tagMsg.tag().comm().tag_name(), kUtf8);
    EXPECT_EQ(tagMsg.tag().comm().str_param2(), kUtf8);
    EXPECT_EQ(tagMsg.tag().ext().scan_group_name(), kUtf8);

    proto::TagNumQueryAccess access;
    CQD3ProtoCopy::ProtoCopy(kGb, std::vector<qd3::C3FilterItem>(1), access);
    EXPECT_EQ(access.username(), kUtf8);

    proto::SingleString single;
    CQD3ProtoCopy::ProtoCopy(kGb, single);
    EXPECT_EQ(single.value(), kUtf8);
    std::string text;
    CQD3ProtoCopy::ProtoCopy(single, text);
    EXPECT_EQ(text, kGb);

    qd3::C3SecUser user;
    user.strName = kGb;
    proto::SecUser userMsg;
    CQD3ProtoCopy::ProtoCopy(user, userMsg);
    EXPECT_EQ(userMsg.name(), kUtf8);

    qd3::C3BigDataTagProp big;
    big.szFactory = kGb;
    big.szArea = kGb;
    proto::BigDataTagProp bigMsg;
    CQD3ProtoCopy::ProtoCopy(-1, big, bigMsg);
    EXPECT_EQ(bigMsg.factory(), kUtf8);
    EXPECT_EQ(bigMsg.area(), kUtf8);
}

// Runs under ANSI, where a conversion would turn the four bytes of kGb into the six of kUtf8.
// Converted and raw fields sit side by side in one structure: a user's name is converted but the
// password is not, and in the big data properties factory and area are converted while equipment
// and send mode are not. The choice is made per field, so a new field needs its own check.
TEST_F(CopyCharset, ByteFieldsAreNeverConverted)
{
    CQD3Proto::SetCharSet(QD_OS_CHARSET_ANSI);

    // Outgoing: the caller's bytes reach the wire as they are.
    qd3::C3SecUser user;
    user.strPwd = kGb;
    proto::SecUser userMsg;
    CQD3ProtoCopy::ProtoCopy(user, userMsg);
    EXPECT_EQ(userMsg.pwd(), kGb);

    qd3::C3SecTrust trust;
    trust.strStartIP = kGb;
    trust.strEndIP = kGb;
    proto::SecTrust trustMsg;
    CQD3ProtoCopy::ProtoCopy(trust, trustMsg);
    EXPECT_EQ(trustMsg.ip_start(), kGb);
    EXPECT_EQ(trustMsg.ip_end(), kGb);

    qd3::C3SecACRule rule;
    rule.strStartIP = kGb;
    rule.strEndIP = kGb;
    proto::SecACRule ruleMsg;
    CQD3ProtoCopy::ProtoCopy(rule, ruleMsg);
    EXPECT_EQ(ruleMsg.ip_start(), kGb);
    EXPECT_EQ(ruleMsg.ip_end(), kGb);

    qd3::C3AmMaskedTag am;
    am.nodename = kGb;
    am.mask.nExtMask = -1;
    am.tag.ext.strTest1 = kGb;
    am.tag.ext.strTest4 = kGb;
    am.tag.ext.strAction1 = kGb;
    am.tag.ext.strAction4 = kGb;
    proto::MaskedTagOneAm amMsg;
    CQD3ProtoCopy::ProtoCopy(am, amMsg);
    EXPECT_EQ(amMsg.nodename(), kGb);
    EXPECT_EQ(amMsg.tag().ext().test1(), kGb);
    EXPECT_EQ(amMsg.tag().ext().test4(), kGb);
    EXPECT_EQ(amMsg.tag().ext().action1(), kGb);
    EXPECT_EQ(amMsg.tag().ext().action4(), kGb);

    qd3::C3BigDataTagProp big;
    big.szEquipment = kGb;
    big.szSendMode = kGb;
    proto::BigDataTagProp bigMsg;
    CQD3ProtoCopy::ProtoCopy(-1, big, bigMsg);
    EXPECT_EQ(bigMsg.equipment(), kGb);
    EXPECT_EQ(bigMsg.send_mode(), kGb);

    // Incoming: UTF-8 bytes are stored as they are.
    userMsg.set_pwd(kUtf8);
    // The structure still holds kGb from the outgoing half, and kGb is also what a conversion of
    // kUtf8 would give. Only a plain copy that really overwrites the field passes.
    CQD3ProtoCopy::ProtoCopy(userMsg, user);
    EXPECT_EQ(user.strPwd, kUtf8);
    trustMsg.set_ip_end(kUtf8);
    CQD3ProtoCopy::ProtoCopy(trustMsg, trust);
    EXPECT_EQ(trust.strEndIP, kUtf8);
    ruleMsg.set_ip_start(kUtf8);
    CQD3ProtoCopy::ProtoCopy(ruleMsg, rule);
    EXPECT_EQ(rule.strStartIP, kUtf8);
    amMsg.set_nodename(kUtf8);
    // This field was left unset in the outgoing half, so the value read back can come only from
    // this message.
    amMsg.mutable_tag()->mutable_ext()->set_action2(kUtf8);
    CQD3ProtoCopy::ProtoCopy(amMsg, am);
    EXPECT_EQ(am.nodename, kUtf8);
    EXPECT_EQ(am.tag.ext.strAction2, kUtf8);
    bigMsg.set_send_mode(kUtf8);
    // The first argument is 0 here, against -1 when encoding, and send_mode is still stored.
    CQD3ProtoCopy::ProtoCopy(0, bigMsg, big);
    EXPECT_EQ(big.szSendMode, kUtf8);
}

TEST_F(CopyCharset, FailedConversionKeepsTheTextAndEmptyStaysEmpty)
{
    // The outgoing and incoming halves of a row are independent inputs, not a round trip. Strings
    // with an embedded NUL are built with an explicit length, since the constructor would
    // otherwise stop at the NUL itself. In the ANSI row with "\0cd", seven bytes go in and the six
    // of kUtf8 come out; everything from the NUL on is dropped.
    struct Case {
        QD_OS_CHARSET charset;
        std::string out, wireOut;  // encoding
        std::string in, valueIn;   // decoding
    } cases[] = {
        // Invalid text goes as it is, either way.
        {QD_OS_CHARSET_ANSI, kBadGb, kBadGb, kBadUtf8, kBadUtf8},
        // UNICODE passes everything, valid UTF-8 or not.
        {QD_OS_CHARSET_UNICODE, kBadUtf8, kBadUtf8, kBadUtf8, kBadUtf8},
        {QD_OS_CHARSET_UNICODE, kGb, kGb, kUtf8, kUtf8},
        // A converted text ends at its first NUL.
        {QD_OS_CHARSET_UNICODE, std::string("ab\0cd", 5), "ab", std::string("xy\0z", 4), "xy"},
        {QD_OS_CHARSET_ANSI, kGb + std::string("\0cd", 3), kUtf8, kUtf8 + std::string("\0z", 2), kGb},
        // Empty text is a present, empty field and decodes to empty.
        {QD_OS_CHARSET_ANSI, "", "", "", ""},
    };
    for (const Case& c : cases) {
        CQD3ProtoCopy::SetCharSet(c.charset);
        qd3::C3SecGroup group;
        group.strName = c.out;
        proto::SecGroup msg;
        CQD3ProtoCopy::ProtoCopy(group, msg);
        // Presence is checked apart from the value, because an absent name would also read as an
        // empty string and the last row could not tell them apart.
        EXPECT_TRUE(msg.has_name());
        // Hex keeps NULs and invalid bytes readable in a failure message.
        EXPECT_EQ(ToHex(msg.name()), ToHex(c.wireOut)) << ToHex(c.out);

        msg.set_name(c.in);
        // A non-empty old value makes the empty row meaningful: decoding must overwrite it with an
        // empty string, not skip it.
        group.strName = "old";
        CQD3ProtoCopy::ProtoCopy(msg, group);
        EXPECT_EQ(ToHex(group.strName), ToHex(c.valueIn)) << ToHex(c.in);
    }
}

// The same structure gives kGb and then kUtf8, so the setting is read at the time of each copy,
// and a message already filled is not touched by a later change.
TEST_F(CopyCharset, SettingBetweenCopiesChangesOnlyTheLaterCopy)
{
    qd3::C3DigitalSet ds;
    ds.strName = kGb;
    proto::DigitalSet first, second;
    CQD3Proto::SetCharSet(QD_OS_CHARSET_UNICODE);
    CQD3ProtoCopy::ProtoCopy(ds, first);
    CQD3Proto::SetCharSet(QD_OS_CHARSET_ANSI);
    CQD3ProtoCopy::ProtoCopy(ds, second);
    EXPECT_EQ(first.name(), kGb);
    EXPECT_EQ(second.name(), kUtf8);
    EXPECT_EQ(CQD3ProtoCopy::c.load(), QD_OS_CHARSET_ANSI);
}

// The setting may change while other threads copy: each copy sees one of
// the two settings, whole.
TEST_F(CopyCharset, SettingChangesWhileOtherThreadsCopy)
{
    // Atomic because this thread writes it while the setter thread reads it; a plain bool would be
    // a data race of the test's own.
    std::atomic<bool> stop(false);
    std::thread setter([&stop] {
        for (int i = 0; !stop.load(); ++i)
            CQD3Proto::SetCharSet(i % 2 ? QD_OS_CHARSET_ANSI : QD_OS_CHARSET_UNICODE);
    });
    qd3::C3DigitalSet ds;
    ds.strName = kGb;
    proto::DigitalSet msg;
    // Neither count has a required minimum, since the scheduler decides how the two threads
    // interleave.
    int converted = 0, passed = 0;
    // Results are counted instead of asserted inside the loop: a fatal assertion would return
    // while the setter thread is still joinable, and destroying such a thread terminates the
    // program.
    for (int i = 0; i < 2000; ++i) {
        CQD3ProtoCopy::ProtoCopy(ds, msg);
        if (msg.name() == kUtf8)
            ++converted;
        else if (msg.name() == kGb)
            ++passed;
    }
    // Must come before join, because the setter loops until it sees the flag and join would
    // otherwise never return.
    stop.store(true);
    setter.join();
    // A name that is neither fully converted nor fully unchanged goes into neither count, so a
    // single mixed copy would give 1999.
    EXPECT_EQ(converted + passed, 2000);
}
