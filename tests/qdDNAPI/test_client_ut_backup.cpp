// Configuration backup against a simulated data node.
// ctest-label: sim
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "qdOS/tmpdir.h"
#include "ut_fixture.h"

using namespace qdsim;

namespace {

// Runs cs_backup_config_file against a simulated node and checks both sides of the call: what
// lands on disk and what the node is asked. A successful backup stores the node's reply byte for
// byte, so file contents are compared with replyOf rather than with the configuration alone. The
// tests cover the created directory and file mode, a link at the destination, failures reported by
// the node, and arguments refused before a request goes out. In each test the connection is
// declared after the node and is therefore destroyed before it.
const char kConfig[] = "<server><user name=\"admin\" password=\"s3cret\"/></server>";

// A file that cannot be opened reads as an empty string, so comparing with a non-empty expected
// text also catches a missing file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    // stat follows links, so a link whose target is missing counts as absent, as does a path that
    // fails for another reason.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    // EXPECT is used because gtest's ASSERT macros work only in functions returning void.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The whole reply as the node sends it.
std::string replyOf(int32_t trail)
{
    // The reply is a result code of 0, the configuration and a second code. The -1 drops the
    // literal's terminating NUL, giving 4 + 55 + 4 = 63 bytes.
    Bytes b = ByteWriter().i32(0).bytes(kConfig, sizeof(kConfig) - 1).i32(trail).take();
    return std::string(b.begin(), b.end());
}

TEST(ClientUtBackup, WrittenIntoANewDirectoryForItsOwnerOnly)
{
    UtNode node;
    node.util->configFile = kConfig;
    UtConn c(node);
    TmpDir tmp;
    std::string dir = tmp / "backup";

    // Nothing has created "backup" yet, so the call has to make the directory itself.
    ASSERT_EQ(cs_backup_config_file(c.h, dir.c_str(), "node.cfg"), 0);
    EXPECT_EQ(readFile(dir + "/node.cfg"), replyOf(0));
    EXPECT_EQ(modeOf(dir + "/node.cfg"), 0600u);
    // The request is these six bytes alone; neither the directory nor the file name goes to the
    // node.
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdBackupConfig), "0A 00 00 00 A7 00");

    // An existing, longer and wider-open file is replaced and restricted.
    std::string path = tmp / "old.cfg";
    // 500 bytes exceed the 63 of the reply, so writing over the start without truncating would
    // leave a tail of x's and fail the comparison.
    std::ofstream(path) << std::string(500, 'x');
    // The mode is set by chmod because the one given at creation depends on the umask.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(cs_backup_config_file(c.h, tmp.path().c_str(), "old.cfg"), 0);
    EXPECT_EQ(readFile(path), replyOf(0));
    EXPECT_EQ(modeOf(path), 0600u);
}

// Restores the process's umask when a test ends.
struct UmaskScope {
    // umask installs the new mask and returns the previous one, so a single call both sets and
    // saves.
    explicit UmaskScope(mode_t m) : old(umask(m)) {}
    ~UmaskScope() { umask(old); }
    mode_t old;
};

TEST(ClientUtBackup, OwnerOnlyWhateverTheUmaskAndALinkIsNeverFollowed)
{
    UtNode node;
    node.util->configFile = kConfig;
    UtConn c(node);
    for (mode_t mask : {mode_t(0), mode_t(022)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        // The mask belongs to the whole process. The scope ends with each pass, so the second pass
        // and later tests start from the original mask.
        UmaskScope scope(mask);
        TmpDir tmp;
        // A link planted at the destination, pointing at another file.
        std::string victim = tmp / "victim";
        std::ofstream(victim) << "untouched";
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        std::string path = tmp / "node.cfg";
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

        ASSERT_EQ(cs_backup_config_file(c.h, tmp.path().c_str(), "node.cfg"), 0);
        EXPECT_EQ(readFile(victim), "untouched");
        EXPECT_EQ(modeOf(victim), 0644u);
        struct stat st;
        // lstat looks at the entry itself. stat would follow a surviving link to the victim and
        // report a regular file as well.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the backup";
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(path), replyOf(0));

        // Nothing but the two files is left behind.
        int entries = 0;
        // The iterator skips "." and "..", so the expected two are the victim and the backup; a
        // leftover temporary file would make three.
        for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 2);
    }
}

TEST(ClientUtBackup, ServerCodesWriteNoFile)
{
    UtNode node;
    node.util->configFile = kConfig;
    UtConn c(node);
    TmpDir tmp;
    std::string path = tmp / "node.cfg";

    // This code follows the configuration in the reply, so the failure shows only after the
    // content, and still no file may appear.
    node.util->backupTrailCode = 117020;
    EXPECT_EQ(cs_backup_config_file(c.h, tmp.path().c_str(), "node.cfg"), 117020);
    EXPECT_FALSE(exists(path));
    node.util->backupTrailCode = 0;

    node.sim->injectResult(kDnCmdBackupConfig, 117021);
    EXPECT_EQ(cs_backup_config_file(c.h, tmp.path().c_str(), "node.cfg"), 117021);
    // Three bytes cannot hold even the leading 4-byte code, which gives 119613 instead of a server
    // code.
    node.sim->shapeReplies(kDnCmdBackupConfig, Shape::Short, 1, 3);
    EXPECT_EQ(cs_backup_config_file(c.h, tmp.path().c_str(), "node.cfg"), 119613);
    EXPECT_FALSE(exists(path));
}

TEST(ClientUtBackup, ArgumentsAndPathLength)
{
    UtNode node;
    node.util->configFile = kConfig;
    UtConn c(node);
    TmpDir tmp;
    const char* dir = tmp.path().c_str();

    // Each argument is tried as null and as empty while the other one is valid.
    struct Case {
        const char* dir;
        const char* name;
    } cases[] = {{nullptr, "a.cfg"}, {"", "a.cfg"}, {dir, nullptr}, {dir, ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.dir ? k.dir : "(null)") << " " << (k.name ? k.name : "(null)"));
        EXPECT_EQ(cs_backup_config_file(c.h, k.dir, k.name), 110003);
    }
    EXPECT_EQ(node.sim->requestCount(), 0u);

    // A path of 511 bytes is taken; one more byte is refused before anything
    // is created or sent.
    std::string deep = tmp.path() + "/" + std::string(200, 'a');
    // Only the first level is made here. The second stays missing, so its absence after the
    // refused call shows that nothing was created.
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    deep += "/" + std::string(200, 'b');
    // The -1 is for the slash before the name. With a temporary path of 20 bytes, deep has 422 and
    // the name gets 88. The path is split into levels because file systems commonly limit one name
    // to 255 bytes.
    std::string nameFits(511 - deep.size() - 1, 'n');
    std::string nameTooLong = nameFits + "n";
    ASSERT_EQ(deep.size() + 1 + nameFits.size(), 511u);
    EXPECT_EQ(cs_backup_config_file(c.h, deep.c_str(), nameTooLong.c_str()), 110003);
    EXPECT_FALSE(exists(deep));
    EXPECT_EQ(node.sim->requestCount(), 0u);
    EXPECT_EQ(cs_backup_config_file(c.h, deep.c_str(), nameFits.c_str()), 0);
    EXPECT_EQ(readFile(deep + "/" + nameFits), replyOf(0));

    // A directory that cannot be created: its error, nothing sent.
    std::string blocked = tmp / "file";
    std::ofstream(blocked) << "x";
    // A regular file stands where a parent directory is needed, so creating "sub" must fail.
    std::string under = blocked + "/sub";
    EXPECT_NE(cs_backup_config_file(c.h, under.c_str(), "a.cfg"), 0);
    // The one request is from the 511-byte path that succeeded above.
    EXPECT_EQ(node.sim->requestCount(), 1u);
}

}  // namespace
