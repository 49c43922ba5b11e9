// Fixture of the tests of the record natives (snapshots, history,
// statistics): one qdsim for the whole program, a config centre cc1 with
// its data node dn2 in the catalogue, connected once; every test makes tags of
// its own, so that qdTarnAPI's tag cache and the history of one test never
// meet another's. Plus builders and readers of the Java values involved.
#ifndef QDJNI_TEST_DATA_FIXTURE_H
#define QDJNI_TEST_DATA_FIXTURE_H

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "jni_harness.h"

namespace qdjni_test {

constexpr char kRecordClass[] = "com/korvane/qdjni/QDJniRecord";
constexpr char kTimeClass[] = "com/korvane/qdjni/QDJniTime";
// Type letters of the natives' signatures.
#define QDJNI_REC "Lcom/korvane/qdjni/QDJniRecord;"
#define QDJNI_TIME "Lcom/korvane/qdjni/QDJniTime;"

class DataTest : public JniTest {
protected:
    static void SetUpTestSuite()
    {
        sim_ = new QdsimCentre({"--dn", "127.0.0.1:0"});
        const std::string node =
            sim_->control("datanode cc1 dn 127.0.0.1 " + std::to_string(sim_->port(kDn)));
        ASSERT_EQ(node, "ok " + std::to_string(kNode));
        connectTo(*sim_);
    }
    static void TearDownTestSuite()
    {
        native<jint>("disconnect", "()I");
        delete sim_;
        sim_ = nullptr;
    }

    QdsimCentre& sim() { return *sim_; }

    // A new tag of value type `type` on the data node: its qd3 id; named "t<id>".
    static jint newTag(int type)
    {
        const jint id = jint((kNode << 25) | ++lastLocal_);
        const std::string line = "tag " + std::string(kDn) + " " + std::to_string(id) + " " + std::to_string(type) + " " + name(id);
        EXPECT_EQ(sim_->control(line), "ok");
        return id;
    }
    static std::string name(jint id) { return "t" + std::to_string(id); }
    // A qd3 id on the data node that no tag has.
    static jint unknownTag() { return jint((kNode << 25) | 0xFFFFFF); }

    // Puts a value straight into the data node's history (and snapshot when
    // latest): raw is its bytes as on the wire (a string's or blob's without
    // their length).
    static void put(jint id, jint sec, jshort msec, int quality, const std::string& raw)
    {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : raw) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        EXPECT_EQ(sim_->control("value " + std::string(kDn) + " " + std::to_string(id) + " " + std::to_string(sec) +
                                " " + std::to_string(msec) + " " + std::to_string(quality) + " " + hex),
                  "ok");
    }
    // Little-endian bytes of a value.
    template <class T>
    static std::string wire(T v)
    {
        std::string b(sizeof v, '\0');
        memcpy(&b[0], &v, sizeof v);
        return b;
    }

    // What the data node received since the last call, a word per request of command
    // cmd (of every command when cmd is negative): the command code, or with
    // fields ("size", "body", ...) those joined by ':'.
    static std::vector<std::string> dnReceived(int cmd = -1, const std::string& fields = "")
    {
        std::istringstream in(sim_->control("received " + std::string(kDn) + " cmd " + fields));
        std::string word;
        in >> word;
        EXPECT_EQ(word, "ok");
        std::vector<std::string> out;
        while (in >> word) {
            const size_t colon = word.find(':');
            const std::string code = word.substr(0, colon);
            if (cmd >= 0 && code != std::to_string(cmd))
                continue;
            out.push_back(fields.empty() ? code : word.substr(colon + 1));
        }
        return out;
    }

    static constexpr uint32_t kNode = 1;  // dn's id in the catalogue
    static constexpr const char* kDn = "dn2";  // qdsim numbers its servers in order: cc1, dn2

private:
    static inline QdsimCentre* sim_ = nullptr;
    static inline uint32_t lastLocal_ = 0;
};

// ---- Java values

inline jobject time(jint sec, jshort msec = 0)
{
    jobject t = newObject(kTimeClass);
    setField<jint>(t, "nSec", sec);
    setField<jshort>(t, "nMsec", msec);
    return t;
}

inline jobject record(jint sec, jshort msec = 0, jint quality = 0)
{
    jobject r = newObject(kRecordClass);
    setField<jint>(r, "nSec", sec);
    setField<jshort>(r, "nMsec", msec);
    setField<jint>(r, "nQuality", quality);
    return r;
}

inline jobject objectField(jobject o, const char* name, const char* sig)
{
    jfieldID f = fieldId(o, name, sig);
    if (f == nullptr)
        return nullptr;
    jobject v = env()->GetObjectField(o, f);
    noException(name);
    return v;
}

inline void setObjectField(jobject o, const char* name, const char* sig, jobject v)
{
    if (jfieldID f = fieldId(o, name, sig)) {
        env()->SetObjectField(o, f, v);
        noException(name);
    }
}

inline jbyteArray bytes(const std::string& b)
{
    jbyteArray a = env()->NewByteArray(jsize(b.size()));
    if (noException("NewByteArray") && !b.empty())
        env()->SetByteArrayRegion(a, 0, jsize(b.size()), reinterpret_cast<const jbyte*>(b.data()));
    noException("SetByteArrayRegion");
    return a;
}

// The bytes of a byte array; *isNull tells null from empty.
inline std::string bytes(jbyteArray a, bool* isNull = nullptr)
{
    if (isNull != nullptr)
        *isNull = a == nullptr;
    if (a == nullptr)
        return std::string();
    std::string out(size_t(env()->GetArrayLength(a)), '\0');
    if (!out.empty())
        env()->GetByteArrayRegion(a, 0, jsize(out.size()), reinterpret_cast<jbyte*>(&out[0]));
    noException("GetByteArrayRegion");
    return out;
}

inline void setText(jobject rec, const std::string& s)
{
    setObjectField(rec, "strValue", "Ljava/lang/String;",
                   javaString(std::u16string(s.begin(), s.end())));
}
inline void setBlob(jobject rec, const std::string& b)
{
    setObjectField(rec, "byteValue", "[B", bytes(b));
}
// "strValue" as bytes (ASCII texts only); *isNull for a null string.
inline std::string text(jobject rec, bool* isNull = nullptr)
{
    const std::u16string s = utf16(static_cast<jstring>(objectField(rec, "strValue", "Ljava/lang/String;")), isNull);
    return std::string(s.begin(), s.end());
}
inline std::string blob(jobject rec, bool* isNull = nullptr)
{
    return bytes(static_cast<jbyteArray>(objectField(rec, "byteValue", "[B")), isNull);
}

inline jintArray ints(const std::vector<jint>& v)
{
    jintArray a = env()->NewIntArray(jsize(v.size()));
    if (noException("NewIntArray") && !v.empty())
        env()->SetIntArrayRegion(a, 0, jsize(v.size()), v.data());
    noException("SetIntArrayRegion");
    return a;
}
inline std::vector<jint> ints(jintArray a)
{
    std::vector<jint> out(size_t(env()->GetArrayLength(a)));
    if (!out.empty())
        env()->GetIntArrayRegion(a, 0, jsize(out.size()), out.data());
    noException("GetIntArrayRegion");
    return out;
}

inline jobjectArray records(const std::vector<jobject>& v)
{
    jclass c = findClass(kRecordClass);
    jobjectArray a = env()->NewObjectArray(jsize(v.size()), c, nullptr);
    noException("NewObjectArray");
    for (size_t i = 0; i < v.size(); ++i)
        env()->SetObjectArrayElement(a, jsize(i), v[i]);
    noException("SetObjectArrayElement");
    env()->DeleteLocalRef(c);
    return a;
}
inline jobject element(jobjectArray a, jsize i)
{
    jobject o = env()->GetObjectArrayElement(a, i);
    noException("GetObjectArrayElement");
    return o;
}
inline bool same(jobject a, jobject b)
{
    return env()->IsSameObject(a, b) == JNI_TRUE;
}

// A local frame of its own for the references one round of a loop makes
// (the test's frame holds 256).
class Frame {
public:
    Frame() { ok_ = env()->PushLocalFrame(64) == 0; }
    ~Frame()
    {
        if (ok_)
            env()->PopLocalFrame(nullptr);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    bool ok_ = false;
};

}  // namespace qdjni_test

#endif
