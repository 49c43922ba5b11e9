// Helpers for the copier tests: which fields a message holds, its wire bytes,
// and a fixture that restores the class-wide character set.
#ifndef QDTARN_TESTS_PROTO_COPY_TEST_UTIL_H
#define QDTARN_TESTS_PROTO_COPY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "QD3ProtoCopy.h"
#include "qdTarnAPI/proto_test_util.h"

// Field numbers present in msg (set fields and non-empty lists).
inline std::set<int> PresentFields(const google::protobuf::Message& msg)
{
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    msg.GetReflection()->ListFields(msg, &fields);
    std::set<int> numbers;
    for (const auto* f : fields)
        numbers.insert(f->number());
    return numbers;
}

inline std::set<int> FieldRange(int first, int last)
{
    std::set<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.insert(n);
    return numbers;
}

// Wire bytes as hex, e.g. "0a 02 6e 31".
inline std::string WireHex(const google::protobuf::MessageLite& msg)
{
    return ToHex(msg.SerializePartialAsString());
}

// Normalises a hex string written by hand.
inline std::string Hex(const std::string& hex) { return ToHex(FromHex(hex)); }

// Every test starts and ends with the character set the library loads with.
class CopyTest : public ::testing::Test {
protected:
    void SetUp() override { qd3::qdproto::CQD3ProtoCopy::SetCharSet(QD_OS_CHARSET_SYS); }
    void TearDown() override { qd3::qdproto::CQD3ProtoCopy::SetCharSet(QD_OS_CHARSET_SYS); }
};

#endif
