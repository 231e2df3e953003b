// The exported entry points of Brevast and the driver of one clipping job.
#include <cstdint>
#include <cstring>

#include "checked_arithmetic.h"
#include "clipping_settings_check.h"
#include "heap_array.h"
#include "iq_sample_files.h"
#include "oskel/brevast.h"

namespace oskel {

namespace {

// Stages still to join the job: tagged input and output, filter design,
// band centring, the clip-and-filter pass, CCDF, IF conversion and the
// tagged-file steps (PAPR, peak, quantisation, markers).
int32_t Run_Clipping_Job(Clipping_Settings& settings, double* /*ccdf_probability*/, double* /*ccdf_level_db*/,
                         int32_t input_format, int32_t output_format, const char* input_path,
                         const char* output_path) {
    const uint32_t flags = Check_Clipping_Settings(settings, input_format, output_format);
    if (flags != 0) return static_cast<int32_t>(flags);
    if (input_format != 1 || output_format != 1) return CLIP_STATUS_FILE;

    int32_t count = settings.Sample_Count;
    const int32_t read_status = Count_IQ_Text_Pairs(input_path, &count);
    settings.Sample_Count = count;
    // A negative count (a host's seed left in place) is no waveform.
    if (read_status != 0 || count < 0) return CLIP_STATUS_FILE;
    if (count == 0) return CLIP_STATUS_TOO_SHORT;
    const size_t n = static_cast<size_t>(count);

    Heap_Array<double> samples;
    Heap_Array<int32_t> codes;
    size_t sample_elements = 0;
    size_t code_elements = 0;
    if (!Checked_Mul(n, 4, &sample_elements) || !samples.Allocate(sample_elements, true)) return CLIP_STATUS_MEMORY;
    if (!Checked_Mul(n, 2, &code_elements) || !codes.Allocate(code_elements)) return CLIP_STATUS_MEMORY;
    double* const in_i = samples.get();
    double* const in_q = in_i + n;
    double* const out_i = in_q + n;
    double* const out_q = out_i + n;

    Read_IQ_Text_File(input_path, in_i, in_q, static_cast<uint32_t>(count));
    std::memcpy(out_i, in_i, n * sizeof(double));
    std::memcpy(out_q, in_q, n * sizeof(double));

    if (Write_IQ_Text_File(output_path, out_i, out_q, count) != 0) return CLIP_STATUS_FILE;
    return 0;
}

}  // namespace

}  // namespace oskel

extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Tool(Clipping_Settings* settings, double* ccdf_probability,
                                                    double* ccdf_level_db, int32_t input_format,
                                                    int32_t output_format, const char* input_path,
                                                    const char* output_path) {
    if (settings == nullptr || ccdf_probability == nullptr || ccdf_level_db == nullptr) {
        return static_cast<int32_t>(CLIP_FLAG_REJECTED);
    }
    try {
        return oskel::Run_Clipping_Job(*settings, ccdf_probability, ccdf_level_db, input_format, output_format,
                                       input_path, output_path);
    } catch (...) {
        return CLIP_STATUS_MEMORY;
    }
}

extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Filecheck(double* /*sampling_frequency*/, int32_t* marker1_segment1,
                                                         int32_t* marker1_segment2, int32_t* marker1_segment3,
                                                         int32_t* marker1_polarity, int32_t* marker2_segment1,
                                                         int32_t* marker2_segment2, int32_t* marker2_segment3,
                                                         int32_t* marker2_polarity, int32_t* /*sample_count*/,
                                                         int32_t clear_only, const char* /*file_path*/) {
    int32_t* const outputs[] = {marker1_segment1, marker1_segment2, marker1_segment3, marker1_polarity,
                                marker2_segment1, marker2_segment2, marker2_segment3, marker2_polarity};
    for (int32_t* out : outputs) {
        if (out != nullptr) *out = 0;
    }
    return clear_only != 0 ? 0 : -1;
}
