/*
 * Copies the properties of a tag between a Java object and a native record, driven by tables
 * instead of code for each field. A row ties a Java field name to the kind, offset and size of a
 * record member, and a class layout joins the tables of one Java class. Both directions work
 * alike: lookUp turns the rows into field ids, eachRow walks rows and ids in step, and writeMember
 * or readMember moves one value. The ids must therefore come in exactly the order of the rows. A
 * record is checked against its layout by size alone, before it is touched.
 */
#include "JniTagProp.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "JniConvert.h"
#include "JniText.h"

namespace qdjni {
namespace {

// Offset and size come from the member itself, so a row follows a change of the record's layout;
// only the kind is given by hand, and sizeFits checks it. QDJNI_COMM(nTagID, "m_tagID", Int32)
// gives a row of kind FieldKind::Int32 with the offset and size of QD3CommTagProp::nTagID.
#define QDJNI_ROW(Record, member, javaName, kind) \
    FieldRow{javaName, FieldKind::kind, offsetof(Record, member), sizeof(Record::member)}
#define QDJNI_COMM(member, javaName, kind) QDJNI_ROW(QD3CommTagProp, member, javaName, kind)

// The Java names must match the fields exactly, or lookUp fails for the whole class. They do not
// always follow the member's name: szRecNormalGroup goes to m_recOperateGroup. fromRecord finds
// the m_tagClass row by that text, so the two must change together.
constexpr FieldRow kCommonRows[] = {
    QDJNI_COMM(szTagName, "m_tagName", Text),
    QDJNI_COMM(nTagID, "m_tagID", Int32),
    QDJNI_COMM(nTagType, "m_tagType", Enum),
    QDJNI_COMM(nTagClass, "m_tagClass", Enum),
    QDJNI_COMM(bArchiving, "m_archiving", Bool),
    QDJNI_COMM(bScan, "m_scan", Bool),
    QDJNI_COMM(nChangeDate, "m_changeDate", Int32),
    QDJNI_COMM(szChanger, "m_changer", Text),
    QDJNI_COMM(nCreationDate, "m_creationDate", Int32),
    QDJNI_COMM(szCreator, "m_creator", Text),
    QDJNI_COMM(nExcMaxTime, "m_excMaxTime", Int32),
    QDJNI_COMM(fExcDev, "m_excDev", Float),
    QDJNI_COMM(fCompDev, "m_compDev", Float),
    QDJNI_COMM(nCompMaxTime, "m_compMaxTime", Int32),
    QDJNI_COMM(nCompType, "m_compType", Enum),
    QDJNI_COMM(nRecAccess, "m_recAccess", Uint8),
    QDJNI_COMM(szRecNormalGroup, "m_recOperateGroup", Text),
    QDJNI_COMM(szRecOwnerGroup, "m_recOwnerGroup", Text),
    QDJNI_COMM(nTagAccess, "m_tagAccess", Uint8),
    QDJNI_COMM(szTagNormalGroup, "m_tagOperateGroup", Text),
    QDJNI_COMM(szTagOwnerGroup, "m_tagOwnerGroup", Text),
    QDJNI_COMM(fSpan, "m_span", Float),
    QDJNI_COMM(fMinValue, "m_minValue", Float),
    QDJNI_COMM(szDigitalSet, "m_digitalSet", Text),
    QDJNI_COMM(szEngUnits, "m_engUnits", Text),
    QDJNI_COMM(szDescriptor, "m_descriptor", Text),
};

// Apart from the common rows, as the calc, alarm and stats layouts do not list them; a row whose
// field a class lacks would make its whole lookup fail.
constexpr FieldRow kParamRows[] = {
    QDJNI_COMM(nParam1, "m_param1", Uint8), QDJNI_COMM(nParam2, "m_param2", Uint8),
    QDJNI_COMM(nParam3, "m_param3", Uint8), QDJNI_COMM(nParam4, "m_param4", Uint8),
    QDJNI_COMM(nParam5, "m_param5", Uint8),
};

constexpr FieldRow kPointRows[] = {
    QDJNI_ROW(QD3PtTagProp, szInstrumentAddress, "m_instrumentPoint", Text),
    QDJNI_ROW(QD3PtTagProp, nInstrumentAddressType, "m_instrumentPointType", Uint8),
    QDJNI_ROW(QD3PtTagProp, szCollectorName, "m_CollectorName", Text),
    QDJNI_ROW(QD3PtTagProp, nCollectorID, "m_CollectorID", Int32),
    QDJNI_ROW(QD3PtTagProp, szDeviceName, "m_DeviceName", Text),
    QDJNI_ROW(QD3PtTagProp, nDeviceID, "m_DeviceID", Int32),
    QDJNI_ROW(QD3PtTagProp, szScanGroupName, "m_ScanGroupName", Text),
    QDJNI_ROW(QD3PtTagProp, nScanGroupID, "m_ScanGroupID", Int32),
};

constexpr FieldRow kCalcRows[] = {
    QDJNI_ROW(QD3CalcTagProp, nCalcMode, "m_calcMode", Enum),
    QDJNI_ROW(QD3CalcTagProp, nCalcPeriod, "m_calcPeriod", Int32),
    QDJNI_ROW(QD3CalcTagProp, szCalcExpr, "m_calcExpr", Text),
    QDJNI_ROW(QD3CalcTagProp, bCalcHistory, "m_calcHistory", Bool),
    QDJNI_ROW(QD3CalcTagProp, nCalcStartDate, "m_calcStartDate", Int32),
    QDJNI_ROW(QD3CalcTagProp, nCalcEndDate, "m_calcEndDate", Int32),
    QDJNI_ROW(QD3CalcTagProp, bHaveEndTime, "m_haveEndTime", Bool),
    QDJNI_ROW(QD3CalcTagProp, szSourceTagName, "m_sourceTagName", Text),
};

#define QDJNI_ALARM(member, javaName, kind) QDJNI_ROW(QD3AlarmTagProp, member, javaName, kind)
// Field names are case-sensitive: this class has m_SourceTagName where the calc and stats classes
// have m_sourceTagName.
constexpr FieldRow kAlarmRows[] = {
    QDJNI_ALARM(szTest1, "m_Test1", Text),
    QDJNI_ALARM(szTest2, "m_Test2", Text),
    QDJNI_ALARM(szTest3, "m_Test3", Text),
    QDJNI_ALARM(szTest4, "m_Test4", Text),
    QDJNI_ALARM(szAction1, "m_Action1", Text),
    QDJNI_ALARM(szAction2, "m_Action2", Text),
    QDJNI_ALARM(szAction3, "m_Action3", Text),
    QDJNI_ALARM(szAction4, "m_Action4", Text),
    QDJNI_ALARM(szSourceTagName, "m_SourceTagName", Text),
    QDJNI_ALARM(nAlarmGroupID, "m_nAlarmGroupID", Int32),
    QDJNI_ALARM(nAutoAck, "m_nAutoAck", Enum),
    QDJNI_ALARM(nTimeDeadBand, "m_TimeDeadBand", Int32),
    QDJNI_ALARM(fValueDeadBand, "m_fValueDeadBand", Float),
};
#undef QDJNI_ALARM

#define QDJNI_STATS(member, javaName, kind) QDJNI_ROW(QD3StatsTagProp, member, javaName, kind)
constexpr FieldRow kStatsRows[] = {
    QDJNI_STATS(szSourceTagName, "m_sourceTagName", Text),
    QDJNI_STATS(nStatsType, "m_statsType", Enum),
    QDJNI_STATS(nSampleStartDate, "m_sampleStartDate", Int32),
    QDJNI_STATS(nSampleMode, "m_sampleMode", Enum),
    QDJNI_STATS(nSampleInterval, "m_sampleInterval", Int32),
    QDJNI_STATS(nSampleBeginOffset, "m_sampleBeginOffset", Int32),
    QDJNI_STATS(nSampleEndOffset, "m_sampleEndOffset", Int32),
    QDJNI_STATS(nSampleMonthBeginDay, "m_sampleMonthBeginDay", Uint8),
    QDJNI_STATS(nSampleMonthEndDay, "m_sampleMonthEndDay", Uint8),
    QDJNI_STATS(bBeginTimeStamp, "m_beginTimeStamp", Bool),
    QDJNI_STATS(nTimeStampOffset, "m_timeStampOffset", Int32),
    QDJNI_STATS(nScanPeriod, "m_scanPeriod", Int32),
    QDJNI_STATS(fPctGood, "m_pctGood", Float),
    QDJNI_STATS(szFilterExpr, "m_filterExpr", Text),
    QDJNI_STATS(nDropBadMode, "m_dropBadMode", Enum),
    QDJNI_STATS(dCountParam1, "m_countParam1", Double),
    QDJNI_STATS(dCountParam2, "m_countParam2", Double),
    QDJNI_STATS(nSampleType, "m_sampleType", Enum),
    QDJNI_STATS(nInterpOffset, "m_interpOffset", Int32),
    QDJNI_STATS(nInterpPeriod, "m_interpPeriod", Int32),
    QDJNI_STATS(nConversionType, "m_conversionType", Enum),
    QDJNI_STATS(dConversion, "m_conversion", Double),
    QDJNI_STATS(nFilterFailMode, "m_filterFailMode", Enum),
    QDJNI_STATS(nCalcPeriod, "m_calcPeriod", Int32),
    QDJNI_STATS(bReset, "m_reset", Bool),
    QDJNI_STATS(bUseBadValue, "m_useBadValue", Bool),
};
#undef QDJNI_STATS

#undef QDJNI_COMM
#undef QDJNI_ROW

// Each kind's member size, checked when the tables compile.
constexpr bool sizeFits(const FieldRow& r)
{
    // writeMember and readMember copy a fixed number of bytes for every kind but Text, without
    // looking at the row's size, so a wrong kind could run into the next member. This check stops
    // such a row from compiling.
    switch (r.kind) {
    case FieldKind::Text: return r.size >= 2;
    case FieldKind::Int32: return r.size == 4;
    case FieldKind::Enum: return r.size == 4;
    case FieldKind::Uint8: return r.size == 1;
    case FieldKind::Bool: return r.size == sizeof(bool);
    case FieldKind::Float: return r.size == 4;
    case FieldKind::Double: return r.size == 8;
    }
    return false;
}
template <size_t N>
constexpr bool sizesFit(const FieldRow (&rows)[N])
{
    for (const FieldRow& r : rows)
        if (!sizeFits(r))
            return false;
    return true;
}
// The arrays are named one by one, so a new row array is checked only once it is added here.
static_assert(sizesFit(kCommonRows) && sizesFit(kParamRows) && sizesFit(kPointRows) && sizesFit(kCalcRows) &&
                  sizesFit(kAlarmRows) && sizesFit(kStatsRows),
              "a row's kind does not match its member");
// The common rows serve every family record: each begins with the common fields.
static_assert(offsetof(QD3PtTagProp, szExtString2) == offsetof(QD3CommTagProp, szExtString2) &&
                  offsetof(QD3CalcTagProp, szExtString2) == offsetof(QD3CommTagProp, szExtString2) &&
                  offsetof(QD3AlarmTagProp, szExtString2) == offsetof(QD3CommTagProp, szExtString2) &&
                  offsetof(QD3StatsTagProp, szExtString2) == offsetof(QD3CommTagProp, szExtString2),
              "a family record does not begin with the common fields");

constexpr FieldTable tableOf(const FieldRow* rows, size_t n)
{
    return FieldTable{rows, n};
}

const FieldTable kCommTagPropTables[] = {tableOf(kCommonRows, std::size(kCommonRows)),
                                         tableOf(kParamRows, std::size(kParamRows))};
// The order of the tables fixes the order of the ids: 26 common, 5 parameter and 8 point ids, so
// the first point field has index 31.
const FieldTable kTagPropTables[] = {tableOf(kCommonRows, std::size(kCommonRows)),
                                     tableOf(kParamRows, std::size(kParamRows)),
                                     tableOf(kPointRows, std::size(kPointRows))};
const FieldTable kCalcTagTables[] = {tableOf(kCommonRows, std::size(kCommonRows)),
                                     tableOf(kCalcRows, std::size(kCalcRows))};
const FieldTable kAlarmTagTables[] = {tableOf(kCommonRows, std::size(kCommonRows)),
                                      tableOf(kAlarmRows, std::size(kAlarmRows))};
const FieldTable kStatsTagTables[] = {tableOf(kCommonRows, std::size(kCommonRows)),
                                      tableOf(kStatsRows, std::size(kStatsRows))};

// Calls fn(row, fieldId) for every row of the class in table order until
// it returns false.
template <class Fn>
bool eachRow(const ClassLayout& cls, const std::vector<jfieldID>& ids, Fn fn)
{
    // k runs on across the tables while i starts again in each. The length of ids is not checked
    // here; callers must hand over one id for each row, in lookUp's order.
    size_t k = 0;
    for (size_t t = 0; t < cls.count; ++t)
        for (size_t i = 0; i < cls.tables[t].count; ++i)
            if (!fn(cls.tables[t].rows[i], ids[k++]))
                return false;
    return true;
}

// Moves one Java field into the record at m. Among the listed kinds only Text can fail. The record
// must have been cleared before, as text is copied without its closing zero.
bool writeMember(JNIEnv* env, jobject obj, const FieldRow& r, jfieldID f, char* m)
{
    switch (r.kind) {
    case FieldKind::Text: {
        jstring s = static_cast<jstring>(env->GetObjectField(obj, f));
        // A name or description that cannot be converted whole fails the
        // copy: the tag is not sent with "" in its place.
        int32 code = 0;
        char* text = systemText(env, s, &code);
        // Released row by row, otherwise the references would add up until the native returns.
        // This comes before the null test so that the failing path releases it too.
        if (s != nullptr)
            env->DeleteLocalRef(s);
        if (text == nullptr)
            return false;
        // Copies at most size - 1 bytes and no terminator: the zero comes from toRecord's memset.
        // Ten ASCII letters for a member of 8 bytes give 7 letters and that zero.
        memcpy(m, text, fitText(text, r.size - 1));
        free(text);
        return true;
    }
    case FieldKind::Int32: {
        const jint v = env->GetIntField(obj, f);
        memcpy(m, &v, sizeof v);
        return true;
    }
    // The byte 0xFF becomes -1 here, where Uint8 below makes 255 of it.
    case FieldKind::Enum: {
        const int32_t v = env->GetByteField(obj, f);  // sign extension
        memcpy(m, &v, sizeof v);
        return true;
    }
    case FieldKind::Uint8:
        *reinterpret_cast<uint8_t*>(m) = uint8_t(env->GetByteField(obj, f));
        return true;
    case FieldKind::Bool: {
        const bool v = env->GetBooleanField(obj, f) != JNI_FALSE;
        memcpy(m, &v, sizeof v);
        return true;
    }
    case FieldKind::Float: {
        const jfloat v = env->GetFloatField(obj, f);
        memcpy(m, &v, sizeof v);
        return true;
    }
    case FieldKind::Double: {
        const jdouble v = env->GetDoubleField(obj, f);
        memcpy(m, &v, sizeof v);
        return true;
    }
    }
    return false;
}

// The reverse of writeMember. When a text fails, the fields set by earlier rows keep their new
// values.
bool readMember(JNIEnv* env, jobject obj, const FieldRow& r, jfieldID f, const char* m)
{
    switch (r.kind) {
    case FieldKind::Text: {
        // Bounded by the member, should a record ever come without its NUL.
        std::string text(m, strnlen(m, r.size));
        jstring s = WindowsTojstring(env, &text[0]);
        if (s == nullptr)
            return false;
        env->SetObjectField(obj, f, s);
        env->DeleteLocalRef(s);
        return true;
    }
    case FieldKind::Int32: {
        jint v;
        memcpy(&v, m, sizeof v);
        env->SetIntField(obj, f, v);
        return true;
    }
    // Sign extension in writeMember undoes this for -128 to 127: -1 goes out as the byte 0xFF and
    // comes back as -1.
    case FieldKind::Enum: {
        int32_t v;
        memcpy(&v, m, sizeof v);
        env->SetByteField(obj, f, jbyte(uint8_t(v)));  // the low 8 bits
        return true;
    }
    case FieldKind::Uint8:
        env->SetByteField(obj, f, jbyte(*reinterpret_cast<const uint8_t*>(m)));
        return true;
    case FieldKind::Bool: {
        // Read as a byte, not as a bool: a bool holding anything but 0 or 1 has no defined value
        // in C++, while here each nonzero byte simply counts as true.
        unsigned char v;
        memcpy(&v, m, sizeof v);
        env->SetBooleanField(obj, f, v != 0 ? JNI_TRUE : JNI_FALSE);
        return true;
    }
    case FieldKind::Float: {
        jfloat v;
        memcpy(&v, m, sizeof v);
        env->SetFloatField(obj, f, v);
        return true;
    }
    case FieldKind::Double: {
        jdouble v;
        memcpy(&v, m, sizeof v);
        env->SetDoubleField(obj, f, v);
        return true;
    }
    }
    return false;
}

size_t rowCount(const ClassLayout& cls)
{
    size_t n = 0;
    for (size_t t = 0; t < cls.count; ++t)
        n += cls.tables[t].count;
    return n;
}

// Every row lies inside a record of size bytes (a layout meant for a
// larger record is refused, never written past).
bool fitsIn(const ClassLayout& cls, size_t size)
{
    for (size_t t = 0; t < cls.count; ++t)
        for (size_t i = 0; i < cls.tables[t].count; ++i)
            if (cls.tables[t].rows[i].offset + cls.tables[t].rows[i].size > size)
                return false;
    return true;
}

}  // namespace

const FieldTable kCommonBlock = tableOf(kCommonRows, std::size(kCommonRows));
const FieldTable kParamFields = tableOf(kParamRows, std::size(kParamRows));
const FieldTable kPointExtension = tableOf(kPointRows, std::size(kPointRows));
const FieldTable kCalcExtension = tableOf(kCalcRows, std::size(kCalcRows));
const FieldTable kAlarmExtension = tableOf(kAlarmRows, std::size(kAlarmRows));
const FieldTable kStatsExtension = tableOf(kStatsRows, std::size(kStatsRows));

const ClassLayout kCommTagPropClass{"com/korvane/qdjni/QDJniCommTagProp", kCommTagPropTables,
                                    std::size(kCommTagPropTables)};
const ClassLayout kTagPropClass{"com/korvane/qdjni/QDJniTagProp", kTagPropTables, std::size(kTagPropTables)};
const ClassLayout kCalcTagClass{"com/korvane/qdjni/QDJniCalcTag", kCalcTagTables, std::size(kCalcTagTables)};
const ClassLayout kAlarmTagClass{"com/korvane/qdjni/QDJniAlarmTag", kAlarmTagTables, std::size(kAlarmTagTables)};
const ClassLayout kStatsTagClass{"com/korvane/qdjni/QDJniStatsTag", kStatsTagTables, std::size(kStatsTagTables)};

// Appends to ids without clearing it, so callers start with an empty vector. On false the VM's
// exception is pending and the vector is not to be used: when a field was missing, its last entry
// is that field's null id.
bool lookUp(JNIEnv* env, const ClassLayout& cls, std::vector<jfieldID>* ids)
{
    jclass c = env->FindClass(cls.name);
    if (c == nullptr)
        return false;
    bool ok = true;
    for (size_t t = 0; t < cls.count && ok; ++t)
        for (size_t i = 0; i < cls.tables[t].count && ok; ++i) {
            const FieldRow& r = cls.tables[t].rows[i];
            jfieldID f = env->GetFieldID(c, r.name, signatureOf(r.kind));
            ok = f != nullptr;
            ids->push_back(f);
        }
    env->DeleteLocalRef(c);
    return ok;
}

const char* signatureOf(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Text: return "Ljava/lang/String;";
    case FieldKind::Int32: return "I";
    // Both are a Java byte; they differ only in the record, four bytes against one, and in how the
    // sign is treated.
    case FieldKind::Enum:
    case FieldKind::Uint8: return "B";
    case FieldKind::Bool: return "Z";
    case FieldKind::Float: return "F";
    case FieldKind::Double: return "D";
    }
    return "";
}

// obj must be an instance of the layout's class: the ids are found on that class and obj is not
// tested against it. After Failed the record is either untouched, when a check or the lookup
// refused it, or partly filled, when a text could not be converted.
CopyResult toRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, void* record, size_t size)
{
    if (obj == nullptr || !fitsIn(cls, size))
        return CopyResult::Failed;
    std::vector<jfieldID> ids;
    if (!lookUp(env, cls, &ids))
        return CopyResult::Failed;
    // Members without a row go out as zero, and each text gets its terminator from here. It must
    // stay ahead of the copy, which would otherwise be wiped.
    memset(record, 0, size);
    char* base = static_cast<char*>(record);
    const bool ok = eachRow(cls, ids, [&](const FieldRow& r, jfieldID f) {
        return writeMember(env, obj, r, f, base + r.offset);
    });
    return ok ? CopyResult::Ok : CopyResult::Failed;
}

// Looks the ids up for this one object and leaves the size check to the overload below. For many
// objects of one class, lookUp can run once and its ids serve that overload each time.
CopyResult fromRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, const void* record, size_t size,
                      bool keepTagClass)
{
    std::vector<jfieldID> ids;
    if (obj == nullptr || !lookUp(env, cls, &ids))
        return CopyResult::Failed;
    return fromRecord(env, obj, cls, ids, record, size, keepTagClass);
}

CopyResult fromRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, const std::vector<jfieldID>& ids,
                      const void* record, size_t size, bool keepTagClass)
{
    // The count keeps eachRow from reading past ids: the 31 ids of kCommTagPropClass are refused
    // for the 39 rows of kTagPropClass. It cannot tell layouts of equal length apart, and
    // kAlarmTagClass has 39 rows too, so the ids must come from lookUp with this same cls.
    if (obj == nullptr || !fitsIn(cls, size) || ids.size() != rowCount(cls))
        return CopyResult::Failed;
    const char* base = static_cast<const char*>(record);
    const bool ok = eachRow(cls, ids, [&](const FieldRow& r, jfieldID f) {
        // Leaves the object the class it already has. Returning true goes on with the next row,
        // and eachRow has already moved past this id, so the later fields keep their own ids.
        if (keepTagClass && strcmp(r.name, "m_tagClass") == 0)
            return true;
        return readMember(env, obj, r, f, base + r.offset);
    });
    return ok ? CopyResult::Ok : CopyResult::Failed;
}

}  // namespace qdjni
