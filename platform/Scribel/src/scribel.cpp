// Scribel over spdlog: we filter by level and expand the printf format
// ourselves, then hand spdlog one finished line of text, so "{}" or "%" in the
// data never reach a formatter. spdlog gives us the time stamp, the thread-safe
// rotating file and the flushing.
#include "Scribel.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <tinyxml.h>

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

const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

constexpr long kDefaultMaxSizeKb = 10240;
constexpr long kDefaultMaxFiles = 5;

struct Config {
    std::string file;
    size_t maxSizeBytes = kDefaultMaxSizeKb * 1024;
    size_t maxFiles = kDefaultMaxFiles;
    int defaultLevel = LL_INFO;
    std::map<std::string, int> levels;
};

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

bool parse_level(const char* text, int* level)
{
    if (text == nullptr)
        return false;
    for (int i = 0; i <= LL_FATAL; ++i)
        if (strcasecmp(text, kLevelNames[i]) == 0) {
            *level = i;
            return true;
        }
    if (text[0] >= '0' && text[0] <= '5' && text[1] == '\0') {
        *level = text[0] - '0';
        return true;
    }
    return false;
}

// A whole number in [lo, hi] from an optional attribute; absent keeps *value.
bool parse_number(const TiXmlElement* e, const char* name, long lo, long hi, long* value)
{
    const char* text = e->Attribute(name);
    if (text == nullptr)
        return true;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

std::string directory_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int read_config(const char* configPath, const char* moduleName, Config* cfg)
{
    FILE* f = fopen(configPath, "rb");
    if (f == nullptr)
        return SCRIBEL_ERR_CONFIG_READ;
    TiXmlDocument doc;
    bool loaded = doc.LoadFile(f);
    fclose(f);
    if (!loaded)
        return SCRIBEL_ERR_CONFIG_READ;
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr || strcmp(root->Value(), "ScribelClient") != 0)
        return SCRIBEL_ERR_CONFIG_VALUE;
    if (const char* level = root->Attribute("level"))
        if (!parse_level(level, &cfg->defaultLevel))
            return SCRIBEL_ERR_CONFIG_VALUE;

    std::string dir = directory_of(configPath);
    cfg->file = dir + "/" + moduleName + ".log";
    if (const TiXmlElement* file = root->FirstChildElement("File")) {
        if (const char* path = file->Attribute("path")) {
            if (path[0] == '\0')
                return SCRIBEL_ERR_CONFIG_VALUE;
            cfg->file = path[0] == '/' ? std::string(path) : dir + "/" + path;
        }
        long sizeKb = kDefaultMaxSizeKb, files = kDefaultMaxFiles;
        if (!parse_number(file, "maxSizeKB", 1, 1024 * 1024, &sizeKb) ||
            !parse_number(file, "maxFiles", 0, 1000, &files))
            return SCRIBEL_ERR_CONFIG_VALUE;
        cfg->maxSizeBytes = static_cast<size_t>(sizeKb) * 1024;
        cfg->maxFiles = static_cast<size_t>(files);
    }
    for (const TiXmlElement* c = root->FirstChildElement("Category"); c != nullptr;
         c = c->NextSiblingElement("Category")) {
        const char* name = c->Attribute("name");
        int level = 0;
        if (name == nullptr || name[0] == '\0' || !parse_level(c->Attribute("level"), &level))
            return SCRIBEL_ERR_CONFIG_VALUE;
        cfg->levels[name] = level;
    }
    return 0;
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
    Config cfg;
    int rc = read_config(configPath, moduleName, &cfg);
    if (rc != 0)
        return rc;

    std::shared_ptr<spdlog::logger> logger;
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(cfg.file, cfg.maxSizeBytes,
                                                                          cfg.maxFiles);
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
