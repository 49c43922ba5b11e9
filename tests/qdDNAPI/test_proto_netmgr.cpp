// Network-management replies, the redundancy status and the forwarding
// configuration request, against bytes written from the layout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proto_netmgr.h"
#include "proto_redis.h"
#include "qdDNAPI/hex.h"

namespace {

// Puts spaces between the bytes but none at the ends, so repeat("00", 3) gives "00 00 00". Callers
// add their own space when they join the pieces.
std::string repeat(const std::string& byte, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i ? " " : "") + byte;
    return s;
}

// "ab" as a NUL-padded 32-byte MAC field.
const std::string kMac = "61 62 " + repeat("00", 30);

TEST(ProtoNetmgr, ErrorRepliesStopAfterTheResultCode)
{
    ProtoNetmgrNetInfo net;
    int64 time;
    int32 num;
    QDClientConnInfo clients[1];
    QDSocketNetInfo sock;
    int32 sockets[4];
    QDServerCfg cfg;
    QD3Capacity cap;
    using Reader = std::function<int32(char*, int32, int32*)>;
    // The readers differ in their output arguments. Each lambda binds its own, which leaves one
    // signature of buffer, length and result that the loop can call.
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"netinfo", [&](char* b, int32 n, int32* r) { return proto_unpack_netmgr_netinfo(b, n, r, &net); }},
        {"time", [&](char* b, int32 n, int32* r) { return proto_unpack_server_time(b, n, r, &time); }},
        {"clients", [&](char* b, int32 n, int32* r) { return proto_unpack_client_num(b, n, r, &num); }},
        {"client info", [&](char* b, int32 n, int32* r) { return proto_unpack_all_client_info(b, n, r, clients, 1); }},
        {"socket", [&](char* b, int32 n, int32* r) { return proto_unpack_socket_info(b, n, r, &sock); }},
        {"client sockets", [&](char* b, int32 n, int32* r) {
             // Num is the room on entry and the count on return, and the client count reader
             // writes to the same variable. It is set again before each call so that no earlier
             // value decides the outcome.
             num = 4;
             return proto_unpack_client_socket(b, n, r, sockets, &num);
         }},
        {"server cfg", [&](char* b, int32 n, int32* r) { return proto_unpack_get_server_cfg(b, n, r, &cfg); }},
    };
    std::vector<char> failed = hex_bytes("1D B2 01 00");
    std::vector<char> ok = hex_bytes("00 00 00 00");
    // A return value of 0 means the reply was well formed, not that the server agreed; the
    // server's code, 0x1B21D = 111133, is in result. A result of 0 promises a body, so the same 4
    // bytes then count as too short. Three bytes can't hold the code at all.
    for (const auto& rd : readers) {
        int32 result = 0;
        EXPECT_EQ(rd.second(failed.data(), 4, &result), 0) << rd.first;
        EXPECT_EQ(result, 111133) << rd.first;
        EXPECT_EQ(rd.second(ok.data(), 4, &result), 116201) << rd.first;
        EXPECT_EQ(rd.second(ok.data(), 3, &result), 116201) << rd.first;
        EXPECT_EQ(rd.second(nullptr, 4, &result), 116205) << rd.first;
    }
    // The capacity reader wants all 32 bytes whatever the code.
    int32 result = 0;
    EXPECT_EQ(proto_unpack_server_capacity(failed.data(), 4, &result, &cap), 116201);
    // Four bytes of code and 28 of padding make the 32 that this reader needs before it reports
    // the server's error.
    std::vector<char> longFailed = hex_bytes("1D B2 01 00 " + repeat("00", 28));
    EXPECT_EQ(proto_unpack_server_capacity(longFailed.data(), 32, &result, &cap), 0);
    EXPECT_EQ(result, 111133);
}

TEST(ProtoNetmgr, FixedReplies)
{
    int32 result = -1;
    // The two counters are 8 bytes each. The send count has its only set bit in the sixth byte, 1
    // << 40, so a reader that took just 4 bytes would see 0.
    std::vector<char> net = hex_bytes("00 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00 01 00 00");
    ProtoNetmgrNetInfo info = {};
    ASSERT_EQ(proto_unpack_netmgr_netinfo(net.data(), 20, &result, &info), 0);
    EXPECT_EQ(info.nRecvBytes, 0x201);
    EXPECT_EQ(info.nSendBytes, 0x10000000000LL);

    std::vector<char> time = hex_bytes("00 00 00 00 00 10 00 00 00 00 00 00");
    int64 ms = 0;
    ASSERT_EQ(proto_unpack_server_time(time.data(), 12, &result, &ms), 0);
    EXPECT_EQ(ms, 0x1000);

    // The reply has 20 bytes of result and four integers, then a user name field of 64 bytes, 84
    // in total. The name field must be there in full even though "u" needs 2 bytes, so 83 is
    // refused.
    std::vector<char> sock = hex_bytes("00 00 00 00 07 00 00 00 08 00 00 00 09 00 00 00 0A 00 00 00 75 00 " +
                                       repeat("00", 62));
    ASSERT_EQ(sock.size(), 84u);
    QDSocketNetInfo si = {};
    ASSERT_EQ(proto_unpack_socket_info(sock.data(), 84, &result, &si), 0);
    EXPECT_EQ(si.nSocket, 7);
    EXPECT_EQ(si.nPackageRecvTime, 10);
    EXPECT_STREQ(si.szUserName, "u");
    EXPECT_EQ(proto_unpack_socket_info(sock.data(), 83, &result, &si), 116201);

    std::vector<char> cap = hex_bytes("00 00 00 00 05 00 00 00 06 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00"
                                      " 08 00 00 00 00 00 00 00");
    QD3Capacity c;
    memset(&c, 0, sizeof c);
    // The server id is not part of the reply. The value 77 shows that the reader sets single
    // members and does not clear the struct.
    c.nServerId = 77;
    ASSERT_EQ(proto_unpack_server_capacity(cap.data(), 32, &result, &c), 0);
    EXPECT_EQ(c.nServerId, 77u);
    EXPECT_EQ(c.nCurrArcindex, 5u);
    EXPECT_EQ(c.nArcfileNum, 6);
    EXPECT_EQ(c.nAverTimeMin, 7);
    EXPECT_EQ(c.nArcfileSizeMb, 8);
}

TEST(ProtoNetmgr, ClientListsAreBoundedByCallerStorage)
{
    int32 result = -1;
    std::string body;
    // A record is the address, the 32-byte MAC, a socket count and that many sockets, so its size
    // varies with the count. The digits are read as hex, which makes the second client's socket
    // 0x12.
    for (int i = 1; i <= 5; ++i)
        body += " 0" + std::to_string(i) + " 00 00 00 " + kMac + " 01 00 00 00 1" + std::to_string(i) + " 00 00 00";
    std::vector<char> five = hex_bytes("00 00 00 00 05 00 00 00" + body);
    QDClientConnInfo clients[4];
    memset(clients, 0x5A, sizeof clients);
    // Five clients arrive and there is room for three. The extra ones are dropped without an
    // error. The array has a fourth element, whose fill pattern shows that nothing was written
    // past the stated room.
    ASSERT_EQ(proto_unpack_all_client_info(five.data(), (int32)five.size(), &result, clients, 3), 0);
    EXPECT_EQ(clients[2].nClientIp, 3u);
    EXPECT_STREQ(clients[0].szMac, "ab");
    EXPECT_EQ(clients[1].nSocketNum, 1);
    EXPECT_EQ(clients[1].nSocket[0], 0x12);
    EXPECT_EQ(clients[3].nClientIp, 0x5A5A5A5Au);

    // The row with 101 sockets (65 hex) brings all 404 bytes of them, so it fails on the count and
    // not for lack of data. FF FF FF FF is refused both as a socket count and as a client count.
    struct Case {
        std::string hex;
        int32 code;
    } bad[] = {
        {"00 00 00 00 01 00 00 00 01 00 00 00 " + kMac + " 65 00 00 00 " + repeat("00", 404), 116202},  // 101
        {"00 00 00 00 01 00 00 00 01 00 00 00 " + kMac + " FF FF FF FF", 116202},
        {"00 00 00 00 02 00 00 00 01 00 00 00 " + kMac + " 00 00 00 00", 116201},  // second record missing
        {"00 00 00 00 01 00 00 00 01 00 00 00 " + repeat("61", 32) + " 00 00 00 00", 116202},  // MAC without NUL
        {"00 00 00 00 FF FF FF FF", 116202},
    };
    for (const Case& c : bad) {
        std::vector<char> wire = hex_bytes(c.hex);
        memset(clients, 0x5A, sizeof clients);
        EXPECT_EQ(proto_unpack_all_client_info(wire.data(), (int32)wire.size(), &result, clients, 4), c.code)
            << c.hex.substr(0, 40);
        // In the third row the first record is complete and only the second is missing, yet
        // nothing is stored. The reply is checked as a whole before any client is copied.
        EXPECT_EQ(clients[0].nClientIp, 0x5A5A5A5Au) << "written before the reply was checked";
    }

    // Sockets of one client: the count is checked against the caller's room.
    std::vector<char> three = hex_bytes("00 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00");
    int32 sockets[3] = {};
    // Three sockets do not fit in room for two, and the call fails without storing any, where the
    // client list above would cut the list short. N is set again before each call because the
    // reader also uses it for output.
    int32 n = 2;
    EXPECT_EQ(proto_unpack_client_socket(three.data(), 20, &result, sockets, &n), 116202);
    EXPECT_EQ(sockets[0], 0);
    n = 3;
    ASSERT_EQ(proto_unpack_client_socket(three.data(), 20, &result, sockets, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sockets[2], 6);
    n = 3;
    EXPECT_EQ(proto_unpack_client_socket(three.data(), 19, &result, sockets, &n), 116201);
}

TEST(ProtoNetmgr, ServerConfigurationReply)
{
    // result, port 5678, 4 sizes, flags with periods, machine time, 10-byte version
    const std::string fixed = "00 00 00 00 2E 16 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"
                              " 01 05 00 00 00 00 06 00 00 00 01 07 00 00 00 08 07 06 05 04 03 02 01";
    std::vector<char> wire = hex_bytes(fixed + " 0A 00 76 31 2E 32 2E 33 2D 72 63 00");
    ASSERT_EQ(wire.size(), 59u);
    // The last two members set here are not in the reply and must keep their values, 11 and 14.
    QDServerCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.nEnableExportBigData = 11;
    cfg.nEnableqdCrossNet = 14;
    int32 result = -1;
    ASSERT_EQ(proto_unpack_get_server_cfg(wire.data(), 59, &result, &cfg), 0);
    EXPECT_EQ(cfg.nPort, 5678);
    EXPECT_EQ(cfg.nSeqCacheFlushPeriodSec, 4);
    EXPECT_TRUE(cfg.bAutoDisconn);
    EXPECT_EQ(cfg.nAutoDisconnPeriodSec, 5);
    // Each flag is one byte followed directly by its 4-byte period. The period is stored even when
    // the flag is off, as the 6 here shows.
    EXPECT_FALSE(cfg.bSysInfoCollect);
    EXPECT_EQ(cfg.nSysInfoCollectPeriodSec, 6);
    EXPECT_TRUE(cfg.bDiscardFutureData);
    EXPECT_EQ(cfg.nDiscardFutureDataTimeDelterSec, 7);
    EXPECT_EQ(cfg.nMachineTimeMs, 0x0102030405060708LL);
    EXPECT_STREQ(cfg.szQDVersion, "v1.2.3-rc");
    EXPECT_EQ(cfg.nEnableExportBigData, 11);
    EXPECT_EQ(cfg.nEnableqdCrossNet, 14);

    // The fixed part is 47 bytes, followed by a 2-byte length and 10 bytes of version, 59 in
    // total. 58 cuts the last byte of the version, and 48 cuts the length field in half.
    EXPECT_EQ(proto_unpack_get_server_cfg(wire.data(), 58, &result, &cfg), 116201);
    EXPECT_EQ(proto_unpack_get_server_cfg(wire.data(), 48, &result, &cfg), 116201);
    // 81 00 is a length of 129, for 128 characters and the NUL. All of the bytes are present, so
    // the refusal comes from the room for the version and not from a short reply.
    std::vector<char> tooLong = hex_bytes(fixed + " 81 00 " + repeat("61", 128) + " 00");
    EXPECT_EQ(proto_unpack_get_server_cfg(tooLong.data(), (int32)tooLong.size(), &result, &cfg), 116202);
}

TEST(ProtoNetmgr, RedundancyStatusIsTheWholeReply)
{
    std::vector<char> wire = hex_bytes("01 00 00 00 00");
    int32 status = -1;
    // This reply has no result code in front; its 4 bytes are the status. The last argument is the
    // expected size, and the length must equal it. A size of 5 is refused with another code even
    // when 5 bytes are given.
    ASSERT_EQ(proto_unpack_ry_status(wire.data(), 4, &status, 4), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(proto_unpack_ry_status(wire.data(), 5, &status, 4), 116201);
    EXPECT_EQ(proto_unpack_ry_status(wire.data(), 3, &status, 4), 116201);
    EXPECT_EQ(proto_unpack_ry_status(nullptr, 4, &status, 4), 116205);
    EXPECT_EQ(proto_unpack_ry_status(wire.data(), 5, &status, 5), 116202);
}

TEST(ProtoNetmgr, ForwardingConfigurationRequest)
{
    QDRestCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    // The array lists the members in the order they go on the wire. Each gets its own letter, A to
    // O, so two swapped fields would change the bytes.
    char* fields[] = {cfg.szDsName,       cfg.szHostIP,      cfg.szPort,         cfg.szPassword,
                      cfg.szMaxTotal,     cfg.szMaxWait,     cfg.szMasterName,   cfg.szRoutingrtalms,
                      cfg.szRoutingclearalm, cfg.szRoutingrtrec, cfg.szRoutingcrs, cfg.szExtend1,
                      cfg.szExtend2,      cfg.szExtend3,     cfg.szExtend4};
    std::string want = "0A 00 00 00 F8 00";
    for (int i = 0; i < 15; ++i) {
        fields[i][0] = (char)('A' + i);
        char b[4];
        snprintf(b, sizeof b, "%02X", 'A' + i);
        want += std::string(" ") + b + " " + repeat("00", 63);
    }
    // These three members are not sent. They are filled to the brim so that any of them slipping
    // into the request would break the comparison.
    memset(cfg.szUser, 'U', sizeof cfg.szUser);
    memset(cfg.szHostName, 'H', sizeof cfg.szHostName);
    memset(cfg.szExChange, 'X', sizeof cfg.szExChange);

    ProtoCmdHeadAPI head = {};
    head.nCommand = 248;
    head.nTimeout = 10;
    char* buf = nullptr;
    int32 len = 0;
    ASSERT_EQ(proto_pack_rest_config(&head, &cfg, &buf, &len), 0);
    // The head of 6 bytes and 15 fields of 64 bytes make 966. Fields are sent at full width,
    // padded with zeros, whatever the length of the text.
    ASSERT_EQ(len, 966);
    EXPECT_EQ(to_hex(buf, len), to_hex(hex_bytes(want)));
    proto_pack_free(buf);
    EXPECT_EQ(proto_pack_rest_config(nullptr, &cfg, &buf, &len), 116205);
}

}  // namespace
