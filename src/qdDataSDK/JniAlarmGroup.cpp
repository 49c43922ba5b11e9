// Alarm group natives: the tree of alarm groups of the config centre, and
// the child groups and alarm tags under a group as result sets of ids.
#include <jni.h>

#include <cstring>

#include "HandleRegistry.h"
#include "JniResultSet.h"
#include "JniSupport.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"
#include "qd3Struct.h"

using qdjni::CString;
using qdjni::HandleKind;
using qdjni::kBridgeFailure;

namespace {

// The four fields of com.korvane.qdjni.AlarmGroup.
struct GroupFields {
    jfieldID name = nullptr;
    jfieldID desc = nullptr;
    jfieldID id = nullptr;
    jfieldID parent = nullptr;

    // False, with the VM's exception pending, when a lookup failed.
    bool lookUp(JNIEnv* env)
    {
        const qdjni::FieldWant want[] = {
            {&name, "m_GroupName", "Ljava/lang/String;"}, {&desc, "m_GroupDesc", "Ljava/lang/String;"},
            {&id, "m_GroupID", "I"}, {&parent, "m_ParentID", "I"}};
        return qdjni::lookupFields(env, "com/korvane/qdjni/AlarmGroup", want);
    }
};

// A string field of the object into a text field of the record (cut to
// 255 bytes).
template <size_t N>
bool readText(JNIEnv* env, jobject obj, jfieldID f, char (&field)[N])
{
    jstring s = static_cast<jstring>(env->GetObjectField(obj, f));
    CString text(env, s);  // null arrives as ""
    if (s != nullptr)
        env->DeleteLocalRef(s);
    if (!text.ok())
        return false;
    qdjni::putText(field, text.get());
    return true;
}

bool toGroup(JNIEnv* env, jobject obj, QD3AlarmGroup* g)
{
    memset(g, 0, sizeof *g);
    GroupFields f;
    if (!f.lookUp(env) || !readText(env, obj, f.name, g->szName) || !readText(env, obj, f.desc, g->szDesc))
        return false;
    g->nGroupID = uint32(env->GetIntField(obj, f.id));
    g->nParentID = uint32(env->GetIntField(obj, f.parent));
    return true;
}

// All four fields from the record; the fields are looked up before
// anything is written.
bool fromGroup(JNIEnv* env, jobject obj, const GroupFields& f, QD3AlarmGroup& g)
{
    jstring name = WindowsTojstring(env, g.szName);
    if (name == nullptr)
        return false;
    jstring desc = WindowsTojstring(env, g.szDesc);
    if (desc == nullptr) {
        env->DeleteLocalRef(name);
        return false;
    }
    env->SetObjectField(obj, f.name, name);
    env->SetObjectField(obj, f.desc, desc);
    env->SetIntField(obj, f.id, jint(g.nGroupID));
    env->SetIntField(obj, f.parent, jint(g.nParentID));
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(desc);
    return true;
}

// One group's properties; the call's code, else the group's own.
int32 readGroup(uint32 id, QD3AlarmGroup* g)
{
    memset(g, 0, sizeof *g);
    int32 code = 0;
    const int32 rc = am3_query_group_props(1, &id, g, &code);
    return rc != 0 ? rc : code;
}

// Reads the group into the Java object; nothing written on failure.
jint queryGroup(JNIEnv* env, jint groupID, jobject target)
{
    GroupFields f;
    if (target == nullptr || !f.lookUp(env))
        return kBridgeFailure;
    QD3AlarmGroup g;
    const int32 rc = readGroup(uint32(groupID), &g);
    if (rc != 0)
        return rc;
    return fromGroup(env, target, f, g) ? 0 : kBridgeFailure;
}

// The modify natives change one property: the group is read first and sent
// back with only that one changed, so the others are kept.
template <class Change>
jint changeGroup(jint groupID, Change change)
{
    QD3AlarmGroup g;
    const int32 rc = readGroup(uint32(groupID), &g);
    if (rc != 0)
        return rc;
    change(g);
    return am3_modify_group(uint32(groupID), &g);
}

template <size_t N>
jint changeText(JNIEnv* env, jint groupID, jstring text, char (QD3AlarmGroup::*field)[N])
{
    CString t(env, text);  // null arrives as ""
    if (!t.ok())
        return kBridgeFailure;
    return changeGroup(groupID, [&](QD3AlarmGroup& g) {
        memset(g.*field, 0, N);
        qdjni::putText(g.*field, t.get());
    });
}

using ChildQuery = int32 (*)(uint32, QD3HANDLE*);

// The "Ex" form: the handle into the wrapper in every case, 0 when no set
// was opened.
jint childSetInto(JNIEnv* env, jint groupID, jobject wrapper, ChildQuery query)
{
    if (wrapper == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::longWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    QD3HANDLE h = nullptr;
    const int32 rc = query(uint32(groupID), &h);
    return qdjni::handOutSetEx(env, wrapper, value, rc, h, HandleKind::TagIdSet);
}

// The older form: the handle, or -1 for any failure.
jint childSet(jint groupID, ChildQuery query)
{
    QD3HANDLE h = nullptr;
    const int32 rc = query(uint32(groupID), &h);
    return qdjni::setIdOrMinusOne(rc, h, HandleKind::TagIdSet);
}

}  // namespace

extern "C" {

// The id the centre gives is not written back (queryAlarmGroupID finds it).
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addAlarmGroup(JNIEnv* env, jclass, jobject alarmgroup)
{
    QD3AlarmGroup g;
    if (alarmgroup == nullptr || !toGroup(env, alarmgroup, &g))
        return kBridgeFailure;
    uint32 id = 0;
    return am3_add_group(&g, &id);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_deleteAlarmGroup(JNIEnv*, jclass, jint nAlarmGroupID)
{
    return am3_delete_group(uint32(nAlarmGroupID));
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyAlarmGroupName(JNIEnv* env, jclass,
                                                                               jint nAlarmGroupID, jstring groupName)
{
    return changeText(env, nAlarmGroupID, groupName, &QD3AlarmGroup::szName);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyAlarmGroupDesc(JNIEnv* env, jclass,
                                                                               jint nAlarmGroupID, jstring groupDesc)
{
    return changeText(env, nAlarmGroupID, groupDesc, &QD3AlarmGroup::szDesc);
}

// Moves the group under another parent.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyAlarmParentID(JNIEnv*, jclass, jint nAlarmGroupID,
                                                                              jint nParentID)
{
    return changeGroup(nAlarmGroupID, [&](QD3AlarmGroup& g) { g.nParentID = uint32(nParentID); });
}

// The id, or -1 for any failure.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmGroupID(JNIEnv* env, jclass,
                                                                            jstring alarmGroupName, jint nParentID)
{
    CString n(env, alarmGroupName);
    if (!n.ok())
        return -1;
    char name[256] = {};
    qdjni::putText(name, n.get());
    uint32 id = 0;
    if (am3_query_group_id(name, uint32(nParentID), &id) != 0)
        return -1;
    return jint(id);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmGroupProp(JNIEnv* env, jclass, jint nGroupID,
                                                                              jobject alarmgroup)
{
    return queryGroup(env, nGroupID, alarmgroup);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAmGroup(JNIEnv* env, jclass, jint groupid,
                                                                       jobject amgroup)
{
    return queryGroup(env, groupid, amgroup);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmChildGroupsEx(JNIEnv* env, jclass,
                                                                                  jint nAlarmGroupID,
                                                                                  jobject handleWrapper)
{
    return childSetInto(env, nAlarmGroupID, handleWrapper, am3_query_group_child_groups);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmChildGroups(JNIEnv*, jclass, jint nAlarmGroupID)
{
    return childSet(nAlarmGroupID, am3_query_group_child_groups);
}

// The next child group, read whole. When its properties cannot be read the
// code is returned and the object left; the next step goes on with the next
// child.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getAmChildGroupsItemStep(JNIEnv* env, jclass,
                                                                                   jlong IterHandle,
                                                                                   jobject alarmgroup)
{
    GroupFields f;
    if (alarmgroup == nullptr || !f.lookUp(env))
        return kBridgeFailure;  // nothing stepped
    uint32 child = 0;
    int32 rc = qdjni::stepResultSet(IterHandle, HandleKind::TagIdSet, &child);
    if (rc != 0)
        return rc;
    QD3AlarmGroup g;
    rc = readGroup(child, &g);
    if (rc != 0)
        return rc;
    return fromGroup(env, alarmgroup, f, g) ? 0 : kBridgeFailure;
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmChildTagsEx(JNIEnv* env, jclass,
                                                                                jint nAlarmGroupID,
                                                                                jobject handleWrapper)
{
    return childSetInto(env, nAlarmGroupID, handleWrapper, am3_query_group_child_tags);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmChildTags(JNIEnv*, jclass, jint nAlarmGroupID)
{
    return childSet(nAlarmGroupID, am3_query_group_child_tags);
}

// The next alarm tag id; -1 for any failure, the end of the set included.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getAmChildTagsItemStep(JNIEnv*, jclass, jlong IterHandle)
{
    uint32 tag = 0;
    if (qdjni::stepResultSet(IterHandle, HandleKind::TagIdSet, &tag) != 0)
        return -1;
    return jint(tag);
}

}  // extern "C"
