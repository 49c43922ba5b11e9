// Alarm and SPC alarm records between a data node's form and the qd3 form:
// the record copies (also used by the pushed alarms), the query and field
// mask conversions, and the qd3 id of a record a node delivered.
#ifndef QD3_AMRECORD_H
#define QD3_AMRECORD_H

#include "data_types.h"
#include "os/os_language.h"
#include "qd3Struct.h"
#include "qdAPI.h"
#include "tagid.h"

namespace qd3 {
namespace api {

enum {
    EC_AM_PARTIAL = 119624,          // alarm or SPC snapshots: some tags or nodes failed, others did not
    EC_AM_SPC_PARTIAL = 119706,      // a data node's SPC snapshots whose per-tag codes differ
    EC_AM_NO_NODE_POSITIONS = 117825,  // a node listed by the grouping has no entries
    EC_AM_REPLY_CODE_COUNT = 119613,   // a mark reply without one code per alarm
    EC_AM_MARK_REFUSED = 117916,     // the config centre refused at least one mark (per-item codes say which)
};

// The record zeroed, then: flags to 0/1, priority 2-4 kept else 1, alarm
// type 2-5 kept else 1, source value and test copied, comment, acker and
// commentor converted from the system character set into `charset`. Every
// text stays NUL-terminated.
void CopyAmRec2To3(QD_OS_CHARSET charset, const QDAlarmRecord& src, QD3AlarmRecord& dst);
// The same for SPC: acknowledgement type non-zero AUTO (2), else MANUAL
// (1); value and rules unchanged.
void CopyAmRec2To3(QD_OS_CHARSET charset, const QDSPCAlarmRecord& src, QD3SpcRecord& dst);

// Only the bits that name a value of their field survive: acknowledgement
// 0-1, type 1-5, priority 1-4, restore 0-1; the comment mask stays 0.
void ConvertAmQuery3To2(const QD3AlarmQuery& src, QDAlarmQuery& dst);
void ConvertSpcQuery3To2(const QD3SPCQuery& src, QDSPCAlarmQuery& dst);
// Fields 0 to 14 of the record (mask & 0x7FFF).
void ConvertAmRecMask3To2(const int64& src, int64& dst);
void ConvertSpcRecMask3To2(const int64& src, int64& dst);

// The qd3 id of a tag id a node delivered: the node's bits put on its local
// part. A delivered id without a local part (the field was not asked for)
// stays 0.
inline uint32 QdIdFromNode(uint32 node, uint32 delivered)
{
    const uint32 local = delivered & utility::nTAGID_LOCAL_MASK;
    return local == 0 ? 0 : utility::C3TagIDInfo(node, local).tag_id_;
}

}  // namespace api
}  // namespace qd3

#endif
