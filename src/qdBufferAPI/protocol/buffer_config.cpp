#include "buffer_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "config_manager.h"

namespace {
constexpr int32 kPathLen = 512;

// The working directory, or "" when it cannot be had.
std::string working_dir()
{
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

// path (relative) joined to the working directory, "." and ".." taken out
// by their names: the working directory is a path without links, so where
// nothing of path exists this is the path the system would try. "" when the
// working directory cannot be had.
std::string joined_to_working_dir(const char* path)
{
    std::string cwd = working_dir();
    if (cwd.empty())
        return cwd;
    std::vector<std::string> parts;
    std::string all = cwd + "/" + path;
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find('/', at);
        if (end == std::string::npos)
            end = all.size();
        std::string part = all.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}
}  // namespace

extern "C" void buffer_config_full_path(const char* path, char* out, int32 len)
{
    if (out == nullptr || len <= 0)
        return;
    char resolved[PATH_MAX];
    int n = -1;
    if (realpath(path, resolved) != nullptr) {
        n = snprintf(out, size_t(len), "%s", resolved);
    } else {
        // A missing file: its folder resolved, then its name.
        const char* slash = strrchr(path, '/');
        std::string dir = slash == nullptr ? std::string(".") : std::string(path, size_t(slash - path));
        if (dir.empty())
            dir = "/";
        const char* name = slash == nullptr ? path : slash + 1;
        if (realpath(dir.c_str(), resolved) != nullptr)
            n = snprintf(out, size_t(len), "%s/%s", strcmp(resolved, "/") == 0 ? "" : resolved, name);
        else if (path[0] != '/' && !(dir = joined_to_working_dir(path)).empty())
            n = snprintf(out, size_t(len), "%s", dir.c_str());  // its folder is missing too
    }
    if (n < 0 || n >= len)
        snprintf(out, size_t(len), "%s", path);
}

extern "C" int32 buffer_config_load(const char* pathFormat, mxml_node_t** tree)
{
    *tree = nullptr;
    char path[kPathLen];
    int32 rc = config_build_file_all_path_by_relative_path(path, kPathLen, "DE3Deziri.xml");
    if (rc != 0) {
        printf("Get config file path failed, error code is %d\n", rc);
        return rc;
    }
    // The full path: the relative one says nothing of the folder it is
    // read from (the working directory, not the program's).
    char full[PATH_MAX];
    buffer_config_full_path(path, full, PATH_MAX);
    printf(pathFormat, full);
    FILE* fp = fopen(path, "r");
    if (fp == nullptr) {
        // The library's banner names the program's folder: say from where
        // the relative path was taken.
        const int err = errno;
        std::string cwd = working_dir();
        if (cwd.empty())  // removed while running, say
            cwd = std::string("(unknown: ") + strerror(errno) + ")";
        printf("cannot open %s: %s; ../config/ is taken from the working directory %s\n", full, strerror(err),
               cwd.c_str());
        return BUFFER_CONFIG_ERR_OPEN;
    }
    // Loaded under a node of our own: a file that breaks off inside its
    // first element leaves that element unlinked when Mini-XML loads it
    // without a parent, and it is never freed.
    mxml_node_t* top = mxmlNewElement(MXML_NO_PARENT, "DE3Deziri");
    if (top == nullptr) {
        fclose(fp);
        return BUFFER_CONFIG_ERR_LOAD;
    }
    errno = 0;
    mxml_node_t* loaded = mxmlLoadFile(top, fp, MXML_OPAQUE_CALLBACK);
    const int err = errno;
    // A file that opens but cannot be read (a folder, say) or holds nothing
    // is named with the reason; Mini-XML names the faults of a document
    // itself (on standard error).
    const bool unread = ferror(fp) != 0;
    const bool empty = !unread && ftell(fp) == 0;
    fclose(fp);
    if (loaded == nullptr) {
        mxmlDelete(top);
        if (unread)
            printf("cannot read %s: %s\n", full, strerror(err != 0 ? err : EIO));
        else if (empty)
            printf("cannot load %s: the file is empty\n", full);
        return BUFFER_CONFIG_ERR_LOAD;
    }
    *tree = top;
    return 0;
}
