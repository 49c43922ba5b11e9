/* Tag property messages of the data-node protocol: the property block under a
 * property mask, the per-tag security slot, the add-tag replies and the
 * server-side reply packers and request readers of the point commands.
 *
 * Buffer-length arguments of the block functions are in/out: the capacity
 * (writers) or the bytes available (readers) on entry, the bytes written or
 * consumed on success. Reply buffers a packer allocates are released with
 * proto_pack_free; arrays a request reader allocates with free(). */
#ifndef QD_PROTO_POINT_H
#define QD_PROTO_POINT_H

#include "SecurityStruct.h"
#include "data_types.h"
#include "proto_base.h"
#include "qd_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Property mask bits. Bit 0 selects both the name and the tag id; bit 3 is
 * not used. */
#define QD_TAG_PROP_NAME_ID 0x1LL
#define QD_TAG_PROP_OWNER_GROUP 0x2LL
#define QD_TAG_PROP_NORMAL_GROUP 0x4LL
#define QD_TAG_PROP_ARCHIVING 0x10LL
#define QD_TAG_PROP_COMP_DEV 0x20LL
#define QD_TAG_PROP_COMP_MAX_TIME 0x40LL
#define QD_TAG_PROP_COMP_TYPE 0x80LL
#define QD_TAG_PROP_REC_ACCESS 0x100LL
#define QD_TAG_PROP_SCAN 0x200LL
#define QD_TAG_PROP_SPAN 0x400LL
#define QD_TAG_PROP_MIN_VALUE 0x800LL
#define QD_TAG_PROP_TAG_TYPE 0x1000LL
#define QD_TAG_PROP_TAG_CLASS 0x2000LL
#define QD_TAG_PROP_DELETE 0x4000LL

/* Bytes of one security slot on the wire (9 used, 9 reserved). */
#define QD_TAG_SECURITY_SLOT_LEN 18

#define PROTO_ERR_BAD_COMP_TYPE 111203  /* compression above 1, or on a text/blob tag */
#define PROTO_ERR_BAD_TYPE 111207       /* tag type above 7 */

/* ---- property block --------------------------------------------------- */

/* Masked form: class and deleted flag are never written. nVersion and
 * bExtend do not change the output. */
int32 proto_point_pack_tag_prop(uint8 nVersion, const TagPropUTF8* pTag, int64 nPropMask, bool bExtend,
                                char* pBuffer, int32* pnBufLen);
/* Masked form with the class after the tag type. */
int32 proto_point_pack_tag_prop_hasClass(const TagPropUTF8* pTag, int64 nPropMask, bool bExtend,
                                         char* pBuffer, int32* pnBufLen);
/* Full form: every field but the deleted flag. */
int32 proto_point_pack_tag_prop_noMask(uint8 nVersion, const TagPropUTF8* pTag, bool bExtend, char* pBuffer,
                                       int32* pnBufLen);
/* Reads the masked fields (all 15 accepted); others stay untouched. The
 * arguments must not be null. */
int32 proto_point_unpack_tag_prop(char* pBuf, int32* pnLenBuf, TagPropUTF8* pTag, int64 nPropMask);

/* ---- security slot ---------------------------------------------------- */

int32 proto_point_pack_tag_security_prop(char* pBuffer, int32 nBufLen, AccessSc* pAccess);
int32 proto_point_unpack_tag_security_prop(char* pBuffer, int32 nBufLen, AccessSc* pAccess);

/* ---- replies built by the data node ----------------------------------- */

int32 protp_pack_ret_and_num(int32 nRet, int32 nNum, char* pBuf, int32 nLenBuf);
int32 proto_point_pack_add_tag_ret(int32 nRet, TagPropUTF8* pTagProp, char** ppBuffer, int32* pnBufLen);
int32 proto_point_pack_add_tags_ret(int32 nRet, int32 nTagNum, int32* pErrCodes, TagPropUTF8* pTagProp,
                                    char** ppBuffer, int32* pnBufLen);
int32 proto_point_pack_cond_query_tag_count_ret(int32 nRetCode, int32 nTagCount, char** ppBuffer,
                                                int32* pnBufLen);
int32 proto_point_pack_query_tag_id_ret(int32 nRetCode, uint32 nTagID, uint8 nTagType, char** ppBuffer,
                                        int32* pnLenBuf);
/* The caller's buffer; *pnLenBuf is its capacity on entry. */
int32 proto_pack_query_tag_ids_ret(int32 nRetCode, TagPropUTF8* pProp, char* pBuffer, int32* pnLenBuf);
int32 proto_point_pack_query_tag_basic_prop_ret(int32 nRetCode, TagPropUTF8* pProp, int64 nTagClassMask,
                                                char* pBuffer, int32* pnBufLen);
int32 proto_point_pack_delete_point_ret(int32 nRetCode, uint32 nTagID, char* pBuffer, int32* pnLenBuf);

/* ---- reply readers (client and relaying node) ------------------------- */

/* Add-tag reply: a non-zero server result is the function's result. */
int32 proto_point_unpack_add_tag_ret(char* pBuffer, int32 nLenBuf, uint32* pnTagID, int32* pnUsedLen);
/* Splits a batch add-tags reply into the client's reply (result and
 * (id, code) pairs) and the ids and security slots of the created tags. */
int32 proto_point_netmgr_unpack_add_tags_ret(char* pBuffer, int32 nBufLen, uint32** ppAccessTagIDs,
                                             AccessSc** ppAccess, int32* pnAccessTagNum,
                                             char** ppSendClientBuf, int32* pnSendClientBufLen);

/* ---- request readers (data-node side) --------------------------------- */

int32 proto_point_unpack_query_tag_prop_item(QueryTagPropItemUTF8* pQueryTagPropItem, char* pBuffer,
                                             int32* pnBufLen);
int32 proto_point_unpack_cond_query(char* pBuffer, int32 nLenBuf, uint32* pnStartID, int32* pnTagCount,
                                    int64* pnTypeMask, int16* pnItemCount, QueryTagPropItemUTF8** ppQueryItem);
int32 proto_point_unpack_cond_query_tag_count(char* pBuffer, int32 nLenBuf, int16* pnItemCount,
                                              QueryTagPropItemUTF8** ppQueryItem);
int32 proto_point_unpack_tag_id(char* pBuffer, int32 nBufLen, uint32* pnTagID);
int32 proto_point_unpack_tag_name(char* pBuffer, int32 nBufLen, char* szTagName, int32 nTagNameBufLen);
int32 proto_point_unpack_tag_name_length(char* pBuffer, int32 nBufLen, char* szTagName, int32 nTagNameBufLen,
                                         int16* pTagNameLen);
int32 proto_point_unpack_query_tag_basic_prop_req(char* szBuffer, int32 nBufLen, int64* pnTagClassMask,
                                                  int32* pnTagNum);

#ifdef __cplusplus
}
#endif

#endif
