// Backup of the data node's configuration file into a caller-given folder.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Writes the whole buffer as the file at strPath, readable by its owner only
// from the moment it exists (the configuration can hold credentials). The
// bytes go into a new file beside the destination that nothing else can have
// opened or planted a link at, and a rename puts it in place: a link at the
// destination is replaced, never followed, and a failed write leaves the old
// file as it was.
int32 write_backup(const std::string& strPath, const char* pBuf, int32 nLen)
{
    static std::atomic<unsigned> s_nSeq{0};
    std::string strTemp;
    HANDLE hFile = -1;
    for (int nTry = 0; nTry < 100 && hFile < 0; ++nTry) {
        strTemp = strPath + ".tmp" + std::to_string(getpid()) + "." + std::to_string(s_nSeq++);
        hFile = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (hFile < 0 && errno != EEXIST)
            return errno;
    }
    if (hFile < 0)
        return EEXIST;
    int32 nWritten = 0;
    int32 nRet = os_file_seek_write(hFile, 0, pBuf, nLen, &nWritten);
    if (nRet == 0)
        nRet = os_file_flush(hFile);
    int32 nClose = os_file_close(hFile);
    if (nRet == 0)
        nRet = nClose;
    if (nRet == 0 && rename(strTemp.c_str(), strPath.c_str()) != 0)
        nRet = errno;
    if (nRet != 0)
        unlink(strTemp.c_str());
    return nRet;
}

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
    return write_backup(strPath, reply.p, reply.n);
}

}  // extern "C"
