// Address rule, command texts, the batch-code rule and the client caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GlobleVar.h"
#include "Impl.h"
#include "cc_cmd_string.h"
#include "ipv4_utility.h"

using qd3::utility::CCCmdParser;
using qd3::utility::IPv4Utility;

TEST(Ipv4Utility, IsGoodIPTable)
{
    const struct {
        const char* ip;
        bool good;
    } cases[] = {
        {"192.168.1.10", true},  {"127.0.0.1", true},   {"010.1.1.1", true}, {"255.255.255.255", true},
        {"0.0.0.0", false},      {"127.0.0.2", false},  {"1.2.3", false},    {"1.2.3.4.5", false},
        {"1..2.3", false},       {".1.2.3", false},     {"1.2.3.", false},   {"1.2.3.256", false},
        {"1.2.3.4 ", false},     {"001.002.003.0004", false} /* 16 characters */,
        {"", false},             {"a.b.c.d", false},    {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IPv4Utility::IsGoodIP(c.ip), c.good) << (c.ip ? c.ip : "(null)");
}

// A slash and a backslash both split the field. The result is true only when both halves pass as
// addresses, yet the halves are handed out even when they don't: alpha/beta gives false with both
// names filled in.
TEST(Ipv4Utility, GetAllIPSplitsAddressFields)
{
    const struct {
        std::string field, ip1, ip2;
        bool two;
    } cases[] = {
        {"10.0.0.1/10.0.1.1", "10.0.0.1", "10.0.1.1", true},
        {"10.0.0.1\\10.0.1.1", "10.0.0.1", "10.0.1.1", true},
        {"10.0.0.1", "10.0.0.1", "", false},
        {"alpha/beta", "alpha", "beta", false},
        {"alpha", "", "", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        std::string a = "x", b = "y";
        EXPECT_EQ(IPv4Utility::GetAllIP(c.field, a, b), c.two) << c.field;
        EXPECT_EQ(a, c.ip1) << c.field;
        EXPECT_EQ(b, c.ip2) << c.field;
    }
    // Without a separator the outputs of the split itself stay untouched.
    std::string a = "keep1", b = "keep2";
    // IsTwoGoodIP differs from GetAllIP here: a single address is not copied into the first
    // output.
    EXPECT_FALSE(IPv4Utility::IsTwoGoodIP("10.0.0.1", a, b));
    EXPECT_EQ(a, "keep1");
    EXPECT_EQ(b, "keep2");
}

TEST(Ipv4Utility, ParseAddressToIPResolvesNames)
{
    // An address that passes IsGoodIP comes back as the same text.
    EXPECT_EQ(IPv4Utility::ParseAddressToIP("192.168.1.10"), "192.168.1.10");
    // A form the resolver reads as a number; no name is looked up.
    EXPECT_EQ(IPv4Utility::ParseAddressToIP("127.1"), "127.0.0.1");
    // Refused by the address rule, so it goes through the resolver.
    EXPECT_EQ(IPv4Utility::ParseAddressToIP("127.0.0.2"), "127.0.0.2");
    // Empty input and a failed lookup both give an empty string, so a caller can't tell them
    // apart. The .invalid domain is reserved and never resolves.
    EXPECT_EQ(IPv4Utility::ParseAddressToIP(""), "");
    EXPECT_EQ(IPv4Utility::ParseAddressToIP("no-such-host.invalid"), "");
}

// Parsing takes key=value pairs from the left and drops blanks around the parts. It stops at the
// first piece that isn't a complete pair with a closing semicolon, and everything from there on is
// kept as the rest. In ";a=1;" the very first piece is empty, so a is never stored. The first "="
// divides a pair, so "k=a=b;" gives k the value "a=b", and a repeated key takes its last value.
TEST(CCCmdParser, ParsesPairsAndKeepsTheRest)
{
    const struct {
        const char* text;
        // An empty expected value means that the key was not stored, since Get returns "" for an
        // unknown key.
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string rest;
    } cases[] = {
        {" cmdtype = read_version ; ", {{"cmdtype", "read_version"}}, ""},
        {"cmdtype=read_version;", {{"cmdtype", "read_version"}}, ""},
        {"a=1;word", {{"a", "1"}}, "word"},
        {"k=a=b;", {{"k", "a=b"}}, ""},
        {"a=1;b=2;a=3;", {{"a", "3"}, {"b", "2"}}, ""},
        {"a=1;b=2", {{"a", "1"}, {"b", ""}}, "b=2"},  // a final pair without ";" stays
        {";a=1;", {{"a", ""}}, ";a=1;"},
        {"=1;a=2;", {{"a", ""}}, "=1;a=2;"},
        {"x;a=1;", {{"a", ""}}, "x;a=1;"},
        {"host_addr=10.0.0.1 / 10.0.1.1;", {{"host_addr", "10.0.0.1/10.0.1.1"}}, ""},
    };
    for (const auto& c : cases) {
        const CCCmdParser p(c.text);
        for (const auto& kv : c.pairs)
            EXPECT_EQ(p.Get(kv.first.c_str()), kv.second) << c.text << " key " << kv.first;
        // Straight after parsing, GetCmdCString returns only the unparsed rest, not the text that
        // was passed in.
        EXPECT_STREQ(p.GetCmdCString(), c.rest.c_str()) << c.text;
    }
    // A null text acts as an empty command, and Get accepts a null key.
    const CCCmdParser empty(nullptr);
    EXPECT_STREQ(empty.GetCmdCString(), "");
    EXPECT_EQ(empty.Get("cmdtype"), "");
    EXPECT_EQ(empty.Get(nullptr), "");
}

TEST(CCCmdParser, SetRebuildsTheTextSortedByKey)
{
    CCCmdParser p;
    p.Set("cmdtype", "read_cc_addr");
    EXPECT_STREQ(p.GetCmdCString(), "cmdtype=read_cc_addr;");
    p.Set("a", "1");
    EXPECT_STREQ(p.GetCmdCString(), "a=1;cmdtype=read_cc_addr;");
    p.Set("a", "2");
    // A null key or a null value makes Set a no-op, so neither call shows up in the text checked
    // below.
    p.Set(nullptr, "x");
    p.Set("z", nullptr);
    EXPECT_STREQ(p.GetCmdCString(), "a=2;cmdtype=read_cc_addr;");
    // A parsed text is rebuilt from its pairs by the next Set.
    CCCmdParser q("b=1;rest");
    // The rebuild drops "rest", because only stored pairs go into the new text.
    q.Set("a", "0");
    EXPECT_STREQ(q.GetCmdCString(), "a=0;b=1;");
}

// The third argument is the code for a batch without one common result. If all items share a code,
// that code is returned, and all zeros give 0 in the same way. Mixed codes, or a count of zero or
// less, give the third argument.
TEST(HandleReturnCode, FoldsItemCodes)
{
    using qd3::api::Impl;
    const int32 same[] = {119512, 119512, 119512};
    const int32 mixed[] = {0, 0, 119512};
    const int32 ok[] = {0, 0};
    EXPECT_EQ(Impl::handle_return_code(3, same, 119609), 119512);
    EXPECT_EQ(Impl::handle_return_code(3, mixed, 119609), 119609);
    EXPECT_EQ(Impl::handle_return_code(0, same, 119610), 119610);
    EXPECT_EQ(Impl::handle_return_code(-1, same, 119610), 119610);
    EXPECT_EQ(Impl::handle_return_code(2, ok, 119611), 0);
}

TEST(TagCaches, TypeKeepsTheFirstNamesTakeTheLatest)
{
    qd3::api::HashTag types;
    QD3_TAG_TYPE t = QD3_TAG_TYPE_BLOB;
    // A miss leaves the output as it was, hence the preset BLOB.
    EXPECT_FALSE(types.find(7, t));
    EXPECT_EQ(t, QD3_TAG_TYPE_BLOB);
    types.insert(7, QD3_TAG_TYPE_INT32);
    types.insert(7, QD3_TAG_TYPE_FLOAT64);
    ASSERT_TRUE(types.find(7, t));
    EXPECT_EQ(t, QD3_TAG_TYPE_INT32);
    types.erase(7);
    // Erasing a key that was never inserted does no harm.
    types.erase(8);
    EXPECT_FALSE(types.find(7, t));

    qd3::api::HashTagNameID ids;
    uint32 id = 99;
    ids.insert("a", 1);
    ids.insert("a", 2);
    // An id of 0 is a real entry: find returns true and hands out 0, so callers must test the
    // result and the id separately.
    ids.insert("miss", 0);
    ASSERT_TRUE(ids.find("a", id));
    EXPECT_EQ(id, 2u);
    ASSERT_TRUE(ids.find("miss", id));
    EXPECT_EQ(id, 0u);
    ids.erase("miss");
    EXPECT_FALSE(ids.find("miss", id));

    qd3::api::HashTagIDName names;
    std::string name = "untouched";
    EXPECT_FALSE(names.find(1, name));
    EXPECT_EQ(name, "untouched");
    names.insert(1, "old");
    names.insert(1, "new");
    ASSERT_TRUE(names.find(1, name));
    EXPECT_EQ(name, "new");
}

TEST(TagCaches, GetAllTagAppends)
{
    qd3::api::HashTagNameID ids;
    std::vector<std::string> all{"kept"};
    ids.getalltag(all);
    EXPECT_EQ(all, std::vector<std::string>{"kept"});
    ids.insert("a", 1);
    ids.insert("b", 0);
    ids.getalltag(all);
    ids.getalltag(all);
    // One string was there before, and two calls add two names each: 1 + 2 + 2 = 5. The names are
    // counted, not compared in sequence, so the test doesn't depend on the order of the cache. The
    // name with id 0 is listed too.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(std::count(all.begin(), all.end(), "a"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "b"), 2);
}

TEST(SnCached, CopiesStringAndBlobBytes)
{
    char bytes[] = {'x', 'y', 'z'};
    QD3Record rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.nTagType = QD3_TAG_TYPE_BLOB;
    rec.value.strBlob.pBuf = bytes;
    rec.value.strBlob.nLenBuf = 3;
    qd3::api::SnCached blob(5, &rec);
    EXPECT_EQ(blob.m_nTagID, 5u);
    // The copy must have its own buffer, or it would dangle once the caller's record is gone.
    ASSERT_NE(blob.m_sn.value.strBlob.pBuf, bytes);
    EXPECT_EQ(std::memcmp(blob.m_sn.value.strBlob.pBuf, bytes, 3), 0);
    // The test frees the copied bytes itself, with the array form of delete.
    delete[] blob.m_sn.value.strBlob.pBuf;

    // Zero bytes still give an array of its own, never the caller's pointer.
    rec.nTagType = QD3_TAG_TYPE_STRING;
    rec.value.strBlob.nLenBuf = 0;
    qd3::api::SnCached empty(6, &rec);
    EXPECT_NE(empty.m_sn.value.strBlob.pBuf, nullptr);
    EXPECT_NE(empty.m_sn.value.strBlob.pBuf, bytes);
    delete[] empty.m_sn.value.strBlob.pBuf;

    // Other types keep the record as it is.
    rec.nTagType = QD3_TAG_TYPE_FLOAT64;
    rec.value.fFloat64 = 2.5;
    qd3::api::SnCached num(7, &rec);
    EXPECT_EQ(num.m_sn.value.fFloat64, 2.5);
    // The pointer is still the caller's array, so unlike the two cases above there is nothing to
    // delete here.
    EXPECT_EQ(num.m_sn.value.strBlob.pBuf, bytes);
}
