// Security natives against qdsim's config centre: what a native changes is
// read back with qdTarnAPI's own functions, and the result-set readers are
// checked against the centre's order and the handle kinds.
#include <cstring>
#include <string>
#include <vector>

#include "TarnAPI.h"
#include "jni_harness.h"
#include "qd3Struct.h"

namespace {

using namespace qdjni_test;

const char kUser[] = "com/korvane/qdsdk/base/QDUser";
const char kGroup[] = "com/korvane/qdsdk/base/QDGroup";
const char kAuthItem[] = "com/korvane/qdsdk/base/QDAuthItem";
const char kLong[] = "com/korvane/qdjni/LongWrapper";
const char kS[] = "(Ljava/lang/String;)I";
const char kSS[] = "(Ljava/lang/String;Ljava/lang/String;)I";
const char kSSS[] = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I";
const char kSetSig[] = "(Lcom/korvane/qdjni/LongWrapper;)I";
const char kNamedSetSig[] = "(Ljava/lang/String;Lcom/korvane/qdjni/LongWrapper;)I";
const char kUserStepSig[] = "(JLcom/korvane/qdsdk/base/QDUser;)I";
const char kGroupStepSig[] = "(JLcom/korvane/qdsdk/base/QDGroup;)I";
const char kAuthStepSig[] = "(JLcom/korvane/qdsdk/base/QDAuthItem;)I";
constexpr jint kNullHandle = 119501;    // not a live handle of the reader's kind
constexpr jint kEnd = 119626;           // end of a result set
constexpr jint kUnknownUser = 119585;   // user-name rule, or no such user at the centre
constexpr jint kPasswordRule = 119587;
constexpr jint kUserDescRule = 119586;  // a user description of 64 bytes or more
constexpr int kCmdAddUser = 203;

jstring js(const std::string& s)
{
    return javaString(std::u16string(s.begin(), s.end()));
}

class Security : public ConnectedTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim.control("user alice pw111"), "ok");
        ASSERT_EQ(sim.control("user bob pw222"), "ok");
        ConnectedTest::SetUp();
    }
    // The users as qdTarnAPI lists them.
    std::vector<QD3SecUser> usersFromC()
    {
        std::vector<QD3SecUser> out;
        QD3HANDLE h = nullptr;
        EXPECT_EQ(sc3_query_all_users(&h), 0);
        for (QD3SecUser u; ut3_get_item_step(h, &u) == 0;)
            out.push_back(u);
        ut3_free_handle(h);
        return out;
    }
    // A handle native's result and the handle it left in Value (which
    // starts at start).
    jint handle(const char* native_, jobject wrapper, jstring name = nullptr, bool named = false)
    {
        return named ? native<jint>(native_, kNamedSetSig, name, wrapper) : native<jint>(native_, kSetSig, wrapper);
    }
};

// All users in the centre's order until 119626; the last step leaves the
// object as the previous one filled it; nothing is asked before the first
// step.
TEST_F(Security, UsersListedInTheCentresOrder)
{
    ASSERT_EQ(native<jint>("addUser", kSSS, js("carol"), js("pw333x"), js("desc c")), 0);
    const std::vector<QD3SecUser> expected = usersFromC();
    ASSERT_EQ(expected.size(), 3u);

    sim.received();
    jobject w = newObject(kLong);
    ASSERT_EQ(handle("getAllUsers", w), 0);
    const jlong set = field<jlong>(w, "Value");
    EXPECT_GT(set, 0);
    // The list's own request (211) waits for the first step.
    EXPECT_EQ(sim.received(), std::vector<std::string>{}) << "no request before the first step";

    jobject u = newObject(kUser);
    for (const QD3SecUser& e : expected) {
        SCOPED_TRACE(e.szUserName);
        ASSERT_EQ(native<jint>("getUserFromIterator", kUserStepSig, set, u), 0);
        EXPECT_EQ(text(u, "userName"), e.szUserName);
        EXPECT_EQ(text(u, "userPwd"), e.szPasswd) << "as the centre returned it";
        EXPECT_EQ(text(u, "userDesc"), e.szUserDesc);
    }
    EXPECT_EQ(native<jint>("getUserFromIterator", kUserStepSig, set, u), kEnd);
    EXPECT_EQ(native<jint>("getUserFromIterator", kUserStepSig, set, u), kEnd);
    EXPECT_EQ(text(u, "userName"), expected.back().szUserName);
    EXPECT_EQ(text(u, "userDesc"), "desc c");
}

// A handle is read only by the reader of its kind; 0 and unknown ids are
// refused the same way, and nothing is written.
TEST_F(Security, ReadersRefuseOtherKindsOfHandle)
{
    jobject w = newObject(kLong);
    ASSERT_EQ(handle("getAllUsers", w), 0);
    const jlong users = field<jlong>(w, "Value");
    ASSERT_EQ(handle("getAllGroups", w), 0);
    const jlong groups = field<jlong>(w, "Value");
    ASSERT_EQ(handle("getAuthItems", w), 0);
    const jlong items = field<jlong>(w, "Value");
    EXPECT_NE(users, groups);
    EXPECT_NE(groups, items);

    jobject g = newObject(kGroup);
    setText(g, "groupName", "untouched");
    jobject a = newObject(kAuthItem);
    jobject u = newObject(kUser);
    struct Case {
        const char* reader;
        const char* sig;
        jobject obj;
        jlong handle;
    };
    const Case cases[] = {
        {"getQDGroupFromIterator", kGroupStepSig, g, users},
        {"getQDGroupFromIterator", kGroupStepSig, g, items},
        {"getQDAuthItemFromIterator", kAuthStepSig, a, groups},
        {"getUserFromIterator", kUserStepSig, u, items},
        {"getUserFromIterator", kUserStepSig, u, 0},
        {"getUserFromIterator", kUserStepSig, u, jlong(1) << 40},
        {"getQDGroupFromIterator", kGroupStepSig, g, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " " + std::to_string(c.handle));
        EXPECT_EQ(native<jint>(c.reader, c.sig, c.handle, c.obj), kNullHandle);
    }
    EXPECT_EQ(text(g, "groupName"), "untouched");
    EXPECT_EQ(text(g, "groupDesc"), "<null>");
    EXPECT_EQ(text(a, "authItemName"), "<null>");
    EXPECT_EQ(text(u, "userName"), "<null>");
    // The refused steps did not consume the right reader's items.
    EXPECT_EQ(native<jint>("getUserFromIterator", kUserStepSig, users, u), 0);
    EXPECT_EQ(text(u, "userName"), "alice");

    // Released sets of each kind are refused afterwards.
    for (jlong h : {users, groups, items})
        EXPECT_EQ(native<jint>("freeIterator", "(J)I", h), 0);
    EXPECT_EQ(native<jint>("getUserFromIterator", kUserStepSig, users, u), kNullHandle);
    EXPECT_EQ(native<jint>("getQDGroupFromIterator", kGroupStepSig, groups, g), kNullHandle);
    EXPECT_EQ(native<jint>("getQDAuthItemFromIterator", kAuthStepSig, items, a), kNullHandle);
    EXPECT_EQ(text(u, "userName"), "alice");
}

// Groups and memberships through the changing natives, read back through
// the group readers; a failed handle native leaves Value as it was.
TEST_F(Security, GroupsAndMembers)
{
    ASSERT_EQ(native<jint>("addGroup", kSS, js("ops"), js("operators")), 0);
    ASSERT_EQ(native<jint>("addGroup", kSS, js("eng"), js("engineers")), 0);
    ASSERT_EQ(native<jint>("modifyGroupDesc", kSS, js("eng"), js("engineering")), 0);
    ASSERT_EQ(native<jint>("addUserToGroup", kSS, js("bob"), js("ops")), 0);
    ASSERT_EQ(native<jint>("addUserToGroup", kSS, js("bob"), js("eng")), 0);
    ASSERT_EQ(native<jint>("addUserToGroup", kSS, js("alice"), js("eng")), 0);
    ASSERT_EQ(native<jint>("deleteUserFromGroup", kSS, js("alice"), js("eng")), 0);

    jobject w = newObject(kLong);
    ASSERT_EQ(handle("getAllGroups", w), 0);
    jobject g = newObject(kGroup);
    std::vector<std::string> all;
    while (native<jint>("getQDGroupFromIterator", kGroupStepSig, field<jlong>(w, "Value"), g) == 0)
        all.push_back(text(g, "groupName") + "=" + text(g, "groupDesc"));
    EXPECT_EQ(all, (std::vector<std::string>{"ops=operators", "eng=engineering"}));

    ASSERT_EQ(handle("queryGroupsOfUser", w, js("bob"), true), 0);
    std::vector<std::string> ofBob;
    while (native<jint>("getQDGroupFromIterator", kGroupStepSig, field<jlong>(w, "Value"), g) == 0)
        ofBob.push_back(text(g, "groupName"));
    EXPECT_EQ(ofBob, (std::vector<std::string>{"ops", "eng"}));

    ASSERT_EQ(handle("getUsersOfGroup", w, js("eng"), true), 0);
    jobject u = newObject(kUser);
    std::vector<std::string> ofEng;
    while (native<jint>("getUserFromIterator", kUserStepSig, field<jlong>(w, "Value"), u) == 0)
        ofEng.push_back(text(u, "userName"));
    EXPECT_EQ(ofEng, std::vector<std::string>{"bob"});

    // A refused query: its code, Value untouched, no handle made.
    setField<jlong>(w, "Value", 77);
    EXPECT_EQ(handle("queryGroupsOfUser", w, nullptr, true), kUnknownUser) << "null name sent as \"\"";
    EXPECT_EQ(field<jlong>(w, "Value"), 77);

    ASSERT_EQ(native<jint>("deleteGroup", kS, js("ops")), 0);
    QD3HANDLE h = nullptr;
    ASSERT_EQ(sc3_query_all_groups(&h), 0);
    QD3SecGroup left;
    ASSERT_EQ(ut3_get_item_step(h, &left), 0);
    EXPECT_STREQ(left.szGroupName, "eng");
    EXPECT_EQ(ut3_get_item_step(h, &left), kEnd);
    ut3_free_handle(h);
}

// Users: the library's password and description rules apply to what the
// record holds (a description cut to 127 bytes is still refused), and a
// refused add sends nothing; the other changing natives reach the centre.
TEST_F(Security, UserChanges)
{
    sim.received();
    EXPECT_EQ(native<jint>("addUser", kSSS, js("dave"), js("abcd"), js("")), kPasswordRule);
    EXPECT_EQ(native<jint>("addUser", kSSS, js("dave"), js("abcd1"), js(std::string(200, 'd'))), kUserDescRule);
    EXPECT_EQ(native<jint>("addUser", kSSS, jstring(nullptr), js("abcd1"), js("")), kUnknownUser);
    EXPECT_EQ(sim.received("cmd", kCmdAddUser), std::vector<std::string>{}) << "nothing sent";
    EXPECT_EQ(usersFromC().size(), 2u);

    const std::string desc63(63, 'e');
    ASSERT_EQ(native<jint>("addUser", kSSS, js("dave"), js("abcd1"), js(desc63)), 0);
    ASSERT_EQ(native<jint>("modifyUserDesc", kSS, js("bob"), js("new bob")), 0);
    const std::vector<QD3SecUser> users = usersFromC();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_STREQ(users[1].szUserDesc, "new bob");
    EXPECT_EQ(users[2].szUserDesc, desc63);

    EXPECT_EQ(native<jint>("modifyUserPassword", kSSS, js("dave"), js("wrong1"), js("abcd2")), kPasswordRule);
    ASSERT_EQ(native<jint>("modifyUserPassword", kSSS, js("dave"), js("abcd1"), js("abcd2")), 0);
    EXPECT_EQ(sc3_check_auth("dave", "abcd2"), 0);
    ASSERT_EQ(native<jint>("resetUserPassword", kSS, js("dave"), js("abcd3")), 0);
    EXPECT_EQ(sc3_check_auth("dave", "abcd3"), 0);
    ASSERT_EQ(native<jint>("deleteUser", kS, js("dave")), 0);
    EXPECT_EQ(usersFromC().size(), 2u);
}

// The current user after a login (only userName written), the control
// level or the code in one int, and the authorisation items' two fields.
TEST_F(Security, CurrentUserLevelsAndAuthItems)
{
    jobject u = newObject(kUser);
    setText(u, "userPwd", "keep");
    ASSERT_EQ(native<jint>("login", kSS, js("alice"), js("pw111")), 0);
    ASSERT_EQ(native<jint>("getCurrentUser", "(Lcom/korvane/qdsdk/base/QDUser;)I", u), 0);
    EXPECT_EQ(text(u, "userName"), "alice");
    EXPECT_EQ(text(u, "userPwd"), "keep");
    EXPECT_EQ(text(u, "userDesc"), "<null>");

    QD3SecAuthItem item;
    memset(&item, 0, sizeof item);
    strcpy(item.szName, "tagAdmin");
    strcpy(item.szDesc, "tag administration");
    item.nAuth = 5;
    ASSERT_EQ(sc3_add_auth_item(&item), 0);
    ASSERT_EQ(sim.control("right alice tagAdmin 3"), "ok");
    EXPECT_EQ(native<jint>("getControlLevel", kSS, js("alice"), js("tagAdmin")), 3);
    EXPECT_EQ(native<jint>("getControlLevel", kSS, js("bob"), js("tagAdmin")), 0);
    EXPECT_EQ(native<jint>("getControlLevel", kSS, js("nobody"), js("tagAdmin")), kUnknownUser);

    jobject w = newObject(kLong);
    ASSERT_EQ(handle("getAuthItems", w), 0);
    jobject a = newObject(kAuthItem);
    ASSERT_EQ(native<jint>("getQDAuthItemFromIterator", kAuthStepSig, field<jlong>(w, "Value"), a), 0);
    EXPECT_EQ(text(a, "authItemName"), "tagAdmin");
    EXPECT_EQ(text(a, "authItemDesc"), "tag administration");
    EXPECT_EQ(native<jint>("getQDAuthItemFromIterator", kAuthStepSig, field<jlong>(w, "Value"), a), kEnd);
}

}  // namespace
