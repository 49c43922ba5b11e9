// Network-management and system-information replies of the data node, and the
// collector timestamp request and reply.
//
// Readers: the reply opens with the server's result code, stored through
// pnResult; a non-zero code ends the read with 0 (the caller reports it).
// 116205 for a null buffer or output, 116201 for a reply shorter than its
// layout, 116202 for a count or text that does not fit the caller's storage.
#ifndef QD_PROTO_NETMGR_H
#define QD_PROTO_NETMGR_H

#include "data_types.h"
#include "proto_base.h"
#include "velora.h"

// Bytes received and sent by the data node's network manager.
typedef struct _ProtoNetmgrNetInfo {
    int64 nRecvBytes;
    int64 nSendBytes;
} ProtoNetmgrNetInfo;

// Largest number of socket numbers one client record holds.
#define QD_CLIENT_SOCKET_MAX 100

int32 proto_unpack_netmgr_netinfo(char* pBuffer, int32 nLenBuf, int32* pnResult, ProtoNetmgrNetInfo* pProto);
int32 proto_unpack_server_time(char* pBuffer, int32 nLenBuf, int32* pnResult, int64* pnTime);
int32 proto_unpack_client_num(char* pBuffer, int32 nLenBuf, int32* pnResult, int32* pnClientNum);
// Fills the smaller of the announced count and nClientNum records.
int32 proto_unpack_all_client_info(char* pBuffer, int32 nLenBuf, int32* pnResult,
                                   QDClientConnInfo* pclientconninfo, int32 nClientNum);
int32 proto_unpack_socket_info(char* pBuffer, int32 nLenBuf, int32* pnResult, QDSocketNetInfo* psocketnetinfo);
// *pnSocketNum: capacity of psocket on entry, sockets delivered on success.
int32 proto_unpack_client_socket(char* pBuffer, int32 nLenBuf, int32* pnResult, int32* psocket,
                                 int32* pnSocketNum);
// The enable fields of the record are left as the caller had them.
int32 proto_unpack_get_server_cfg(char* pBuffer, int32 nLenBuf, int32* pnResult, QDServerCfg* pProto);
// Needs the whole 32-byte reply whatever the result code.
int32 proto_unpack_server_capacity(char* pBuffer, int32 nLenBuf, int32* pnResult, QD3Capacity* qd3capacity);
// The whole reply is the status, nStatusLen (1..4) bytes; no result code.
int32 proto_unpack_ry_status(char* pBuf, int32 nLenBuf, int32* pnRyStatus, int32 nStatusLen);

// Collector timestamp request (head and u32 collector id, 10 bytes); the
// caller releases it with proto_pack_free.
int32 proto_pack_collector_id(ProtoCmdHeadAPI cmdHead, uint32 nCollectorID, char** ppBuffer, int32* pnLenBuf);
int32 proto_unpack_collector_timestamp(char* pBuffer, int32 nLenBuf, int32* pnResult, int32* pnTimestamp);

#endif
