// Runs the file check's three reading steps on fuzzed bytes in memory.
// Beyond not failing, the report must be one of the documented statuses,
// name only polarity codes 0 to 2, leave each output alone whose tag the
// bytes do not hold, and clear only the markers when asked. One input in
// 16 also goes through a file and the export, which must report the same.
#include <cstdint>
#include <cstring>
#include <string>

#include "brevast/file_check_driver.h"
#include "brevast/tag_scanner.h"
#include "oskel/brevast.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace oskel_fuzz;

constexpr double kRateSentinel = -123.25;
constexpr int32_t kCountSentinel = -77;

struct Report {
    int32_t status;
    double rate;
    int32_t markers[8];
    int32_t count;
};

Report Blank_Report() {
    Report r{};
    r.rate = kRateSentinel;
    r.count = kCountSentinel;
    for (int32_t& m : r.markers) m = 99;
    return r;
}

Report Check(const uint8_t* data, size_t size, int32_t clear_only) {
    Report r = Blank_Report();
    int32_t* m = r.markers;
    int32_t* const outputs[8] = {&m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7]};
    r.status = oskel::Run_File_Check(&r.rate, outputs, &r.count, clear_only, oskel::Tag_Source::Memory(data, size));
    return r;
}

Report Check_File(const std::string& path) {
    Report r = Blank_Report();
    int32_t* m = r.markers;
    r.status = Oskel_Clipping_Filecheck(&r.rate, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &r.count, 0,
                                        path.c_str());
    return r;
}

bool Same(const Report& a, const Report& b) {
    return a.status == b.status && std::memcmp(&a.rate, &b.rate, sizeof a.rate) == 0 &&
           std::memcmp(a.markers, b.markers, sizeof a.markers) == 0 && a.count == b.count;
}

// Not instrumented: the search is the target's own, not the code fuzzed.
#if defined(__clang__)
#define OSKEL_FUZZ_UNCOVERED __attribute__((no_sanitize("coverage")))
#else
#define OSKEL_FUZZ_UNCOVERED
#endif
OSKEL_FUZZ_UNCOVERED bool Contains(const uint8_t* data, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    for (size_t k = 0; k + n <= size; ++k) {
        if (data[k] == static_cast<uint8_t>(text[0]) && std::memcmp(data + k, text, n) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Report r = Check(data, size, 0);
    OSKEL_FUZZ_CHECK(r.status == 0 || r.status == -1, "status 0 or -1");
    OSKEL_FUZZ_CHECK(r.markers[3] >= 0 && r.markers[3] <= 2 && r.markers[7] >= 0 && r.markers[7] <= 2,
                     "polarity codes are 0, 1 or 2");
    const bool marker1 = Contains(data, size, "MARKER1:");
    const bool marker2 = Contains(data, size, "MARKER2:");
    const bool sequence = Contains(data, size, "MARKERMODE:SEQ}");
    for (int k = 0; k < 8; ++k) {
        const bool possible = sequence && (k < 4 ? marker1 : marker2);
        if (!possible) OSKEL_FUZZ_CHECK(r.markers[k] == 0, "a marker without its tags reads as off");
    }
    if (!Contains(data, size, "SAMPLINGFREQ:")) OSKEL_FUZZ_CHECK(r.rate == kRateSentinel, "no rate tag, no rate");
    if (!Contains(data, size, "WAVEDATA:")) OSKEL_FUZZ_CHECK(r.count == kCountSentinel, "no data tag, no count");
    if (r.count != kCountSentinel) OSKEL_FUZZ_CHECK(r.count >= 0, "a count is never negative");

    // Only one input in 16 is written out: the file system is slow.
    if (size % 16 == 0) {
        const std::string path = Folder().File("in");
        Write_File(path, data, size);
        const Report from_file = Check_File(path);
        OSKEL_FUZZ_CHECK(Same(from_file, r), "a file reads as the same bytes in memory");
    }

    const Report cleared = Check(data, size, 1);
    OSKEL_FUZZ_CHECK(cleared.status == 0 && cleared.rate == kRateSentinel && cleared.count == kCountSentinel,
                     "clearing touches only the markers");
    for (int32_t m : cleared.markers) OSKEL_FUZZ_CHECK(m == 0, "clearing zeroes the markers");
    return 0;
}
