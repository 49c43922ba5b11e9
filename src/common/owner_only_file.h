// Writing a configuration backup: the whole buffer into a new or truncated
// file that only its owner may read, since the configuration can hold
// credentials. Shared by the client libraries.
#ifndef QD_COMMON_OWNER_ONLY_FILE_H
#define QD_COMMON_OWNER_ONLY_FILE_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "os/os.h"

namespace qdcommon {

// 0 or the first failing step's code (open, mode, write, flush); the file
// is closed whenever it was opened. An empty buffer leaves an empty file.
inline int32 write_owner_only_file(const std::string& strPath, const char* pBuf, int32 nLen)
{
    HANDLE hFile = -1;
    int32 nRet = os_file_open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, &hFile);
    if (nRet != 0)
        return nRet;
    if (fchmod(hFile, S_IRUSR | S_IWUSR) != 0)
        nRet = errno;
    int32 nWritten = 0;
    if (nRet == 0 && nLen > 0)
        nRet = os_file_seek_write(hFile, 0, pBuf, nLen, &nWritten);
    if (nRet == 0)
        nRet = os_file_flush(hFile);
    os_file_close(hFile);
    return nRet;
}

}  // namespace qdcommon

#endif
