// One clip-and-filter pass over an I/Q waveform, in the work area whose
// shaping taps Design_Clipping_Filter has placed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevast/clipping_work_area.h"
#include "brevast/waveform_statistics.h"
#include "support/range_runner.h"

namespace oskel {

// The knee's headroom over the clip ratio: Knee_Scale ends in
// s (KNEE_HEADROOM r), so r = 1 places the knee beyond the table's end
// (1.15 of the range) and no sample is reduced.
inline constexpr double KNEE_HEADROOM = 1.15;

struct Envelope_Stats {
    double peak;            // largest |v|
    double sum_of_squares;  // sum of v^2
    double crest;           // peak / sqrt(sum_of_squares / n)
};

// Mode 0: each component limited to r times the peak envelope. Mode 1: the
// envelope shaped by a half-cosine gain curve above a knee, then both
// components through the 191-tap shaping filter (n >= 95). Returns 0, or 1
// when mode 1 cannot place an envelope value in the gain table (non-finite
// samples) or the waveform is too short for the shaping filter; the output
// is then incomplete.
int32_t Clip_And_Filter(void* work_area, int32_t n, double clip_ratio, const double* in_i, const double* in_q,
                        double* out_i, double* out_q, int32_t clip_mode);

// Two arrays of n reals in the work area that Clip_And_Filter neither
// reads nor writes (those of the phase and of the clipped envelope), for
// the caller to keep values in across the call.
struct Spare_Arrays {
    double* first;
    double* second;
};
Spare_Arrays Spare_Work_Arrays(void* work_area, int32_t n);

// Clip_And_Filter without the work area, for the clipping job: the same
// outputs, bit for bit, from a small block; the input arrays are only
// read. With turn_back, out_i
// and out_q hold on entry the cosines and sines of a band shift made
// before, and each output is turned back by them as Shift_Frequency_Back
// does. within_limit tells whether every output is finite and at most
// limit in magnitude. taps: CLIP_FILTER_TAPS; gain_table: GAIN_TABLE_SIZE;
// scratch: Lean_Scratch_Reals(n, slots) reals, slots >= 1 ranges of blocks
// that the runner's threads may take (slots no more than its threads);
// without a runner every pass runs on the caller. Statuses as
// Clip_And_Filter's; the outputs do not depend on slots or the runner.
// With output_peaks, mode 1 also measures the Power_Peaks of the outputs
// it stores, while each block is in the caches (left as they were in
// mode 0 and on a failure). kernel picks the per-sample passes: the
// widest vector form the processor has (the same bits), or the scalar one.
enum class Engine_Kernel { Automatic, Scalar };
struct Lean_Engine_Block {
    const double* taps;
    double* gain_table;
    double* scratch;
    int32_t slots;
    Range_Runner* runner;
    Power_Peaks* output_peaks = nullptr;
    Engine_Kernel kernel = Engine_Kernel::Automatic;
};
size_t Lean_Scratch_Reals(int32_t n, int32_t slots);
int32_t Clip_And_Filter_Lean(const Lean_Engine_Block& block, int32_t n, double clip_ratio, const double* in_i,
                             const double* in_q, double* out_i, double* out_q, int32_t clip_mode, bool turn_back,
                             double limit, bool* within_limit);

// Where the lean engine's input samples come from, read in runs and never
// written: arrays of reals that hold them (Arrays), or values made on
// request (Read), such as the codes of a file's records.
class Sample_Feed {
public:
    // The two arrays of n reals when the samples are held as such; false
    // when they are only made by Read.
    virtual bool Arrays(const double** i_values, const double** q_values) const = 0;
    // Samples [first, first + count) into i_values and q_values.
    virtual void Read(int64_t first, int64_t count, double* i_values, double* q_values) const = 0;
    // A hint that samples [first, first + count) are read next: what holds
    // them may be brought towards the caches. Changes no value.
    virtual void Prefetch(int64_t first, int64_t count) const {
        (void)first;
        (void)count;
    }

protected:
    ~Sample_Feed() = default;
};

// Asks for the bytes [bytes, bytes + count) to be brought into the
// second-level cache, a line at a time; a hint only.
inline void Prefetch_Bytes(const void* bytes, size_t count) {
    const char* const start = static_cast<const char*>(bytes);
    for (size_t at = 0; at < count; at += 64) __builtin_prefetch(start + at, 0, 2);
}

// The feed of two arrays of reals.
class Array_Feed final : public Sample_Feed {
public:
    Array_Feed(const double* i_values, const double* q_values) : i_(i_values), q_(q_values) {}
    bool Arrays(const double** i_values, const double** q_values) const override;
    void Read(int64_t first, int64_t count, double* i_values, double* q_values) const override;
    void Prefetch(int64_t first, int64_t count) const override;

private:
    const double* i_;
    const double* q_;
};

// Makes the cosines and sines that a turned input is turned by, for runs
// of samples [first, first + count), into cos_kept + first and sin_kept +
// first.
class Turn_Maker {
public:
    virtual void Make(int64_t first, int64_t count, double* cos_kept, double* sin_kept) const = 0;

protected:
    ~Turn_Maker() = default;
};

// Clip_And_Filter_Lean on the samples of input, each first turned by the
// cosine and sine that out_i and out_q hold at its index on entry (as
// Shift_Frequency_Keeping turns it and keeps them), and each output turned
// back by them: the outputs of Shift_Frequency_Keeping then
// Clip_And_Filter_Lean with turn_back, bit for bit, without the turned
// input being stored anywhere. Without turn, the samples as they are and
// no turn back. The outputs are made in place of the kept values; the
// scratch keeps the few turned samples that a range's neighbours
// overwrite before it reads them. With turn and a maker, the kept values
// are not there on entry: the first pass makes them with it, each run just
// before it reads that run.
int32_t Clip_And_Filter_Lean(const Lean_Engine_Block& block, int32_t n, double clip_ratio, const Sample_Feed& input,
                             double* out_i, double* out_q, int32_t clip_mode, bool turn, double limit,
                             bool* within_limit, const Turn_Maker* maker = nullptr);

void Compute_Envelope(int32_t n, const double* i_values, const double* q_values, double* envelope,
                      Range_Runner* runner = nullptr);
Envelope_Stats Envelope_Statistics(int32_t n, const double* v);
void Clip_Components(int32_t n, const double* envelope, const double* in_i, const double* in_q, double* out_i,
                     double* out_q, double clip_ratio);
void Clip_Envelope(int32_t n, const double* envelope, double* clipped, double clip_ratio);
// Filter_Cyclic with the shaping taps; its status (non-zero for n < 95).
int32_t Filter_Shaping(int32_t n, const double* in, double* out, const double* taps);
// The knee as a fraction of the envelope range.
double Knee_Scale(double clipped_power, double filtered_power, double peak, double clipped_crest, double clip_ratio);
// Fills the gain table from the knee and rebuilds every sample with its
// phase kept and its envelope multiplied by the gain. 0, or 1 from
// Quantise_Envelope_Index.
int32_t Apply_Gain_Curve(int32_t n, const double* in_i, const double* in_q, double* out_i, double* out_q, double scale,
                         const Gain_Region& region);
// Maps each envelope value to 0 .. 2^bits - 1 over the range around mid;
// a half range below 1e-18 in magnitude means the envelope's own range,
// written back. 1 when a value falls outside the range or is NaN, or bits
// lies outside 1..31.
int32_t Quantise_Envelope_Index(double* position, const double* envelope, int32_t* index, int32_t n, double* half_range,
                                int32_t bits);

}  // namespace oskel
