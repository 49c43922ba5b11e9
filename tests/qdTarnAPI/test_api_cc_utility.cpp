// Utility requests to the simulated config centre: the catalogue of data
// nodes as a result set and its changes, server time, redundancy status and
// SQL, the configuration backup, and the client's view of the config centre.
// ctest-label: sim
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "QDIterator.h"
#include "cc_utility_fixture.h"

using namespace cctest;

namespace {

const int32 kAll = qd3::ipc::UT_QUERY_ALL_DATANODES;

// Zeroing first leaves nID at 0 and, because each copy stops one byte short of its field, keeps
// the strings terminated; a longer text is cut. The backup address and port are independent
// arguments, so a test can set a backup port with no address.
QD3DataNode Record(const std::string& name, uint16 port, const std::string& bak = "", uint16 bakPort = 0)
{
    QD3DataNode r;
    std::memset(&r, 0, sizeof(r));
    std::strncpy(r.szName, name.c_str(), sizeof(r.szName) - 1);
    std::strncpy(r.szAddress, "127.0.0.1", sizeof(r.szAddress) - 1);
    r.nPort = port;
    std::strncpy(r.szBakAddress, bak.c_str(), sizeof(r.szBakAddress) - 1);
    r.nBakPort = bakPort;
    return r;
}

// Steps through a result set of data nodes: the names, then the code that
// ended it (and the code of one step more).
std::vector<std::string> Names(QD3HANDLE h, int32& end, int32& again)
{
    std::vector<std::string> names;
    QD3DataNode item;
    // The bound keeps a result set that never reports its end from hanging the test. In that case
    // end is still 0, which the caller's comparison with the end code catches.
    for (int i = 0; i < 1000; ++i) {
        end = ut3_get_item_step(h, &item);
        if (end != 0)
            break;
        names.push_back(item.szName);
    }
    again = ut3_get_item_step(h, &item);
    return names;
}

// A temporary directory, removed with its files.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/qd3_backup_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { Remove(path_); }
    const std::string& path() const { return path_; }

private:
    static void Remove(const std::string& p)
    {
        // A successful opendir is what tells a directory from a file. Entries go first because
        // rmdir refuses a directory that still has any, and "." and ".." are skipped or the
        // recursion would go round the same directory and climb to its parent.
        if (DIR* d = opendir(p.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    Remove(p + "/" + n);
            }
            closedir(d);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
    std::string path_;
};

std::string ReadFile(const std::string& path)
{
    // Binary mode and stream iterators keep zero bytes and line ends as stored. A file that cannot
    // be opened also reads as "", so a caller that expects an empty file has to check separately
    // that it exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(CcUtility, CatalogueResultSetFetchesOnceWhateverThePageSize)
{
    for (const char* name : {"dn1", "dn2", "dn3"})
        host_->addDataNode(Node(0, name, 9000));
    ConnectHost();
    const int32 saved = qd3::api::g_nCacheCapacity.load();
    // Against three nodes these page sizes cover a page larger than the set, one that splits it
    // unevenly (2 + 1), one that fits exactly and one item at a time. The capacity is a global of
    // the library, hence the saved value put back after the loop.
    for (int32 page : {1000, 2, 3, 1}) {
        SCOPED_TRACE(page);
        qd3::api::g_nCacheCapacity = page;
        host_->server().clearLog();
        QD3HANDLE h = reinterpret_cast<QD3HANDLE>(1);
        ASSERT_EQ(ut3_query_all_datanodes(&h), 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(host_->server().requestCount(kAll), 0u) << "nothing is sent before the first step";
        int32 end = 0, again = 0;
        EXPECT_EQ(Names(h, end, again), (std::vector<std::string>{"dn1", "dn2", "dn3"}));
        EXPECT_EQ(end, 119626);
        // Stepping past the end repeats the end code, and the request count below shows that it
        // does not fetch the catalogue a second time.
        EXPECT_EQ(again, 119626);
        EXPECT_EQ(host_->server().requestCount(kAll), 1u);
        ut3_free_handle(h);
    }
    qd3::api::g_nCacheCapacity = saved;

    // A failed fetch is returned and the next step asks again.
    QD3HANDLE h = nullptr;
    ASSERT_EQ(ut3_query_all_datanodes(&h), 0);
    host_->server().injectResult(kAll, 119997, 1);
    QD3DataNode item;
    EXPECT_EQ(ut3_get_item_step(h, &item), 119997);
    // The failure was injected for one request, so this step succeeds, and it yields dn1: the
    // failed step did not use up a position.
    EXPECT_EQ(ut3_get_item_step(h, &item), 0);
    EXPECT_STREQ(item.szName, "dn1");
    ut3_free_handle(h);
    EXPECT_EQ(ut3_query_all_datanodes(nullptr), 119501);
}

TEST_F(CcUtility, ServerTimeInMilliseconds)
{
    // A value other than 0, so that the clearing by the failed call can be seen.
    int64 ms = 77;
    EXPECT_EQ(ut3_get_server_ms_time(&ms), 117804);
    EXPECT_EQ(ms, 0) << "cleared before anything else";
    EXPECT_EQ(ut3_get_server_ms_time(nullptr), 119501);
    ConnectHost();
    host_->setServerTime(1700000000, 250);
    ASSERT_EQ(ut3_get_server_ms_time(&ms), 0);
    // Seconds times 1000 plus the milliseconds: 1700000000 * 1000 + 250. The next case takes the
    // largest signed 32-bit second count, whose product no longer fits in 32 bits.
    EXPECT_EQ(ms, 1700000000250LL);
    host_->setServerTime(2147483647, 999);
    ASSERT_EQ(ut3_get_server_ms_time(&ms), 0);
    EXPECT_EQ(ms, 2147483647999LL) << "64-bit arithmetic";
    host_->server().injectResult(qd3::ipc::UT_GET_SERVER_MS_TIME, 119996, 1);
    EXPECT_EQ(ut3_get_server_ms_time(&ms), 119996);
    EXPECT_EQ(ms, 0);
}

TEST_F(CcUtility, RedundancyStatusAndSql)
{
    int32 status = 5;
    // The null check comes before the connection check, so this gives 119501 even without a
    // session. Unlike the server time, the status output is left as it was when the call fails.
    EXPECT_EQ(cc3_query_remote_ry_status(nullptr), 119501);
    EXPECT_EQ(cc3_query_remote_ry_status(&status), 117804);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(cc3_ry_sql(nullptr), 119501);
    ConnectHost();
    ASSERT_EQ(cc3_query_remote_ry_status(&status), 0);
    EXPECT_EQ(status, 1);
    host_->server().setRedundancyActive(false);
    ASSERT_EQ(cc3_query_remote_ry_status(&status), 0);
    EXPECT_EQ(status, 0);

    // The text must arrive unchanged: the semicolon inside the quotes does not split it, and an
    // empty statement is sent as well, which is why two entries are expected.
    EXPECT_EQ(cc3_ry_sql("update t set a='x;y' where b=1"), 0);
    EXPECT_EQ(cc3_ry_sql(""), 0);
    EXPECT_EQ(SqlTexts(), (std::vector<std::string>{"update t set a='x;y' where b=1", ""}));
    host_->server().injectResult(qd3::ipc::CC_RY_SQL, 119995, 1);
    EXPECT_EQ(cc3_ry_sql("x"), 119995);
}

TEST_F(CcUtility, DataNodePortRule)
{
    const uint16 cc = host_->port();
    uint32 id = 9;
    QD3DataNode r = Record("a", cc);
    EXPECT_EQ(ut3_add_datanode(&r, &id), 117804) << "no connection: before the port rule";
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(ut3_modify_datanode(1, &r), 117804);
    ConnectHost();

    // A port sure to differ from the config centre's, whose number is known only at run time: 9001
    // if that one is 9000, otherwise 9000.
    const uint16 other = static_cast<uint16>(cc == 9000 ? 9001 : 9000);
    // A node may not use the config centre's own port. The backup port falls under the rule only
    // when a backup address is given, so the second row passes and the third does not. The last
    // row fails on its 32-character name although its port is fine.
    const struct {
        QD3DataNode node;
        int32 code;
    } cases[] = {
        {Record("port", cc), 119747},
        {Record("bakport_noaddr", other, "", cc), 0},
        {Record("bakport_addr", other, "127.0.0.1", cc), 119747},
        {Record("fine", other, "127.0.0.1", other), 0},
        {Record(std::string(32, 'n'), other), 117821},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node.szName);
        id = 9;
        EXPECT_EQ(ut3_add_datanode(&c.node, &id), c.code);
        // Id 1000 is not in the catalogue, so a record that passes the rules gets the server's
        // not-found code, while a refused one gets the same code as from the add. The table thus
        // tests both calls without modify changing a node.
        EXPECT_EQ(ut3_modify_datanode(1000, &c.node), c.code == 0 ? qdsim::kCcNotFound : c.code);
        if (c.code == 0) {
            EXPECT_NE(id, 0u);
        } else {
            EXPECT_EQ(id, 0u) << "cleared also when a rule fails";
        }
    }
    // The two are the rows with code 0, "bakport_noaddr" and "fine".
    EXPECT_EQ(FromMessages(host_->dataNodes()).size(), 2u) << "refused nodes are not sent";
    EXPECT_EQ(ut3_add_datanode(nullptr, &id), 119501);
    // Uses a row that is accepted, so the null id pointer is the sole reason for the refusal.
    EXPECT_EQ(ut3_add_datanode(&cases[1].node, nullptr), 119501);
    EXPECT_EQ(ut3_modify_datanode(1, nullptr), 119501);
}

TEST_F(CcUtility, DataNodeCatalogueChanges)
{
    host_->addDataNode(Node(5, "five", 9005));
    host_->addDataNode(Node(6, "six", 9006));
    ConnectHost();

    // Modify sends the id given, whatever the record holds, and leaves the
    // caller's record as it was.
    QD3DataNode r = Record("renamed", 9105, "127.0.0.1", 9205);
    // Differs from the id passed to the call (5), to show which of the two is sent.
    r.nID = 99;
    std::strcpy(r.szDesc, "desc");
    r.nTagCapacity = 1234;
    const QD3DataNode before = r;
    ASSERT_EQ(ut3_modify_datanode(5, &r), 0);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof(r)), 0);
    const std::vector<qd3::C3DataNode> nodes = FromMessages(host_->dataNodes());
    ASSERT_EQ(nodes.size(), 2u);
    // Picks the node by id, as the test does not rely on the order of the catalogue.
    const qd3::C3DataNode& five = nodes[0].nID == 5 ? nodes[0] : nodes[1];
    EXPECT_EQ(five.nID, 5u);
    EXPECT_EQ(five.strName, "renamed");
    EXPECT_EQ(five.strDesc, "desc");
    EXPECT_EQ(five.nPort, 9105);
    EXPECT_EQ(five.strBakAddress, "127.0.0.1");
    EXPECT_EQ(five.nBakPort, 9205);
    EXPECT_EQ(five.nTagCapacity, 1234);

    QD3DataNode got;
    // The fill pattern makes bytes the call did not write visible.
    std::memset(&got, 0x5A, sizeof(got));
    ASSERT_EQ(ut3_query_datanode(5, &got), 0);
    EXPECT_EQ(got.nID, 5u);
    EXPECT_STREQ(got.szName, "renamed");
    EXPECT_STREQ(got.szBakAddress, "127.0.0.1");
    EXPECT_EQ(got.nBakPort, 9205);
    EXPECT_EQ(got.szMachineName[sizeof(got.szMachineName) - 1], 0) << "the record is written whole";
    std::memset(&got, 0x5A, sizeof(got));
    EXPECT_EQ(ut3_query_datanode(77, &got), qdsim::kCcNotFound);
    EXPECT_EQ(static_cast<unsigned char>(got.szName[0]), 0x5A) << "outputs only on success";
    EXPECT_EQ(ut3_query_datanode(5, nullptr), 119501);

    uint32 id = 1;
    ASSERT_EQ(ut3_query_datanode_id_by_name("six", &id), 0);
    EXPECT_EQ(id, 6u);
    id = 1;
    EXPECT_EQ(ut3_query_datanode_id_by_name("none", &id), qdsim::kCcNotFound);
    EXPECT_EQ(id, 0u);
    id = 1;
    EXPECT_EQ(ut3_query_datanode_id_by_name(std::string(32, 'x').c_str(), &id), 117821);
    EXPECT_EQ(id, 1u) << "cleared only after the name passed";
    EXPECT_EQ(ut3_query_datanode_id_by_name(nullptr, &id), 119501);

    ASSERT_EQ(ut3_delete_datanode(6), 0);
    ASSERT_EQ(FromMessages(host_->dataNodes()).size(), 1u);
    EXPECT_EQ(FromMessages(host_->dataNodes())[0].nID, 5u);
    EXPECT_EQ(ut3_delete_datanode(0), qdsim::kCcNotFound) << "id 0 is sent";

    QD3DataNode added = Record("new", 9300);
    ASSERT_EQ(ut3_add_datanode(&added, &id), 0);
    // Ids 5 and 6 were in use and 6 has been deleted; the new node gets 7, not the freed id.
    EXPECT_EQ(id, 7u);
}

TEST_F(CcUtility, BackupOfTheConfiguration)
{
    TempDir tmp;
    const std::string dir = tmp.path() + "/backup";
    EXPECT_EQ(cs3_backup_config_file(nullptr, "f"), 119501);
    EXPECT_EQ(cs3_backup_config_file(dir.c_str(), nullptr), 119501);
    EXPECT_EQ(cs3_backup_config_file(dir.c_str(), "cfg.xml"), 117804);
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0) << "the exchange comes first";
    ConnectHost();

    // The length is given because the text holds a zero byte, at which a plain string constructor
    // would stop. It is 23 characters of markup, the bytes 0, 1 and 255, the 5 of " tail" and the
    // literal's own terminator, 32 in all.
    const std::string config("<cfg user=\"u\" pwd=\"p\"/>\0\x01\xFF tail", 32);
    SetConfig(config);
    // With an empty mask the mode checked below is the one the call itself asked for, not one
    // narrowed by the environment. The mask belongs to the whole process, so it is restored before
    // an assertion can leave the test.
    const mode_t oldMask = umask(0);
    const int32 rc = cs3_backup_config_file(dir.c_str(), "cfg.xml");
    umask(oldMask);
    ASSERT_EQ(rc, 0);
    const std::string file = dir + "/cfg.xml";
    EXPECT_EQ(ReadFile(file), config);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the configuration can hold credentials";
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // An empty configuration truncates the file to nothing.
    SetConfig("");
    ASSERT_EQ(cs3_backup_config_file(dir.c_str(), "cfg.xml"), 0);
    EXPECT_EQ(ReadFile(file), "");
    // ReadFile gives "" for a missing file too; this proves that the file is still there.
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // A refusal keeps the server's code and writes nothing.
    host_->server().injectResult(qd3::ipc::CS_BACKUP_CONFIG_FILE, 119994, 1);
    EXPECT_EQ(cs3_backup_config_file(dir.c_str(), "other.xml"), 119994);
    EXPECT_NE(stat((dir + "/other.xml").c_str(), &st), 0);

    // A name that is a directory: the open's own code.
    SetConfig("x");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    EXPECT_EQ(cs3_backup_config_file(dir.c_str(), "sub"), EISDIR);
    // A directory that cannot be created.
    EXPECT_EQ(cs3_backup_config_file((file + "/below").c_str(), "f"), 110222);
}

TEST_F(CcUtility, ConfigCentreStatus)
{
    QD3ConfigCenterStatus s;
    EXPECT_EQ(ut3_get_cc_status(nullptr), 119501);
    std::memset(&s, 0x5A, sizeof(s));
    EXPECT_EQ(ut3_get_cc_status(&s), 119632);
    EXPECT_EQ(s.szHostIP[0], 0) << "zeroed before the connection test";
    EXPECT_EQ(s.nHostStatus, QD3_RY_STATUS_UNACTIVE);

    // The address exchange failed: 0 with empty addresses.
    host_->server().injectResult(qd3::ipc::CC_CMD, 119993, 1);
    ConnectHost();
    std::memset(&s, 0x5A, sizeof(s));
    ASSERT_EQ(ut3_get_cc_status(&s), 0);
    EXPECT_STREQ(s.szHostIP, "");
    EXPECT_STREQ(s.szBackIP, "");
    EXPECT_EQ(s.nHostStatus, QD3_RY_STATUS_ACTIVE) << "a single node counts as active";
    EXPECT_EQ(s.nBackupStatus, QD3_RY_STATUS_UNACTIVE);
    ASSERT_EQ(nt3_disconnect(), 0);

    // Two host addresses.
    host_->setOwnAddresses("10.0.0.1/10.0.1.1", "");
    host_->server().clearLog();
    ConnectHost();
    ASSERT_EQ(ut3_get_cc_status(&s), 0);
    EXPECT_STREQ(s.szHostIP, "10.0.0.1/10.0.1.1");
    EXPECT_STREQ(s.szBackIP, "");
    ASSERT_EQ(nt3_disconnect(), 0);

    // A redundant pair: the statuses follow the active flags, and no
    // request is made.
    for (qdsim::SimConfigCentre* cc : {host_.get(), bak_.get()})
        cc->setOwnAddresses("10.0.0.1", "10.0.0.2/10.0.1.2");
    QD3Connection pair = Pair();
    ASSERT_EQ(nt3_connect(&pair), 0);
    // Cleared after the connect, so the count below covers the status call alone.
    host_->server().clearLog();
    ASSERT_EQ(ut3_get_cc_status(&s), 0);
    EXPECT_STREQ(s.szHostIP, "10.0.0.1");
    EXPECT_STREQ(s.szBackIP, "10.0.0.2/10.0.1.2");
    EXPECT_EQ(s.nHostStatus, QD3_RY_STATUS_ACTIVE);
    EXPECT_EQ(s.nBackupStatus, QD3_RY_STATUS_UNACTIVE);
    EXPECT_EQ(host_->server().requestCount(), 0u);
    ASSERT_EQ(nt3_disconnect(), 0);

    // The flag is changed between sessions and read by the next connect. Neither centre is active
    // now: the backup does not count as active merely because the host is not.
    host_->server().setRedundancyActive(false);
    ASSERT_EQ(nt3_connect(&pair), 0);
    ASSERT_EQ(ut3_get_cc_status(&s), 0);
    EXPECT_EQ(s.nHostStatus, QD3_RY_STATUS_UNACTIVE);
    EXPECT_EQ(s.nBackupStatus, QD3_RY_STATUS_UNACTIVE);
}
