// Forwarding (message-queue) configuration request of the data-node protocol.
#ifndef QD_PROTO_REDIS_H
#define QD_PROTO_REDIS_H

#include "data_types.h"
#include "proto_base.h"
#include "velora.h"

// Head and the fifteen 64-byte fields that travel.
#define QD_REST_CFG_REQ_LEN 966

// pCmdHead is a ProtoCmdHeadAPI. The user, host-name and exchange fields of
// the record are not sent. The caller releases *ppBuffer with proto_pack_free.
int32 proto_pack_rest_config(void* pCmdHead, QDRestCfg* pRestConfig, char** ppBuffer, int32* pnBufferLen);

#endif
