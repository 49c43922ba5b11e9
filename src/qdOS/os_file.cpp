// Files addressed by descriptor.
#include "os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A negative count would become a huge size_t and let the platform call
// run past the caller's buffer.
int checked_count(int32 nBytes, int32* pDone)
{
    if (nBytes >= 0)
        return 0;
    *pDone = -1;
    return EINVAL;
}

// Makes a single read call at the current position, which advances by the bytes got. Fewer bytes
// than asked counts as an error although the data is in the buffer: asking for 100 with 40 left
// before the end gives OS_ERR_FILE_READ_SHORT and a count of 40, and at the end itself the count
// is 0. A count of -1 means the call failed or was refused.
int read_at_position(HANDLE hFile, void* pBuf, int32 nBytesToRead, int32* pBytesRead)
{
    if (int rc = checked_count(nBytesToRead, pBytesRead))
        return rc;
    ssize_t n = read(hFile, pBuf, static_cast<size_t>(nBytesToRead));
    if (n < 0) {
        *pBytesRead = -1;
        return errno;
    }
    *pBytesRead = static_cast<int32>(n);
    return n == nBytesToRead ? 0 : OS_ERR_FILE_READ_SHORT;
}

// Makes one write call, with no loop for the remainder. After OS_ERR_FILE_WRITE_SHORT,
// *pBytesWritten tells how much was accepted and the position stands right behind it.
int write_at_position(HANDLE hFile, const void* pBuf, int32 nBytesToWrite, int32* pBytesWritten)
{
    if (int rc = checked_count(nBytesToWrite, pBytesWritten))
        return rc;
    ssize_t n = write(hFile, pBuf, static_cast<size_t>(nBytesToWrite));
    if (n < 0) {
        *pBytesWritten = -1;
        return errno;
    }
    *pBytesWritten = static_cast<int32>(n);
    return n == nBytesToWrite ? 0 : OS_ERR_FILE_WRITE_SHORT;
}

}  // namespace

// The 0777, less the umask, matters only when nMode makes the call create the file. On failure
// *pFile is -1.
int os_file_open(const char* szFileName, int nMode, HANDLE* pFile)
{
    *pFile = open(szFileName, nMode, 0777);
    return *pFile == -1 ? errno : 0;
}

int os_file_close(HANDLE hFile)
{
    return close(hFile) == 0 ? 0 : errno;
}

int os_file_seek64(HANDLE hFile, int64 nOffset, uint32 nRelative)
{
    // 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END. Larger values would
    // reach the platform's data/hole searches, which are not moves.
    if (nRelative > 2)
        return EINVAL;
    return lseek(hFile, static_cast<off_t>(nOffset), static_cast<int>(nRelative)) == -1 ? errno : 0;
}

int os_file_read(HANDLE hFile, void* pBuf, int32 nBytesToRead, int32* pBytesRead)
{
    return read_at_position(hFile, pBuf, nBytesToRead, pBytesRead);
}

int os_file_write(HANDLE hFile, const void* pBuf, int32 nBytesToWrite, int32* pBytesWritten)
{
    return write_at_position(hFile, pBuf, nBytesToWrite, pBytesWritten);
}

// Moves the descriptor's one position, so a later os_file_read continues behind these bytes. Seek
// and read are separate calls: threads that share the descriptor must not interleave between them.
int os_file_seek_read(HANDLE hFile, int64 nOffset, void* pBuf, int32 nBytesToRead, int32* pBytesRead)
{
    if (lseek(hFile, static_cast<off_t>(nOffset), SEEK_SET) == -1) {
        *pBytesRead = -1;
        return errno;
    }
    return read_at_position(hFile, pBuf, nBytesToRead, pBytesRead);
}

int os_file_seek_write(HANDLE hFile, int64 nOffset, const void* pBuf, int32 nBytesToWrite, int32* pBytesWritten)
{
    if (lseek(hFile, static_cast<off_t>(nOffset), SEEK_SET) == -1) {
        *pBytesWritten = -1;
        return errno;
    }
    return write_at_position(hFile, pBuf, nBytesToWrite, pBytesWritten);
}

int os_file_truncate(HANDLE hFile, int64 nOffset)
{
    return ftruncate(hFile, static_cast<off_t>(nOffset)) == 0 ? 0 : errno;
}

int os_file_flush(HANDLE hFile)
{
    return fsync(hFile) == 0 ? 0 : errno;
}

// ENOENT gets its own code, so a caller can tell a missing file from other failures such as
// EACCES.
int os_file_access(const char* szFileName, int nMode)
{
    if (access(szFileName, nMode) == 0)
        return 0;
    return errno == ENOENT ? OS_ERR_FILE_NOT_EXIST : errno;
}

// Measures by moving to the end and leaves the position there, so a sequential read must seek
// first. On failure *pnFileSize keeps its old value.
int os_file_get_size(HANDLE hFile, int64* pnFileSize)
{
    off_t end = lseek(hFile, 0, SEEK_END);
    if (end == -1)
        return errno;
    *pnFileSize = static_cast<int64>(end);
    return 0;
}
