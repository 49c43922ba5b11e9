// The bytes of a new file, of a server record and of the login pair, and the
// checks of Init's arguments.
#include "qdBuffer/cachefile_fixture.h"

#include <sys/stat.h>

#include "Scribel.h"

using namespace cftest;

namespace {

std::vector<uint8_t> base_info(const std::string& head, const char* version)
{
    std::vector<uint8_t> b = hex(head);
    size_t len = strlen(version) + 1;
    b.push_back(static_cast<uint8_t>(len));
    b.push_back(static_cast<uint8_t>(len >> 8));
    b.insert(b.end(), version, version + len);
    b.resize(128, 0);
    return b;
}

TEST(CacheFileLayout, NewFileBytesBySize)
{
    struct Case {
        int32 sizeMb;
        const char* head;
        size_t fileSize;
    } cases[] = {
        {39, "00 10 00 00 01 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00", 4224},
        {1, "00 10 00 00 01 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00", 4224},
        {40, "00 00 40 00 01 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00", 4194432},
    };
    for (const auto& c : cases) {
        TmpDir dir;
        std::string path = dir / "buffer.buf";
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        ASSERT_EQ(cf.Init("3.1.0", path.c_str(), c.sizeMb, &servers), 0) << c.sizeMb;
        EXPECT_TRUE(servers.empty());
        cf.Release();

        auto bytes = read_file(path);
        ASSERT_EQ(bytes.size(), c.fileSize) << c.sizeMb;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 128), base_info(c.head, "3.1.0")) << c.sizeMb;
        std::vector<uint8_t> block0(bytes.begin() + 128, bytes.end());
        std::vector<uint8_t> expect = hex("FF FF FF FF FF FF FF FF 00 00 00 00");
        expect.resize(block0.size(), 0);
        EXPECT_EQ(block0, expect) << c.sizeMb;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(CacheFileLayout, ServerRecordAndLoginBytes)
{
    OpenCache c;
    ASSERT_EQ(c.open(1), 0);
    CCacheFile& cf = c.cf;
    SrvHandle s = c.srv;
    const std::string& path = c.path;
    SrvHandle again = nullptr;
    ASSERT_EQ(cf.SaveSrvInfo(0x0A000001, 6000, &again), 0);  // any address: the first record
    EXPECT_EQ(again, s);

    // The last 4 of the address's 12 zero bytes bear the mark that the
    // record's head and tail blocks read as zeros where nothing is to
    // deliver ("ZERO"): an earlier build writes zeros there.
    std::vector<uint8_t> record = hex("01 01 00 00 7F 00 00 00 00 00 00 00 00 5A 45 52 4F 88 13"
                                      "00 00 00 00 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00");
    record.resize(231, 0);
    auto bytes = read_file(path);
    EXPECT_EQ(le32(bytes, 128 + 8), 1);  // count of block 0
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 140, bytes.begin() + 140 + 231), record);

    // Texts longer than the fields keep 63 and 127 bytes and a closing 0.
    std::string user(100, 'u'), password(200, 'p');
    ASSERT_EQ(cf.SetUserPassWord(s, user.c_str(), password.c_str()), 0);
    EXPECT_EQ(std::string(s->szUser), user.substr(0, 63));
    EXPECT_EQ(std::string(s->szPassWord), password.substr(0, 127));
    for (size_t i = 39; i < 39 + 63; ++i)
        record[i] = 'u';
    for (size_t i = 103; i < 103 + 127; ++i)
        record[i] = 'p';
    bytes = read_file(path);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 140, bytes.begin() + 140 + 231), record);
    EXPECT_EQ(bytes[140 + 231], 0);  // nothing written past the record

    // A server whose record is not in the chain.
    SrvInfo stranger;
    stranger.nIP = 0x01020304;
    EXPECT_EQ(cf.SetUserPassWord(&stranger, "a", "b"), QDB_ERR_BAD_BASE_INFO);
}

TEST(CacheFileLayout, InitArgumentsAndFailuresAreLogged)
{
    TmpDir dir;
    std::string cfg = dir / "ScribelClient.xml";
    std::ofstream(cfg) << "<ScribelClient level=\"info\"><File path=\"buffer.log\"/></ScribelClient>";
    ASSERT_EQ(scribel_init(cfg.c_str(), "Buffer"), 0);

    std::string path = dir / "buffer.buf";
    std::string version63(63, 'v'), version64(64, 'v');
    std::list<SrvInfo*> servers;
    struct Case {
        const char* version;
        const char* file;
        int32 sizeMb;
        std::list<SrvInfo*>* list;
    } bad[] = {
        {nullptr, path.c_str(), 1, &servers},      {version64.c_str(), path.c_str(), 1, &servers},
        {"v", nullptr, 1, &servers},                {"v", "", 1, &servers},
        {"v", path.c_str(), 0, &servers},          {"v", path.c_str(), 1, nullptr},
    };
    for (const auto& c : bad) {
        CCacheFile cf;
        EXPECT_EQ(cf.Init(c.version, c.file, c.sizeMb, c.list), QDB_ERR_BAD_ARGUMENT);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    {
        CCacheFile cf;
        ASSERT_EQ(cf.Init(version63.c_str(), path.c_str(), 1, &servers), 0);
        EXPECT_EQ(read_file(path)[20], 64);  // version length with its NUL
    }
    // A file larger than the size allowed now is used as it is, and the log
    // says which size is which.
    std::vector<uint8_t> bytes = read_file(path);
    bytes.resize(2 * 1048576 + 100, 0);
    write_file(path, bytes);
    {
        CCacheFile cf;
        EXPECT_EQ(cf.Init("v", path.c_str(), 1, &servers), 0);
    }
    scribel_finish();
    std::ifstream log(dir / "buffer.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[WARN] [Velora.Buffer] [code 113209]"), std::string::npos) << text;
    EXPECT_NE(text.find("holds 2097252 bytes, more than the 1 MiB (SizeMb) of the configuration"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[code 113207]"), std::string::npos) << text;
}

}  // namespace
