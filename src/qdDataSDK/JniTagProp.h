// Tag properties between the Java value classes and the qd3 property
// records, both ways, walked from one table of rows per Java class: the
// common block shared by every tag family, the parameter fields, and one
// extension table per family. A class is a list of such tables; a native
// names the class, the tables do the copying.
#ifndef QDJNI_TAG_PROP_H
#define QDJNI_TAG_PROP_H

#include <jni.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "JniSupport.h"
#include "qd3Struct.h"

namespace qdjni {

// How a Java field and its record member meet.
enum class FieldKind {
    Text,    // String <-> char[N]: at most N - 1 bytes, cut, zero-filled
    Int32,   // int <-> int32 / uint32, the 32 bits as they are
    Enum,    // byte -> enumeration by sign extension; back as the low 8 bits
    Uint8,   // byte <-> uint8, the 8 bits
    Bool,    // boolean <-> bool, 0 or 1
    Float,   // float <-> float32
    Double,  // double <-> float64
};

// One Java field and the record member it mirrors (offset and size within
// the record).
struct FieldRow {
    const char* name;  // Java field name
    FieldKind kind;
    size_t offset;
    size_t size;
};

// One table of rows.
struct FieldTable {
    const FieldRow* rows;
    size_t count;
};

// A Java class: its name and the tables of its fields in order.
struct ClassLayout {
    const char* name;  // "com/korvane/qdjni/..."
    const FieldTable* tables;
    size_t count;
};

// The JNI signature of a kind ("Ljava/lang/String;", "I", ...).
const char* signatureOf(FieldKind kind);

// Fields 1 to 26, shared by every tag class; at the same offsets in every
// family record (they all begin with the common fields).
extern const FieldTable kCommonBlock;
// Fields 27 to 31, m_param1 to m_param5 (common and point tag classes only).
extern const FieldTable kParamFields;
// The point-tag extension (QD3PtTagProp), fields 32 to 39.
extern const FieldTable kPointExtension;
// The calculated-tag extension (QD3CalcTagProp), fields 27 to 34.
extern const FieldTable kCalcExtension;
// The alarm-tag extension (QD3AlarmTagProp), fields 27 to 39.
extern const FieldTable kAlarmExtension;
// The statistics-tag extension (QD3StatsTagProp), fields 27 to 52.
extern const FieldTable kStatsExtension;

extern const ClassLayout kCommTagPropClass;  // QDJniCommTagProp <-> QD3CommTagProp
extern const ClassLayout kTagPropClass;      // QDJniTagProp <-> QD3PtTagProp
extern const ClassLayout kCalcTagClass;      // QDJniCalcTag <-> QD3CalcTagProp
extern const ClassLayout kAlarmTagClass;     // QDJniAlarmTag <-> QD3AlarmTagProp
extern const ClassLayout kStatsTagClass;     // QDJniStatsTag <-> QD3StatsTagProp

// Result of a copy: Failed when a class or field lookup failed (the VM's
// exception stays pending), a text cannot be converted whole into the
// system character set, or memory ran out; the native then returns -1.
enum class CopyResult { Ok, Failed };

// Java object -> record: the record (size bytes) is cleared first, then
// every field of the class is copied into its member, whatever any mask
// selects. Members without a Java field stay zero.
CopyResult toRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, void* record, size_t size);

template <class Record>
CopyResult toRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, Record* record)
{
    return toRecord(env, obj, cls, record, sizeof *record);
}

// Record -> Java object: every field of the class from its member; with
// keepTagClass (the family readers) m_tagClass keeps its Java value. The
// class and all its fields are looked up before anything is written.
CopyResult fromRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, const void* record, size_t size,
                      bool keepTagClass);

template <class Record>
CopyResult fromRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, const Record& record, bool keepTagClass)
{
    return fromRecord(env, obj, cls, &record, sizeof record, keepTagClass);
}

// The field ids of every field of the class in table order, for copying
// many records with one lookup; false (the VM's exception pending) when the
// class or a field is missing.
bool lookUp(JNIEnv* env, const ClassLayout& cls, std::vector<jfieldID>* ids);

// fromRecord with the ids lookUp gave for the class.
CopyResult fromRecord(JNIEnv* env, jobject obj, const ClassLayout& cls, const std::vector<jfieldID>& ids,
                      const void* record, size_t size, bool keepTagClass);

// The add, modify and query natives of a tag family (point, calculated,
// alarm, statistics): the record built from the Java object by its class
// layout, the two masks as they are, the family's qd3 function.
template <class Record>
using AddFn = int32 (*)(const Record*, const QD3Mask*, const char*, uint32*);
template <class Record>
using ModifyFn = int32 (*)(uint32, const Record*, const QD3Mask*);
template <class Record>
using QueryFn = int32 (*)(uint32, Record*);

// Adds the tag (at the data node named; null: the config centre chooses).
// The new id is not handed back and the Java object stays as it was.
template <class Record>
jint addFamilyTag(JNIEnv* env, jobject tagprop, const ClassLayout& cls, jlong commMask, jlong extMask,
                  const char* dataNode, AddFn<Record> add)
{
    Record record;
    if (toRecord(env, tagprop, cls, &record) != CopyResult::Ok)
        return kBridgeFailure;
    const QD3Mask mask{commMask, extMask};
    uint32 id = 0;
    return add(&record, &mask, dataNode, &id);
}

// Changes the tag whose id m_tagID holds, whatever m_tagName says.
template <class Record>
jint modifyFamilyTag(JNIEnv* env, jobject tagprop, const ClassLayout& cls, jlong commMask, jlong extMask,
                     ModifyFn<Record> modify)
{
    Record record;
    if (toRecord(env, tagprop, cls, &record) != CopyResult::Ok)
        return kBridgeFailure;
    const QD3Mask mask{commMask, extMask};
    return modify(record.nTagID, &record, &mask);
}

// Reads the tag into the Java object (m_tagClass kept); nothing is written
// when the query fails.
template <class Record>
jint queryFamilyTag(JNIEnv* env, jint tagID, jobject tagprop, const ClassLayout& cls, QueryFn<Record> query)
{
    if (tagprop == nullptr)
        return kBridgeFailure;
    Record record;
    memset(&record, 0, sizeof record);
    const int32 rc = query(uint32(tagID), &record);
    if (rc != 0)
        return rc;
    return fromRecord(env, tagprop, cls, record, true) == CopyResult::Ok ? 0 : kBridgeFailure;
}

}  // namespace qdjni

#endif
