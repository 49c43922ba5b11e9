// Values of tags across the bridge: QDJniTime and QDJniRecord objects to and
// from QD3Time and QD3Record, the working record arrays of the record
// natives, and the checks of the Java arrays they index.
#ifndef QDJNI_RECORD_H
#define QDJNI_RECORD_H

#include <jni.h>

#include <cstdlib>

#include "JniSupport.h"
#include "qd3Struct.h"

namespace qdjni {

// Bytes one value of each type takes (by QD3_TAG_TYPE); a record that is to
// receive a string or blob gets a value buffer of that size.
extern const int32 TagTypeLen[8];

// The class of the arrays the readers store new records into.
constexpr char kRecordArrayClass[] = "[Lcom/korvane/qdjni/QDJniRecord;";

// A string (with its NUL) or blob longer than the 1000 bytes a record holds:
// refused, never cut (its 16-bit length would wrap).
constexpr jint kErrValueTooLong = 119547;  // a string or blob value over the 1000 bytes a record holds

// A local reference deleted on scope exit (decision: loops release each
// element's references, so a long array never holds them all).
class LocalRef {
public:
    LocalRef(JNIEnv* env, jobject o) : env_(env), o_(o) {}
    ~LocalRef()
    {
        if (o_ != nullptr)
            env_->DeleteLocalRef(o_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    jobject get() const { return o_; }

private:
    JNIEnv* env_;
    jobject o_;
};

// "com/korvane/qdjni/QDJniRecord" and its twelve field ids, looked up once
// per call; ok() is false (the VM's exception pending) when one is missing.
class RecordClass {
public:
    explicit RecordClass(JNIEnv* env);
    ~RecordClass();
    RecordClass(const RecordClass&) = delete;
    RecordClass& operator=(const RecordClass&) = delete;
    bool ok() const { return ok_; }

    // A QDJniRecord (not null, not another class)?
    bool isRecord(jobject o) const { return o != nullptr && env_->IsInstanceOf(o, cls_); }
    // The first n elements of a are QDJniRecords (anyObject: are not null).
    // Checked before anything is looked up or sent.
    bool holdsRecords(jobjectArray a, jint n, bool anyObject = false) const;

    // Reads obj as a record of type t into a cleared rec: 0, kErrValueTooLong
    // or kErrTextNotConvertible (nothing kept: the record is refused), or
    // kBridgeFailure (no memory, a null BLOB "byteValue").
    // A string or blob copy is left in rec's value buffer; freeValue(rec)
    // releases it.
    jint read(jobject obj, QD3_TAG_TYPE t, QD3Record* rec) const;

    // Writes rec into obj (fields of other value types are left as they
    // are); with timeOnly just "nSec" and "nMsec". False when memory ran out.
    bool write(jobject obj, const QD3Record& rec, bool timeOnly = false) const;

    // A new QDJniRecord holding rec (as write); null when that fails.
    jobject create(const QD3Record& rec, bool timeOnly = false) const;

    // The time of an element of an interpolation request: a QDJniRecord,
    // or any object with int "nSec" and short "nMsec". False for a null
    // element or one without those fields (the VM's exception pending).
    bool readTime(jobject obj, QD3Time* out) const;

private:
    JNIEnv* env_;
    jclass cls_ = nullptr;
    bool ok_ = false;
    jfieldID sec_ = nullptr, msec_ = nullptr, quality_ = nullptr, type_ = nullptr;
    jfieldID int8_ = nullptr, int16_ = nullptr, int32_ = nullptr, float32_ = nullptr, float64_ = nullptr;
    jfieldID digital_ = nullptr, str_ = nullptr, bytes_ = nullptr;
};

// A QDJniTime object into a QD3Time; false for a null object or a failed
// lookup.
bool readTime(JNIEnv* env, jobject time, QD3Time* out);

// A calloc'd array of n cleared items (one at least, so that a count of 0
// still has an array to pass); ok() false when memory ran out.
template <class T>
class CArray {
public:
    explicit CArray(jint n) : p_(static_cast<T*>(calloc(n > 0 ? size_t(n) : 1, sizeof(T)))) {}
    ~CArray() { free(p_); }
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;
    bool ok() const { return p_ != nullptr; }
    T* data() const { return p_; }
    T& operator[](jint i) const { return p_[i]; }

private:
    T* p_;
};

// Working records whose value buffers (copies of Java values, or buffers
// for values to come) are released with them.
class RecordArray : public CArray<QD3Record> {
public:
    explicit RecordArray(jint n) : CArray<QD3Record>(n), n_(n) {}
    ~RecordArray();
    // Record i of type t: for STRING and BLOB a zeroed value buffer of
    // TagTypeLen bytes with nLenBuf that size. False when memory ran out.
    bool prepare(jint i, QD3_TAG_TYPE t);

private:
    jint n_;
};

// True when n is not negative and the array (may be null only for n 0)
// holds at least n elements.
bool fits(JNIEnv* env, jarray a, jint n);

// Ids of a Java int array (n of them, checked by fits) in a new CArray.
bool copyInts(JNIEnv* env, jintArray a, CArray<int32>& out, jint n);

// The type of a tag as pt3_query_tag_type gives it.
int32 tagType(jint id, QD3_TAG_TYPE* t);

}  // namespace qdjni

#endif
