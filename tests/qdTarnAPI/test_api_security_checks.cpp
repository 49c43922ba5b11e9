// Argument checks of the security administration against the simulated
// config centre: a refused call sends nothing, a passing one sends one
// request; the resource-group-to-tag batches and their per-item codes.
// ctest-label: sim
#include <algorithm>
#include <array>
#include <functional>

#include "Verify.h"
#include "scoped_env.h"
#include "sec_fixture.h"

using namespace sectest;

namespace {

// 31 bytes is the longest name that groups and resource groups accept, and 32 is the first length
// refused. Auth item names are refused at 32 as well. k40 is over the limit too but still fits a
// 64-byte row of a batch.
const std::string k31(31, 'g');
const std::string k32(32, 'g');
const std::string k40(40, 'g');

QD3SecGroup Group(const std::string& name, const std::string& desc = "")
{
    QD3SecGroup g;
    Set(g.szGroupName, name);
    Set(g.szGroupDesc, desc);
    return g;
}

QD3SecUser User(const std::string& name, const std::string& pwd, const std::string& desc)
{
    QD3SecUser u;
    Set(u.szUserName, name);
    Set(u.szPasswd, pwd);
    Set(u.szUserDesc, desc);
    return u;
}

// Used by the tests that need the simulated centre, to count requests or to look at the store. The
// SecCheckRules tests call Verify directly and do without it.
class SecChecks : public Sec {};

// Runs each row on its own log, but all on one store, so an accepted change stays for the rows
// after it. Rows that break two rules at once show the order of the checks, because the code
// returned is that of the check that came first.
TEST_F(SecChecks, RefusedCallsSendNothingAndPassingOnesSendOne)
{
    // Wrong twice: the name has 64 bytes and the start address just three parts. The expected
    // 119591 is the code for addresses, where the name would have given 119590.
    const QD3SecTrust badStartAndName = Trust(std::string(64, 't'), "1.2.3", "10.0.0.9", "op");
    const QD3SecACRule ruleBadStartAndName = Rule(std::string(64, 't'), "1.2.3", "10.0.0.9", "op", true);
    // For a passing call this is the store's answer about an entry it does not have. It shows that
    // the arguments got through the checks and reached the server.
    const int32 kNotFound = qdsim::kCcSecNotFound;
    const struct {
        const char* what;
        std::function<int32()> call;
        bool sent;
        int32 code;  // the check's code, or the store's answer when sent
    } cases[] = {
        {"group name 31 bytes",
         [&] {
             QD3SecGroup g = Group(k31);
             return sc3_add_group(&g);
         },
         true, 0},
        {"group name 32 bytes",
         [&] {
             QD3SecGroup g = Group(k32);
             return sc3_add_group(&g);
         },
         false, 119588},
        {"group description 64 bytes",
         [&] {
             QD3SecGroup g = Group("g", std::string(64, 'd'));
             return sc3_add_group(&g);
         },
         false, 119589},
        {"user description 64 bytes",
         [&] {
             QD3SecUser u = User("u1", "abcde", std::string(64, 'd'));
             return sc3_add_user(&u);
         },
         false, 119586},
        {"password of 5 bytes",
         [&] {
             // Also the upper limit of the description: 63 bytes pass here, while the row above is
             // refused for 64.
             QD3SecUser u = User("u1", "abcde", std::string(63, 'd'));
             return sc3_add_user(&u);
         },
         true, 0},
        {"password of 4 bytes",
         [&] {
             // The password is one byte short of the five that passed in the row before.
             QD3SecUser u = User("u2", "abcd", "");
             return sc3_add_user(&u);
         },
         false, 119587},
        {"user name before the password",
         [&] {
             // Name and password both break their rules, the name by its hyphen. The code is that
             // of the name, so the name is checked first.
             QD3SecUser u = User("u-2", "ab", "");
             return sc3_add_user(&u);
         },
         false, 119585},
        {"trust start 1.2.3",
         [&] {
             QD3SecTrust t = Trust("t", "1.2.3", "1.2.3.4", "op");
             return sc3_add_trust(&t);
         },
         false, 119591},
        {"trust end 256.0.0.1",
         [&] {
             // The start address is good and the end has a part above 255. Both addresses are
             // checked, and both report 119591.
             QD3SecTrust t = Trust("t", "1.2.3.4", "256.0.0.1", "op");
             return sc3_add_trust(&t);
         },
         false, 119591},
        {"trust: addresses before the name", [&] { return sc3_add_trust(&badStartAndName); }, false, 119591},
        {"rule: addresses before the name", [&] { return sc3_add_ac_rule(&ruleBadStartAndName); }, false, 119591},
        {"trust name 64 bytes",
         [&] {
             // With good addresses the check gets as far as the name, which the row with both
             // faults did not show.
             QD3SecTrust t = Trust(std::string(64, 't'), "1.2.3.4", "1.2.3.5", "op");
             return sc3_add_trust(&t);
         },
         false, 119590},
        {"trust user name",
         [&] {
             // The user of a trust follows the rule for user names, which refuses the blank and
             // gives the same code as adding a user does.
             QD3SecTrust t = Trust("t", "1.2.3.4", "1.2.3.5", "o p");
             return sc3_add_trust(&t);
         },
         false, 119585},
        {"delete rule, 64-byte name", [&] { return sc3_delete_ac_rule(std::string(64, 'r').c_str()); }, false, 119590},
        {"delete rule, 63-byte name", [&] { return sc3_delete_ac_rule(std::string(63, 'r').c_str()); }, true,
         kNotFound},
        {"auth item name 32 bytes", [&] { return sc3_delete_auth_item(k32.c_str()); }, false, 119735},
        {"resource group name 32 bytes", [&] { return sc3_delete_resource_group(k32.c_str()); }, false, 119765},
        {"resource group description 64 bytes",
         [&] {
             // Zeroed first, because the row sets just the two texts and leaves the numbers alone.
             QD3SecResourceGroup r{};
             Set(r.szName, "rg");
             Set(r.szDesc, std::string(64, 'd'));
             return sc3_modify_resource_group(&r);
         },
         false, 119766},
        {"resource group, then group", [&] { return sc3_add_resource_group_to_group(k32.c_str(), k40.c_str()); }, false,
         119765},
        {"item, then group", [&] { return sc3_add_auth_item_to_group("item", k32.c_str()); }, false, 119588},
        {"user description change", [&] { return sc3_modify_user_desc("u1", std::string(64, 'd').c_str()); }, false,
         119586},
        {"management type 4",
         [&] {
             // Type 4 is refused before sending, while the next two rows show 0 and -1 going out
             // and being answered by the store.
             QD3SecItem i = Item("a", "b", 0);
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE(4), &i);
         },
         false, 119597},
        {"management type 0 is sent",
         [&] {
             QD3SecItem i = Item("a", "b", 0);
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE(0), &i);
         },
         true, kNotFound},
        {"management type -1 is sent",
         [&] {
             QD3SecItem i = Item("a", "b", 0);
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE(-1), &i);
         },
         true, kNotFound},
        {"owner group before the level",
         [&] {
             // The level 0x40 is wrong too, but the owner group is reported. The next row does the
             // same with the operating group, so both names are checked before the level.
             QD3SecItem i = Item(k32, "b", 0x40);
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE_TAG, &i);
         },
         false, 119588},
        {"operating group before the level",
         [&] {
             QD3SecItem i = Item("a", k32, 0x40);
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE_TAG, &i);
         },
         false, 119588},
        {"level 0x40",
         [&] {
             // 0x40 is 64, the first level refused. The row after it passes with 63.
             QD3SecItem i = Item("a", "b", 0x40);
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE_TAG, &i);
         },
         false, 119599},
        {"level 63",
         [&] {
             QD3SecItem i = Item("a", "b", 63);
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE_TAG, &i);
         },
         true, 0},
        {"level 0x121 (low byte 0x21)",
         [&] {
             // 0x121 is 289, and its low byte 0x21 is 33. That is below 64, so the level passes
             // and is sent as "33". This is the last change of management security in the table,
             // which is why the check after the loop finds its fields.
             QD3SecItem i = Item("a", "b", static_cast<int8>(0x121 & 0xFF));
             return sc3_modify_manage_security(QD3_SC_ITEM_TYPE_GROUP, &i);
         },
         true, 0},
        {"read of type 4",
         [&] {
             // The read refuses type 4 like the change does. In the next row the same type comes
             // with no record and gives 119501, so the null pointer is found before the type.
             QD3SecItem i{};
             return sc3_query_manage_security(QD3_SC_ITEM_TYPE(4), &i);
         },
         false, 119597},
        {"read into no record", [&] { return sc3_query_manage_security(QD3_SC_ITEM_TYPE(4), nullptr); }, false, 119501},
        {"null before the rules", [&] { return sc3_add_user_to_group("u-1", nullptr); }, false, 119501},
        {"null record", [&] { return sc3_add_resource_group(nullptr); }, false, 119501},
        {"resource groups of tag 0, no handle", [&] { return sc3_query_resource_groups_of_tag(0, nullptr); }, false,
         110706},
        {"tag 1, no handle", [&] { return sc3_query_resource_groups_of_tag(1, nullptr); }, false, 119501},
    };
    for (const auto& c : cases) {
        // Makes the count below belong to this row alone.
        host_->server().clearLog();
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(SecurityRequests(), c.sent ? 1u : 0u) << c.what;
    }
    EXPECT_EQ(Last(qdsim::kCcCmdModifyManageSecurity), (Fields{"2", "a", "b", "33"}));
    // Of the rows that add a user or a group, one of each passes: u1 with the five-byte password,
    // and the group with the 31-byte name. A refused record in the store would raise these counts.
    EXPECT_EQ(Store().users().size(), 1u);
    EXPECT_EQ(Store().groups().size(), 1u);
}

TEST_F(SecChecks, ListChecksClearTheHandleOnlyWhenTheyPass)
{
    // A marker value that is no real handle and is never followed. It makes any write to h
    // visible, including one that sets it to null.
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(0x1234);
    EXPECT_EQ(sc3_query_resource_groups_of_group(k40.c_str(), &h), 119588);
    EXPECT_EQ(sc3_query_tags_of_resource_group(k32.c_str(), &h), 119765);
    EXPECT_EQ(sc3_query_groups_of_user("a b", &h), 119585);
    EXPECT_EQ(sc3_query_groups_of_auth_item(k32.c_str(), &h), 119735);
    // Tag 0 has a code of its own. In the table above it was returned even with no handle to write
    // to, so the tag id is checked before the pointer.
    EXPECT_EQ(sc3_query_resource_groups_of_tag(0, &h), 110706);
    EXPECT_EQ(sc3_query_members_of_group(nullptr, &h), 119501);
    EXPECT_EQ(h, reinterpret_cast<QD3HANDLE>(0x1234)) << "a failing check leaves the handle alone";
    EXPECT_EQ(sc3_query_all_ac_rules(nullptr), 119501);

    // Passing: a handle, and nothing sent before the first step.
    EXPECT_EQ(sc3_query_members_of_group(k31.c_str(), &h), 0);
    ASSERT_NE(h, nullptr);
    // The list was never stepped through, but its handle still has to be freed.
    ut3_free_handle(h);
    EXPECT_EQ(SecurityRequests(), 0u);
}

TEST(SecCheckRules, DoubleByteGroupNameOfAUnicodeCaller)
{
    // Stays in force until the end of the test, since the name lengths below are counted in this
    // encoding.
    ScopedLang lang("zh_CN.GB18030");
    qd3::api::Verify v;
    // Tells the check that the caller's names are UTF-8. The limit of 31 bytes then applies to the
    // converted name: 15 characters are 45 bytes as given but 30 after conversion, so they pass.
    v.charset = QD_OS_CHARSET_UNICODE;
    std::string name15;
    for (int i = 0; i < 15; ++i)
        name15 += "\xE4\xB8\xAD";  // 45 UTF-8 bytes, 30 in GB18030
    QD3SecGroup g = Group(name15);
    EXPECT_EQ(v.verify_sc3_add_group(&g), 0);
    // The sixteenth character brings the name to 16 times 2, or 32 bytes, one more than allowed.
    EXPECT_EQ(v.verify_sc3_delete_group((name15 + "\xE4\xB8\xAD").c_str()), 119588) << "32 bytes";
    // Now the bytes count as given, so the name that passed a moment ago is too long at 45.
    v.charset = QD_OS_CHARSET_SYS;
    EXPECT_EQ(v.verify_sc3_add_group(&g), 119588) << "the caller's 45 bytes";
}

TEST(SecCheckRules, SingleTagLinkChecks)
{
    qd3::api::Verify v;
    // The two checks have the same signature, so one loop calls both through pointers to members
    // and expects the same order: null name, then tag id, then length of the name.
    for (auto check : {&qd3::api::Verify::verify_sc3_add_resource_group_to_tag,
                       &qd3::api::Verify::verify_sc3_delete_resource_group_from_tag}) {
        // The output starts at a value that no check writes. It must still be 7 after each failure
        // and become 0 once everything passes.
        int32 code = 7;
        uint32 tag = 0;
        // The tag id is 0 and so wrong as well, but the null name is reported first.
        EXPECT_EQ((v.*check)(nullptr, tag, code), 119501);
        EXPECT_EQ((v.*check)(k40.c_str(), tag, code), 119579) << "tag id before the name";
        tag = 5;
        EXPECT_EQ((v.*check)(k32.c_str(), tag, code), 119765);
        EXPECT_EQ(code, 7);
        EXPECT_EQ((v.*check)(k31.c_str(), tag, code), 0);
        EXPECT_EQ(code, 0);
    }
}

// ---- batches of resource-group-to-tag links

using BatchFn = int32 (*)(int32, char (*)[64], const uint32*, int32*);

// Owns the three parallel arrays of a batch call, where entry i of each belongs to the same link.
// A std::array of 64 chars has the layout of a plain row, so the rows lie one after another as the
// API expects.
struct Batch {
    std::vector<std::array<char, 64>> rows;
    std::vector<uint32> ids;
    // Starts out filled with a pattern, so that a slot the call did not write can be told from one
    // set to 0.
    std::vector<int32> codes;
    explicit Batch(const std::vector<std::string>& names)
    {
        for (size_t i = 0; i < names.size(); ++i) {
            std::array<char, 64> row;
            row.fill('\0');
            // Copies by size and not up to a NUL, so bytes behind an embedded NUL get into the
            // row. A name of 64 bytes fills the row and leaves no NUL in it, which one of the
            // tests needs.
            std::memcpy(row.data(), names[i].data(), std::min<size_t>(names[i].size(), 64));
            rows.push_back(row);
            // Numbered from 100, so the first link of a batch appears in the request as "a:100".
            ids.push_back(static_cast<uint32>(100 + i));
            codes.push_back(static_cast<int32>(0xABABABAB));
        }
    }
    // A negative n stands for all rows, while 0 is passed on as it is, to test an empty batch. At
    // least one name is needed even then, because rows[0] is read in any case.
    int32 Run(BatchFn fn, int32 n = -1)
    {
        return fn(n < 0 ? static_cast<int32>(rows.size()) : n, reinterpret_cast<char(*)[64]>(rows[0].data()),
                  ids.data(), codes.data());
    }
};

// The same value the Batch constructor puts into codes, for comparing slots that were left alone.
const int32 kPattern = static_cast<int32>(0xABABABAB);

TEST_F(SecChecks, BatchRefusedWhenAnyNameFails)
{
    const struct {
        BatchFn fn;
        int32 cmd;
    } ops[] = {{sc3_add_resource_groups_to_tags, qdsim::kCcCmdAddResourceGroupsToTags},
               {sc3_update_resource_groups_to_tags, qdsim::kCcCmdUpdateResourceGroupsToTags},
               {sc3_delete_resource_groups_from_tags, qdsim::kCcCmdDeleteResourceGroupsFromTags}};
    for (const auto& op : ops) {
        // One bad name refuses the whole batch. The code goes into the slot of that item, and its
        // good neighbours keep the pattern, since nothing was sent for them.
        Batch second({"a", k40, "c"});
        EXPECT_EQ(second.Run(op.fn), 119765);
        EXPECT_EQ(second.codes, (std::vector<int32>{kPattern, 119765, kPattern}));

        Batch noNul({"a", std::string(64, 'x')});
        EXPECT_EQ(noNul.Run(op.fn), 119765) << "a row without NUL is read on its first 63 bytes";
        EXPECT_EQ(noNul.codes, (std::vector<int32>{kPattern, 119765}));

        Batch ok({"a"});
        EXPECT_EQ(ok.Run(op.fn, 0), 119579);
        // The count is valid here, so the check goes on to the arrays and finds the missing names.
        EXPECT_EQ(op.fn(1, nullptr, ok.ids.data(), ok.codes.data()), 119501);
        EXPECT_EQ(op.fn(0, nullptr, nullptr, nullptr), 119579) << "the count before the arrays";
        EXPECT_EQ(SecurityRequests(), 0u);
    }
}

TEST_F(SecChecks, BatchCodesByPosition)
{
    Store().addResourceGroup({"a", "", 0, 0, 0});
    Store().addResourceGroup({"c", "", 0, 0, 0});

    // All pass: one request, names cut at their NUL; the store's codes by
    // position and its result.
    Batch b({std::string("a\0junk", 6), "missing", "c"});
    EXPECT_EQ(b.Run(sc3_add_resource_groups_to_tags), qdsim::kCcSecNotFound);
    EXPECT_EQ(b.codes, (std::vector<int32>{0, qdsim::kCcSecNotFound, 0}));
    EXPECT_EQ(Last(qdsim::kCcCmdAddResourceGroupsToTags), (Fields{"a:100", "missing:101", "c:102"}));
    // The call returned a failure, yet "a" and "c" were linked. A caller has to read the codes to
    // learn which links were made.
    EXPECT_EQ(Store().tagLinks().size(), 2u);
    EXPECT_EQ(SecurityRequests(), 1u);

    // A failure result does not stop the codes being read.
    Store().answerNext(qdsim::kCcCmdDeleteResourceGroupsFromTags, 119123, {0, 5, 0});
    Batch d({"a", "b", "c"});
    EXPECT_EQ(d.Run(sc3_delete_resource_groups_from_tags), 119123);
    EXPECT_EQ(d.codes, (std::vector<int32>{0, 5, 0}));

    // Two codes for three items: the third was not answered.
    Store().answerNext(qdsim::kCcCmdUpdateResourceGroupsToTags, 0, {0, 0});
    Batch shortReply({"a", "b", "c"});
    // The reply itself said 0. Since one item went without an answer, the call reports 116201, and
    // so does the slot of that item.
    EXPECT_EQ(shortReply.Run(sc3_update_resource_groups_to_tags), 116201);
    EXPECT_EQ(shortReply.codes, (std::vector<int32>{0, 0, 116201}));
    Store().answerNext(qdsim::kCcCmdUpdateResourceGroupsToTags, 119124, {9});
    EXPECT_EQ(shortReply.Run(sc3_update_resource_groups_to_tags), 119124) << "the reply's failure stays";
    // The same batch again, with the old codes still in it. The second slot goes from 0 to 116201,
    // so unanswered items are written anew and do not keep an earlier success.
    EXPECT_EQ(shortReply.codes, (std::vector<int32>{9, 116201, 116201}));

    // Four codes for three items: three written, nothing past the array.
    Store().answerNext(qdsim::kCcCmdAddResourceGroupsToTags, 0, {1, 2, 3, 4});
    Batch longReply({"a", "b", "c"});
    longReply.codes.push_back(kPattern);  // a guard slot after the three
    // The three is the number of links, as the guard slot must not count as an item. The surplus
    // fourth code is dropped and does not turn the result into a failure.
    EXPECT_EQ(longReply.Run(sc3_add_resource_groups_to_tags, 3), 0);
    EXPECT_EQ(longReply.codes, (std::vector<int32>{1, 2, 3, kPattern}));

    // No reply at all: no item was answered, each carries the call's code.
    host_->server().shapeReplies(qdsim::kCcCmdAddResourceGroupsToTags, qdsim::Shape::Close);
    Batch lost({"a", "c"});
    const int32 lostCode = lost.Run(sc3_add_resource_groups_to_tags);
    // Which code a closed connection gives is left open here. What matters is that it is not 0 and
    // that both items carry the same one.
    EXPECT_NE(lostCode, 0);
    EXPECT_EQ(lost.codes, (std::vector<int32>{lostCode, lostCode}));
}

TEST_F(SecChecks, BatchWithTheCentreDownGivesEveryItemTheCallsCode)
{
    host_->server().down();
    for (BatchFn fn : {sc3_add_resource_groups_to_tags, sc3_update_resource_groups_to_tags,
                       sc3_delete_resource_groups_from_tags}) {
        Batch b({"a", "b", "c"});
        // Zeros and not the pattern: if the call left the slots alone, each item would read as
        // done although nothing reached the centre.
        std::fill(b.codes.begin(), b.codes.end(), 0);  // as a successful call left them
        // With the centre down the call fails as a whole, for all three kinds of batch, and the
        // code is copied to every item.
        EXPECT_EQ(b.Run(fn), 110337);
        EXPECT_EQ(b.codes, (std::vector<int32>{110337, 110337, 110337}));
    }
}

}  // namespace
