// CCDF, PAPR and peak measurements of I/Q arrays, and the histogram they
// use. Nothing is allocated; every output belongs to the caller. A runner,
// when given, splits the long passes over its threads with every result
// unchanged; without one (as on the exports' path) all runs on the caller.
#pragma once

#include <cmath>
#include <cstdint>

#include "oskel/brevast.h"
#include "support/range_runner.h"

namespace oskel {

// A sample is active for the CCDF when its power exceeds this fraction of
// the peak power (40 dB below the peak).
inline constexpr double ACTIVE_POWER_FLOOR = 1e-4;
// Powers and means at or below this are treated as zero.
inline constexpr double POWER_EPSILON = 1e-12;

inline constexpr int32_t HISTOGRAM_BASE_NOT_BELOW_TOP = -20101;
inline constexpr int32_t HISTOGRAM_EMPTY = -20003;

// CCDF of the instantaneous power I^2 + Q^2 over CCDF_BINS equal bins from 0
// to the peak power. probability[b]: samples with power in bin b or above,
// over the active samples (bin 0 also counts inactive ones, so it may
// exceed 1); level[b]: the bin's centre in dB over the mean active power.
// power_scratch holds n reals, count_scratch CCDF_BINS integers.
// Returns 0; -1 for n < 1, no active sample or a mean below POWER_EPSILON
// (outputs untouched); or a Fill_Histogram status.
int32_t Measure_Power_CCDF(int32_t n, const double* i_values, const double* q_values, double* level,
                           double* probability, double* power_scratch, int32_t* count_scratch,
                           Range_Runner* runner = nullptr);

// Counts values into intervals equal intervals of [base, top]; the top
// value itself, and a value just below it whose scaled position rounds up
// to the interval count, belong to the last interval; values outside, and
// NaN, are not counted. centres receives each interval's middle.
// HISTOGRAM_BASE_NOT_BELOW_TOP or HISTOGRAM_EMPTY (n or intervals < 1),
// tested in that order, write nothing.
int32_t Fill_Histogram(const double* values, int32_t n, double base, double top, int32_t* counts, double* centres,
                       int32_t intervals, Range_Runner* runner = nullptr);

// Peak-to-average power ratios in dB of I, of Q and of the complex
// envelope, averaged over the samples whose power exceeds POWER_EPSILON.
// Returns -1 with all three 0.0 when there is no such sample.
int32_t Measure_PAPR(int32_t n, const double* i_values, const double* q_values, double* papr_i, double* papr_q,
                     double* papr_complex);

// Measure_PAPR and, in the same pass, Find_Peak_Magnitude of each
// component (set on every path, also when the status is -1).
int32_t Measure_PAPR_And_Peaks(int32_t n, const double* i_values, const double* q_values, double* papr_i,
                               double* papr_q, double* papr_complex, double* peak_i_magnitude,
                               double* peak_q_magnitude);

// The mean of I^2 + Q^2 over all n samples, summed in sample order (0.0
// for n <= 0).
double Mean_Power(const double* i_values, const double* q_values, int32_t n);

// The largest absolute value (0.0 for n <= 0).
void Find_Peak_Magnitude(const double* values, int32_t n, double* peak, Range_Runner* runner = nullptr);

// The maxima of an I/Q array that the CCDF and the PAPR start from, each
// the largest by ">" from 0.0 (NaN never taken): I^2, Q^2, I^2 + Q^2, |I|
// and |Q|. Maxima come out the same in any order, so partial peaks of
// ranges merged in any order equal those of one pass.
struct Power_Peaks {
    double in_phase_power = 0.0;
    double quadrature_power = 0.0;
    double power = 0.0;
    double in_phase_magnitude = 0.0;
    double quadrature_magnitude = 0.0;

    void Add(double i, double q) {
        const double ii = i * i;
        const double qq = q * q;
        const double p = ii + qq;
        if (ii > in_phase_power) in_phase_power = ii;
        if (qq > quadrature_power) quadrature_power = qq;
        if (p > power) power = p;
        const double ai = std::fabs(i);
        const double aq = std::fabs(q);
        if (ai > in_phase_magnitude) in_phase_magnitude = ai;
        if (aq > quadrature_magnitude) quadrature_magnitude = aq;
    }
    void Merge(const Power_Peaks& part);
};

// Power_Peaks of n samples, in ranges over the runner's threads.
Power_Peaks Measure_Power_Peaks(int32_t n, const double* i_values, const double* q_values,
                                Range_Runner* runner = nullptr);

// The three sums of Measure_PAPR_And_Peaks, one at a time: that of I^2
// (which 0), Q^2 (1) or I^2 + Q^2 (2) over the samples whose power exceeds
// POWER_EPSILON, in sample order, so each is the same bits as there and
// the three may be formed on different threads at once. active (may be
// null) receives the count of such samples.
double Ordered_Papr_Sum(int32_t which, int32_t n, const double* i_values, const double* q_values,
                        int32_t* active = nullptr);
// Measure_PAPR_And_Peaks' status and PAPR figures (the same bits) from
// those sums and the arrays' Power_Peaks (Measure_Power_Peaks).
int32_t Papr_From_Sums(const Power_Peaks& peaks, double sum_i, double sum_q, double sum_p, int32_t active,
                       double* papr_i, double* papr_q, double* papr_complex);

// Measure_Power_CCDF, Measure_PAPR_And_Peaks and Mean_Power of the same
// arrays in one pass over them, every value and status as those give.
// Each sum is formed in sample order on one thread (with a runner, while
// the other threads count the CCDF's bins); peaks, when given, are the
// arrays' Power_Peaks and spare a pass.
struct Power_Figures {
    Power_Peaks peaks;
    int32_t ccdf_status = -1;  // Measure_Power_CCDF's (level and probability written when 0)
    int32_t papr_status = -1;  // Measure_PAPR_And_Peaks'
    double papr_i = 0.0;
    double papr_q = 0.0;
    double papr_complex = 0.0;
    double mean_power = 0.0;
};
// What a caller does with samples that Measure_Power_Figures has read for
// the last time: Done is called on the calling thread for consecutive
// runs [first, first + count) that cover the arrays once, in order, with
// the arrays' Power_Peaks; the run's values may be overwritten then. On
// one thread each run is still in the caches.
class Figures_Run_Hook {
public:
    virtual void Done(int64_t first, int64_t count, const Power_Peaks& peaks) = 0;

protected:
    ~Figures_Run_Hook() = default;
};

// vector: on one thread, the widest vector form of the per-sample work
// that the processor has (the same results); else one sample at a time.
// after_run, when given, is called as Figures_Run_Hook describes.
void Measure_Power_Figures(int32_t n, const double* i_values, const double* q_values, const Power_Peaks* peaks,
                           double* level, double* probability, Power_Figures* figures, Range_Runner* runner = nullptr,
                           bool vector = true, Figures_Run_Hook* after_run = nullptr);

}  // namespace oskel
