// Connection, login, server time, tag-catalogue version and connection test
// natives against a qdsim config centre.
#include <string>
#include <vector>

#include "jni_harness.h"

namespace {

using namespace qdjni_test;

constexpr jint kNoConnection = 119632;
constexpr jint kBadPassword = 119587;
// Expected both for a reply that lacks the tag_version key and for one with no text.
constexpr jint kVersionReplyShort = 116201;
const char kConnectSig[] = "(Ljava/lang/String;ILjava/lang/String;I)I";
// The _1 is JNI's escape for an underscore in a Java name.
const char kVersionError[] = "err Java_com_korvane_qdjni_Jni_1Velora_getNewlyTagVersion!!!";
// "cmdtype=read_version;" as a SingleString body.
const char kVersionRequest[] = "0a15" "636d64747970653d726561645f76657273696f6e3b";

class CoreNatives : public JniTest {
protected:
    // The parameter hides the native template, hence the qualified call. A null bakIp is passed on
    // as a Java null, which differs from the empty string.
    jint connect(const char* native, const char* ip, jint port, const char* bakIp = "", jint bakPort = 0)
    {
        return qdjni_test::native<jint>(native, kConnectSig, javaString(toU16(ip)), port,
                                        bakIp ? javaString(toU16(bakIp)) : nullptr, bakPort);
    }
    jint disconnect() { return native<jint>("disconnect", "()I"); }
    // testConnect's code; *value is the wrapper's Value afterwards (7 before).
    jint testConnect(jint* value)
    {
        jobject w = newObject("com/korvane/qdjni/IntWrapper");
        // 7 differs from the 1 that a live connection gives, so a call that writes nothing can be
        // told apart.
        setField<jint>(w, "Value", 7);
        const jint rc = native<jint>("testConnect", "(Lcom/korvane/qdjni/IntWrapper;I)I", w, 1);
        *value = field<jint>(w, "Value");
        return rc;
    }
    static std::u16string toU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    // Each test gets its own centre, but the natives take no handle, so the connection lives
    // outside the fixture. The tests that connect therefore disconnect at their end, and the first
    // one expects to start with none.
    QdsimCentre sim;
};

TEST_F(CoreNatives, ConnectionsAreCountedAndTestConnectReportsThem)
{
    jint value = 0;
    EXPECT_EQ(testConnect(&value), kNoConnection);
    EXPECT_EQ(value, 7);

    // The port's low 16 bits; an empty or null backup address is no backup.
    ASSERT_EQ(connect("connectEx", "127.0.0.1", sim.port() + 65536, "", 9), 0);
    // The version read that follows a connect must be over before received() is compared with an
    // empty list.
    sim.waitForVersionRead();
    EXPECT_EQ(testConnect(&value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sim.received(), std::vector<std::string>{}) << "testConnect sends nothing";

    // connect3 reaches the same connection and counts it.
    ASSERT_EQ(connect("connect3", "127.0.0.1", sim.port(), nullptr, 12345), 0);
    // Two connects less one disconnect leave the connection open, so testConnect still answers 0;
    // the second disconnect closes it.
    EXPECT_EQ(disconnect(), 0);
    EXPECT_EQ(testConnect(&value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(disconnect(), 0);
    value = 0;
    EXPECT_EQ(testConnect(&value), kNoConnection);
    EXPECT_EQ(value, 7);
}

TEST_F(CoreNatives, AnAddressLongerThanItsFieldIsCutAndFails)
{
    // 9 + 591 gives 600 characters. Cut anywhere past the eleventh, the last number is 1111 or
    // more, which is no IPv4 octet.
    const std::string address = "127.0.0.1" + std::string(591, '1');
    const jint rc = connect("connectEx", address.c_str(), sim.port());
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, -1);  // qdTarnAPI's own code, not the bridge's
    disconnect();
}

TEST_F(CoreNatives, LoginPassesTheCodeOn)
{
    ASSERT_EQ(sim.control("user admin secret"), "ok");
    ASSERT_EQ(connect("connectEx", "127.0.0.1", sim.port()), 0);
    // Drops what the connect caused, so that the list below holds the two logins: the wrong
    // password reaches the centre too.
    sim.received();
    const char sig[] = "(Ljava/lang/String;Ljava/lang/String;)I";
    EXPECT_EQ(native<jint>("login", sig, javaString(u"admin"), javaString(u"wrong")), kBadPassword);
    EXPECT_EQ(native<jint>("login", sig, javaString(u"admin"), javaString(u"secret")), 0);
    EXPECT_EQ(sim.received("cmd", 200), (std::vector<std::string>{"200", "200"}));
    EXPECT_EQ(disconnect(), 0);
}

TEST_F(CoreNatives, ServerTimeInMillisecondsAndKeptOnFailure)
{
    ASSERT_EQ(sim.control("time cc1 1700000000 250"), "ok");
    ASSERT_EQ(connect("connectEx", "127.0.0.1", sim.port()), 0);
    const char sig[] = "(Lcom/korvane/qdjni/LongWrapper;)I";
    jobject w = newObject("com/korvane/qdjni/LongWrapper");
    EXPECT_EQ(native<jint>("getServerMsTime", sig, w), 0);
    // 1700000000 s * 1000 + 250 ms, too large for a Java int.
    EXPECT_EQ(field<jlong>(w, "Value"), 1700000000250LL);

    setField<jlong>(w, "Value", 5);
    ASSERT_EQ(sim.control("error cc1 400 117001"), "ok");
    EXPECT_EQ(native<jint>("getServerMsTime", sig, w), 117001);
    EXPECT_EQ(field<jlong>(w, "Value"), 5);

    // A null wrapper is refused before anything is sent.
    sim.waitForVersionRead();
    EXPECT_EQ(native<jint>("getServerMsTime", sig, jobject(nullptr)), -1);
    EXPECT_EQ(sim.received(), std::vector<std::string>{});
    EXPECT_EQ(disconnect(), 0);
}

TEST_F(CoreNatives, TagVersionFromTheReplyText)
{
    ASSERT_EQ(connect("connectEx", "127.0.0.1", sim.port()), 0);
    sim.waitForVersionRead();
    struct Case {
        const char* reply;  // the answer text; "" for none
        const char* inject; // an error line instead, or null
        jint rc;
        jlong value;        // 99 when kept
        std::string out;
    };
    // The printed number is the length of the whole reply and the rest is the text between = and
    // the semicolon: tag_version=42; has 15 characters. The value is the leading number of that
    // text, so -7x gives -7 and abc gives 0. In the failing rows the wrapper keeps its 99.
    const std::vector<Case> cases = {
        {"tag_version=42;", nullptr, 0, 42, "#15, 42\n"},
        {"tag_version=;", nullptr, 0, 0, "#13, \n"},
        {"tag_version=abc;", nullptr, 0, 0, "#16, abc\n"},
        {"tag_version=-7x;", nullptr, 0, -7, "#16, -7x\n"},
        {"x=1;", nullptr, kVersionReplyShort, 99, std::string(kVersionError) + "\n"},
        {"", nullptr, kVersionReplyShort, 99, std::string(kVersionError) + "\n"},
        {"tag_version=1;", "error cc1 450 117001", 117001, 99, std::string(kVersionError) + "\n"},
    };
    const char sig[] = "(Lcom/korvane/qdjni/LongWrapper;)I";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_EQ(sim.control(std::string("text cc1 read_version ") + c.reply), "ok");
        if (c.inject != nullptr) {
            ASSERT_EQ(sim.control(c.inject), "ok");
        }
        // Emptied just before the call, so that the check below proves exactly one request per
        // call, in the failing cases too.
        sim.received();
        jobject w = newObject("com/korvane/qdjni/LongWrapper");
        setField<jlong>(w, "Value", 99);
        jint rc = 0;
        const std::string out = captureStdout([&] { rc = native<jint>("getNewlyTagVersion", sig, w); });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(field<jlong>(w, "Value"), c.value);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(sim.received("cmd body"), std::vector<std::string>{std::string("450:") + kVersionRequest});
    }
    EXPECT_EQ(disconnect(), 0);
}

}  // namespace
