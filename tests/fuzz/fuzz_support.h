// Shared by the fuzz targets and their seed writer: a scratch folder for
// the files a target writes, checks that abort with a message (so the fuzzer
// keeps the input), and the layout of a clipping job's settings in the first
// bytes of an input.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oskel/brevast.h"

namespace oskel_fuzz {

#define OSKEL_FUZZ_CHECK(condition, message)                                                                   \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            std::fprintf(stderr, "check failed: %s (%s) at %s:%d\n", message, #condition, __FILE__, __LINE__); \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (0)

// A fresh folder under $OSKEL_FUZZ_DIR, /dev/shm or the temporary folder,
// removed with its files when the process ends normally.
class Work_Folder {
public:
    Work_Folder() {
        const char* base = std::getenv("OSKEL_FUZZ_DIR");
        if (base == nullptr || *base == '\0') base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/oskel-fuzz-XXXXXX";
        OSKEL_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "no scratch folder");
        path_ = pattern;
    }
    ~Work_Folder() {
        for (const std::string& name : Names()) unlink(File(name).c_str());
        rmdir(path_.c_str());
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            }
            closedir(dir);
        }
        return names;
    }

private:
    std::string path_;
};

inline Work_Folder& Folder() {
    static Work_Folder folder;
    return folder;
}

inline void Write_File(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    OSKEL_FUZZ_CHECK(f != nullptr, "cannot write the input");
    if (size > 0) OSKEL_FUZZ_CHECK(std::fwrite(data, 1, size, f) == size, "cannot write the input");
    OSKEL_FUZZ_CHECK(std::fclose(f) == 0, "cannot write the input");
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string Read_File(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
        std::fclose(f);
    }
    return bytes;
}

// The settings of a clipping job come from the first kSettingsBytes bytes
// of an input (missing bytes read as 0); the rest is the input file.
inline constexpr size_t kSettingsBytes = 17;

struct Job {
    Clipping_Settings settings;
    int32_t output_format;
};

inline int32_t Le16(const uint8_t* b) { return static_cast<int16_t>(b[0] | b[1] << 8); }

inline Job Decode_Job(const uint8_t* data, size_t size) {
    uint8_t b[kSettingsBytes] = {};
    std::memcpy(b, data, size < kSettingsBytes ? size : kSettingsBytes);
    static constexpr double kRates[] = {10e6, 153.6e6, 1e3, 2e8, 2.5e8, 30.72e6, 1.0, 0.0};
    static constexpr double kBands[][2] = {{-1e6, 1e6}, {0, 4e6},         {10e6, 14e6}, {-2e6, -1e6},
                                           {0, 0},      {1e-13, 1.5e-13}, {5e6, -5e6},  {-60e6, 60e6}};
    static constexpr double kIf[] = {0, 1e6, -2.5e6, 1e8, -1e8, 1.5e8, 3e6, 7e5};
    Job job{};
    Clipping_Settings& s = job.settings;
    s.Clip_Mode = b[0] & 1;
    job.output_format = (b[0] >> 1) & 1;
    s.IF_Output = (b[0] >> 2) & 1;
    s.Bandwidth_Ratio = (b[0] >> 3) & 1 ? 0 : b[2] % 16;
    s.Marker1_Mode = (b[0] >> 4) & 3;  // 3 is refused
    s.Marker2_Mode = (b[0] >> 6) & 3;
    s.Clip_Ratio = b[1] == 255 ? 0.69 : 0.7 + 0.3 * b[1] / 254.0;  // 0.69 is refused
    s.Sampling_Freq = kRates[b[3] & 7];
    s.Band_Lower = kBands[(b[3] >> 3) & 7][0];
    s.Band_Upper = kBands[(b[3] >> 3) & 7][1];
    s.IF_Freq = kIf[b[4] & 7];
    int32_t seed = 0;
    std::memcpy(&seed, b + 5, sizeof seed);
    // Seeds stand for the count only when the input has none; keep the
    // blocks they could ask for small.
    if (seed > 4096) seed %= 4097;
    s.Sample_Count = seed;
    s.Marker1_Segment1 = Le16(b + 9);
    s.Marker1_Segment2 = Le16(b + 11);
    s.Marker2_Segment1 = Le16(b + 13);
    s.Marker2_Segment2 = Le16(b + 15);
    return job;
}

}  // namespace oskel_fuzz
