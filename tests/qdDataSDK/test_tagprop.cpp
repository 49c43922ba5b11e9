// The tag property tables of the bridge, both ways, without a server: each
// Java field of QDJniCommTagProp, QDJniTagProp and QDJniCalcTag gets a
// distinct value and must reach its own record member (and back), so that
// crossed rows, a wrong kind or a member left out show. The expectations
// are written here from the classes' field lists, not taken from the
// bridge's tables.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "JniTagProp.h"
#include "jni_harness.h"
#include "qdTarnAPI/scoped_env.h"
#include "qd3Struct.h"

namespace {

using namespace qdjni_test;

// How a Java field meets its member: T text, I int32/uint32, E enumeration
// from a byte, U uint8 from a byte, Z bool, F float.
template <class Rec>
struct Row {
    const char* name;
    // One more letter is in use, D for a double member; roundTrip picks the Java setter, the
    // accessor below and the expectation by this letter, so a new letter needs a case in each of
    // its four switches.
    char kind;
    // Numeric rows fill get and set and leave the text accessors empty, text rows the reverse.
    // Calling an empty std::function throws, so the kind has to be looked at first.
    std::function<double(const Rec&)> get;      // numeric members
    std::function<void(Rec&, double)> set;
    std::function<const char*(const Rec&)> text;  // text members
    std::function<char*(Rec&)> textSlot;
    size_t capacity;                            // text members: array size
};

// Stores a test number in a member of whatever type the record declares. Integers and enumerations
// go through long long because converting a double that is out of range for the target directly is
// undefined: 0x80000001 has to reach a signed 32-bit member as its bit pattern.
template <class M>
void assign(M& m, double v)
{
    if constexpr (std::is_floating_point_v<M>)
        m = M(v);
    else if constexpr (std::is_same_v<M, bool>)
        m = v != 0;
    else
        m = static_cast<M>(static_cast<long long>(v));
}

// Expands to a row for the type called Rec where it is used, so each list function must have Rec
// as an alias or template parameter. Reading through double loses nothing for 32-bit integers and
// floats, which lets the tests compare with EXPECT_EQ.
#define NUM(jname, kind, member)                                                                    \
    Row<Rec>{jname, kind, [](const Rec& r) { return double(r.member); },                            \
             [](Rec& r, double v) { assign(r.member, v); }, nullptr, nullptr, 0}
// The member has to be a char array inside the record: both lambdas return the address of its
// first character, so textSlot writes straight into the record passed in.
#define TXT(jname, member)                                                                          \
    Row<Rec>{jname, 'T', nullptr, nullptr, [](const Rec& r) { return static_cast<const char*>(r.member); }, \
             [](Rec& r) { return static_cast<char*>(r.member); }, sizeof(Rec::member)}

// The 26 rows shared by the five record types. A row's position matters, since roundTrip derives
// the numeric test values from it; these rows come first and so keep indexes 0 to 25 in all the
// lists.
template <class Rec>
std::vector<Row<Rec>> commonRows()
{
    return {
        TXT("m_tagName", szTagName),          NUM("m_tagID", 'I', nTagID),
        NUM("m_tagType", 'E', nTagType),      NUM("m_tagClass", 'E', nTagClass),
        NUM("m_archiving", 'Z', bArchiving),  NUM("m_scan", 'Z', bScan),
        NUM("m_changeDate", 'I', nChangeDate), TXT("m_changer", szChanger),
        NUM("m_creationDate", 'I', nCreationDate), TXT("m_creator", szCreator),
        NUM("m_excMaxTime", 'I', nExcMaxTime), NUM("m_excDev", 'F', fExcDev),
        NUM("m_compDev", 'F', fCompDev),      NUM("m_compMaxTime", 'I', nCompMaxTime),
        NUM("m_compType", 'E', nCompType),    NUM("m_recAccess", 'U', nRecAccess),
        TXT("m_recOperateGroup", szRecNormalGroup), TXT("m_recOwnerGroup", szRecOwnerGroup),
        NUM("m_tagAccess", 'U', nTagAccess),  TXT("m_tagOperateGroup", szTagNormalGroup),
        TXT("m_tagOwnerGroup", szTagOwnerGroup), NUM("m_span", 'F', fSpan),
        NUM("m_minValue", 'F', fMinValue),    TXT("m_digitalSet", szDigitalSet),
        TXT("m_engUnits", szEngUnits),        TXT("m_descriptor", szDescriptor),
    };
}

// Kept apart from the common rows because just two of the five lists append them. For the other
// three, expectUnmappedZero checks that these members are sent as zero.
template <class Rec>
std::vector<Row<Rec>> paramRows()
{
    return {NUM("m_param1", 'U', nParam1), NUM("m_param2", 'U', nParam2), NUM("m_param3", 'U', nParam3),
            NUM("m_param4", 'U', nParam4), NUM("m_param5", 'U', nParam5)};
}

std::vector<Row<QD3CommTagProp>> commTagRows()
{
    using Rec = QD3CommTagProp;
    auto rows = commonRows<Rec>();
    // The temporary vector is bound to the loop's range and lives until the loop ends, so taking
    // its rows by reference is valid; push_back then copies them.
    for (auto& r : paramRows<Rec>())
        rows.push_back(r);
    return rows;
}

std::vector<Row<QD3PtTagProp>> pointTagRows()
{
    using Rec = QD3PtTagProp;
    auto rows = commonRows<Rec>();
    for (auto& r : paramRows<Rec>())
        rows.push_back(r);
    // Eight rows follow the 31 shared with the common tag list, at indexes 31 to 38. Byte rows
    // stay in range there: index 38 gives 48 and -48 going to the record, and 168 coming back.
    for (auto& r : std::vector<Row<Rec>>{
             TXT("m_instrumentPoint", szInstrumentAddress), NUM("m_instrumentPointType", 'U', nInstrumentAddressType),
             TXT("m_CollectorName", szCollectorName), NUM("m_CollectorID", 'I', nCollectorID),
             TXT("m_DeviceName", szDeviceName), NUM("m_DeviceID", 'I', nDeviceID),
             TXT("m_ScanGroupName", szScanGroupName), NUM("m_ScanGroupID", 'I', nScanGroupID)})
        rows.push_back(r);
    return rows;
}

std::vector<Row<QD3CalcTagProp>> calcTagRows()
{
    using Rec = QD3CalcTagProp;
    auto rows = commonRows<Rec>();
    // Appended directly after the 26 common rows, with no nParam rows between, so these eight take
    // indexes 26 to 33.
    for (auto& r : std::vector<Row<Rec>>{
             NUM("m_calcMode", 'E', nCalcMode), NUM("m_calcPeriod", 'I', nCalcPeriod),
             TXT("m_calcExpr", szCalcExpr), NUM("m_calcHistory", 'Z', bCalcHistory),
             NUM("m_calcStartDate", 'I', nCalcStartDate), NUM("m_calcEndDate", 'I', nCalcEndDate),
             NUM("m_haveEndTime", 'Z', bHaveEndTime), TXT("m_sourceTagName", szSourceTagName)})
        rows.push_back(r);
    return rows;
}

std::vector<Row<QD3AlarmTagProp>> alarmTagRows()
{
    using Rec = QD3AlarmTagProp;
    auto rows = commonRows<Rec>();
    // The thirteen alarm rows take indexes 26 to 38. Field names are matched by exact spelling in
    // Java, so the mixed capitals here, such as m_SourceTagName against m_sourceTagName in the
    // calculated tag, must stay.
    for (auto& r : std::vector<Row<Rec>>{
             TXT("m_Test1", szTest1), TXT("m_Test2", szTest2), TXT("m_Test3", szTest3), TXT("m_Test4", szTest4),
             TXT("m_Action1", szAction1), TXT("m_Action2", szAction2), TXT("m_Action3", szAction3),
             TXT("m_Action4", szAction4), TXT("m_SourceTagName", szSourceTagName),
             NUM("m_nAlarmGroupID", 'I', nAlarmGroupID), NUM("m_nAutoAck", 'E', nAutoAck),
             NUM("m_TimeDeadBand", 'I', nTimeDeadBand), NUM("m_fValueDeadBand", 'F', fValueDeadBand)})
        rows.push_back(r);
    return rows;
}

std::vector<Row<QD3StatsTagProp>> statsTagRows()
{
    using Rec = QD3StatsTagProp;
    auto rows = commonRows<Rec>();
    // The longest list, up to index 51. The byte patterns still fit: 10 + 51 is 61, within a
    // signed byte, and 130 + 51 is 181, within an unsigned one. This is also the list that uses
    // kind D.
    for (auto& r : std::vector<Row<Rec>>{
             TXT("m_sourceTagName", szSourceTagName), NUM("m_statsType", 'E', nStatsType),
             NUM("m_sampleStartDate", 'I', nSampleStartDate), NUM("m_sampleMode", 'E', nSampleMode),
             NUM("m_sampleInterval", 'I', nSampleInterval), NUM("m_sampleBeginOffset", 'I', nSampleBeginOffset),
             NUM("m_sampleEndOffset", 'I', nSampleEndOffset),
             NUM("m_sampleMonthBeginDay", 'U', nSampleMonthBeginDay),
             NUM("m_sampleMonthEndDay", 'U', nSampleMonthEndDay), NUM("m_beginTimeStamp", 'Z', bBeginTimeStamp),
             NUM("m_timeStampOffset", 'I', nTimeStampOffset), NUM("m_scanPeriod", 'I', nScanPeriod),
             NUM("m_pctGood", 'F', fPctGood), TXT("m_filterExpr", szFilterExpr),
             NUM("m_dropBadMode", 'E', nDropBadMode), NUM("m_countParam1", 'D', dCountParam1),
             NUM("m_countParam2", 'D', dCountParam2), NUM("m_sampleType", 'E', nSampleType),
             NUM("m_interpOffset", 'I', nInterpOffset), NUM("m_interpPeriod", 'I', nInterpPeriod),
             NUM("m_conversionType", 'E', nConversionType), NUM("m_conversion", 'D', dConversion),
             NUM("m_filterFailMode", 'E', nFilterFailMode), NUM("m_calcPeriod", 'I', nCalcPeriod),
             NUM("m_reset", 'Z', bReset), NUM("m_useBadValue", 'Z', bUseBadValue)})
        rows.push_back(r);
    return rows;
}

#undef NUM
#undef TXT

// The Java value of row i in pass p (the second pass flips booleans and
// byte signs, so two fields of a kind swapped show in one of them).
jbyte byteValue(size_t i, int p) { return jbyte(p == 0 ? 10 + int(i) : -(10 + int(i))); }
// Row 1 gets 1001 in the first pass and -2001 in the second, so the sign and the size both change.
jint intValue(size_t i, int p) { return jint(1000 * (p + 1) + int(i)) * (p == 0 ? 1 : -1); }
// Neighbouring rows get opposite values: row 4 is true and row 5 false in pass 0, and the reverse
// in pass 1.
bool boolValue(size_t i, int p) { return (i + size_t(p)) % 2 == 0; }
// Quarters and whole numbers of this size are exact in a float, so no tolerance is needed in the
// comparison. Row 11 gets 11.25, then 111.25.
float floatValue(size_t i, int p) { return 0.25f + float(i) + 100.0f * float(p); }
// Near 1e10 adjacent floats are 1024 apart, so a value that passed through a float on the way
// would lose the row index and the 0.125. In a double both survive exactly.
double doubleValue(size_t i, int p) { return 1e10 + 0.125 + double(i) - 1e11 * double(p); }  // beyond float
// Built from the field name, not the index, so a text that lands in the wrong member names the
// field it came from, as in "m_changer#0".
std::string textValue(const char* name, int p) { return std::string(name) + "#" + std::to_string(p); }

// The members that have no Java field: sent as zero whatever the record
// held before.
template <class Rec>
void expectUnmappedZero(const Rec& r, bool params)
{
    // Looks at raw bytes, so one check serves single numbers and whole char arrays; for the arrays
    // it also covers what lies after the terminator, which a string comparison would not see.
    auto zero = [](const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            if (b[i] != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(zero(&r.nTagAvaliable, sizeof r.nTagAvaliable));
    EXPECT_TRUE(zero(&r.nOpcState, sizeof r.nOpcState));
    EXPECT_TRUE(zero(r.szIMVString, sizeof r.szIMVString));
    EXPECT_TRUE(zero(r.szExtString1, sizeof r.szExtString1));
    EXPECT_TRUE(zero(r.szExtString2, sizeof r.szExtString2));
    if (params) {
        // Reads the five members as one run of bytes starting at nParam1, which holds only while
        // they are adjacent and of one size in the record.
        EXPECT_TRUE(zero(&r.nParam1, 5 * sizeof r.nParam1)) << "nParam1..5 of a class without them";
    }
}

class TagPropTables : public JniTest {
protected:
    // Java -> record in two passes of distinct values, then record -> Java.
    template <class Rec>
    void roundTrip(const char* cls, const qdjni::ClassLayout& layout, const std::vector<Row<Rec>>& rows,
                   size_t expectedRows)
    {
        // Guards the test's own list: a row dropped by mistake would otherwise just shrink the
        // coverage and still pass. The count has to change together with the list.
        ASSERT_EQ(rows.size(), expectedRows);
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE("pass " + std::to_string(p));
            // A new object for each pass, so no value from the first pass can satisfy the second.
            jobject obj = newObject(cls);
            for (size_t i = 0; i < rows.size(); ++i) {
                const Row<Rec>& r = rows[i];
                switch (r.kind) {
                case 'T': setText(obj, r.name, textValue(r.name, p)); break;
                case 'I': setField<jint>(obj, r.name, intValue(i, p)); break;
                case 'E':
                // Java has no unsigned byte, so both kinds are set through a jbyte; they differ in
                // how the record must hold a negative one, which is checked after the copy.
                case 'U': setField<jbyte>(obj, r.name, byteValue(i, p)); break;
                case 'Z': setField<jboolean>(obj, r.name, boolValue(i, p) ? JNI_TRUE : JNI_FALSE); break;
                case 'F': setField<jfloat>(obj, r.name, floatValue(i, p)); break;
                case 'D': setField<jdouble>(obj, r.name, doubleValue(i, p)); break;
                }
            }
            Rec rec;
            memset(&rec, 0xA5, sizeof rec);  // cleared by the copy, or the test sees it
            // Fatal on failure, because the comparisons below would otherwise run on the fill
            // pattern.
            ASSERT_EQ(qdjni::toRecord(env(), obj, layout, &rec), qdjni::CopyResult::Ok);
            for (size_t i = 0; i < rows.size(); ++i) {
                const Row<Rec>& r = rows[i];
                SCOPED_TRACE(r.name);
                switch (r.kind) {
                case 'T': EXPECT_STREQ(r.text(rec), textValue(r.name, p).c_str()); break;
                // The member may be signed or unsigned. A uint32 holding -2001 reads as 4294965295
                // and an int32 as -2001; going through int64 and uint32 turns both into the same
                // jint.
                case 'I': EXPECT_EQ(jint(uint32_t(int64_t(r.get(rec)))), intValue(i, p)); break;
                // The sign must survive: m_tagType is row 2, so in the second pass its byte is -12
                // and the enumeration must read -12, not 244.
                case 'E': EXPECT_EQ(r.get(rec), double(byteValue(i, p))) << "sign-extended"; break;
                // The same kind of byte must come out unsigned here: m_recAccess is row 15, its
                // second value -25, and the member must read 231.
                case 'U': EXPECT_EQ(r.get(rec), double(uint8_t(byteValue(i, p)))) << "8 bits"; break;
                case 'Z': EXPECT_EQ(r.get(rec), boolValue(i, p) ? 1.0 : 0.0); break;
                case 'F': EXPECT_EQ(r.get(rec), double(floatValue(i, p))); break;
                case 'D': EXPECT_EQ(r.get(rec), doubleValue(i, p)); break;
                }
            }
            // Derived from the rows so that callers need no extra flag: a list with m_param1 has
            // had these members compared above, and the others must find them zero.
            const bool hasParams = std::any_of(rows.begin(), rows.end(),
                                               [](const Row<Rec>& r) { return std::string(r.name) == "m_param1"; });
            expectUnmappedZero(rec, !hasParams);
            // A compile-time branch, since this template is also built for record types that need
            // not have nDataOrder.
            if constexpr (std::is_same_v<Rec, QD3PtTagProp>) {
                EXPECT_EQ(int(rec.nDataOrder), 0);
            }
        }

        // Record -> Java: enumerations and uint8 members above 127 and ids
        // with the top bit set come back negative.
        Rec rec;
        // Gives the members without a row a defined value before the record is handed to the
        // bridge.
        memset(&rec, 0, sizeof rec);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row<Rec>& r = rows[i];
            switch (r.kind) {
            // The suffix differs from the "#0" and "#1" of the other direction, so a text left
            // from there could not pass.
            case 'T': strcpy(r.textSlot(rec), (std::string(r.name) + "<-").c_str()); break;
            // Row 1 becomes 0x80000001, which Java must show as -2147483647. The double carries it
            // exactly and assign narrows it to the member.
            case 'I': r.set(rec, double(0x80000000u + i)); break;
            // For row 2 this is 900, or 0x384; its low byte 0x84 is 132, which as a Java byte is
            // -124. A conversion that clamped instead of cutting would give another value.
            case 'E': r.set(rec, double(0x300 + 130 + i)); break;  // the low 8 bits count
            case 'U': r.set(rec, double(130 + i)); break;
            case 'Z': r.set(rec, double((i + 1) % 2)); break;
            case 'F': r.set(rec, 0.75 + double(i)); break;
            case 'D': r.set(rec, -2e12 + double(i)); break;
            }
        }
        // Both settings of the flag run on the same record; the difference expected is confined to
        // m_tagClass.
        for (bool keepClass : {true, false}) {
            SCOPED_TRACE(keepClass ? "family reader" : "common reader");
            jobject obj = newObject(cls);
            // The record's own value for this field, row 3, would arrive as -123, so 3 shows
            // whether it was overwritten. With keepClass false the row goes through the ordinary
            // comparison and must be -123.
            setField<jbyte>(obj, "m_tagClass", 3);
            ASSERT_EQ(qdjni::fromRecord(env(), obj, layout, rec, keepClass), qdjni::CopyResult::Ok);
            for (size_t i = 0; i < rows.size(); ++i) {
                const Row<Rec>& r = rows[i];
                SCOPED_TRACE(r.name);
                if (keepClass && std::string(r.name) == "m_tagClass") {
                    EXPECT_EQ(field<jbyte>(obj, r.name), 3) << "keeps the Java value";
                    continue;
                }
                switch (r.kind) {
                case 'T': EXPECT_EQ(text(obj, r.name), std::string(r.name) + "<-"); break;
                // The sum is cut to 32 bits in the cast, giving the negative number with the same
                // bits as the record's member.
                case 'I': EXPECT_EQ(field<jint>(obj, r.name), jint(0x80000000u + i)); break;
                case 'E': EXPECT_EQ(field<jbyte>(obj, r.name), jbyte(uint8_t(130 + i))); break;
                case 'U': EXPECT_EQ(field<jbyte>(obj, r.name), jbyte(uint8_t(130 + i))); break;
                case 'Z': EXPECT_EQ(field<jboolean>(obj, r.name) != JNI_FALSE, (i + 1) % 2 == 1); break;
                case 'F': EXPECT_EQ(field<jfloat>(obj, r.name), float(0.75 + double(i))); break;
                case 'D': EXPECT_EQ(field<jdouble>(obj, r.name), -2e12 + double(i)); break;
                }
            }
        }
    }
};

TEST_F(TagPropTables, CommonTagPropEveryFieldInItsOwnMember)
{
    // 26 common rows and the 5 nParam rows.
    roundTrip<QD3CommTagProp>("com/korvane/qdjni/QDJniCommTagProp", qdjni::kCommTagPropClass, commTagRows(), 31);
}

TEST_F(TagPropTables, PointTagPropEveryFieldInItsOwnMember)
{
    // 26 common rows, 5 nParam rows and 8 for the instrument, collector, device and scan group.
    roundTrip<QD3PtTagProp>("com/korvane/qdjni/QDJniTagProp", qdjni::kTagPropClass, pointTagRows(), 39);
}

TEST_F(TagPropTables, CalcTagEveryFieldInItsOwnMember)
{
    // 26 common rows and 8 for the calculation; with no m_param1 in the list, the nParam members
    // are checked for zero as well.
    roundTrip<QD3CalcTagProp>("com/korvane/qdjni/QDJniCalcTag", qdjni::kCalcTagClass, calcTagRows(), 34);
}

TEST_F(TagPropTables, AlarmTagEveryFieldInItsOwnMember)
{
    // 26 common rows and 13 alarm rows.
    roundTrip<QD3AlarmTagProp>("com/korvane/qdjni/QDJniAlarmTag", qdjni::kAlarmTagClass, alarmTagRows(), 39);
}

TEST_F(TagPropTables, StatsTagEveryFieldInItsOwnMember)
{
    // 26 common rows and 26 statistics rows.
    roundTrip<QD3StatsTagProp>("com/korvane/qdjni/QDJniStatsTag", qdjni::kStatsTagClass, statsTagRows(), 52);
}

// Strings are cut to their member's capacity, never past it; null is "".
TEST_F(TagPropTables, StringsCutToTheirMember)
{
    struct Case {
        const char* field;
        size_t length;  // converted bytes in Java
        size_t sent;    // bytes in the record
    };
    // The descriptor and the expression are tried at the longest length that fits and at one byte
    // more, so a limit that is off by one in either direction shows. The two names are tried just
    // with texts that are too long.
    const Case cases[] = {
        {"m_descriptor", 2047, 2047}, {"m_descriptor", 2048, 2047}, {"m_calcExpr", 511, 511},
        {"m_calcExpr", 512, 511},     {"m_tagName", 300, 255},      {"m_sourceTagName", 256, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.length));
        jobject obj = newObject("com/korvane/qdjni/QDJniCalcTag");
        // An ASCII letter takes one byte in the system character sets used here, so the length in
        // Java is also the number of converted bytes.
        setText(obj, c.field, std::string(c.length, 'x'));
        QD3CalcTagProp rec;
        // With this fill a text left without its terminator would read as longer than expected,
        // and an untouched szEngUnits would not start with zero.
        memset(&rec, 0xA5, sizeof rec);
        ASSERT_EQ(qdjni::toRecord(env(), obj, qdjni::kCalcTagClass, &rec), qdjni::CopyResult::Ok);
        // The last branch takes whatever name is left, so a case for another field needs its own
        // branch here or szSourceTagName is measured instead.
        const char* member = std::string(c.field) == "m_descriptor" ? rec.szDescriptor
                             : std::string(c.field) == "m_calcExpr" ? rec.szCalcExpr
                             : std::string(c.field) == "m_tagName"  ? rec.szTagName
                                                                    : rec.szSourceTagName;
        EXPECT_EQ(strlen(member), c.sent);
        EXPECT_EQ(rec.szEngUnits[0], 0) << "a null string is sent empty";
    }
}

// Multi-byte text counts in converted bytes and is cut after the last
// character that fits whole: a character cut in two would make the whole
// text read back as "". The same cut serves the fixed fields of the other
// natives (putText).
TEST_F(TagPropTables, MultiByteTextsCutOnACharacter)
{
    struct Case {
        const char* lang;
        // Three units hold the longest case, a surrogate pair and its terminator: U+20000 takes
        // two units, U+4E2D one.
        char16_t unit[3];  // one character, UTF-16
        size_t bytes;      // its size in the system set
    };
    const Case cases[] = {
        {"en_US.UTF-8", u"\u4e2d", 3}, {"en_US.UTF-8", u"\U00020000", 4},
        {"zh_CN.GB18030", u"\u4e2d", 2}, {"zh_CN.GB18030", u"\U00020000", 4},
    };
    for (const Case& c : cases) {
        // Has to stay alive through the whole round, because the conversion back to Java and the
        // putText check depend on the same character set as the first copy.
        ScopedLang scoped(c.lang);
        const std::u16string one(c.unit);
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.bytes));
        // More characters than the 2047 bytes of the descriptor hold.
        std::u16string text;
        // Gives about 2100 bytes in each case: 700 characters of 3 bytes, 525 of 4 or 1050 of 2,
        // so the text is always cut.
        for (size_t i = 0; i < 2100 / c.bytes; ++i)
            text += one;
        // The integer division drops the partial character: 682 characters of 3 bytes fill 2046 of
        // the 2047 bytes, 511 of 4 fill 2044, and 1023 of 2 fill 2046.
        const size_t whole = 2047 / c.bytes;  // characters that fit
        jobject obj = newObject("com/korvane/qdjni/QDJniTagProp");
        jfieldID f = fieldId(obj, "m_descriptor", "Ljava/lang/String;");
        env()->SetObjectField(obj, f, javaString(text));
        QD3PtTagProp rec;
        ASSERT_EQ(qdjni::toRecord(env(), obj, qdjni::kTagPropClass, &rec), qdjni::CopyResult::Ok);
        EXPECT_EQ(strlen(rec.szDescriptor), whole * c.bytes);
        jobject back = newObject("com/korvane/qdjni/QDJniTagProp");
        ASSERT_EQ(qdjni::fromRecord(env(), back, qdjni::kTagPropClass, rec, false), qdjni::CopyResult::Ok);
        std::u16string expected;
        for (size_t i = 0; i < whole; ++i)
            expected += one;
        // The field id was looked up on another object, but it belongs to the class and so is
        // valid for this one too.
        jstring got = jstring(env()->GetObjectField(back, f));
        ASSERT_TRUE(noException("GetObjectField"));
        const std::u16string read = utf16(got);
        // Compared by size first so that a failure prints two short numbers; the contents are
        // compared as a plain truth value to keep long texts out of the log.
        EXPECT_EQ(read.size(), expected.size());
        EXPECT_TRUE(read == expected);

        char* converted = jstringToWindows(env(), javaString(text));
        ASSERT_NE(converted, nullptr);
        // An odd size leaves 62 bytes for text, so characters of 3 and 4 bytes do not fill it
        // evenly.
        char field[63];
        memset(field, 0x5A, sizeof field);
        qdjni::putText(field, converted);
        free(converted);
        // 20 characters of 3 bytes or 15 of 4 give 60, and 31 of 2 give 62. The fill before the
        // call means the terminator has to come from putText.
        EXPECT_EQ(strlen(field), 62 / c.bytes * c.bytes);
    }
}

// A class that lacks a field of its table ends the copy: nothing written,
// the VM's lookup error left pending (cleared here).
TEST_F(TagPropTables, AWrongClassWritesNothing)
{
    jobject calc = newObject("com/korvane/qdjni/QDJniCalcTag");
    setField<jint>(calc, "m_tagID", 5);
    QD3PtTagProp rec;
    memset(&rec, 0xA5, sizeof rec);
    // Pairs the calculated tag's class name with the point tag's field tables. The common fields
    // are found in that class, but point fields such as m_instrumentPoint are not, so the lookup
    // fails partway through the tables.
    const qdjni::ClassLayout missing{"com/korvane/qdjni/QDJniCalcTag", qdjni::kTagPropClass.tables,
                                     qdjni::kTagPropClass.count};
    EXPECT_EQ(qdjni::toRecord(env(), calc, missing, &rec), qdjni::CopyResult::Failed);
    EXPECT_TRUE(env()->ExceptionCheck());
    // With an exception pending, most JNI calls are not allowed, so it has to be cleared before
    // the object is used again.
    env()->ExceptionClear();
    // Still the fill pattern, so the record was not even cleared before the lookup failed.
    EXPECT_EQ(static_cast<unsigned char>(rec.szTagName[0]), 0xA5);

    QD3PtTagProp in;
    memset(&in, 0, sizeof in);
    in.nTagID = 9;
    EXPECT_EQ(qdjni::fromRecord(env(), calc, missing, in, false), qdjni::CopyResult::Failed);
    env()->ExceptionClear();
    // m_tagID does exist in this class and the record held 9 for it. Finding 5 shows that fields
    // which were found are not written either when another one in the tables is not.
    EXPECT_EQ(field<jint>(calc, "m_tagID"), 5);
}

}  // namespace
