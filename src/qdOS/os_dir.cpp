// Directories: create, list, empty, remove; the executable's own path.
#include "os/os.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the next entry other than "." and "..". Returns 0 with the entry,
// OS_ERR_DIR_NO_MORE_FILES at the end, or the platform's code.
int next_entry(DIR* dir, char* szFileName)
{
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir);
        if (e == nullptr)
            return errno != 0 ? errno : OS_ERR_DIR_NO_MORE_FILES;
        if (is_dot_entry(e->d_name))
            continue;
        // d_name holds at most 255 bytes plus the NUL: the caller's 256.
        strcpy(szFileName, e->d_name);
        return 0;
    }
}

void close_listing(OSDIR* pDir)
{
    closedir(pDir->pDir);
    pDir->pDir = nullptr;
}

}  // namespace

int os_dir_create(const char* szPathName)
{
    if (mkdir(szPathName, 0775) == 0 || errno == EEXIST)
        return 0;
    return OS_ERR_DIR_CREATE;
}

int os_dir_find_first_file(const char* szPathName, char* szFileName, OSDIR* pDir)
{
    if (szPathName[0] == '\0')
        return OS_ERR_DIR_EMPTY_PATH;
    pDir->pDir = opendir(szPathName);
    if (pDir->pDir == nullptr)
        return OS_ERR_DIR_OPEN;
    int rc = next_entry(pDir->pDir, szFileName);
    if (rc == 0)
        return 0;
    close_listing(pDir);
    return rc == OS_ERR_DIR_NO_MORE_FILES ? rc : OS_ERR_DIR_OPEN;
}

int os_dir_find_next_file(char* szFileName, const OSDIR* pDir)
{
    // The record belongs to the caller; forgetting a closed stream keeps a
    // call after the end from touching it again.
    OSDIR* listing = const_cast<OSDIR*>(pDir);
    if (listing->pDir == nullptr)
        return OS_ERR_DIR_NO_MORE_FILES;
    int rc = next_entry(listing->pDir, szFileName);
    if (rc != 0)
        close_listing(listing);
    return rc;
}

int os_dir_delete_files(const char* szPathName)
{
    size_t len = strlen(szPathName);
    char* path = static_cast<char*>(malloc(len + 260));
    if (path == nullptr)
        return OS_ERR_NO_MEMORY;
    memcpy(path, szPathName, len + 1);
    if (len == 0 || (path[len - 1] != '/' && path[len - 1] != '\\'))
        path[len++] = '/';

    char name[256];
    OSDIR listing = {nullptr};
    int rc = os_dir_find_first_file(szPathName, name, &listing);
    if (rc == OS_ERR_DIR_NO_MORE_FILES)
        rc = 0;
    while (rc == 0 && listing.pDir != nullptr) {
        memcpy(path + len, name, strlen(name) + 1);
        // A file, a link, or an empty subdirectory; subdirectories are not
        // emptied.
        if (remove(path) != 0) {
            close_listing(&listing);
            rc = OS_ERR_DIR_DELETE_ENTRY;
            break;
        }
        if (os_dir_find_next_file(name, &listing) != 0)
            break;  // the end, or a read error: what was listed is gone
    }
    free(path);
    return rc;
}

int os_dir_remove(const char* szPathName)
{
    os_dir_delete_files(szPathName);
    return rmdir(szPathName) == 0 ? 0 : OS_ERR_DIR_REMOVE;
}

int32 os_dir_get_curr_process_path(char* szPathName, int32 nSize)
{
    if (nSize < 1)
        return -1;
    // The kernel gives the path in at most one page; reading it whole first
    // leaves the caller's buffer as it was on failure, even for nSize 1.
    char target[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", target, sizeof target);
    if (n < 0)
        return -1;
    if (n > nSize - 1)
        n = nSize - 1;
    memcpy(szPathName, target, static_cast<size_t>(n));
    szPathName[n] = '\0';
    return static_cast<int32>(n);
}
