// Cache file images: opening (base information, server-information chain,
// start-up pass over every chain, chains rebuilt from the blocks), then
// draining every server as the service does (damaged batches salvaged, one
// partly delivered batch replaced by the rest of it) and appending. The image
// bytes also go to the search for the next sound batch, whose finds must be
// those of a plain walk of each position.
// Input: the first 20 bytes of the base information, then patches laid over a
// zeroed image of 8 blocks of 4096 bytes: u8 block, u16 offset, u8 length and
// that many bytes. Or "G" and 8 bytes of a seed: a scenario of the damage
// generator (tests/qdBuffer/damage_generator.h), whose rule must hold.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <dirent.h>
#include <unistd.h>
#include <vector>

#include "CacheFile.h"
#include "DataHandler.h"
#include "fuzz_input.h"
#include "qdBuffer/damage_generator.h"
#include "qdBuffer/salvage_bytes.h"

namespace {

constexpr int kBlocks = 8;
constexpr size_t kBlockSize = 4096;

const std::string& image_path()
{
    static std::string path = qdfuzz::scratch_path("cache") + ".buf";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // "G" and a seed: a generated scenario of parks, drains, a kill and
    // damage, checked against the rule every repair keeps.
    if (size == 9 && data[0] == 'G') {
        uint64_t seed = 0;
        for (size_t i = 1; i < 9; ++i)
            seed = seed << 8 | data[i];
        static const std::string dir = qdfuzz::scratch_dir("gen");
        std::string why;
        {
            dmgen::Run run(dmgen::fuzz_scenario(seed), dir);
            why = run.Go();
        }
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        if (!why.empty()) {
            fprintf(stderr, "%s\n", why.c_str());
            std::abort();
        }
        return 0;
    }
    qdfuzz::Input in(data, size);
    std::vector<uint8_t> image(128 + kBlocks * kBlockSize, 0);
    for (size_t i = 0; i < 20; ++i)
        image[i] = in.take<uint8_t>();
    while (!in.empty()) {
        size_t block = in.take<uint8_t>() % kBlocks;
        size_t offset = in.take<uint16_t>() % kBlockSize;
        size_t n = in.take<uint8_t>();
        for (size_t i = 0; i < n && !in.empty() && offset + i < kBlockSize; ++i)
            image[128 + block * kBlockSize + offset + i] = in.take<uint8_t>();
    }
    {
        // 64 positions of the image, its last bytes unreadable as the header says.
        static CacheBatchFinder finder;
        const size_t from = (image[0] | image[1] << 8) % image.size(), to = std::min(image.size(), from + 64);
        const size_t readable = image.size() - image[2] % 64;
        int64 want = -1;
        for (size_t q = from; q < to && want < 0; ++q)
            if (qdsalvage::sound_at(image.data(), readable, image.size(), q))
                want = static_cast<int64>(q);
        if (finder.Find(image.data(), static_cast<int64>(readable), static_cast<int64>(image.size()),
                        static_cast<int64>(from), static_cast<int64>(to)) != want)
            std::abort();
    }
    const std::string& path = image_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);

    {
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        if (cf.Init("v", path.c_str(), 1, &servers) == 0) {
            std::vector<char> buf(1 << 16);
            for (SrvInfo* s : servers) {
                bool replaced = false;
                for (int i = 0; i < 64 && cf.HasRecord(s); ++i) {
                    int32 len = static_cast<int32>(buf.size());
                    const int32 rc = cf.ReadCurRecord(s, buf.data(), &len);
                    if (rc == 0 && len > 0)
                        (void)*(volatile char*)&buf[static_cast<size_t>(len) - 1];
                    // As the service drains: a batch that cannot be read, or
                    // whose records do not fill it exactly, is damaged.
                    int32 count = 0;
                    if (rc == QDB_ERR_BAD_RECORD_LEN || rc == QDB_ERR_BAD_BASE_INFO || rc == QDB_ERR_BUFFER_TOO_SMALL ||
                        (rc == 0 && !CheckBatch(buf.data(), len, &count))) {
                        // A damaged batch: mended or passed over, every intact one kept.
                        if (cf.SalvageSrv(s) != 0)
                            break;
                        continue;
                    }
                    if (rc == 0 && count > 1 && !replaced) {
                        // A partial delivery: the batch gives way to its
                        // entries after the first (the service drains with
                        // preemption off).
                        replaced = true;
                        // From the last 2 bytes of the first entry, which become the count.
                        const int32 first = 6 + static_cast<int32>(static_cast<uint8_t>(buf[6]) |
                                                                    static_cast<uint8_t>(buf[7]) << 8);
                        std::vector<char> rest(buf.begin() + first, buf.begin() + len);
                        const uint16_t left = static_cast<uint16_t>(count - 1);
                        rest[0] = static_cast<char>(left & 0xFF);
                        rest[1] = static_cast<char>(left >> 8);
                        cf.SetPreemptWhenFull(false);
                        const int32 rrc = cf.ReplaceCurRecord(s, rest.data(), static_cast<int32>(rest.size()));
                        cf.SetPreemptWhenFull(true);
                        if (rrc == 0)
                            continue;
                    }
                    if (cf.DelCurRecord(s) != 0)
                        break;
                }
            }
            SrvHandle s = nullptr;
            if (cf.SaveSrvInfo(0x7F000001, 5000, &s) == 0) {
                std::vector<char> batch(9000, 'x');
                cf.SaveRecord(s, batch.data(), static_cast<int32>(batch.size()));
            }
        }
    }
    unlink(path.c_str());
    // Copies a damaged image was set aside as.
    const size_t slash = path.find_last_of('/');
    const std::string dir = path.substr(0, slash), prefix = path.substr(slash + 1) + ".damaged-";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    return 0;
}
