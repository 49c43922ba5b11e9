// The field tables of the value classes, walked the way any other walker
// (the Java bridge's marshalling) walks them: by the names and kinds of their
// rows. Each record field must be in its class's table once, with the kind
// its type asks for, unless the class copies it by hand.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "qd3Class.h"
#include "qdTarnAPI/model_fields.h"

namespace {

using namespace qd3;

struct Row {
    std::string kind;
    std::string member;
    std::string field;
};

#define ROW(kind, member, field) Row{#kind, #member, #field},

struct TableCase {
    const char* name;
    std::vector<Row> rows;
    std::vector<fields::Field> record;
    std::set<std::string> by_hand; // record fields the class copies outside its table
};

#define TABLE(C, R, L, ...) TableCase{#C, {QD3_FIELDS_##C(ROW)}, FIELD_TABLE(R, L), {__VA_ARGS__}}

// A family tag walks the common table, then its extension's (and the SPC
// rule's, over the same record).
#define FAMILY(C, R, L, ...) \
    TableCase{#C, {QD3_FIELDS_C3CommTagProp(ROW) QD3_FIELDS_##C(ROW) __VA_ARGS__}, FIELD_TABLE(R, L), {}}

TEST(ModelTables, EveryRecordFieldIsInItsTableWithItsKind)
{
    std::vector<TableCase> cases = {
        TABLE(C3Record, QD3Record, RECORD_FIELDS, "value"),
        TABLE(C3Time, QD3Time, TIME_FIELDS),
        TABLE(C3Mask, QD3Mask, MASK_FIELDS),
        TABLE(C3FilterItem, QD3FilterItem, FILTERITEM_FIELDS),
        TABLE(C3TagQueryCondition, QD3PageQueryTagParam, PAGEQUERY_FIELDS, "itemSet"),
        TABLE(C3TagBasicInfo, QD3TagBasicInfo, BASICINFO_FIELDS),
        TABLE(C3CommTagProp, QD3CommTagProp, COMM_FIELDS),
        FAMILY(C3PtTagExtProp, QD3PtTagProp, PT_FIELDS),
        FAMILY(C3AmTagExtProp, QD3AlarmTagProp, AM_FIELDS),
        FAMILY(C3StTagExtProp, QD3StatsTagProp, ST_FIELDS),
        FAMILY(C3CaTagExtProp, QD3CalcTagProp, CA_FIELDS),
        FAMILY(C3SpcTagExtProp, QD3SpcTagProp, SPC_FIELDS, QD3_FIELDS_C3SpcRule(ROW)),
        TABLE(C3CloudTagProp, QD3CloudTagProp, CLOUD_FIELDS),
        TABLE(C3BigDataTagProp, QD3BigDataTagProp, BIGDATA_FIELDS),
        TABLE(C3DataNode, QD3DataNode, DATANODE_FIELDS),
        TABLE(C3Connection, QD3Connection, CONNECTION_FIELDS),
        TABLE(C3Collector, QD3Collector, COLLECTOR_FIELDS),
        TABLE(C3Device, QD3Device, DEVICE_FIELDS),
        TABLE(C3ScanGroup, QD3ScanGroup, SCANGROUP_FIELDS),
        TABLE(C3AlterReport, QD3AlterationReport, ALTER_FIELDS, "nVersion"),
        TABLE(C3CtStatusInfo, QD3CtStatusInfo, CTSTATUS_FIELDS),
        TABLE(C3DigitalSet, QD3DigitalSet, DIGITALSET_FIELDS),
        TABLE(C3DsStateInfo, QD3DsStateInfo, DSSTATE_FIELDS),
        TABLE(C3AmGroup, QD3AlarmGroup, AMGROUP_FIELDS),
        TABLE(C3SecUser, QD3SecUser, SECUSER_FIELDS),
        TABLE(C3SecGroup, QD3SecGroup, SECGROUP_FIELDS),
        TABLE(C3SecAuth, QD3SecAuthItem, SECAUTH_FIELDS),
        TABLE(C3SecTrust, QD3SecTrust, SECTRUST_FIELDS),
        TABLE(C3SecACRule, QD3SecACRule, SECACRULE_FIELDS),
        TABLE(C3SecItem, QD3SecItem, SECITEM_FIELDS),
        TABLE(C3SecResourceGroup, QD3SecResourceGroup, SECRESGROUP_FIELDS),
        TABLE(C3SecResourceGroupToTag, QD3SecResourceGroupToTag, SECRESTOTAG_FIELDS),
        TABLE(C3SecTagNameHistory, QD3TagNameHistory, NAMEHISTORY_FIELDS),
    };
    for (const TableCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::map<std::string, const Row*> by_field;
        std::set<std::string> members;
        for (const Row& row : tc.rows) {
            EXPECT_TRUE(by_field.emplace(row.field, &row).second) << "field twice: " << row.field;
            EXPECT_TRUE(members.insert(row.member).second) << "member twice: " << row.member;
        }
        std::set<std::string> in_record;
        for (const fields::Field& f : tc.record) {
            in_record.insert(f.name);
            auto it = by_field.find(f.name);
            if (tc.by_hand.count(f.name) != 0) {
                EXPECT_TRUE(it == by_field.end()) << f.name << " is copied by hand and by the table";
                continue;
            }
            if (it == by_field.end()) {
                ADD_FAILURE() << "missing from the table: " << f.name;
                continue;
            }
            // Text fields are char arrays; a BOOL row is a one-byte field.
            EXPECT_EQ(it->second->kind == "TEXT", f.text) << f.name;
            if (it->second->kind == "BOOL") {
                EXPECT_EQ(f.size, 1u) << f.name;
            }
        }
        for (const Row& row : tc.rows)
            EXPECT_EQ(in_record.count(row.field), 1u) << "not a field of the record: " << row.field;
    }
}

} // namespace
