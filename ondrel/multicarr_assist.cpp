// The exported entry point of Ondrel: plans a multi-carrier waveform.
#include <cstdint>

#include "ondrel/rate_search.h"
#include "oskel/ondrel.h"
#include "support/heap_array.h"

namespace oskel {

namespace {

int32_t Run_Assist(Assist_Settings& settings, int32_t rate_mode) {
    // The fields are filled by position and the first five are all doubles, so an order other than
    // that of Plan_Inputs would still compile and mix up the frequencies.
    const Plan_Inputs<int32_t> in{settings.Base_Sampling_Freq, settings.Second_Sampling_Freq, settings.Carrier_Spacing,
                                  settings.Max_Output_Freq,    settings.Min_Output_Freq,      settings.Base_Length,
                                  settings.Max_Length,         settings.Output_Freq_Rule};
    Working_Rate<int32_t> working{};
    int32_t status = Prepare_Plan(in, rate_mode, &working);
    if (status != ASSIST_OK) return status;

    // Arguments that Prepare_Plan refuses have already returned, so they cost no allocation.
    Heap_Array<Candidate_Table> work;
    if (!work.Allocate(1)) return ASSIST_NO_MEMORY;

    Plan_Result<int32_t> plan{};
    status = Finish_Plan(work.get(), in, working, &plan);
    // ASSIST_DEGENERATE and ASSIST_MAX_BELOW_TWICE also pass this test, and their all-zero plan
    // replaces the old outputs; after other rejections the record stays as the caller left it.
    if (Plan_Is_Written(status)) {
        settings.Output_Sampling_Freq = plan.output_frequency;
        settings.Total_Length = plan.total_length;
        settings.Freq_Resolution = plan.resolution;
        settings.Interpolation_Factor = plan.interpolation;
        settings.Block_Count = plan.block_count;
    }
    return status;
}

}  // namespace

}  // namespace oskel

extern "C" OSKEL_EXPORT int32_t Oskel_MultiCarr_Assist_Tool(Assist_Settings* settings, int32_t rate_mode) {
    if (settings == nullptr) return ASSIST_NO_RECORD;
    // An exception must not cross the C boundary, so whatever is thrown becomes a status.
    try {
        return oskel::Run_Assist(*settings, rate_mode);
    } catch (...) {
        return ASSIST_NO_MEMORY;
    }
}
