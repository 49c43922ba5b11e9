/* Alarm-tag messages of the data-node protocol: the property block of the
 * add request (command 30) and the modify body (command 35).
 *
 * The block is the u64 property mask, then the selected fields in a fixed
 * order that is not the bit order. */
#ifndef QD_PROTO_ALARM_TAG_H
#define QD_PROTO_ALARM_TAG_H

#include "proto_base.h"
#include "qd_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the alarm-tag property mask. */
#define AM_TAG_MASK_NAME_ID 0x1LL          /* szTagName and nTagID */
#define AM_TAG_MASK_OWNER_GROUP 0x2LL
#define AM_TAG_MASK_NORMAL_GROUP 0x4LL
#define AM_TAG_MASK_REC_ACCESS 0x100LL
#define AM_TAG_MASK_TAG_TYPE 0x1000LL
#define AM_TAG_MASK_TAG_CLASS 0x2000LL
#define AM_TAG_MASK_TEST1 0x10000LL        /* tests 1-4: bits 16-19 */
#define AM_TAG_MASK_ACTION1 0x100000LL     /* actions 1-4: bits 20-23 */
#define AM_TAG_MASK_SOURCE_TAG 0x1000000LL
#define AM_TAG_MASK_ALARM_GROUP 0x2000000LL
#define AM_TAG_MASK_AUTO_ACK 0x4000000LL
#define AM_TAG_MASK_TIME_DEADBAND 0x8000000LL
#define AM_TAG_MASK_VALUE_DEADBAND 0x10000000LL

/* The property block; *pnBufLen is the space on entry and the block length
 * on success. Too little space or a null argument gives 110003; a text
 * field without its NUL gives 116202. */
int32 proto_pack_am_tag(const AlarmTagPropUTF8* pTag, int64 nMask, char* pBuf, int32* pnBufLen);
/* u32 tag id, then the block; under 12 bytes of space gives 116201. */
int32 proto_pack_am_modify_tag_prop_c2s(uint32 nTagID, int64 nMask, const AlarmTagPropUTF8* pTag, char* pBuf,
                                        int32* pnBufLen);

#ifdef __cplusplus
}
#endif

#endif
