// Scribel over spdlog: we filter by level and expand the printf format
// ourselves, then hand spdlog one finished line of text, so "{}" or "%" in the
// data never reach a formatter. spdlog gives us the time stamp and the
// thread-safe sink; the rotating file is our own (scribel_config.cpp), as it
// must never follow a link at its path.
#include "Scribel.h"
#include "scribel_config.h"

#include <spdlog/logger.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

struct ScribelCategory {
    int level;  // first member: callers read it through the handle (Scribel.h)
    std::string name;
};
static_assert(offsetof(ScribelCategory, level) == 0, "the level must come first");

namespace {

using scribel::kLevelNames;

// Process-wide state, created once and never destroyed: category handles and
// late writers from other threads must stay safe while the process exits.
struct State {
    std::shared_mutex runMutex;  // guards logger (writers share, init/finish own)
    std::shared_ptr<spdlog::logger> logger;
    std::mutex catMutex;  // guards categories and the configured levels
    std::map<std::string, ScribelCategory*> categories;
    std::map<std::string, int> levels;
    int defaultLevel = LL_INFO;
};

State& state()
{
    static State* s = new State;
    return *s;
}

int level_for(const State& s, const std::string& name)
{
    auto it = s.levels.find(name);
    return it == s.levels.end() ? s.defaultLevel : it->second;
}

const char* base_name(const char* file)
{
    if (file == nullptr)
        return "?";
    const char* slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

int scribel_init(const char* configPath, const char* moduleName)
{
    if (configPath == nullptr || configPath[0] == '\0' || moduleName == nullptr || moduleName[0] == '\0')
        return SCRIBEL_ERR_ARGUMENT;
    scribel::Config cfg;
    int rc = scribel::read_config(configPath, moduleName, &cfg);
    if (rc != 0)
        return rc;

    std::shared_ptr<spdlog::logger> logger;
    try {
        auto sink = std::make_shared<scribel::OwnFileSink>(cfg.file, cfg.maxSizeBytes, cfg.maxFiles);
        logger = std::make_shared<spdlog::logger>(moduleName, std::move(sink));
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [%t] %v");
        logger->set_level(spdlog::level::trace);
        // Every line reaches the file at once: the log must tell what a
        // process did before it was killed.
        logger->flush_on(spdlog::level::trace);
    } catch (const std::exception&) {
        return SCRIBEL_ERR_OPEN_LOG;
    }

    State& s = state();
    std::unique_lock<std::shared_mutex> run(s.runMutex);
    std::lock_guard<std::mutex> cats(s.catMutex);
    s.defaultLevel = cfg.defaultLevel;
    s.levels = std::move(cfg.levels);
    for (auto& [name, cat] : s.categories)
        __atomic_store_n(&cat->level, level_for(s, name), __ATOMIC_RELAXED);
    if (s.logger)
        s.logger->flush();
    s.logger = std::move(logger);
    return 0;
}

SCRIBEL_CATEGORY scribel_get_category(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    State& s = state();
    std::shared_lock<std::shared_mutex> run(s.runMutex);
    if (!s.logger)
        return nullptr;
    std::lock_guard<std::mutex> cats(s.catMutex);
    auto it = s.categories.find(name);
    if (it != s.categories.end())
        return it->second;
    auto* cat = new ScribelCategory{level_for(s, name), name};
    s.categories.emplace(name, cat);
    return cat;
}

void scribel_write_log(SCRIBEL_CATEGORY category, int level, int code, const char* file, const char* function,
                       int line, const char* format, ...)
{
    if (!scribel_enabled(category, level) || level > LL_FATAL || format == nullptr)
        return;

    char small[1024];
    std::vector<char> big;
    const char* text = small;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        text = "(message could not be formatted)";
    } else if (static_cast<size_t>(n) >= sizeof small) {
        big.resize(static_cast<size_t>(n) + 1);
        va_start(args, format);
        vsnprintf(big.data(), big.size(), format, args);
        va_end(args);
        text = big.data();
    }

    std::string out;
    out.reserve(96 + strlen(text));
    out += '[';
    out += kLevelNames[level];
    out += "] [";
    out += category->name;
    out += "] [code ";
    out += std::to_string(code);
    out += "] [";
    out += base_name(file);
    out += ':';
    out += std::to_string(line);
    out += ' ';
    out += function ? function : "?";
    out += "] ";
    out += text;

    State& s = state();
    std::shared_lock<std::shared_mutex> run(s.runMutex);
    if (!s.logger)
        return;  // after scribel_finish: dropped
    try {
        s.logger->log(spdlog::source_loc{}, spdlog::level::info, spdlog::string_view_t(out));
    } catch (const std::exception&) {
        // A full disk must not take the service down with it.
    }
}

int scribel_finish(void)
{
    State& s = state();
    std::unique_lock<std::shared_mutex> run(s.runMutex);
    if (s.logger) {
        s.logger->flush();
        s.logger.reset();
    }
    return 0;
}
