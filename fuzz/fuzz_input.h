// Shared helpers of the fuzz targets: the input is a selector byte that picks
// the reader, a few bytes for the caller's own arguments where the reader has
// them, then the message as a peer would send it.
#ifndef QD_FUZZ_INPUT_H
#define QD_FUZZ_INPUT_H

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qdfuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }

    // A caller-chosen value taken from the front; 0 once the input is used up.
    template <typename T>
    T take()
    {
        T v{};
        size_t k = n_ < sizeof(T) ? n_ : sizeof(T);
        std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }

    // The rest as a buffer of exactly its own size (also when empty), so a
    // read past its end is caught by the address sanitizer; writable because
    // several readers take a plain char pointer.
    struct Msg {
        std::unique_ptr<char[]> buf;
        int32_t len = 0;
        char* p() const { return buf.get(); }
    };
    Msg rest()
    {
        Msg m;
        m.buf.reset(new char[n_]);
        if (n_ > 0)
            std::memcpy(m.buf.get(), p_, n_);
        m.len = static_cast<int32_t>(n_);
        p_ += n_;
        n_ = 0;
        return m;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

// A path of this process's own for the files a target writes: in memory
// where /dev/shm is writable, else in /tmp.
inline std::string scratch_path(const char* stem)
{
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qd-fuzz-" + stem + "-" + std::to_string(getpid());
}

// A folder at scratch_path(stem), made now and removed with what it holds
// when the process exits, so that a run leaves nothing behind in memory.
inline std::string scratch_dir(const char* stem)
{
    static auto* dirs = new std::vector<std::string>;  // read by the exit handler
    const std::string dir = scratch_path(stem);
    mkdir(dir.c_str(), 0700);
    if (dirs->empty())
        std::atexit([] {
            for (const std::string& d : *dirs)
                nftw(d.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                     FTW_DEPTH | FTW_PHYS);
        });
    dirs->push_back(dir);
    return dir;
}

// Writes the input as a whole file; false when it cannot be written.
inline bool write_file(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace qdfuzz

#endif
