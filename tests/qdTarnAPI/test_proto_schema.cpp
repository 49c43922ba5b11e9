// The config-centre schemas: declared messages, field spellings, wire bytes
// of the fields that are easy to get wrong, and required fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "proto_comm.pb.h"
#include "proto_qd3.pb.h"
#include "qdTarnAPI/proto_test_util.h"

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

namespace {

// Lists top-level messages in the order of their declaration, without nested types. The callers
// compare whole vectors, so a message that is added, renamed or moved fails the test.
std::vector<std::string> MessageNames(const FileDescriptor* file)
{
    std::vector<std::string> names;
    for (int i = 0; i < file->message_type_count(); ++i)
        names.push_back(file->message_type(i)->name());
    return names;
}

// Parses the literal and prints it again, so its spacing cannot cause a mismatch.
std::string Norm(const std::string& hex) { return ToHex(FromHex(hex)); }

// Creates a message from its name at run time, so that the table of required fields can stay plain
// data. The result is null for a name the generated code does not register, and callers check that
// before use.
std::unique_ptr<Message> NewMessage(const std::string& type)
{
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName("proto." + type);
    if (d == nullptr)
        return nullptr;
    // The prototype belongs to the factory; New() makes a separate heap object, which the
    // unique_ptr then owns.
    return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(d)->New());
}

}  // namespace

TEST(ProtoSchema, FilesDeclareTheirMessagesInOrder)
{
    // The file descriptor is reached through one of its messages, which also ties the test to the
    // generated class.
    const FileDescriptor* comm = proto::Header::descriptor()->file();
    EXPECT_EQ(comm->name(), "proto_comm.proto");
    EXPECT_EQ(comm->package(), "proto");
    EXPECT_EQ(comm->dependency_count(), 0);
    EXPECT_EQ(MessageNames(comm),
              (std::vector<std::string>{"Header", "SingleUint32", "SingleInt32", "SingleString",
                                        "SingleInt64", "VecUint32", "VecInt32", "VecString"}));

    const FileDescriptor* qd3 = proto::CommTagProp::descriptor()->file();
    EXPECT_EQ(qd3->name(), "proto_qd3.proto");
    EXPECT_EQ(qd3->package(), "proto");
    // An assertion and not an expectation, because dependency(0) is read next and needs an entry
    // to exist.
    ASSERT_EQ(qd3->dependency_count(), 1);
    EXPECT_EQ(qd3->dependency(0)->name(), "proto_comm.proto");
    EXPECT_EQ(qd3->enum_type_count(), 0);
    EXPECT_EQ(
        MessageNames(qd3),
        (std::vector<std::string>{
            "TagBasicInfo", "TagBasicInfoWithError", "VecTagBasicInfoWithError",
            "TagQueryTagsBasicInfoByNameIn", "CloudTagProp", "BigDataTagProp", "CommTagProp",
            "PtTagExtProp", "PtTag", "CloudTag", "BigDataTag", "AmTagExtProp", "AmTag",
            "StTagExtProp", "StTag", "CaTagExtProp", "CaTag", "SpcRule", "SpcTagExtProp", "SpcTag",
            "Mask", "MaskedTagsPt", "MaskedTagsCloud", "MaskedTagsBigData", "MaskedTagOnePt",
            "MaskedTagOneCloud", "MaskedTagOneBigData", "VecMaskedTagOnePt", "VecMaskedTagOneCloud",
            "VecMaskedTagOneBigData", "MaskedTagsAm", "MaskedTagOneAm", "VecMaskedTagOneAm",
            "MaskedTagsSt", "MaskedTagOneSt", "VecMaskedTagOneSt", "MaskedTagsCa", "MaskedTagOneCa",
            "VecMaskedTagOneCa", "MaskedTagsSpc", "MaskedTagOneSpc", "VecMaskedTagOneSpc",
            "TagQueryTagsCondIn", "TagQueryTagsCondAccessIn", "TagQueryTagsCondOut",
            "TagQueryTagsCommonPropIn", "TagUpdateTagNamesIn", "TagQueryTagNameHistoryIn",
            "TagNameHistory", "VecTagNameHistory", "TagQueryAllTagsPropIn", "CommTagPropWithError",
            "TagQueryTagsCommonPropOut", "Time", "SecUser", "VecSecUser", "SecGroup", "VecSecGroup",
            "SecItem", "ExSecItem", "SecTrust", "VecSecTrust", "SecACRule", "VecSecACRule",
            "SecResourceGroup", "VecSecResourceGroup", "SecResourceGroupToTag",
            "VecSecResourceGroupToTag", "SecAuth", "VecSecAuth", "FilterItem", "VecFilterItem",
            "TagNumQueryAccess", "TagQueryCondition", "TagQueryFromResourcegroup",
            "TagQueryFromUser", "Collector", "VecCollector", "Device", "VecDevice", "ScanGroup",
            "VecScanGroup", "AmGroup", "QueryGroupChildCondition", "IDWithError", "VecIDWithError",
            "DataNode", "VecDataNode", "DigitalSet", "VecDigitalSet", "DsStateInfo",
            "VecDsStateInfo", "DigitalSetFull", "AlterReport", "VecAlterReport",
            "AlterReportQueryParam", "CtStatusInfo", "CtStatusInfoWithError",
            "VecCtStatusInfoWithError"}));
}

// Number and index are independent: the number goes on the wire, the index is the zero-based place
// in the declaration. Device shows the difference, as desc has number 11 but index 8, just before
// addr with number 9 and index 9.
TEST(ProtoSchema, IrregularFieldNamesAndDeclarationOrder)
{
    struct Case {
        const char* message;
        const char* field;
        int number;
        int index;  // position among the message's declared fields
    } cases[] = {
        {"BigDataTagProp", "synchroTime", 6, 5},
        {"BigDataTagProp", "unit_Number", 11, 10},
        {"BigDataTagProp", "cloud_ch_name", 21, 20},
        {"TagQueryTagsCondIn", "tag_clas_mask", 1, 0},
        {"TagQueryTagsCondAccessIn", "tag_clas_mask", 2, 1},
        {"SpcRule", "judge_continous", 28, 27},
        {"Device", "desc", 11, 8},
        {"Device", "addr", 9, 9},
    };
    for (const Case& c : cases) {
        const Descriptor* d =
            DescriptorPool::generated_pool()->FindMessageTypeByName(std::string("proto.") + c.message);
        ASSERT_NE(d, nullptr) << c.message;
        // The lookup is case-sensitive and takes the spelling of the schema, so synchroTime and
        // unit_Number have to match letter by letter.
        const google::protobuf::FieldDescriptor* f = d->FindFieldByName(c.field);
        ASSERT_NE(f, nullptr) << c.message << "." << c.field;
        EXPECT_EQ(f->number(), c.number) << c.message << "." << c.field;
        EXPECT_EQ(f->index(), c.index) << c.message << "." << c.field;
    }
}

// A tag is the field number times 8 plus the wire type: 0 for varint, 1 for eight bytes, 2 for
// length-delimited, 5 for four bytes. A wrong number or type therefore changes the expected bytes
// even where the value looks the same.
TEST(ProtoSchema, WireBytesOfFieldsThatAreEasyToGetWrong)
{
    struct Case {
        const char* name;
        std::function<std::string()> serialise;
        const char* hex;
    } cases[] = {
        {"Header of a 401 request", [] {
             // Fields that are set explicitly are written even when they are 0, which is where 08
             // 00 and 20 00 come from.
             proto::Header m;
             m.set_proto_class(0); m.set_cmd(401); m.set_val(5); m.set_body_size(0);
             return m.SerializeAsString(); },
         "08 00 10 91 03 18 05 20 00"},
        {"SingleInt32 -1 is a ten-byte varint", [] {
             // A negative int32 is sign-extended to 64 bits before it is encoded, and 64 bits in
             // groups of seven need ten bytes.
             proto::SingleInt32 m; m.set_value(-1); return m.SerializeAsString(); },
         "08 ff ff ff ff ff ff ff ff ff 01"},
        {"VecString of two members", [] {
             // Each member is a message of its own: "ab" gives 0a 02 61 62, four bytes, which the
             // list wraps in 0a 04.
             proto::VecString m;
             m.add_member()->set_value("ab"); m.add_member()->set_value("c");
             return m.SerializeAsString(); },
         "0a 04 0a 02 61 62 0a 03 0a 01 63"},
        {"Device: desc (11) goes after ext_param (10)", [] {
             // The setters run in declaration order, but the output follows the field numbers:
             // tags 42, 4a, 52 and 5a are fields 8, 9, 10 and 11.
             proto::Device m;
             m.set_name("n"); m.set_desc("d"); m.set_addr("a"); m.set_ext_param("e");
             return m.SerializeAsString(); },
         "42 01 6e 4a 01 61 52 01 65 5a 01 64"},
        {"TagQueryCondition capacity is signed", [] {
             proto::TagQueryCondition m; m.set_capacity(-1); return m.SerializeAsString(); },
         "10 ff ff ff ff ff ff ff ff ff 01"},
        {"TagQueryTagsCondIn capacity is unsigned", [] {
             // As an unsigned field all ones take five bytes; a signed one would take ten, as in
             // the case before.
             proto::TagQueryTagsCondIn m; m.set_capacity(0xffffffffu); return m.SerializeAsString(); },
         "28 ff ff ff ff 0f"},
        {"BigDataTagProp synchroTime 6, unit_Number 11, cloud_ch_name 21", [] {
             // The generated accessors are lower case although the schema names are not. Field 21
             // needs a two-byte tag: 21 * 8 + 2 = 170, written aa 01.
             proto::BigDataTagProp m;
             m.set_synchrotime(1); m.set_unit_number("u"); m.set_cloud_ch_name("c");
             return m.SerializeAsString(); },
         "30 01 5a 01 75 aa 01 01 63"},
        {"CommTagProp: tag_id all ones, param1 -1", [] {
             // Tag d8 01 is 216, which is field 27 as a varint.
             proto::CommTagProp m; m.set_tag_id(4294967295u); m.set_param1(-1);
             return m.SerializeAsString(); },
         "08 ff ff ff ff 0f d8 01 ff ff ff ff ff ff ff ff ff 01"},
        {"PtTag with two empty parts", [] {
             // Calling the mutable accessor is enough to mark a part as present, so it is written
             // with length 0 and not left out.
             proto::PtTag m; m.mutable_comm(); m.mutable_ext(); return m.SerializeAsString(); },
         "0a 00 12 00"},
        {"StTagExtProp: pct_good float, count_param1 double", [] {
             // Tag 6d is field 13 with four bytes, and 81 01 is field 16 with eight, so swapping
             // float and double would show in both tag and length.
             proto::StTagExtProp m; m.set_pct_good(1.0f); m.set_count_param1(1.0);
             return m.SerializeAsString(); },
         "6d 00 00 80 3f 81 01 00 00 00 00 00 00 f0 3f"},
        {"AmTagExtProp value_dead_band float", [] {
             // A double here would start with tag 79 and take eight bytes.
             proto::AmTagExtProp m; m.set_value_dead_band(1.0f); return m.SerializeAsString(); },
         "7d 00 00 80 3f"},
        {"SpcRule judge_continous 28 and ucl_value double", [] {
             proto::SpcRule m; m.set_ucl_value(1.0); m.set_judge_continous(true);
             return m.SerializeAsString(); },
         "39 00 00 00 00 00 00 f0 3f e0 01 01"},
        {"Mask halves are 64-bit", [] {
             // Bit 35 needs five full groups of seven below it, hence five bytes 80 and then 01. A
             // 32-bit field could not hold it; the -1 alone would not tell the two widths apart.
             proto::Mask m; m.set_first(int64_t(1) << 35); m.set_second(-1);
             return m.SerializeAsString(); },
         "08 80 80 80 80 80 01 10 ff ff ff ff ff ff ff ff ff 01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToHex(c.serialise()), Norm(c.hex)) << c.name;
}

// Parsing fails when a required field is absent, even if the bytes themselves are well formed. A
// part of length 0 counts as present: 0a 02 6e 31 12 00 is the nodename "n1" and an empty mask,
// and it parses. In the SingleUint32 row f8 06 is 888, field 111 as a varint, and its value is
// skipped.
TEST(ProtoSchema, RequiredFieldsDecideWhetherABodyParses)
{
    struct Case {
        const char* message;
        const char* hex;
        bool parses;
    } cases[] = {
        {"MaskedTagOnePt", "0a 02 6e 31 12 00", true},  // no tag: still fine
        {"MaskedTagOnePt", "12 00 1a 00", false},       // no nodename
        {"MaskedTagOnePt", "0a 00 1a 00", false},       // no mask
        {"MaskedTagOneSpc", "12 00", false},
        {"MaskedTagOneCloud", "0a 00", true},
        {"MaskedTagOneBigData", "12 00", false},
        {"MaskedTagsPt", "0a 00", true},                // page without members
        {"MaskedTagsAm", "12 00", false},               // members but no mask
        {"Time", "08 01 10 02", true},
        {"Time", "08 01", false},
        {"TagUpdateTagNamesIn", "08 01 12 00 1a 00", true},
        {"TagUpdateTagNamesIn", "08 01 12 00", false},
        {"TagQueryTagNameHistoryIn", "10 05", false},
        {"TagNameHistory", "0a 00 12 00 1a 00", false},
        {"TagQueryTagsCondAccessIn", "28 01", false},
        {"TagNumQueryAccess", "12 00", false},
        {"TagNumQueryAccess", "0a 01 75", true},
        {"Header", "08 00 10 91 03 18 05", false},
        {"SingleString", "", false},
        {"SingleUint32", "08 07 f8 06 01", true},       // unknown field 111 skipped
        {"Collector", "", true},                         // all optional
    };
    for (const Case& c : cases) {
        std::unique_ptr<Message> m = NewMessage(c.message);
        ASSERT_NE(m, nullptr) << c.message;
        // An empty literal gives zero bytes, so the result then depends on required fields alone:
        // SingleString fails and Collector passes.
        const std::vector<char> bytes = FromHex(c.hex);
        EXPECT_EQ(m->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())), c.parses)
            << c.message << " [" << c.hex << "]";
    }
}
