/*
 * Runs the marker, length and sampling-frequency readers one after another over the same source
 * and folds their statuses into one result. The path form only wraps its path in a Tag_Source, so
 * both overloads share one body.
 */
#include "brevast/file_check_driver.h"

#include "brevast/tag_scanner.h"
#include "brevast/tagged_waveform_reader.h"
#include "brevast/waveform_file_check.h"
#include "oskel/brevast.h"

namespace oskel {

int32_t Run_File_Check(double* sampling_frequency, int32_t* const markers[8], int32_t* sample_count, int32_t clear_only,
                       const char* file_path) {
    return Run_File_Check(sampling_frequency, markers, sample_count, clear_only, Tag_Source::File(file_path));
}

int32_t Run_File_Check(double* sampling_frequency, int32_t* const markers[8], int32_t* sample_count, int32_t clear_only,
                       const Tag_Source& source) {
    // Cleared ahead of the early return, so a clear_only call still zeroes all eight markers while
    // the sample count and frequency stay untouched.
    for (int k = 0; k < 8; ++k) *markers[k] = 0;
    if (clear_only != 0) return 0;
    Marker_Report marker1{0, 0, 0, 0};
    Marker_Report marker2{0, 0, 0, 0};
    const int32_t marker_status = Read_Waveform_Markers(source, &marker1, &marker2);
    *markers[0] = marker1.segment1;
    *markers[1] = marker1.segment2;
    *markers[2] = marker1.segment3;
    *markers[3] = marker1.polarity;
    *markers[4] = marker2.segment1;
    *markers[5] = marker2.segment2;
    *markers[6] = marker2.segment3;
    *markers[7] = marker2.polarity;
    // Runs even after a failed marker read; the count can also be stored although this step then
    // fails.
    const int32_t length_status = Read_Waveform_Length(source, sample_count);
    const int32_t frequency_status = Read_Waveform_Sampling_Frequency(source, sampling_frequency);
    // Any failed step shows in the result, not only the last one.
    return marker_status != 0 || length_status != 0 || frequency_status != 0 ? FILECHECK_STATUS_FAILED : 0;
}

}  // namespace oskel
