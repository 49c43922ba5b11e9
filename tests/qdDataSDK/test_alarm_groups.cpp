// Alarm group natives against the tree of groups of a qdsim config centre:
// what a change keeps, what a query fills, and the child sets stepped as
// whole groups or as ids.
#include <string>
#include <vector>

#include "jni_harness.h"

namespace {

using namespace qdjni_test;

const char kGroup[] = "com/korvane/qdjni/AlarmGroup";
const char kGroupSig[] = "(Lcom/korvane/qdjni/AlarmGroup;)I";
const char kQueryGroupSig[] = "(ILcom/korvane/qdjni/AlarmGroup;)I";
const char kIdSig[] = "(Ljava/lang/String;I)I";
const char kTextSig[] = "(ILjava/lang/String;)I";
const char kExSig[] = "(ILcom/korvane/qdjni/LongWrapper;)I";
const char kGroupStepSig[] = "(JLcom/korvane/qdjni/AlarmGroup;)I";
const char kIdStepSig[] = "(JLcom/korvane/qdjni/IntWrapper;)I";
constexpr jint kEnd = 119626;
constexpr jint kBadGroupName = 119588;  // qdTarnAPI's verification codes
constexpr jint kBadGroupDesc = 119576;
constexpr int kModifyGroup = 7;  // the centre's command that changes a group

struct Group {
    std::string name, desc;
    jint id, parent;
    bool operator==(const Group& o) const
    {
        return name == o.name && desc == o.desc && id == o.id && parent == o.parent;
    }
};

std::ostream& operator<<(std::ostream& os, const Group& g)
{
    return os << "{" << g.name << ", " << g.desc << ", " << g.id << ", " << g.parent << "}";
}

Group read(jobject g)
{
    return {text(g, "m_GroupName"), text(g, "m_GroupDesc"), field<jint>(g, "m_GroupID"), field<jint>(g, "m_ParentID")};
}

jobject group(const Group& v)
{
    jobject g = newObject(kGroup);
    setText(g, "m_GroupName", v.name);
    setText(g, "m_GroupDesc", v.desc);
    setField<jint>(g, "m_GroupID", v.id);
    setField<jint>(g, "m_ParentID", v.parent);
    return g;
}

class AlarmGroups : public ConnectedTest {
protected:
    jint idOf(const std::string& name, jint parent)
    {
        return native<jint>("queryAlarmGroupID", kIdSig, javaString(u16(name)), parent);
    }
    // Adds the group; its id.
    jint add(const std::string& name, jint parent, const std::string& desc = "")
    {
        EXPECT_EQ(native<jint>("addAlarmGroup", kGroupSig, group({name, desc, 0, parent})), 0) << name;
        return idOf(name, parent);
    }
    Group query(jint id, const char* how = "queryAlarmGroupProp")
    {
        jobject g = newObject(kGroup);
        EXPECT_EQ(native<jint>(how, kQueryGroupSig, id, g), 0) << id;
        return read(g);
    }
    jlong childSet(const char* ex, jint groupId)
    {
        jobject h = newObject("com/korvane/qdjni/LongWrapper");
        EXPECT_EQ(native<jint>(ex, kExSig, groupId, h), 0);
        return field<jlong>(h, "Value");
    }
};

// The added group is found by name under its parent only, read whole by
// both query natives, and the caller's object keeps its id.
TEST_F(AlarmGroups, AddFindAndQuery)
{
    const jint area = add("area", 0, "the area");
    ASSERT_GT(area, 0);
    jobject g = group({"line", "a line", 4242, area});
    ASSERT_EQ(native<jint>("addAlarmGroup", kGroupSig, g), 0);
    EXPECT_EQ(field<jint>(g, "m_GroupID"), 4242) << "the new id is not written back";
    const jint line = idOf("line", area);
    ASSERT_GT(line, 0);
    EXPECT_EQ(idOf("line", 0), -1) << "another parent";
    EXPECT_EQ(idOf("none", area), -1);

    const Group want{"line", "a line", line, area};
    EXPECT_EQ(query(line), want);
    EXPECT_EQ(query(line, "queryAmGroup"), want);

    // An unknown group leaves the object.
    for (const char* how : {"queryAlarmGroupProp", "queryAmGroup"}) {
        jobject kept = group({"k", "kd", 1, 2});
        EXPECT_NE(native<jint>(how, kQueryGroupSig, line + 100, kept), 0) << how;
        EXPECT_EQ(read(kept), (Group{"k", "kd", 1, 2})) << how;
    }

    // Texts longer than their 256-byte fields are cut (ASan: nothing
    // written past a field) and then judged by qdTarnAPI.
    const std::string longText(300, 'n');
    EXPECT_EQ(native<jint>("addAlarmGroup", kGroupSig, group({longText, "", 0, 0})), kBadGroupName);
    EXPECT_EQ(native<jint>("addAlarmGroup", kGroupSig, group({"long", longText, 0, 0})), kBadGroupDesc);
    EXPECT_EQ(idOf(longText, 0), -1);

    ASSERT_EQ(native<jint>("deleteAlarmGroup", "(I)I", line), 0);
    EXPECT_EQ(idOf("line", area), -1);
}

// Each modify native changes its one property and keeps the others; a
// group that cannot be read is not sent.
TEST_F(AlarmGroups, ModifyChangesOnePropertyOnly)
{
    const jint p1 = add("p1", 0);
    const jint p2 = add("p2", 0);
    const jint g = add("g", p1, "desc");

    ASSERT_EQ(native<jint>("modifyAlarmGroupName", kTextSig, g, javaString(u"renamed")), 0);
    EXPECT_EQ(query(g), (Group{"renamed", "desc", g, p1}));
    ASSERT_EQ(native<jint>("modifyAlarmGroupDesc", kTextSig, g, javaString(u"new desc")), 0);
    EXPECT_EQ(query(g), (Group{"renamed", "new desc", g, p1}));
    ASSERT_EQ(native<jint>("modifyAlarmParentID", "(II)I", g, p2), 0);
    EXPECT_EQ(query(g), (Group{"renamed", "new desc", g, p2}));
    EXPECT_EQ(idOf("renamed", p2), g);

    sim.received();
    const jint unknown = g + 100;
    EXPECT_NE(native<jint>("modifyAlarmGroupName", kTextSig, unknown, javaString(u"x")), 0);
    EXPECT_NE(native<jint>("modifyAlarmGroupDesc", kTextSig, unknown, javaString(u"x")), 0);
    EXPECT_NE(native<jint>("modifyAlarmParentID", "(II)I", unknown, p1), 0);
    EXPECT_EQ(sim.received("cmd", kModifyGroup), std::vector<std::string>{});
}

// Child groups stepped whole or as ids, in ascending order; a child that
// cannot be read gives its code and the next step goes on.
TEST_F(AlarmGroups, ChildGroupsStepWholeOrAsIds)
{
    const jint top = add("top", 0);
    std::vector<Group> want;
    for (const char* n : {"c1", "c2", "c3"}) {
        const jint id = add(n, top, std::string("d") + n);
        want.push_back({n, std::string("d") + n, id, top});
    }

    const jlong h = childSet("queryAlarmChildGroupsEx", top);
    jobject g = newObject(kGroup);
    std::vector<Group> got;
    jint rc = 0;
    for (int i = 0; i < 10 && (rc = native<jint>("getAmChildGroupsItemStep", kGroupStepSig, h, g)) == 0; ++i)
        got.push_back(read(g));
    EXPECT_EQ(rc, kEnd);
    EXPECT_EQ(got, want);

    // The older form's handle, stepped as ids.
    const jint older = native<jint>("queryAlarmChildGroups", "(I)I", top);
    ASSERT_GT(older, 0);
    jobject id = newObject("com/korvane/qdjni/IntWrapper");
    std::vector<jint> ids;
    while (ids.size() < 10 && native<jint>("getIDItemStep", kIdStepSig, jlong(older), id) == 0)
        ids.push_back(field<jint>(id, "Value"));
    EXPECT_EQ(ids, (std::vector<jint>{want[0].id, want[1].id, want[2].id}));

    // The first step fetched the ids; the second child goes before it is
    // read.
    const jlong h2 = childSet("queryAlarmChildGroupsEx", top);
    ASSERT_EQ(native<jint>("getAmChildGroupsItemStep", kGroupStepSig, h2, g), 0);
    ASSERT_EQ(native<jint>("deleteAlarmGroup", "(I)I", want[1].id), 0);
    EXPECT_NE(native<jint>("getAmChildGroupsItemStep", kGroupStepSig, h2, g), 0);
    EXPECT_EQ(read(g), want[0]) << "left as the first step wrote it";
    ASSERT_EQ(native<jint>("getAmChildGroupsItemStep", kGroupStepSig, h2, g), 0);
    EXPECT_EQ(read(g), want[2]);
}

// Child tags in ascending order, then -1 for good; the older form's handle
// steps the same way.
TEST_F(AlarmGroups, ChildTagsEndWithMinusOneForGood)
{
    const jint grp = add("tags", 0);
    for (int tag : {9, 3, 7, 12, 5})
        ASSERT_EQ(sim.control("amtag cc1 " + std::to_string(grp) + " " + std::to_string(tag)), "ok");
    const std::vector<jint> want{3, 5, 7, 9, 12};
    for (const jlong h : {childSet("queryAlarmChildTagsEx", grp),
                          jlong(native<jint>("queryAlarmChildTags", "(I)I", grp))}) {
        std::vector<jint> got;
        for (jint t; got.size() < 10 && (t = native<jint>("getAmChildTagsItemStep", "(J)I", h)) != -1;)
            got.push_back(t);
        EXPECT_EQ(got, want);
        EXPECT_EQ(native<jint>("getAmChildTagsItemStep", "(J)I", h), -1);
        EXPECT_EQ(native<jint>("getAmChildTagsItemStep", "(J)I", h), -1);
    }
    EXPECT_EQ(native<jint>("getAmChildTagsItemStep", "(J)I", jlong(0)), -1);
}

}  // namespace
