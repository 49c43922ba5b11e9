/*
 * Converts between Java record objects and QD3Record, and supplies the time, array and tag-type
 * helpers used by the natives. A RecordClass looks up the class and its fields once for the
 * current env and must be ok() before it reads, writes or creates records. The tag type selects
 * the value member that is moved. Strings and blobs go through heap buffers: read and prepare
 * leave one in the record, write only copies from it, and RecordArray frees those of its elements
 * when it is destroyed.
 */
#include "JniRecord.h"

#include <cstring>

#include "TarnAPI.h"

namespace qdjni {

// prepare indexes this by tag type, so the order must follow the enum's values.
const int32 TagTypeLen[8] = {1, 2, 4, 4, 8, 1, 1000, 1000};

namespace {

const char kRecordClass[] = "com/korvane/qdjni/QDJniRecord";
const char kTimeClass[] = "com/korvane/qdjni/QDJniTime";
// For a string the closing NUL is included, which leaves 999 bytes of text; a blob may use all
// 1000.
constexpr size_t kMaxValueBytes = 1000;

// The types whose value lies behind strBlob.pBuf and therefore needs allocating and freeing.
bool holdsBuffer(QD3_TAG_TYPE t)
{
    return t == QD3_TAG_TYPE_STRING || t == QD3_TAG_TYPE_BLOB;
}

}  // namespace

// ok_ is set last, once the class and its fields have been found. The class is a local reference,
// so the object must stay within one native call and thread.
RecordClass::RecordClass(JNIEnv* env) : env_(env)
{
    cls_ = env->FindClass(kRecordClass);
    if (cls_ == nullptr)
        return;
    const FieldWant want[] = {
        {&sec_, "nSec", "I"},         {&msec_, "nMsec", "S"},
        {&quality_, "nQuality", "I"}, {&type_, "nTagType", "B"},
        {&int8_, "nInt8", "B"},       {&int16_, "nInt16", "S"},
        {&int32_, "nInt32", "I"},     {&float32_, "fFloat32", "F"},
        {&float64_, "fFloat64", "D"}, {&digital_, "nDigital", "B"},
        {&str_, "strValue", "Ljava/lang/String;"}, {&bytes_, "byteValue", "[B"},
    };
    if (!lookupFields(env, cls_, want))
        return;
    ok_ = true;
}

RecordClass::~RecordClass()
{
    // Tests cls_ and not ok_, since the class may have been found when a field lookup failed.
    if (cls_ != nullptr)
        env_->DeleteLocalRef(cls_);
}

// The caller's t decides which field is read; the object's own nTagType is ignored. On 0, a string
// or blob record holds a heap buffer that its owner must free.
jint RecordClass::read(jobject obj, QD3_TAG_TYPE t, QD3Record* rec) const
{
    JNIEnv* e = env_;
    rec->nSec = e->GetIntField(obj, sec_);
    rec->nMsec = e->GetShortField(obj, msec_);
    // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
    rec->nQuality = uint16(e->GetIntField(obj, quality_) & 0xFFFF);
    rec->nTagType = t;
    switch (t) {
    case QD3_TAG_TYPE_INT8:
        rec->value.nInt8 = e->GetByteField(obj, int8_);
        break;
    case QD3_TAG_TYPE_INT16:
        rec->value.nInt16 = e->GetShortField(obj, int16_);
        break;
    case QD3_TAG_TYPE_INT32:
        rec->value.nInt32 = e->GetIntField(obj, int32_);
        break;
    case QD3_TAG_TYPE_FLOAT32:
        rec->value.fFloat32 = e->GetFloatField(obj, float32_);
        break;
    case QD3_TAG_TYPE_FLOAT64:
        rec->value.fFloat64 = e->GetDoubleField(obj, float64_);
        break;
    case QD3_TAG_TYPE_DIGITAL:
        rec->value.nDigital = e->GetByteField(obj, digital_);
        break;
    case QD3_TAG_TYPE_STRING: {
        LocalRef s(e, e->GetObjectField(obj, str_));
        int32 code = 0;
        char* text = systemText(e, static_cast<jstring>(s.get()), &code);
        // A null text with code 0 still has to count as a failure; returning that 0 would report a
        // record without its value as read.
        if (text == nullptr)
            return code != 0 ? code : kBridgeFailure;
        const size_t n = strlen(text) + 1;  // its NUL counts
        // 999 bytes of text give n = 1000 and pass; 1000 bytes give 1001 and are refused, with
        // text freed here because the record does not own it yet. The limit also keeps the uint16
        // cast below exact.
        if (n > kMaxValueBytes) {
            free(text);
            return kErrValueTooLong;
        }
        rec->value.strBlob.pBuf = text;
        rec->value.strBlob.nLenBuf = uint16(n);
        break;
    }
    case QD3_TAG_TYPE_BLOB: {
        LocalRef a(e, e->GetObjectField(obj, bytes_));
        const auto array = static_cast<jbyteArray>(a.get());
        if (array == nullptr)
            return kBridgeFailure;
        // Measured before the copy, which refuses 65,536 bytes and more
        // the same way as no memory.
        if (size_t(e->GetArrayLength(array)) > kMaxValueBytes)
            return kErrValueTooLong;
        char* buf = nullptr;
        uint16 n = 0;
        jbyteArrayToChar(e, array, &buf, &n);
        if (buf == nullptr)
            return kBridgeFailure;
        rec->value.strBlob.pBuf = buf;
        rec->value.strBlob.nLenBuf = n;
        break;
    }
    default:
        break;  // no value slot
    }
    return 0;
}

// With timeOnly the quality, type and value fields are left as they were. False can come after
// some fields were already set, which is why create drops the object then.
bool RecordClass::write(jobject obj, const QD3Record& rec, bool timeOnly) const
{
    JNIEnv* e = env_;
    e->SetIntField(obj, sec_, rec.nSec);
    e->SetShortField(obj, msec_, rec.nMsec);
    if (timeOnly)
        return true;
    e->SetIntField(obj, quality_, jint(rec.nQuality));
    e->SetByteField(obj, type_, jbyte(int(rec.nTagType) & 0xFF));
    switch (rec.nTagType) {
    case QD3_TAG_TYPE_INT8:
        e->SetByteField(obj, int8_, rec.value.nInt8);
        break;
    case QD3_TAG_TYPE_INT16:
        e->SetShortField(obj, int16_, rec.value.nInt16);
        break;
    case QD3_TAG_TYPE_INT32:
        e->SetIntField(obj, int32_, rec.value.nInt32);
        break;
    case QD3_TAG_TYPE_FLOAT32:
        e->SetFloatField(obj, float32_, rec.value.fFloat32);
        break;
    case QD3_TAG_TYPE_FLOAT64:
        e->SetDoubleField(obj, float64_, rec.value.fFloat64);
        break;
    case QD3_TAG_TYPE_DIGITAL:
        e->SetByteField(obj, digital_, rec.value.nDigital);
        break;
    case QD3_TAG_TYPE_STRING: {
        // The text before the first NUL, never past the buffer's length.
        const char* p = rec.value.strBlob.pBuf;
        const size_t n = p == nullptr ? 0 : strnlen(p, rec.value.strBlob.nLenBuf);
        // The copy exists to add a terminator, as the conversion below is given no length. The
        // extra byte also keeps the size above zero for an empty text.
        char* text = static_cast<char*>(malloc(n + 1));
        if (text == nullptr)
            return false;
        if (n > 0)
            memcpy(text, p, n);
        text[n] = '\0';
        LocalRef s(e, WindowsTojstring(e, text));
        free(text);
        if (s.get() == nullptr)
            return false;
        e->SetObjectField(obj, str_, s.get());
        break;
    }
    case QD3_TAG_TYPE_BLOB: {
        // Takes the full nLenBuf bytes, zero bytes included, where the string case stops at the
        // first NUL.
        LocalRef a(e, charTojbyteArray(e, rec.value.strBlob.pBuf, rec.value.strBlob.nLenBuf));
        if (a.get() == nullptr)
            return false;
        e->SetObjectField(obj, bytes_, a.get());
        break;
    }
    default:
        break;  // no value slot
    }
    return true;
}

jobject RecordClass::create(const QD3Record& rec, bool timeOnly) const
{
    // AllocObject runs no constructor, so fields that write does not set stay 0 or null.
    jobject o = env_->AllocObject(cls_);
    if (o == nullptr)
        return nullptr;
    if (!write(o, rec, timeOnly)) {
        env_->DeleteLocalRef(o);
        return nullptr;
    }
    return o;
}

// Callers must have checked n against the array's length. With anyObject, being non-null is
// enough.
bool RecordClass::holdsRecords(jobjectArray a, jint n, bool anyObject) const
{
    for (jint i = 0; i < n; ++i) {
        LocalRef o(env_, env_->GetObjectArrayElement(a, i));
        if (anyObject ? o.get() == nullptr : !isRecord(o.get()))
            return false;
    }
    return true;
}

bool RecordClass::readTime(jobject obj, QD3Time* out) const
{
    if (obj == nullptr)
        return false;
    jfieldID sec = sec_, msec = msec_;
    // The cached field ids hold for the record class and its subclasses only. Another class has
    // its own nSec and nMsec looked up, so a plain time object serves as well.
    if (!env_->IsInstanceOf(obj, cls_)) {
        LocalRef c(env_, env_->GetObjectClass(obj));
        const auto cls = static_cast<jclass>(c.get());
        if ((sec = env_->GetFieldID(cls, "nSec", "I")) == nullptr ||
            (msec = env_->GetFieldID(cls, "nMsec", "S")) == nullptr)
            return false;
    }
    out->nSec = env_->GetIntField(obj, sec);
    out->nMsec = env_->GetShortField(obj, msec);
    return true;
}

// The field ids come from kTimeClass whatever the object is, so time must be an instance of that
// class; null gives false.
bool readTime(JNIEnv* env, jobject time, QD3Time* out)
{
    if (time == nullptr)
        return false;
    jfieldID sec = fieldOf(env, kTimeClass, "nSec", "I");
    jfieldID msec = sec == nullptr ? nullptr : fieldOf(env, kTimeClass, "nMsec", "S");
    if (msec == nullptr)
        return false;
    out->nSec = env->GetIntField(time, sec);
    out->nMsec = env->GetShortField(time, msec);
    return true;
}

// Each element's pBuf must be null or come from malloc or calloc. A null data() means there are no
// elements to visit.
RecordArray::~RecordArray()
{
    if (data() == nullptr)
        return;
    for (jint i = 0; i < n_; ++i)
        free((*this)[i].value.strBlob.pBuf);
}

bool RecordArray::prepare(jint i, QD3_TAG_TYPE t)
{
    QD3Record& r = (*this)[i];
    r.nTagType = t;
    if (!holdsBuffer(t))
        return true;
    const size_t size = size_t(TagTypeLen[t]);
    // Zero-filled and of the type's full size, which nLenBuf then announces as the capacity. If
    // this fails, pBuf is null and the destructor can still run.
    r.value.strBlob.pBuf = static_cast<char*>(calloc(size, 1));
    if (r.value.strBlob.pBuf == nullptr)
        return false;
    r.value.strBlob.nLenBuf = uint16(size);
    return true;
}

// Length 5 with n = 3 fits, a null array fits only n = 0, and -1 never does.
bool fits(JNIEnv* env, jarray a, jint n)
{
    if (n < 0)
        return false;
    if (a == nullptr)
        return n == 0;
    return env->GetArrayLength(a) >= n;
}

// Relies on fits having passed for a and n. With n = 0 the array is not touched, so it may be
// null.
bool copyInts(JNIEnv* env, jintArray a, CArray<int32>& out, jint n)
{
    if (!out.ok())
        return false;
    if (n > 0)
        env->GetIntArrayRegion(a, 0, n, reinterpret_cast<jint*>(out.data()));
    return true;
}

// Returns the native code; callers use t only when that is 0.
int32 tagType(jint id, QD3_TAG_TYPE* t)
{
    return pt3_query_tag_type(uint32(id), t);
}

}  // namespace qdjni
