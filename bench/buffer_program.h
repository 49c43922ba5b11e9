// The qdBuffer program as the benchmarks start it (QDBUFFER_PROGRAM, set by
// bench/CMakeLists.txt): in a scratch installation, its console on a pipe,
// its standard output in a file.
#ifndef QD_BENCH_BUFFER_PROGRAM_H
#define QD_BENCH_BUFFER_PROGRAM_H

#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qdbench {

// A scratch installation under root: config/ with both XML files (the
// shared area `area` of memMb MiB, the cache file root/cache/b_buffer.buf of
// at most sizeMb MiB, batches sent every 20 ms), work/ to start the program
// and the collectors in, cache/ and log/.
inline void write_buffer_tree(const std::string& root, const std::string& area, int memMb, int sizeMb,
                              int connTimeoutSec, int sendTimeoutSec, const char* logLevel)
{
    for (const char* dir : {"/config", "/work", "/cache", "/log"})
        mkdir((root + dir).c_str(), 0700);
    std::ofstream(root + "/config/DE3Deziri.xml")
        << "<?xml version=\"1.0\"?>\n<Config><Buffer version=\"1.0\" name=\"" << area << "\" memsizemb=\"" << memMb
        << "\"><CacheFile Path=\"" << root << "/cache\" Prefix=\"b\" SizeMb=\"" << sizeMb
        << "\"/><Send PeriodMs=\"20\" ConnTimeOutSec=\"" << connTimeoutSec << "\" SendTimeOutSec=\""
        << sendTimeoutSec << "\"/></Buffer></Config>\n";
    std::ofstream(root + "/config/ScribelClient.xml")
        << "<?xml version=\"1.0\"?>\n<ScribelClient level=\"" << logLevel
        << "\"><File path=\"../log/Buffer.log\"/></ScribelClient>\n";
}

// The program started in the current folder: its pid, -1 when it could not be forked; *console: what is written there
// is typed on its console.
inline pid_t start_buffer_program(const std::string& out, int* console)
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        close(in[1]);
        execl(QDBUFFER_PROGRAM, "qdBuffer", (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    if (pid < 0)
        close(in[1]);
    else
        *console = in[1];
    return pid;
}

}  // namespace qdbench

#endif
