// Runs the assist tool on an 80-byte record taken from fuzzed bytes, in
// rate mode 1 and in rate mode 2 (and, when a further byte is given, with
// that byte as the rate mode). Checks that the status is a documented one,
// that no input field is ever written, that the outputs are untouched,
// zeroed or a consistent plan exactly as the status says.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "oskel/ondrel.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

enum class Outputs { untouched, zeroed, plan, none };

Outputs What_Status_Writes(int32_t status) {
    switch (status) {
        case ASSIST_OK:
        case ASSIST_FALLBACK: return Outputs::plan;
        case ASSIST_DEGENERATE:
        case ASSIST_MAX_BELOW_TWICE: return Outputs::zeroed;
        case ASSIST_NO_MEMORY:
        case ASSIST_BAD_RATE_MODE:
        case ASSIST_RATE_NOT_POSITIVE:
        case ASSIST_RATE_NOT_WHOLE:
        case ASSIST_TOO_LONG:
        case ASSIST_BAD_BASE_LENGTH:
        case ASSIST_BAD_RULE:
        case ASSIST_SPACING_ABOVE_RATE:
        case ASSIST_OUT_OF_RANGE: return Outputs::untouched;
        default: return Outputs::none;
    }
}

bool Same_Bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Run(const Assist_Settings& record, int32_t rate_mode) {
    Assist_Settings s = record;
    const int32_t status = Oskel_MultiCarr_Assist_Tool(&s, rate_mode);
    const Outputs outputs = What_Status_Writes(status);
    OSKEL_FUZZ_CHECK(outputs != Outputs::none, "undocumented status");

    Assist_Settings inputs_only = s;
    inputs_only.Output_Sampling_Freq = record.Output_Sampling_Freq;
    inputs_only.Freq_Resolution = record.Freq_Resolution;
    inputs_only.Total_Length = record.Total_Length;
    inputs_only.Block_Count = record.Block_Count;
    inputs_only.Interpolation_Factor = record.Interpolation_Factor;
    OSKEL_FUZZ_CHECK(std::memcmp(&inputs_only, &record, sizeof s) == 0, "no input field is written");

    if (outputs == Outputs::untouched) {
        OSKEL_FUZZ_CHECK(std::memcmp(&s, &record, sizeof s) == 0, "a refused record is untouched");
    } else if (outputs == Outputs::zeroed) {
        OSKEL_FUZZ_CHECK(Same_Bits(s.Output_Sampling_Freq, 0.0) && Same_Bits(s.Freq_Resolution, 0.0) &&
                             s.Total_Length == 0 && s.Block_Count == 0 && s.Interpolation_Factor == 0,
                         "the outputs are zeroed");
    } else {
        OSKEL_FUZZ_CHECK(s.Total_Length > 0 && s.Block_Count > 0 && s.Interpolation_Factor > 0, "a plan has lengths");
        // The factor is the output rate over the base rate, truncated; only
        // for a whole base rate (rate mode 2 works with its whole value) is
        // that division exact, so only then does the product hold exactly.
        if (rate_mode == 2 || std::floor(s.Base_Sampling_Freq) == s.Base_Sampling_Freq) {
            const int64_t product = static_cast<int64_t>(s.Block_Count) * s.Base_Length * s.Interpolation_Factor;
            OSKEL_FUZZ_CHECK(product == s.Total_Length,
                             "Block_Count x Base_Length x Interpolation_Factor = Total_Length");
        }
        OSKEL_FUZZ_CHECK(std::isfinite(s.Output_Sampling_Freq) && s.Output_Sampling_Freq > 0, "a plan has a rate");
        const double duration_check = s.Freq_Resolution * s.Total_Length;
        OSKEL_FUZZ_CHECK(std::fabs(duration_check - s.Output_Sampling_Freq) <= 1e-9 * s.Output_Sampling_Freq,
                         "Freq_Resolution x Total_Length = Output_Sampling_Freq");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(Assist_Settings)) return 0;
    Assist_Settings record;
    std::memcpy(&record, data, sizeof record);
    Run(record, 1);
    Run(record, 2);
    if (size > sizeof record) Run(record, static_cast<int8_t>(data[sizeof record]));
    return 0;
}
