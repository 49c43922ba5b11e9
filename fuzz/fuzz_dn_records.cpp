// Data-node record and property-block readers: value records (untyped under
// the caller's type, typed), alarm and SPC alarm records, tag property blocks
// of the point, statistics (both forms) codecs, the security slot and a
// condition item.
#include <cstdlib>

#include "fuzz_input.h"
#include "proto_alarm_record.h"
#include "proto_base.h"
#include "proto_point.h"
#include "proto_spc_alarm_record.h"
#include "proto_stat.h"
#include "proto_stat_v2.h"

namespace {

void free_str_blob(QDRecord& rec)
{
    if (rec.nTagType == QD_TAG_TYPE_STRING || rec.nTagType == QD_TAG_TYPE_BLOB)
        std::free(rec.value.strBlob.pBuf);
}

// Touches every byte a reader reported as used, so a count past the end shows.
void touch(const char* p, int32 n, int32 len)
{
    if (n < 0 || n > len)
        std::abort();
    volatile char sink = 0;
    for (int32 i = 0; i < n; ++i)
        sink = sink ^ p[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    switch (sel % 9) {
    case 0: {  // untyped record under the caller's type, copied or pointed
        const uint8_t type = in.take<uint8_t>();
        const bool bHasMem = (in.take<uint8_t>() & 1) != 0;
        auto m = in.rest();
        static char value[QD_MAX_STR_BLOB_LEN];
        QDRecord rec{};
        rec.nTagType = type;
        rec.value.strBlob.pBuf = bHasMem ? value : nullptr;
        int32 used = 0;
        if (proto_parse_buffer_to_qdrecord_bounded(&rec, type, m.p(), m.len, &used, bHasMem) == 0)
            touch(m.p(), used, m.len);
        break;
    }
    case 1: {  // typed record, text and blob bytes allocated
        auto m = in.rest();
        QDRecord rec{};
        int32 used = 0;
        if (proto_unpack_qdrecord_with_type_bounded(&rec, m.p(), m.len, &used) == 0) {
            touch(m.p(), used, m.len);
            free_str_blob(rec);
        }
        break;
    }
    case 2: {
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        QDAlarmRecordUTF8 rec;
        int32 used = 0;
        if (proto_unpack_am_recs(m.p(), m.len, mask, &rec, &used) == 0)
            touch(m.p(), used, m.len);
        break;
    }
    case 3: {
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        QDSPCAlarmRecordUTF8 rec;
        int32 used = 0;
        if (proto_unpack_spc_am_recs(m.p(), m.len, mask, &rec, &used) == 0)
            touch(m.p(), used, m.len);
        break;
    }
    case 4: {
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        TagPropUTF8 prop{};
        int32 len = m.len;
        if (proto_point_unpack_tag_prop(m.p(), &len, &prop, mask) == 0)
            touch(m.p(), len, m.len);
        break;
    }
    case 5: {
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        StatsTagPropV2UTF8 prop{};
        int32 len = m.len;
        if (proto_unpack_stat_prop_v2(mask, m.p(), &len, &prop) == 0)
            touch(m.p(), len, m.len);
        break;
    }
    case 6: {
        auto m = in.rest();
        StatsTagProp prop{};
        static char scratch[QD_ST_TEXT_SCRATCH];
        proto_unpackage_query_tagprop(&prop, m.p(), m.len, scratch);
        break;
    }
    case 7: {
        auto m = in.rest();
        AccessSc access{};
        proto_point_unpack_tag_security_prop(m.p(), m.len, &access);
        break;
    }
    case 8: {
        auto m = in.rest();
        QueryTagPropItemUTF8 item{};
        int32 len = m.len;
        if (proto_point_unpack_query_tag_prop_item(&item, m.p(), &len) == 0)
            touch(m.p(), len, m.len);
        break;
    }
    }
    return 0;
}
