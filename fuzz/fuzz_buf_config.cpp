// DE3Deziri.xml, the configuration the collector library and the buffer
// service share: the file as it could be left in the config folder, read by
// both readers (the collector's Buffer element, the service's whole
// configuration).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Buffer.h"
#include "BufferAPI.h"
#include "fuzz_input.h"

namespace {

std::string g_config;
std::string g_run;

// Both readers look in ../config from the working directory: each input is
// read from a scratch tree of our own, and the fuzzer's own working
// directory comes back after it.
struct InScratch {
    InScratch() : home(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) { ok = chdir(g_run.c_str()) == 0; }
    ~InScratch()
    {
        if (home >= 0) {
            if (fchdir(home) != 0)
                __builtin_trap();
            close(home);
        }
    }
    int home;
    bool ok = false;
};

}  // namespace

// The scratch tree; the readers' progress lines are kept off the output.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string root = qdfuzz::scratch_dir("bufcfg");
    mkdir((root + "/config").c_str(), 0700);
    mkdir((root + "/run").c_str(), 0700);
    g_run = root + "/run";
    g_config = root + "/config/DE3Deziri.xml";
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!qdfuzz::write_file(g_config, data, size))
        return 0;
    InScratch scratch;
    if (!scratch.ok)
        return 0;

    char name[512];
    int32 memMB = 0;
    if (load_buffer_xml(name, sizeof name, &memMB) == 0 && strnlen(name, sizeof name) > 255)
        __builtin_trap();

    static CBuffer* service = new CBuffer;
    if (service->LoadConfig() == 0) {
        // What a successful read promises the service.
        const size_t n = strnlen(service->m_szCacheFilePath, sizeof service->m_szCacheFilePath);
        if (n == 0 || n >= sizeof service->m_szCacheFilePath || service->m_szCacheFilePath[n - 1] != '/' ||
            service->m_nCacheFileSize < 1 || service->m_nSendPerid < 1 || service->m_nSendTimeout < 1 ||
            service->m_nConnectTimeout < 1)
            __builtin_trap();
    }
    return 0;
}
