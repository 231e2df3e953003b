// The exported entry points of Brevast: the clipping job from a file source
// to a file sink, and the file check.
#include <cstdint>

#include "brevast/clipping_job.h"
#include "brevast/file_check_driver.h"
#include "oskel/brevast.h"

// Each format selector is used twice, once to build its file object and once as an argument of the
// job, so both places must receive the same value. The job's status is returned unchanged, and the
// last argument is passed as null.
extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Tool(Clipping_Settings* settings, double* ccdf_probability,
                                                    double* ccdf_level_db, int32_t input_format, int32_t output_format,
                                                    const char* input_path, const char* output_path) {
    // This must come before the call below, which dereferences settings; a null here returns
    // before either file object is built.
    if (settings == nullptr || ccdf_probability == nullptr || ccdf_level_db == nullptr) return CLIP_STATUS_NO_RECORD;
    try {
        // Input file -> the job -> output file, every pass on this thread.
        oskel::File_Job_Source source(input_format, input_path);
        // Built after the source, so it is destroyed first, and a throw from its constructor still
        // destroys the source.
        oskel::File_Job_Sink sink(output_format, output_path);
        return oskel::Run_Clipping_Job(*settings, input_format, output_format, ccdf_probability, ccdf_level_db, source,
                                       sink, nullptr);
    } catch (...) {
        // Whatever was thrown, not just a failed allocation, becomes this status, because no
        // exception may leave a C entry point.
        return CLIP_STATUS_MEMORY;
    }
}

extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Filecheck(double* sampling_frequency, int32_t* marker1_segment1,
                                                         int32_t* marker1_segment2, int32_t* marker1_segment3,
                                                         int32_t* marker1_polarity, int32_t* marker2_segment1,
                                                         int32_t* marker2_segment2, int32_t* marker2_segment3,
                                                         int32_t* marker2_polarity, int32_t* sample_count,
                                                         int32_t clear_only, const char* file_path) {
    // The order is a contract with Run_File_Check: marker 1 takes slots 0 to 3 and marker 2 slots
    // 4 to 7, each as three segments and then the polarity.
    int32_t* const markers[8] = {marker1_segment1, marker1_segment2, marker1_segment3, marker1_polarity,
                                 marker2_segment1, marker2_segment2, marker2_segment3, marker2_polarity};
    for (int32_t* out : markers) {
        if (out == nullptr) return FILECHECK_STATUS_FAILED;
    }
    if (sampling_frequency == nullptr || sample_count == nullptr) return FILECHECK_STATUS_FAILED;
    try {
        return oskel::Run_File_Check(sampling_frequency, markers, sample_count, clear_only, file_path);
    } catch (...) {
        // The caller sees the same status for an exception as for a null output pointer.
        return FILECHECK_STATUS_FAILED;
    }
}
