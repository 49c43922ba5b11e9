// Reading ScribelClient.xml and the log file it names (its own parts, so the
// fuzz target and the tests reach them through the static library).
#ifndef SCRIBEL_CONFIG_H
#define SCRIBEL_CONFIG_H

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "Scribel.h"

namespace scribel {

extern const char* const kLevelNames[LL_FATAL + 1];

constexpr long kDefaultMaxSizeKb = 10240;
constexpr long kDefaultMaxFiles = 5;

struct Config {
    std::string file;
    size_t maxSizeBytes = kDefaultMaxSizeKb * 1024;
    size_t maxFiles = kDefaultMaxFiles;
    int defaultLevel = LL_INFO;
    std::map<std::string, int> levels;
};

// Reads the configuration file into cfg: 0, SCRIBEL_ERR_CONFIG_READ or
// SCRIBEL_ERR_CONFIG_VALUE.
int read_config(const char* configPath, const char* moduleName, Config* cfg);

// The log file with its rotation (file.log, file.1.log, ... file.N.log).
// Every open refuses a link at the path instead of following it, and a new
// file is readable by its owner's group only; the constructor throws
// spdlog::spdlog_ex when the file cannot be opened.
class OwnFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    OwnFileSink(std::string path, size_t maxSizeBytes, size_t maxFiles);
    ~OwnFileSink() override;
    OwnFileSink(const OwnFileSink&) = delete;
    OwnFileSink& operator=(const OwnFileSink&) = delete;

    // The name of the i-th rotated file (0: the file itself).
    static std::string rotated_name(const std::string& path, size_t i);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}  // every line is written through at once

private:
    void open_file(bool truncate);
    void rotate();

    std::string path_;
    size_t maxSize_;
    size_t maxFiles_;
    int fd_ = -1;
    size_t size_ = 0;
};

}  // namespace scribel

#endif
