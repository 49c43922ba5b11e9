// Writes the seed corpus: for every fuzz target a few valid messages built
// with the golden-byte builders of the tests (hex strings and the simulated
// servers' byte writers), each behind the selector byte and caller arguments
// its target expects. Usage: make_corpus DIR (the corpus root, one folder per
// target).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "QD3ProtoTable.h"
#include "qdDNAPI/hex.h"
#include "qdDNAPI/stat_fixture.h"
#include "sim/sim_bytes.h"

using qdsim::ByteWriter;
using qdsim::Bytes;
using qdsim::PbWriter;

namespace {

std::string g_root;
std::string g_target;
int g_count = 0;

void target(const std::string& name)
{
    g_target = name;
    g_count = 0;
    ::mkdir((g_root + "/" + name).c_str(), 0755);
}

// One seed: the given prefix (selector and caller arguments), then the message.
void seed(const Bytes& prefix, const Bytes& msg)
{
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03d", g_count++);
    FILE* f = std::fopen((g_root + "/" + g_target + name).c_str(), "wb");
    if (f == nullptr) {
        std::perror("make_corpus");
        std::exit(1);
    }
    std::fwrite(prefix.data(), 1, prefix.size(), f);
    std::fwrite(msg.data(), 1, msg.size(), f);
    std::fclose(f);
}

Bytes hex(const std::string& h)
{
    std::vector<char> v = hex_bytes(h);
    return Bytes(v.begin(), v.end());
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes pre(uint8_t sel) { return Bytes{sel}; }
Bytes pre(uint8_t sel, uint8_t a) { return Bytes{sel, a}; }
Bytes pre_mask(uint8_t sel, int64_t mask) { return ByteWriter().u8(sel).i64(mask).take(); }
Bytes pre_cap_mask(uint8_t sel, uint8_t cap, int64_t mask) { return ByteWriter().u8(sel).u8(cap).i64(mask).take(); }

// Data-node value record: seconds, milliseconds, quality, then the value.
ByteWriter& rec_head(ByteWriter& w) { return w.i32(1000).i16(500).u16(0xC0); }

Bytes typed_int32(int32_t v) { ByteWriter w; rec_head(w).u8(2).i32(v); return w.take(); }
Bytes typed_double(double v) { ByteWriter w; rec_head(w).u8(4).f64(v); return w.take(); }
Bytes typed_text(const std::string& s) { ByteWriter w; rec_head(w).u8(6).dnString(s); return w.take(); }
Bytes untyped_float(float v) { ByteWriter w; rec_head(w).f32(v); return w.take(); }
Bytes untyped_blob(const Bytes& b) { ByteWriter w; rec_head(w).u16(uint16_t(b.size())).bytes(b); return w.take(); }

// Alarm record of every field (mask 0xFFFF), in bit order.
Bytes alarm_record()
{
    ByteWriter w;
    w.u32(7);
    for (int i = 0; i < 4; ++i)
        w.i32(100 + i).i16(int16_t(i));
    w.u8(1).u8(0).u8(3).u8(1).u8(2);
    w.dnString("12.5").dnString("HI").dnString("checked").dnString("ann").dnString("bob");
    w.u8(1);
    return w.take();
}

// SPC alarm record of every field (mask 0x7FFF).
Bytes spc_record()
{
    ByteWriter w;
    w.u32(9);
    for (int i = 0; i < 4; ++i)
        w.i32(200 + i).i16(int16_t(i));
    w.u8(1).u8(2).u8(0).u8(1).i8(-1);
    for (uint32_t r = 1; r <= 10; ++r)
        w.u32(r);
    w.dnString("3.5").dnString("note").dnString("ann").dnString("bob");
    return w.take();
}

const char* const kStatCommonStats = STAT_HEX_COMMON STAT_HEX_STATS;

// Second-form statistics fields (bits 33-41).
Bytes stat_v2_tail() { return ByteWriter().u8(2).i32(5).i32(30).u8(1).f64(10.0).u8(1).i32(600).u8(0).u8(1).take(); }

// Point tag property block of mask bits 0-13 in wire order.
Bytes tag_prop_block()
{
    return hex("03 00 61 62 00  01  00 00 00 3F  58 02 00 00  01  00 00 80 3F  07  09 00 00 00  08 00 00 00"
               "  01  00 00 00 40  04 03 02 01  03  02");
}

Bytes calc_tag(bool withRet)
{
    PbWriter p;
    if (withRet)
        p.varint(31, 0);
    p.string(1, "calc1").varint(2, 1).string(4, "ann").varint(7, 1).string(9, "bob").string(13, "sum")
        .string(14, "states").string(15, "m3").varint(18, 42).varint(19, 3).varint(26, 1).varint(27, 1)
        .varint(28, 60).string(29, "a+b").varint(32, 1).varint(33, 1000).varint(34, 1).varint(35, 2000)
        .string(36, "src");
    return p.take();
}

Bytes spc_tag(bool withRet)
{
    PbWriter p;
    if (withRet)
        p.varint(63, 0);
    p.string(1, "spc1").string(13, "line").varint(18, 43).varint(19, 4).varint(27, 5).varint(28, 2)
        .varint(29, 1).varint(30, 0).varint(31, 5).varint(32, 60).varint(33, 1).varint(34, 11).varint(35, 12)
        .varint(43, 1).varint(47, 1).varint(51, 9).varint(55, 2).varint(56, 3).varint(61, 1);
    return p.take();
}

// Config-centre frame: u32 header length, the Header message, the body.
Bytes cc_frame(int32_t cls, int32_t cmd, int32_t val, const Bytes& body)
{
    PbWriter h;
    h.varint(1, cls).varint(2, cmd).varint(3, val).varint(4, int64_t(body.size()));
    Bytes hb = h.take();
    return cat(ByteWriter().u32(uint32_t(hb.size())).bytes(hb).take(), body);
}

void data_node_records()
{
    target("fuzz_dn_records");
    seed(Bytes{0, 3, 0}, untyped_float(1.5f));
    seed(Bytes{0, 7, 1}, untyped_blob(hex("01 02 03")));
    seed(Bytes{0, 6, 0}, untyped_blob(hex("61 62 00")));
    seed(pre(1), typed_int32(-5));
    seed(pre(1), typed_double(2.25));
    seed(pre(1), typed_text("abc"));
    seed(pre_mask(2, 0xFFFF), alarm_record());
    seed(pre_mask(2, 0x0003), hex("07 00 00 00 64 00 00 00 01 00"));
    seed(pre_mask(3, 0x7FFF), spc_record());
    seed(pre_mask(4, 0x3FF7), tag_prop_block());
    seed(pre_mask(5, (1LL << 42) - 1), cat(hex(kStatCommonStats), stat_v2_tail()));
    seed(pre(6), hex(kStatCommonStats));
    seed(pre(7), hex("07 00 00 00 09 00 00 00 15 00 00 00 00 00 00 00 00 00"));
    seed(pre(8), hex("01 05 03 00 61 62 00"));
}

void data_node_snapshots()
{
    target("fuzz_dn_snapshot");
    // Save reply: result 111157 (some failed), then a code per record.
    seed(Bytes{0, 2, 2, 2}, ByteWriter().i32(111157).u16(0).u16(20001).take());
    seed(Bytes{0, 1, 2}, ByteWriter().i32(0).take());
    // Query reply: result, then per tag a code and, when 0, its record.
    {
        // Three tags of types int32, string and float64; the second failed.
        ByteWriter w;
        w.i32(0).u16(0);
        rec_head(w).i32(77);
        w.u16(20001).u16(0);
        rec_head(w).f64(-0.5);
        seed(Bytes{1, 3, 2, 6, 4}, w.take());
    }
    {
        ByteWriter w;
        w.i32(0).u16(0);
        rec_head(w).f64(3.5);
        seed(Bytes{1, 1, 4}, w.take());
    }
    // Notification entries: u16 length, tag id, typed record.
    {
        ByteWriter w;
        Bytes r = typed_int32(12);
        w.u16(uint16_t(2 + 4 + r.size())).u32(7).bytes(r);
        Bytes t = typed_text("xyz");
        w.u16(uint16_t(2 + 4 + t.size())).u32(8).bytes(t);
        seed(pre(2), w.take());
    }
    // Expression-calculation replies: 18 bytes before the result.
    seed(Bytes{3, 2}, cat(Bytes(18, 0), ByteWriter().i32(111157).u16(0).u16(3).take()));
    {
        ByteWriter w;
        w.bytes(Bytes(18, 0)).i32(0).u16(0);
        rec_head(w).i32(9);
        w.u16(5).u16(0);
        rec_head(w).u16(2).bytes("a", 2);
        seed(Bytes{4, 3, 2, 5, 6}, w.take());
    }
}

void data_node_alarms()
{
    target("fuzz_dn_alarm");
    const Bytes am = alarm_record(), spc = spc_record();
    for (uint8_t sel = 0; sel < 3; ++sel)
        seed(pre_cap_mask(sel, 2, 0xFFFF), cat(cat(ByteWriter().i32(0).i32(2).take(), am), am));
    for (uint8_t sel = 3; sel < 6; ++sel)
        seed(pre_cap_mask(sel, 2, 0x7FFF), cat(cat(ByteWriter().i32(0).i32(2).take(), spc), spc));
    seed(pre_cap_mask(0, 1, 0xFFFF), ByteWriter().i32(110101).take());
    seed(pre_cap_mask(6, 2, 0xFFFF), cat(ByteWriter().i32(0).i32(0).take(), cat(am, ByteWriter().i32(5).take())));
    seed(pre_cap_mask(7, 2, 0x7FFF), cat(ByteWriter().i32(0).i32(0).take(), cat(spc, ByteWriter().i32(5).take())));
    seed(pre(8, 4), ByteWriter().i32(0).u16(3).u32(11).u32(12).u32(13).u32(14).take());
    seed(pre(9), cat(Bytes{0}, am));
    seed(pre(10), cat(Bytes{2}, spc));
}

void data_node_admin()
{
    target("fuzz_dn_admin");
    seed(pre(0), hex("0A 00 01 00 02 00 00 00 05"));
    seed(pre(1), ByteWriter().i32(0).u32(1234).take());
    seed(pre(2), cat(ByteWriter().i32(0).i32(2).u32(5).i32(0).u32(6).i32(7).take(),
                     hex("07 00 00 00 09 00 00 00 15 00 00 00 00 00 00 00 00 00")));
    seed(pre(3), ByteWriter().i32(0).u16(2).dnString("a").dnString("states").u32(7).take());
    seed(pre(4), ByteWriter().i32(0).u16(2).i32(1).dnString("on").i32(1).i32(2).dnString("off").i32(0).take());
    seed(pre(5), ByteWriter().i32(0).i64(1 << 20).i64(2 << 20).take());
    seed(pre(6, 3), ByteWriter().i32(0).i32(2).bytes(Bytes(64, 0)).bytes(Bytes(64, 1)).take());
    seed(pre(7), ByteWriter().i32(0).i32(7).i32(8).i32(9).i32(10).dnString("127.0.0.1").take());
    seed(pre(8, 4), ByteWriter().i32(0).i32(3).i32(4).i32(5).i32(6).take());
    seed(pre(9), ByteWriter().i32(0).bytes(Bytes(28, 1)).take());
    seed(pre(10, 4), ByteWriter().i32(1).take());
    seed(pre(11, 2), ByteWriter().i32(0).i32(1).u32(5).u32(3).i32(100).i32(200).u8(1).u16(2).u32(8).take());
    seed(pre_cap_mask(12, 2, 0x3FFFFFFFFLL),
         cat(cat(ByteWriter().i32(0).i32(1).take(), hex(kStatCommonStats)), ByteWriter().u32(9).take()));
    seed(pre_mask(13, (1LL << 42) - 1), cat(cat(ByteWriter().i32(0).take(), hex(kStatCommonStats)), stat_v2_tail()));
    seed(pre(14), ByteWriter().i32(0).i32(12).take());
    seed(pre(15, 2), cat(cat(ByteWriter().i32(0).i32(1).i64((1LL << 42) - 1).take(), hex(kStatCommonStats)),
                         stat_v2_tail()));
    seed(pre(16), ByteWriter().u32(1).i32(10).i64(-1).i16(1).u8(1).u8(5).dnString("ab").take());
    seed(pre(17), ByteWriter().i16(2).u8(1).u8(5).dnString("a*").u8(2).u8(0).dnString("x").take());
    seed(pre(18, 64), ByteWriter().dnString("tag.name").i32(3).take());
    seed(pre(19, 2), ByteWriter().i32(0).dnString("carol").take());
    seed(cat(pre(20, 2), Bytes{3}), ByteWriter().i32(0).u32(5).i32(0).u32(9).i32(117001).take());
    seed(cat(pre(21, 2), Bytes{3}), ByteWriter().i32(0).i32(2).u32(7).u32(8).u32(200).take());
    seed(cat(pre(22, 2), Bytes{0}),
         ByteWriter().u32(5).dnString("c").u8(3).dnString("d").dnString("").u32(50001).take());
    seed(cat(pre(22, 2), Bytes{1}), ByteWriter().u32(11).u32(7).dnString("d").dnString("1.2").i32(502).i16(3)
                                        .i32(1000).dnString("").u8(1).dnString("x").u32(50002).take());
    seed(cat(pre(22, 2), Bytes{2}), ByteWriter().u32(12).dnString("g").i32(1000).i32(0).u8(1).u32(9).i32(40001)
                                        .i32(10).dnString("").dnString("e").take());
    seed(pre(23, 1), ByteWriter().i32(0).i32(0).u16(3).i32(40).i32(38).i32(117050).take());
    seed(cat(pre(24, 2), Bytes{1}), ByteWriter().i32(0).i32(0).u8(1).i32(117001).i32(0).u8(0).take());
    seed(pre(25, 3), ByteWriter().i32(0).i32(2).u32(5).u32(9).take());
    // Point-tag replies.
    seed(pre(26), ByteWriter().i32(0).u32(42).u8(2).take());
    seed(pre(27, 2), ByteWriter().i32(0).i32(0).u32(5).u8(2).i32(117001).u32(0).take());
    seed(pre(28, 2), ByteWriter().i32(0).i32(0).u32(5).u8(2).u8(1).i32(117001).u32(0).take());
    const Bytes block = ByteWriter().dnString("ab").u8(1).f32(1).i32(100).u8(1).f32(-1).u8(0x24).u32(7).u32(8).u8(1)
                            .f32(100).u32(42).u8(2).u8(3).take();
    seed(pre(29), cat(ByteWriter().i32(0).take(), block));
    seed(cat(pre(30, 2), Bytes{3}), ByteWriter().i32(0).u32(5).i32(0).u32(6).i32(117050).take());
    seed(pre_cap_mask(31, 2, 0x3FF7), cat(ByteWriter().i32(0).i32(0).take(), cat(block, ByteWriter().i32(117001).take())));
    seed(pre_cap_mask(32, 2, 0x1001), ByteWriter().i32(0).i32(1).dnString("ab").u32(7).u8(2).u32(8).take());
    seed(pre_cap_mask(33, 2, 0x3001), ByteWriter().i32(0).i32(1).dnString("ab").u32(7).u8(2).u8(3).u32(8).take());
    seed(pre(34, 2), ByteWriter().i32(0).i32(1).u32(1).u8(1).u32(7).u8(2).u8(3).u32(101).i32(10).u32(5).take());
}

void data_node_tag_pb()
{
    target("fuzz_dn_tag_pb");
    seed(pre(0), PbWriter().varint(31, 0).varint(63, 0).take());
    seed(pre(1), PbWriter().varint(31, 0).varint(18, 42).take());
    seed(pre(2), PbWriter().varint(31, 0).string(1, "calc1").take());
    seed(pre(3), calc_tag(true));
    seed(pre_mask(4, -1), PbWriter().varint(5, 0).varint(6, 43).bytes(8, calc_tag(false)).bytes(8, calc_tag(false)).take());
    seed(pre(5), spc_tag(true));
    seed(pre_mask(6, -1), PbWriter().varint(5, 0).varint(6, 44).bytes(7, spc_tag(false)).take());
    seed(pre(7), PbWriter().varint(1, 1).varint(1, 2).varint(2, 0).varint(3, 0).varint(3, 110).string(4, "a")
                     .string(4, "").take());
    seed(pre_mask(8, -1), calc_tag(false));
    seed(pre_mask(9, -1), spc_tag(false));
}

void data_node_archive()
{
    target("fuzz_dn_archive");
    // Record stream: result, records of the caller's type, a closing code.
    {
        ByteWriter w;
        w.i32(0);
        rec_head(w).i32(5);
        rec_head(w).i32(6);
        w.i32(0);
        seed(Bytes{0, 2, 4}, w.take());
    }
    {
        ByteWriter w;
        w.i32(0);
        rec_head(w).u16(3).bytes("ab", 3);
        seed(Bytes{0, 6, 2}, w.take());
    }
    // Interpolation: result, per entry a u16 code then the record (or 6 bytes).
    {
        ByteWriter w;
        w.i32(0).u16(0);
        rec_head(w).f32(2.5f);
        w.u16(20003).bytes(Bytes(6, 0)).u16(0);
        rec_head(w).u16(2).bytes("z", 2);
        w.i32(0);
        seed(Bytes{1, 3, 3, 3, 6}, w.take());
    }
}

void data_node_client()
{
    target("fuzz_dn_client");
    // Script bytes (field kinds), a zero, then the fields.
    seed(hex("01 09 0C 0A 00"), cat(ByteWriter().i32(0).u16(3).bytes("ab", 3).u16(4).bytes("xyz", 4).take(), Bytes{1}));
    seed(hex("F9 F8 F6 02 07 03 00"), cat(ByteWriter().i32(-1).u8(1).u16(2).bytes("q", 2).f64(1.5).i64(7).take(),
                                         Bytes{0}));
    seed(hex("FD FC 00"), ByteWriter().u16(6).bytes("hello", 6).u16(1).u8(0).take());
}

void config_centre()
{
    target("fuzz_cc_frame");
    seed(pre(0), cc_frame(1, 2, 0, {}));
    seed(pre(1), cc_frame(1, 2, 110501, {}));
    seed(pre(2), cc_frame(1, 3, 0, PbWriter().uvarint(1, 77).take()));
    seed(pre(3), cc_frame(1, 4, 0, hex("01 02 03 04")));
    seed(pre(4), cc_frame(2, 5, 0, PbWriter().uvarint(1, 5).take()));
}

// Number of reply decoders the config-centre reply target selects from: the
// table's, then the three written by hand.
#define FZ_COUNT_4(code, op, rq, rqStem, rqType, rp, rpStem, rpType, halves) QD3PROTO_HAS_4_##halves(+1)
const int kCcReplyDecoders = 0 QD3PROTO_OPERATIONS(FZ_COUNT_4) + 3;

void config_centre_replies()
{
    target("fuzz_cc_reply");
    // A body whose first fields are small messages, numbers and texts reads as
    // a valid value of most reply bodies.
    const Bytes inner = PbWriter().varint(1, 1).string(2, "ab").varint(3, 1).take();
    const Bytes body = PbWriter().bytes(1, inner).bytes(1, inner).bytes(2, inner).varint(3, 7).bytes(4, inner)
                           .varint(5, 1).take();
    for (int i = 0; i < kCcReplyDecoders; ++i) {
        const Bytes sel = ByteWriter().u16(uint16_t(i)).take();
        seed(sel, cc_frame(3, 100 + i, 0, body));
        if (i % 16 == 0)
            seed(sel, cc_frame(3, 100 + i, 110601, {}));
    }
}

void transport()
{
    target("fuzz_net_frame");
    // Header: u32 length, u8 kind, 3 zero bytes, u32 request id.
    seed(ByteWriter().u8(0).u32(1 << 16).take(), ByteWriter().u32(4).u8(2).bytes(Bytes(3, 0)).u32(9).take());
    seed(pre(1), ByteWriter().u32(2).u8(1).bytes(Bytes(3, 0)).u32(1).u16(0x0102).u32(0).u8(4).bytes(Bytes(3, 0))
                     .u32(2).u32(3).u8(3).bytes(Bytes(3, 0)).u32(0).bytes(hex("AA BB CC")).take());
}

// Expression texts behind the record kind (FLOAT64) and a base value.
void expressions()
{
    target("fuzz_cc_expr");
    const char* texts[] = {
        "('1'+2)*'3'-4/'1'",
        "if('1'>0)then('2')elseif('1'<0)then(3)else(4)",
        "2*(if(0)then(5)else(if(1)then('7')else(8)))",
        "'1'?2:~-'2'<<3>>1&7|8^1&&'3'||0",
        "tagyear('1')+tagdaysec('2')+badval('3')+nooutput()",
        "-'5'>=1<=2==3<>4",
    };
    for (const char* t : texts)
        seed(ByteWriter().u8(4).u16(300).take(), Bytes(t, t + std::strlen(t)));
}

// Notifications as the data node pushes them (fuzz_dn_notify): the byte of
// callbacks left unset (0: all set), then the u16 type and the body.
void data_node_notify()
{
    target("fuzz_dn_notify");
    auto msg = [](uint16_t type, const Bytes& body) { return cat(ByteWriter().u16(type).take(), body); };
    seed(Bytes{0}, msg(2, cat(Bytes{1}, alarm_record())));
    seed(Bytes{0}, msg(5, cat(Bytes{2}, spc_record())));
    for (uint16_t type : {6, 7}) {
        ByteWriter w;
        Bytes r = typed_int32(12);
        w.u16(uint16_t(2 + 4 + r.size())).u32(7).bytes(r);
        Bytes t = typed_text("xyz");
        w.u16(uint16_t(2 + 4 + t.size())).u32(8).bytes(t);
        seed(Bytes{0}, msg(type, w.take()));
    }
    seed(Bytes{0}, msg(0, Bytes{1, 2, 3}));
    seed(Bytes{0x0F}, msg(6, Bytes(6, 0)));
}

// The config centre's "key=value;" texts (fuzz_cc_cmd).
void config_centre_texts()
{
    target("fuzz_cc_cmd");
    for (const char* t : {"ret=0;version=12;", "cmd = query ; tag=a b;rest", "a=b=c;;=x;d", "k=;=v;x=1"})
        seed({}, Bytes(t, t + std::strlen(t)));
}

// Expressions with tag names (fuzz_cc_expr_names): the record type and
// value bytes as for fuzz_cc_expr, then the text.
void expression_names()
{
    target("fuzz_cc_expr_names");
    const char* texts[] = {
        "('FIC101.PV'+2)*'12'-4/'T1'",
        "if('a'>0)then('bb')else('fail.x')",
        "tagunixsec('7')+'level 1'",
    };
    for (const char* t : texts)
        seed(ByteWriter().u8(4).u16(300).take(), Bytes(t, t + std::strlen(t)));
}

// Our own XML files: LogAPI.xml, ScribelClient.xml, DE3Deziri.xml.
void xml_files()
{
    auto text = [](const char* t) { return Bytes(t, t + std::strlen(t)); };
    target("fuzz_dn_logapi");
    seed({}, text("<?xml version=\"1.0\"?><log level=\"info\" maxsize=\"2048\" isasync=\"false\"/>"));
    seed({}, text("<log level=\"trace\" maxsize=\"1\" isasync=\"true\"/>"));
    target("fuzz_scribel_config");
    seed({}, text("<ScribelClient level=\"info\">\n  <File path=\"../log/Buffer.log\" maxSizeKB=\"10240\" "
                  "maxFiles=\"5\"/>\n  <Category name=\"Velora.Buffer\" level=\"debug\"/>\n</ScribelClient>\n"));
    seed({}, text("<ScribelClient level=\"3\"><Category name=\"a\" level=\"FATAL\"/><Category name=\"b\" "
                  "level=\"0\"/></ScribelClient>"));
    target("fuzz_buf_config");
    seed({}, text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <Buffer version=\"1.0\" "
                  "name=\"qdbuffer\" memsizemb=\"64\">\n    <CacheFile Path=\"/var/cache/qd\" Prefix=\"p\" "
                  "SizeMb=\"64\"/>\n    <Send PeriodMs=\"100\" ConnTimeOutSec=\"3\" SendTimeOutSec=\"5\"/>\n"
                  "  </Buffer>\n</Config>\n"));
    seed({}, text("<Buffer version=\"2\" name=\"b\"><CacheFile Path=\"c/\" Prefix=\"\" SizeMb=\"1\"/>"
                  "<Send PeriodMs=\"1\" ConnTimeOutSec=\"1\" SendTimeOutSec=\"1\"/></Buffer>"));
}

// Cache file images (fuzz_buf_cachefile): base information, then patches
// (block, offset, length, bytes) over an image of 4096-byte blocks.
void cache_file()
{
    target("fuzz_buf_cachefile");
    auto patch = [](ByteWriter& w, uint8_t block, uint16_t offset, const Bytes& bytes) {
        w.u8(block).u16(offset).u8(uint8_t(bytes.size())).bytes(bytes);
    };
    auto base = [](int32_t total, int32_t idle, int32_t tail) {
        ByteWriter w;
        w.i32(4096).i32(total).i32(idle).i32(0).i32(tail);
        return w;
    };
    // One server: batch of 4088 bytes filling block 1, batch of 12 in block 2;
    // block 3 idle.
    ByteWriter one = base(4, 3, 0);
    patch(one, 0, 0, ByteWriter().i32(-1).i32(-1).i32(1).take());
    patch(one, 0, 12, ByteWriter().u8(1).u32(0x7F000001).bytes(Bytes(12, 0)).u16(5000).i32(2).i32(1).i32(2)
                          .i32(4).i32(20).take());
    patch(one, 1, 0, ByteWriter().i32(2).i32(4088).u32(0x01020304).take());
    patch(one, 2, 0, ByteWriter().i32(0).i32(12).bytes(Bytes(12, 7)).take());
    patch(one, 3, 0, ByteWriter().i32(-1).take());
    seed({}, one.take());
    // A server without data and a second information block.
    ByteWriter two = base(3, -1, 2);
    patch(two, 0, 0, ByteWriter().i32(2).i32(-1).i32(1).take());
    patch(two, 0, 12, ByteWriter().u8(1).u32(0x7F000001).bytes(Bytes(12, 0)).u16(1).i32(0).i32(-1).i32(-1)
                          .i32(0).i32(0).take());
    patch(two, 2, 0, ByteWriter().i32(-1).i32(0).i32(0).take());
    seed({}, two.take());
    // Batches of records as collectors write them (two int32 entries, 46
    // bytes) in block 1: two sound ones; then one whose length runs 4 bytes
    // past its records, before a sound one.
    const Bytes rec = hex("00 10 5E 5F FA 00 C0 00 02 00 00 00 78 56 34 12");
    const Bytes records = ByteWriter().u16(2).u32(5).u16(16).bytes(rec).u32(0x02000006).u16(16).bytes(rec).take();
    auto parked = [&](const Bytes& data) {
        ByteWriter w = base(2, -1, 0);
        patch(w, 0, 0, ByteWriter().i32(-1).i32(-1).i32(1).take());
        patch(w, 0, 12, ByteWriter().u8(1).u32(0x7F000001).bytes(Bytes(12, 0)).u16(5000).i32(1).i32(1).i32(1)
                            .i32(4).i32(int32_t(4 + data.size())).take());
        patch(w, 1, 0, cat(ByteWriter().i32(-1).take(), data));
        return w.take();
    };
    const Bytes sound = cat(ByteWriter().i32(46).take(), records);
    seed({}, parked(cat(sound, sound)));
    seed({}, parked(cat(cat(ByteWriter().i32(50).take(), cat(records, Bytes(4, 0x5A))), sound)));
    // Sound batches in blocks 1 and 2 (linked), the damage where the chain
    // must be rebuilt from the blocks: the record's head -1, block 0's count
    // 0, a link out of range, the header and block 0 zeroed.
    auto chained = [&](int32_t head, int32_t count, int32_t link, bool header) {
        ByteWriter w = header ? base(3, -1, 0) : ByteWriter().bytes(Bytes(20, 0));
        if (header)
            patch(w, 0, 0, ByteWriter().i32(-1).i32(-1).i32(count).take());
        if (header)
            patch(w, 0, 12, ByteWriter().u8(1).u32(0x7F000001).bytes(Bytes(12, 0)).u16(5000).i32(2).i32(head)
                                .i32(2).i32(4).i32(4 + 2 * 50).take());
        patch(w, 1, 0, cat(ByteWriter().i32(link).take(), cat(sound, sound)));
        patch(w, 2, 0, cat(ByteWriter().i32(-1).take(), cat(sound, sound)));
        return w.take();
    };
    seed({}, chained(-1, 1, 2, true));
    seed({}, chained(1, 0, 2, true));
    seed({}, chained(1, 1, 99, true));
    seed({}, chained(1, 1, 2, false));
}

void buffer_queues()
{
    target("fuzz_buf_proto");
    // Init message: head (command 1, "127.0.0.1":5000, no backup), reply queue 7.
    const Bytes head = cat(cat(hex("01 00 31 32 37 2E 30 2E 30 2E 31 00"), Bytes(6, 0)),
                           cat(hex("88 13"), Bytes(18, 0)));
    seed(pre(0), cat(head, hex("07 00 00 00")));
    // Records: int32, float64, string "abc".
    const Bytes rec = hex("00 10 5E 5F FA 00 C0 00");
    seed(pre(1), cat(rec, hex("02 00 00 00 78 56 34 12")));
    seed(pre(1), cat(rec, hex("04 00 00 00 00 00 00 00 00 00 F8 3F")));
    seed(pre(1), cat(rec, hex("06 00 00 00 03 00 61 62 63")));
    // Init replies: granted queue 7, refused with 5.
    seed(pre(2), hex("00 00 00 00 07 00 00 00"));
    seed(pre(2), hex("05 00 00 00"));
}

// Control messages, batches and the common block of the buffer service
// (fuzz_buf_batch, fuzz_buf_control), and a shared area (fuzz_pc_area).
void buffer_service()
{
    const Bytes i32rec = hex("00 10 5E 5F FA 00 C0 00 02 00 00 00 78 56 34 12");
    const Bytes strRec = hex("00 10 5E 5F FA 00 C0 00 06 00 00 00 03 00 61 62 63");
    auto entry = [](uint32_t tag, const Bytes& rec) {
        return cat(ByteWriter().u32(tag).u16(uint16_t(rec.size())).take(), rec);
    };
    const Bytes one = cat(hex("02 00"), cat(entry(5, i32rec), entry(0x02000006, strRec)));
    const Bytes two = cat(hex("01 00"), entry(7, i32rec));
    target("fuzz_buf_batch");
    // A raw batch, every record delivered; two collector batches merged, the
    // server answering partly (one record timed out).
    seed(Bytes{0, 2, 0, 0}, one);
    seed(Bytes{0, 3, 3, 0, 1},
         cat(cat(ByteWriter().u16(uint16_t(one.size())).take(), one),
             cat(ByteWriter().u16(uint16_t(two.size())).take(), two)));
    // Restart slot: queue 3 of 127.0.0.1:5000, user "u", password "p".
    const Bytes ip = cat(hex("31 32 37 2E 30 2E 30 2E 31"), Bytes(7, 0));
    const Bytes slot = cat(cat(cat(hex("51 44 42 52 03 00 00 00"), ip), cat(hex("88 13"), Bytes(18, 0))),
                           cat(cat(hex("75"), Bytes(63, 0)), cat(hex("70"), Bytes(127, 0))));
    seed(pre(1), slot);
    // Registry of one server (1:1, queue 2) to be updated.
    seed(Bytes{2, 1, 1, 0},
         ByteWriter().i32(1).u32(1).u16(1).i32(2).dnString("u").dnString("p").take());

    target("fuzz_buf_control");
    const Bytes head = cat(cat(hex("01 00"), ip), cat(hex("88 13"), Bytes(18, 0)));
    const Bytes init = cat(head, hex("03 00 00 00"));
    Bytes login = cat(cat(hex("02 00"), ip), cat(hex("88 13"), Bytes(18, 0)));
    login = cat(login, cat(cat(hex("75"), Bytes(63, 0)), cat(hex("70"), Bytes(127, 0))));
    seed(Bytes{0}, cat(cat(ByteWriter().u16(uint16_t(init.size())).take(), init),
                       cat(ByteWriter().u16(uint16_t(login.size())).take(), login)));
    seed(cat(Bytes{uint8_t(slot.size())}, slot), cat(ByteWriter().u16(uint16_t(login.size())).take(), login));

    target("fuzz_pc_area");
    // No damage, then receives, a held receive, a send and a sweep; a queue
    // head out of range, then the same.
    const Bytes ops = hex("00 FF FF 01 FF FF 02 40 00 07 00 00 04 00 00");
    seed(Bytes{0}, ops);
    seed(hex("01 03 02 00 00 01 00 00 7F"), ops);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    ::mkdir(g_root.c_str(), 0755);
    data_node_records();
    data_node_snapshots();
    data_node_alarms();
    data_node_admin();
    data_node_tag_pb();
    data_node_client();
    data_node_archive();
    config_centre();
    config_centre_replies();
    transport();
    expressions();
    data_node_notify();
    config_centre_texts();
    expression_names();
    xml_files();
    cache_file();
    buffer_queues();
    buffer_service();
    return 0;
}
