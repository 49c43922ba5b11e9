// Reading a caller's record whose text fields carry no NUL: every value
// class takes at most n - 1 bytes of a field of n, leaves the caller's record
// as it was, and never reads past the record (each record is the whole of
// its heap block, so ASan sees a read past the end).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qd3Class.h"
#include "qdTarnAPI/model_fields.h"

namespace {

using Strings = std::vector<std::string>;

// One record type with the means to convert and to guard it. The record is passed as a void
// pointer so that different types fit in one table.
struct GuardCase {
    const char* name;
    std::size_t size;
    // Order matters: the test pairs the sizes of the text fields here with the strings from
    // convert by position.
    std::vector<fields::Field> fields;
    // Builds the value class from the record and returns its texts in the
    // record's field order.
    std::function<Strings(const void*)> convert;
    // Applies the record's NUL guard; empty for records that have none.
    std::function<void(void*)> guard;
};

// Answers at compile time whether a guard function exists for record R. This general form says no
// and is used when the specialization below does not apply.
template <class R, class = void>
struct HasGuard : std::false_type {};
// Chosen when the call legitimation(R&) compiles; if it does not, the template drops out without
// an error. The qualified name finds only overloads declared before this point, so qd3Class.h has
// to be included above.
template <class R>
struct HasGuard<R, decltype(void(qd3::legitimation(std::declval<R&>())))> : std::true_type {};

// Wraps the record's guard behind a void pointer, or returns an empty function that the test
// recognises and skips.
template <class R>
std::function<void(void*)> guard_of()
{
    // This has to be if constexpr: with an ordinary if, the call would also be compiled for
    // records that have no guard, and the build would fail.
    if constexpr (HasGuard<R>::value)
        return [](void* p) { qd3::legitimation(*static_cast<R*>(p)); };
    else
        return nullptr;
}

// Adapts a typed converter to the untyped table entry and takes size and guard from R. R is named
// by the caller, which lets a lambda convert to the std::function parameter.
template <class R>
GuardCase make_case(const char* name, std::vector<fields::Field> table,
                    std::function<Strings(const R&)> convert)
{
    // convert is captured by copy because the stored function outlives this call.
    return GuardCase{name, sizeof(R), std::move(table),
                     [convert](const void* p) { return convert(*static_cast<const R*>(p)); },
                     guard_of<R>()};
}

// The thirteen common texts in the order of the common fields. Changing the order here would pair
// a text with the size of another field and fail the length check.
Strings comm_texts(const qd3::C3CommTagProp& c)
{
    return {c.strTagName, c.strChanger, c.strCreator, c.strRecNormalGroup, c.strRecOwnerGroup,
            c.strDescriptor, c.strDigitalSet, c.strEngUnits, c.strTagNormalGroup,
            c.strTagOwnerGroup, c.strIMVString, c.strExtString1, c.strExtString2};
}

// Takes the first list by value and extends that copy, so the common texts come first and the
// family's own texts follow, as in the family field tables.
Strings join(Strings a, const Strings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<GuardCase> cases()
{
    using namespace qd3;
    // Each converter builds a temporary class object and returns copies of its strings, so nothing
    // in the result points into the record.
    return {
        make_case<QD3AlarmGroup>("AlarmGroup", FIELD_TABLE(QD3AlarmGroup, AMGROUP_FIELDS),
            [](const QD3AlarmGroup& r) { C3AmGroup c(r); return Strings{c.strName, c.strDesc}; }),
        make_case<QD3SecUser>("SecUser", FIELD_TABLE(QD3SecUser, SECUSER_FIELDS),
            [](const QD3SecUser& r) { C3SecUser c(r); return Strings{c.strName, c.strPwd, c.strDesc}; }),
        make_case<QD3SecGroup>("SecGroup", FIELD_TABLE(QD3SecGroup, SECGROUP_FIELDS),
            [](const QD3SecGroup& r) { C3SecGroup c(r); return Strings{c.strName, c.strDesc}; }),
        make_case<QD3SecAuthItem>("SecAuthItem", FIELD_TABLE(QD3SecAuthItem, SECAUTH_FIELDS),
            [](const QD3SecAuthItem& r) { C3SecAuth c(r); return Strings{c.strName, c.strDesc}; }),
        make_case<QD3SecTrust>("SecTrust", FIELD_TABLE(QD3SecTrust, SECTRUST_FIELDS),
            [](const QD3SecTrust& r) {
                C3SecTrust c(r);
                return Strings{c.strTrustName, c.strStartIP, c.strEndIP, c.strUserName};
            }),
        make_case<QD3SecACRule>("SecACRule", FIELD_TABLE(QD3SecACRule, SECACRULE_FIELDS),
            [](const QD3SecACRule& r) {
                C3SecACRule c(r);
                return Strings{c.strRuleName, c.strStartIP, c.strEndIP, c.strUserName};
            }),
        make_case<QD3SecItem>("SecItem", FIELD_TABLE(QD3SecItem, SECITEM_FIELDS),
            [](const QD3SecItem& r) {
                C3SecItem c(r);
                return Strings{c.strOwnGroupName, c.strOperateGroupName};
            }),
        make_case<QD3SecResourceGroup>("SecResourceGroup",
            FIELD_TABLE(QD3SecResourceGroup, SECRESGROUP_FIELDS),
            [](const QD3SecResourceGroup& r) { C3SecResourceGroup c(r); return Strings{c.strName, c.strDesc}; }),
        make_case<QD3SecResourceGroupToTag>("SecResourceGroupToTag",
            FIELD_TABLE(QD3SecResourceGroupToTag, SECRESTOTAG_FIELDS),
            [](const QD3SecResourceGroupToTag& r) {
                C3SecResourceGroupToTag c(r);
                return Strings{c.strResourceGroupName};
            }),
        make_case<QD3TagNameHistory>("TagNameHistory", FIELD_TABLE(QD3TagNameHistory, NAMEHISTORY_FIELDS),
            [](const QD3TagNameHistory& r) {
                C3SecTagNameHistory c(r);
                return Strings{c.strOldTagName, c.strNewTagName, c.strUserName};
            }),
        make_case<QD3DsStateInfo>("DsStateInfo", FIELD_TABLE(QD3DsStateInfo, DSSTATE_FIELDS),
            [](const QD3DsStateInfo& r) { C3DsStateInfo c(r); return Strings{c.strStateName}; }),
        make_case<QD3DigitalSet>("DigitalSet", FIELD_TABLE(QD3DigitalSet, DIGITALSET_FIELDS),
            [](const QD3DigitalSet& r) { C3DigitalSet c(r); return Strings{c.strName}; }),
        make_case<QD3FilterItem>("FilterItem", FIELD_TABLE(QD3FilterItem, FILTERITEM_FIELDS),
            [](const QD3FilterItem& r) { C3FilterItem c(r); return Strings{c.strValue}; }),
        make_case<QD3TagBasicInfo>("TagBasicInfo", FIELD_TABLE(QD3TagBasicInfo, BASICINFO_FIELDS),
            [](const QD3TagBasicInfo& r) { C3TagBasicInfo c(r); return Strings{c.strTagName}; }),
        make_case<QD3PtTagProp>("PtTag", FIELD_TABLE(QD3PtTagProp, PT_FIELDS),
            [](const QD3PtTagProp& r) {
                C3PtTag c(r);
                // Common texts first, then the four of the extension. The position in this list,
                // not the name, selects the expected length.
                return join(comm_texts(c.comm), {c.ext.strInstrumentAddress, c.ext.strCollectorName,
                                                 c.ext.strDeviceName, c.ext.strScanGroupName});
            }),
        make_case<QD3AlarmTagProp>("AmTag", FIELD_TABLE(QD3AlarmTagProp, AM_FIELDS),
            [](const QD3AlarmTagProp& r) {
                C3AmTag c(r);
                const C3AmTagExtProp& e = c.ext;
                // The tests come before the actions and the source tag name comes last; the list
                // follows the order of the alarm field table.
                return join(comm_texts(c.comm), {e.strTest1, e.strTest2, e.strTest3, e.strTest4,
                                                 e.strAction1, e.strAction2, e.strAction3,
                                                 e.strAction4, e.strSourceTagName});
            }),
        make_case<QD3StatsTagProp>("StTag", FIELD_TABLE(QD3StatsTagProp, ST_FIELDS),
            [](const QD3StatsTagProp& r) {
                C3StTag c(r);
                return join(comm_texts(c.comm), {c.ext.strSourceTagName, c.ext.strFilterExpr});
            }),
        make_case<QD3CalcTagProp>("CaTag", FIELD_TABLE(QD3CalcTagProp, CA_FIELDS),
            [](const QD3CalcTagProp& r) {
                C3CaTag c(r);
                return join(comm_texts(c.comm), {c.ext.strCalcExpr, c.ext.strSrcTagName});
            }),
        make_case<QD3SpcTagProp>("SpcTag", FIELD_TABLE(QD3SpcTagProp, SPC_FIELDS),
            [](const QD3SpcTagProp& r) {
                C3SpcTag c(r);
                // In the class the limit tag names sit in a nested rule object, while the field
                // table lists them together with the other texts of the record.
                const C3SpcRule& u = c.ext.rule;
                return join(comm_texts(c.comm), {c.ext.strSourceTagName, u.strUCLTagName,
                                                 u.strCLTagName, u.strLCLTagName, u.strUSLTagName,
                                                 u.strLSLTagName, u.strResetTagName});
            }),
        make_case<QD3CloudTagProp>("CloudTag", FIELD_TABLE(QD3CloudTagProp, CLOUD_FIELDS),
            [](const QD3CloudTagProp& r) {
                C3CloudTag c(r);
                // The same record is read twice, once through the wrapping class and once through
                // the property class alone, so that both ways are held to the same bound. The
                // result is two strings for one text field, which the test allows for.
                C3CloudTagProp p(r);
                return Strings{c.cloudtagprop.szTagName, p.szTagName};
            }),
        make_case<QD3BigDataTagProp>("BigDataTag", FIELD_TABLE(QD3BigDataTagProp, BIGDATA_FIELDS),
            [](const QD3BigDataTagProp& r) {
                C3BigDataTag c(r);
                const C3BigDataTagProp& p = c.bigdatatagprop;
                return Strings{p.szTagName, p.szSendMode, p.szEquipment, p.szCloudEnName,
                               p.szCloudChName, p.szReferenceEnName, p.szReferenceChName,
                               p.szReferenceSourceIdentifier, p.szUnitNumber, p.szFactory, p.szArea};
            }),
        make_case<QD3DataNode>("DataNode", FIELD_TABLE(QD3DataNode, DATANODE_FIELDS),
            [](const QD3DataNode& r) {
                C3DataNode c(r);
                return Strings{c.strName, c.strDesc, c.strAddress, c.strMachineName,
                               c.strBakAddress, c.strBakMachineName};
            }),
        make_case<QD3Connection>("Connection", FIELD_TABLE(QD3Connection, CONNECTION_FIELDS),
            [](const QD3Connection& r) { C3Connection c(r); return Strings{c.strAddress, c.strBakAddress}; }),
        make_case<QD3Collector>("Collector", FIELD_TABLE(QD3Collector, COLLECTOR_FIELDS),
            [](const QD3Collector& r) {
                // This record has no guard, so the converted text lengths are the check that the
                // class itself stops one byte before the end of each field.
                C3Collector c(r);
                return Strings{c.strName, c.strDesc, c.strExtParam};
            }),
        make_case<QD3Device>("Device", FIELD_TABLE(QD3Device, DEVICE_FIELDS),
            [](const QD3Device& r) {
                C3Device c(r);
                return Strings{c.strName, c.strDesc, c.strAddr, c.strExtParam};
            }),
        make_case<QD3ScanGroup>("ScanGroup", FIELD_TABLE(QD3ScanGroup, SCANGROUP_FIELDS),
            [](const QD3ScanGroup& r) {
                C3ScanGroup c(r);
                return Strings{c.strName, c.strDesc, c.strExtParam};
            }),
    };
}

TEST(ModelGuards, UnterminatedTextIsCutAndCallerRecordUntouched)
{
    for (const GuardCase& tc : cases()) {
        SCOPED_TRACE(tc.name);
        // A block of exactly the record's size leaves no spare bytes behind the last field.
        std::unique_ptr<unsigned char[]> block(new unsigned char[tc.size]);
        // Fields that are not text stay zero, so the converter sees defined numbers and flags.
        std::memset(block.get(), 0, tc.size);
        std::vector<std::size_t> sizes;
        for (const fields::Field& f : tc.fields) {
            if (f.text) {
                // The last byte is filled as well, so the field has no NUL. Where two text fields
                // are neighbours, a read without a bound would run into the next one and return a
                // text that is too long.
                std::memset(block.get() + f.offset, 'A', f.size);
                sizes.push_back(f.size);
            }
        }
        // Snapshot taken before the conversion. It shows whether the caller's record was changed
        // and later serves as the base for the guard's expected result.
        std::vector<unsigned char> before(block.get(), block.get() + tc.size);

        Strings texts = tc.convert(block.get());

        // The cloud case reads its one field through two classes.
        if (texts.size() == 2 * sizes.size())
            sizes.insert(sizes.end(), sizes.begin(), sizes.end());
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists and could run past the end of the sizes.
        ASSERT_EQ(texts.size(), sizes.size());
        // A field of 64 bytes filled with A must give 63 of them: the last byte is always given up
        // to the terminator, even when it holds text.
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i], std::string(sizes[i] - 1, 'A')) << "text field " << i;
        // A class may not terminate the caller's own fields while converting; cutting the text has
        // to leave the source bytes as they are.
        EXPECT_EQ(std::memcmp(block.get(), before.data(), tc.size), 0);

        // The guard itself: a NUL in the last byte of each text field and
        // nothing else changed.
        if (!tc.guard)
            continue;
        // Built from the snapshot by changing one byte per text field: for a field at offset 8
        // with 64 bytes, that is byte 71.
        std::vector<unsigned char> expected = before;
        for (const fields::Field& f : tc.fields)
            if (f.text)
                expected[f.offset + f.size - 1] = 0;
        // Runs last because, unlike the conversion, the guard is meant to modify the record in
        // place.
        tc.guard(block.get());
        EXPECT_EQ(std::vector<unsigned char>(block.get(), block.get() + tc.size), expected);
    }
}

// Exactly these records have no guard; their classes read each text field
// with the field's bound instead.
static_assert(!HasGuard<QD3Collector>::value && !HasGuard<QD3TagBasicInfo>::value &&
                  !HasGuard<QD3TagNameHistory>::value && !HasGuard<QD3SecResourceGroupToTag>::value,
              "records without a guard");

// The page query reads each filter item of the caller's array through the
// item's guard.
TEST(ModelGuards, QueryConditionReadsItemsThroughGuard)
{
    // Two items, so that the checks on the second one also show that the reader steps through the
    // array.
    const int n = 2;
    std::unique_ptr<QD3FilterItem[]> items(new QD3FilterItem[n]);
    for (int i = 0; i < n; ++i) {
        // The items get different ids, the constant and the constant plus one, so the second
        // cannot be mistaken for a repeat of the first.
        items[i].nItemID = QD3_TAG_COL_CA_EXT_PROP_SRC_TAG_NAME + i;
        items[i].nRelation = QD3_RELATION_LIKE;
        // The whole value field is filled, with no room left for a NUL, so the text ends only
        // where the reader's bound puts it.
        std::memset(items[i].szValue, 'v', sizeof items[i].szValue);
    }
    QD3PageQueryTagParam param;
    std::memset(&param, 0, sizeof param);
    param.itemSet.nSize = n;
    param.itemSet.pItem = items.get();
    // The two masks get different values, so swapping them during the conversion would be noticed.
    param.mask.nCommMask = 4097;
    param.mask.nExtMask = 3;
    param.nStartID = 9;
    param.nCapacity = 50;

    qd3::C3TagQueryCondition cond(param);
    EXPECT_EQ(cond.nStartID, 9u);
    EXPECT_EQ(cond.nCapacity, 50);
    EXPECT_EQ(cond.mask.nCommMask, 4097);
    EXPECT_EQ(cond.mask.nExtMask, 3);
    // Stops the test if the count is wrong, as the next lines index the second element.
    ASSERT_EQ(cond.vecFilterItem.size(), 2u);
    // 508 is the second item's id, which also pins the constant used for the first item at 507.
    EXPECT_EQ(cond.vecFilterItem[1].nItemID, 508);
    EXPECT_EQ(cond.vecFilterItem[1].nRelation, QD3_RELATION_LIKE);
    EXPECT_EQ(cond.vecFilterItem[1].strValue, std::string(255, 'v'));

    // A set the C interface would have refused gives no items, not a read.
    for (int size : {0, -1}) {
        // The pointer still leads to two valid items, so an empty result here comes from the size
        // alone. In the first round the condition also still holds the two items read before, and
        // assigning must drop them.
        param.itemSet.nSize = size;
        cond = param;
        EXPECT_TRUE(cond.vecFilterItem.empty()) << size;
    }
    // The opposite case: a plausible count with no array behind it. The pointer has to be tested
    // before the first item is touched, otherwise this would read through null.
    param.itemSet.nSize = 3;
    param.itemSet.pItem = nullptr;
    cond = param;
    EXPECT_TRUE(cond.vecFilterItem.empty());
}

} // namespace
