#include "jni_harness.h"

#include "TarnAPI.h"
#include "qd3Struct.h"

#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

// The VM keeps memory it never frees until the process ends, in its own
// libraries and in zlib for the class path's jars (those stacks end in
// compiled Java code, which the leak checker cannot unwind further);
// LeakSanitizer (ASan build) would report it. The natives are called
// straight from the tests (native<>), so their stacks hold no VM frame and
// what they or qdTarnAPI leak is still reported; only memory the VM itself
// hands out (Get<Type>ArrayElements and the like, which the natives do not
// use) would stay exempt.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libjvm.so\nleak:/lib/jvm/\nleak:libz.so\n";
}

namespace qdjni_test {
namespace {

constexpr const char* kBridgeClass = "com/korvane/qdjni/Jni_Velora";

JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
// The bridge as the VM loaded it.
void* g_bridge = nullptr;

class JvmEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string classPath = "-Djava.class.path=" QDJNI_CLASS_PATH;
        JavaVMOption options[] = {
            {const_cast<char*>(classPath.c_str()), nullptr},
            {const_cast<char*>("-Xcheck:jni"), nullptr},
            // The VM leaves SIGINT, SIGTERM and SIGQUIT to the process.
            {const_cast<char*>("-Xrs"), nullptr},
        };
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = jint(sizeof options / sizeof options[0]);
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &args), JNI_OK);
        // qdTarnAPI's checking threads pass once at the start, then once an
        // hour instead of every few seconds: the data node's first pass sends
        // the registrations made since the connect again, which would land in
        // a test's request log whenever the test outlasts the interval.
        ut3_set_connection_checking_cycle(3600);
        jstring path = g_env->NewStringUTF(QDJNI_LIBRARY);
        ASSERT_TRUE(noException("NewStringUTF"));
        callStatic<void>("qdtest/BridgeLoader", "load", "(Ljava/lang/String;)V", path);
        g_env->DeleteLocalRef(path);
        // RTLD_NOLOAD: the very library the VM bound the natives to.
        g_bridge = dlopen(QDJNI_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(g_bridge, nullptr) << "the VM did not load " << QDJNI_LIBRARY;
    }
    // The VM stays until the process ends: it cannot be made again, and
    // destroying it waits for threads the libraries may still hold.
};

::testing::Environment* const kJvm = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

// A name as JNI writes it in a native's symbol.
std::string mangled(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c == '/')
            out += '_';
        else if (c == '_')
            out += "_1";
        else if (c == ';')
            out += "_2";
        else if (c == '[')
            out += "_3";
        else if (isalnum(c))
            out += char(c);
        else {
            char esc[8];
            snprintf(esc, sizeof esc, "_0%04x", c);
            out += esc;
        }
    }
    return out;
}

// The descriptors of a method signature's parameters and, last, its result;
// empty when the signature is malformed.
std::vector<std::string> descriptors(const std::string& sig)
{
    std::vector<std::string> out;
    if (sig.empty() || sig[0] != '(')
        return {};
    size_t i = 1;
    bool result = false;
    while (i < sig.size()) {
        if (sig[i] == ')' && !result) {
            result = true;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < sig.size() && sig[end] == '[')
            ++end;
        if (end >= sig.size())
            return {};
        if (sig[end] == 'L') {
            end = sig.find(';', end);
            if (end == std::string::npos)
                return {};
        } else if (!strchr("ZBCSIJFDV", sig[end])) {
            return {};
        }
        out.push_back(sig.substr(i, end + 1 - i));
        i = end + 1;
        if (result)
            break;
    }
    if (!result || i != sig.size())
        return {};
    return out;
}

char letterOf(const std::string& descriptor)
{
    return descriptor[0] == '[' ? 'L' : descriptor[0];
}

// True when the static method is declared native.
bool isNative(jclass cls, jmethodID m)
{
    JNIEnv* e = env();
    jobject reflected = e->ToReflectedMethod(cls, m, JNI_TRUE);
    jclass methodCls = findClass("java/lang/reflect/Method");
    bool native = false;
    if (noException("ToReflectedMethod") && reflected != nullptr && methodCls != nullptr) {
        jmethodID modifiers = e->GetMethodID(methodCls, "getModifiers", "()I");
        if (noException("getModifiers") && modifiers != nullptr) {
            constexpr jint kNative = 0x100;  // java.lang.reflect.Modifier.NATIVE
            native = (e->CallIntMethod(reflected, modifiers) & kNative) != 0;
            noException("getModifiers");
        }
    }
    e->DeleteLocalRef(reflected);
    e->DeleteLocalRef(methodCls);
    return native;
}

// The failure of nativeEntry: no function, and the class reference released.
detail::Entry refused(detail::Entry e)
{
    if (e.cls != nullptr)
        env()->DeleteLocalRef(e.cls);
    return {};
}

}  // namespace

namespace detail {

Entry nativeEntry(const char* method, const char* sig, char result, const std::vector<char>& letters,
                  const std::vector<jobject>& refs)
{
    JNIEnv* e = env();
    Entry entry;
    entry.cls = findClass(kBridgeClass);
    if (entry.cls == nullptr || g_bridge == nullptr)
        return refused(entry);
    std::vector<std::string> types = descriptors(sig);
    if (types.empty()) {
        ADD_FAILURE() << method << ": malformed signature " << sig;
        return refused(entry);
    }
    const std::string resultType = types.back();
    types.pop_back();
    if (letterOf(resultType) != result) {
        ADD_FAILURE() << method << " " << sig << ": returns " << resultType << ", the call expects " << result;
        return refused(entry);
    }
    if (types.size() != letters.size()) {
        ADD_FAILURE() << method << " " << sig << ": " << types.size() << " parameters, the call gives "
                      << letters.size();
        return refused(entry);
    }
    for (size_t i = 0; i < types.size(); ++i) {
        if (letterOf(types[i]) != letters[i]) {
            ADD_FAILURE() << method << " " << sig << ": parameter " << i << " is " << types[i]
                          << ", the call gives " << letters[i];
            return refused(entry);
        }
        if (refs[i] == nullptr)
            continue;
        const std::string cls = types[i][0] == 'L' ? types[i].substr(1, types[i].size() - 2) : types[i];
        jclass c = findClass(cls.c_str());
        const bool fits = c != nullptr && e->IsInstanceOf(refs[i], c);
        e->DeleteLocalRef(c);
        if (!fits) {
            ADD_FAILURE() << method << " " << sig << ": argument " << i << " is no " << types[i];
            return refused(entry);
        }
    }
    jmethodID m = e->GetStaticMethodID(entry.cls, method, sig);
    if (!noException(method) || m == nullptr || !isNative(entry.cls, m)) {
        ADD_FAILURE() << kBridgeClass << " declares no static native " << method << sig;
        return refused(entry);
    }
    // The short name, or for an overloaded native the long one.
    const std::string symbol = "Java_" + mangled(kBridgeClass) + "_" + mangled(method);
    const std::string params(sig + 1, strchr(sig, ')'));
    entry.fn = dlsym(g_bridge, symbol.c_str());
    if (entry.fn == nullptr)
        entry.fn = dlsym(g_bridge, (symbol + "__" + mangled(params)).c_str());
    if (entry.fn == nullptr) {
        ADD_FAILURE() << "the bridge exports no " << symbol;
        return refused(entry);
    }
    return entry;
}

bool pushNativeFrame(const char* method)
{
    // Capacity 0: -Xcheck:jni then warns past about the count of local
    // references it allows a native called by the VM (32).
    if (env()->PushLocalFrame(0) == 0 && noException(method))
        return true;
    ADD_FAILURE() << "no local frame for " << method;
    return false;
}

jobject popNativeFrame(jobject result)
{
    return env()->PopLocalFrame(result);
}

}  // namespace detail

jfieldID fieldId(jobject obj, const char* name, const char* sig)
{
    JNIEnv* e = env();
    if (obj == nullptr) {
        ADD_FAILURE() << "field " << name << " of a null object";
        return nullptr;
    }
    jclass c = e->GetObjectClass(obj);
    if (!noException("GetObjectClass") || c == nullptr)
        return nullptr;
    jfieldID f = e->GetFieldID(c, name, sig);
    e->DeleteLocalRef(c);
    return noException(name) ? f : nullptr;
}

JNIEnv* env()
{
    return g_env;
}

bool noException(const char* what)
{
    if (!g_env->ExceptionCheck())
        return true;
    g_env->ExceptionDescribe();
    g_env->ExceptionClear();
    ADD_FAILURE() << "Java exception after " << what;
    return false;
}

jclass findClass(const char* name)
{
    jclass c = env()->FindClass(name);
    if (!noException(name) || c == nullptr) {
        ADD_FAILURE() << "no class " << name;
        return nullptr;
    }
    return c;
}

jobject newObject(const char* cls)
{
    jclass c = findClass(cls);
    if (c == nullptr)
        return nullptr;
    jmethodID init = env()->GetMethodID(c, "<init>", "()V");
    jobject o = nullptr;
    if (noException("<init>") && init != nullptr) {
        o = env()->NewObject(c, init);
        noException("NewObject");
    }
    env()->DeleteLocalRef(c);
    return o;
}

jstring javaString(const std::u16string& s)
{
    jstring j = env()->NewString(reinterpret_cast<const jchar*>(s.data()), jsize(s.size()));
    noException("NewString");
    return j;
}

std::u16string utf16(jstring s, bool* isNull)
{
    if (isNull != nullptr)
        *isNull = s == nullptr;
    if (s == nullptr)
        return std::u16string();
    const jsize n = env()->GetStringLength(s);
    std::u16string out(size_t(n), u'\0');
    if (n > 0)
        env()->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(&out[0]));
    noException("GetStringRegion");
    return out;
}

std::u16string u16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string text(jobject obj, const char* name)
{
    jfieldID f = fieldId(obj, name, "Ljava/lang/String;");
    if (f == nullptr)
        return "<no field>";
    jstring s = static_cast<jstring>(env()->GetObjectField(obj, f));
    noException(name);
    bool isNull = false;
    const std::u16string u = utf16(s, &isNull);
    env()->DeleteLocalRef(s);
    return isNull ? "<null>" : std::string(u.begin(), u.end());
}

void setText(jobject obj, const char* name, const std::string& ascii)
{
    jfieldID f = fieldId(obj, name, "Ljava/lang/String;");
    if (f == nullptr)
        return;
    jstring s = javaString(u16(ascii));
    env()->SetObjectField(obj, f, s);
    noException(name);
    env()->DeleteLocalRef(s);
}

std::string captureStdout(const std::function<void()>& fn)
{
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    std::string text = ::testing::internal::GetCapturedStdout();
    fputs(text.c_str(), stdout);
    return text;
}

void JniTest::SetUp()
{
    ASSERT_NE(env(), nullptr) << "no VM";
    ASSERT_EQ(env()->PushLocalFrame(256), 0);
    ASSERT_TRUE(noException("PushLocalFrame"));
}

void JniTest::TearDown()
{
    if (env() != nullptr)
        env()->PopLocalFrame(nullptr);
}

std::vector<std::string> QdsimCentre::arguments(const std::vector<std::string>& extra)
{
    std::vector<std::string> args{"--cc", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

QdsimCentre::QdsimCentre(const std::vector<std::string>& extra) : sim_(arguments(extra))
{
    port_ = sim_.ports["cc1"];
    EXPECT_NE(port_, 0) << "qdsim gave no config centre cc1";
}

std::vector<std::string> QdsimCentre::received(const std::string& fields, int command)
{
    std::istringstream answer(control("received cc1 " + fields));
    std::string word;
    answer >> word;
    EXPECT_EQ(word, "ok");
    const auto of = [](const std::string& w, int cmd) {
        const std::string c = std::to_string(cmd);
        return w == c || w.rfind(c + ":", 0) == 0;
    };
    std::vector<std::string> out;
    while (answer >> word)
        if (!of(word, 451) && (command < 0 || of(word, command)))
            out.push_back(word);
    return out;
}

void QdsimCentre::waitForVersionRead()
{
    // "cmdtype=read_version;" as a SingleString body.
    const std::string watch = "450:0a15636d64747970653d726561645f76657273696f6e3b";
    bool seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {
        for (const std::string& r : received("cmd body"))
            seen = seen || r == watch;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(seen) << "no version read after the connect";
}

void connectTo(QdsimCentre& sim)
{
    // A frame of its own: a test suite's set-up has none.
    ASSERT_EQ(env()->PushLocalFrame(16), 0);
    const jint rc = native<jint>("connectEx", "(Ljava/lang/String;ILjava/lang/String;I)I", javaString(u"127.0.0.1"),
                                 jint(sim.port()), jstring(nullptr), 0);
    env()->PopLocalFrame(nullptr);
    ASSERT_EQ(rc, 0);
    sim.waitForVersionRead();
}

void ConnectedTest::SetUp()
{
    JniTest::SetUp();
    connectTo(sim);
}

void ConnectedTest::TearDown()
{
    native<jint>("disconnect", "()I");
    JniTest::TearDown();
}

void NodeCatalogueTest::SetUp()
{
    const std::string added = sim.control("datanode cc1 node1 127.0.0.1 " + std::to_string(sim.port("dn2")));
    EXPECT_EQ(added.rfind("ok", 0), 0u) << added;
    ConnectedTest::SetUp();
}

unsigned NodeCatalogueTest::addPoint(const char* name, const char* descriptor)
{
    constexpr int64 kName = 1, kDescriptor = int64(1) << 12, kType = int64(1) << 18;
    QD3PtTagProp p;
    memset(&p, 0, sizeof p);
    strncpy(p.szTagName, name, sizeof p.szTagName - 1);
    p.nTagType = QD3_TAG_TYPE_FLOAT32;
    strncpy(p.szDescriptor, descriptor, sizeof p.szDescriptor - 1);
    const QD3Mask mask{kName | kType | kDescriptor, 0};
    uint32 id = 0;
    EXPECT_EQ(pt3_add_tag(&p, &mask, "node1", &id), 0) << name;
    return id;
}

}  // namespace qdjni_test
