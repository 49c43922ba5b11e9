// SPC-tag bodies of the data-node protocol: protobuf messages of the schema
// SPCTag.proto behind the command head, replies without head. Pointer
// arguments must not be null (a caller's programming error, not a code).
// Each get_len_ function returns the encoded size of exactly what its packer
// serialises; packers return 0 or 116203 when the message does not fit
// nLenBuf bytes; readers return 116204 for bytes that do not parse, and hand
// a non-zero ret back through pRet with 0.
#ifndef QD_PROTO_SPC_TAG_H
#define QD_PROTO_SPC_TAG_H

#include <string>
#include <vector>

#include "Alarm.h"
#include "data_types.h"
#include "SPCTag.pb.h"
#include "qd_common.h"

// SPC property bits (bits 0-13 are the common tag bits).
#define QD_SPC_PROP_SOURCE_TAG (1LL << 16)
#define QD_SPC_PROP_ALARM_GROUP (1LL << 17)
#define QD_SPC_PROP_CTRL_CHART_TYPE (1LL << 18)
#define QD_SPC_PROP_TRIGGLE_MODE (1LL << 19)
#define QD_SPC_PROP_SAMPLE_SIZE (1LL << 20)
#define QD_SPC_PROP_SAMPLE_INTERVAL (1LL << 21)
#define QD_SPC_PROP_AUTO_ACK (1LL << 22)
#define QD_SPC_PROP_RULES (1LL << 23)  // limit tags, default limits and run rules

void set_spc_tag_prop(const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask, qdproto::SPCTagProp* pProtoSPCTag);
// Clears the record and copies the masked fields; 116202 (record left
// cleared) when the name is longer than 255 bytes.
int32 get_spc_tag_prop(const qdproto::SPCTagProp* pProtoSPCTag, int64 nPropMask, SPCAlarmTagPropUTF8* pTagProp);

int32 get_len_proto_pack_spc_add_tag_request(const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask);
int32 proto_pack_spc_add_tag_request(char* pBuf, int32 nLenBuf, const SPCAlarmTagPropUTF8* pTagProp,
                                     int64 nPropMask);
int32 get_len_proto_pack_spc_query_tag_id_request(const char* szNameUTF8);
int32 proto_pack_spc_query_tag_id_request(char* pBuf, int32 nLenBuf, const char* szNameUTF8);
int32 get_len_proto_pack_spc_delelte_tag_request(uint32 nTagID);
int32 proto_pack_spc_delelte_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID);
int32 get_len_proto_pack_spc_query_tag_prop_request(uint32 nTagID);
int32 proto_pack_spc_query_tag_prop_request(char* pBuf, int32 nLenBuf, uint32 nTagID);
int32 get_len_proto_pack_spc_modify_tag_request(uint32 nTagID, const SPCAlarmTagPropUTF8* pTagProp,
                                                int64 nPropMask);
int32 proto_pack_spc_modify_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID,
                                        const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask);
int32 get_len_proto_pack_spc_query_tag_cond_request(uint32 nStartTagID, int32 nTagCount, int64 nPropMask,
                                                    const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8);
int32 proto_pack_spc_query_tag_cond_request(char* pBuf, int32 nLenBuf, uint32 nStartTagID, int32 nTagCount,
                                            int64 nPropMask,
                                            const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8);
int32 get_len_proto_pack_spc_query_tag_names_request(const std::vector<uint32>* pVecTagIDs);
int32 proto_pack_spc_query_tag_names_request(char* pBuf, int32 nLenBuf, const std::vector<uint32>* pVecTagIDs);

int32 proto_unpack_spc_ret_only_ret_response(const char* pBuf, int32 nLenBuf, int32* pRet);
int32 proto_unpack_query_spc_tag_id_response(const char* pBuf, int32 nLenBuf, int32* pRet, uint32* pTagID);
int32 proto_unpack_spc_query_tag_prop_response(const char* pBuf, int32 nLenBuf, int32* pRet,
                                               SPCAlarmTagPropUTF8* pTagPropUTF8);
// A record whose name is too long is appended cleared.
int32 proto_unpack_spc_query_tag_cond_response(const char* pBuf, int32 nLenBuf, int64 nPropMask, int32* pRet,
                                               uint32* pNextStartID,
                                               std::vector<SPCAlarmTagPropUTF8>* pVecSPCAlarmTagPropUTF8);
// Both lists are cleared first; filled in message order when ret is 0.
int32 proto_unpack_spc_query_tag_names_response(const char* pBuf, int32 nLenBuf, int32* pRet,
                                                std::vector<int32>* pVecErrCodes,
                                                std::vector<std::string>* pVecTagNamesUTF8);

#endif
