// Writing a configuration backup: the whole buffer as a file that only its
// owner may read, since the configuration can hold credentials. Shared by the
// client libraries.
#ifndef QD_COMMON_OWNER_ONLY_FILE_H
#define QD_COMMON_OWNER_ONLY_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "os/os.h"

namespace qdcommon {

// The bytes go into a new file beside the destination, owner-only from the
// moment it exists, that nothing else can have opened or planted a link at;
// a rename then puts it in place. A link at the destination is replaced,
// never followed, and a failed write leaves the old file as it was.
// 0 or the first failing step's code. An empty buffer leaves an empty file.
inline int32 write_owner_only_file(const std::string& strPath, const char* pBuf, int32 nLen)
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
    int32 nRet = 0;
    int32 nWritten = 0;
    if (nLen > 0)
        nRet = os_file_seek_write(hFile, 0, pBuf, nLen, &nWritten);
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

}  // namespace qdcommon

#endif
