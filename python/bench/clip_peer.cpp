// The C++ peer of the Python clipping benchmark: reads a waveform (n
// float64 I values, then n float64 Q values) from a raw file, runs the
// in-memory clipping job on it several times and prints the best time in
// seconds, so that oskel.clip on the same samples is compared with the call
// it wraps in the same build.
//   oskel_python_clip_peer FILE FS RATIO LOWER UPPER REPEATS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "oskel/clipping.hpp"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s FILE FS RATIO LOWER UPPER REPEATS\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    if (!file) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    const auto bytes = static_cast<size_t>(file.tellg());
    const size_t n = bytes / 16;
    std::vector<double> i(n), q(n);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(i.data()), static_cast<std::streamsize>(n * 8));
    file.read(reinterpret_cast<char*>(q.data()), static_cast<std::streamsize>(n * 8));
    oskel::api::Clip_Settings settings;
    settings.sampling_freq = std::strtod(argv[2], nullptr);
    settings.clip_ratio = std::strtod(argv[3], nullptr);
    settings.band_lower = std::strtod(argv[4], nullptr);
    settings.band_upper = std::strtod(argv[5], nullptr);
    const int repeats = std::max(1, std::atoi(argv[6]));
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        oskel::api::Clip_Result result;
        const auto start = std::chrono::steady_clock::now();
        const oskel::api::Error error = oskel::api::Clip(i, q, settings, &result);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (error) {
            std::fprintf(stderr, "%s\n", error.message.c_str());
            return 1;
        }
        best = std::min(best, took.count());
    }
    std::printf("%.6f\n", best);
    return 0;
}
