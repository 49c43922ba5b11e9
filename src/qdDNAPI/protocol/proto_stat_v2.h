// Statistics-tag message bodies of the data-node protocol, second form. The
// records hold UTF-8 already; nothing here converts texts. The caller writes
// the command head in front of a request body and reads the result code of
// the add and modify replies itself.
//
// The second-form block is the first-form statistics block (common fields,
// then bits 16-32) extended at its end by the fields of bits 33-41. It is
// written and read in three parts, each with its own length accounting.
//
// pnBufLen is in/out everywhere: the capacity (writers) or the bytes
// available (readers) on entry, the bytes written or consumed on success; it
// is left as it was on failure. 116201 means a buffer or reply too short, or
// a text longer than 256 bytes with its NUL.
#ifndef QD_PROTO_STAT_V2_H
#define QD_PROTO_STAT_V2_H

#include "data_types.h"
#include "proto_base.h"
#include "qd_common.h"
#include "stat_struct.h"

// Every field of the second-form block (bits 0-2, 4-13 and 16-41).
#define QD_ST_PROP_ALL_V2 0x3FFFFFF3FF7LL

// How a second-form condition query walks the tags.
typedef enum _StatQueryCondType {
    ST_QUERY_COND_BY_ID = 0,      // the start is a tag id
    ST_QUERY_COND_BY_NUMBER = 1   // the start is the index of the first matching tag
} StatQueryCondType;

// One page of a second-form condition query.
typedef struct _StatsTagQueryCondV2 {
    uint32 nStartID;
    int32 nTagCount;               // wanted
    int64 nMask;                   // fields wanted in the reply
    uint16 nItemCount;
    QueryTagPropItemUTF8* pItem;   // the conditions
} StatsTagQueryCondV2;

// ---- block ----------------------------------------------------------------
// _p1: the common tag fields; _p2: bits 16-32; _p3: bits 33-41.
// Writers read each text field up to its last byte, which counts as its NUL.

int32 _pack_stat_prop_v2_p1(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen);
int32 _pack_stat_prop_v2_p2(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen);
int32 _pack_stat_prop_v2_p3(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen);
// The three parts one after another; 116205 for a null argument.
int32 proto_pack_stat_prop_v2(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen);

// _p3 first sets dConversion to 1.0, so an absent factor reads as 1.0.
int32 _unpack_stat_prop_v2_p1(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp);
int32 _unpack_stat_prop_v2_p2(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp);
int32 _unpack_stat_prop_v2_p3(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp);
// Reads the three parts into a zeroed record and copies it to *pProp only
// when all succeed: fields outside the mask read as 0 (dConversion as 1.0),
// and a failed read leaves *pProp unchanged. 116205 for a null argument.
int32 proto_unpack_stat_prop_v2(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp);

// ---- bodies ----------------------------------------------------------------

// Add: i64 mask, block.
int32 proto_pack_stat_add_tag_v2_c2s(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen);
// Modify: u32 tag id, i64 mask, block.
int32 proto_pack_stat_modify_tag_v2_c2s(uint32 id, int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf,
                                        int32* pnBufLen);
// Property reply: clears *pProp, reads the i32 error code into *pnErrCode
// and, when it is 0, a block of mask (all ones from the caller) behind it.
int32 proto_unpack_stat_query_tag_prop_v2_s2c(int64 mask, const char* pBuf, int32 nBufLen, int32* pnErrCode,
                                              StatsTagPropV2UTF8* pProp);

// One condition: u8 id, u8 relation, u16 value length with the NUL, the
// value with its NUL. 110003 for a null argument.
int32 _pack_query_item(const QueryTagPropItemUTF8* pItem, char* pBuf, int32* pnBufLen);
// u16 count, then the items. 110003 for a null argument.
int32 _pack_query_items(const QueryTagPropItemUTF8* pItem, uint16 nItemCount, char* pBuf, int32* pnBufLen);

// Count query: the item list. 116205 for a null argument.
int32 proto_pack_stat_query_tags_num_v2_c2s(const QueryTagPropItemUTF8* pItem, uint16 nItemCount, char* pBuf,
                                            int32* pnBufLen);
// Count reply: i32 error code and, when it is 0, the i32 tag count. Both
// outputs are 0 unless the whole reply reads. 110003 for a null argument.
int32 proto_unpack_stat_query_tag_num_v2_s2c(const char* pBuf, int32 nBuflen, int32* pnErrCode, int32* pnTagNum);

// Condition query: u32 start, i32 wanted count, i64 mask, the item list.
int32 proto_pack_stat_query_cond_v2_c2s(const StatsTagQueryCondV2* pQuery, char* pBuf, int32* pnBufLen);
// Condition reply: i32 error code (non-zero: *pnArraySize = 0 and 0 is
// returned); i32 count (negative 116202, above *pnArraySize 110003); i64
// mask; that many blocks of that mask. *pnArraySize is the capacity on entry
// and the count on success; nothing follows the last block.
int32 proto_unpack_stat_query_cond_v2_s2c(const char* pBuf, int32 nBufLen, int32* pnErrCode,
                                          StatsTagPropV2UTF8* pUTF8Array, int32* pnArraySize);

#endif
