// Public records and enumerations: the binary layout callers compile
// against, as C and as C++.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "qd3Enum.h"
#include "qd3Struct.h"
#include "qdTarnAPI/model_fields.h"
#include "qdTarnAPI/model_layout.h"
#include "velora.h"

// ---- binary interface -------------------------------------------------------

static_assert(sizeof(QD3AlarmTagProp) == 8284, "alarm tag record size");
// The statistics fields take 612 bytes after the 5964-byte common block, 6576 in all. A changed
// text length or a new field moves this sum.
static_assert(sizeof(QD3StatsTagProp) == 6576, "statistics tag record size");
static_assert(sizeof(QD3CommTagProp) == 5964, "common block size");
// Each family's first own field sits at 5964, the size of the common block, so there is no padding
// between the two parts. A field added to the common block has to move all five offsets together.
static_assert(offsetof(QD3PtTagProp, szInstrumentAddress) == 5964, "point extension offset");
static_assert(offsetof(QD3AlarmTagProp, szTest1) == 5964, "alarm extension offset");
static_assert(offsetof(QD3StatsTagProp, szSourceTagName) == 5964, "statistics extension offset");
static_assert(offsetof(QD3CalcTagProp, nCalcMode) == 5964, "calculated extension offset");
static_assert(offsetof(QD3SpcTagProp, szSourceTagName) == 5964, "SPC extension offset");
// The size is checked only where pointers take eight bytes; elsewhere the first half is true and
// the assertion passes.
static_assert(sizeof(void*) != 8 || sizeof(QD3Record) == 64, "value record size");
static_assert(sizeof(QD3_TAG_TYPE) == 4 && sizeof(QD3_QUALITY) == 4 && sizeof(QD3_CHARSET) == 4,
              "enumerations are four bytes");
// With an unsigned underlying type, -1 would turn into a large positive number and a test such as
// type < 0 would fail.
static_assert(static_cast<QD3_COLLECTOR_TYPE>(-1) < 0, "enumerations are signed");

// The calendar record is the data nodes' one, field for field: month first.
static_assert(sizeof(QD3TimeStamp) == sizeof(QDTimeStamp) && offsetof(QD3TimeStamp, month) == 0 &&
                  offsetof(QD3TimeStamp, year) == offsetof(QDTimeStamp, year) &&
                  offsetof(QD3TimeStamp, timezone) == offsetof(QDTimeStamp, timezone),
              "calendar record");
// Equal size alone would not notice two fields changing places, so the offset of nMsec is compared
// as well.
static_assert(sizeof(QD3Time) == sizeof(QDTime) && offsetof(QD3Time, nMsec) == offsetof(QDTime, nMsec),
              "time record");

// ---- enumeration values that are easy to get wrong --------------------------

static_assert(QD3_STATS_TYPE_MAX == 0 && QD3_STATS_TYPE_MIN == 1, "statistics max/min");
// These two bound the range 0 to 25, while QD3_STATS_TYPE_MIN above is 1 and lies inside it. A
// range check has to use the LIMIT names.
static_assert(QD3_STATS_TYPE_LIMIT_MIN == 0 && QD3_STATS_TYPE_LIMIT_MAX == 25, "statistics range");
static_assert(QD3_AM_ACK_TYPE_AUTO == 1 && QD3_AM__REC_ACK_TYPE_AUTO == 2, "ack types");
static_assert(QD3_AM__REC_ACK_TYPE_MIN == 1 && QD3_AM__REC_ACK_TYPE_MAX == 2, "SPC ack range");
// The invalid value is also the lower bound, so a range check starting at MIN lets -1 through.
static_assert(QD3_COLLECTOR_TYPE_INVALID == -1 && QD3_COLLECTOR_TYPE_MIN == -1, "collector type");
static_assert(QD3_TAG_COL_CA_EXT_PROP_SRC_TAG_NAME == 507, "calculated source column");
static_assert(QD3_TAG_COL_PT_EXT_PROP_DEVICE_ID == 105, "point device column");
static_assert(QD3_TAG_COL_COMM_PROP_OPCREALSE == 32, "OPC state column");
static_assert(QD3_TAG_COL_SPC_EXT_PROP_RULE == 307 && QD3_TAG_COL_ST_EXT_PROP_USE_BAD_VALUE == 425,
              "family column bases");
// 4097 is 4096 + 1, so the two properties are numbers 12 and 0. The LL suffix keeps the shift 64
// bits wide, which property numbers from 32 upward need.
static_assert(((1LL << QD3_COMM_PROP_TAG_NAME) | (1LL << QD3_COMM_PROP_DESCRIPTOR)) == 4097,
              "name and descriptor mask");
static_assert(QD3_DATA_ORDER_MIN == 0 && QD3_ENDIAN_MAX == QD3_DATA_ORDER_87654321, "data order");
static_assert(QD3_SPC_CTRL_CHART_TYPE_XBAR == 13 && QD3_SPC_CTRL_CHART_TYPE_MAX == 15, "charts");
static_assert(QD3_QUALITY_IO_HALT == 0xFFFF && QD3_QUALITY_CT_MAX == QD3_QUALITY_CT_BOOTING,
              "quality words");
static_assert(QD3_CT_STATUS_TAG_TYPE_DEVICE == 2 && sizeof(QD_CT_STATUS_TAG_TYPE) == 4,
              "status tag owner");
static_assert(QD3_BIG_DATA_PROP_SYNCHRO_TIME == 13 && QD3_BIG_DATA_PROP_SEND_MODE == 22,
              "big-data property numbers");
// The char array holds the nominal length times QD3_BASE, so take buffer sizes from the field and
// not from QD3_LEN_TAG_NAME alone.
static_assert(QD3_LEN_TAG_NAME * QD3_BASE == sizeof(QD3CommTagProp{}.szTagName), "doubled text");
static_assert(sizeof(QD3ClientConnInfo{}.nSocket) == QD3_CLIENT_SOCKET_MAX * sizeof(int), "sockets");

namespace {

// Both languages expand the same two lists in the same order, so equal positions in the two
// vectors describe the same type or field.
TEST(ModelRecords, CAndCxxAgreeOnLayout)
{
    std::vector<std::size_t> cxx;
// The macro carries its own semicolon because the lists are expanded without separators.
#define SIZE_OF(T) cxx.push_back(sizeof(T));
#define OFFSET_OF(T, f) cxx.push_back(offsetof(T, f));
    LAYOUT_SIZES(SIZE_OF)
    LAYOUT_OFFSETS(OFFSET_OF)
#undef SIZE_OF
#undef OFFSET_OF
    std::vector<std::size_t> c(cxx.size() + 1);
    // The C side gets one slot more than expected. A longer list there then returns a larger count
    // instead of being cut off at a matching one.
    ASSERT_EQ(model_layout_from_c(c.data(), c.size()), cxx.size());
    c.resize(cxx.size());
    EXPECT_EQ(c, cxx);
}

// Every family record begins with the common block, field for field.
TEST(ModelRecords, CommonBlockIsPrefixOfEveryFamily)
{
    auto comm = FIELD_TABLE(QD3CommTagProp, COMM_FIELDS);
    // Pinning the count keeps a shortened field list from quietly weakening the loop below.
    ASSERT_EQ(comm.size(), 36u);
    std::vector<std::vector<fields::Field>> families = {
        FIELD_TABLE(QD3PtTagProp, PT_FIELDS), FIELD_TABLE(QD3AlarmTagProp, AM_FIELDS),
        FIELD_TABLE(QD3StatsTagProp, ST_FIELDS), FIELD_TABLE(QD3CalcTagProp, CA_FIELDS),
        FIELD_TABLE(QD3SpcTagProp, SPC_FIELDS)};
    for (const auto& fam : families) {
        for (std::size_t i = 0; i < comm.size(); ++i) {
            // Rows are matched by position, so every family list must start with the common fields
            // in the same order.
            EXPECT_EQ(fam[i].offset, comm[i].offset) << comm[i].name;
            EXPECT_EQ(fam[i].size, comm[i].size) << comm[i].name;
        }
        // Row 36 is the family's first own field.
        EXPECT_EQ(fam[comm.size()].offset, sizeof(QD3CommTagProp));
    }
}

// All slots are written before any is read back. In a little-endian union, storing -1 in nInt8
// would turn 0x12345678 into 0x123456FF.
TEST(ModelRecords, ValueSlotsDoNotShareStorage)
{
    QD3Record r;
    std::memset(&r, 0, sizeof r);
    r.value.nInt32 = 0x12345678;
    r.value.nInt8 = -1;
    r.value.nDigital = 3;
    r.value.fFloat64 = 2.5;
    r.value.fFloat32 = 1.5f;
    EXPECT_EQ(r.value.nInt32, 0x12345678);
    EXPECT_EQ(r.value.nInt8, -1);
    EXPECT_EQ(r.value.nDigital, 3);
    EXPECT_EQ(r.value.fFloat64, 2.5);
}

} // namespace
