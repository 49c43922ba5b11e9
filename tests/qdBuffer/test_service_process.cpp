// The qdBuffer program as a process: single instance per area, the console,
// the stop signals and the exit status, and its control queue serving real
// collectors through qdBufferAPI.
// ctest-label: process
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BufferAPI.h"
#include "CacheFile.h"
#include "qdBufferAPI.h"
#include "qdProcComm.h"
#include "service_fixture.h"
#include "sim/sim_config_centre.h"
#include "sim_install.h"

using qdsvc::ServiceProcess;
using qdsvc::ServiceTree;
using qdsvc::Settings;
using qdsvc::WaitFor;

namespace {

// Status of a process that exited (-1 otherwise).
int ExitCode(int status)
{
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QD3Record Int32Record(int32 v, uint32 sec)
{
    QD3Record r;
    std::memset(&r, 0, sizeof r);
    r.nSec = sec;
    r.nQuality = 192;
    r.nTagType = QD3_TAG_TYPE_INT32;
    r.value.nInt32 = v;
    return r;
}

int32 QueueOf(QD3HANDLE h)
{
    return buffer_handle_object(h)->nSendDataQueueID;
}

// A control message written by hand: command, host address, then body.
std::vector<char> ControlMessage(uint16 command, const std::string& ip, size_t total)
{
    std::vector<char> m(total, 0);
    if (total >= 2)
        std::memcpy(m.data(), &command, 2);
    if (total >= 38)
        std::memcpy(&m[2], ip.c_str(), ip.size());
    return m;
}

// Sends raw messages on the control queue of the tree's area.
class RawControl {
public:
    explicit RawControl(const ServiceTree& tree)
    {
        rc_ = proccomm_init(tree.area().c_str(), 16, 4096, 1000, &area_);
        if (rc_ == 0)
            rc_ = proccomm_reg(area_, 1, &q_);
    }
    ~RawControl() { proccomm_release(area_); }
    int32 send(const std::vector<char>& m) { return proccomm_send(q_, m.data(), int32(m.size())); }
    int32 status() const { return rc_; }
    ProcCommHandle area() const { return area_; }

private:
    ProcCommHandle area_ = nullptr;
    ProcCommQueueHandle q_ = nullptr;
    int32 rc_ = 0;
};

// Refused from the first one's directory and from any other (one beside it
// reads the same configuration).
TEST(ServiceProcess, SecondServiceOnTheSameAreaIsRefused)
{
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "started elsewhere" : "started in the same directory");
        ServiceTree tree("second");
        ASSERT_TRUE(tree.ok());
        tree.write_config();
        ServiceProcess first(tree, "first.txt");
        ASSERT_TRUE(first.ready()) << first.output();

        const std::string other = tree.root() + "/work2";
        mkdir(other.c_str(), 0700);
        ServiceProcess second(tree, "second.txt", elsewhere ? other : "");
        const int st = second.wait_exit();
        EXPECT_EQ(110289 & 0xFF, ExitCode(st)) << second.output();
        EXPECT_NE(std::string::npos, second.output().find("Buffer init failed")) << second.output();
        EXPECT_NE(std::string::npos, second.output().find("110289"));

        // The first one still serves collectors.
        QD3HANDLE h = nullptr;
        ASSERT_EQ(0, buffer_init("127.0.0.1", 6000, "", 0, &h));
        EXPECT_EQ(0, buffer_release(h));
        EXPECT_TRUE(first.running());
        first.type("q");
        EXPECT_EQ(0, ExitCode(first.wait_exit())) << first.output();
    }
}

TEST(ServiceProcess, ConsoleStopsOnQOnly)
{
    ServiceTree tree("console");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    ServiceProcess svc(tree);
    ASSERT_TRUE(svc.ready()) << svc.output();
    svc.type("quit");
    // The banner comes again, and the service keeps running.
    ASSERT_TRUE(svc.wait_output("Welcome to Buffer!", 2)) << svc.output();
    EXPECT_EQ(-1, svc.wait_exit(std::chrono::milliseconds(300)));
    svc.type("Q");
    EXPECT_EQ(0, ExitCode(svc.wait_exit())) << svc.output();
}

TEST(ServiceProcess, InitFailureGivesNonZeroStatus)
{
    ServiceTree tree("badcfg");
    ASSERT_TRUE(tree.ok());
    Settings s;
    s.size_mb = "0";
    tree.write_config(s);
    ServiceProcess svc(tree);
    const int code = ExitCode(svc.wait_exit());
    EXPECT_NE(0, code);
    EXPECT_EQ(110854 & 0xFF, code);
    EXPECT_NE(std::string::npos, svc.output().find("Buffer init failed")) << svc.output();
}

// The start names the full paths of the files it reads (relative to the
// working directory, which the paths alone would not tell), and a missing
// log configuration is named in the line that refuses the start.
TEST(ServiceProcess, StartNamesTheConfigurationFilesItReads)
{
    ServiceTree tree("paths");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(tree.root().c_str(), real));
    const std::string config = std::string(real) + "/config/";
    {
        ServiceProcess svc(tree);
        ASSERT_TRUE(svc.ready()) << svc.output();
        EXPECT_NE(std::string::npos, svc.output().find("config file path is " + config + "DE3Deziri.xml\n"))
            << svc.output();
        svc.type("q");
        EXPECT_EQ(0, ExitCode(svc.wait_exit())) << svc.output();
    }
    ASSERT_EQ(0, unlink((config + "ScribelClient.xml").c_str()));
    ServiceProcess svc(tree);
    EXPECT_NE(0, ExitCode(svc.wait_exit()));
    EXPECT_NE(std::string::npos, svc.output().find("Log init failed. Error code:116402. Log configuration: " + config +
                                                   "ScribelClient.xml\n"))
        << svc.output();
}

// The service never refuses to start because of its own cache file: a
// damaged base information is rebuilt (the file copied aside first), and a
// file that cannot be used at all is moved aside for a new one; either way
// collectors are served and the console says what happened.
TEST(ServiceProcess, DamagedCacheFileNeverStopsTheStart)
{
    for (bool usable : {true, false}) {
        SCOPED_TRACE(usable ? "two flipped bytes of the base information" : "no cache file in it");
        ServiceTree tree("damagedfile");
        ASSERT_TRUE(tree.ok());
        tree.write_config();
        const std::string path = tree.cache_file();
        if (usable) {
            CCacheFile cf;
            std::list<SrvInfo*> found;
            ASSERT_EQ(0, cf.Init("1.0", path.c_str(), 8, &found));
        }
        {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            const std::string junk(usable ? 1 : 60, '\x5A');
            ASSERT_EQ(ssize_t(junk.size()), pwrite(fd, junk.data(), junk.size(), usable ? 1 : 0));
            if (usable) {
                ASSERT_EQ(1, pwrite(fd, junk.data(), 1, 5));
            }
            close(fd);
        }
        ServiceProcess svc(tree);
        ASSERT_TRUE(svc.ready()) << svc.output();
        EXPECT_NE(std::string::npos,
                  svc.output().find(usable ? "is damaged: copied aside to " : "cannot be used: moved aside to "))
            << svc.output();
        QD3HANDLE h = nullptr;
        ASSERT_EQ(0, buffer_init("127.0.0.1", 6000, "", 0, &h));
        EXPECT_EQ(0, buffer_release(h));
        svc.type("q");
        EXPECT_EQ(0, ExitCode(svc.wait_exit())) << svc.output();
        // What it opens now is a sound file.
        CCacheFile cf;
        std::list<SrvInfo*> found;
        EXPECT_EQ(0, cf.Init("1.0", path.c_str(), 8, &found));
    }
}

// Started under a limit on the size of the files it writes, below its cache
// file's, the service cannot copy its damaged file aside: the write fails
// (the signal the limit raises is the service's own to ignore), the file is
// salvaged in place and the console says so; nothing partial is left.
TEST(ServiceProcess, ADamagedFileUnderASizeLimitIsSalvagedInPlace)
{
    ServiceTree tree("sizelimit");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    const std::string path = tree.cache_file();
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        SrvHandle srv = nullptr;
        ASSERT_EQ(0, cf.Init("1.0", path.c_str(), 8, &found));
        ASSERT_EQ(0, cf.SaveSrvInfo(0x7F000001, 6000, &srv));
        std::string batch(2 + 100 * 22, '\0');  // 100 int32 records of tag 1
        batch[0] = 100;
        for (int i = 0; i < 100; ++i) {
            batch[2 + i * 22] = 1;
            batch[2 + i * 22 + 4] = 16;
            batch[2 + i * 22 + 14] = 2;
        }
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(0, cf.SaveRecord(srv, batch.data(), int32(batch.size())));
    }
    {
        // A link of its chain broken: the start repairs it.
        const int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const int32_t broken = 999999;
        ASSERT_EQ(4, pwrite(fd, &broken, 4, 128 + 2 * 4096));
        close(fd);
    }
    // A hole after the data makes it larger than the shared area, which the
    // limit must let the service make.
    const off_t size = 20 << 20;
    ASSERT_EQ(0, truncate(path.c_str(), size));
    const rlim_t limit = rlim_t(size) - 1;
    ServiceProcess svc(tree, "out.txt", "", false, limit);
    ASSERT_TRUE(svc.ready()) << svc.output();
    EXPECT_NE(std::string::npos, svc.output().find("cannot be copied aside")) << svc.output();
    EXPECT_NE(std::string::npos, svc.output().find("File too large): it is salvaged in place")) << svc.output();
    svc.type("q");
    EXPECT_EQ(0, ExitCode(svc.wait_exit())) << svc.output();
    for (const auto& e : std::filesystem::directory_iterator(tree.root() + "/cache"))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".part")) << e.path();
}

// With standard input at its end the console goes on; SIGTERM stops the
// service like "q", and the batch it held in memory is parked in the file.
TEST(ServiceProcess, SigtermParksThePendingBatch)
{
    ServiceTree tree("sigterm");
    ASSERT_TRUE(tree.ok());
    qdsim::SimConfigCentre cc("127.0.0.1");
    Settings s;
    s.period_ms = "60000";  // the batch stays pending until the stop
    tree.write_config(s);
    ServiceProcess svc(tree);
    ASSERT_TRUE(svc.ready()) << svc.output();
    svc.close_stdin();
    ASSERT_TRUE(svc.wait_output("Welcome to Buffer!", 3)) << svc.output();

    QD3HANDLE h = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", cc.port(), "", 0, &h));
    ASSERT_TRUE(WaitFor([&] { return tree.log().find("Connect 0") != std::string::npos; })) << tree.log();
    std::vector<QD3Record> recs = {Int32Record(1, 1700000000), Int32Record(2, 1700000001), Int32Record(3, 1700000002)};
    uint32 ids[3] = {11, 12, 13};
    int32 errs[3] = {};
    ProcCommHandle area = buffer_handle_object(h)->hProcComm;
    ASSERT_EQ(0, buffer_send_records(h, 3, ids, recs.data(), errs));
    // Taken off the queue (held in the area until it is safe).
    ASSERT_TRUE(WaitFor([&] { return tree.log().find("taken off the queue") != std::string::npos; }));
    svc.signal(SIGTERM);
    EXPECT_EQ(0, ExitCode(svc.wait_exit())) << svc.output();
    // Parked: nothing of it is left in the area.
    EXPECT_EQ(1.0, proccomm_get_unused_block_percent(area));
    EXPECT_EQ(0, buffer_release(h));

    CCacheFile file;
    std::list<SrvInfo*> servers;
    ASSERT_EQ(0, file.Init("1.0", tree.cache_file().c_str(), 8, &servers));
    SrvHandle srv = nullptr;
    ASSERT_EQ(0, file.SaveSrvInfo(0, 0, &srv));
    std::vector<char> b(1 << 20);
    int32 len = int32(b.size());
    ASSERT_EQ(0, file.ReadCurRecord(srv, b.data(), &len));
    ASSERT_GE(len, 2);
    EXPECT_EQ(3, (unsigned char)b[0] | ((unsigned char)b[1] << 8));
}

// Collectors of one address (host and port; the backup is not compared) share
// the data queue and one handler; another host replaces the handler and
// keeps the queue; bad control messages are skipped.
TEST(ServiceProcess, ControlQueueServesRealCollectors)
{
    ServiceTree tree("control");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    ServiceProcess svc(tree);
    ASSERT_TRUE(svc.ready()) << svc.output();

    RawControl raw(tree);
    ASSERT_EQ(0, raw.status());
    // A login before any init is dropped.
    std::vector<char> login = ControlMessage(2, "127.0.0.1", 230);
    std::memcpy(&login[38], "early", 5);
    std::memcpy(&login[102], "secret-pw", 9);
    ASSERT_EQ(0, raw.send(login));
    ASSERT_TRUE(WaitFor([&] { return tree.log().find("recv cmd login user:early") != std::string::npos; }));

    QD3HANDLE a = nullptr;
    QD3HANDLE b = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", 6000, "", 0, &a));
    ASSERT_EQ(0, buffer_init("127.0.0.1", 6000, "127.0.0.2", 6002, &b));
    EXPECT_EQ(QueueOf(a), QueueOf(b));
    EXPECT_GT(QueueOf(a), 1);

    // Command 3, a message shorter than the head, one longer than the room
    // and an init without its body: each is skipped and the next init is
    // still answered.
    ASSERT_EQ(0, raw.send(ControlMessage(3, "127.0.0.1", 42)));
    ASSERT_EQ(0, raw.send(ControlMessage(1, "127.0.0.1", 20)));
    ASSERT_EQ(0, raw.send(ControlMessage(1, "127.0.0.1", 4000)));
    ASSERT_EQ(0, raw.send(ControlMessage(1, "127.0.0.1", 40)));
    ASSERT_EQ(0, raw.send(ControlMessage(2, "127.0.0.1", 100)));

    QD3HANDLE c = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.9", 6003, "", 0, &c));
    EXPECT_EQ(QueueOf(a), QueueOf(c));
    ASSERT_EQ(0, buffer_login(c, "operator", "pw-not-logged"));
    ASSERT_TRUE(WaitFor([&] { return tree.log().find("buffer_login SetUserPassWord user:operator") != std::string::npos; }))
        << tree.log();

    const std::string log = tree.log();
    EXPECT_EQ(1u, qdsvc::Count(log, "DataHandler thread start ip:127.0.0.1"));
    EXPECT_NE(std::string::npos, log.find("data handler ip changed old ip:127.0.0.1 new ip 127.0.0.9"));
    EXPECT_NE(std::string::npos, log.find("invalid cmd type 3"));
    EXPECT_NE(std::string::npos, log.find("APIConnector proccomm recv invalid msg len"));
    EXPECT_EQ(std::string::npos, log.find("SetUserPassWord start user:early"));
    EXPECT_EQ(std::string::npos, log.find("secret-pw"));
    EXPECT_EQ(std::string::npos, log.find("pw-not-logged"));

    for (QD3HANDLE h : {a, b, c})
        EXPECT_EQ(0, buffer_release(h));
    svc.type("q");
    EXPECT_EQ(0, ExitCode(svc.wait_exit())) << svc.output();
}

// A service killed while its collectors keep running comes back on the data
// queue they hold, with the host and login it had, before any new init.
TEST(ServiceProcess, RestartResumesTheDataQueue)
{
    ServiceTree tree("restart");
    ASSERT_TRUE(tree.ok());
    qdsim::SimConfigCentre cc("127.0.0.1");
    cc.addUser("op", "Secret1");
    tree.write_config();
    auto svc = std::make_unique<ServiceProcess>(tree, "first.txt");
    ASSERT_TRUE(svc->ready()) << svc->output();

    QD3HANDLE h = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", cc.port(), "", 0, &h));
    ASSERT_EQ(0, buffer_login(h, "op", "Secret1"));
    ASSERT_TRUE(WaitFor([&] { return tree.log().find("Connect 0") != std::string::npos; }));
    svc->signal(SIGKILL);
    ASSERT_NE(-1, svc->wait_exit());

    svc = std::make_unique<ServiceProcess>(tree, "second.txt");
    ASSERT_TRUE(svc->ready()) << svc->output();
    const std::string resumed = "resume data queue " + std::to_string(QueueOf(h)) + " for 127.0.0.1:" +
                                std::to_string(cc.port());
    ASSERT_TRUE(WaitFor([&] { return tree.log().find(resumed) != std::string::npos; })) << tree.log();
    ASSERT_TRUE(WaitFor([&] { return qdsvc::Count(tree.log(), "login, user op nRet 0") >= 2; }));

    // The collector writes on as before and the new service reads it.
    QD3Record r = Int32Record(5, 1700000100);
    uint32 id = 21;
    int32 err = -1;
    ProcCommHandle area = buffer_handle_object(h)->hProcComm;
    ASSERT_EQ(0, buffer_send_records(h, 1, &id, &r, &err));
    ASSERT_TRUE(WaitFor([&] { return proccomm_get_unused_block_percent(area) == 1.0; }));
    EXPECT_EQ(0, buffer_release(h));
    svc->type("q");
    EXPECT_EQ(0, ExitCode(svc->wait_exit())) << svc->output();
}

// The config centre moved to another port of the same host between two
// runs. The restarted service resumes the old address; the first collector
// naming the new port gets a handler for it, and both the records parked for
// the old address and those sent after the restart arrive.
TEST(ServiceProcess, RestartWithTheConfigCentreOnAnotherPortDelivers)
{
    qdsimtest::SimInstall sim;
    ServiceTree tree("newport");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    auto svc = std::make_unique<ServiceProcess>(tree, "first.txt");
    ASSERT_TRUE(svc->ready()) << svc->output();
    const uint32 tag = sim.Tag(0, 1);
    auto send = [&](QD3HANDLE h, int32 from) {
        std::vector<QD3Record> recs;
        std::vector<uint32> ids(10, tag);
        std::vector<int32> errs(10, -1);
        for (int32 i = 0; i < 10; ++i)
            recs.push_back(Int32Record(from + i, uint32(1700000000 + from + i)));
        return buffer_send_records(h, 10, ids.data(), recs.data(), errs.data());
    };
    QD3HANDLE h = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", sim.cc.port(), "", 0, &h));
    ASSERT_EQ(0, buffer_login(h, "op", "Secret1"));
    ASSERT_TRUE(WaitFor([&] { return tree.log().find("Connect 0") != std::string::npos; })) << tree.log();
    ASSERT_EQ(0, send(h, 0));
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(0).size() >= 10; }));

    // The node is away: these are parked for the old address at the stop.
    sim.dn[0]->down();
    ASSERT_EQ(0, send(h, 10));
    ASSERT_TRUE(WaitFor([&] { return tree.log().find("Send records to srv failed") != std::string::npos; }));
    svc->type("q");
    ASSERT_EQ(0, ExitCode(svc->wait_exit())) << svc->output();
    EXPECT_EQ(0, buffer_release(h));

    sim.cc.server().down();
    qdsim::SimConfigCentre moved("127.0.0.1");
    moved.addUser("op", "Secret1");
    for (int i = 0; i < 2; ++i) {
        proto::DataNode d;
        d.set_name("dn" + std::to_string(i));
        d.set_address("127.0.0.1");
        d.set_port(sim.dn[i]->port());
        ASSERT_EQ(sim.id[i], moved.addDataNode(d));
    }
    ASSERT_NE(sim.cc.port(), moved.port());
    sim.dn[0]->up();
    svc = std::make_unique<ServiceProcess>(tree, "second.txt");
    ASSERT_TRUE(svc->ready()) << svc->output();
    ASSERT_EQ(0, buffer_init("127.0.0.1", moved.port(), "", 0, &h));
    ASSERT_EQ(0, buffer_login(h, "op", "Secret1"));
    ASSERT_EQ(0, send(h, 20));
    auto distinct = [&] {
        std::vector<int32> v;
        for (const auto& g : sim.ReceivedBy(0))
            if (std::find(v.begin(), v.end(), g.value) == v.end())
                v.push_back(g.value);
        return v.size();
    };
    EXPECT_TRUE(WaitFor([&] { return distinct() >= 30; }, std::chrono::seconds(30)))
        << distinct() << " of 30 arrived\n" << tree.log();
    EXPECT_EQ(0, buffer_release(h));
    svc->type("q");
    EXPECT_EQ(0, ExitCode(svc->wait_exit())) << svc->output();
}

// The files of the tree but its log and the test's copy of the console, and
// those beside the shared areas that carry the tree's area name (its key
// file, its shared area).
std::set<std::string> FilesOf(const ServiceTree& tree)
{
    namespace fs = std::filesystem;
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tree.root()))
        if (e.path().string().rfind(tree.root() + "/log", 0) != 0 && e.path() != tree.root() + "/out.txt")
            out.insert(e.path().string());
    for (const auto& e : fs::directory_iterator("/dev/shm"))
        if (e.path().filename().string().find(tree.area()) != std::string::npos)
            out.insert(e.path().string());
    return out;
}

// A clean stop takes its single-instance key file away; a start that fails
// leaves nothing new behind but its log, before it has one and after.
TEST(ServiceProcess, StopAndFailedStartLeaveNoFilesOfTheirOwn)
{
    struct Case {
        const char* name;
        std::string path;    // below the tree's root
        std::string prefix;
        bool starts;
        std::string nameTail = "";  // after the tree's area name: a long name is hashed into its files' names
    };
    const std::vector<Case> cases = {
        {"clean stop", "/cache", "t", true},
        {"cache folder under a file", "/config/DE3Deziri.xml/cache", "t", false},
        {"cache file name too long", "/cache/new", std::string(240, 'p'), false},
        {"long area name, cache file name too long", "/cache/new", std::string(240, 'p'), false,
         std::string(200, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceTree tree("files");
        ASSERT_TRUE(tree.ok());
        tree.write("DE3Deziri.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <Buffer version=\"1.0\" name=\"" +
                                        tree.area() + c.nameTail + "\" memsizemb=\"16\">\n    <CacheFile Path=\"" + tree.root() +
                                        c.path + "\" Prefix=\"" + c.prefix +
                                        "\" SizeMb=\"8\"/>\n    <Send PeriodMs=\"100\" ConnTimeOutSec=\"2\" "
                                        "SendTimeOutSec=\"2\"/>\n  </Buffer>\n</Config>\n");
        const std::set<std::string> before = FilesOf(tree);
        ServiceProcess svc(tree);
        if (c.starts) {
            ASSERT_TRUE(svc.ready()) << svc.output();
            EXPECT_TRUE(std::filesystem::exists(SemaKeyPath(tree.area().c_str())));
            svc.type("q");
            ASSERT_EQ(0, ExitCode(svc.wait_exit())) << svc.output();
            std::set<std::string> after = FilesOf(tree);
            // The cache file and the shared area stay for the next start.
            EXPECT_EQ(1u, after.erase(tree.cache_file()));
            after.erase("/dev/shm/qdpc." + tree.area());
            EXPECT_EQ(before, after);
        } else {
            const int code = ExitCode(svc.wait_exit());
            EXPECT_NE(0, code) << svc.output();
            EXPECT_NE(-1, code);
            EXPECT_EQ(before, FilesOf(tree)) << svc.output();
        }
    }
}

}  // namespace
