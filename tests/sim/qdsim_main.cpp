// qdsim: runs a simulated installation (config centres and data nodes) and
// takes control lines on its standard input; see usage() below.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/sim_cc_alarm_groups.h"
#include "sim/sim_config_centre.h"
#include "sim/sim_dn_families.h"
#include "sim/sim_server.h"

namespace {

// Turns the command line into a list of servers and tags, builds one Node per server, then answers
// control lines on the main thread until a signal, "quit" or the end of input. Installation owns
// the nodes; its control() splits a line into words, finds the named node and calls into that
// node's server, config centre or data node families. A tag goes by its full qd3 id in the config
// centres and by the low 25 bits of that id in the data nodes' stores. Servers are built in
// command-line order, and the list of stores is complete before the centres' hooks receive it.
const char* const kUsage =
    "usage: qdsim [OPTION]...\n"
    "Runs simulated servers on loopback until SIGINT/SIGTERM, the control line\n"
    "\"quit\", or the end of standard input (when it is a pipe or terminal).\n"
    "\n"
    "Options (each server option may be repeated; PORT 0 picks a free port):\n"
    "  --dn IP:PORT[@N]   a data node (requests with the 6-byte client head),\n"
    "                     e.g. --dn 127.0.0.1:0; its number, the node part\n"
    "                     (ID >> 25) of the qd3 ids of its tags, is N (1..127)\n"
    "                     when given, else one above the --dn or --dn-ext\n"
    "                     before it (the first: 1); two data nodes of one\n"
    "                     number are a bad argument. E.g. --dn 127.0.0.1:0\n"
    "                     --dn 127.0.0.1:0@70 numbers them 1 and 70\n"
    "  --dn-ext IP:PORT[@N]\n"
    "                     a data node reached with the 9-byte extended head,\n"
    "                     numbered as --dn, e.g. --dn-ext 127.0.0.1:9000\n"
    "  --cc IP:PORT       a config centre, e.g. --cc 127.0.0.1:0\n"
    "  --cc-backup IP:PORT\n"
    "                     the backup of the config centre given just before: the\n"
    "                     two share users, catalogue and tags, the first is active,\n"
    "                     and taking it down makes the backup active\n"
    "                     e.g. --cc 127.0.0.1:0 --cc-backup 127.0.0.2:0\n"
    "  --tag ID:TYPE[:NAME]\n"
    "                     a tag of value type TYPE (0 int8, 1 int16, 2 int32,\n"
    "                     3 float32, 4 float64, 5 digital, 6 string, 7 blob), named\n"
    "                     NAME (default tag<ID>), in every config centre under ID;\n"
    "                     the data node numbered ID >> 25 (see --dn; catalogue\n"
    "                     each under its number) holds it under the local id\n"
    "                     ID & 0x1FFFFFF; ID >> 25 of 0: every data node holds\n"
    "                     it, e.g. --tag 33554433:2:flow (local id 1 on data\n"
    "                     node 1); a bad argument when ID & 0x1FFFFFF is 0, when\n"
    "                     no data node given is numbered ID >> 25, or when a\n"
    "                     data node that would hold it or a config centre holds\n"
    "                     a tag of that id or name\n"
    "  --help             this text\n"
    "\n"
    "For each server qdsim prints one line \"KIND IP PORT NAME\" (KIND dn, dn-ext,\n"
    "cc or cc-backup; NAME such as dn1 or cc2 is what control lines use), then\n"
    "\"ready\".\n"
    "\n"
    "What the servers answer:\n"
    "  data nodes      connection and redundancy, login, snapshots and history\n"
    "                  (save, query, interpolation, statistics), alarm and SPC\n"
    "                  records, marks and notifications, and the administration of\n"
    "                  tags, digital sets, collectors, security, OPC flags,\n"
    "                  statistics, calculated and SPC tags. Each data node\n"
    "                  keeps its own tags, and no add replaces one: a node's\n"
    "                  ids are its own (local ids), and a qd3 id reaches the\n"
    "                  tag its node holds under its local part. Ids of the\n"
    "                  added tags: a point tag added on the node (and a\n"
    "                  collector's status tag) gets the node's next id, above\n"
    "                  every id it has held and at most 0x1FFFFFF (a point tag\n"
    "                  added on a node with none left: 117052), so a tag given\n"
    "                  by --tag or \"tag\" (found by its name like any other)\n"
    "                  never has its id given again; a statistics, calculated\n"
    "                  or SPC tag keeps the id its add names when its family\n"
    "                  on that node has none such, else gets the family's\n"
    "                  next; an alarm tag keeps the id its add names (one\n"
    "                  held already: 117022)\n"
    "  config centres  redundancy status, text commands (read_cc_addr,\n"
    "                  read_version), login and passwords, current user and rights,\n"
    "                  the security administration (users, groups, authorisation\n"
    "                  items, resource groups and their tags, trusts, access rules,\n"
    "                  management security), alarm groups and their child tags,\n"
    "                  server time, the catalogue of data nodes, and tags: the\n"
    "                  point, alarm, statistics, calculated and SPC families (add,\n"
    "                  modify, read one, page) and the operations on tags of every\n"
    "                  class (delete, count, names, pages, properties, renames);\n"
    "                  a tag added there is created on the data node of qdsim\n"
    "                  that its catalogue entry names by address and port,\n"
    "                  under that node's next id (above every local id the\n"
    "                  centre or the node has given), and its qd3 id is\n"
    "                  node << 25 | that local id\n"
    "  Other commands are answered with 119999.\n"
    "\n"
    "Control lines on standard input, each answered with one line, \"ok\" (with\n"
    "a value where one is named) or \"error\" and the reason:\n"
    "  down NAME                 stop listening and close every connection\n"
    "                            e.g. down dn1\n"
    "  up NAME                   listen again on the same port, e.g. up dn1\n"
    "  error NAME CMD CODE [COUNT]\n"
    "                            answer the next COUNT (default 1, -1 until\n"
    "                            cleared) requests of command CMD (or \"any\")\n"
    "                            with result CODE, e.g. error dn1 17 117001 2\n"
    "  refusereg NAME COUNT [CODE]\n"
    "                            refuse the next COUNT (-1 until cleared)\n"
    "                            registrations of each kind (snapshot, value\n"
    "                            change, REST, alarm, SPC) on data node NAME\n"
    "                            with CODE (default 117001), e.g. refusereg dn1 2\n"
    "  delay NAME MS             delay every reply by MS ms (0 ends it)\n"
    "                            e.g. delay cc1 200\n"
    "  tag NAME ID TYPE [TAGNAME]\n"
    "                            add a tag (TYPE as for --tag) to data node NAME\n"
    "                            under the local id ID & 0x1FFFFFF and to every\n"
    "                            config centre under ID; ID >> 25 must be NAME's\n"
    "                            number (see --dn), and the local id not 0;\n"
    "                            refused when one of them holds a tag of that id\n"
    "                            or name, e.g. tag dn1 33554439 2 level (dn1\n"
    "                            data node 1: local id 7)\n"
    "  alarm NAME TAGID SEC [COUNT [PRIORITY]]\n"
    "                            make COUNT (default 1) alarm records of tag TAGID\n"
    "                            (a qd3 id: the node keeps its local part) on data\n"
    "                            node NAME, one a second from SEC (Unix\n"
    "                            seconds), priority 1..4 (default 1), neither\n"
    "                            acknowledged nor restored, e.g. alarm dn1 7 1700000000 3\n"
    "  snnotice NAME TAGID COUNT push COUNT snapshot changes of tag TAGID (a qd3 id:\n"
    "                            the node sends its local part) from data node NAME\n"
    "                            to every connection, the i-th (from 1) an INT32 of\n"
    "                            value i at second i, e.g. snnotice dn1 7 70000\n"
    "  snnotice NAME TAGID text TEXT\n"
    "                            push one STRING change of value TEXT at second 1\n"
    "                            (at most 999 bytes, as a stored string)\n"
    "  amnotice NAME TAGID COUNT push COUNT new-alarm notices of tag TAGID, the i-th\n"
    "                            started at second i with every field set (see\n"
    "                            noticeAlarm in the source), e.g. amnotice dn1 7 2\n"
    "  amgroup GROUP TAGID...    put alarm tags TAGID (qd3 ids) into alarm group\n"
    "                            GROUP on every data node, and make every config\n"
    "                            centre name the group's data nodes (TAGID >> 25)\n"
    "                            to a record query of the group, e.g. amgroup 40 7\n"
    "  haltcode NAME CODE        data node NAME answers interpolations in a halted\n"
    "                            stretch (after a record of quality 65535) with the\n"
    "                            per-record CODE (0 ends it), e.g. haltcode dn1 111153\n"
    "  nosnapshot NAME [CODE]    data node NAME answers a snapshot query of a tag\n"
    "                            without records with CODE (default 111154; it gives\n"
    "                            117003 until told), e.g. nosnapshot dn1\n"
    "  refusewhole NAME on|off   data node NAME refuses a tags-disorder save naming\n"
    "                            an unknown tag whole (117001, nothing stored);\n"
    "                            off: stores the known tags' records, e.g.\n"
    "                            refusewhole dn1 on\n"
    "  value NAME TAGID SEC MS QUALITY HEX\n"
    "                            put a value of tag TAGID (a qd3 id: the node keeps\n"
    "                            its local part) into data node NAME's history and,\n"
    "                            when latest, snapshot; HEX: the value's bytes as on\n"
    "                            the wire (little-endian; a string's or blob's\n"
    "                            without their length), e.g. value dn1 7 1700000000 0\n"
    "                            192 61620063\n"
    "  user NAME PASSWORD        add a user to every server, e.g. user admin secret\n"
    "  defaultnode CC NAME       tag adds that name no data node go to CC's\n"
    "                            catalogued node NAME, e.g. defaultnode cc1 node1\n"
    "  right USER ITEM LEVEL     a user's right on an authorisation item at every\n"
    "                            config centre, e.g. right admin tagAdmin 3\n"
    "  datanode CC NAME IP PORT [BAKIP BAKPORT] [ID]\n"
    "                            add a data node to config centre CC's catalogue\n"
    "                            under ID (1..127; default: one above every id\n"
    "                            it has listed; one it lists is refused), for a\n"
    "                            data node of qdsim its number (see --dn);\n"
    "                            answers \"ok ID\", e.g. datanode cc1 dn1 127.0.0.1 8001\n"
    "  amtag CC GROUP TAGID      put alarm tag TAGID under alarm group GROUP of\n"
    "                            config centre CC (the group's child tags),\n"
    "                            e.g. amtag cc1 1 7\n"
    "  received NAME [FIELD]...  what server NAME received since its last report:\n"
    "                            \"ok\" and one word per request in order, its\n"
    "                            FIELDs joined by ':' (cmd, the default: command\n"
    "                            code; val: the config-centre header value, the\n"
    "                            request's timeout; size: body bytes; body: the\n"
    "                            body in hex), e.g. received cc1 cmd val\n"
    "                            answers \"ok 400:5 450:5\"\n"
    "  text CC CMDTYPE [ANSWER]  config centre CC answers the text command CMDTYPE\n"
    "                            (read_version, read_cc_addr, ...) with ANSWER\n"
    "                            (empty when left out), e.g.\n"
    "                            text cc1 read_version tag_version=42;\n"
    "  time CC SEC MS            config centre CC's time stays at SEC s MS ms,\n"
    "                            e.g. time cc1 1700000000 250\n"
    "  quit                      stop every server and exit\n"
    "\n"
    "Exit status: 0 after a normal end, 1 when a server cannot listen, 2 for a\n"
    "bad argument.\n";

// Returns the exit status, so that main can report and leave in one statement. The message goes to
// stderr, which keeps stdout to the server lines, "ready" and the answers that a driving program
// reads.
int badArgument(const std::string& what)
{
    std::fprintf(stderr, "qdsim: bad argument: %s (see qdsim --help)\n", what.c_str());
    return 2;
}

bool splitAddress(const std::string& arg, std::string* ip, uint16_t* port)
{
    auto colon = arg.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    *ip = arg.substr(0, colon);
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would refuse a good port.
    errno = 0;
    unsigned long p = std::strtoul(arg.c_str() + colon + 1, &end, 10);
    if (end == arg.c_str() + colon + 1 || *end != '\0' || p > 65535 || errno != 0)
        return false;
    *port = uint16_t(p);
    return true;
}

// Whole-string integer in [lo, hi].
bool toInt(const std::string& s, long long lo, long long hi, long long* out)
{
    // strtoll reads an empty string as 0 with *end at the terminator, which would pass the test
    // below whenever 0 is in range.
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // Both the overflow of long long (errno) and the caller's range are refused, and *out is
    // written on success alone. Callers rely on that: a variable set to a default beforehand keeps
    // it when the number is refused or not given.
    if (*end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Hex digits, two a byte, into bytes.
bool fromHex(const std::string& h, qdsim::Bytes* out)
{
    // An odd count leaves half a byte, so it is refused before *out is touched.
    if (h.size() % 2 != 0)
        return false;
    // Gives 0 to 15 for a digit of either case and -1 for other characters, so one sign test below
    // catches a bad digit.
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        const int hi = digit(h[i]), lo = digit(h[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: "6a" gives 6 * 16 + 10 = 106. After a bad digit *out
        // keeps the bytes decoded so far, so its content counts only when the result is true.
        out->push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

// One server with the parts that answer for it. Which pointers are set tells the kind of server,
// and control() tests them before use: centre for cc and cc-backup, the members of families for dn
// and dn-ext. Members are destroyed in reverse order, so server, declared first, outlives the
// centre, pair and groups built on it. The pointers also let a Node move within a vector while
// references to the server and centre objects stay good.
struct Node {
    std::string kind;  // dn, dn-ext, cc, cc-backup
    std::unique_ptr<qdsim::SimServer> server;
    std::unique_ptr<qdsim::SimConfigCentre> centre;  // cc only
    std::unique_ptr<qdsim::SimPair> pair;             // cc-backup only
    std::unique_ptr<qdsim::CcAlarmGroups> groups;     // cc only
    qdsim::SimDataNodeFamilies families;             // dn only
    uint32_t number = 0;  // dn only: the node part of its tags' qd3 ids
};

// The answer of "received": the requests logged after the last report of
// this server, each as its fields joined by ':'.
class ReceivedReports {
public:
    // Reporting consumes: the sequence number of the last request reported is kept under the
    // server's name, and the next call starts after it. With requests 1 to 3 reported and 4 and 5
    // logged since, the next call gives two words, and one straight after that gives a bare "ok".
    std::string report(const qdsim::SimServer& s, const std::vector<std::string>& fields)
    {
        std::vector<std::string> want = fields.empty() ? std::vector<std::string>{"cmd"} : fields;
        // Checked before the position is read or moved, so a line with a misspelt field loses no
        // requests and can be sent again.
        for (const auto& f : want)
            if (f != "cmd" && f != "val" && f != "size" && f != "body")
                return "error unknown field " + f;
        // A name seen for the first time gets 0 from the map, which means nothing reported yet.
        // The reference lets the loop advance the stored position directly.
        uint64_t& last = last_[s.name()];
        std::string out = "ok";
        for (const qdsim::Request& r : s.requests()) {
            if (r.seq <= last)
                continue;
            last = r.seq;
            std::string word;
            for (const auto& f : want) {
                if (!word.empty())
                    word += ':';
                if (f == "cmd")
                    word += std::to_string(r.command);
                else if (f == "val")
                    word += std::to_string(r.val);
                else if (f == "size")
                    word += std::to_string(r.body.size());
                else
                    word += hex(r.body);
            }
            out += ' ' + word;
        }
        return out;
    }

private:
    // Two lower-case digits a byte, high half first, the reverse of fromHex: byte 106 gives "6a".
    static std::string hex(const qdsim::Bytes& b)
    {
        static const char digits[] = "0123456789abcdef";
        std::string h;
        for (uint8_t c : b) {
            h += digits[c >> 4];
            h += digits[c & 15];
        }
        return h;
    }
    // By server name, the sequence number of the last request reported.
    std::map<std::string, uint64_t> last_;
};

// A tag given by --tag or the control line "tag".
struct TagSpec {
    // The full qd3 id: 33554439 is data node 1 (id >> 25) and local id 7 (the low 25 bits). addTag
    // does the split.
    uint32_t id = 0;
    uint8_t type = 0;
    std::string name;
};

// A tag's id, value type and name (empty: the default name).
bool parseTag(const std::string& id, const std::string& type, const std::string& name, TagSpec* t)
{
    long long i = 0, y = 0;
    // The limits make the casts below exact. Id 0 is refused here, but an id whose low 25 bits are
    // 0, such as 33554432, passes and is left to addTag.
    if (!toInt(id, 1, UINT32_MAX, &i) || !toInt(type, 0, 7, &y))
        return false;
    t->id = uint32_t(i);
    t->type = uint8_t(y);
    t->name = name;
    return true;
}

// ID:TYPE[:NAME]; the name must not be empty when the colon is there.
bool parseTag(const std::string& s, TagSpec* t)
{
    // In "33554433:2:flow" the colons are at 8 and 10, so the id is the first 8 characters, the
    // type the 10 - 8 - 1 = 1 character between them, and the name the rest. Later colons belong
    // to the name: "1:2:a:b" names the tag "a:b".
    const size_t a = s.find(':');
    if (a == std::string::npos)
        return false;
    const size_t b = s.find(':', a + 1);
    if (b != std::string::npos && b + 1 == s.size())
        return false;
    // An empty name passed on from here means that none was given; addTag then makes the default.
    return parseTag(s.substr(0, a), s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1),
                    b == std::string::npos ? "" : s.substr(b + 1), t);
}

// The config centre's command naming the data nodes of an alarm group.
constexpr int32_t kCcCmdGroupNodes = 10;

// The i-th alarm of an "amnotice" line: every field set, each to a value of
// its own: times i, 10000 + i, 20000 + i, 30000 + i seconds with 1, 2, 3, 4
// ms; acknowledged 1, not restored, priority 3, acknowledgement type 2
// (automatic), alarm type 4; texts "<i>", "HI_0", "c<i>", "acker", "commentor".
qdsim::DnAlarmRecord noticeAlarm(uint32_t local, int32_t i)
{
    // The caller has already cut the tag id to its local part. For i = 2 the record starts at
    // second 2, ends at 10002, is acknowledged at 20002 and commented at 30002, so a field decoded
    // into the wrong place shows. The caller keeps i to 100000, far from overflowing 30000 + i.
    qdsim::DnAlarmRecord r;
    r.tagId = local;
    r.start = {i, 1};
    r.end = {10000 + i, 2};
    r.ack = {20000 + i, 3};
    r.comment = {30000 + i, 4};
    r.acked = 1;
    r.restored = 0;
    r.commented = 1;
    r.priority = 3;
    r.ackType = 2;
    r.alarmType = 4;
    r.srcValue = std::to_string(i);
    r.test = "HI_0";
    r.commentText = "c" + std::to_string(i);
    r.acker = "acker";
    r.commentor = "commentor";
    return r;
}

// A data node's address and store, where the config centres' hooks find
// the data node an entry of their catalogue names.
struct NodeStore {
    std::string ip;
    uint16_t port = 0;
    std::shared_ptr<qdsim::DnStore> store;
};
using NodeStores = std::vector<NodeStore>;

// Gives null when no data node of this run has the entry's address and port, which is an expected
// case: a catalogue may list nodes that qdsim does not run. Callers must test for it. The entry's
// backup address is not looked at.
std::shared_ptr<qdsim::DnStore> storeAt(const NodeStores& stores, const proto::DataNode& entry)
{
    for (const NodeStore& s : stores)
        if (s.ip == entry.address() && s.port == entry.port())
            return s.store;
    return nullptr;
}

// A tag added through the centre is created on the data node its catalogue
// entry names (when qdsim runs it), which gives the tag its local id, and
// leaves it when deleted.
void linkToDataNodes(qdsim::SimConfigCentre& centre, std::shared_ptr<const NodeStores> stores)
{
    // The hooks hold the list through a shared pointer of their own, so it lives as long as they
    // do. They read it without a lock, so it must not change once they are set.
    qdsim::SimCcTags::Hooks hooks;
    hooks.added = [stores](const qdsim::CcTag& t, const proto::DataNode& entry) {
        const uint32_t local = t.comm.tag_id() & qdsim::kCcLocalIdMask;
        std::shared_ptr<qdsim::DnStore> store = storeAt(*stores, entry);
        // With no store to ask, the local part that the centre chose stands.
        if (!store)
            return local;
        qdsim::SimTag st;
        st.name = t.comm.tag_name();
        st.type = uint8_t(t.comm.tag_type());
        st.tagClass = uint8_t(t.comm.tag_class());
        // The id returned by the store is the one the hook hands back to the centre, so that both
        // sides know the tag by the same local id. The centre's own choice goes along as an
        // argument, and the mask keeps the id within 25 bits.
        return store->newTagFrom(st, local, qdsim::kCcLocalIdMask);
    };
    hooks.deleted = [stores](uint32_t id, const proto::DataNode& entry) {
        // The store knows the tag by its local part, so the node part has to be masked off before
        // the removal.
        if (std::shared_ptr<qdsim::DnStore> store = storeAt(*stores, entry))
            store->removeTag(id & qdsim::kCcLocalIdMask);
    };
    centre.tags().setHooks(hooks);
}

// The servers of the run and what control lines share between them. Its vector of nodes is filled
// by main before the first control line and keeps its size until the end, so the Node pointers
// from find() and in addTag stay good meanwhile.
class Installation {
public:
    std::vector<Node> nodes;
    ReceivedReports reports;
    // Data nodes of each alarm group ("amgroup"), shared with the centres'
    // handlers.
    struct GroupNodes {
        // Guards the map below, which the main thread fills on "amgroup" while the config centres'
        // handlers read it.
        std::mutex mu;
        std::map<uint32_t, std::set<uint32_t>> nodes;
    };
    // Held by shared pointer because each handler set in amGroup keeps a copy, and so does not
    // depend on the lifetime of this object.
    std::shared_ptr<GroupNodes> groupNodes = std::make_shared<GroupNodes>();

    // A tag given by --tag (at: null) or by the "tag" line naming data node
    // at: every config centre gets it under its id (a backup shares its
    // host's store), and the data nodes that hold it under its local part:
    // at, or else the data node numbered the id's node part (0, on the
    // command line only: every data node).
    // Added nowhere, with the answer saying why, when it could not be told
    // apart from a tag held: its id or name held on a data node that would
    // hold it, or by a centre (which refuses a name held anywhere in the
    // installation); or when no qd3 id would reach it there: a local part
    // of 0, a node part other than at's number (0 included), or one no
    // data node given has.
    std::string addTag(const TagSpec& t, Node* at)
    {
        const std::string id = std::to_string(t.id);
        const uint32_t node = t.id >> 25;
        qdsim::SimTag st;
        // For id 33554439 the node part is 1 and the data node stores local id 7. The default name
        // is made from the full id, "tag33554439", so tags with the same local part on two nodes
        // get different names.
        st.id = t.id & qdsim::kCcLocalIdMask;
        st.type = t.type;
        st.name = t.name.empty() ? "tag" + id : t.name;
        if (st.id == 0)
            return "error tag " + id + " has local id 0, which no qd3 id reaches";
        std::vector<Node*> holders;
        if (at != nullptr) {
            // Data nodes are numbered from 1, so an id with node part 0 is refused here as well:
            // "tag dn1 7 2" fails, while "--tag 7:2" is allowed and goes to the other branch.
            if (node != at->number)
                return "error tag " + id + " is of data node " + std::to_string(node) + ", " + at->server->name() +
                       " is data node " + std::to_string(at->number);
            holders.push_back(at);
        } else {
            // Config centres have no store and are passed over. Node part 0 takes every data node;
            // otherwise the one with that number, as main lets no two share one.
            for (auto& n : nodes)
                if (n.families.store && (node == 0 || n.number == node))
                    holders.push_back(&n);
            // With node part 0 an empty list is no error: in a run of config centres alone, the
            // tag is put in the centres.
            if (node != 0 && holders.empty())
                return "error tag " + id + " is of data node " + std::to_string(node) + ", which is not given";
        }
        const auto held = [](const Node& n, uint32_t heldId) {
            return "error " + n.server->name() + " holds tag " + std::to_string(heldId) + " already";
        };
        const auto named = [&st](const Node& n) {
            return "error " + n.server->name() + " holds a tag named " + st.name + " already";
        };
        qdsim::SimTag onNode;
        qdsim::CcTag inCentre;
        // Looks at all holders and centres before the first change, so a clash found in these two
        // loops leaves the installation as it was. The two records are there to receive what the
        // lookups return; their content is not used.
        for (Node* n : holders) {
            if (n->families.store->tag(st.id, &onNode))
                return held(*n, st.id);
            // tagId gives 0 for a name it does not know, which cannot be mistaken for a tag
            // because local id 0 was refused above.
            if (n->families.store->tagId(st.name) != 0)
                return named(*n);
        }
        for (auto& n : nodes) {
            if (n.kind != "cc")
                continue;
            // The centre is asked for the full id, not the local part: tags 33554439 and 67108871
            // are both local id 7, on nodes 1 and 2, and may stand side by side in a centre.
            if (n.centre->tags().tag(t.id, &inCentre))
                return held(n, t.id);
            if (n.centre->tags().tagNamed(st.name, &inCentre))
                return named(n);
        }
        for (Node* n : holders)
            if (!n->families.store->addTagIfFree(st))  // taken by an add since the look above
                return held(*n, st.id);
        for (auto& n : nodes)
            if (n.kind == "cc")
                n.centre->tags().put(t.id, t.type, st.name);
        return "ok";
    }

    // The caller has checked that there are at least three words, so a group and one tag id are
    // present. Repeated lines for one group add to its data nodes; nothing here takes a node out
    // again.
    std::string amGroup(const std::vector<std::string>& w)
    {
        long long group = 0, id = 0;
        if (!toInt(w[1], 1, UINT32_MAX, &group))
            return "error bad group " + w[1];
        // The whole line is parsed before anything is stored, so a bad id at its end leaves the
        // group unchanged.
        std::vector<uint32_t> ids;
        for (size_t i = 2; i < w.size(); ++i) {
            if (!toInt(w[i], 1, UINT32_MAX, &id))
                return "error bad tag id " + w[i];
            ids.push_back(uint32_t(id));
        }
        {
            // The lock covers the map alone and is released before the loop over the servers. For
            // tags 33554439 and 67108865 the group gets data nodes 1 and 2; the set drops repeats.
            std::lock_guard<std::mutex> lk(groupNodes->mu);
            for (uint32_t t : ids)
                groupNodes->nodes[uint32_t(group)].insert(t >> 25);
        }
        for (auto& n : nodes) {
            if (n.families.alarms) {
                // The tags go to each data node whatever their node part, and under the local id:
                // a node knows 33554439 as 7.
                for (uint32_t t : ids) {
                    qdsim::SimAlarmTag tag;
                    tag.id = t & qdsim::kCcLocalIdMask;
                    tag.group = uint32_t(group);
                    n.families.alarms->addAlarmTag(tag);
                }
            } else if (n.centre) {
                // A copy of the shared pointer for the handler to keep. The handler is set again
                // on each "amgroup" line, which changes nothing in its answer since it reads the
                // shared map when asked.
                auto st = groupNodes;
                n.centre->serve<proto::QueryGroupChildCondition, proto::VecUint32>(
                    kCcCmdGroupNodes, [st](const proto::QueryGroupChildCondition& in, proto::VecUint32& out) {
                        // A group that no line has named gets an empty set from the map and so an
                        // answer without members, still with result 0. The set is ordered, so the
                        // numbers come in ascending order.
                        std::lock_guard<std::mutex> lk(st->mu);
                        for (uint32_t node : st->nodes[in.group()])
                            out.add_member()->set_value(node);
                        return 0;
                    });
            }
        }
        return "ok";
    }

    // Names are those printed at the start, such as dn1. Gives null for an unknown one.
    Node* find(const std::string& name)
    {
        for (auto& n : nodes)
            if (n.server->name() == name)
                return &n;
        return nullptr;
    }

    // One control line; returns the answer line. *quit is set by "quit".
    std::string control(const std::string& line, bool* quit)
    {
        // Words are split at white space, so no name, password or text can hold a blank, and runs
        // of blanks count as one.
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;)
            w.push_back(s);
        if (w.empty())
            return "error empty line";
        const std::string& verb = w[0];
        if (verb == "quit" && w.size() == 1) {
            *quit = true;
            return "ok";
        }
        // The verbs down to "right" name no server in their first argument, so they have to be
        // matched before the lookup below. With a wrong number of words they fall through to it,
        // and the answer then speaks of a missing server: "user admin" gives "error no server
        // named admin".
        if (verb == "user" && w.size() == 3) {
            for (auto& n : nodes) {
                if (n.centre)
                    n.centre->addUser(w[1], w[2]);
                if (n.families.store)
                    n.families.store->addUser(w[1], w[2]);
            }
            return "ok";
        }
        if (verb == "amgroup" && w.size() >= 3)
            return amGroup(w);
        if (verb == "right" && w.size() == 4) {
            long long level = 0;
            if (!toInt(w[3], 0, UINT32_MAX, &level))
                return "error bad level " + w[3];
            // Both config centres of a pair are told, as both have a centre; data nodes are passed
            // over.
            for (auto& n : nodes)
                if (n.centre)
                    n.centre->setRight(w[1], w[2], uint32_t(level));
            return "ok";
        }
        if (w.size() < 2)
            return "error unknown or incomplete line: " + line;
        Node* n = find(w[1]);
        if (n == nullptr)
            return "error no server named " + w[1];
        qdsim::SimServer& s = *n->server;
        // Scratch numbers for the verbs below. c starts at 1, the count that applies when "error",
        // "alarm" and the like leave theirs out.
        long long a = 0, b = 0, c = 1;
        if (verb == "down" && w.size() == 2) {
            s.down();
            return "ok";
        }
        if (verb == "up" && w.size() == 2) {
            try {
                // Listening again can fail, for example when another program has taken the port.
                // The exception becomes an answer here, so the run goes on and the line can be
                // sent again.
                s.up();
            } catch (const std::exception& e) {
                return std::string("error ") + e.what();
            }
            return "ok";
        }
        if (verb == "error" && (w.size() == 4 || w.size() == 5)) {
            if (w[2] == "any")
                a = qdsim::kAnyCommand;
            else if (!toInt(w[2], 0, INT32_MAX, &a))
                return "error bad command code " + w[2];
            // The full int32 range is let through, negative codes included, so that a test can
            // have a client see codes outside the usual ones.
            if (!toInt(w[3], INT32_MIN, INT32_MAX, &b))
                return "error bad result code " + w[3];
            // Count 0 is refused, while -1 means until cleared. "error dn1 17 117001 2" injects
            // code 117001 for the next 2 requests of command 17; without the 2 it would be 1.
            if (w.size() == 5 && (!toInt(w[4], -1, INT32_MAX, &c) || c == 0))
                return "error bad count " + w[4];
            s.injectResult(int32_t(a), int32_t(b), int(c));
            return "ok";
        }
        if (verb == "refusereg" && (w.size() == 3 || w.size() == 4)) {
            // The history family exists on data nodes alone, so its absence tells a config centre.
            // The data node verbs below test history or alarms in the same way.
            if (!n->families.history)
                return "error " + w[1] + " is not a data node";
            // The default must be set before the test below, which overwrites b only when a fourth
            // word holds a good code.
            b = qdsim::kDnErrTagNotFound;
            if (!toInt(w[2], -1, INT32_MAX, &c) || c == 0 || (w.size() == 4 && !toInt(w[3], 1, 999999, &b)))
                return "error bad refusereg line: " + line;
            qdsim::refuseRegistrations(s, int(c), int32_t(b));
            return "ok";
        }
        if (verb == "delay" && w.size() == 3) {
            if (!toInt(w[2], 0, 3600000, &a))
                return "error bad delay " + w[2];
            // The count goes with the delay: -1 keeps it for every later reply, and 0 ends it when
            // the delay is 0 ms.
            s.delayReplies(qdsim::kAnyCommand, std::chrono::milliseconds(a), a > 0 ? -1 : 0);
            return "ok";
        }
        if (verb == "tag" && (w.size() == 4 || w.size() == 5)) {
            if (n->centre)
                return "error " + w[1] + " keeps no tags";
            TagSpec t;
            // A missing name is passed as empty, for which addTag makes the default name.
            if (!parseTag(w[2], w[3], w.size() == 5 ? w[4] : "", &t))
                return "error bad tag id or type";
            return addTag(t, n);
        }
        if (verb == "alarm" && w.size() >= 4 && w.size() <= 6) {
            if (!n->families.alarms)
                return "error " + w[1] + " is not a data node";
            long long sec = 0, prio = 1;
            // "alarm dn1 7 1700000000 3" makes starts 1700000000, 1700000001 and 1700000002 with
            // values "1", "2" and "3". The sum is taken in long long, so it cannot wrap itself:
            // second 2147483647 is accepted with count 1 and refused with count 2.
            if (!toInt(w[2], 1, UINT32_MAX, &a) || !toInt(w[3], 0, INT32_MAX, &sec) ||
                (w.size() >= 5 && !toInt(w[4], 1, 100000, &c)) || (w.size() == 6 && !toInt(w[5], 1, 4, &prio)) ||
                sec + c - 1 > INT32_MAX)  // the last start must not wrap
                return "error bad alarm line: " + line;
            for (long long i = 0; i < c; ++i) {
                qdsim::DnAlarmRecord r;
                r.tagId = uint32_t(a) & qdsim::kCcLocalIdMask;  // what the node knows it by
                r.start.sec = int32_t(sec + i);
                r.priority = uint8_t(prio);
                r.alarmType = 1;
                r.srcValue = std::to_string(i + 1);
                r.test = "HI_0";
                n->families.alarms->addAlarm(r);
            }
            return "ok";
        }
        if (verb == "snnotice" && (w.size() == 4 || (w.size() == 5 && w[3] == "text"))) {
            if (!n->families.history)
                return "error " + w[1] + " is not a data node";
            // With four words the last must be a count, so "text" without its TEXT is refused as a
            // bad number. The limit of 10000000 also keeps i within the int32 used for both value
            // and second.
            if (!toInt(w[2], 1, UINT32_MAX, &a) || (w.size() == 4 && !toInt(w[3], 1, 10000000, &c)))
                return "error bad snnotice line: " + line;
            const uint32_t local = uint32_t(a) & qdsim::kCcLocalIdMask;
            if (w.size() == 5) {
                // The NUL is part of the value sent and counts towards the limit below: 999
                // characters make 1000 bytes and pass, 1000 characters are refused.
                const std::string text = w[4] + std::string(1, '\0');
                // As long as a stored string may be: the entry's u16 lengths
                // must not wrap.
                if (text.size() > 1000)
                    return "error text over 1000 bytes with its NUL";
                s.notifyDataNode(qdsim::kDnNotifySnapshot,
                                 qdsim::dnSnapshotEntry(local, 1, 0, 0, 6, qdsim::dnStrBlobValue(text)));
                return "ok";
            }
            // Notices of up to 1000 changes each.
            for (long long first = 1; first <= c; first += 1000) {
                qdsim::ByteWriter body;
                // The inner loop stops at the batch or the count, whichever comes first: 2500
                // changes go out as 1 to 1000, 1001 to 2000 and 2001 to 2500. Second and value
                // both follow i, so a receiver can tell a lost or reordered change across batches.
                for (long long i = first; i < first + 1000 && i <= c; ++i)
                    body.bytes(qdsim::dnSnapshotEntry(local, int32_t(i), 0, 0, 2, qdsim::dnInt32Value(int32_t(i))));
                s.notifyDataNode(qdsim::kDnNotifySnapshot, body.take());
            }
            return "ok";
        }
        if (verb == "amnotice" && w.size() == 4) {
            if (!n->families.alarms)
                return "error " + w[1] + " is not a data node";
            if (!toInt(w[2], 1, UINT32_MAX, &a) || !toInt(w[3], 1, 100000, &c))
                return "error bad amnotice line: " + line;
            // One notice per alarm, unlike the snapshot changes above, which share a body.
            for (long long i = 1; i <= c; ++i)
                s.notifyDataNode(qdsim::kDnNotifyAlarm,
                                 qdsim::dnAlarmNotifyBody(0, noticeAlarm(uint32_t(a) & qdsim::kCcLocalIdMask, int32_t(i))));
            return "ok";
        }
        if (verb == "haltcode" && w.size() == 3) {
            if (!n->families.history)
                return "error " + w[1] + " is not a data node";
            if (!toInt(w[2], 0, 999999, &a))
                return "error bad code " + w[2];
            n->families.history->setHaltInterpCode(int32_t(a));
            return "ok";
        }
        if (verb == "nosnapshot" && (w.size() == 2 || w.size() == 3)) {
            if (!n->families.history)
                return "error " + w[1] + " is not a data node";
            // The default comes first; toInt replaces it when a code is given and good.
            a = qdsim::kDnErrNoSnapshotRecord;
            if (w.size() == 3 && !toInt(w[2], 1, 999999, &a))
                return "error bad code " + w[2];
            n->families.history->setNoSnapshotCode(int32_t(a));
            return "ok";
        }
        if (verb == "refusewhole" && w.size() == 3) {
            if (!n->families.history)
                return "error " + w[1] + " is not a data node";
            if (w[2] != "on" && w[2] != "off")
                return "error bad refusewhole line: " + line;
            n->families.history->refuseWholeSaveOnUnknownTag(w[2] == "on");
            return "ok";
        }
        if (verb == "value" && w.size() == 7) {
            if (!n->families.history)
                return "error " + w[1] + " is not a data node";
            long long sec = 0, ms = 0, quality = 0;
            qdsim::Bytes raw;
            // Negative seconds, before 1970, are accepted. The limits on milliseconds and quality
            // make the casts to int16_t and uint16_t below exact.
            if (!toInt(w[2], 1, UINT32_MAX, &a) || !toInt(w[3], INT32_MIN, INT32_MAX, &sec) ||
                !toInt(w[4], 0, 999, &ms) || !toInt(w[5], 0, 65535, &quality) || !fromHex(w[6], &raw))
                return "error bad value line: " + line;
            // The value's size is judged by the history, which knows the tag's type: false covers
            // an unknown tag as well as bytes that do not fit.
            if (!n->families.history->putValue(uint32_t(a) & qdsim::kCcLocalIdMask, int32_t(sec), int16_t(ms),
                                               uint16_t(quality), raw))
                return "error tag " + w[2] + " unknown or value not of its type";
            return "ok";
        }
        if (verb == "amtag" && w.size() == 4) {
            // Alarm groups are made for a "cc" alone, so the line has to name that one and not its
            // backup.
            if (!n->groups)
                return "error " + w[1] + " is not a config centre";
            if (!toInt(w[2], 0, UINT32_MAX, &a) || !toInt(w[3], 1, UINT32_MAX, &b))
                return "error bad group or tag " + w[2] + " " + w[3];
            // The tag keeps its full qd3 id here, unlike in the data node verbs: a config centre
            // has to know which data node a tag belongs to.
            n->groups->addTag(uint32_t(a), qdsim::kCcChildAlarmTag, uint32_t(b));
            return "ok";
        }
        // There are at least two words at this point, so the range is valid; with exactly two it
        // is empty, and report() takes "cmd".
        if (verb == "received")
            return reports.report(s, std::vector<std::string>(w.begin() + 2, w.end()));
        if (verb == "text" && (w.size() == 3 || w.size() == 4)) {
            if (!n->centre)
                return "error " + w[1] + " is not a config centre";
            const std::string answer = w.size() == 4 ? w[3] : std::string();
            // The answer is captured by value because the handler is called long after the words
            // of this line are gone. Being one word, it cannot hold blanks.
            n->centre->setTextCommand(w[2], [answer](const std::string&, std::string& out) {
                out = answer;
                return 0;
            });
            return "ok";
        }
        if (verb == "defaultnode" && w.size() == 3) {
            if (!n->centre)
                return "error " + w[1] + " is not a config centre";
            n->centre->tags().setDefaultNode(w[2]);
            return "ok";
        }
        if (verb == "time" && w.size() == 4) {
            if (!n->centre)
                return "error " + w[1] + " is not a config centre";
            if (!toInt(w[2], INT32_MIN, INT32_MAX, &a) || !toInt(w[3], 0, 999, &b))
                return "error bad time " + w[2] + " " + w[3];
            n->centre->setServerTime(int32_t(a), int16_t(b));
            return "ok";
        }
        if (verb == "datanode" && w.size() >= 5 && w.size() <= 8) {
            if (!n->centre)
                return "error " + w[1] + " is not a config centre";
            // The number of words tells the form: 5 has neither backup nor id, 6 an id, 7 a backup
            // address and port, 8 both. So 7 or more means a backup, and an even number means that
            // the last word is the id.
            proto::DataNode d;
            d.set_name(w[2]);
            d.set_address(w[3]);
            if (!toInt(w[4], 1, 65535, &a))
                return "error bad port " + w[4];
            d.set_port(int32_t(a));
            if (w.size() >= 7) {
                if (!toInt(w[6], 1, 65535, &b))
                    return "error bad port " + w[6];
                d.set_bak_address(w[5]);
                d.set_bak_port(int32_t(b));
            }
            if (w.size() % 2 == 0) {
                // The node part of a qd3 id has 7 bits; two entries of one
                // id would leave an id's node to chance.
                if (!toInt(w.back(), 1, 127, &c))
                    return "error bad data node id " + w.back() + " (1..127)";
                // Looked up before the entry is added, so a refused line leaves the catalogue as
                // it was.
                for (const proto::DataNode& listed : n->centre->dataNodes())
                    if (listed.id() == uint32_t(c))
                        return "error " + w[1] + " lists data node " + std::to_string(c) + " already";
                d.set_id(uint32_t(c));
            }
            // Without an ID word the id is still unset, and the centre chooses it. The answer
            // gives the id that addDataNode returns, which the caller needs to form the qd3 ids of
            // tags on that node.
            return "ok " + std::to_string(n->centre->addDataNode(d));
        }
        return "error unknown or incomplete line: " + line;
    }
};

// A pipe: main polls the read end [0] together with standard input, so a signal and a control line
// can be awaited in one call.
int g_wake[2] = {-1, -1};  // written by the signal thread

}  // namespace

// Parses all arguments first, then builds the servers, links centres to data nodes, adds the given
// tags, announces the servers and serves control lines. The order matters: hooks need the real
// ports, and tags need the nodes that hold them.
int main(int argc, char** argv)
{
    // Signals are taken by sigwait on a thread of their own.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Has to come before the servers are built, because a new thread inherits the mask of the one
    // that starts it. A thread started earlier would have the signals unblocked, and SIGINT could
    // then end the process there by its default action.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Installation inst;
    // A server as asked for, kept until the whole command line has been read, so that a bad option
    // later on is reported before any server listens.
    struct Wanted {
        std::string kind;
        qdsim::SimServer::Options options;
        uint32_t number = 0;  // a data node's
    };
    std::vector<Wanted> wanted;
    std::vector<TagSpec> givenTags;
    std::set<uint32_t> numbers;  // of the data nodes so far
    // The number of the data node before, given or counted; 0 makes the first one 1.
    uint32_t lastNumber = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt != "--tag" && opt != "--dn" && opt != "--cc" && opt != "--dn-ext" && opt != "--cc-backup")
            return badArgument(opt);
        if (i + 1 >= argc)
            return badArgument(opt + " needs a value");
        const std::string value = argv[++i];
        if (opt == "--tag") {
            TagSpec t;
            if (!parseTag(value, &t))
                return badArgument(opt + " " + value);
            // Kept for later because a --tag may stand before the --dn that holds it.
            givenTags.push_back(t);
            continue;
        }
        // Looks at the server given last, so a backup cannot follow a data node or another backup.
        // The building loop relies on this when it takes the last node as the host.
        if (opt == "--cc-backup" && (wanted.empty() || wanted.back().kind != "cc"))
            return badArgument(opt + " must follow --cc");
        Wanted w;
        w.kind = opt.substr(2);
        std::string address = value;
        if (opt == "--dn" || opt == "--dn-ext") {
            // A node part has 7 bits; 0 is no node's.
            const size_t at = value.find('@');
            // One above the last data node, even when that one had its number given: "--dn A --dn
            // B@70 --dn C" gives 1, 70 and 71. After @127 the next would be 128 and needs a number
            // of its own.
            long long number = lastNumber + 1;
            if (at != std::string::npos) {
                // The number is cut off here, since splitAddress would take "0@70" for a bad port.
                address = value.substr(0, at);
                if (!toInt(value.substr(at + 1), 1, 127, &number))
                    return badArgument(opt + " " + value + ": a data node's number is 1..127");
            } else if (number > 127) {
                return badArgument(opt + " " + value + ": numbered " + std::to_string(number) + ", past 127");
            }
            // insert tells whether the number was new. Counting can also meet one in use: "--dn
            // A@5 --dn B@4 --dn C" counts C as 5 and is refused.
            if (!numbers.insert(uint32_t(number)).second)
                return badArgument(opt + " " + value + ": a data node numbered " + std::to_string(number) +
                                   " is given already");
            w.number = lastNumber = uint32_t(number);
        }
        if (!splitAddress(address, &w.options.ip, &w.options.port))
            return badArgument(opt + " " + value);
        w.options.protocol =
            opt == "--cc" || opt == "--cc-backup" ? qdsim::Protocol::ConfigCentre : qdsim::Protocol::DataNode;
        w.options.dnHead = opt == "--dn-ext" ? qdsim::DnHead::Extended9 : qdsim::DnHead::Client6;
        wanted.push_back(w);
    }
    if (wanted.empty())
        return badArgument("no server given");

    for (auto& w : wanted) {
        Node n;
        n.kind = w.kind;
        n.number = w.number;
        try {
            // The constructor throws when the server cannot listen, which ends the program with
            // status 1, apart from the 2 of a bad argument.
            n.server = std::make_unique<qdsim::SimServer>(w.options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qdsim: %s\n", e.what());
            return 1;
        }
        n.server->setLogLimit(10000);  // a long run must not grow without end
        if (w.kind == "cc-backup") {
            // The host is the node pushed just before, as the parsing made sure. The centre and
            // the pair are given the host's objects on the heap, not the Node itself, which may
            // move when the vector grows below.
            Node& host = inst.nodes.back();
            n.centre = std::make_unique<qdsim::SimConfigCentre>(*n.server, *host.centre);
            n.pair = std::make_unique<qdsim::SimPair>(*host.server, *n.server);
            n.pair->autoSwitch(true);
        } else if (w.options.protocol == qdsim::Protocol::ConfigCentre) {
            n.centre = std::make_unique<qdsim::SimConfigCentre>(*n.server);
            n.centre->security().setDecodedLimit(10000);  // as the request log
            n.groups = std::make_unique<qdsim::CcAlarmGroups>(*n.centre);
        } else {
            n.families = qdsim::SimDataNodeFamilies::install(*n.server);
        }
        inst.nodes.push_back(std::move(n));
    }
    // Built once all servers are listening, because a port given as 0 has its real value from then
    // on, and catalogue entries are matched by that value.
    auto stores = std::make_shared<NodeStores>();
    for (auto& n : inst.nodes)
        if (n.families.store)
            stores->push_back({n.server->ip(), n.server->port(), n.families.store});
    // A backup is passed over because it shares the tags of its host, whose hooks serve both.
    for (auto& n : inst.nodes)
        if (n.kind == "cc")
            linkToDataNodes(*n.centre, stores);
    for (const TagSpec& t : givenTags) {
        const std::string answer = inst.addTag(t, nullptr);
        // An answer starts with "error " or is "ok", so cutting 6 characters leaves the bare
        // reason for the message.
        if (answer != "ok")
            return badArgument("--tag " + std::to_string(t.id) + ": " + answer.substr(6));
    }
    // Prints the port in use, not the one asked for, so a caller that gave port 0 learns where to
    // connect.
    for (auto& n : inst.nodes)
        std::printf("%s %s %u %s\n", n.kind.c_str(), n.server->ip().c_str(), unsigned(n.server->port()),
                    n.server->name().c_str());
    std::printf("ready\n");
    // On a pipe stdout is fully buffered; without the flush a program waiting for "ready" would
    // wait for ever.
    std::fflush(stdout);

    if (::pipe(g_wake) != 0)
        return 1;
    // Started after the pipe exists, since it writes to it. Detached because a run ended by "quit"
    // leaves it waiting in sigwait with nothing to wake it. The signal set is captured by value,
    // so the thread does not depend on main's variables.
    std::thread([stop] {
        int sig = 0;
        sigwait(&stop, &sig);
        (void)!::write(g_wake[1], "x", 1);
    }).detach();

    // Standard input is watched only when it can end (a pipe, socket or
    // terminal): /dev/null would end the run at once.
    struct stat st {};
    // A regular file is left unwatched too, so with input redirected from one its lines are not
    // read and the run lasts until a signal.
    const bool watchInput = fstat(STDIN_FILENO, &st) == 0 &&
                            (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO));
    std::string pending;
    bool quit = false;
    while (!quit) {
        // poll skips an entry whose descriptor is negative and sets its revents to 0, so the same
        // code serves a run without watched input.
        pollfd p[2] = {{g_wake[0], POLLIN, 0}, {watchInput ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The byte is left in the pipe, as the loop ends here. The signal is looked at before the
        // input, so control lines that arrive along with it are not carried out.
        if (p[0].revents)
            break;
        if (!p[1].revents)
            continue;
        char buf[4096];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the end of standard input ends the run
        // A read may end in the middle of a line or bring several, so bytes collect here until a
        // newline comes. A last line without its newline is not carried out when the input ends.
        pending.append(buf, size_t(n));
        // After "quit" the rest of the buffer is left alone, so lines sent behind it get no
        // answer.
        for (size_t eol; !quit && (eol = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            // Lets lines ending in CR LF work; otherwise the CR could stay on a line whose words
            // are split elsewhere.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The answer to "quit" is printed as well, because the flag is looked at after the
            // print. Each answer is flushed at once, since the sender may wait for it before its
            // next line.
            std::printf("%s\n", inst.control(line, &quit).c_str());
            std::fflush(stdout);
        }
    }
    // Newest first: a backup's pair refers to its host's server.
    while (!inst.nodes.empty())
        inst.nodes.pop_back();
    return 0;
}
