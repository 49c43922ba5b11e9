// Calculated-tag bodies of the data-node protocol: protobuf messages of the
// schema CalcTag.proto behind the command head, replies without head.
// Each get_len_ function returns the encoded size of exactly what its packer
// serialises (110003 for a null record, name or vector); each packer returns
// 0, 110003 for a null buffer or record, 116203 when the message does not fit
// nLenBuf bytes. Readers return 116204 for bytes that do not parse, 110003 for
// a null argument; a non-zero ret comes back through pRet with 0.
#ifndef QD_PROTO_CALC_TAG_H
#define QD_PROTO_CALC_TAG_H

#include <vector>

#include "calc_struct.h"
#include "data_types.h"
#include "CalcTag.pb.h"
#include "qd_common.h"

#define PROTO_CALC_ERR_NULL 110003

// Calculation property bits (bits 0-13 are the common tag bits).
#define QD_CALC_PROP_CALC_MODE (1LL << 16)
#define QD_CALC_PROP_CALC_PERIOD (1LL << 17)
#define QD_CALC_PROP_CALC_EXPR (1LL << 18)
#define QD_CALC_PROP_CALC_HISTORY (1LL << 19)
#define QD_CALC_PROP_START_TIME (1LL << 20)
#define QD_CALC_PROP_HAVE_END_TIME (1LL << 21)
#define QD_CALC_PROP_END_TIME (1LL << 22)
#define QD_CALC_PROP_SOURCE_TAG (1LL << 23)

void set_calc_tag_prop(const CalcTagPropUTF8* pTagProp, int64 nPropMask, qdproto::CalcTagProp* pProtoCalcTag);
// Clears the record, then copies the masked fields; 116202 for a text longer
// than its field holds (255, 511, 255 bytes), keeping what came before it.
int32 get_calc_tag_prop(const qdproto::CalcTagProp* pProtoCalcTag, int64 nPropMask, CalcTagPropUTF8* pTagProp);

int32 get_len_proto_pack_ca_add_tag_request(const CalcTagPropUTF8* pTagProp, int64 nPropMask);
int32 proto_pack_ca_add_tag_request(char* pBuf, int32 nLenBuf, const CalcTagPropUTF8* pTagProp, int64 nPropMask);
int32 get_len_proto_pack_ca_query_tag_id_request(const char* szNameUTF8);
int32 proto_pack_ca_query_tag_id_request(char* pBuf, int32 nLenBuf, const char* szNameUTF8);
int32 get_len_proto_pack_ca_query_tag_name_request(uint32 nTagID);
int32 proto_pack_ca_query_tag_name_request(char* pBuf, int32 nLenBuf, uint32 nTagID);
int32 get_len_proto_pack_ca_delelte_tag_request(uint32 nTagID);
int32 proto_pack_ca_delelte_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID);
int32 get_len_proto_pack_ca_query_tag_prop_request(uint32 nTagID);
int32 proto_pack_ca_query_tag_prop_request(char* pBuf, int32 nLenBuf, uint32 nTagID);
int32 get_len_proto_pack_ca_modify_tag_request(uint32 nTagID, const CalcTagPropUTF8* pTagProp, int64 nPropMask);
int32 proto_pack_ca_modify_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID, const CalcTagPropUTF8* pTagProp,
                                       int64 nPropMask);
int32 get_len_proto_pack_ca_query_tag_cond_request(uint32 nStartTagID, int32 nTagCount, int64 nPropMask,
                                                   const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8);
int32 proto_pack_ca_query_tag_cond_request(char* pBuf, int32 nLenBuf, uint32 nStartTagID, int32 nTagCount,
                                           int64 nPropMask,
                                           const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8);

int32 proto_unpack_ret_only_ret_response(const char* pBuf, int32 nLenBuf, int32* pRet);
// *pTagID = 0, then tag_id when ret is 0 and the field is present (also the
// count of the count query).
int32 proto_unpack_query_tag_id_response(const char* pBuf, int32 nLenBuf, int32* pRet, uint32* pTagID);
// pszTagName holds 256 bytes; a longer name is refused with 116202.
int32 proto_unpack_query_tag_name_response(const char* pBuf, int32 nLenBuf, int32* pRet, char* pszTagName);
int32 proto_unpack_ca_query_tag_prop_response(const char* pBuf, int32 nLenBuf, int32* pRet,
                                              CalcTagPropUTF8* pTagPropUTF8);
// A record whose texts are too long is still appended, cut at that text.
int32 proto_unpack_ca_query_tag_cond_response(const char* pBuf, int32 nLenBuf, int64 nPropMask, int32* pRet,
                                              uint32* pNextStartID,
                                              std::vector<CalcTagPropUTF8>* pVecCalcTagPropUTF8);

#endif
