// Security natives: users, groups and authorisation items of the config
// centre. Result sets reach Java as registry ids of their own kind; a reader
// given another kind of handle writes nothing.
#include <jni.h>

#include <array>
#include <cstring>

#include "JniResultSet.h"
#include "JniSupport.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"
#include "qd3Struct.h"

using qdjni::CString;
using qdjni::HandleKind;
using qdjni::kBridgeFailure;

namespace {

// Serves both as the size of the stack array and as the length told to the query in
// getCurrentUser; the two must stay equal, or the query could write past the array.
constexpr int32 kCurrentUserBuffer = 32;

// The class's field ids for the given names (all "Ljava/lang/String;");
// false with the VM's exception pending when one is missing.
template <size_t N>
bool textFields(JNIEnv* env, const char* cls, const char* const (&names)[N], jfieldID (&ids)[N])
{
    // A failed class lookup leaves an exception pending, and GetFieldID may not be called in that
    // state, hence the return before the loop.
    jclass c = env->FindClass(cls);
    if (c == nullptr)
        return false;
    bool ok = true;
    // Stops at the first missing field, for the same reason: no further lookup may run with its
    // exception pending. With three names and the second missing, ids[2] is never set, so a caller
    // must not use ids after false.
    for (size_t i = 0; i < N && ok; ++i) {
        ids[i] = env->GetFieldID(c, names[i], "Ljava/lang/String;");
        ok = ids[i] != nullptr;
    }
    // Reached on success and on a missing field alike; DeleteLocalRef is one of the JNI calls
    // permitted while an exception is pending. The field ids do not depend on this reference.
    env->DeleteLocalRef(c);
    return ok;
}

// Sets a String field from a system-character-set text; false when memory
// ran out.
bool setText(JNIEnv* env, jobject obj, jfieldID f, char* text)
{
    jstring s = WindowsTojstring(env, text);
    if (s == nullptr)
        return false;
    env->SetObjectField(obj, f, s);
    // The object now holds the string itself, so the local reference can go; an item with three
    // texts then never holds more than one of them here.
    env->DeleteLocalRef(s);
    return true;
}

// A handle-returning query: on 0 the result set is registered under its
// kind and its id written into the wrapper's Value; otherwise Value keeps
// what it held.
template <class Query>
jint registerSet(JNIEnv* env, jobject wrapper, HandleKind kind, Query query)
{
    // Wrapper and field are checked before the query runs, so a set is not opened when there is
    // nowhere to write its id.
    if (wrapper == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::longWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    // Starts as null because handOutSet passes it to keepResultSet, which gives 0 for a null set:
    // a query that returns 0 without opening one ends as -1, with Value untouched.
    QD3HANDLE set = nullptr;
    const int32 rc = query(&set);
    return qdjni::handOutSet(env, wrapper, value, rc, set, kind);
}

// One step of a result set of this kind into a cleared item; on 0 the
// texts(item) go into the object's String fields names, in order. 119501
// (nothing written) for a handle that is not a live one of the kind.
template <class Item, size_t N, class Texts>
jint readItem(JNIEnv* env, jlong handle, jobject obj, HandleKind kind, const char* cls,
              const char* const (&names)[N], Texts texts)
{
    // N ties the three lists together: the names, the ids and the array returned by texts must
    // have the same length, or the call does not compile.
    jfieldID ids[N];
    // Done before the step, since a step moves the set on: a null object or a missing field costs
    // no item.
    if (obj == nullptr || !textFields(env, cls, names, ids))
        return kBridgeFailure;
    // Left uninitialised here because stepResultSet clears it before it looks at the handle. Item
    // must be the record type that sets of this kind deliver, as the step writes straight into it.
    Item item;
    const int32 rc = qdjni::stepResultSet(handle, kind, &item);
    // Every code other than 0 goes back to Java unchanged, before any field of the object is
    // written.
    if (rc != 0)
        return rc;
    // These pointers lead into item, not to copies, so item must outlive the loop below and texts
    // must take its argument by reference; by value, the pointers would dangle.
    const std::array<char*, N> values = texts(item);
    // Fields are set one by one: if the third text fails, the first two already hold the new
    // item's values when -1 is returned, and the set has moved past that item.
    for (size_t i = 0; i < N; ++i)
        if (!setText(env, obj, ids[i], values[i]))
            return kBridgeFailure;
    return 0;
}

}  // namespace

extern "C" {

// Returns -1 without calling the config centre when one of the three strings cannot be converted;
// otherwise the result is the code of sc3_add_user as it stands. The other natives that change
// users and groups follow the same pattern.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addUser(JNIEnv* env, jclass, jstring szUserName,
                                                                  jstring szUserPwd, jstring szUserDesc)
{
    CString name(env, szUserName), pwd(env, szUserPwd), desc(env, szUserDesc);
    if (!name.ok() || !pwd.ok() || !desc.ok())
        return kBridgeFailure;
    QD3SecUser user;
    // Whatever the three copies below do not fill, the rest of each text included, reaches
    // sc3_add_user as zero.
    memset(&user, 0, sizeof user);
    qdjni::putText(user.szUserName, name.get());
    qdjni::putText(user.szPasswd, pwd.get());
    qdjni::putText(user.szUserDesc, desc.get());
    return sc3_add_user(&user);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_deleteUser(JNIEnv* env, jclass, jstring szUserName)
{
    CString name(env, szUserName);
    if (!name.ok())
        return kBridgeFailure;
    return sc3_delete_user(name.get());
}

// The old password goes along with the new one in the request; nothing is compared on this side.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyUserPassword(JNIEnv* env, jclass,
                                                                             jstring szUserName,
                                                                             jstring szUserOldPwd,
                                                                             jstring szUserNewPwd)
{
    CString name(env, szUserName), oldPwd(env, szUserOldPwd), newPwd(env, szUserNewPwd);
    if (!name.ok() || !oldPwd.ok() || !newPwd.ok())
        return kBridgeFailure;
    return sc3_modify_password(name.get(), oldPwd.get(), newPwd.get());
}

// Unlike modifyUserPassword, this takes no old password and calls a different function of the
// config centre.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_resetUserPassword(JNIEnv* env, jclass, jstring szUserName,
                                                                            jstring szUserNewPwd)
{
    CString name(env, szUserName), newPwd(env, szUserNewPwd);
    if (!name.ok() || !newPwd.ok())
        return kBridgeFailure;
    return sc3_reset_password(name.get(), newPwd.get());
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyUserDesc(JNIEnv* env, jclass, jstring szUserName,
                                                                         jstring szUserDesc)
{
    CString name(env, szUserName), desc(env, szUserDesc);
    if (!name.ok() || !desc.ok())
        return kBridgeFailure;
    return sc3_modify_user_desc(name.get(), desc.get());
}

// Only userName is written, and only on 0.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getCurrentUser(JNIEnv* env, jclass,
                                                                         jobject userNameWrapper)
{
    if (userNameWrapper == nullptr)
        return kBridgeFailure;
    // Looked up ahead of the query, so a missing field ends the call with nothing sent.
    jfieldID userName = qdjni::fieldOf(env, "com/korvane/qdsdk/base/QDUser", "userName", "Ljava/lang/String;");
    if (userName == nullptr)
        return kBridgeFailure;
    // Zeroed so that setText gets an empty, terminated string even if the query reports 0 without
    // writing a name.
    char name[kCurrentUserBuffer] = {};
    const int32 rc = sc3_query_current_user_name(kCurrentUserBuffer, name);
    if (rc != 0)
        return rc;
    return setText(env, userNameWrapper, userName, name) ? 0 : kBridgeFailure;
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addGroup(JNIEnv* env, jclass, jstring groupName,
                                                                   jstring groupDesc)
{
    CString name(env, groupName), desc(env, groupDesc);
    if (!name.ok() || !desc.ok())
        return kBridgeFailure;
    QD3SecGroup group;
    // Cleared for the same reason as the record in addUser: no stack bytes reach sc3_add_group.
    memset(&group, 0, sizeof group);
    qdjni::putText(group.szGroupName, name.get());
    qdjni::putText(group.szGroupDesc, desc.get());
    return sc3_add_group(&group);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_deleteGroup(JNIEnv* env, jclass, jstring groupNameToDel)
{
    CString name(env, groupNameToDel);
    if (!name.ok())
        return kBridgeFailure;
    return sc3_delete_group(name.get());
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyGroupDesc(JNIEnv* env, jclass, jstring groupName,
                                                                          jstring groupNewDesc)
{
    CString name(env, groupName), desc(env, groupNewDesc);
    if (!name.ok() || !desc.ok())
        return kBridgeFailure;
    return sc3_modify_group_desc(name.get(), desc.get());
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addUserToGroup(JNIEnv* env, jclass, jstring userName,
                                                                         jstring groupName)
{
    CString user(env, userName), group(env, groupName);
    if (!user.ok() || !group.ok())
        return kBridgeFailure;
    // Both arguments are plain text, so a swap would compile unnoticed: the user comes first, the
    // group second, as in deleteUserFromGroup.
    return sc3_add_user_to_group(user.get(), group.get());
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_deleteUserFromGroup(JNIEnv* env, jclass, jstring userName,
                                                                              jstring groupName)
{
    CString user(env, userName), group(env, groupName);
    if (!user.ok() || !group.ok())
        return kBridgeFailure;
    return sc3_delete_user_from_group(user.get(), group.get());
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getAllUsers(JNIEnv* env, jclass, jobject userIteratorHandle)
{
    // The query already takes just the address of a set, so it is passed as it is; queries that
    // need a name are wrapped in a lambda.
    return registerSet(env, userIteratorHandle, HandleKind::UserSet, sc3_query_all_users);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getUsersOfGroup(JNIEnv* env, jclass, jstring groupName,
                                                                          jobject userIterator)
{
    CString group(env, groupName);
    if (!group.ok())
        return kBridgeFailure;
    // Capturing group by reference works because registerSet runs the lambda before it returns,
    // while group still exists. The kind is the same as in getAllUsers, so getUserFromIterator
    // reads both sets.
    return registerSet(env, userIterator, HandleKind::UserSet,
                       [&](QD3HANDLE* set) { return sc3_query_members_of_group(group.get(), set); });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getAllGroups(JNIEnv* env, jclass, jobject groupIterator)
{
    return registerSet(env, groupIterator, HandleKind::GroupSet, sc3_query_all_groups);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryGroupsOfUser(JNIEnv* env, jclass, jstring userName,
                                                                            jobject groupIterator)
{
    CString user(env, userName);
    if (!user.ok())
        return kBridgeFailure;
    // Registered as a GroupSet like the result of getAllGroups, which lets getQDGroupFromIterator
    // step through either.
    return registerSet(env, groupIterator, HandleKind::GroupSet,
                       [&](QD3HANDLE* set) { return sc3_query_groups_of_user(user.get(), set); });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getAuthItems(JNIEnv* env, jclass, jobject authItemIterator)
{
    // Its own kind, since the items are QD3SecAuthItem records: only getQDAuthItemFromIterator
    // steps these sets here, and the user and group readers answer 119501 for such an id.
    return registerSet(env, authItemIterator, HandleKind::AuthItemSet, sc3_query_all_auth_items);
}

// The password as the config centre returned it.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getUserFromIterator(JNIEnv* env, jclass, jlong userIterator,
                                                                              jobject userObject)
{
    // The order must match the array built in the lambda below: names and texts are paired by
    // position only, and a swap would compile and fill the wrong fields.
    static const char* const kNames[] = {"userName", "userPwd", "userDesc"};
    return readItem<QD3SecUser>(env, userIterator, userObject, HandleKind::UserSet, "com/korvane/qdsdk/base/QDUser",
                                kNames, [](QD3SecUser& u) {
                                    return std::array<char*, 3>{u.szUserName, u.szPasswd, u.szUserDesc};
                                });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getQDGroupFromIterator(JNIEnv* env, jclass,
                                                                                 jlong groupIterator,
                                                                                 jobject groupObject)
{
    static const char* const kNames[] = {"groupName", "groupDesc"};
    return readItem<QD3SecGroup>(env, groupIterator, groupObject, HandleKind::GroupSet,
                                 "com/korvane/qdsdk/base/QDGroup", kNames,
                                 [](QD3SecGroup& g) { return std::array<char*, 2>{g.szGroupName, g.szGroupDesc}; });
}

// The item's authorisation value has no Java field.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getQDAuthItemFromIterator(JNIEnv* env, jclass,
                                                                                    jlong authitemIterator,
                                                                                    jobject authItemObject)
{
    static const char* const kNames[] = {"authItemName", "authItemDesc"};
    return readItem<QD3SecAuthItem>(env, authitemIterator, authItemObject, HandleKind::AuthItemSet,
                                    "com/korvane/qdsdk/base/QDAuthItem", kNames,
                                    [](QD3SecAuthItem& a) { return std::array<char*, 2>{a.szName, a.szDesc}; });
}

// A level or a code in one int: the level on 0, else the code.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getControlLevel(JNIEnv* env, jclass, jstring userName,
                                                                          jstring authItemName)
{
    CString user(env, userName), item(env, authItemName);
    if (!user.ok() || !item.ok())
        return kBridgeFailure;
    int32 level = 0;
    const int32 rc = sc3_query_auth_of_user(user.get(), item.get(), &level);
    // A result of 0 is therefore level 0, not a bare success code: with rc 0 and level 2 the
    // caller gets 2, with a nonzero rc it gets that code and level is ignored. A failed string
    // conversion gives -1.
    return rc == 0 ? level : rc;
}

}  // extern "C"
