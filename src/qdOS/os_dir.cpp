// Directories: create, list, empty, remove; the executable's own path.
#include "os/os.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <unordered_set>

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

// Streams opened by a listing and not yet closed. The caller's record is
// read-only to the continuing call, so the end of a listing is kept here:
// a stream that has been closed is no longer found, and a call after the
// end neither touches the closed stream nor writes the record.
struct OpenListings {
    std::mutex lock;
    std::unordered_set<DIR*> streams;
};

OpenListings& open_listings()
{
    static OpenListings* l = new OpenListings;  // never destroyed: listings may outlive exit handlers
    return *l;
}

bool track_listing(DIR* dir)
{
    OpenListings& l = open_listings();
    std::lock_guard<std::mutex> g(l.lock);
    try {
        l.streams.insert(dir);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool is_open_listing(DIR* dir)
{
    OpenListings& l = open_listings();
    std::lock_guard<std::mutex> g(l.lock);
    return l.streams.count(dir) != 0;
}

// Forgets the stream before closing it, so that its address, once another
// listing reuses it, belongs to that listing only.
void close_listing(DIR* dir)
{
    OpenListings& l = open_listings();
    {
        std::lock_guard<std::mutex> g(l.lock);
        l.streams.erase(dir);
    }
    closedir(dir);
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
    DIR* dir = opendir(szPathName);
    pDir->pDir = dir;
    if (dir == nullptr)
        return OS_ERR_DIR_OPEN;
    int rc = next_entry(dir, szFileName);
    if (rc == 0 && track_listing(dir))
        return 0;
    closedir(dir);
    pDir->pDir = nullptr;
    return rc == OS_ERR_DIR_NO_MORE_FILES ? rc : OS_ERR_DIR_OPEN;
}

int os_dir_find_next_file(char* szFileName, const OSDIR* pDir)
{
    DIR* dir = pDir->pDir;
    if (dir == nullptr || !is_open_listing(dir))
        return OS_ERR_DIR_NO_MORE_FILES;
    int rc = next_entry(dir, szFileName);
    if (rc != 0)
        close_listing(dir);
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
    // No entry at all: nothing to remove.
    bool listing_open = rc == 0;
    if (rc == OS_ERR_DIR_NO_MORE_FILES)
        rc = 0;
    while (listing_open) {
        memcpy(path + len, name, strlen(name) + 1);
        // A file, a link, or an empty subdirectory; subdirectories are not
        // emptied.
        if (remove(path) != 0) {
            close_listing(listing.pDir);
            rc = OS_ERR_DIR_DELETE_ENTRY;
            break;
        }
        // The end, or a read error: what was listed is gone.
        listing_open = os_dir_find_next_file(name, &listing) == 0;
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
