// Test harness of the Java bridge: one VM per test program, made once by a
// gtest environment (JNI_CreateJavaVM works once per process) with
// -Xcheck:jni and the class path of qdDataSDK.jar and the test classes; the
// bridge is loaded through qdtest.BridgeLoader.
//
// A native is called as its exported C function straight from the test, not
// through the VM: then no VM frame lies between the test and the native, so
// the leak checker's exemption of the VM's own memory (any stack with a
// libjvm frame) does not hide what a native or qdTarnAPI leaks. Before the
// call the harness checks that the class declares a static native of that
// name and signature and that each argument's C++ type fits the signature.
//
// -Xcheck:jni only warns, so the tests fail on "WARNING" in their output
// (FAIL_REGEX in CMakeLists.txt); it warns about the harness's own calls
// too, so every JNI call made here is followed by an exception check.
// Each test runs inside its own local frame (JniTest), so local references
// made by a test are released when it ends.
#ifndef QDJNI_TEST_HARNESS_H
#define QDJNI_TEST_HARNESS_H

#include <gtest/gtest.h>
#include <jni.h>

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/qdsim_process.h"

namespace qdjni_test {

// The environment pointer of the test thread (the VM's main thread).
JNIEnv* env();

// False, with a test failure naming `what`, when a Java exception is
// pending; the exception is described and cleared.
bool noException(const char* what);

// The class (a "com/korvane/qdjni/..." name); fails the test when missing.
jclass findClass(const char* name);

// Calls a static method: R is void, jint, jlong, jbyte, jboolean or jobject.
template <class R, class... A>
R callStatic(const char* cls, const char* method, const char* sig, A... args)
{
    JNIEnv* e = env();
    jclass c = findClass(cls);
    if (c == nullptr)
        return R();
    jmethodID m = e->GetStaticMethodID(c, method, sig);
    const bool found = noException(method) && m != nullptr;
    // The class reference goes at once: a test may call many times within
    // its local frame.
    if constexpr (std::is_void_v<R>) {
        if (found) {
            e->CallStaticVoidMethod(c, m, args...);
            noException(method);
        }
        e->DeleteLocalRef(c);
    } else {
        R r{};
        if (found) {
            if constexpr (std::is_same_v<R, jint>)
                r = e->CallStaticIntMethod(c, m, args...);
            else if constexpr (std::is_same_v<R, jlong>)
                r = e->CallStaticLongMethod(c, m, args...);
            else if constexpr (std::is_same_v<R, jboolean>)
                r = e->CallStaticBooleanMethod(c, m, args...);
            else if constexpr (std::is_same_v<R, jbyte>)
                r = e->CallStaticByteMethod(c, m, args...);
            else
                r = e->CallStaticObjectMethod(c, m, args...);
            noException(method);
        }
        e->DeleteLocalRef(c);
        return r;
    }
}

namespace detail {

template <class T>
inline constexpr bool kAlwaysFalse = false;

// The signature letter of a C++ type: 'L' for every reference (a null
// pointer too), 'V' for void.
template <class T>
constexpr char jniLetter()
{
    if constexpr (std::is_void_v<T>)
        return 'V';
    else if constexpr (std::is_same_v<T, jboolean>)
        return 'Z';
    else if constexpr (std::is_same_v<T, jbyte>)
        return 'B';
    else if constexpr (std::is_same_v<T, jchar>)
        return 'C';
    else if constexpr (std::is_same_v<T, jshort>)
        return 'S';
    else if constexpr (std::is_same_v<T, jint>)
        return 'I';
    else if constexpr (std::is_same_v<T, jlong>)
        return 'J';
    else if constexpr (std::is_same_v<T, jfloat>)
        return 'F';
    else if constexpr (std::is_same_v<T, jdouble>)
        return 'D';
    else if constexpr (std::is_null_pointer_v<T> || std::is_convertible_v<T, jobject>)
        return 'L';
    else
        static_assert(kAlwaysFalse<T>, "not a JNI type");
}

// A reference goes to the native as a pointer whatever its C++ type.
template <class T>
using Passed = std::conditional_t<std::is_null_pointer_v<T>, jobject, T>;

// The exported function of a static native of Jni_Velora and its class (a
// local reference, for the call), once the class declares the native with
// that signature, R's and the arguments' letters fit it and each non-null
// reference argument is an instance of its parameter's class; otherwise a
// null function and a test failure naming the mismatch.
struct Entry {
    void* fn = nullptr;
    jclass cls = nullptr;
};
Entry nativeEntry(const char* method, const char* sig, char result, const std::vector<char>& letters,
                  const std::vector<jobject>& refs);

template <class A>
jobject refOf(A a)
{
    if constexpr (jniLetter<A>() == 'L')
        return a;
    else
        return nullptr;
}

// The native's own local frame, as the VM gives it: its local references go
// when it returns, a returned object moves to the caller's frame.
bool pushNativeFrame(const char* method);
jobject popNativeFrame(jobject result);

}  // namespace detail

// Calls a native of com.korvane.qdjni.Jni_Velora, e.g.
// native<jint>("disconnect", "()I"); a mismatch of the signature with R or
// the arguments fails the test and the native is not called (R() returned).
template <class R, class... A>
R native(const char* method, const char* sig, A... args)
{
    const detail::Entry e = detail::nativeEntry(method, sig, detail::jniLetter<R>(),
                                                {detail::jniLetter<A>()...}, {detail::refOf(args)...});
    if (e.fn == nullptr || !detail::pushNativeFrame(method)) {
        if (e.cls != nullptr)
            env()->DeleteLocalRef(e.cls);
        return R();
    }
    using Fn = R (*)(JNIEnv*, jclass, detail::Passed<A>...);
    const auto fn = reinterpret_cast<Fn>(e.fn);
    if constexpr (std::is_void_v<R>) {
        fn(env(), e.cls, args...);
        noException(method);
        detail::popNativeFrame(nullptr);
        env()->DeleteLocalRef(e.cls);
    } else {
        R r = fn(env(), e.cls, args...);
        noException(method);
        if constexpr (detail::jniLetter<R>() == 'L')
            r = static_cast<R>(detail::popNativeFrame(r));
        else
            detail::popNativeFrame(nullptr);
        env()->DeleteLocalRef(e.cls);
        return r;
    }
}

// A new object of the class through its no-argument constructor.
jobject newObject(const char* cls);

// The id of an instance field of obj's class; null (a test failure) when
// there is none.
jfieldID fieldId(jobject obj, const char* name, const char* sig);

// Primitive fields: T is jboolean, jbyte, jshort, jint, jlong, jfloat or
// jdouble, e.g. field<jlong>(wrapper, "Value").
template <class T> struct FieldOps;
#define QDJNI_TEST_FIELD_OPS(T, SIG, NAME)                                              \
    template <>                                                                         \
    struct FieldOps<T> {                                                                \
        static constexpr const char* sig = SIG;                                         \
        static T get(JNIEnv* e, jobject o, jfieldID f) { return e->Get##NAME##Field(o, f); } \
        static void set(JNIEnv* e, jobject o, jfieldID f, T v) { e->Set##NAME##Field(o, f, v); } \
    };
QDJNI_TEST_FIELD_OPS(jboolean, "Z", Boolean)
QDJNI_TEST_FIELD_OPS(jbyte, "B", Byte)
QDJNI_TEST_FIELD_OPS(jshort, "S", Short)
QDJNI_TEST_FIELD_OPS(jint, "I", Int)
QDJNI_TEST_FIELD_OPS(jlong, "J", Long)
QDJNI_TEST_FIELD_OPS(jfloat, "F", Float)
QDJNI_TEST_FIELD_OPS(jdouble, "D", Double)
#undef QDJNI_TEST_FIELD_OPS

template <class T>
T field(jobject obj, const char* name)
{
    jfieldID f = fieldId(obj, name, FieldOps<T>::sig);
    if (f == nullptr)
        return T();
    T v = FieldOps<T>::get(env(), obj, f);
    noException(name);
    return v;
}

template <class T>
void setField(jobject obj, const char* name, T v)
{
    if (jfieldID f = fieldId(obj, name, FieldOps<T>::sig)) {
        FieldOps<T>::set(env(), obj, f, v);
        noException(name);
    }
}

// Java strings from and to UTF-16; *isNull tells a null jstring from "".
jstring javaString(const std::u16string& s);
std::u16string utf16(jstring s, bool* isNull = nullptr);
// An ASCII text as UTF-16.
std::u16string u16(const std::string& ascii);

// An ASCII string field: its text, "<null>" for null, "<no field>" when the
// class has none (a test failure); and setting it.
std::string text(jobject obj, const char* name);
void setText(jobject obj, const char* name, const std::string& ascii);

// What fn writes to standard output (the natives' messages). The text is
// written out again afterwards, so a VM warning made meanwhile still fails
// the test.
std::string captureStdout(const std::function<void()>& fn);

// Base of every test that uses the VM: a local frame per test.
class JniTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A qdsim process with one config centre on 127.0.0.1 (name cc1) and the
// given extra arguments; the bridge tests drive it on its standard input.
class QdsimCentre {
public:
    explicit QdsimCentre(const std::vector<std::string>& extra = {});
    uint16_t port() const { return port_; }
    // The port of another server of the process (dn2, ...); 0 for none.
    uint16_t port(const std::string& name) const
    {
        auto it = sim_.ports.find(name);
        return it == sim_.ports.end() ? 0 : it->second;
    }
    std::string control(const std::string& line) { return sim_.control(line); }
    // The words of "received cc1 FIELDS" (requests since the last report),
    // without the redundancy queries (451) of the checking threads; with a
    // command (FIELDS beginning with cmd), only the words of that command.
    std::vector<std::string> received(const std::string& fields = "cmd", int command = -1);
    // qdTarnAPI's version watch reads once after a connect (then every
    // 300 s), on a thread of its own: waits for that read, so that the
    // requests seen later are the test's own. Clears the report.
    void waitForVersionRead();

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& extra);
    qdsim::Qdsim sim_;
    uint16_t port_ = 0;
};

// Connects the bridge (connectEx, no backup) to the centre and waits for
// the version watch's read, so that the requests the centre sees next are
// the caller's own; fails the test when the connect fails.
void connectTo(QdsimCentre& sim);

// A test connected (connectEx, no backup) to a qdsim config centre for its
// whole run, the connection's own requests already reported; the derived
// fixture gives qdsim's extra arguments.
class ConnectedTest : public JniTest {
protected:
    explicit ConnectedTest(const std::vector<std::string>& extra = {}) : sim(extra) {}
    void SetUp() override;
    void TearDown() override;

    QdsimCentre sim;
};

// A connected test whose config centre has one data node (dn2 of the
// qdsim process) in its catalogue, named node1, for tags added there;
// more: qdsim's arguments after that node's.
class NodeCatalogueTest : public ConnectedTest {
protected:
    explicit NodeCatalogueTest(const std::vector<std::string>& more = {}) : ConnectedTest(withNode(more)) {}
    static std::vector<std::string> withNode(std::vector<std::string> more)
    {
        more.insert(more.begin(), {"--dn", "127.0.0.1:0"});
        return more;
    }
    void SetUp() override;
    // A float32 point tag added on node1 through qdTarnAPI; its id.
    unsigned addPoint(const char* name, const char* descriptor = "");
};

}  // namespace qdjni_test

#endif
