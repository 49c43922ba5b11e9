// Checks of the operations on tags of every class: the order of their
// tests, and what they preset when everything passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Verify.h"

using qd3::api::Verify;

namespace {

// The value a batch check that passes is expected to leave in each code slot, before any item has
// a result of its own.
const int32 kItemFailed = 117803;
// A marker that is not null and is never dereferenced here. It lets a test tell a handle that was
// left alone from one that was reset to null.
const QD3HANDLE kSet = reinterpret_cast<QD3HANDLE>(1);

// Everything but the relation is zero, so a refusal in the page query rows can be put down to the
// relation or to the arguments around the item.
QD3FilterItem Item(QD3_RELATION rel)
{
    QD3FilterItem f;
    std::memset(&f, 0, sizeof(f));
    f.nItemID = 0;
    f.nRelation = rel;
    return f;
}

// Rows of 256 bytes; a name of 256 bytes fills its row without a NUL.
std::vector<std::array<char, 256>> Rows(const std::vector<std::string>& names)
{
    std::vector<std::array<char, 256>> rows(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        rows[i].fill('\0');
        // Copies at most 256 bytes. A shorter name keeps the zeros behind it as its terminator;
        // one of 256 bytes overwrites them all.
        std::memcpy(rows[i].data(), names[i].data(), std::min<size_t>(names[i].size(), 256));
    }
    return rows;
}
// The result points into the vector, so the vector must outlive the call and keep its size. The
// cast relies on the arrays lying back to back, row i starting at byte 256 * i.
const char (*Ptr(const std::vector<std::array<char, 256>>& rows))[256]
{
    return reinterpret_cast<const char(*)[256]>(rows.data());
}

}  // namespace

TEST(VerifyTag, BatchesPresetEveryCode)
{
    Verify v;
    const uint32 ids[3] = {1, 2, 3};
    int32 codes[3] = {0, 0, 0};
    QD3TagBasicInfo infos[3];
    QD3CommTagProp props[3];
    const char* names[3] = {"a", "b", "c"};
    // Rows with two faults fix the order of the tests. Delete and cloud delete look at the
    // pointers before the count. The basic info and common queries look at the mask first, then at
    // the count, and at the pointers after that, so a null array with count 0 still gives the
    // count's code.
    struct Case {
        const char* what;
        std::function<int32()> run;
        int32 expected;
    } cases[] = {
        {"delete", [&] { return v.verify_tag3_delete_tags(3, ids, codes); }, 0},
        {"delete count 0", [&] { return v.verify_tag3_delete_tags(0, ids, codes); }, 119579},
        {"delete null before count", [&] { return v.verify_tag3_delete_tags(0, nullptr, codes); }, 119501},
        {"basic info", [&] { return v.verify_tag3_query_tags_basic_info_by_name(-1, 3, infos, codes); }, 0},
        {"basic info mask 0", [&] { return v.verify_tag3_query_tags_basic_info_by_name(0, 0, nullptr, codes); },
         117808},
        {"basic info count 0", [&] { return v.verify_tag3_query_tags_basic_info_by_name(1, 0, nullptr, codes); },
         119628},
        {"basic info null", [&] { return v.verify_tag3_query_tags_basic_info_by_name(1, 3, infos, nullptr); },
         119501},
        {"common", [&] { return v.verify_tag3_query_tags_common_prop(2, 3, 0, props, codes); }, 0},
        {"common mask 0", [&] { return v.verify_tag3_query_tags_common_prop(0, 0, 0, props, codes); }, 117808},
        {"common count 0", [&] { return v.verify_tag3_query_tags_common_prop(2, 0, 0, nullptr, codes); }, 119579},
        {"cloud delete", [&] { return v.verify_cloud_delete_tags(3, names, codes); }, 0},
        {"cloud delete count", [&] { return v.verify_cloud_delete_tags(-1, names, codes); }, 119579},
        {"cloud delete null", [&] { return v.verify_cloud_delete_tags(-1, nullptr, codes); }, 119501},
        {"all tags", [&] { return v.verify_tag3_query_all_tags_prop(0x40); }, 0},
        {"all tags mask 0", [&] { return v.verify_tag3_query_all_tags_prop(0); }, 117808},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 5 is neither 0 nor the preset value, so a slot that still holds it was not written.
        std::fill(codes, codes + 3, 5);
        EXPECT_EQ(c.run(), c.expected);
        // A refused call must leave the codes alone. The "all tags" query takes no code array, so
        // the slots keep their 5 even when it passes.
        const int32 slot = c.expected == 0 && std::strcmp(c.what, "all tags") != 0 ? kItemFailed : 5;
        // The first and last of three slots show that the preset runs over the whole batch.
        EXPECT_EQ(codes[0], slot);
        EXPECT_EQ(codes[2], slot);
    }
}

TEST(VerifyTag, PageQueriesNeedConditionsCountsDoNot)
{
    Verify v;
    QD3FilterItem items[2] = {Item(QD3_RELATION_EQUAL), Item(QD3_RELATION_LIKE)};
    QD3PageQueryTagParam p;
    std::memset(&p, 0, sizeof(p));
    p.itemSet = {2, items};
    p.nCapacity = 1;
    // Starts out non-null so that the reset to null on success can be seen.
    QD3HANDLE h = kSet;
    EXPECT_EQ(v.verify_query_specify_page_tags_cond(&p, &h), 0);
    EXPECT_EQ(h, nullptr);

    // Several rows carry later faults on purpose. Null items win over size 0, capacity 0 and a
    // missing handle; capacity 0 wins over a missing handle; a missing handle wins over the bad
    // relation 9.
    struct Case {
        const char* what;
        int32 size;
        QD3FilterItem* pItem;
        int32 capacity;
        bool handle;
        int32 relation;
        int32 expected;
    } cases[] = {
        {"no items", 0, items, 1, true, 0, 119554},
        {"null items first", 0, nullptr, 0, false, 0, 119501},
        {"capacity 0", 2, items, 0, false, 9, 119628},
        {"handle null", 2, items, 1, false, 9, 119501},
        {"relation 7", 2, items, 1, true, 7, 119552},
        {"relation -1", 2, items, 1, true, -1, 119552},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second item is the one changed, so the check has to go past the first to find a bad
        // relation. The cast lets values outside the enum, 7 and -1, reach it.
        items[1].nRelation = static_cast<QD3_RELATION>(c.relation);
        p.itemSet = {c.size, c.pItem};
        p.nCapacity = c.capacity;
        h = kSet;
        EXPECT_EQ(v.verify_query_specify_page_tags_cond(&p, c.handle ? &h : nullptr), c.expected);
        // A refused query leaves the caller's handle as it was.
        EXPECT_EQ(h, kSet);
    }
    EXPECT_EQ(v.verify_query_specify_page_tags_cond(nullptr, &h), 119501);
    EXPECT_EQ(v.verify_query_specify_page_tags_cond_access(nullptr, nullptr, &h), 119501);

    // Counting: an empty set passes, a negative size does not.
    QD3FilterItemSet empty = {0, nullptr};
    // 9 marks the counter as untouched: success resets it to 0, and the refusals further down must
    // leave it at 9.
    int32 n = 9;
    EXPECT_EQ(v.verify_tag3_query_tag_num_cond(QD3_TAG_CLASS_ALL, &empty, &n), 0);
    EXPECT_EQ(n, 0);
    QD3FilterItemSet negative = {-1, items};
    n = 9;
    EXPECT_EQ(v.verify_tag3_query_tag_num_cond(QD3_TAG_CLASS_BASIC, &negative, &n), 119554);
    // The class is tested before the pointers, since the set is null here as well.
    EXPECT_EQ(v.verify_tag3_query_tag_num_cond(static_cast<QD3_TAG_CLASS>(7), nullptr, &n), 117808);
    // A missing array matters once the size is above 0; the empty set above has none either and
    // passes.
    QD3FilterItemSet noArray = {1, nullptr};
    EXPECT_EQ(v.verify_tag3_query_tag_num_cond(QD3_TAG_CLASS_BASIC, &noArray, nullptr), 119501);
    EXPECT_EQ(v.verify_tag3_query_tag_num_cond(QD3_TAG_CLASS_BASIC, &noArray, &n), 119501);
    EXPECT_EQ(v.verify_tag3_query_tag_num_cond_access(nullptr, QD3_TAG_CLASS_BASIC, &empty, &n), 119501);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(v.verify_tag3_query_tagnames_history(nullptr), 119501);
}

TEST(VerifyTag, RenameChecksNewNamesInOrder)
{
    Verify v;
    // The old names are empty and the first rename below still gets as far as the duplicate test,
    // so they are not held to the name rule here.
    const auto olds = Rows({"", "", "", "", ""});
    int32 codes[5];
    {
        // "n2" stands at 1 and 3, and the later one gets the duplicate code. Slot 4 holds the
        // preset value, so the names were all gone through before duplicates were looked for.
        const auto news = Rows({"n1", "n2", "n3", "n2", "n5"});
        std::fill(codes, codes + 5, 1);
        EXPECT_EQ(v.verify_tag3_update_tagnames(5, Ptr(olds), Ptr(news), codes), 119681);
        EXPECT_EQ(codes[1], kItemFailed);
        EXPECT_EQ(codes[3], 119681);
        EXPECT_EQ(codes[4], kItemFailed);
    }
    {
        // The third name breaks the rule: its code, the rest untouched.
        const auto news = Rows({"n1", "n2", "bad name", "n2", "n5"});
        // Starting from 1 shows how far the check got: slots 0 and 1 are preset, slot 2 gets the
        // name's code and slot 3 stays 1. The duplicate at 3 is not reached.
        std::fill(codes, codes + 5, 1);
        EXPECT_EQ(v.verify_tag3_update_tagnames(5, Ptr(olds), Ptr(news), codes), 119505);
        EXPECT_EQ(codes[0], kItemFailed);
        EXPECT_EQ(codes[1], kItemFailed);
        EXPECT_EQ(codes[2], 119505);
        EXPECT_EQ(codes[3], 1);
    }
    {
        // Letter case makes names differ; a full row without NUL is read
        // within its 256 bytes (and breaks the length rule).
        const auto news = Rows({"Ab", "aB", std::string(256, 'x')});
        EXPECT_EQ(v.verify_tag3_update_tagnames(2, Ptr(olds), Ptr(news), codes), 0);
        EXPECT_EQ(v.verify_tag3_update_tagnames(3, Ptr(olds), Ptr(news), codes), 119505);
    }
    // One row over the limit. The code array has 5 slots, so the count must be refused before any
    // code is written, or 1001 of them would run past its end.
    std::vector<std::array<char, 256>> many(1001);
    for (auto& r : many)
        r.fill('\0');
    EXPECT_EQ(v.verify_tag3_update_tagnames(1001, Ptr(many), Ptr(many), codes), 119579);
    EXPECT_EQ(v.verify_tag3_update_tagnames(0, Ptr(many), Ptr(many), codes), 119579);
    EXPECT_EQ(v.verify_tag3_update_tagnames(1, nullptr, Ptr(many), codes), 119501);
}

// One tag by id: the id first, then the output; the type query presets
// BLOB only when both pass.
TEST(VerifyTag, OneTagQueriesCheckTheIdFirst)
{
    // Const, so these query checks must remain callable without changing the object.
    const Verify v;
    QD3PtTagProp pt;
    QD3AlarmTagProp am;
    QD3StatsTagProp st;
    QD3CalcTagProp ca;
    QD3SpcTagProp spc;
    // Wraps five checks with different property types in one signature, so that the loop can put
    // the same three calls to each class of tag.
    const std::vector<std::function<int32(uint32, bool)>> checks = {
        [&](uint32 id, bool null) { return v.verify_pt3_query_tag_prop(id, null ? nullptr : &pt); },
        [&](uint32 id, bool null) { return v.verify_am3_query_tag_prop(id, null ? nullptr : &am); },
        [&](uint32 id, bool null) { return v.verify_st3_query_tag_prop(id, null ? nullptr : &st); },
        [&](uint32 id, bool null) { return v.verify_ca3_query_tag_prop(id, null ? nullptr : &ca); },
        [&](uint32 id, bool null) { return v.verify_spc3_query_tag_prop(id, null ? nullptr : &spc); },
    };
    for (const auto& check : checks) {
        // Both arguments are wrong here, and the id's code has to win.
        EXPECT_EQ(check(0, true), 119512);
        EXPECT_EQ(check(1, true), 119501);
        EXPECT_EQ(check(1, false), 0);
    }

    // Starts as something other than BLOB, so a preset made too early would show after the refused
    // call.
    QD3_TAG_TYPE type = QD3_TAG_TYPE_INT8;
    EXPECT_EQ(v.verify_pt3_query_tag_type(0, &type), 119512);
    EXPECT_EQ(type, QD3_TAG_TYPE_INT8);
    EXPECT_EQ(v.verify_pt3_query_tag_type(1, nullptr), 119501);
    EXPECT_EQ(v.verify_pt3_query_tag_type(1, &type), 0);
    EXPECT_EQ(type, QD3_TAG_TYPE_BLOB);
}

