#include "jni_harness.h"

#include "TarnAPI.h"
#include "qd3Struct.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

// The VM keeps memory it never frees until the process ends, in its own
// libraries and in zlib for the class path's jars (those stacks end in
// compiled Java code, which the leak checker cannot unwind further);
// LeakSanitizer (ASan build) would report it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libjvm.so\nleak:/lib/jvm/\nleak:libz.so\n";
}

namespace qdjni_test {
namespace {

JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;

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
        jstring path = g_env->NewStringUTF(QDJNI_LIBRARY);
        ASSERT_TRUE(noException("NewStringUTF"));
        callStatic<void>("qdtest/BridgeLoader", "load", "(Ljava/lang/String;)V", path);
        g_env->DeleteLocalRef(path);
    }
    // The VM stays until the process ends: it cannot be made again, and
    // destroying it waits for threads the libraries may still hold.
};

::testing::Environment* const kJvm = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

}  // namespace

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

void ConnectedTest::SetUp()
{
    JniTest::SetUp();
    ASSERT_EQ(native<jint>("connectEx", "(Ljava/lang/String;ILjava/lang/String;I)I", javaString(u"127.0.0.1"),
                           jint(sim.port()), jstring(nullptr), 0),
              0);
    sim.waitForVersionRead();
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
