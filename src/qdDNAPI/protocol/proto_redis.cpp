// Forwarding configuration request.
#include "proto_redis.h"

#include <cstdlib>
#include <cstring>

// Packs the command head and fifteen fixed-width text fields into one heap buffer, handed over
// only once complete. A failure after the argument check leaves *ppBuffer null and *pnBufferLen
// untouched.
int32 proto_pack_rest_config(void* pCmdHead, QDRestCfg* pRestConfig, char** ppBuffer, int32* pnBufferLen)
{
    if (pCmdHead == nullptr || pRestConfig == nullptr || ppBuffer == nullptr || pnBufferLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppBuffer = nullptr;
    const size_t room = QD_CMD_HEAD_API_LEN + sizeof(QDRestCfg);
    char* buf = (char*)calloc(1, room);
    if (buf == nullptr)
        return PROTO_ERR_NO_MEMORY;
    // Goes in as the room available and comes back as the bytes the head took, which is where the
    // fields start.
    int32 headLen = (int32)room;
    int32 rc = proto_pack_cmd_head(*(const ProtoCmdHeadAPI*)pCmdHead, buf, &headLen);
    if (rc != 0) {
        free(buf);
        return rc;
    }
    const char* fields[] = {
        pRestConfig->szDsName,          pRestConfig->szHostIP,          pRestConfig->szPort,
        pRestConfig->szPassword,        pRestConfig->szMaxTotal,        pRestConfig->szMaxWait,
        pRestConfig->szMasterName,      pRestConfig->szRoutingrtalms,   pRestConfig->szRoutingclearalm,
        pRestConfig->szRoutingrtrec,    pRestConfig->szRoutingcrs,      pRestConfig->szExtend1,
        pRestConfig->szExtend2,         pRestConfig->szExtend3,         pRestConfig->szExtend4,
    };
    char* p = buf + headLen;
    for (const char* f : fields) {
        // Fields travel at full width without a length, so array order alone fixes each offset:
        // behind a 6-byte head, szHostIP starts at 6 + 64 = 70.
        memcpy(p, f, sizeof pRestConfig->szDsName);
        p += sizeof pRestConfig->szDsName;
    }
    *ppBuffer = buf;
    *pnBufferLen = (int32)(p - buf);
    return 0;
}
