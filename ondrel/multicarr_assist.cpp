// The exported entry point of Ondrel: plans a multi-carrier waveform.
#include <cstdint>

#include "ondrel/rate_search.h"
#include "oskel/ondrel.h"
#include "support/checked_arithmetic.h"
#include "support/heap_array.h"

namespace oskel {

namespace {

struct Plan {
    double output_frequency;
    double resolution;
    int32_t total_length;
    int32_t block_count;
    int32_t interpolation;
};

int32_t Run_Assist(Assist_Settings& settings, int32_t rate_mode) {
    const Assist_Settings in = settings;
    if (rate_mode < 1 || rate_mode > 2) return ASSIST_BAD_RATE_MODE;
    if (in.Base_Length < 1) return ASSIST_BAD_BASE_LENGTH;
    if (in.Output_Freq_Rule != 0 && in.Output_Freq_Rule != 1) return ASSIST_BAD_RULE;

    double fs = in.Base_Sampling_Freq;
    // In rate mode 1 the working rate is the base rate, so the ratio is 1
    // by definition (also for a zero rate, which the search refuses).
    double ratio = 1.0;
    if (rate_mode == 2) {
        const int32_t status = Derive_Common_Sampling_Freq(in.Base_Sampling_Freq, in.Second_Sampling_Freq, &fs);
        if (status != 0) return status;
        ratio = fs / in.Base_Sampling_Freq;
    }
    int32_t scaled_length = 0;
    if (!Truncate_To_Int32(in.Base_Length * ratio, &scaled_length)) return ASSIST_OUT_OF_RANGE;
    if (scaled_length > in.Max_Length) return ASSIST_TOO_LONG;

    Heap_Array<Candidate_Table> work;
    if (!work.Allocate(1)) return ASSIST_NO_MEMORY;

    double frequency = 0.0;
    int32_t multiplier = 0;
    int32_t blocks = 0;
    const int32_t status =
        Search_Output_Plan(work.get(), fs, scaled_length, in.Carrier_Spacing, in.Max_Output_Freq, in.Min_Output_Freq,
                           in.Max_Length, in.Output_Freq_Rule, &frequency, &multiplier, &blocks);
    if (status == -20 || status == -70) {
        settings.Output_Sampling_Freq = 0.0;
        settings.Total_Length = 0;
        settings.Freq_Resolution = 0.0;
        settings.Interpolation_Factor = 0;
        settings.Block_Count = 0;
        return status;
    }
    if (status != 0 && status != ASSIST_FALLBACK) return status;

    // The whole plan is formed before anything is written, so a plan that
    // leaves the 32-bit range leaves the record untouched.
    int32_t base_length = 0;
    if (!Truncate_To_Int32(scaled_length / ratio, &base_length)) return ASSIST_OUT_OF_RANGE;
    Plan plan{};
    plan.output_frequency = frequency;
    int32_t product = 0;
    if (!Checked_Mul_Int32(base_length, blocks, &product) || !Checked_Mul_Int32(product, multiplier, &product)) {
        return ASSIST_OUT_OF_RANGE;
    }
    if (!Truncate_To_Int32(static_cast<double>(product) * ratio, &plan.total_length)) return ASSIST_OUT_OF_RANGE;
    plan.resolution = frequency / plan.total_length;
    if (!Truncate_To_Int32(frequency / in.Base_Sampling_Freq, &plan.interpolation)) return ASSIST_OUT_OF_RANGE;
    int32_t block_length = 0;
    if (!Checked_Mul_Int32(base_length, plan.interpolation, &block_length) || block_length == 0) {
        return ASSIST_OUT_OF_RANGE;
    }
    plan.block_count = plan.total_length / block_length;

    settings.Output_Sampling_Freq = plan.output_frequency;
    settings.Total_Length = plan.total_length;
    settings.Freq_Resolution = plan.resolution;
    settings.Interpolation_Factor = plan.interpolation;
    settings.Block_Count = plan.block_count;
    return status;
}

}  // namespace

}  // namespace oskel

extern "C" OSKEL_EXPORT int32_t Oskel_MultiCarr_Assist_Tool(Assist_Settings* settings, int32_t rate_mode) {
    if (settings == nullptr) return ASSIST_BAD_RATE_MODE;
    try {
        return oskel::Run_Assist(*settings, rate_mode);
    } catch (...) {
        return ASSIST_NO_MEMORY;
    }
}
