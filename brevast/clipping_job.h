// The clipping job: one function (Run_Clipping_Job) over a sample source
// and an output sink, and its named steps. Oskel_Clipping_Tool runs it from
// a file source to a file sink; the in-memory API from arrays to arrays, so
// both compute the same reals. Statuses are the export's: 0 or a CLIP_STATUS_
// value; no step writes anything the caller can see on a failure except the
// two record fields the export writes back. The long passes run on the
// runner the job was given, or on the caller alone without one (the
// export's case); the results are the same bytes either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevast/band_shift.h"
#include "brevast/clipping_engine.h"
#include "brevast/waveform_statistics.h"
#include "oskel/brevast.h"
#include "support/heap_array.h"
#include "support/range_runner.h"

namespace oskel {

// The two blocks of one job over n samples: the input (two arrays of n
// reals, input I and input Q, or the n 8-byte records of a tagged file)
// and two output arrays of n reals (output I, output Q; all 0.0), and the
// engine's small work block (shaping taps, gain table, scratch for `slots`
// ranges of samples). The input is only read; the output arrays carry the
// band shift's cosines and sines until the engine's outputs replace them.
struct Clipping_Job_Buffers {
    Heap_Array<double> samples;
    Heap_Array<double> work;
    int32_t n = 0;
    int32_t slots = 1;
    Range_Runner* runner = nullptr;
    double* in_i = nullptr;
    double* in_q = nullptr;
    // The tagged file's records in place of in_i and in_q (then null).
    unsigned char* records = nullptr;
    // A source's own arrays that the job reads in place of in_i and in_q
    // (then null: the sample block holds none), never writing them; see
    // Job_Source::Arrays_To_Read.
    const double* source_i = nullptr;
    const double* source_q = nullptr;
    double* out_i = nullptr;
    double* out_q = nullptr;
    // The CCDF, PAPR, peaks and mean power of the output arrays, measured
    // together by Measure_Output_CCDF; output_figures_final while the
    // arrays still hold what was measured (no IF conversion since), so a
    // sink takes the PAPR and peaks from here instead of another pass.
    Power_Figures output_figures;
    bool output_peaks_known = false;
    bool output_figures_final = false;
    // Set when Measure_Output_CCDF has also made the tagged file's records
    // (as Quantise_Output makes them, over out_i's bytes), and whether a
    // value could not be quantised.
    bool records_made = false;
    bool records_outside = false;
    // Set by a source whose samples are within Check_Sample_Range by
    // construction (a tagged file's codes less 8192), which is then spared.
    bool input_within_range = false;

    // The input the job reads: the source's arrays, else the sample block's.
    const double* Read_I() const { return source_i != nullptr ? source_i : in_i; }
    const double* Read_Q() const { return source_q != nullptr ? source_q : in_q; }
};

// Reads the sample count of the input (format 0 tagged, 1 text) into a
// count variable seeded with settings.Sample_Count and stores it back there.
// 0, or CLIP_STATUS_FILE when the reader fails, the count is negative (a
// seed left in place), or a tagged input has no data section at all.
// With text_i and text_q, a regular text file's values are kept there by
// the count, in the same pass, for the job to read in place (left empty
// when they cannot be; nothing else changes).
int32_t Read_Input_Length(Clipping_Settings& settings, int32_t input_format, const char* input_path,
                          Heap_Array<double>* text_i = nullptr, Heap_Array<double>* text_q = nullptr);

// CLIP_STATUS_TOO_SHORT for no sample, or fewer than the shaping filter
// needs (95) in mode 1; else 0.
int32_t Check_Job_Length(const Clipping_Settings& settings);

// Allocates the two blocks for settings.Sample_Count (>= 1) samples, with
// one engine slot per thread of runner (one without a runner), and keeps
// runner for the job's passes. With out_i and out_q (n reals each, the
// caller's), the output arrays are those and the sample block holds the
// input only; with source_i and source_q as well (n reals each, read
// only) the input is read from those and there is no sample block. With
// records (and no source arrays) the input is n records, not two arrays.
// 0, or CLIP_STATUS_MEMORY when a block cannot be sized or allocated.
int32_t Allocate_Job_Buffers(const Clipping_Settings& settings, Clipping_Job_Buffers* buffers, Range_Runner* runner,
                             double* out_i = nullptr, double* out_q = nullptr, const double* source_i = nullptr,
                             const double* source_q = nullptr, bool records = false);

// Whether the job will move the band to 0 Hz (decided before the ratio is
// derived): exactly when the ratio is 0 and the mode is 1.
bool Centres_Band(const Clipping_Settings& settings);

// The middle of the band, Hz: half the sum of its edges.
inline double Band_Centre(const Clipping_Settings& settings) {
    return 0.5 * (settings.Band_Upper + settings.Band_Lower);
}

// Whether a job that centres the band (centre_band) turns its samples:
// not when the band's centre makes a step of exactly 0.
bool Turns_Band(const Clipping_Settings& settings, bool centre_band);

// Decides band centring (on exactly when the ratio is to be derived and the
// mode is 1), then derives Bandwidth_Ratio from the band edges when it is 0:
// 4 for a half-width of at most 1e-12 Hz, else floor(Sampling_Freq / half
// width), written into settings. 0, or CLIP_STATUS_FILTER_DESIGN when that
// ratio does not fit a signed 32-bit integer (settings unchanged then).
int32_t Derive_Bandwidth_Ratio(Clipping_Settings& settings, bool* centre_band);

// Reads the samples into the input arrays (the records, when the buffers
// hold records, from a tagged file). The length reader has accepted
// the file, so the second read must deliver exactly that many samples; a
// failed open or a file that changed in between (no data section, fewer
// pairs) is CLIP_STATUS_FILE.
int32_t Read_Input_Samples(const char* input_path, int32_t input_format, Clipping_Job_Buffers& buffers);

// The largest component magnitude that keeps every sum of powers of n
// samples finite: sqrt(DBL_MAX / (2 n)).
double Largest_Safe_Magnitude(int32_t n);

// CLIP_STATUS_NOT_FINITE when a value is NaN or infinite, or so large that
// the powers of n samples would overflow (see Largest_Safe_Magnitude);
// else 0.
int32_t Check_Sample_Range(const double* i_values, const double* q_values, int32_t n, Range_Runner* runner);

// Steps 7 to 10 of the job: designs the shaping filter into the work block,
// and runs the clip-and-filter engine from the input (only read) into the
// output arrays, with the band centred around it when asked: each sample
// turned on its way in, each output turned back. 0,
// CLIP_STATUS_FILTER_DESIGN, CLIP_STATUS_ENGINE, or CLIP_STATUS_NOT_FINITE
// when the result is beyond Check_Sample_Range.
int32_t Process_Samples(const Clipping_Settings& settings, bool centre_band, Clipping_Job_Buffers& buffers);

// The CCDF of the output arrays into the two host arrays (CCDF_BINS each).
// 0, or CLIP_STATUS_CCDF with the host arrays left as they were. With
// make_records, the tagged file's records are made in the same pass, each
// run once it is measured (records_made; the arrays are used up then).
int32_t Measure_Output_CCDF(Clipping_Job_Buffers& buffers, double* ccdf_probability, double* ccdf_level_db,
                            bool make_records = false);

// With IF_Output 1, the output arrays become the real signal at IF_Freq (Q
// all 0.0). 0, or CLIP_STATUS_NOT_FINITE when the converted result cannot
// be written; without IF output nothing is done (Process_Samples has
// checked the arrays).
int32_t Convert_Output_To_IF(const Clipping_Settings& settings, Clipping_Job_Buffers& buffers);

// What the job can report beyond its status.
struct Job_Observer {
    // Mean power I^2 + Q^2 of the complex result before the IF conversion.
    double output_mean_power = 0.0;
    // Whether the band was moved to 0 Hz around the engine.
    bool band_centred = false;
};

// The job on arrays: Process_Samples, Measure_Output_CCDF,
// Convert_Output_To_IF. Returns the first failure of the first and the
// last, else the CCDF's status (CLIP_STATUS_CCDF: the job still ran to the
// end). With make_records and no IF output, the CCDF's pass makes the
// tagged file's records too.
int32_t Run_Job_On_Arrays(const Clipping_Settings& settings, bool centre_band, Clipping_Job_Buffers& buffers,
                          double* ccdf_probability, double* ccdf_level_db, Job_Observer* observer = nullptr,
                          bool make_records = false);

// The band shift's cosines and sines of a shift by f at fs
// (Keep_Shift_Angles_Of), for the engine to make as it reads.
class Centring_Turns final : public Turn_Maker {
public:
    Centring_Turns(double f, double fs) : f_(f), fs_(fs) {}
    void Make(int64_t first, int64_t count, double* cos_kept, double* sin_kept) const override {
        Keep_Shift_Angles_Of(first, count, f_, fs_, cos_kept, sin_kept);
    }

private:
    double f_, fs_;
};

// Where a job's samples come from: a file for the export, arrays in
// memory for the in-memory API.
class Job_Source {
public:
    // Step 2: the sample count into settings.Sample_Count (which seeds
    // it). 0, or CLIP_STATUS_FILE.
    virtual int32_t Read_Length(Clipping_Settings& settings) = 0;
    // Step 6: the samples into the input arrays of buffers (buffers.n of
    // them; nothing to copy when it gave Arrays_To_Read). 0, or a
    // CLIP_STATUS_ value.
    virtual int32_t Read_Samples(Clipping_Job_Buffers& buffers) = 0;
    // Asked before the blocks are allocated (the job never writes its
    // input): arrays of n reals holding the input already, which the job
    // then reads in place and leaves as they are, or both null (the
    // default) for a copy into the job's sample block.
    virtual void Arrays_To_Read(int32_t n, const double** in_i, const double** in_q) {
        (void)n;
        *in_i = *in_q = nullptr;
    }
    // Whether Read_Samples stores a tagged file's records in place of two
    // arrays (asked when Arrays_To_Read gave none).
    virtual bool Reads_Records() const { return false; }

protected:
    ~Job_Source() = default;
};

// Where its result goes: a file for the export, arrays for the API.
class Job_Sink {
public:
    // Arrays of n reals that the output is to be made in (the job writes
    // every element before it reads one), or both null for the job's own
    // sample block. 0, or CLIP_STATUS_MEMORY.
    virtual int32_t Output_Arrays(int32_t n, double** out_i, double** out_q) {
        (void)n;
        *out_i = *out_q = nullptr;
        return 0;
    }
    // Returns once the arrays that Output_Arrays gave may be written; the
    // job calls it after reading its samples, before it writes them.
    virtual void Wait_For_Output_Arrays() {}
    // Whether Put writes the tagged file's records, which the job may then
    // make early (Clipping_Job_Buffers::records_made).
    virtual bool Takes_Records() const { return false; }
    // Step 13: puts out the output arrays of buffers (and may use them
    // up). 0, CLIP_STATUS_FILE or CLIP_STATUS_NOT_FINITE.
    virtual int32_t Put(const Clipping_Settings& settings, Clipping_Job_Buffers& buffers) = 0;

protected:
    ~Job_Sink() = default;
};

// The clipping job, every step in order: validation (the flag word of
// Check_Clipping_Settings with the two formats), the sample count, the
// length check, the blocks, the bandwidth ratio, the samples and their
// range, the engine between the band shifts, the CCDF into the two host
// arrays, the IF conversion and the output. Returns 0, the flag word, or
// the first failing step's CLIP_STATUS_ value; CLIP_STATUS_CCDF when only
// the CCDF failed and the output was put out. The passes run on runner's
// threads (on the caller alone when it is null, as for the export), with
// the same bytes either way.
int32_t Run_Clipping_Job(Clipping_Settings& settings, int32_t input_format, int32_t output_format,
                         double* ccdf_probability, double* ccdf_level_db, Job_Source& source, Job_Sink& sink,
                         Range_Runner* runner, Job_Observer* observer = nullptr);

// The export's source: the sample count and samples of a tagged (format
// 0) or text (1) file, the text parsed once (its values kept by the count).
class File_Job_Source final : public Job_Source {
public:
    File_Job_Source(int32_t input_format, const char* input_path) : format_(input_format), path_(input_path) {}
    int32_t Read_Length(Clipping_Settings& settings) override;
    int32_t Read_Samples(Clipping_Job_Buffers& buffers) override;
    void Arrays_To_Read(int32_t n, const double** in_i, const double** in_q) override;
    bool Reads_Records() const override { return format_ == 0; }

private:
    int32_t format_;
    const char* path_;
    Heap_Array<double> text_i_;
    Heap_Array<double> text_q_;
};

// The export's sink: Write_Job_Output to the path.
class File_Job_Sink final : public Job_Sink {
public:
    File_Job_Sink(int32_t output_format, const char* output_path) : format_(output_format), path_(output_path) {}
    int32_t Put(const Clipping_Settings& settings, Clipping_Job_Buffers& buffers) override;
    bool Takes_Records() const override { return format_ == 0; }

private:
    int32_t format_;
    const char* path_;
};

// PAPR values in dB as the tagged file's PAPR tag carries them.
struct Output_Papr {
    double in_phase = 0.0;
    double quadrature = 0.0;
    double complex_envelope = 0.0;
};

// Measures the three PAPR values of the output arrays, then quantises both
// to QUANT_BITS codes on their common peak as Quantise_Samples does. The
// codes become the tagged file's records (8 bytes each: I then Q,
// little-endian), laid over out_i's bytes; out_i and out_q hold nothing
// else of use afterwards. 0, or CLIP_STATUS_NOT_FINITE.
// With figures (Measure_Power_Figures of these arrays) the PAPR values
// and peaks are taken from there, the same values without a pass.
int32_t Quantise_Output(double* out_i, double* out_q, int32_t n, Output_Papr* papr, Range_Runner* runner,
                        const Power_Figures* figures = nullptr);

// The tagged file from n records with the markers of settings (odd
// non-negative segment lengths lowered by one, the third what remains of
// n). 0 or CLIP_STATUS_FILE.
int32_t Write_Tagged_Output(const Clipping_Settings& settings, const char* output_path, const unsigned char* records,
                            int32_t n, const Output_Papr& papr);

// Writes the output arrays as the export does: format 0, Quantise_Output
// and Write_Tagged_Output (the arrays are used up); format 1, text pairs.
// 0, CLIP_STATUS_FILE when the file is not written, or
// CLIP_STATUS_NOT_FINITE when a value cannot be quantised.
// figures as for Quantise_Output.
int32_t Write_Job_Output(const Clipping_Settings& settings, int32_t output_format, const char* output_path,
                         double* out_i, double* out_q, int32_t n, Range_Runner* runner,
                         const Power_Figures* figures = nullptr);

}  // namespace oskel
