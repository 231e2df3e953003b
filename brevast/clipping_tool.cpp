// The exported entry points of Brevast: thin file drivers around the
// clipping job's steps and the file check.
#include <cstdint>

#include "brevast/clipping_job.h"
#include "brevast/clipping_settings_check.h"
#include "brevast/file_check_driver.h"
#include "oskel/brevast.h"

namespace oskel {

namespace {

// Input file -> the job on arrays -> output file.
int32_t Run_Clipping_Job(Clipping_Settings& settings, double* ccdf_probability, double* ccdf_level_db,
                         int32_t input_format, int32_t output_format, const char* input_path, const char* output_path) {
    const uint32_t flags = Check_Clipping_Settings(settings, input_format, output_format);
    if (flags != 0) return static_cast<int32_t>(flags);

    // A regular text file is parsed once; its values wait in text_pairs.
    Heap_Array<double> text_pairs;
    int32_t status = Read_Input_Length(settings, input_format, input_path, &text_pairs);
    if (status == 0) status = Check_Job_Length(settings);
    if (status != 0) return status;
    Clipping_Job_Buffers buffers;
    // The export runs every pass on the caller's thread.
    if ((status = Allocate_Job_Buffers(settings, &buffers, nullptr)) != 0) return status;
    bool centre_band = false;
    if ((status = Derive_Bandwidth_Ratio(settings, &centre_band)) != 0) return status;
    if ((status = Read_Input_Samples(input_path, input_format, buffers, &text_pairs)) != 0) return status;
    if ((status = Check_Sample_Range(buffers.in_i, buffers.in_q, buffers.n, nullptr)) != 0) return status;

    status = Run_Job_On_Arrays(settings, centre_band, buffers, ccdf_probability, ccdf_level_db);
    if (status != 0 && status != CLIP_STATUS_CCDF) return status;
    // A failed write replaces a CCDF status.
    const int32_t written =
        Write_Job_Output(settings, output_format, output_path, buffers.out_i, buffers.out_q, buffers.n, nullptr);
    return written != 0 ? written : status;
}

}  // namespace

}  // namespace oskel

extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Tool(Clipping_Settings* settings, double* ccdf_probability,
                                                    double* ccdf_level_db, int32_t input_format, int32_t output_format,
                                                    const char* input_path, const char* output_path) {
    if (settings == nullptr || ccdf_probability == nullptr || ccdf_level_db == nullptr) return CLIP_STATUS_NO_RECORD;
    try {
        return oskel::Run_Clipping_Job(*settings, ccdf_probability, ccdf_level_db, input_format, output_format,
                                       input_path, output_path);
    } catch (...) {
        return CLIP_STATUS_MEMORY;
    }
}

extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Filecheck(double* sampling_frequency, int32_t* marker1_segment1,
                                                         int32_t* marker1_segment2, int32_t* marker1_segment3,
                                                         int32_t* marker1_polarity, int32_t* marker2_segment1,
                                                         int32_t* marker2_segment2, int32_t* marker2_segment3,
                                                         int32_t* marker2_polarity, int32_t* sample_count,
                                                         int32_t clear_only, const char* file_path) {
    int32_t* const markers[8] = {marker1_segment1, marker1_segment2, marker1_segment3, marker1_polarity,
                                 marker2_segment1, marker2_segment2, marker2_segment3, marker2_polarity};
    for (int32_t* out : markers) {
        if (out == nullptr) return FILECHECK_STATUS_FAILED;
    }
    if (sampling_frequency == nullptr || sample_count == nullptr) return FILECHECK_STATUS_FAILED;
    try {
        return oskel::Run_File_Check(sampling_frequency, markers, sample_count, clear_only, file_path);
    } catch (...) {
        return FILECHECK_STATUS_FAILED;
    }
}
