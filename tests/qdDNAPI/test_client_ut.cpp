// Server information, settings, alarm registration, forwarding configuration
// and archive closing against simulated data nodes.
// ctest-label: sim
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ut_fixture.h"

using namespace qdsim;

namespace {

// Gives each setting its own value, so a reply field read from the wrong place shows up as a wrong
// number. ServerInformationIsRead compares these values one by one, so a change here has to be
// matched there. Socket 5 is the one entry with statistics, which lets a query for another socket
// be refused.
void fillNode(DnUtility& u)
{
    u.serverTimeMs = 1700000000123LL;
    // Cut to 32 bits this would read 705032704 (5000000000 - 4294967296), so the check on the
    // received value catches a narrowed counter.
    u.netIn = 5000000000LL;  // beyond 32 bits
    u.netOut = 77;
    // Two clients with two sockets and one: a reader that takes a wrong socket count for the first
    // would start the second at the wrong byte.
    u.clients = {{0x0A00A8C0u, "00-11-22-33-44-55", {5, 6}}, {0x0B00A8C0u, "AA-BB", {9}}};
    u.sockets[5] = {100, 42, 200, "operator"};
    u.cfg.port = 5673;
    u.cfg.archFileSizeMB = 256;
    u.cfg.archFileNum = 12;
    u.cfg.seqFileSizeMB = 64;
    u.cfg.seqFlushSec = 3;
    u.cfg.autoDisconn = true;
    u.cfg.autoDisconnSec = 600;
    u.cfg.sysInfoCollect = false;
    u.cfg.sysInfoSec = 30;
    u.cfg.discardFuture = true;
    u.cfg.discardFutureSec = 5;
    u.cfg.machineTimeMs = 1700000000999LL;
    u.cfg.version = "v3.1.4";
    u.capacity = {3, 12, 600, 512};
}

// Works in two halves: the calls first read back what fillNode stored, then the node's log is
// searched for the bytes each call sent. Only the last request of a command is compared, so the
// order of calls in the first half matters to the table at the end.
TEST(ClientUtInfo, ServerInformationIsRead)
{
    UtNode node;
    fillNode(*node.util);
    UtConn c(node);

    int64 nTime = 0;
    EXPECT_EQ(nt_get_server_current_time(c.h, &nTime), 0);
    EXPECT_EQ(nTime, 1700000000123LL);

    int64 nIn = 0, nOut = 0;
    EXPECT_EQ(ut_query_netmgr_netinfo(c.h, &nIn, &nOut), 0);
    EXPECT_EQ(nIn, 5000000000LL);
    EXPECT_EQ(nOut, 77);

    int32 nClients = 0;
    EXPECT_EQ(nt_get_all_client_num(c.h, &nClients), 0);
    EXPECT_EQ(nClients, 2);

    // Room for exactly the two clients counted above. The same number is passed to the call as the
    // capacity.
    QDClientConnInfo infos[2];
    memset(infos, 0, sizeof(infos));
    EXPECT_EQ(nt_get_all_client_info(c.h, infos, 2), 0);
    EXPECT_EQ(infos[0].nClientIp, 0x0A00A8C0u);
    EXPECT_STREQ(infos[0].szMac, "00-11-22-33-44-55");
    // An ASSERT, because the next line reads the second socket, which means something only if two
    // were delivered.
    ASSERT_EQ(infos[0].nSocketNum, 2);
    EXPECT_EQ(infos[0].nSocket[1], 6);
    EXPECT_STREQ(infos[1].szMac, "AA-BB");
    EXPECT_EQ(infos[1].nSocket[0], 9);

    QDSocketNetInfo sock;
    memset(&sock, 0, sizeof(sock));
    EXPECT_EQ(nt_get_socket_net_info(c.h, 5, &sock), 0);
    EXPECT_EQ(sock.nSocket, 5);
    EXPECT_EQ(sock.nConnectTime, 100);
    EXPECT_EQ(sock.nPackageRecvNum, 42);
    EXPECT_EQ(sock.nPackageRecvTime, 200);
    EXPECT_STREQ(sock.szUserName, "operator");
    // Must stay the last socket query: the table below expects the number 8 in the logged request,
    // not the 5 asked before.
    EXPECT_EQ(nt_get_socket_net_info(c.h, 8, &sock), kDnErrNoSuchSocket);

    QDServerCfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.nEnableqdCrossNet = 7;  // not on the wire: must survive
    EXPECT_EQ(nt_get_server_cfg(c.h, &cfg), 0);
    EXPECT_EQ(cfg.nPort, 5673);
    EXPECT_EQ(cfg.nArchFileNum, 12);
    EXPECT_TRUE(cfg.bAutoDisconn);
    EXPECT_EQ(cfg.nAutoDisconnPeriodSec, 600);
    EXPECT_FALSE(cfg.bSysInfoCollect);
    EXPECT_EQ(cfg.nDiscardFutureDataTimeDelterSec, 5);
    EXPECT_EQ(cfg.nMachineTimeMs, 1700000000999LL);
    EXPECT_STREQ(cfg.szQDVersion, "v3.1.4");
    EXPECT_EQ(cfg.nEnableqdCrossNet, 7);

    QD3Capacity cap;
    memset(&cap, 0, sizeof(cap));
    EXPECT_EQ(ut_get_capacity(c.h, cap), 0);
    EXPECT_EQ(cap.nCurrArcindex, 3u);
    EXPECT_EQ(cap.nArcfileNum, 12);
    EXPECT_EQ(cap.nAverTimeMin, 600);
    EXPECT_EQ(cap.nArcfileSizeMb, 512);

    // Every request went to the node as a head with the record's timeout;
    // the capacity query alone carries head version 1.
    struct Sent {
        // Low byte first, a head is two bytes of timeout, two of head version and two of command.
        // "0A 00 01 00 F9 00" is thus timeout 10, version 1, command 0xF9. The socket query adds
        // its socket number as four more bytes.
        int32_t command;
        const char* hex;
    } sent[] = {
        {kDnCmdServerTime, "0A 00 00 00 D4 00"},
        {kDnCmdNetInfo, "0A 00 00 00 C1 00"},
        {kDnCmdClientNum, "0A 00 00 00 DF 00"},
        {kDnCmdAllClientInfo, "0A 00 00 00 E0 00"},
        {kDnCmdSocketInfo, "0A 00 00 00 E1 00 08 00 00 00"},
        {kDnCmdServerCfg, "0A 00 00 00 EE 00"},
        {kDnCmdCapacity, "0A 00 01 00 F9 00"},
    };
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(lastRequestHex(*node.sim, s.command), to_hex(hex_bytes(s.hex)));
    }
}

// The MAC field of the request is always 32 bytes here, whatever the length of the text, and the
// count argument works both ways: capacity going in, number of sockets coming out. That is why
// nNum is set again before the later queries.
TEST(ClientUtInfo, SocketQuerySendsAPaddedMacAndKeepsToTheCallersArray)
{
    UtNode node;
    node.util->clients = {{1, "AB", {11, 12, 13, 14, 15}}};
    UtConn c(node);

    // A short MAC is padded with zeros; nothing beyond its NUL is read.
    int32 sockets[8];
    int32 nNum = 8;
    char mac[] = "AB";
    EXPECT_EQ(nt_get_client_sockets(c.h, mac, sockets, &nNum), 0);
    EXPECT_EQ(nNum, 5);
    EXPECT_EQ(sockets[4], 15);
    // "AB" gives 41 42, and 60 zero digits give the other 30 bytes, 32 in all.
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdClientSockets),
              to_hex(hex_bytes("0A 00 00 00 E2 00 41 42" + std::string(30 * 2, '0'))));

    // A longer text travels as its first 32 bytes.
    char longMac[41];
    // 40 characters and a NUL at index 40. The 32 bytes sent are then all text, with no terminator
    // among them.
    memset(longMac, 'M', 40);
    longMac[40] = '\0';
    nNum = 8;
    EXPECT_EQ(nt_get_client_sockets(c.h, longMac, sockets, &nNum), 0);
    EXPECT_EQ(nNum, 0) << "no client has that MAC";
    std::vector<Request> reqs = node.sim->requests(kDnCmdClientSockets);
    // The log is not cleared between the calls, so index 0 is the "AB" query and index 1 the long
    // one.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].body, Bytes(32, 'M'));

    // More sockets than the caller has room for: refused, nothing written
    // past the capacity.
    int32 guarded[4] = {-1, -1, -1, -1};
    // The array has four elements but only three are offered, while the node holds five sockets.
    // The fourth stays -1 unless the call writes past the capacity it was given.
    nNum = 3;
    EXPECT_EQ(nt_get_client_sockets(c.h, mac, guarded, &nNum), 116202);
    EXPECT_EQ(guarded[3], -1);

    EXPECT_EQ(nt_get_client_sockets(c.h, nullptr, sockets, &nNum), 119501);
    // Three requests are the "AB" query, the long one and the refused one. The null MAC added
    // none, so it is turned down before anything is sent.
    EXPECT_EQ(node.sim->requestCount(kDnCmdClientSockets), 3u);
}

// Runs each query through three bad replies: an error code, a result code with nothing after it,
// and a reply too short even for the code. An injected code serves one reply only, so the second
// call of an entry sees code 0 again.
TEST(ClientUtInfo, ServerCodesAndShortReplies)
{
    UtNode node;
    fillNode(*node.util);
    UtConn c(node);

    int64 n64 = 0;
    int32 n32 = 0;
    QDClientConnInfo info[1];
    QDSocketNetInfo sock;
    QDServerCfg cfg;
    QD3Capacity cap;
    int32 sockets[4];
    char mac[] = "AB";
    // The client socket entry sets n32 to 4 on every call: n32 is its capacity, and the client
    // count query writes to the same variable.
    struct Op {
        int32_t command;
        std::function<int32()> call;
    } ops[] = {
        {kDnCmdServerTime, [&] { return nt_get_server_current_time(c.h, &n64); }},
        {kDnCmdNetInfo, [&] { return ut_query_netmgr_netinfo(c.h, &n64, &n64); }},
        {kDnCmdClientNum, [&] { return nt_get_all_client_num(c.h, &n32); }},
        {kDnCmdAllClientInfo, [&] { return nt_get_all_client_info(c.h, info, 1); }},
        {kDnCmdClientSockets, [&] { n32 = 4; return nt_get_client_sockets(c.h, mac, sockets, &n32); }},
        {kDnCmdSocketInfo, [&] { return nt_get_socket_net_info(c.h, 5, &sock); }},
        {kDnCmdServerCfg, [&] { return nt_get_server_cfg(c.h, &cfg); }},
        {kDnCmdCapacity, [&] { return ut_get_capacity(c.h, cap); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.command);
        node.sim->injectResult(op.command, 117777);
        // The capacity reader wants its whole reply even for an error.
        EXPECT_EQ(op.call(), op.command == kDnCmdCapacity ? 116201 : 117777);
        // Four bytes are just the result code, three are one short of it. Both must end in the
        // same error, not in a success with unfilled outputs.
        node.sim->shapeReplies(op.command, Shape::Short, 1, 4);
        EXPECT_EQ(op.call(), 116201) << "code 0 without the body";
        node.sim->shapeReplies(op.command, Shape::Short, 1, 3);
        EXPECT_EQ(op.call(), 116201) << "shorter than the code";
    }

    // Statistics are written only with a good reply.
    int64 nIn = -1, nOut = -1;
    // The outputs start at -1 because 0 could also be a genuine counter value.
    node.sim->injectResult(kDnCmdNetInfo, 117777);
    EXPECT_EQ(ut_query_netmgr_netinfo(c.h, &nIn, &nOut), 117777);
    EXPECT_EQ(nIn, -1);
    EXPECT_EQ(nOut, -1);
}

// A bad handle has to be noticed before the other arguments are looked at: several entries also
// pass a null callback, a null record pointer or a count of 0, and still get 119502. The
// statistics query, checked after the loop, is the exception.
TEST(ClientUtInfo, ArgumentChecks)
{
    UtNode node;
    UtConn c(node);
    QDHANDLE bad = bogusHandle();
    int64 n64 = 0;
    int32 n32 = 4;
    QDClientConnInfo info[1];
    QDSocketNetInfo sock;
    QDServerCfg cfg;
    QD3Capacity cap;
    QDDataNodeStatus st;
    QD_RY_STATUS ry;
    char mac[] = "AB";
    std::function<int32()> calls[] = {
        [&] { return nt_get_server_current_time(bad, &n64); },
        [&] { return ut_query_netmgr_netinfo(bad, &n64, &n64); },
        [&] { return nt_get_all_client_num(bad, &n32); },
        [&] { return nt_get_all_client_info(bad, info, 1); },
        [&] { return nt_get_client_sockets(bad, mac, &n32, &n32); },
        [&] { return nt_get_socket_net_info(bad, 1, &sock); },
        [&] { return nt_get_server_cfg(bad, &cfg); },
        [&] { return ut_get_capacity(bad, cap); },
        [&] { return ut_set_timeout(bad, 5); },
        [&] { return nt_get_datanode_status(bad, &st); },
        [&] { return nt_test_connection(bad, &n32, 1); },
        [&] { return nt_get_ry_status(bad, "127.0.0.1", &ry); },
        [&] { return am_register_alarm_record_info(bad, nullptr); },
        [&] { return am_unregister_alarm_record_info(bad); },
        [&] { return nt_send_rest_info(bad, QDRestCfg()); },
        [&] { return ut_archive_closefiles(bad); },
        [&] { return ry_query_status(bad, &n32); },
        [&] { return ry_query_alivetime(bad, &n32); },
        [&] { return ry_save_tags_disorder_snapshots(bad, nullptr, 0); },
        [&] { return ry_save_tag_disorder_snapshots(bad, nullptr, 0); },
        [&] { return cs_backup_config_file(bad, "/tmp", "x"); },
    };
    // The lambdas have no names, so the position in the list is what tells a failing entry,
    // counted from 0.
    int i = 0;
    for (auto& call : calls) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(), 119502);
    }

    // Null outputs: the statistics query checks them before the handle; the
    // configuration query before sending.
    EXPECT_EQ(ut_query_netmgr_netinfo(bad, nullptr, &n64), 110003);
    // The same check with a valid handle and the other output null, so both pointers are covered.
    EXPECT_EQ(ut_query_netmgr_netinfo(c.h, &n64, nullptr), 110003);
    EXPECT_EQ(nt_get_server_cfg(c.h, nullptr), 119501);
    EXPECT_EQ(nt_get_datanode_status(c.h, nullptr), 119501);
    // Every call above was refused on the client side; one request in the log would mean a check
    // came too late.
    EXPECT_EQ(node.sim->requestCount(), 0u);
}

// The timeout travels in two bytes of the head, which sets the upper limit of 65535. Cut to two
// bytes, 65536 would go out as 0 and 70000 as 4464, so such values are refused instead.
TEST(ClientUtSettings, TimeoutGoesIntoTheNextHead)
{
    UtNode node;
    UtConn c(node);
    int64 n64 = 0;
    for (int32 bad : {0, -1, 65536, 70000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ut_set_timeout(c.h, bad), 119544);
    }
    // The refused values must leave the connection's timeout as it was.
    EXPECT_EQ(c.record()->nTimeOut.load(), 10);

    EXPECT_EQ(ut_set_timeout(c.h, 30), 0);
    EXPECT_EQ(nt_get_server_current_time(c.h, &n64), 0);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdServerTime), "1E 00 00 00 D4 00");

    // The largest value accepted fills both bytes, and the version field behind them must stay 0.
    EXPECT_EQ(ut_set_timeout(c.h, 65535), 0);
    EXPECT_EQ(nt_get_server_current_time(c.h, &n64), 0);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdServerTime), "FF FF 00 00 D4 00");
}

// Charset and mode belong to the process-wide object, not to a connection, so no node is needed,
// and what is set here outlasts the test. Numbers other than 1 and 2 are stored as the system
// charset and not refused.
TEST(ClientUtSettings, CharsetAndMode)
{
    struct Case {
        int set;
        QD_CHARSET got;
        QD_OS_CHARSET stored;
    } cases[] = {
        {1, QD_CHARSET_ANSI, QD_OS_CHARSET_ANSI},
        {2, QD_CHARSET_UNICODE, QD_OS_CHARSET_UNICODE},
        {7, QD_CHARSET_SYS, QD_OS_CHARSET_SYS},
        {-1, QD_CHARSET_SYS, QD_OS_CHARSET_SYS},
        {0, QD_CHARSET_SYS, QD_OS_CHARSET_SYS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(ut_set_charset(static_cast<QD_CHARSET>(c.set)), 0);
        // Both results start as Unicode, so a getter that returns 0 without writing fails in the
        // cases that expect another charset.
        QD_OS_CHARSET stored = QD_OS_CHARSET_UNICODE;
        get_global_var()->get_charset(stored);
        EXPECT_EQ(stored, c.stored);
        QD_CHARSET got = QD_CHARSET_UNICODE;
        EXPECT_EQ(ut_get_charset(&got), 0);
        EXPECT_EQ(got, c.got);
    }
    EXPECT_EQ(ut_get_charset(nullptr), 119501);

    EXPECT_EQ(ut_set_mode(3), 0);
    EXPECT_EQ(get_global_var()->m_nMode.load(), 3);
    // Puts mode 0 back, because the mode would otherwise carry over to tests run later in the same
    // process.
    EXPECT_EQ(ut_set_mode(0), 0);
}

// The status comes from what the connection learned when it was made, without asking either node.
// It is read once with a host alone and once with a backup that has taken over.
TEST(ClientUtSettings, DataNodeStatusWithoutTraffic)
{
    // The inner block ends the first connection before the host's role changes; the second
    // connection then sees the new role from its start.
    UtNode host("127.0.0.1");
    {
        UtConn c(host);
        QDDataNodeStatus st;
        // Non-zero filling makes the empty backup address a real check: the call has to write the
        // terminator itself.
        memset(&st, 0x5A, sizeof(st));
        EXPECT_EQ(nt_get_datanode_status(c.h, &st), 0);
        EXPECT_STREQ(st.szHostIP, "127.0.0.1");
        EXPECT_STREQ(st.szBackIP, "");
        EXPECT_EQ(st.nHostStatus, QD_RY_STATUS_ACTIVE);
        EXPECT_EQ(st.nBackupStatus, QD_RY_STATUS_UNACTIVE);
    }

    // The host says it is not active at connect: the backup serves.
    UtNode backup("127.0.0.2");
    host.sim->setRedundancyActive(false);
    UtConn c(host, &backup);
    // Clearing both logs after connecting makes the final count cover the status call alone.
    host.sim->clearLog();
    backup.sim->clearLog();
    QDDataNodeStatus st;
    EXPECT_EQ(nt_get_datanode_status(c.h, &st), 0);
    EXPECT_STREQ(st.szHostIP, "127.0.0.1");
    EXPECT_STREQ(st.szBackIP, "127.0.0.2");
    EXPECT_EQ(st.nHostStatus, QD_RY_STATUS_UNACTIVE);
    EXPECT_EQ(st.nBackupStatus, QD_RY_STATUS_ACTIVE);
    EXPECT_EQ(host.sim->requestCount() + backup.sim->requestCount(), 0u);
}

// Does nothing when called; the tests only compare its address with the stored callback.
void onAlarm(int8, const QDAlarmRecord*) {}

// The callback is kept in the process-wide object and follows the result of the call: set after a
// successful registration, cleared after a successful cancellation. Both nodes are asked each
// time, but the active one decides the result.
TEST(ClientUtRegistration, AlarmRegistrationOnBothSides)
{
    UtNode host("127.0.0.1"), backup("127.0.0.2");
    backup.sim->setRedundancyActive(false);
    UtConn c(host, &backup);
    QDAPICommon* m = get_global_var();

    EXPECT_EQ(am_register_alarm_record_info(c.h, &onAlarm), 0);
    EXPECT_EQ(m->m_pAlarmCallBack.load(), &onAlarm);
    EXPECT_EQ(host.util->alarmRegistrations(), 1);
    EXPECT_EQ(backup.util->alarmRegistrations(), 1);
    // The inactive side first.
    ASSERT_EQ(backup.sim->requests(kDnCmdRegisterAlarm).size(), 1u);
    // The sequence numbers come from two different simulators and are compared directly, which
    // shows the order across both nodes.
    EXPECT_LT(backup.sim->requests(kDnCmdRegisterAlarm)[0].seq, host.sim->requests(kDnCmdRegisterAlarm)[0].seq);
    EXPECT_EQ(lastRequestHex(*host.sim, kDnCmdRegisterAlarm), "0A 00 00 00 1C 00");

    // Only the active side's answer counts.
    backup.sim->injectResult(kDnCmdUnregisterAlarm, 117777);
    EXPECT_EQ(am_unregister_alarm_record_info(c.h), 0);
    EXPECT_EQ(m->m_pAlarmCallBack.load(), nullptr);
    EXPECT_EQ(lastRequestHex(*backup.sim, kDnCmdUnregisterAlarm), "01 00 00 00 1D 00") << "fixed 1-second head";

    host.sim->injectResult(kDnCmdRegisterAlarm, 117777);
    // The callback was already null from the cancellation above, so this shows that a refused
    // registration does not store it.
    EXPECT_EQ(am_register_alarm_record_info(c.h, &onAlarm), 117777);
    EXPECT_EQ(m->m_pAlarmCallBack.load(), nullptr);

    // A reply too short for a code counts as success, both ways.
    host.sim->shapeReplies(kDnCmdRegisterAlarm, Shape::Empty);
    EXPECT_EQ(am_register_alarm_record_info(c.h, &onAlarm), 0);
    EXPECT_EQ(m->m_pAlarmCallBack.load(), &onAlarm);
    // Two bytes cannot hold the four-byte result code, yet the cancellation succeeds and clears
    // the callback.
    host.sim->shapeReplies(kDnCmdUnregisterAlarm, Shape::Short, 1, 2);
    EXPECT_EQ(am_unregister_alarm_record_info(c.h), 0);
    EXPECT_EQ(m->m_pAlarmCallBack.load(), nullptr);
}

TEST(ClientUtRegistration, CancellationWaitsAboutOneSecond)
{
    UtNode node;
    UtConn c(node);
    // 30 seconds is well above the 4-second delay below, so only a shorter wait of the
    // cancellation's own can make the call fail.
    ASSERT_EQ(ut_set_timeout(c.h, 30), 0);
    ASSERT_EQ(am_register_alarm_record_info(c.h, &onAlarm), 0);
    // With the connection's 30 seconds the late answer would still count.
    node.sim->delayReplies(kDnCmdUnregisterAlarm, std::chrono::seconds(4), 1);
    EXPECT_EQ(am_unregister_alarm_record_info(c.h), 110350);
    EXPECT_EQ(get_global_var()->m_pAlarmCallBack.load(), &onAlarm) << "a failed cancellation keeps the callback";
}

// The configuration goes to both nodes as fixed 64-byte text slots, and again only the active
// node's answer is returned.
TEST(ClientUtRegistration, ForwardingConfigurationOnBothSides)
{
    UtNode host("127.0.0.1"), backup("127.0.0.2");
    backup.sim->setRedundancyActive(false);
    UtConn c(host, &backup);

    QDRestCfg cfg;
    // Zeroing leaves every text not set below empty instead of undefined.
    memset(&cfg, 0, sizeof(cfg));
    strcpy(cfg.szDsName, "ds1");
    strcpy(cfg.szHostIP, "10.0.0.5");
    strcpy(cfg.szUser, "mq-user");
    strcpy(cfg.szExtend4, "x4");
    EXPECT_EQ(nt_send_rest_info(c.h, cfg), 0);
    for (SimServer* s : {host.sim.get(), backup.sim.get()}) {
        SCOPED_TRACE(s->name());
        std::vector<Request> reqs = s->requests(kDnCmdForwarding);
        ASSERT_EQ(reqs.size(), 1u);
        // 966 bytes are the 6-byte head and 15 slots of 64 bytes. The host address is read from
        // slot 1 at byte 64, the fourth extension from slot 14 at byte 896, the last one.
        ASSERT_EQ(reqs[0].raw.size(), 966u);
        EXPECT_EQ(to_hex(reinterpret_cast<const char*>(reqs[0].raw.data()), 6), "0A 00 00 00 F8 00");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reqs[0].body[64])), "10.0.0.5");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reqs[0].body[14 * 64])), "x4");
        // Built from the whole range, not from a C string, so the search for the user name does
        // not stop at the first zero byte. The name must not appear in any slot.
        std::string body(reqs[0].body.begin(), reqs[0].body.end());
        EXPECT_EQ(body.find("mq-user"), std::string::npos);
    }

    backup.sim->injectResult(kDnCmdForwarding, 117777);
    // The inactive backup answers with an error, and the call still returns 0.
    EXPECT_EQ(nt_send_rest_info(c.h, cfg), 0);
    host.sim->injectResult(kDnCmdForwarding, 117778);
    EXPECT_EQ(nt_send_rest_info(c.h, cfg), 117778);
    host.sim->shapeReplies(kDnCmdForwarding, Shape::Short, 1, 3);
    // Unlike alarm registration, a reply too short for a code is an error here.
    EXPECT_EQ(nt_send_rest_info(c.h, cfg), 111206) << "shorter than a result code";
}

// Closing the archive files does not follow the active side as the alarm and forwarding calls do:
// the host alone gets the request and its code is what the caller sees.
TEST(ClientUtRegistration, ArchiveFilesAreClosedOnTheHost)
{
    // The backup is the active side; closing still goes to the host.
    UtNode host("127.0.0.1"), backup("127.0.0.2");
    host.sim->setRedundancyActive(false);
    UtConn c(host, &backup);
    // Makes sure the backup really is the serving side; with an active host the checks below would
    // prove nothing about the choice of node.
    ASSERT_FALSE(c.record()->bHostSrvActive.load());

    EXPECT_EQ(ut_archive_closefiles(c.h), 0);
    EXPECT_EQ(host.util->archiveClosings(), 1);
    EXPECT_EQ(backup.sim->requestCount(kDnCmdCloseArchiveFiles), 0u);
    EXPECT_EQ(lastRequestHex(*host.sim, kDnCmdCloseArchiveFiles), "0A 00 00 00 95 00");

    host.sim->injectResult(kDnCmdCloseArchiveFiles, 117777);
    EXPECT_EQ(ut_archive_closefiles(c.h), 117777);
    host.sim->shapeReplies(kDnCmdCloseArchiveFiles, Shape::Empty);
    EXPECT_EQ(ut_archive_closefiles(c.h), 111206) << "shorter than a result code";
}

}  // namespace
