// ScribelClient.xml, the buffer service's log configuration: the file as it
// could be left in the config folder, read into the settings the log layer
// would start with (the log file it names is not opened here).
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_input.h"
#include "scribel_config.h"

namespace {

const std::string& config_path()
{
    static std::string path = qdfuzz::scratch_path("scribel") + ".xml";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = config_path();
    if (!qdfuzz::write_file(path, data, size))
        return 0;

    scribel::Config cfg;
    const int rc = scribel::read_config(path.c_str(), "Buffer", &cfg);
    if (rc == 0) {
        // What a successful read promises the log layer.
        if (cfg.file.empty() || cfg.maxSizeBytes < 1024 || cfg.maxSizeBytes > 1024u * 1024 * 1024 ||
            cfg.maxFiles > 1000 || cfg.defaultLevel < LL_TRACE || cfg.defaultLevel > LL_FATAL)
            __builtin_trap();
        for (const auto& kv : cfg.levels)
            if (kv.first.empty() || kv.second < LL_TRACE || kv.second > LL_FATAL)
                __builtin_trap();
    } else if (rc != SCRIBEL_ERR_CONFIG_READ && rc != SCRIBEL_ERR_CONFIG_VALUE) {
        __builtin_trap();
    }
    unlink(path.c_str());
    return 0;
}
