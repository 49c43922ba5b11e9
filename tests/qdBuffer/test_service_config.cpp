// DE3Deziri.xml as the service reads it: the checks in their order with
// their codes, the cache directory's final slash and the cache file's name.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Buffer.h"
#include "service_fixture.h"

using qdsvc::ServiceTree;

namespace {

// Runs CBuffer in-process against a DE3Deziri.xml written for each case, and checks the returned
// codes, the loaded fields and the effects of starting and releasing it. Xml holds one attribute
// string per element, valid by default, so a test spoils one part and leaves the rest acceptable.
// Load writes the text into a ServiceTree and calls LoadConfig alone. Tests that need the console
// text, the cache file or the semaphore call Init instead, and pair it with Release even when Init
// is expected to fail.
struct Xml {
    std::string buffer = "version=\"1.0\" name=\"NAME\"";
    std::string cache = "Path=\"/tmp/x/\" Prefix=\"p\" SizeMb=\"8\"";
    std::string send = "PeriodMs=\"100\" ConnTimeOutSec=\"3\" SendTimeOutSec=\"4\"";
    bool with_send = true;

    std::string text(const std::string& area) const
    {
        std::string b = buffer;
        // The search is case-sensitive, so it skips the attribute name= and finds only the
        // placeholder. A buffer string without the placeholder, as in the missing or overlong name
        // cases, goes out unchanged.
        const size_t at = b.find("NAME");
        if (at != std::string::npos)
            b.replace(at, 4, area);
        return "<?xml version=\"1.0\"?>\n<Config><Buffer " + b + "><CacheFile " + cache + "/>" +
               (with_send ? "<Send " + send + "/>" : "") + "</Buffer></Config>\n";
    }
};

int32 Load(const ServiceTree& tree, const Xml& x, CBuffer* b)
{
    tree.write("DE3Deziri.xml", x.text(tree.area()));
    return b->LoadConfig();
}

TEST(ServiceConfig, ChecksInOrderWithTheirCodes)
{
    ServiceTree tree("cfg");
    ASSERT_TRUE(tree.ok());
    const std::string long_text(513, 'a');
    struct Case {
        const char* what;
        // A pointer to member lets a row pick which attribute string it replaces. The value
        // replaces the whole string, so a row must repeat the attributes it wants to keep.
        std::string Xml::*field;
        std::string value;
        // The code separates kinds of fault: SizeMb 1048576 loads while 0, 1048577 and text give
        // 110854. An empty Prefix is accepted but an empty Path is not. A Path of 255 characters
        // without a final slash gives 110854, one of 513 gives 110855.
        int32 code;
    } cases[] = {
        {"size 0", &Xml::cache, "Path=\"/tmp/x\" Prefix=\"p\" SizeMb=\"0\"", 110854},
        {"size above", &Xml::cache, "Path=\"/tmp/x\" Prefix=\"p\" SizeMb=\"1048577\"", 110854},
        {"size text", &Xml::cache, "Path=\"/tmp/x\" Prefix=\"p\" SizeMb=\"x\"", 110854},
        {"size max", &Xml::cache, "Path=\"/tmp/x\" Prefix=\"p\" SizeMb=\"1048576\"", 0},
        {"empty prefix", &Xml::cache, "Path=\"/tmp/x\" Prefix=\"\" SizeMb=\"8\"", 0},
        {"empty path", &Xml::cache, "Path=\"\" Prefix=\"p\" SizeMb=\"8\"", 110854},
        {"no path", &Xml::cache, "Prefix=\"p\" SizeMb=\"8\"", 110852},
        {"no prefix", &Xml::cache, "Path=\"/tmp/x\" SizeMb=\"8\"", 110853},
        {"long prefix", &Xml::cache, "Path=\"/tmp/x\" Prefix=\"" + long_text + "\" SizeMb=\"8\"", 110855},
        {"long path", &Xml::cache, "Path=\"" + long_text + "\" Prefix=\"p\" SizeMb=\"8\"", 110855},
        {"path of 255", &Xml::cache, "Path=\"" + std::string(255, 'a') + "\" Prefix=\"p\" SizeMb=\"8\"", 110854},
        {"no size", &Xml::cache, "Path=\"/tmp/x\" Prefix=\"p\"", 110853},
        {"no period", &Xml::send, "ConnTimeOutSec=\"3\" SendTimeOutSec=\"4\"", 110853},
        {"period 0", &Xml::send, "PeriodMs=\"0\" ConnTimeOutSec=\"3\" SendTimeOutSec=\"4\"", 110854},
        {"no send timeout", &Xml::send, "PeriodMs=\"10\" ConnTimeOutSec=\"3\"", 110853},
        {"conn timeout -1", &Xml::send, "PeriodMs=\"10\" ConnTimeOutSec=\"-1\" SendTimeOutSec=\"4\"", 110854},
        {"no version", &Xml::buffer, "name=\"NAME\"", 110852},
        {"version of 64", &Xml::buffer, "version=\"" + std::string(64, 'v') + "\" name=\"NAME\"", 110855},
        {"no name", &Xml::buffer, "version=\"1.0\"", 110852},
        {"name of 256", &Xml::buffer, "version=\"1.0\" name=\"" + std::string(256, 'n') + "\"", 110855},
    };
    for (const Case& c : cases) {
        // A fresh Xml and CBuffer per row keep one row's fault or loaded values out of the next.
        Xml x;
        x.*(c.field) = c.value;
        CBuffer b;
        EXPECT_EQ(c.code, Load(tree, x, &b)) << c.what;
    }

    Xml no_send;
    // Dropping the whole Send element gives 110852, whereas a Send that lacks one attribute gives
    // 110853 in the table above.
    no_send.with_send = false;
    CBuffer b0;
    EXPECT_EQ(110852, Load(tree, no_send, &b0));
    // Well-formed XML without a Buffer element counts as a missing part (110852); text that does
    // not parse gives 110851. The same object is loaded again after each failure.
    tree.write("DE3Deziri.xml", "<?xml version=\"1.0\"?><Config/>");
    EXPECT_EQ(110852, b0.LoadConfig());
    tree.write("DE3Deziri.xml", "not xml <<<");
    EXPECT_EQ(110851, b0.LoadConfig());
}

// A DE3Deziri.xml the service cannot load is named with the reason, beside
// the code the start ends with.
TEST(ServiceConfig, AFileThatCannotBeLoadedIsNamedWithTheReason)
{
    ServiceTree tree("unread");
    ASSERT_TRUE(tree.ok());
    const std::string file = tree.root() + "/config/DE3Deziri.xml";
    char full[PATH_MAX];
    // Only the directory is resolved, because realpath fails on a path that does not exist and the
    // first case has no file. The messages are expected to show this resolved path.
    ASSERT_NE(nullptr, realpath((tree.root() + "/config").c_str(), full));
    const std::string shown = std::string(full) + "/DE3Deziri.xml";
    const struct {
        const char* what;
        std::function<void()> make;  // the file as the start finds it
        int32 code;
        // The closing newline or semicolon belongs to the match, so extra words after the reason
        // would fail the test.
        std::string reason;
    } cases[] = {
        {"missing", [] {}, 110201, "cannot open " + shown + ": No such file or directory;"},
        {"a directory", [&] { ASSERT_EQ(0, mkdir(file.c_str(), 0700)); }, 110851,
         "cannot read " + shown + ": Is a directory\n"},
        {"empty", [&] { tree.write("DE3Deziri.xml", ""); }, 110851, "cannot load " + shown + ": the file is empty\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        CBuffer b;
        testing::internal::CaptureStdout();
        const int32 rc = b.Init();
        const std::string out = testing::internal::GetCapturedStdout();
        b.Release();
        EXPECT_EQ(c.code, rc);
        EXPECT_NE(std::string::npos, out.find(c.reason)) << out;
        EXPECT_NE(std::string::npos, out.find("Error code:" + std::to_string(c.code))) << out;
        // Between them the two calls clear whatever the case made: rmdir takes the directory,
        // unlink the regular file, and the call that does not fit just fails. The path must be
        // free again, or a later case would not start from its own state.
        rmdir(file.c_str());
        unlink(file.c_str());
    }
}

TEST(ServiceConfig, ValuesAndTheFinalSlash)
{
    ServiceTree tree("slash");
    ASSERT_TRUE(tree.ok());
    Xml x;
    CBuffer b;
    ASSERT_EQ(0, Load(tree, x, &b));
    // The Path given already ends in a slash, and no second one is added.
    EXPECT_STREQ("/tmp/x/", b.m_szCacheFilePath);
    EXPECT_STREQ("p", b.m_szCacheFilePrefix);
    EXPECT_EQ(8, b.m_nCacheFileSize);
    EXPECT_EQ(100, b.m_nSendPerid);
    EXPECT_EQ(3, b.m_nConnectTimeout);
    EXPECT_EQ(4, b.m_nSendTimeout);
    EXPECT_EQ(64, b.m_nMemSizeMB);  // memsizemb absent
    EXPECT_EQ(tree.area(), b.m_szProcName);

    for (const char* path : {"/tmp/x", "C:\\cache\\"}) {
        x.cache = std::string("Path=\"") + path + "\" Prefix=\"p\" SizeMb=\"8\"";
        CBuffer c;
        ASSERT_EQ(0, Load(tree, x, &c)) << path;
        // "/tmp/x" must come back as "/tmp/x/", while the path ending in a backslash stays as
        // given, since that counts as a final separator too.
        EXPECT_EQ(std::string(path) + (path[0] == '/' ? "/" : ""), c.m_szCacheFilePath);
    }
}

// The whole cache file name may have 255 characters, not 256.
TEST(ServiceConfig, CacheFileNameLength)
{
    ServiceTree tree("name");
    ASSERT_TRUE(tree.ok());
    const std::string dir = tree.root() + "/cache/";
    for (int extra : {0, 1}) {
        Xml x;
        // Leaves 11 characters of the 255 for the rest of the name. With a dir of 30 characters
        // the prefix is 214 long and Init succeeds; one more makes 215 and Init returns 113201.
        // The dir already ends in a slash, so none is added to upset the sum.
        const size_t prefix = 255 - dir.size() - 11 + size_t(extra);
        x.cache = "Path=\"" + dir + "\" Prefix=\"" + std::string(prefix, 'p') + "\" SizeMb=\"1\"";
        tree.write("DE3Deziri.xml", x.text(tree.area()));
        CBuffer b;
        EXPECT_EQ(extra == 0 ? 0 : 113201, b.Init()) << extra;
        b.Release();
    }
}

// The single-instance semaphore is the service's own: no other user may
// use it (or it could keep the service from starting), and a set another
// user made first under its key is refused.
TEST(ServiceConfig, SingleInstanceSemaphoreIsOwnerOnly)
{
    ServiceTree tree("sema");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    const std::string keyFile = SemaKeyPath(tree.area().c_str());
    {
        CBuffer b;
        ASSERT_EQ(0, b.Init());
        // Without IPC_CREAT this only looks up the set that Init made. ftok needs the key file to
        // exist, so the lookup is done before Release.
        const int id = semget(ftok(keyFile.c_str(), 0), 0, 0);
        ASSERT_GE(id, 0);
        struct semid_ds ds;
        ASSERT_EQ(0, semctl(id, 0, IPC_STAT, &ds));
        // The mask 077 covers the group and other permission bits, all of which must be clear.
        EXPECT_EQ(0u, ds.sem_perm.mode & 077) << std::oct << ds.sem_perm.mode;
        EXPECT_EQ(geteuid(), ds.sem_perm.uid);
        b.Release();
    }
    if (geteuid() != 0)
        return;  // handing a set to another user needs root
    // The key file as an earlier run left it (a start that did not start
    // removes the one it made).
    std::ofstream(keyFile).put('\n');
    // IPC_EXCL makes the call fail if a set already exists under the key, so the set used below is
    // surely the one made here.
    const int id = semget(ftok(keyFile.c_str(), 0), 2, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(id, 0);
    struct semid_ds ds;
    ASSERT_EQ(0, semctl(id, 0, IPC_STAT, &ds));
    // A new set belongs to its creator, so the owner is changed afterwards. Starting from the
    // IPC_STAT result keeps the group and mode as they were.
    ds.sem_perm.uid = 4242;
    ASSERT_EQ(0, semctl(id, 0, IPC_SET, &ds));
    CBuffer b;
    // Root may use any set and the mode is 0666, so the refusal cannot come from denied access.
    EXPECT_EQ(QDB_ERR_SEMA_FOREIGN, b.Init());
    b.Release();
    EXPECT_EQ(0, semctl(id, 0, IPC_STAT, &ds)) << "another user's set is left alone";
    // System V semaphore sets outlive the process, so the test removes its own.
    semctl(id, 0, IPC_RMID);
}

}  // namespace
