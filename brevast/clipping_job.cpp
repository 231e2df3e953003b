#include "brevast/clipping_job.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "brevast/band_shift.h"
#include "brevast/clipping_engine.h"
#include "brevast/clipping_settings_check.h"
#include "brevast/clipping_work_area.h"
#include "brevast/iq_sample_files.h"
#include "brevast/sample_quantisation.h"
#include "brevast/tagged_waveform_reader.h"
#include "brevast/tagged_waveform_writer.h"
#include "brevast/waveform_statistics.h"
#include "signal_library/pulse_shaping.h"
#include "support/byte_order.h"
#include "support/checked_arithmetic.h"
#include "support/huge_pages.h"
#include "support/range_runner.h"

namespace oskel {

namespace {

// The samples of a tagged file's records as Read_Waveform_Data gives them.
class Record_Feed final : public Sample_Feed {
public:
    explicit Record_Feed(const unsigned char* records) : records_(records) {}
    bool Arrays(const double**, const double**) const override { return false; }
    void Read(int64_t first, int64_t count, double* i_values, double* q_values) const override {
        Unpack_Waveform_Records(records_ + 8 * first, static_cast<size_t>(count), i_values, q_values);
    }
    void Prefetch(int64_t first, int64_t count) const override {
        Prefetch_Bytes(records_ + 8 * first, 8 * static_cast<size_t>(count));
    }

private:
    const unsigned char* records_;
};

// A half-width at or below this derives the fixed ratio below.
constexpr double MIN_BAND_HALF_WIDTH = 1e-12;
constexpr int32_t NARROW_BAND_RATIO = 4;

// The shaping taps' share of the work block (rounded up to an even count),
// the most ranges the engine splits its blocks into, and the least samples
// a thread takes in a per-sample pass.
constexpr size_t kTapsReals = CLIP_FILTER_TAPS + 1;
constexpr int32_t kMaxSlots = 64;
constexpr int64_t kMinRange = 65536;

}  // namespace

int32_t Read_Input_Length(Clipping_Settings& settings, int32_t input_format, const char* input_path,
                          Heap_Array<double>* text_i, Heap_Array<double>* text_q) {
    // The reader may leave the host's seed in place.
    int32_t count = settings.Sample_Count;
    int32_t read_status = 0;
    if (input_format == 0) {
        read_status = Read_Waveform_Length(input_path, &count);
    } else if (text_i != nullptr && text_q != nullptr) {
        read_status = Count_IQ_Text_Pairs_Keeping(input_path, text_i, text_q, &count);
    } else {
        read_status = Count_IQ_Text_Pairs(input_path, &count);
    }
    settings.Sample_Count = count;
    // A negative count (a seed left in place) is no waveform.
    if (read_status != 0 || count < 0) return CLIP_STATUS_FILE;
    // A count of 0 is an empty data section or a file without one; the
    // second is no waveform at all. (A positive seed that stands is caught
    // when the samples are read.)
    if (input_format == 0 && count == 0) {
        int32_t found = -1;
        Read_Waveform_Data(input_path, nullptr, nullptr, 0, &found);
        if (found < 0) return CLIP_STATUS_FILE;
    }
    return 0;
}

int32_t Check_Job_Length(const Clipping_Settings& settings) {
    const int32_t count = settings.Sample_Count;
    // The shaping filter spans 191 samples and needs at least 95.
    if (count < 1 || (settings.Clip_Mode == 1 && count < (CLIP_FILTER_TAPS - 1) / 2)) return CLIP_STATUS_TOO_SHORT;
    return 0;
}

int32_t Allocate_Job_Buffers(const Clipping_Settings& settings, Clipping_Job_Buffers* buffers, Range_Runner* runner,
                             double* out_i, double* out_q, const double* source_i, const double* source_q,
                             bool records) {
    if (settings.Sample_Count < 1) return CLIP_STATUS_MEMORY;
    const size_t n = static_cast<size_t>(settings.Sample_Count);
    int32_t slots = runner != nullptr ? runner->Threads() : 1;
    if (slots < 1) slots = 1;
    if (slots > kMaxSlots) slots = kMaxSlots;
    size_t sample_elements = 0;
    size_t work_elements = 0;
    const bool own_outputs = out_i == nullptr || out_q == nullptr;
    const bool own_inputs = source_i == nullptr || source_q == nullptr;
    // A record is 8 bytes: one real's room.
    const bool own_records = own_inputs && records;
    if (!Checked_Mul(n, (own_inputs ? (own_records ? 1 : 2) : 0) + (own_outputs ? 2 : 0), &sample_elements) ||
        (sample_elements > 0 && !buffers->samples.Allocate(sample_elements, true))) {
        return CLIP_STATUS_MEMORY;
    }
    if (!Checked_Add(kTapsReals + GAIN_TABLE_SIZE, Lean_Scratch_Reals(settings.Sample_Count, slots), &work_elements) ||
        !buffers->work.Allocate(work_elements)) {
        return CLIP_STATUS_MEMORY;
    }
    buffers->n = settings.Sample_Count;
    buffers->slots = slots;
    buffers->runner = runner;
    buffers->out_i = out_i;
    buffers->out_q = out_q;
    buffers->source_i = own_inputs ? nullptr : source_i;
    buffers->source_q = own_inputs ? nullptr : source_q;
    if (sample_elements == 0) return 0;
    // Every sample's first touch would otherwise cost a page fault per 4 KiB.
    Advise_Huge_Pages(buffers->samples.get(), sample_elements * sizeof(double));
    double* const outputs = buffers->samples.get() + (own_inputs ? (own_records ? n : 2 * n) : 0);
    if (own_records) {
        buffers->records = reinterpret_cast<unsigned char*>(buffers->samples.get());
    } else if (own_inputs) {
        buffers->in_i = buffers->samples.get();
        buffers->in_q = buffers->in_i + n;
    }
    if (own_outputs) {
        buffers->out_i = outputs;
        buffers->out_q = outputs + n;
    }
    return 0;
}

bool Centres_Band(const Clipping_Settings& settings) {
    return settings.Bandwidth_Ratio == 0 && settings.Clip_Mode == 1;
}

bool Turns_Band(const Clipping_Settings& settings, bool centre_band) {
    // A shift by a step of exactly 0 turns nothing (cosine 1, sine 0): it
    // could only change the sign of a zero, and the filter's sums, which
    // start from +0.0, give the same outputs either way.
    return centre_band && 2.0 * std::numbers::pi * -Band_Centre(settings) / settings.Sampling_Freq != 0.0;
}

int32_t Derive_Bandwidth_Ratio(Clipping_Settings& settings, bool* centre_band) {
    // Decided before the ratio is derived, so a ratio the host gave never
    // centres the band.
    *centre_band = Centres_Band(settings);
    if (settings.Bandwidth_Ratio != 0) return 0;
    const double half_width = 0.5 * (settings.Band_Upper - settings.Band_Lower);
    int32_t ratio = NARROW_BAND_RATIO;
    // A ratio beyond the integer range (a band far narrower than the
    // sampling frequency, or NaN edges) cannot shape a filter.
    if (!(half_width <= MIN_BAND_HALF_WIDTH) &&
        !Truncate_To_Int32(std::floor(settings.Sampling_Freq / half_width), &ratio)) {
        return CLIP_STATUS_FILTER_DESIGN;
    }
    settings.Bandwidth_Ratio = ratio;
    return 0;
}

int32_t Read_Input_Samples(const char* input_path, int32_t input_format, Clipping_Job_Buffers& buffers) {
    const int32_t n = buffers.n;
    if (input_format == 0) {
        // Counted from "no data section"; the file must still hold the
        // section the length reader saw, whole and of the same size.
        int32_t data_count = -1;
        const int32_t read =
            buffers.records != nullptr
                ? Read_Waveform_Records(input_path, buffers.records, static_cast<size_t>(n), &data_count)
                : Read_Waveform_Data(input_path, buffers.in_i, buffers.in_q, static_cast<size_t>(n), &data_count);
        if (read != 0 || data_count != n) return CLIP_STATUS_FILE;
        return 0;
    }
    uint32_t converted = 0;
    if (Read_IQ_Text_Pairs(input_path, buffers.in_i, buffers.in_q, static_cast<uint32_t>(n), &converted) != 0 ||
        converted != static_cast<uint32_t>(n)) {
        return CLIP_STATUS_FILE;
    }
    return 0;
}

double Largest_Safe_Magnitude(int32_t n) { return std::sqrt(DBL_MAX / (2.0 * (n > 1 ? n : 1))); }

int32_t Check_Sample_Range(const double* i_values, const double* q_values, int32_t n, Range_Runner* runner) {
    // A text file may hold "nan" or "inf"; no pass can make codes of them.
    // Values near the top of the range are finite but their powers are not.
    const double limit = Largest_Safe_Magnitude(n);
    std::atomic<bool> outside{false};
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
        bool seen = false;
        for (int64_t k = begin; k < end; ++k) {
            seen = seen | !(std::fabs(i_values[k]) <= limit) | !(std::fabs(q_values[k]) <= limit);
        }
        if (seen) outside.store(true, std::memory_order_relaxed);
    });
    return outside.load() ? CLIP_STATUS_NOT_FINITE : 0;
}

int32_t Process_Samples(const Clipping_Settings& settings, bool centre_band, Clipping_Job_Buffers& b) {
    const int32_t n = b.n;
    double* const taps = b.work.get();
    if (Design_Raised_Cosine(CLIP_FILTER_TAPS, settings.Bandwidth_Ratio / 2, CLIP_FILTER_ROLLOFF, taps) != 0) {
        return CLIP_STATUS_FILTER_DESIGN;
    }
    const bool turn = Turns_Band(settings, centre_band);
    // The engine turns each sample as it reads it, and each output back, by
    // the cosines and sines of the shift in, which it keeps in the output
    // arrays as its first pass goes.
    const Centring_Turns turns{-Band_Centre(settings), settings.Sampling_Freq};
    const Lean_Engine_Block block{taps,    taps + kTapsReals, taps + kTapsReals + GAIN_TABLE_SIZE,
                                  b.slots, b.runner,          &b.output_figures.peaks};
    bool within = false;
    const Record_Feed records(b.records);
    const Array_Feed arrays(b.Read_I(), b.Read_Q());
    if (Clip_And_Filter_Lean(block, n, settings.Clip_Ratio,
                             b.records != nullptr ? static_cast<const Sample_Feed&>(records) : arrays, b.out_i,
                             b.out_q, settings.Clip_Mode, turn, Largest_Safe_Magnitude(n), &within, &turns) != 0) {
        return CLIP_STATUS_ENGINE;
    }
    b.output_peaks_known = settings.Clip_Mode == 1;
    // The filter's gain can lift a large input beyond what its powers can
    // be summed in; nothing is measured or written then.
    return within ? 0 : CLIP_STATUS_NOT_FINITE;
}

namespace {

// Quantise_Output's records of each run that the figures pass is done
// with, on the common peak of the arrays.
class Record_Maker final : public Figures_Run_Hook {
public:
    Record_Maker(double* out_i, const double* out_q) : i_(out_i), q_(out_q) {}
    void Done(int64_t first, int64_t count, const Power_Peaks& peaks) override {
        const double full_scale =
            peaks.in_phase_magnitude > peaks.quadrature_magnitude ? peaks.in_phase_magnitude : peaks.quadrature_magnitude;
        if (Quantise_Tagged_Records(i_, q_, first, first + count, full_scale, reinterpret_cast<unsigned char*>(i_))) {
            outside = true;
        }
    }
    bool outside = false;

private:
    double* i_;
    const double* q_;
};

}  // namespace

int32_t Measure_Output_CCDF(Clipping_Job_Buffers& b, double* ccdf_probability, double* ccdf_level_db,
                            bool make_records) {
    // The PAPR, peaks and mean power come in the same pass, for the sink
    // and the observer.
    Record_Maker maker(b.out_i, b.out_q);
    Measure_Power_Figures(b.n, b.out_i, b.out_q, b.output_peaks_known ? &b.output_figures.peaks : nullptr,
                          ccdf_level_db, ccdf_probability, &b.output_figures, b.runner, true,
                          make_records ? &maker : nullptr);
    b.output_peaks_known = true;
    b.output_figures_final = true;
    b.records_made = make_records;
    b.records_outside = maker.outside;
    return b.output_figures.ccdf_status == 0 ? 0 : CLIP_STATUS_CCDF;
}

int32_t Convert_Output_To_IF(const Clipping_Settings& settings, Clipping_Job_Buffers& b) {
    // Unconverted, the arrays are as Process_Samples checked them.
    if (settings.IF_Output != 1) return 0;
    b.output_peaks_known = false;
    b.output_figures_final = false;
    Convert_To_IF(b.n, b.out_i, b.out_q, settings.IF_Freq, settings.Sampling_Freq, b.runner);
    // Nothing non-finite is ever written (a zero sampling frequency makes
    // the IF conversion non-finite): such a result has no codes.
    return Check_Sample_Range(b.out_i, b.out_q, b.n, b.runner);
}

int32_t Run_Job_On_Arrays(const Clipping_Settings& settings, bool centre_band, Clipping_Job_Buffers& b,
                          double* ccdf_probability, double* ccdf_level_db, Job_Observer* observer, bool make_records) {
    int32_t status = Process_Samples(settings, centre_band, b);
    if (status != 0) return status;
    // A CCDF failure is reported, but the job runs to the end. The records
    // are of what is written: not of the arrays before an IF conversion.
    const int32_t ccdf_status =
        Measure_Output_CCDF(b, ccdf_probability, ccdf_level_db, make_records && settings.IF_Output != 1);
    if (observer != nullptr) observer->output_mean_power = b.output_figures.mean_power;
    if ((status = Convert_Output_To_IF(settings, b)) != 0) return status;
    return ccdf_status;
}

int32_t Run_Clipping_Job(Clipping_Settings& settings, int32_t input_format, int32_t output_format,
                         double* ccdf_probability, double* ccdf_level_db, Job_Source& source, Job_Sink& sink,
                         Range_Runner* runner, Job_Observer* observer) {
    const uint32_t flags = Check_Clipping_Settings(settings, input_format, output_format);
    if (flags != 0) return static_cast<int32_t>(flags);
    int32_t status = source.Read_Length(settings);
    if (status == 0) status = Check_Job_Length(settings);
    if (status != 0) return status;
    double* out_i = nullptr;
    double* out_q = nullptr;
    if ((status = sink.Output_Arrays(settings.Sample_Count, &out_i, &out_q)) != 0) return status;
    // Nothing writes the input: the source's own arrays may be read as
    // they are.
    const double* source_i = nullptr;
    const double* source_q = nullptr;
    source.Arrays_To_Read(settings.Sample_Count, &source_i, &source_q);
    Clipping_Job_Buffers buffers;
    if ((status = Allocate_Job_Buffers(settings, &buffers, runner, out_i, out_q, source_i, source_q,
                                       source.Reads_Records())) != 0) {
        return status;
    }
    bool centre_band = false;
    if ((status = Derive_Bandwidth_Ratio(settings, &centre_band)) != 0) return status;
    if (observer != nullptr) observer->band_centred = centre_band;
    if ((status = source.Read_Samples(buffers)) != 0) return status;
    if (!buffers.input_within_range &&
        (status = Check_Sample_Range(buffers.Read_I(), buffers.Read_Q(), buffers.n, runner)) != 0) {
        return status;
    }

    sink.Wait_For_Output_Arrays();
    status = Run_Job_On_Arrays(settings, centre_band, buffers, ccdf_probability, ccdf_level_db, observer,
                               sink.Takes_Records());
    if (status != 0 && status != CLIP_STATUS_CCDF) return status;
    // A failed write replaces a CCDF status.
    const int32_t written = sink.Put(settings, buffers);
    return written != 0 ? written : status;
}

int32_t File_Job_Source::Read_Length(Clipping_Settings& settings) {
    return Read_Input_Length(settings, format_, path_, &text_i_, &text_q_);
}

int32_t File_Job_Source::Read_Samples(Clipping_Job_Buffers& buffers) {
    // A tagged file's samples are 14-bit codes less 8192: always finite
    // and far below Largest_Safe_Magnitude.
    buffers.input_within_range = format_ == 0;
    // A text file's values kept by the count are read where they are.
    if (buffers.source_i != nullptr) return 0;
    return Read_Input_Samples(path_, format_, buffers);
}

void File_Job_Source::Arrays_To_Read(int32_t n, const double** in_i, const double** in_q) {
    const bool kept = format_ != 0 && text_i_ && text_q_ && n >= 0 && text_i_.size() >= static_cast<size_t>(n) &&
                      text_q_.size() >= static_cast<size_t>(n);
    *in_i = kept ? text_i_.get() : nullptr;
    *in_q = kept ? text_q_.get() : nullptr;
}

int32_t File_Job_Sink::Put(const Clipping_Settings& settings, Clipping_Job_Buffers& buffers) {
    if (buffers.records_made) {
        if (buffers.records_outside) return CLIP_STATUS_NOT_FINITE;
        const Power_Figures& f = buffers.output_figures;
        return Write_Tagged_Output(settings, path_, reinterpret_cast<const unsigned char*>(buffers.out_i), buffers.n,
                                   Output_Papr{f.papr_i, f.papr_q, f.papr_complex});
    }
    return Write_Job_Output(settings, format_, path_, buffers.out_i, buffers.out_q, buffers.n, buffers.runner,
                            buffers.output_figures_final ? &buffers.output_figures : nullptr);
}

int32_t Quantise_Output(double* out_i, double* out_q, int32_t n, Output_Papr* papr, Range_Runner* runner,
                        const Power_Figures* figures) {
    double peak_i = 0.0, peak_q = 0.0;
    if (figures != nullptr) {
        *papr = Output_Papr{figures->papr_i, figures->papr_q, figures->papr_complex};
        peak_i = figures->peaks.in_phase_magnitude;
        peak_q = figures->peaks.quadrature_magnitude;
    } else {
        Measure_PAPR_And_Peaks(n, out_i, out_q, &papr->in_phase, &papr->quadrature, &papr->complex_envelope,
                               &peak_i, &peak_q);
    }
    // One full scale for both components keeps their relative size; each
    // record is written over the bytes of the in-phase value it came from
    // once both its values are read.
    const double full_scale = peak_i > peak_q ? peak_i : peak_q;
    unsigned char* const records = reinterpret_cast<unsigned char*>(out_i);
    std::atomic<bool> outside{false};
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
        if (Quantise_Tagged_Records(out_i, out_q, begin, end, full_scale, records))
            outside.store(true, std::memory_order_relaxed);
    });
    return outside.load() ? CLIP_STATUS_NOT_FINITE : 0;
}

int32_t Write_Tagged_Output(const Clipping_Settings& settings, const char* output_path, const unsigned char* records,
                            int32_t n, const Output_Papr& papr) {
    Tagged_File_Tags tags{papr.in_phase,
                          papr.quadrature,
                          papr.complex_envelope,
                          settings.Sampling_Freq,
                          {},
                          settings.Marker1_Mode,
                          {},
                          settings.Marker2_Mode};
    Marker_Segments(settings.Marker1_Mode, settings.Marker1_Segment1, settings.Marker1_Segment2, n, tags.marker1);
    Marker_Segments(settings.Marker2_Mode, settings.Marker2_Segment1, settings.Marker2_Segment2, n, tags.marker2);
    return Write_Waveform_Records(output_path, records, n, tags) == 0 ? 0 : CLIP_STATUS_FILE;
}

int32_t Write_Job_Output(const Clipping_Settings& settings, int32_t output_format, const char* output_path,
                         double* out_i, double* out_q, int32_t n, Range_Runner* runner,
                         const Power_Figures* figures) {
    if (output_format != 0) return Write_IQ_Text_File(output_path, out_i, out_q, n) == 0 ? 0 : CLIP_STATUS_FILE;
    Output_Papr papr;
    const int32_t status = Quantise_Output(out_i, out_q, n, &papr, runner, figures);
    return status != 0
               ? status
               : Write_Tagged_Output(settings, output_path, reinterpret_cast<const unsigned char*>(out_i), n, papr);
}

}  // namespace oskel
