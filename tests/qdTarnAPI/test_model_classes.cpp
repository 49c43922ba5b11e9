// Value classes: defaults, the trip record -> class -> record, which toStruct
// clears the caller's record and which keeps bytes of it, and values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QD3ProtoHolders.h"
#include "qd3Class.h"
#include "qdTarnAPI/model_fields.h"

namespace {

using namespace qd3;

// Fill byte for a record's old contents. It differs from zero and from the letters the tests
// write, so a byte that still holds 0xAA was not written.
const unsigned char kOld = 0xAA;

// ---- defaults -----------------------------------------------------------------

TEST(ModelClasses, DefaultsAndClear)
{
    // Fields are moved off their defaults before clear(), so the later checks pass only if clear()
    // really restores them. bArchiving starts as true, which means that zeroing the members would
    // not be enough.
    C3PtTag pt;
    EXPECT_TRUE(pt.comm.bArchiving);
    pt.comm.bArchiving = false;
    pt.comm.strTagName = "t";
    pt.ext.nDeviceID = 4;
    pt.clear();
    EXPECT_TRUE(pt.comm.bArchiving);
    EXPECT_TRUE(pt.comm.strTagName.empty());
    EXPECT_EQ(pt.ext.nDeviceID, 0u);

    // The default is compared with the named constant here and with the literal 13 after clear(),
    // so together the two checks also pin the constant's numeric value.
    C3SpcTag spc;
    EXPECT_EQ(spc.ext.nCtrlChartType, QD3_SPC_CTRL_CHART_TYPE_XBAR);
    spc.ext.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_S;
    spc.clear();
    EXPECT_EQ(spc.ext.nCtrlChartType, 13);

    C3Collector ct;
    EXPECT_EQ(ct.nType, QD3_COLLECTOR_TYPE_INVALID);
    EXPECT_EQ(C3CloudTagProp().sync, 0u);
    EXPECT_EQ(C3FilterItem().nRelation, QD3_RELATION_EQUAL);

    // clear() has to reach three levels: the mask, the node name and the nested tag, whose own
    // default of bArchiving is true rather than zero.
    C3PtMaskedTag masked;
    masked.mask.nCommMask = 1;
    masked.nodename = "n";
    masked.tag.comm.bArchiving = false;
    masked.clear();
    EXPECT_EQ(masked.mask.nCommMask, 0);
    EXPECT_TRUE(masked.nodename.empty());
    EXPECT_TRUE(masked.tag.comm.bArchiving);

    // The holders are plain locals with no initializer, so these checks depend on their
    // constructors giving the masks and the nested properties a defined start value.
    qdproto::MaskedTagsPt holder;
    EXPECT_EQ(holder.mask.nCommMask, 0);
    EXPECT_EQ(holder.mask.nExtMask, 0);
    EXPECT_TRUE(holder.vecTag.empty());
    qdproto::DigitalSetFull ds;
    EXPECT_TRUE(ds.ds.strName.empty());
    EXPECT_TRUE(ds.vec_state.empty());
    EXPECT_TRUE(qdproto::CommTagPropWithError().prop.bArchiving);
}

// ---- record -> class -> record keeps every field ------------------------------

struct TripCase {
    const char* name;
    // Size of the C record, used to allocate the raw input and output buffers, because the
    // record's type is no longer known once the case is in the table.
    std::size_t size;
    // Only the fields listed here are compared, so a field added to a record is not covered until
    // its table names it.
    std::vector<fields::Field> fields;
    // Fills the record, takes it into the class, copies the class, writes the
    // copy into `out` (zero-filled).
    std::function<void(void* in, void* out)> trip;
};

// R is the C record, C the value class and L the field list. The class name doubles as the case
// name. The value passes through the converting constructor, then copy assignment, then toStruct,
// so a field dropped by one of the three steps shows up as a difference in the output.
#define TRIP(R, C, L)                                                     \
    TripCase{#C, sizeof(R), FIELD_TABLE(R, L), [](void* in, void* out) {  \
                 R& rec = *static_cast<R*>(in);                           \
                 FILL_RECORD(rec, L);                                     \
                 C value(rec);                                            \
                 C copy;                                                  \
                 copy = value;                                            \
                 copy.toStruct(*static_cast<R*>(out));                    \
             }}

TEST(ModelClasses, RecordTripKeepsEveryField)
{
    // The record types have nothing in common, so each row hides its own behind void pointers and
    // the loop below can treat them alike.
    std::vector<TripCase> cases = {
        TRIP(QD3PtTagProp, C3PtTag, PT_FIELDS),
        TRIP(QD3AlarmTagProp, C3AmTag, AM_FIELDS),
        TRIP(QD3StatsTagProp, C3StTag, ST_FIELDS),
        TRIP(QD3CalcTagProp, C3CaTag, CA_FIELDS),
        TRIP(QD3SpcTagProp, C3SpcTag, SPC_FIELDS),
        TRIP(QD3CloudTagProp, C3CloudTag, CLOUD_FIELDS),
        TRIP(QD3BigDataTagProp, C3BigDataTag, BIGDATA_FIELDS),
        TRIP(QD3DataNode, C3DataNode, DATANODE_FIELDS),
        TRIP(QD3Connection, C3Connection, CONNECTION_FIELDS),
        TRIP(QD3Collector, C3Collector, COLLECTOR_FIELDS),
        TRIP(QD3Device, C3Device, DEVICE_FIELDS),
        TRIP(QD3ScanGroup, C3ScanGroup, SCANGROUP_FIELDS),
        TRIP(QD3AlterationReport, C3AlterReport, ALTER_FIELDS),
        TRIP(QD3DigitalSet, C3DigitalSet, DIGITALSET_FIELDS),
        TRIP(QD3DsStateInfo, C3DsStateInfo, DSSTATE_FIELDS),
        TRIP(QD3AlarmGroup, C3AmGroup, AMGROUP_FIELDS),
        TRIP(QD3SecUser, C3SecUser, SECUSER_FIELDS),
        TRIP(QD3SecGroup, C3SecGroup, SECGROUP_FIELDS),
        TRIP(QD3SecAuthItem, C3SecAuth, SECAUTH_FIELDS),
        TRIP(QD3SecTrust, C3SecTrust, SECTRUST_FIELDS),
        TRIP(QD3SecACRule, C3SecACRule, SECACRULE_FIELDS),
        TRIP(QD3SecItem, C3SecItem, SECITEM_FIELDS),
        TRIP(QD3SecResourceGroup, C3SecResourceGroup, SECRESGROUP_FIELDS),
        TRIP(QD3SecResourceGroupToTag, C3SecResourceGroupToTag, SECRESTOTAG_FIELDS),
        TRIP(QD3TagNameHistory, C3SecTagNameHistory, NAMEHISTORY_FIELDS),
        TRIP(QD3TagBasicInfo, C3TagBasicInfo, BASICINFO_FIELDS),
        TRIP(QD3FilterItem, C3FilterItem, FILTERITEM_FIELDS),
        TRIP(QD3Time, C3Time, TIME_FIELDS),
        TRIP(QD3Mask, C3Mask, MASK_FIELDS),
        TRIP(QD3CtStatusInfo, C3CtStatusInfo, CTSTATUS_FIELDS),
    };
    for (const TripCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Both buffers start at zero. That matters for the classes whose toStruct leaves the last
        // byte of a text field as it was: with a zeroed output that byte is a NUL and can match
        // the input.
        std::vector<unsigned char> in(tc.size, 0), out(tc.size, 0);
        tc.trip(in.data(), out.data());
        // Comparison goes field by field over the full field width, including the bytes after a
        // text's NUL. Padding between fields is not looked at, so it may differ.
        for (const fields::Field& f : tc.fields)
            EXPECT_EQ(std::memcmp(in.data() + f.offset, out.data() + f.offset, f.size), 0) << f.name;
    }
}

// The common block travels through C3CommTagProp alone, from any family
// record into the plain common record.
TEST(ModelClasses, CommonPropertiesFromAnyFamily)
{
    // The statistics record stands for the families. The buffer is sized for the whole family
    // record although only its common part is read back.
    std::vector<unsigned char> in(sizeof(QD3StatsTagProp), 0);
    QD3StatsTagProp& rec = *reinterpret_cast<QD3StatsTagProp*>(in.data());
    FILL_RECORD(rec, ST_FIELDS);
    C3CommTagProp comm(rec);
    QD3CommTagProp out;
    std::memset(&out, 0, sizeof out);
    comm.toStruct(out);
    // The offsets come from the plain common record but are applied to the statistics record as
    // well. This works only while a family record starts with the same common block, at offset 0
    // and in the same layout.
    for (const fields::Field& f : FIELD_TABLE(QD3CommTagProp, COMM_FIELDS))
        EXPECT_EQ(std::memcmp(in.data() + f.offset, reinterpret_cast<unsigned char*>(&out) + f.offset,
                              f.size), 0) << f.name;
}

// ---- toStruct that clears the record -------------------------------------------

struct ClearCase {
    // One class whose toStruct is expected to overwrite the whole record. The two functions build
    // the actual and the expected bytes, which are then compared without knowing the record type.
    const char* name;
    std::size_t size;
    std::function<void(void*)> write;    // default value's toStruct
    std::function<void(void*)> expected; // on a zeroed record: the defaults
};

// Builds a row for class C and record R. With no second argument the expected record is all zero
// bytes; a class with other defaults passes a function that sets just those fields.
template <class C, class R>
ClearCase clear_case(const char* name, std::function<void(R&)> defaults = [](R&) {})
{
    // The defaults function is captured by copy, because the parameter is gone by the time the
    // test loop calls it.
    return ClearCase{name, sizeof(R), [](void* p) { C().toStruct(*static_cast<R*>(p)); },
                     [defaults](void* p) { defaults(*static_cast<R*>(p)); }};
}

TEST(ModelClasses, ClearingToStructLeavesNothingOfTheOldRecord)
{
    // Tag families with a common block expect bArchiving to be true, as their default value has it
    // set. The cloud and big data tags pass no defaults, so their records must come out entirely
    // zero.
    std::vector<ClearCase> cases = {
        clear_case<C3PtTag, QD3PtTagProp>("PtTag", [](QD3PtTagProp& r) { r.bArchiving = true; }),
        clear_case<C3AmTag, QD3AlarmTagProp>("AmTag", [](QD3AlarmTagProp& r) { r.bArchiving = true; }),
        clear_case<C3StTag, QD3StatsTagProp>("StTag", [](QD3StatsTagProp& r) { r.bArchiving = true; }),
        clear_case<C3CaTag, QD3CalcTagProp>("CaTag", [](QD3CalcTagProp& r) { r.bArchiving = true; }),
        clear_case<C3SpcTag, QD3SpcTagProp>("SpcTag", [](QD3SpcTagProp& r) {
            r.bArchiving = true;
            // The control chart type is a second default that is not zero, so a plain clear of the
            // record would not produce it.
            r.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_XBAR;
        }),
        clear_case<C3CloudTag, QD3CloudTagProp>("CloudTag"),
        clear_case<C3BigDataTag, QD3BigDataTagProp>("BigDataTag"),
        clear_case<C3DataNode, QD3DataNode>("DataNode"),
        clear_case<C3Connection, QD3Connection>("Connection"),
        clear_case<C3Collector, QD3Collector>("Collector",
            [](QD3Collector& r) { r.nType = QD3_COLLECTOR_TYPE_INVALID; }),
        clear_case<C3Device, QD3Device>("Device"),
        clear_case<C3ScanGroup, QD3ScanGroup>("ScanGroup"),
        clear_case<C3AlterReport, QD3AlterationReport>("AlterReport"),
        clear_case<C3CtStatusInfo, QD3CtStatusInfo>("CtStatusInfo"),
        clear_case<C3DigitalSet, QD3DigitalSet>("DigitalSet"),
        clear_case<C3DsStateInfo, QD3DsStateInfo>("DsStateInfo"),
        clear_case<C3AmGroup, QD3AlarmGroup>("AmGroup"),
        clear_case<C3FilterItem, QD3FilterItem>("FilterItem"),
    };
    for (const ClearCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The old record is all 0xAA and the expected one all zero. Whole buffers are compared,
        // padding included, so assigning the fields one by one without clearing the record first
        // would leave 0xAA in any gap and fail.
        std::vector<unsigned char> got(tc.size, kOld), want(tc.size, 0);
        tc.write(got.data());
        tc.expected(want.data());
        EXPECT_EQ(got, want);
    }
}

// A long text in a clearing class: n - 1 bytes and a NUL.
TEST(ModelClasses, ClearingToStructCutsLongText)
{
    C3AmGroup group;
    group.nID = 5;
    // 300 characters are more than the field holds: 255 are kept and the 256th byte becomes the
    // NUL.
    group.strName = std::string(300, 'n');
    QD3AlarmGroup rec;
    // Starting from 0xAA shows that the terminator is written by toStruct and was not there
    // before.
    std::memset(&rec, kOld, sizeof rec);
    group.toStruct(rec);
    EXPECT_EQ(rec.nGroupID, 5u);
    EXPECT_EQ(std::string(rec.szName), std::string(255, 'n'));
    // The description was never set. Its first and its 256th byte are both zero although they held
    // 0xAA, so the clearing reaches beyond the start of the field.
    EXPECT_EQ(rec.szDesc[0], '\0');
    EXPECT_EQ(rec.szDesc[255], '\0');

    // The other direction: nGroupID in the record and nID in the class are the same value under
    // different names. The record is zeroed so that its text fields are empty strings.
    QD3AlarmGroup in;
    std::memset(&in, 0, sizeof in);
    in.nGroupID = 7;
    EXPECT_EQ(C3AmGroup(in).nID, 7u);
}

// ---- toStruct that keeps bytes of the caller's record -----------------------------

struct KeepCase {
    // One class whose toStruct writes its fields into the caller's record without clearing it
    // first. The bytes of each text field are predicted exactly, including the one byte that may
    // be left over from before.
    const char* name;
    std::size_t size;
    std::vector<fields::Field> written; // text fields the class writes
    // kOld when toStruct stops one byte short of the field's end, 0 when it writes the terminator
    // itself.
    unsigned char last;                 // what the last byte of each holds after
    std::function<void(void*, const std::string&)> write; // every text = the string
};

// Builds a row from the full field table. R cannot be deduced from a lambda, so callers name it
// explicitly.
template <class R>
KeepCase keep_case(const char* name, std::vector<fields::Field> all, unsigned char last,
                   std::function<void(R&, const std::string&)> write)
{
    // Numeric fields are dropped here: the rule under test concerns the last byte of text fields
    // only.
    std::vector<fields::Field> text;
    for (const fields::Field& f : all)
        if (f.text)
            text.push_back(f);
    return KeepCase{name, sizeof(R), text, last,
                    [write](void* p, const std::string& s) { write(*static_cast<R*>(p), s); }};
}

// Gives the thirteen texts of the common block the same value. A text field that is in the common
// field table but not in this list would stay empty and fail the comparison for both test strings.
void set_comm_texts(C3CommTagProp& c, const std::string& s)
{
    for (std::string* t : {&c.strTagName, &c.strChanger, &c.strCreator, &c.strRecNormalGroup,
                           &c.strRecOwnerGroup, &c.strDescriptor, &c.strDigitalSet, &c.strEngUnits,
                           &c.strTagNormalGroup, &c.strTagOwnerGroup, &c.strIMVString,
                           &c.strExtString1, &c.strExtString2})
        *t = s;
}

TEST(ModelClasses, NonClearingToStructKeepsLastByte)
{
    // Each lambda must set every text that its field table lists, since the loop expects the same
    // string in all of them.
    std::vector<KeepCase> cases = {
        keep_case<QD3SecUser>("SecUser", FIELD_TABLE(QD3SecUser, SECUSER_FIELDS), kOld,
            [](QD3SecUser& r, const std::string& s) {
                C3SecUser c;
                c.strName = c.strPwd = c.strDesc = s;
                c.toStruct(r);
            }),
        keep_case<QD3SecGroup>("SecGroup", FIELD_TABLE(QD3SecGroup, SECGROUP_FIELDS), kOld,
            [](QD3SecGroup& r, const std::string& s) {
                C3SecGroup c;
                c.strName = c.strDesc = s;
                c.toStruct(r);
            }),
        keep_case<QD3SecAuthItem>("SecAuth", FIELD_TABLE(QD3SecAuthItem, SECAUTH_FIELDS), kOld,
            [](QD3SecAuthItem& r, const std::string& s) {
                C3SecAuth c;
                c.strName = c.strDesc = s;
                c.toStruct(r);
            }),
        keep_case<QD3SecTrust>("SecTrust", FIELD_TABLE(QD3SecTrust, SECTRUST_FIELDS), kOld,
            [](QD3SecTrust& r, const std::string& s) {
                C3SecTrust c;
                c.strTrustName = c.strStartIP = c.strEndIP = c.strUserName = s;
                c.toStruct(r);
            }),
        keep_case<QD3SecACRule>("SecACRule", FIELD_TABLE(QD3SecACRule, SECACRULE_FIELDS), kOld,
            [](QD3SecACRule& r, const std::string& s) {
                C3SecACRule c;
                c.strRuleName = c.strStartIP = c.strEndIP = c.strUserName = s;
                c.toStruct(r);
            }),
        keep_case<QD3SecItem>("SecItem", FIELD_TABLE(QD3SecItem, SECITEM_FIELDS), kOld,
            [](QD3SecItem& r, const std::string& s) {
                C3SecItem c;
                c.strOwnGroupName = c.strOperateGroupName = s;
                c.toStruct(r);
            }),
        keep_case<QD3SecResourceGroup>("SecResourceGroup",
            FIELD_TABLE(QD3SecResourceGroup, SECRESGROUP_FIELDS), kOld,
            [](QD3SecResourceGroup& r, const std::string& s) {
                C3SecResourceGroup c;
                c.strName = c.strDesc = s;
                c.toStruct(r);
            }),
        keep_case<QD3TagBasicInfo>("TagBasicInfo", FIELD_TABLE(QD3TagBasicInfo, BASICINFO_FIELDS), kOld,
            [](QD3TagBasicInfo& r, const std::string& s) {
                C3TagBasicInfo c;
                c.strTagName = s;
                c.toStruct(r);
            }),
        keep_case<QD3CloudTagProp>("CloudTagProp", FIELD_TABLE(QD3CloudTagProp, CLOUD_FIELDS), kOld,
            [](QD3CloudTagProp& r, const std::string& s) {
                // This is the inner property class. Unlike C3CloudTag, which appears among the
                // clearing classes above, it leaves the last byte of the name untouched, so the
                // two are not interchangeable for a caller with an uncleared record.
                C3CloudTagProp c;
                c.szTagName = s;
                c.toStruct(r);
            }),
        keep_case<QD3BigDataTagProp>("BigDataTagProp", FIELD_TABLE(QD3BigDataTagProp, BIGDATA_FIELDS),
            kOld, [](QD3BigDataTagProp& r, const std::string& s) {
                // As with the cloud tag, the property class keeps old bytes while C3BigDataTag,
                // which holds one, clears the record.
                C3BigDataTagProp c;
                for (std::string* t : {&c.szTagName, &c.szSendMode, &c.szEquipment, &c.szCloudEnName,
                                       &c.szCloudChName, &c.szReferenceEnName, &c.szReferenceChName,
                                       &c.szReferenceSourceIdentifier, &c.szUnitNumber, &c.szFactory,
                                       &c.szArea})
                    *t = s;
                c.toStruct(r);
            }),
        // The common block alone: the extension of the family record keeps
        // every byte (checked below).
        keep_case<QD3AlarmTagProp>("CommTagProp", FIELD_TABLE(QD3CommTagProp, COMM_FIELDS), kOld,
            [](QD3AlarmTagProp& r, const std::string& s) {
                // The target is a whole alarm record but the field table is that of the common
                // record, so only the common texts are compared in this row.
                C3CommTagProp c;
                set_comm_texts(c, s);
                c.toStruct(r);
            }),
        // Renames are written terminated.
        keep_case<QD3TagNameHistory>("TagNameHistory",
            FIELD_TABLE(QD3TagNameHistory, NAMEHISTORY_FIELDS), 0,
            [](QD3TagNameHistory& r, const std::string& s) {
                // The exception in this table: its expected last byte is 0, so the names are
                // terminated even in a record full of old bytes.
                C3SecTagNameHistory c;
                c.strOldTagName = c.strNewTagName = c.strUserName = s;
                c.toStruct(r);
            }),
    };
    for (const KeepCase& tc : cases) {
        // The long text exercises cutting and the short one padding: after "ab" the rest of the
        // field, up to its last byte, must be zero and not 0xAA.
        for (const std::string& text : {std::string(2100, 'x'), std::string("ab")}) {
            SCOPED_TRACE(std::string(tc.name) + " text of " + std::to_string(text.size()));
            // A fresh buffer for each text, so that nothing written by the long one can be taken
            // for the result of the short one.
            std::vector<unsigned char> rec(tc.size, kOld);
            tc.write(rec.data(), text);
            for (const fields::Field& f : tc.written) {
                // Expected bytes for a field of 64: the long text gives 63 times x and then the
                // last byte; "ab" gives two letters, 61 zeros and then the last byte.
                std::string want = text.substr(0, f.size - 1);
                want.resize(f.size - 1, '\0');
                want.push_back(static_cast<char>(tc.last));
                // The string is built with an explicit length, because the field may have no NUL
                // at all and the zeros inside it have to be compared too.
                EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data()) + f.offset, f.size), want)
                    << f.name;
            }
        }
    }
}

// The user-name example: 70 bytes leave 63 and the old last byte; into a
// zeroed record the name reads as a terminated 63-byte string.
TEST(ModelClasses, SecUserNameCutKeepsOldByte)
{
    C3SecUser user;
    user.strName = std::string(70, 'u');
    QD3SecUser rec;
    // A visible letter as old content, so the byte left over can be written directly into the
    // expected string.
    std::memset(&rec, 'Z', sizeof rec);
    user.toStruct(rec);
    // All 64 bytes are read by length. Reading szUserName as a C string here would run on past the
    // field, since its last byte is Z and not NUL.
    EXPECT_EQ(std::string(rec.szUserName, 64), std::string(63, 'u') + "Z");
    // Zeroing first is what supplies the terminator; toStruct does not. A caller who wants a C
    // string from such a class has to clear the record beforehand.
    std::memset(&rec, 0, sizeof rec);
    user.toStruct(rec);
    EXPECT_EQ(std::string(rec.szUserName), std::string(63, 'u'));
}

// Writers of part of a family record leave the other part alone.
TEST(ModelClasses, PartialWritersLeaveTheRestOfTheRecord)
{
    // The record lives in a byte vector so that the part that must stay unchanged can be compared
    // as raw bytes, padding included.
    std::vector<unsigned char> rec(sizeof(QD3PtTagProp), kOld);
    QD3PtTagProp& pt = *reinterpret_cast<QD3PtTagProp*>(rec.data());
    C3CommTagProp().toStruct(pt);
    // The extension is taken to be everything from sizeof(QD3CommTagProp) to the end, which relies
    // on the common block being the first part of the record.
    std::vector<unsigned char> ext(rec.begin() + sizeof(QD3CommTagProp), rec.end());
    EXPECT_EQ(ext, std::vector<unsigned char>(ext.size(), kOld));

    // The first writer has changed the common block, so the old bytes must be restored before
    // checking that the extension writer leaves it alone.
    std::fill(rec.begin(), rec.end(), kOld);
    C3PtTagExtProp().toStruct(pt);
    std::vector<unsigned char> comm(rec.begin(), rec.begin() + sizeof(QD3CommTagProp));
    EXPECT_EQ(comm, std::vector<unsigned char>(comm.size(), kOld));
    // These two show that the extension was really written; without them a toStruct that did
    // nothing would pass the comparison above.
    EXPECT_EQ(pt.nDeviceID, 0u);
    EXPECT_EQ(pt.szScanGroupName[0], '\0');
}

// ---- values ----------------------------------------------------------------------

TEST(ModelClasses, RecordValueByType)
{
    // Contains NULs in the middle and at the end, so a copy that stopped at the first NUL would
    // yield one byte instead of four. The lambdas below point records at this array, so it has to
    // outlive the loop.
    char blob[] = {'a', '\0', 'b', '\0'};
    // set fills the one value slot that belongs to the type. integer, real and bytes are what the
    // class members must hold after the assignment, and as_double is the expected numeric reading.
    struct Case {
        const char* name;
        QD3_TAG_TYPE type;
        std::function<void(QD3Record&)> set;
        int32 integer;
        float64 real;
        std::vector<char> bytes;
        float64 as_double;
    };
    // Start values of the members a type does not use: they must survive.
    const int32 kInt = 77;
    // Differs from the real values in the rows, so a member left alone can be told from one that
    // was overwritten.
    const float64 kReal = 9.25;
    const std::vector<char> kBytes = {'o', 'l', 'd'};
    // Integer types and digital change only nInteger, floats only fFloat, strings and blobs only
    // vecChar. Negative rows check the sign: int8 -1 must arrive as -1, not 255. A null buffer
    // with length 9 gives an empty vector, and a type outside the known ones changes none of the
    // three.
    std::vector<Case> cases = {
        {"int8", QD3_TAG_TYPE_INT8, [](QD3Record& r) { r.value.nInt8 = -1; }, -1, kReal, kBytes, -1},
        {"int16", QD3_TAG_TYPE_INT16, [](QD3Record& r) { r.value.nInt16 = -300; }, -300, kReal, kBytes, -300},
        {"int32", QD3_TAG_TYPE_INT32, [](QD3Record& r) { r.value.nInt32 = 1 << 20; }, 1 << 20, kReal, kBytes,
         1 << 20},
        {"digital", QD3_TAG_TYPE_DIGITAL, [](QD3Record& r) { r.value.nDigital = -5; }, -5, kReal, kBytes, -5},
        {"float32", QD3_TAG_TYPE_FLOAT32, [](QD3Record& r) { r.value.fFloat32 = 1.5f; }, kInt, 1.5, kBytes, 1.5},
        {"float64", QD3_TAG_TYPE_FLOAT64, [](QD3Record& r) { r.value.fFloat64 = -2.75; }, kInt, -2.75, kBytes,
         -2.75},
        {"empty string", QD3_TAG_TYPE_STRING,
         [&](QD3Record& r) { r.value.strBlob.pBuf = blob; r.value.strBlob.nLenBuf = 0; }, kInt, kReal, {}, 0},
        {"blob with NULs", QD3_TAG_TYPE_BLOB,
         [&](QD3Record& r) { r.value.strBlob.pBuf = blob; r.value.strBlob.nLenBuf = 4; }, kInt, kReal,
         {'a', '\0', 'b', '\0'}, 0},
        {"length without buffer", QD3_TAG_TYPE_STRING,
         [](QD3Record& r) { r.value.strBlob.pBuf = nullptr; r.value.strBlob.nLenBuf = 9; }, kInt, kReal, {}, 0},
        {"unknown type", static_cast<QD3_TAG_TYPE>(8), [](QD3Record& r) { r.value.nInt32 = 3; }, kInt, kReal,
         kBytes, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        QD3Record rec;
        std::memset(&rec, 0, sizeof rec);
        rec.nSec = 1700000000;
        rec.nMsec = 250;
        rec.nQuality = QD3_QUALITY_GOOD;
        rec.nTagType = tc.type;
        // Other slots carry values of their own: only the named one is read.
        rec.value.nInt32 = 123456;
        // Set before the row's own function, so that the row can replace one of them: the int32
        // row turns 123456 into 1 << 20.
        rec.value.fFloat64 = 4.5;
        tc.set(rec);

        C3Record v;
        // The three members are loaded first and the record is assigned afterwards. Converting
        // through the constructor instead would not show which members the assignment leaves
        // alone.
        v.nInteger = kInt;
        v.fFloat = kReal;
        v.vecChar = kBytes;
        v = rec;
        EXPECT_EQ(v.nSec, 1700000000);
        EXPECT_EQ(v.nMsec, 250);
        EXPECT_EQ(v.nQuality, QD3_QUALITY_GOOD);
        EXPECT_EQ(v.nTagType, tc.type);
        // In the unknown type row this is still 77, although the record carries 3 in its int32
        // slot.
        EXPECT_EQ(v.nInteger, tc.integer);
        EXPECT_EQ(v.fFloat, tc.real);
        EXPECT_EQ(v.vecChar, tc.bytes);
        // The type decides which member is read, not whichever is set: the string rows give 0
        // while nInteger holds 77 and fFloat holds 9.25.
        EXPECT_EQ(v.GetDoubleValue(), tc.as_double);
    }
}

TEST(ModelClasses, RecordWrittenBackIntoCallerBuffer)
{
    C3Record v;
    v.nTagType = QD3_TAG_TYPE_BLOB;
    // Four bytes for a buffer of three, with a NUL in second place, so both the cut and the
    // copying by length are tested.
    v.vecChar = {'x', '\0', 'y', 'z'};
    char buf[3] = {0, 0, 0};
    QD3Record rec;
    std::memset(&rec, kOld, sizeof rec);
    // The caller must set the pointer and the capacity before the call. toStruct writes through
    // this pointer and has to leave it in place, even though the rest of the record is
    // overwritten.
    rec.value.strBlob.pBuf = buf;
    rec.value.strBlob.nLenBuf = sizeof buf;
    v.toStruct(rec);
    EXPECT_EQ(rec.value.strBlob.pBuf, buf);
    // The length field works in both directions: capacity on entry, number of bytes stored on
    // return.
    EXPECT_EQ(rec.value.strBlob.nLenBuf, 3);
    // The third byte is data, not a terminator, so a caller must go by the returned length and not
    // look for a NUL.
    EXPECT_EQ(std::string(buf, 3), std::string("x\0y", 3));
    // This slot held 0xAA bytes before the call, so slots the type does not use are zeroed instead
    // of keeping old contents.
    EXPECT_EQ(rec.value.nInt32, 0);

    // The same value and record are used again with another type; now nInteger is the source,
    // narrowed into the int8 slot.
    v.nTagType = QD3_TAG_TYPE_INT8;
    v.nInteger = -1;
    v.toStruct(rec);
    EXPECT_EQ(rec.value.nInt8, -1);
    EXPECT_EQ(rec.nTagType, QD3_TAG_TYPE_INT8);
}

TEST(ModelClasses, QualityWords)
{
    // Each function matches one exact word. The two words differ by one, so testing each against
    // the other's value catches a comparison that is too loose.
    EXPECT_TRUE(is_quality_halt(0xFFFF));
    EXPECT_FALSE(is_quality_halt(0xFFFE));
    EXPECT_TRUE(is_quality_io_timeout(0xFFFE));
    EXPECT_FALSE(is_quality_io_timeout(0xFFFF));
}

} // namespace
