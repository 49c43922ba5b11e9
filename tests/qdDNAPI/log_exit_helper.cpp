// Loads both copies of the file logger in queued mode and returns from main
// with both writer threads running: the process must still end, with every
// line written. Started by test_client_log_exit from a directory holding
// LogAPI.xml.
#include <cstdio>

#include "../../src/qdTarnAPI/api/Log.h"
#include "velora.h"

namespace {

// Stands in for the qd3 library's API object, which owns its logger and
// closes it at process exit.
struct TarnOwner {
    LogFileInfo info;
    TarnOwner()
    {
        log_get_file_handle(&info);
        log_config_load(&info);
    }
    ~TarnOwner() { log_close_file(&info); }
};

TarnOwner& tarn()
{
    static TarnOwner owner;
    return owner;
}

}  // namespace

int main()
{
    for (int i = 0; i < 200; ++i)
        log_write_msg(&tarn().info, 2, "tarn line %d", i);

    // The data-node library builds its manager (and logger) on this first
    // call; the connect fails and is logged.
    QDHANDLE h = nullptr;
    int32 nRet = nt_connect("", 1, nullptr, 0, &h, 1);
    nt_init();
    std::printf("connect %d\n", nRet);
    return 0;
}
