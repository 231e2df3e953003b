#include "brevast/waveform_statistics.h"

#include <cmath>

#include "brevast/avx512_intrinsics.h"
#include "support/cpu_features.h"
#include "support/range_runner.h"

namespace oskel {

namespace {

// Ranges of at least this many samples per thread. Only integer counts and
// maxima are gathered from several threads; both come out the same in any
// order. Sums of reals stay in one serial pass.
constexpr int64_t kMinRange = 65536;
constexpr int32_t kMaxRanges = 64;

// The ranges a pass is cut into: one without a runner.
int64_t Runner_Ranges(const Range_Runner* runner) {
    const int64_t threads = runner != nullptr ? runner->Threads() : 1;
    return threads < 1 ? 1 : threads > kMaxRanges ? kMaxRanges : threads;
}

// The largest of f(k) over [0, n) by ">" from 0.0, as one serial loop
// would find it (a NaN never replaces a value, whatever the split).
template <class Value>
double Parallel_Maximum(int32_t n, const Value& f, Range_Runner* runner) {
    double range_max[kMaxRanges] = {};
    const int64_t ranges = Runner_Ranges(runner);
    const int64_t size = n / ranges + 1 > kMinRange ? n / ranges + 1 : kMinRange;
    const int64_t used = (n + size - 1) / size;  // at most ranges
    Parallel_For(runner, used, 1, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            double largest = 0.0;
            const int64_t end = (r + 1) * size < n ? (r + 1) * size : n;
            for (int64_t k = r * size; k < end; ++k) {
                const double v = f(k);
                if (v > largest) largest = v;
            }
            range_max[r] = largest;
        }
    });
    double largest = 0.0;
    for (int64_t r = 0; r < used; ++r) {
        if (range_max[r] > largest) largest = range_max[r];
    }
    return largest;
}

}  // namespace

namespace {

// Which of intervals equal intervals of [base, top] a value falls in.
struct Bin_Counter {
    double base, top, scale, limit;
    int32_t intervals;

    Bin_Counter(double b, double t, int32_t count)
        : base(b), top(t), scale(1.0 / ((t - b) / count)), limit(static_cast<double>(count)), intervals(count) {}

    void Count(double v, int32_t* into) const {
        // The position is tested as a real, so a huge or non-finite value
        // is simply not counted rather than converted. With limit a whole
        // number, 0 <= floor(x) < limit exactly when 0 <= x < limit, and
        // truncation is the floor there.
        const double x = (v - base) * scale;
        if (x >= 0.0 && x < limit) {
            ++into[static_cast<int32_t>(x)];
        } else if (v >= base && v <= top) {
            // The top value, and a value a rounding step below it whose
            // scaled position rounds up to the interval count, belong to
            // the last interval rather than to none.
            ++into[intervals - 1];
        }
    }
};

// Each interval's middle, stepped up from the first.
void Interval_Centres(double base, double top, int32_t intervals, double* centres) {
    const double width = (top - base) / intervals;
    double centre = base + width / 2.0;
    for (int32_t b = 0; b < intervals; ++b) {
        centres[b] = centre;
        centre += width;
    }
}

// The CCDF from the bin counts over [0, peak] and the active samples' sum.
void Finish_Ccdf(const int32_t* counts, double peak, int32_t active, double mean, double* level, double* probability) {
    double centres[CCDF_BINS];
    Interval_Centres(0.0, peak, CCDF_BINS, centres);
    double running = 0.0;
    for (int32_t b = CCDF_BINS - 1; b >= 0; --b) {
        running += static_cast<double>(counts[b]) / active;
        probability[b] = running;
    }
    for (int32_t b = 0; b < CCDF_BINS; ++b) level[b] = 10.0 * std::log10(centres[b] / mean);
}

}  // namespace

int32_t Fill_Histogram(const double* values, int32_t n, double base, double top, int32_t* counts, double* centres,
                       int32_t intervals, Range_Runner* runner) {
    if (!(base < top)) return HISTOGRAM_BASE_NOT_BELOW_TOP;
    if (n < 1 || intervals < 1) return HISTOGRAM_EMPTY;
    Interval_Centres(base, top, intervals, centres);
    for (int32_t b = 0; b < intervals; ++b) counts[b] = 0;
    const Bin_Counter counter(base, top, intervals);
    auto count_range = [&](int64_t begin, int64_t end, int32_t* into) {
        for (int64_t k = begin; k < end; ++k) counter.Count(values[k], into);
    };
    // Long arrays are counted in ranges, each into counts of its own, and
    // the integer counts added up: the same totals as one pass.
    constexpr int32_t kSplitBins = 256;
    const int64_t ranges = Runner_Ranges(runner);
    if (intervals > kSplitBins || ranges < 2 || n < 2 * kMinRange) {
        count_range(0, n, counts);
        return 0;
    }
    int32_t partial[kMaxRanges][kSplitBins] = {};
    const int64_t size = n / ranges + 1;
    Parallel_For(runner, ranges, 1, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            count_range(r * size, (r + 1) * size < n ? (r + 1) * size : n, partial[r]);
        }
    });
    for (int64_t r = 0; r < ranges; ++r) {
        for (int32_t b = 0; b < intervals; ++b) counts[b] += partial[r][b];
    }
    return 0;
}

int32_t Measure_Power_CCDF(int32_t n, const double* i_values, const double* q_values, double* level,
                           double* probability, double* power_scratch, int32_t* count_scratch, Range_Runner* runner) {
    if (n < 1) return -1;
    const double peak = Parallel_Maximum(
        n,
        [&](int64_t k) {
            const double p = i_values[k] * i_values[k] + q_values[k] * q_values[k];
            power_scratch[k] = p;
            return p;
        },
        runner);
    const double floor_power = ACTIVE_POWER_FLOOR * peak;
    int32_t active = 0;
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        if (power_scratch[k] > floor_power) {
            ++active;
            sum += power_scratch[k];
        }
    }
    if (active < 1) return -1;
    const double mean = sum / active;
    if (mean < POWER_EPSILON) return -1;

    double centres[CCDF_BINS];
    const int32_t status = Fill_Histogram(power_scratch, n, 0.0, peak, count_scratch, centres, CCDF_BINS, runner);
    if (status != 0) return status;
    Finish_Ccdf(count_scratch, peak, active, mean, level, probability);
    return 0;
}

namespace {

double Papr_Db(double peak, double sum, int32_t active) {
    const double mean = sum / active;
    return 10.0 * std::log10(mean > POWER_EPSILON ? peak / mean : 1.0);
}

}  // namespace

int32_t Measure_PAPR_And_Peaks(int32_t n, const double* i_values, const double* q_values, double* papr_i,
                               double* papr_q, double* papr_complex, double* peak_i_magnitude,
                               double* peak_q_magnitude) {
    *papr_i = 0.0;
    *papr_q = 0.0;
    *papr_complex = 0.0;
    double peak_i = 0.0, peak_q = 0.0, peak_p = 0.0;
    double largest_i = 0.0, largest_q = 0.0;
    double sum_i = 0.0, sum_q = 0.0, sum_p = 0.0;
    int32_t active = 0;
    for (int32_t k = 0; k < n; ++k) {
        const double ii = i_values[k] * i_values[k];
        const double qq = q_values[k] * q_values[k];
        const double p = ii + qq;
        if (ii > peak_i) peak_i = ii;
        if (qq > peak_q) peak_q = qq;
        if (p > peak_p) peak_p = p;
        const double ai = std::fabs(i_values[k]), aq = std::fabs(q_values[k]);
        if (ai > largest_i) largest_i = ai;
        if (aq > largest_q) largest_q = aq;
        if (p > POWER_EPSILON) {
            ++active;
            sum_i += ii;
            sum_q += qq;
            sum_p += p;
        }
    }
    *peak_i_magnitude = largest_i;
    *peak_q_magnitude = largest_q;
    if (active <= 0) return -1;
    *papr_i = Papr_Db(peak_i, sum_i, active);
    *papr_q = Papr_Db(peak_q, sum_q, active);
    *papr_complex = Papr_Db(peak_p, sum_p, active);
    return 0;
}

int32_t Measure_PAPR(int32_t n, const double* i_values, const double* q_values, double* papr_i, double* papr_q,
                     double* papr_complex) {
    double peak_i = 0.0, peak_q = 0.0;
    return Measure_PAPR_And_Peaks(n, i_values, q_values, papr_i, papr_q, papr_complex, &peak_i, &peak_q);
}

double Mean_Power(const double* i_values, const double* q_values, int32_t n) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) sum += i_values[k] * i_values[k] + q_values[k] * q_values[k];
    return n > 0 ? sum / n : 0.0;
}

void Find_Peak_Magnitude(const double* values, int32_t n, double* peak, Range_Runner* runner) {
    *peak = n > 0 ? Parallel_Maximum(
                        n, [&](int64_t k) { return std::fabs(values[k]); }, runner)
                  : 0.0;
}

void Power_Peaks::Merge(const Power_Peaks& part) {
    if (part.in_phase_power > in_phase_power) in_phase_power = part.in_phase_power;
    if (part.quadrature_power > quadrature_power) quadrature_power = part.quadrature_power;
    if (part.power > power) power = part.power;
    if (part.in_phase_magnitude > in_phase_magnitude) in_phase_magnitude = part.in_phase_magnitude;
    if (part.quadrature_magnitude > quadrature_magnitude) quadrature_magnitude = part.quadrature_magnitude;
}

namespace {

// Ordered_Papr_Sum for one choice of term, so the loop holds no choice.
template <int32_t Which>
double Papr_Sum_Of(int32_t n, const double* i_values, const double* q_values, int32_t* active) {
    // A skipped sample adds +0.0, which leaves the sum as it is (it starts
    // at +0.0 and adds squares, so it is never -0.0): no branch per sample.
    double sum = 0.0;
    int32_t counted = 0;
    for (int32_t k = 0; k < n; ++k) {
        const double ii = i_values[k] * i_values[k];
        const double qq = q_values[k] * q_values[k];
        const double p = ii + qq;
        const bool above = p > POWER_EPSILON;
        counted += above ? 1 : 0;
        const double term = Which == 0 ? ii : Which == 1 ? qq : p;
        sum += above ? term : 0.0;
    }
    if (active != nullptr) *active = counted;
    return sum;
}

}  // namespace

double Ordered_Papr_Sum(int32_t which, int32_t n, const double* i_values, const double* q_values, int32_t* active) {
    if (which == 0) return Papr_Sum_Of<0>(n, i_values, q_values, active);
    if (which == 1) return Papr_Sum_Of<1>(n, i_values, q_values, active);
    return Papr_Sum_Of<2>(n, i_values, q_values, active);
}

int32_t Papr_From_Sums(const Power_Peaks& peaks, double sum_i, double sum_q, double sum_p, int32_t active,
                       double* papr_i, double* papr_q, double* papr_complex) {
    *papr_i = 0.0;
    *papr_q = 0.0;
    *papr_complex = 0.0;
    if (active <= 0) return -1;
    *papr_i = Papr_Db(peaks.in_phase_power, sum_i, active);
    *papr_q = Papr_Db(peaks.quadrature_power, sum_q, active);
    *papr_complex = Papr_Db(peaks.power, sum_p, active);
    return 0;
}

Power_Peaks Measure_Power_Peaks(int32_t n, const double* i_values, const double* q_values, Range_Runner* runner) {
    Power_Peaks part[kMaxRanges];
    const int64_t ranges = Runner_Ranges(runner);
    const int64_t size = n / ranges + 1 > kMinRange ? n / ranges + 1 : kMinRange;
    const int64_t used = n > 0 ? (n + size - 1) / size : 0;
    Parallel_For(runner, used, 1, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            const int64_t end = (r + 1) * size < n ? (r + 1) * size : n;
            for (int64_t k = r * size; k < end; ++k) part[r].Add(i_values[k], q_values[k]);
        }
    });
    Power_Peaks peaks;
    for (int64_t r = 0; r < used; ++r) peaks.Merge(part[r]);
    return peaks;
}

namespace {

// The sums of Measure_PAPR_And_Peaks (over powers above POWER_EPSILON),
// of Measure_Power_CCDF (over powers above its floor) and of Mean_Power
// (over all), each added to in sample order.
struct Ordered_Power_Sums {
    double floor_power;
    int32_t papr_active = 0;
    double sum_i = 0.0, sum_q = 0.0, sum_p = 0.0;
    int32_t ccdf_active = 0;
    double ccdf_sum = 0.0;
    double all = 0.0;

    // Adding +0.0 in place of a skipped term leaves each sum as it is
    // (none is ever -0.0: each starts at +0.0 and adds squares), and
    // spares a branch per sample. Each returns the sample's power.
    double Add_Papr(double i, double q) {
        const double ii = i * i;
        const double qq = q * q;
        const double p = ii + qq;
        const bool counted = p > POWER_EPSILON;
        papr_active += counted ? 1 : 0;
        sum_i += counted ? ii : 0.0;
        sum_q += counted ? qq : 0.0;
        sum_p += counted ? p : 0.0;
        return p;
    }
    double Add_Ccdf(double i, double q) {
        const double p = i * i + q * q;
        const bool counted = p > floor_power;
        ccdf_active += counted ? 1 : 0;
        ccdf_sum += counted ? p : 0.0;
        all += p;
        return p;
    }
    double Add(double i, double q) {
        Add_Ccdf(i, q);
        return Add_Papr(i, q);
    }
};

#if defined(__x86_64__)
// The one-thread pass of Measure_Power_Figures, a run of samples at a
// time: the squares, powers, the terms of each sum (+0.0 for a skipped
// one) and the bins eight samples at a time, then the terms added to the
// sums in sample order and the bins counted (alternate samples into
// alternate counts). counter is null when nothing is to be counted;
// counts and alternate hold CCDF_BINS + 1 entries, the last for samples in
// no bin.
__attribute__((target("avx512f"))) void Sum_And_Count_Avx512(int32_t n, const double* i_values, const double* q_values,
                                                             const Bin_Counter* counter, Ordered_Power_Sums& sums,
                                                             int32_t* counts, int32_t* alternate,
                                                             Figures_Run_Hook* after_run, const Power_Peaks& peaks) {
    constexpr int32_t kRun = 256;
    double term_i[kRun], term_q[kRun], term_p[kRun], term_ccdf[kRun], power[kRun];
    int32_t bin[kRun];
    const __m512d epsilon = _mm512_set1_pd(POWER_EPSILON), floor_power = _mm512_set1_pd(sums.floor_power);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d base = _mm512_set1_pd(counter != nullptr ? counter->base : 0.0);
    const __m512d top = _mm512_set1_pd(counter != nullptr ? counter->top : 0.0);
    const __m512d scale = _mm512_set1_pd(counter != nullptr ? counter->scale : 0.0);
    const __m512d limit = _mm512_set1_pd(counter != nullptr ? counter->limit : 0.0);
    const __m512d last_bin = _mm512_set1_pd(CCDF_BINS - 1), no_bin = _mm512_set1_pd(CCDF_BINS);
    int32_t k = 0;
    for (; k + 8 <= n;) {
        const int32_t run = n - k < kRun ? (n - k) / 8 * 8 : kRun;
        for (int32_t t = 0; t < run; t += 8) {
            const __m512d i = _mm512_loadu_pd(i_values + k + t), q = _mm512_loadu_pd(q_values + k + t);
            const __m512d ii = _mm512_mul_pd(i, i), qq = _mm512_mul_pd(q, q);
            const __m512d p = _mm512_add_pd(ii, qq);
            const __mmask8 papr = _mm512_cmp_pd_mask(p, epsilon, _CMP_GT_OQ);
            const __mmask8 ccdf = _mm512_cmp_pd_mask(p, floor_power, _CMP_GT_OQ);
            sums.papr_active += __builtin_popcount(papr);
            sums.ccdf_active += __builtin_popcount(ccdf);
            _mm512_storeu_pd(term_i + t, _mm512_mask_blend_pd(papr, zero, ii));
            _mm512_storeu_pd(term_q + t, _mm512_mask_blend_pd(papr, zero, qq));
            _mm512_storeu_pd(term_p + t, _mm512_mask_blend_pd(papr, zero, p));
            _mm512_storeu_pd(term_ccdf + t, _mm512_mask_blend_pd(ccdf, zero, p));
            _mm512_storeu_pd(power + t, p);
            if (counter == nullptr) continue;
            // Bin_Counter::Count: the scaled position where it lies in
            // [0, limit), else the last bin for a value in [base, top].
            const __m512d x = _mm512_mul_pd(_mm512_sub_pd(p, base), scale);
            const __mmask8 inside = static_cast<__mmask8>(_mm512_cmp_pd_mask(x, zero, _CMP_GE_OQ) &
                                                          _mm512_cmp_pd_mask(x, limit, _CMP_LT_OQ));
            const __mmask8 at_top = static_cast<__mmask8>(~inside & _mm512_cmp_pd_mask(p, base, _CMP_GE_OQ) &
                                                          _mm512_cmp_pd_mask(p, top, _CMP_LE_OQ));
            // Truncation of x where it lies inside, of a whole number else.
            const __m512d b = _mm512_mask_blend_pd(inside, _mm512_mask_blend_pd(at_top, no_bin, last_bin), x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bin + t), _mm512_cvttpd_epi32(b));
        }
        for (int32_t t = 0; t < run; ++t) {
            sums.sum_i += term_i[t];
            sums.sum_q += term_q[t];
            sums.sum_p += term_p[t];
            sums.ccdf_sum += term_ccdf[t];
            sums.all += power[t];
        }
        if (counter != nullptr) {
            for (int32_t t = 0; t + 1 < run; t += 2) {
                ++counts[bin[t]];
                ++alternate[bin[t + 1]];
            }
        }
        if (after_run != nullptr) {
            _mm256_zeroupper();
            after_run->Done(k, run, peaks);
        }
        k += run;
    }
    _mm256_zeroupper();
    const int32_t rest = k;
    for (; k < n; ++k) {
        const double p = sums.Add(i_values[k], q_values[k]);
        if (counter != nullptr) counter->Count(p, counts);
    }
    if (after_run != nullptr && rest < n) after_run->Done(rest, n - rest, peaks);
}
#endif

}  // namespace

void Measure_Power_Figures(int32_t n, const double* i_values, const double* q_values, const Power_Peaks* peaks,
                           double* level, double* probability, Power_Figures* figures, Range_Runner* runner,
                           bool vector, Figures_Run_Hook* after_run) {
    // peaks may be those of figures.
    const Power_Peaks known = peaks != nullptr ? *peaks : Power_Peaks{};
    *figures = Power_Figures{};
    if (n < 1) return;
    Power_Figures& f = *figures;
    f.peaks = peaks != nullptr ? known : Measure_Power_Peaks(n, i_values, q_values, runner);
    const double peak = f.peaks.power;
    // Fill_Histogram's own refusal; no active sample reaches it then.
    const bool countable = 0.0 < peak;
    const Bin_Counter counter(0.0, countable ? peak : 1.0, CCDF_BINS);
    Ordered_Power_Sums sums{ACTIVE_POWER_FLOOR * peak};
    int32_t counts[CCDF_BINS] = {};
    const int64_t ranges = Runner_Ranges(runner);
    if (ranges < 2 || n < 2 * kMinRange) {
        // Neighbouring samples often share a bin; counts of their own for
        // alternate samples keep the increments from waiting on each other.
        int32_t alternate[CCDF_BINS] = {};
#if defined(__x86_64__)
        const bool wide_pass = vector && Cpu_Has_Avx512f();
        if (wide_pass) {
            int32_t wide[CCDF_BINS + 1] = {}, wide_alternate[CCDF_BINS + 1] = {};
            Sum_And_Count_Avx512(n, i_values, q_values, countable ? &counter : nullptr, sums, wide, wide_alternate,
                                 after_run, f.peaks);
            after_run = nullptr;
            for (int32_t b = 0; b < CCDF_BINS; ++b) counts[b] = wide[b] + wide_alternate[b];
        }
        const int32_t scalar_n = wide_pass ? 0 : n;
#else
        (void)vector;
        const int32_t scalar_n = n;
#endif
        int32_t k = 0;
        for (; k + 1 < scalar_n; k += 2) {
            const double p0 = sums.Add(i_values[k], q_values[k]);
            const double p1 = sums.Add(i_values[k + 1], q_values[k + 1]);
            if (countable) {
                counter.Count(p0, counts);
                counter.Count(p1, alternate);
            }
        }
        if (k < scalar_n) {
            const double p = sums.Add(i_values[k], q_values[k]);
            if (countable) counter.Count(p, counts);
        }
        for (int32_t b = 0; b < CCDF_BINS; ++b) counts[b] += alternate[b];
    } else {
        // The sums on the first thread (the PAPR's and the others' on the
        // first two, given three or more); the bins, in ranges with counts
        // of their own, on the others (integer totals in any order).
        int32_t partial[kMaxRanges][CCDF_BINS] = {};
        const int64_t chains = ranges >= 3 ? 2 : 1;
        const int64_t size = (n + ranges - chains - 1) / (ranges - chains);
        // Read before the pass: the first chain writes the whole struct.
        const double floor_power = sums.floor_power;
        Parallel_For(runner, ranges, 1, [&](int64_t first, int64_t last) {
            for (int64_t r = first; r < last; ++r) {
                // Each chain adds into sums of its own, kept in registers
                // rather than in the shared struct the other chain writes
                // beside it, and hands over its fields at the end.
                Ordered_Power_Sums own{floor_power};
                if (r == 0 && chains == 1) {
                    for (int32_t k = 0; k < n; ++k) own.Add(i_values[k], q_values[k]);
                    sums = own;
                    continue;
                }
                if (r == 0) {
                    for (int32_t k = 0; k < n; ++k) own.Add_Papr(i_values[k], q_values[k]);
                    sums.papr_active = own.papr_active;
                    sums.sum_i = own.sum_i;
                    sums.sum_q = own.sum_q;
                    sums.sum_p = own.sum_p;
                    continue;
                }
                if (r == 1 && chains == 2) {
                    for (int32_t k = 0; k < n; ++k) own.Add_Ccdf(i_values[k], q_values[k]);
                    sums.ccdf_active = own.ccdf_active;
                    sums.ccdf_sum = own.ccdf_sum;
                    sums.all = own.all;
                    continue;
                }
                if (!countable) continue;
                const int64_t begin = (r - chains) * size;
                const int64_t end = begin + size < n ? begin + size : n;
                for (int64_t k = begin; k < end; ++k) {
                    counter.Count(i_values[k] * i_values[k] + q_values[k] * q_values[k], partial[r]);
                }
            }
        });
        for (int64_t r = chains; r < ranges; ++r) {
            for (int32_t b = 0; b < CCDF_BINS; ++b) counts[b] += partial[r][b];
        }
    }
    // The passes that do not hand over runs as they go hand over all at once.
    if (after_run != nullptr) after_run->Done(0, n, f.peaks);
    f.mean_power = sums.all / n;
    f.papr_status = Papr_From_Sums(f.peaks, sums.sum_i, sums.sum_q, sums.sum_p, sums.papr_active, &f.papr_i, &f.papr_q,
                                   &f.papr_complex);
    if (sums.ccdf_active < 1) return;
    const double mean = sums.ccdf_sum / sums.ccdf_active;
    if (mean < POWER_EPSILON) return;
    if (!countable) {
        f.ccdf_status = HISTOGRAM_BASE_NOT_BELOW_TOP;
        return;
    }
    Finish_Ccdf(counts, peak, sums.ccdf_active, mean, level, probability);
    f.ccdf_status = 0;
}

}  // namespace oskel
