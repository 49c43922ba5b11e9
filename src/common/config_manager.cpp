// Configuration and executable paths under the installation root or "../".
#include "config_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Builds file and folder paths for configuration and executables into buffers the caller owns. The
// exported functions only choose a folder and whether the environment counts. File paths go
// through build_file_path, which joins a temporary heap prefix and the file name, while folder
// paths are written straight into the caller's buffer by folder_path. Nothing is cached, so the
// environment is read again on each call that uses it. get_parent_path stands apart and only
// shortens a string in place.
const int32 kErrNullArg = 110003;
const int32 kErrBuildPath = 110241;
const int32 kErrFolderBuffer = 110246;
const int32 kErrNoParent = 110025;

const char kConfigFolder[] = "config/";
const char kExecutableFolder[] = "executable/";
const char kRelativeRoot[] = "../";
const size_t kRelativePrefixSize = 512;

// The installation root, or null when "Velora" is unset or empty.
const char* installation_root()
{
    // The returned pointer belongs to the environment: callers here copy from it at once and must
    // not free it.
    const char* szRoot = getenv("Velora");
    return (szRoot != nullptr && szRoot[0] != '\0') ? szRoot : nullptr;
}

bool ends_with_separator(const char* sz, size_t nLen)
{
    return nLen > 0 && (sz[nLen - 1] == '/' || sz[nLen - 1] == '\\');
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Builds the folder prefix in fresh memory: root + "/" + folder under the
// installation root, or "../" + folder.
char* build_prefix(bool bUseEnvironment, const char* szFolder)
{
    // A null root, whether not asked for or not set, leads to the "../" branch below. The caller
    // frees the result.
    const char* szRoot = bUseEnvironment ? installation_root() : nullptr;
    if (szRoot != nullptr) {
        const size_t nRoot = strlen(szRoot);
        const size_t nFolder = strlen(szFolder);
        // Room for a separator and the terminator: "/opt/v" and "config/" take 6 + 1 + 7 + 1 = 15
        // bytes.
        char* p = (char*)malloc(nRoot + 1 + nFolder + 1);
        if (p == nullptr) {
            printf("Allocate memory for config file name failed.\n");
            return nullptr;
        }
        memcpy(p, szRoot, nRoot);
        size_t n = nRoot;
        if (!ends_with_separator(szRoot, nRoot))
            p[n++] = '/';
        memcpy(p + n, szFolder, nFolder + 1);
        return p;
    }
    char* p = (char*)malloc(kRelativePrefixSize);
    if (p == nullptr) {
        printf("Allocate memory for configure file name.\n");
        return nullptr;
    }
    snprintf(p, kRelativePrefixSize, "%s%s", kRelativeRoot, szFolder);
    return p;
}

int32 build_file_path(char* szOut, int32 nLenOut, const char* szFileName, bool bUseEnvironment,
                      const char* szFolder)
{
    if (szOut == nullptr || szFileName == nullptr)
        return kErrNullArg;
    char* szPrefix = build_prefix(bUseEnvironment, szFolder);
    // Failed allocation returns the same code as a short buffer; only the printed text tells them
    // apart.
    if (szPrefix == nullptr)
        return kErrBuildPath;
    const size_t nPrefix = strlen(szPrefix);
    const size_t nFile = strlen(szFileName);
    // The sign is tested first because a negative length cast to size_t would pass as a huge one.
    // "../config/" with "a.ini" needs 10 + 5 + 1 = 16 bytes; on failure szOut is untouched.
    if (nLenOut < 0 || (size_t)nLenOut < nPrefix + nFile + 1) {
        free(szPrefix);
        printf("no enough buffer for config file all path\n");
        return kErrBuildPath;
    }
    memcpy(szOut, szPrefix, nPrefix);
    memcpy(szOut + nPrefix, szFileName, nFile + 1);
    free(szPrefix);
    return 0;
}

int32 folder_path(char* szOut, int32 nLenOut, bool bUseEnvironment, const char* szFolder)
{
    if (szOut == nullptr)
        return kErrNullArg;
    if (nLenOut < 0)
        return kErrFolderBuffer;
    const size_t nCap = (size_t)nLenOut;
    const char* szRoot = bUseEnvironment ? installation_root() : nullptr;
    size_t nLen;
    if (szRoot != nullptr) {
        const size_t nRoot = strlen(szRoot);
        // Reserves the separator and terminator, even when the root already ends with a separator.
        if (nCap < nRoot + 2)
            return kErrFolderBuffer;
        memcpy(szOut, szRoot, nRoot);
        nLen = nRoot;
        if (!ends_with_separator(szRoot, nRoot))
            szOut[nLen++] = '/';
        szOut[nLen] = '\0';
    } else {
        if (nCap < 4)
            return kErrFolderBuffer;
        // sizeof includes the terminator, so four bytes are copied and nLen becomes 3.
        memcpy(szOut, kRelativeRoot, sizeof(kRelativeRoot));
        nLen = sizeof(kRelativeRoot) - 1;
    }
    const size_t nFolder = strlen(szFolder);
    // When this check fails, szOut already holds the terminated root, unlike in build_file_path.
    if (nCap < nLen + nFolder + 1)
        return kErrFolderBuffer;
    memcpy(szOut + nLen, szFolder, nFolder + 1);
    return 0;
}

}  // namespace

extern "C" {

int32 config_build_file_all_path(char* szFileAllPath, int32 nLenPath, const char* szCfgFileName)
{
    return build_file_path(szFileAllPath, nLenPath, szCfgFileName, true, kConfigFolder);
}

int32 executable_build_file_all_path(char* szFileAllPath, int32 nLenPath, const char* szExeFileName)
{
    return build_file_path(szFileAllPath, nLenPath, szExeFileName, true, kExecutableFolder);
}

int32 config_build_file_all_path_by_relative_path(char* szFileAllPath, int32 nLenPath, const char* szCfgFileName)
{
    return build_file_path(szFileAllPath, nLenPath, szCfgFileName, false, kConfigFolder);
}

int32 executable_build_file_all_path_kx(char* szFileAllPath, int32 nLenPath, const char* szExeFileName)
{
    // The empty folder leaves the prefix at "../", so no "executable/" is inserted.
    return build_file_path(szFileAllPath, nLenPath, szExeFileName, false, "");
}

int32 config_get_path_name(char* szPathName, int32 nLenPathName)
{
    return folder_path(szPathName, nLenPathName, true, kConfigFolder);
}

int32 executable_file_path(char* szPathName, int32 nLenPathName)
{
    return folder_path(szPathName, nLenPathName, true, kExecutableFolder);
}

int32 config_get_path_name_kx(char* szPathName, int32 nLenPathName)
{
    return folder_path(szPathName, nLenPathName, false, kConfigFolder);
}

int32 get_parent_path(char* szFile)
{
    if (szFile == nullptr)
        return kErrNullArg;
    // From the end back to index 4: the second separator found ends the
    // string (at the separator before it when the two are doubled).
    int nFound = 0;
    // "/opt/app/bin/x.cfg" has separators at 12 and 8, so it is cut at 8 to "/opt/app". Separators
    // below index 4 are not counted: "/a/b/c.txt" yields only one and is returned unchanged with
    // 110025.
    for (size_t i = strlen(szFile); i >= 4; --i) {
        if (!is_separator(szFile[i]))
            continue;
        if (++nFound == 2) {
            if (is_separator(szFile[i - 1]))
                szFile[i - 1] = '\0';
            else
                szFile[i] = '\0';
            return 0;
        }
    }
    return kErrNoParent;
}

}  // extern "C"
