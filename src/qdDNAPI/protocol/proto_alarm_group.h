/* Alarm-group messages of the data-node protocol: the bodies of the add,
 * delete, modify and children-query requests and the children reply.
 * Packers take the space left in *pnBufLen and store the bytes written. */
#ifndef QD_PROTO_ALARM_GROUP_H
#define QD_PROTO_ALARM_GROUP_H

#include "alarm_struct.h"
#include "proto_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which property of a group a modify request changes; only the parent id
 * carries a value on the wire. */
typedef enum _EnumAmGroupItem {
    AM_GROUP_PARENT_ID = 0,
    AM_GROUP_NAME = 1,
    AM_GROUP_DESC = 2,
    AM_GROUP_ITEM_BAD = 3
} EnumAmGroupItem;

/* One page request for the children of a group. */
typedef struct _AmQueryChildrenC2S {
    uint32 nID;
    uint16 nNum;        /* how many ids the caller can take */
    uint32 nStartID;    /* 0 for the first page, then the reply's nStartID */
} AmQueryChildrenC2S;

/* One page reply. */
typedef struct _AmQueryChildrenS2C {
    int32 nRetCode;     /* the server's result, not judged by the reader */
    int32 nNum;         /* in: capacity of pIDs; out: ids read */
    uint32* pIDs;
    uint32 nStartID;    /* start of the next page */
} AmQueryChildrenS2C;

/* Command 37: u32 id, u32 parent id. */
int32 proto_pack_am_group_prop_add(const AlarmGroupUTF8* pProp, char* pBuf, int32* pnBufLen);
/* Command 39: u32 group id. */
int32 proto_pack_am_delete_group_c2s(uint32 nID, char* pBuf, int32* pnBufLen);
/* Command 40: u32 id, u8 item, and for AM_GROUP_PARENT_ID a u32 parent id. */
int32 proto_pack_am_modify_group_c2s(EnumAmGroupItem item, AlarmGroupUTF8* pGroup, char* pBuf, int32* pnBufLen);
/* Commands 44, 45, 184: u32 id, u16 wanted, u32 start id. */
int32 proto_pack_am_query_group_children_c2s(const AmQueryChildrenC2S* pTuple, char* pBuf, int32* pnBufLen);
/* Reply to 44, 45, 184: i32 result, u16 count, the ids, u32 next start id.
 * A count of 0 ends the reply and leaves nStartID as it was. */
int32 proto_unpack_am_query_group_children_s2c(const char* pBuf, int32 nBufLen, AmQueryChildrenS2C* pTuple);

#ifdef __cplusplus
}
#endif

#endif
