/* Archive messages of the data-node protocol: the bodies of the record
 * delete, count, read and interpolation requests, and the raw-records
 * request.
 *
 * Body packers write behind a head into a buffer the caller sized from the
 * layout and set *pLenComm to the body length. */
#ifndef QD_PROTO_ARCHIVE_H
#define QD_PROTO_ARCHIVE_H

#include "os/os.h"
#include "proto_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interpolation modes. */
#define QD_AR_INTERP_LINEAR 0
#define QD_AR_INTERP_PREVIOUS 1

/* Length of the raw-records request, head included. */
#define QD_AR_QUERY_RAW_LEN 24

typedef struct _ProtoArDelRec {
    uint32 nTagID;
    TimeValue tvRecTime;
} ProtoArDelRec;

typedef struct _ProtoArQueryRaw {
    uint16 nRecordNum;       /* most records wanted */
    uint32 nTagID;
    TimeValue tvStart;
    TimeValue tvEnd;
} ProtoArQueryRaw;

typedef struct _ProtoArQueryCount {
    uint16 nRecordNum;       /* not sent */
    uint32 nTagID;
    TimeValue tvStart;
    TimeValue tvEnd;
} ProtoArQueryCount;

typedef struct _ProtoArQueryGreater {
    uint32 nTagID;
    TimeValue tvStart;
    uint16 nRecordNum;
} ProtoArQueryGreater;

typedef struct _ProtoArQueryInterval {
    uint16 nRecordNum;       /* number of wanted times */
    uint32 nTagID;
    TimeValue* pTimes;
} ProtoArQueryInterval;

typedef struct _ProtoArQueryIntervalByMode {
    uint8 nMode;             /* QD_AR_INTERP_* */
    uint16 nRecordNum;
    uint32 nTagID;
    TimeValue* pTimes;
} ProtoArQueryIntervalByMode;

/* Entry i asks for tag pTagIDs[i] at pTimes[i]. */
typedef struct _ProtoArQueryTagsIntervalByMode {
    uint8 nMode;
    uint16 nRecordNum;
    uint8* pSecurity;        /* not read: 1 is sent for every entry */
    uint32* pTagIDs;
    TimeValue* pTimes;
} ProtoArQueryTagsIntervalByMode;

/* Delete (command 9), 10 bytes. */
QD_EXPORT void proto_pack_ar_del_record(char* pCommand, int32* pLenComm, ProtoArDelRec* pProto);
/* Count (12), 16 bytes. */
QD_EXPORT void proto_pack_ar_query_count(char* pCommand, int32* pLenComm, ProtoArQueryCount* pProto);
/* Records after a time (11), 12 bytes. */
QD_EXPORT void proto_pack_ar_query_greater(char* pCommand, int32* pLenComm, ProtoArQueryGreater* pProto);
/* Interpolation (8), 6 + 8n bytes; each time takes an 8-byte slot whose last
 * two bytes are zero. */
QD_EXPORT void proto_pack_ar_query_interval(char* pCommand, int32* pLenComm, ProtoArQueryInterval* pProto);
/* Interpolation by mode (168), 7 + 8n bytes. */
QD_EXPORT void proto_pack_ar_query_interval_by_mode(char* pCommand, int32* pLenComm,
                                                    ProtoArQueryIntervalByMode* pProto);
/* Interpolation of many tags by mode (227), 3 + 11n bytes. */
QD_EXPORT void proto_pack_ar_query_tags_interval_by_mode(char* pCommand, int32* pLenComm,
                                                         ProtoArQueryTagsIntervalByMode* pProto);

/* Whole raw-records request (7), always 24 bytes; release with
 * proto_pack_free. */
QD_EXPORT int32 proto_pack_ar_query_raw(ProtoCmdHeadAPI cmdHead, ProtoArQueryRaw* pProto, char** ppBuffer,
                                        uint16* pnLenBuf);

#ifdef __cplusplus
}
#endif

#endif
