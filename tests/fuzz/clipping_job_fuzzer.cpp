// Runs one clipping job on fuzzed input: the settings from the first bytes,
// the rest written to a file as the input (a tagged waveform file or text
// I/Q pairs, as OSKEL_FUZZ_INPUT_FORMAT says). Checks that the status is a
// documented one, that an output exists exactly when the status says one
// was written, that it reads back to the job's count and rate and holds
// nothing non-finite, and that no stray file is left behind.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "brevast/iq_sample_files.h"
#include "oskel/brevast.h"
#include "tests/fuzz/fuzz_support.h"

#ifndef OSKEL_FUZZ_INPUT_FORMAT
#error "build with OSKEL_FUZZ_INPUT_FORMAT 0 (tagged) or 1 (text)"
#endif

namespace {

using namespace oskel_fuzz;

constexpr int32_t kInputFormat = OSKEL_FUZZ_INPUT_FORMAT;
constexpr uint32_t kKnownFlags = 0x1FF;

bool Is_Documented(int32_t status) {
    if (status < 0) {
        const uint32_t flags = static_cast<uint32_t>(status) & ~CLIP_FLAG_REJECTED;
        return flags != 0 && (flags & ~kKnownFlags) == 0;
    }
    switch (status) {
        case 0:
        case CLIP_STATUS_ENGINE:
        case CLIP_STATUS_FILTER_DESIGN:
        case CLIP_STATUS_CCDF:
        case CLIP_STATUS_FILE:
        case CLIP_STATUS_MEMORY:
        case CLIP_STATUS_TOO_SHORT:
        case CLIP_STATUS_NOT_FINITE: return true;
        default: return false;
    }
}

bool Holds_Non_Finite_Text(const std::string& text) {
    for (const char* word : {"nan", "NAN", "inf", "INF"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

// What the file check reports of a tagged file: its count and rate.
struct Header {
    int32_t status;
    int32_t count;
    double rate;
};

Header Check_Tagged(const std::string& path) {
    Header h{0, -1, -1.0};
    int32_t m[8];
    h.status = Oskel_Clipping_Filecheck(&h.rate, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &h.count, 0,
                                        path.c_str());
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Job job = Decode_Job(data, size);
    const std::string in = Folder().File("in");
    const std::string out = Folder().File("out");
    const size_t skip = size < kSettingsBytes ? size : kSettingsBytes;
    Write_File(in, data + skip, size - skip);

    Clipping_Settings s = job.settings;
    double probability[CCDF_BINS], level[CCDF_BINS];
    const int32_t status =
        Oskel_Clipping_Tool(&s, probability, level, kInputFormat, job.output_format, in.c_str(), out.c_str());

    OSKEL_FUZZ_CHECK(Is_Documented(status), "undocumented status");
    const bool written = status == 0 || status == CLIP_STATUS_CCDF;
    OSKEL_FUZZ_CHECK(Exists(out) == written, "an output exists exactly when the status says so");
    const auto names = Folder().Names();
    OSKEL_FUZZ_CHECK(names.size() == (written ? 2u : 1u), "no stray file beside the input and the output");

    // Only the count and a derived ratio are written back; nothing at all
    // on a refused job.
    Clipping_Settings expected = job.settings;
    if (status >= 0) {
        expected.Sample_Count = s.Sample_Count;
        if (job.settings.Bandwidth_Ratio == 0) expected.Bandwidth_Ratio = s.Bandwidth_Ratio;
    }
    OSKEL_FUZZ_CHECK(std::memcmp(&s, &expected, sizeof s) == 0, "only the documented fields are written back");

    if (written) {
        OSKEL_FUZZ_CHECK(s.Sample_Count > 0, "a written waveform has samples");
        // The input really held that many samples.
        if (kInputFormat == 0) {
            OSKEL_FUZZ_CHECK(Check_Tagged(in).count == s.Sample_Count, "the count is the input's data section");
        } else {
            int32_t pairs = -1;
            OSKEL_FUZZ_CHECK(oskel::Count_IQ_Text_Pairs(in.c_str(), &pairs) == 0 && pairs == s.Sample_Count,
                             "the count is the input's pairs");
        }
        const std::string bytes = Read_File(out);
        if (job.output_format == 0) {
            const Header h = Check_Tagged(out);
            OSKEL_FUZZ_CHECK(h.status == 0, "the output passes the file check");
            OSKEL_FUZZ_CHECK(h.count == s.Sample_Count, "the output holds the job's count");
            char rate_text[64];
            std::snprintf(rate_text, sizeof rate_text, "%e", s.Sampling_Freq);
            OSKEL_FUZZ_CHECK(h.rate == std::strtod(rate_text, nullptr), "the output holds the job's rate");
            OSKEL_FUZZ_CHECK(!Holds_Non_Finite_Text(bytes.substr(0, bytes.find("{WAVEDATA:"))),
                             "no non-finite value in the header");
        } else {
            int32_t pairs = -1;
            OSKEL_FUZZ_CHECK(oskel::Count_IQ_Text_Pairs(out.c_str(), &pairs) == 0 && pairs == s.Sample_Count,
                             "the text output holds the job's count");
            OSKEL_FUZZ_CHECK(!Holds_Non_Finite_Text(bytes), "no non-finite value in the text");
        }
        unlink(out.c_str());
    }
    if (status == 0) {
        for (int b = 0; b < CCDF_BINS; ++b) {
            OSKEL_FUZZ_CHECK(std::isfinite(probability[b]) && std::isfinite(level[b]), "a measured CCDF is finite");
        }
    }
    return 0;
}
