// Backup of the data node's configuration file into a caller-given folder.
#include <cstring>
#include <string>

#include "../../common/owner_only_file.h"
#include "GlobalManager.h"
#include "os/os.h"
#include "proto_base.h"
#include "qdAPI.h"
#include "qdAPICommon.h"
#include "qdAPIUt.h"

namespace {

const int32 kErrArg = 110003;
const int32 kErrShortReply = 119613;
// Longest path of the backup file, without its terminating NUL.
const size_t kMaxPathLen = 511;

}  // namespace

extern "C" {

int32 cs_backup_config_file(QDHANDLE hServer, const char* szBackupDir, const char* szBackupFileName)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (szBackupDir == nullptr || szBackupDir[0] == '\0' || szBackupFileName == nullptr ||
        szBackupFileName[0] == '\0')
        return kErrArg;
    std::string strPath = std::string(szBackupDir) + "/" + szBackupFileName;
    // Cutting a longer path short could name another file.
    if (strPath.size() > kMaxPathLen)
        return kErrArg;

    if (os_file_access(szBackupDir, 0) != 0 && (nRet = os_dir_create(szBackupDir)) != 0)
        return nRet;

    qd_api_ut::ReplyBuf reply;
    nRet = qd_api_ut::exchange_bare(*server, QD_CMD_CS_BACKUP_CONFIG, qd_api_ut::Route::Active, reply);
    if (nRet != 0)
        return nRet;
    if (reply.n < QD_RET_CODE_LEN)
        return kErrShortReply;
    int32 nCode = 0;
    unpack_value(reply.p, &nCode, 4, false);
    if (nCode != 0)
        return nCode;
    // The reply also ends with a code of its own.
    unpack_value(reply.p + reply.n - QD_RET_CODE_LEN, &nCode, 4, false);
    if (nCode != 0)
        return nCode;
    return qdcommon::write_owner_only_file(strPath, reply.p, reply.n);
}

}  // extern "C"
