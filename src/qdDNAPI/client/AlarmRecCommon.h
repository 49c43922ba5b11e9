// Engine shared by the alarm-record and SPC-alarm-record operations: the
// conversion of decoded UTF-8 records into the caller's records, also used
// by the notification dispatcher.
#ifndef QD_ALARMRECCOMMON_H
#define QD_ALARMRECCOMMON_H

#include <cstring>
#include <vector>

#include "alarm_struct.h"
#include "data_types.h"
#include "qdAPI.h"

namespace qd_api_am_rec_common {

// Only the comment is converted into the caller's character set; the other
// texts are copied as they came, cut to their field. On success `out` holds
// the record with every text NUL-terminated; on failure it is all zero and
// the conversion code is returned.
int32 c_qd_alarm_record_2_sys(const QDAlarmRecordUTF8& in, QDAlarmRecord& out);
int32 c_qd_spc_alarm_record_2_sys(const QDSPCAlarmRecordUTF8& in, QDSPCAlarmRecord& out);

}  // namespace qd_api_am_rec_common

// ---- request engine of both record kinds ------------------------------------

// Which kind of record an engine call works on.
enum AmRecUse {
    AM_REC_AM_USE = 0,      // alarm records
    AM_REC_SPC_AM_USE = 1,  // SPC alarm records
};

// The engine's result set: the records of its kind and one code per record.
class RecArray {
public:
    explicit RecArray(AmRecUse useFor) : m_useFor(useFor) {}
    AmRecUse GetUseFor() const { return m_useFor; }
    // Sizes the records of its kind and the codes to nNum (1 when nNum is 0
    // or less), new elements all zero. False when the memory is not there.
    bool resize(int32 nNum);

    AmRecUse m_useFor;
    std::vector<QDAlarmRecordUTF8> vecAmRec;
    std::vector<QDSPCAlarmRecordUTF8> vecSPCRec;
    std::vector<int32> vecError;
};

// The engine's query condition; the one of its kind is used.
class RecQueryCond {
public:
    explicit RecQueryCond(AmRecUse useFor) : m_useFor(useFor)
    {
        memset(&amQueryUTF8, 0, sizeof(amQueryUTF8));
        memset(&spcQueryUTF8, 0, sizeof(spcQueryUTF8));
    }
    AmRecUse GetUseFor() const { return m_useFor; }

    AmRecUse m_useFor;
    QDAlarmQueryUTF8 amQueryUTF8;
    QDSPCAlarmQueryUTF8 spcQueryUTF8;
};

namespace qd_api_am_rec_common {

int32 ack_alarm_recs(AmRecUse useFor, QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, int32 nAckNum);
int32 comment_alarms(AmRecUse useFor, QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, const char* szComment,
                     int32 nNum);
// Fills recArray with one code and, where the code is 0, one record per tag;
// returns the server's result.
int32 query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, int64 nPropMask, RecArray& recArray);
// One page of records: *pRecNum is the capacity on entry and the number of
// records on return.
int32 query_tag_records_in(QDHANDLE hServer, uint32 nTagID, const RecQueryCond& queryCond, int32* pRecNum,
                           int64 nPropMask, RecArray& recArray);
int32 query_group_records(QDHANDLE hServer, uint32 nGroupID, uint32 nStartTagID, QDTime& tvOffset,
                          RecQueryCond& queryCond, int32* pRecNum, int64 nPropMask, RecArray& recArray);
int32 query_tags_all_records(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, uint32 nStartTagID, QDTime& tvOffSet,
                             RecQueryCond& queryCond, int32* pRecNum, int64 nPropMask, RecArray& recArray);
int32 c_qd_alarm_query_2_utf8(const QDAlarmQuery& in, QDAlarmQueryUTF8& out);
int32 c_qd_spc_alarm_query_2_utf8(const QDSPCAlarmQuery& in, QDSPCAlarmQueryUTF8& out);

}  // namespace qd_api_am_rec_common

#endif
