// ScribelClient.xml and the log file of the layer.
#include "scribel_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace scribel {

// Turns the XML configuration into a Config and provides the file sink that the logger writes
// through. read_config runs first and fills in the log path, size limit, file count and category
// levels; scribel_init then builds an OwnFileSink from the first three. The sink opens its file on
// construction, and each formatted line passes through sink_it_, which rotates before a line that
// would exceed the limit. The descriptor and the byte count describe the same open file, so
// open_file sets them together.
const char* const kLevelNames[LL_FATAL + 1] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

namespace {

// Accepts a level name in any case or a single digit, so "warn" and "3" both give 3. Null or other
// text returns false and leaves *level untouched.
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
    // strtol reports overflow only through errno and never clears it, so a stale value would
    // reject a good number.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

std::string directory_of(const std::string& path)
{
    // A bare file name gives ".", while "/a.xml" gives an empty string, to which the caller's
    // added "/" restores the root.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// On failure *cfg may already be partly filled, so the caller must discard it.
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
            // A relative log path counts from the configuration file's folder, not from the
            // process's working directory.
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
        // A category listed twice keeps its last level.
        cfg->levels[name] = level;
    }
    return 0;
}


OwnFileSink::OwnFileSink(std::string path, size_t maxSizeBytes, size_t maxFiles)
    : path_(std::move(path)), maxSize_(maxSizeBytes), maxFiles_(maxFiles)
{
    open_file(false);
}

OwnFileSink::~OwnFileSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string OwnFileSink::rotated_name(const std::string& path, size_t i)
{
    if (i == 0)
        return path;
    // "dir/Buffer.log" -> "dir/Buffer.1.log"; a name without an extension
    // (or a dot file) gets the number at its end.
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of('/');
    // The dot must lie inside the last path component and not start it: "a.d/log" becomes
    // "a.d/log.1", and "dir/.log" becomes "dir/.log.1".
    if (dot == std::string::npos || dot == 0 || dot == path.size() - 1 ||
        (slash != std::string::npos && dot <= slash + 1))
        return path + "." + std::to_string(i);
    return path.substr(0, dot) + "." + std::to_string(i) + path.substr(dot);
}

void OwnFileSink::open_file(bool truncate)
{
    // The folders on the way, as a relative path in the configuration may
    // name one that does not exist yet.
    for (size_t slash = path_.find('/', 1); slash != std::string::npos; slash = path_.find('/', slash + 1))
        ::mkdir(path_.substr(0, slash).c_str(), 0755);
    // A link planted at the path would make us write into its target.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    const int fd = ::open(path_.c_str(), flags, 0640);
    if (fd < 0)
        spdlog::throw_spdlog_ex("cannot open log file " + path_, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the cause is saved first.
        const int err = errno;
        ::close(fd);
        spdlog::throw_spdlog_ex("cannot open log file " + path_, err);
    }
    fd_ = fd;
    // Starting from the existing size makes lines appended after a restart count towards the
    // limit.
    size_ = static_cast<size_t>(st.st_size);
}

void OwnFileSink::rotate()
{
    ::close(fd_);
    // If reopening throws, -1 tells the next sink_it_ call to try again and keeps the destructor
    // from closing a stale descriptor.
    fd_ = -1;
    // rename moves a link itself, never its target.
    for (size_t i = maxFiles_; i > 0; --i) {
        const std::string src = rotated_name(path_, i - 1);
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0)
            continue;
        const std::string dst = rotated_name(path_, i);
        ::unlink(dst.c_str());
        ::rename(src.c_str(), dst.c_str());
    }
    // Truncation matters when maxFiles_ is 0: nothing was renamed, so the old content is still at
    // the path.
    open_file(true);
}

void OwnFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 1024 and 1000 bytes written, a 24-byte line still fits and a 25-byte one
    // rotates. An empty file takes even an oversized line, as rotating would gain no room.
    if (fd_ < 0 || (size_ > 0 && size_ + line.size() > maxSize_))
        rotate();
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            spdlog::throw_spdlog_ex("cannot write log file " + path_, errno);
        // write may take only part of the line, so the loop continues with the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
    size_ += line.size();
}

}  // namespace scribel
