// LogAPI.xml, the switch of the client libraries' file logger (both carry
// the same reader): the file as a user could leave it beside a program, then
// one line written and the logger closed again.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Log3.h"
#include "fuzz_input.h"

namespace {

const std::string& scratch_dir()
{
    static const std::string dir = qdfuzz::scratch_dir("logapi") + "/";
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = scratch_dir();
    const std::string xml = dir + "LogAPI.xml";
    const std::string log = dir + "fuzz_API.txt";
    if (!qdfuzz::write_file(xml, data, size))
        return 0;

    LogFileInfo info;
    std::snprintf(info.szLogDir, sizeof info.szLogDir, "%s", dir.c_str());
    std::snprintf(info.szLogFullName, sizeof info.szLogFullName, "%s", log.c_str());
    if (log3_config_load(&info) == 0)
        log3_write_msg(&info, API_LL_ERROR, "fuzz line %d", 1);
    log3_close_file(&info);
    unlink(log.c_str());
    return 0;
}
