// The exported entry points of Brevast and the driver of one clipping job.
#include <cmath>
#include <cstdint>

#include "brevast/band_shift.h"
#include "brevast/clipping_engine.h"
#include "brevast/clipping_settings_check.h"
#include "brevast/clipping_work_area.h"
#include "brevast/iq_sample_files.h"
#include "brevast/sample_quantisation.h"
#include "brevast/tagged_waveform_reader.h"
#include "brevast/tagged_waveform_writer.h"
#include "brevast/waveform_file_check.h"
#include "brevast/waveform_statistics.h"
#include "oskel/brevast.h"
#include "support/checked_arithmetic.h"
#include "support/heap_array.h"

namespace oskel {

namespace {

bool All_Finite(const double* values, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(values[k])) return false;
    }
    return true;
}

// Marker segment lengths as the file carries them: an odd non-negative
// length is lowered by one, and the third is what remains of n.
void Marker_Segments(int32_t mode, int32_t segment1, int32_t segment2, int32_t n, int32_t out[3]) {
    if (mode == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    out[0] = segment1 >= 0 && segment1 % 2 == 1 ? segment1 - 1 : segment1;
    out[1] = segment2 >= 0 && segment2 % 2 == 1 ? segment2 - 1 : segment2;
    // Formed in 64 bits; a remainder beyond the 32-bit range is pinned
    // to its end rather than wrapped.
    const int64_t rest = static_cast<int64_t>(n) - out[0] - out[1];
    out[2] = rest < INT32_MIN ? INT32_MIN : rest > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rest);
}

int32_t Run_Clipping_Job(Clipping_Settings& settings, double* ccdf_probability, double* ccdf_level_db,
                         int32_t input_format, int32_t output_format, const char* input_path, const char* output_path) {
    const uint32_t flags = Check_Clipping_Settings(settings, input_format, output_format);
    if (flags != 0) return static_cast<int32_t>(flags);

    // Sample count: the reader may leave the host's seed in place.
    int32_t count = settings.Sample_Count;
    const int32_t read_status =
        input_format == 0 ? Read_Waveform_Length(input_path, &count) : Count_IQ_Text_Pairs(input_path, &count);
    settings.Sample_Count = count;
    // A negative count (a seed left in place) is no waveform.
    if (read_status != 0 || count < 0) return CLIP_STATUS_FILE;
    // The shaping filter spans 191 samples and needs at least 95.
    if (count == 0 || (settings.Clip_Mode == 1 && count < (CLIP_FILTER_TAPS - 1) / 2)) return CLIP_STATUS_TOO_SHORT;
    const size_t n = static_cast<size_t>(count);

    Heap_Array<double> samples;
    Heap_Array<int32_t> codes;
    size_t sample_elements = 0;
    size_t code_elements = 0;
    if (!Checked_Mul(n, 4, &sample_elements) || !samples.Allocate(sample_elements, true)) return CLIP_STATUS_MEMORY;
    if (!Checked_Mul(n, 2, &code_elements) || !codes.Allocate(code_elements)) return CLIP_STATUS_MEMORY;
    Heap_Array<double> work;
    size_t work_bytes = 0;
    if (!Work_Area_Bytes(n, &work_bytes) || !work.Allocate((work_bytes + 7) / 8)) return CLIP_STATUS_MEMORY;
    double* const in_i = samples.get();
    double* const in_q = in_i + n;
    double* const out_i = in_q + n;
    double* const out_q = out_i + n;
    int32_t* const code_i = codes.get();
    int32_t* const code_q = code_i + n;

    // Band centring is decided before the ratio is derived, so a ratio the
    // host gave never centres the band.
    const bool centre_band = settings.Bandwidth_Ratio == 0 && settings.Clip_Mode == 1;
    if (settings.Bandwidth_Ratio == 0) {
        const double half_width = 0.5 * (settings.Band_Upper - settings.Band_Lower);
        int32_t ratio = 4;
        // A ratio beyond the integer range (a band far narrower than the
        // sampling frequency, or NaN edges) cannot shape a filter.
        if (!(half_width <= 1e-12) && !Truncate_To_Int32(std::floor(settings.Sampling_Freq / half_width), &ratio)) {
            return CLIP_STATUS_FILTER_DESIGN;
        }
        settings.Bandwidth_Ratio = ratio;
    }

    if (input_format == 0) {
        int32_t data_count = count;
        // The length reader accepted this file, so the data fit; a file
        // changed in between is refused rather than half read.
        if (Read_Waveform_Data(input_path, in_i, in_q, n, &data_count) != 0 || data_count != count) {
            return CLIP_STATUS_FILE;
        }
    } else {
        Read_IQ_Text_File(input_path, in_i, in_q, static_cast<uint32_t>(count));
    }
    // A text file may hold "nan" or "inf"; no pass can make codes of them.
    if (!All_Finite(in_i, n) || !All_Finite(in_q, n)) return CLIP_STATUS_NOT_FINITE;

    if (Design_Clipping_Filter(work.get(), settings.Bandwidth_Ratio, count) != 0) return CLIP_STATUS_FILTER_DESIGN;
    const double band_centre = 0.5 * (settings.Band_Upper + settings.Band_Lower);
    if (centre_band) Shift_Frequency(count, in_i, in_q, -band_centre, settings.Sampling_Freq);
    if (Clip_And_Filter(work.get(), count, settings.Clip_Ratio, in_i, in_q, out_i, out_q, settings.Clip_Mode) != 0) {
        return CLIP_STATUS_ENGINE;
    }
    if (centre_band) Shift_Frequency(count, out_i, out_q, band_centre, settings.Sampling_Freq);

    int32_t status = 0;
    // The CCDF counts in scratch of its own, so short waveforms cannot
    // overrun a borrowed array; the input in-phase array is free now.
    int32_t ccdf_counts[CCDF_BINS];
    if (Measure_Power_CCDF(count, out_i, out_q, ccdf_level_db, ccdf_probability, in_i, ccdf_counts) != 0) {
        status = CLIP_STATUS_CCDF;
    }

    if (settings.IF_Output == 1) Convert_To_IF(count, out_i, out_q, settings.IF_Freq, settings.Sampling_Freq);

    // Nothing non-finite is ever written (a zero sampling frequency makes
    // the shifts non-finite): such a result has no codes.
    if (!All_Finite(out_i, n) || !All_Finite(out_q, n)) return CLIP_STATUS_NOT_FINITE;

    int32_t written = 0;
    if (output_format == 0) {
        double papr_i = 0.0, papr_q = 0.0, papr_complex = 0.0;
        Measure_PAPR(count, out_i, out_q, &papr_i, &papr_q, &papr_complex);
        double peak_i = 0.0, peak_q = 0.0;
        Find_Peak_Magnitude(out_i, count, &peak_i);
        Find_Peak_Magnitude(out_q, count, &peak_q);
        const double full_scale = peak_i > peak_q ? peak_i : peak_q;
        if (Quantise_Samples(out_i, code_i, count, full_scale, QUANT_BITS) != 0 ||
            Quantise_Samples(out_q, code_q, count, full_scale, QUANT_BITS) != 0) {
            return CLIP_STATUS_NOT_FINITE;
        }
        int32_t marker1[3], marker2[3];
        Marker_Segments(settings.Marker1_Mode, settings.Marker1_Segment1, settings.Marker1_Segment2, count, marker1);
        Marker_Segments(settings.Marker2_Mode, settings.Marker2_Segment1, settings.Marker2_Segment2, count, marker2);
        written = Write_Waveform_File(output_path, code_i, code_q, papr_i, papr_q, papr_complex, settings.Sampling_Freq,
                                      count, marker1[0], marker1[1], marker1[2], settings.Marker1_Mode, marker2[0],
                                      marker2[1], marker2[2], settings.Marker2_Mode);
    } else {
        written = Write_IQ_Text_File(output_path, out_i, out_q, count);
    }
    if (written != 0) status = CLIP_STATUS_FILE;
    return status;
}

int32_t Run_File_Check(double* sampling_frequency, int32_t* const markers[8], int32_t* sample_count, int32_t clear_only,
                       const char* file_path) {
    for (int k = 0; k < 8; ++k) *markers[k] = 0;
    if (clear_only != 0) return 0;
    Marker_Report marker1{0, 0, 0, 0};
    Marker_Report marker2{0, 0, 0, 0};
    const int32_t marker_status = Read_Waveform_Markers(file_path, &marker1, &marker2);
    *markers[0] = marker1.segment1;
    *markers[1] = marker1.segment2;
    *markers[2] = marker1.segment3;
    *markers[3] = marker1.polarity;
    *markers[4] = marker2.segment1;
    *markers[5] = marker2.segment2;
    *markers[6] = marker2.segment3;
    *markers[7] = marker2.polarity;
    const int32_t length_status = Read_Waveform_Length(file_path, sample_count);
    const int32_t frequency_status = Read_Waveform_Sampling_Frequency(file_path, sampling_frequency);
    // Any failed step shows in the result, not only the last one.
    return marker_status != 0 || length_status != 0 || frequency_status != 0 ? -1 : 0;
}

}  // namespace

}  // namespace oskel

extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Tool(Clipping_Settings* settings, double* ccdf_probability,
                                                    double* ccdf_level_db, int32_t input_format, int32_t output_format,
                                                    const char* input_path, const char* output_path) {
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

extern "C" OSKEL_EXPORT int32_t Oskel_Clipping_Filecheck(double* sampling_frequency, int32_t* marker1_segment1,
                                                         int32_t* marker1_segment2, int32_t* marker1_segment3,
                                                         int32_t* marker1_polarity, int32_t* marker2_segment1,
                                                         int32_t* marker2_segment2, int32_t* marker2_segment3,
                                                         int32_t* marker2_polarity, int32_t* sample_count,
                                                         int32_t clear_only, const char* file_path) {
    int32_t* const markers[8] = {marker1_segment1, marker1_segment2, marker1_segment3, marker1_polarity,
                                 marker2_segment1, marker2_segment2, marker2_segment3, marker2_polarity};
    for (int32_t* out : markers) {
        if (out == nullptr) return -1;
    }
    if (sampling_frequency == nullptr || sample_count == nullptr) return -1;
    try {
        return oskel::Run_File_Check(sampling_frequency, markers, sample_count, clear_only, file_path);
    } catch (...) {
        return -1;
    }
}
