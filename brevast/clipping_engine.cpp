#include "brevast/clipping_engine.h"

#include <atomic>
#include <cmath>
#include <numbers>

#include "signal_library/fir_filtering.h"
#include "signal_library/offset_binary.h"
#include "support/checked_arithmetic.h"
#include "support/parallel_for.h"

namespace oskel {

namespace {

// Per-sample passes run in ranges of at least this many samples per thread.
constexpr int64_t kMinRange = 65536;

inline double Envelope_Of(double i, double q) { return std::sqrt(i * i + q * q); }

}  // namespace

void Compute_Envelope(int32_t n, const double* i_values, const double* q_values, double* envelope) {
    Parallel_For(n, kMinRange, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) envelope[k] = Envelope_Of(i_values[k], q_values[k]);
    });
}

Envelope_Stats Envelope_Statistics(int32_t n, const double* v) {
    Envelope_Stats s{0.0, 0.0, 0.0};
    for (int32_t k = 0; k < n; ++k) {
        const double a = std::fabs(v[k]);
        if (a > s.peak) s.peak = a;
        s.sum_of_squares += v[k] * v[k];
    }
    s.crest = s.peak / std::sqrt(s.sum_of_squares / n);
    return s;
}

void Clip_Components(int32_t n, const double* envelope, const double* in_i, const double* in_q, double* out_i,
                     double* out_q, double clip_ratio) {
    const double threshold = clip_ratio * Envelope_Statistics(n, envelope).peak;
    auto limit = [threshold](double v) {
        if (std::fabs(v) <= threshold) return v;
        return v > 0.0 ? threshold : -threshold;
    };
    for (int32_t k = 0; k < n; ++k) {
        out_i[k] = limit(in_i[k]);
        out_q[k] = limit(in_q[k]);
    }
}

void Clip_Envelope(int32_t n, const double* envelope, double* clipped, double clip_ratio) {
    const double threshold = clip_ratio * Envelope_Statistics(n, envelope).peak;
    for (int32_t k = 0; k < n; ++k) clipped[k] = envelope[k] <= threshold ? envelope[k] : threshold;
}

int32_t Filter_Shaping(int32_t n, const double* in, double* out, const double* taps) {
    return Filter_Cyclic(n, in, CLIP_FILTER_TAPS, taps, out);
}

double Knee_Scale(double clipped_power, double filtered_power, double peak, double clipped_crest, double clip_ratio) {
    const double t = clipped_power / filtered_power * clipped_crest / peak / clip_ratio / clip_ratio;
    const double s = clip_ratio - (1.0 - clip_ratio) * t;
    return s * (KNEE_HEADROOM * clip_ratio);
}

int32_t Quantise_Envelope_Index(double* position, const double* envelope, int32_t* index, int32_t n, double* half_range,
                                int32_t bits) {
    if (bits < 1 || bits > 31) return 1;
    if (n < 1) return 0;
    double half = *half_range;
    double mid = 0.0;
    if (std::fabs(half) < 1e-18) {
        double hi = envelope[0];
        double lo = envelope[0];
        for (int32_t k = 1; k < n; ++k) {
            if (envelope[k] > hi) hi = envelope[k];
            if (envelope[k] < lo) lo = envelope[k];
        }
        half = 0.5 * (hi - lo);
        *half_range = half;
        mid = 0.5 * (hi + lo);
    }
    for (int32_t k = 0; k < n; ++k) {
        position[k] = (envelope[k] - mid) / (half + 1e-10);
        if (!(position[k] >= -1.0 && position[k] <= 1.0)) return 1;
    }
    Unit_Range_To_Codes(position, index, n, bits);
    return 0;
}

namespace {

// The gain curve: 1 up to the knee, then half a cosine down to nearly 0 at
// the last entry. A knee that is not finite (only an all-zero envelope
// gives one) leaves the table at 1.
void Fill_Gain_Table(double* table, double scale) {
    for (int32_t k = 0; k < GAIN_TABLE_SIZE; ++k) table[k] = 1.0;
    const double knee_real = std::trunc(GAIN_TABLE_SIZE * scale);
    if (!std::isfinite(knee_real) || knee_real >= GAIN_TABLE_SIZE) return;
    // Far below the table the curve is already at its floor; pinning the
    // knee there keeps the integer differences exact and in range.
    const int64_t knee = knee_real < -4503599627370496.0 ? -4503599627370496LL : static_cast<int64_t>(knee_real);
    const double span = static_cast<double>(GAIN_TABLE_SIZE - knee);
    for (int64_t k = knee > 0 ? knee : 0; k < GAIN_TABLE_SIZE; ++k) {
        table[k] = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(k - knee) / span));
    }
}

// The gain table over worker threads; each entry as Fill_Gain_Table
// computes it.
void Fill_Gain_Table_Parallel(double* table, double scale) {
    const double knee_real = std::trunc(GAIN_TABLE_SIZE * scale);
    if (!std::isfinite(knee_real) || knee_real >= GAIN_TABLE_SIZE) {
        for (int32_t k = 0; k < GAIN_TABLE_SIZE; ++k) table[k] = 1.0;
        return;
    }
    const int64_t knee = knee_real < -4503599627370496.0 ? -4503599627370496LL : static_cast<int64_t>(knee_real);
    const double span = static_cast<double>(GAIN_TABLE_SIZE - knee);
    Parallel_For(GAIN_TABLE_SIZE, 16384, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) {
            table[k] = k < knee ? 1.0 : 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(k - knee) / span));
        }
    });
}

// One serial pass for what the engine needs of the input envelope: its
// statistics (Envelope_Statistics) and its extremes (the automatic range
// of Quantise_Envelope_Index), each formed exactly as those routines do.
struct Input_Scan {
    Envelope_Stats stats;
    double hi, lo;
};

Input_Scan Scan_Input(int32_t n, const double* in_i, const double* in_q) {
    const double first = Envelope_Of(in_i[0], in_q[0]);
    Input_Scan scan{{0.0, 0.0, 0.0}, first, first};
    for (int32_t k = 0; k < n; ++k) {
        const double v = Envelope_Of(in_i[k], in_q[k]);
        const double a = std::fabs(v);
        if (a > scan.stats.peak) scan.stats.peak = a;
        scan.stats.sum_of_squares += v * v;
        if (k > 0) {
            if (v > scan.hi) scan.hi = v;
            if (v < scan.lo) scan.lo = v;
        }
    }
    scan.stats.crest = scan.stats.peak / std::sqrt(scan.stats.sum_of_squares / n);
    return scan;
}

// Clip_Envelope at the threshold from the peak already known, and the
// statistics of the clipped envelope in the same serial pass.
Envelope_Stats Clip_And_Measure(int32_t n, const double* in_i, const double* in_q, double* clipped, double threshold) {
    Envelope_Stats s{0.0, 0.0, 0.0};
    for (int32_t k = 0; k < n; ++k) {
        const double e = Envelope_Of(in_i[k], in_q[k]);
        const double v = e <= threshold ? e : threshold;
        clipped[k] = v;
        const double a = std::fabs(v);
        if (a > s.peak) s.peak = a;
        s.sum_of_squares += v * v;
    }
    s.crest = s.peak / std::sqrt(s.sum_of_squares / n);
    return s;
}

// Apply_Gain_Curve fused into one pass over the samples: each sample's
// envelope, table index (the automatic range from hi and lo, position,
// + 1, x 0.5, x 65535, truncation) and output are formed with exactly the
// steps of Apply_Gain_Curve and Quantise_Envelope_Index. False when a
// position falls outside -1 .. 1 or is NaN (the outputs are then
// incomplete, as with the separate steps).
bool Shape_Samples(int32_t n, const double* in_i, const double* in_q, double hi, double lo, const double* table,
                   double* out_i, double* out_q) {
    const double half = 0.5 * (hi - lo);
    const double mid = 0.5 * (hi + lo);
    const double top = std::pow(2.0, 16) - 1.0;
    std::atomic<bool> outside{false};
    Parallel_For(n, kMinRange, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) {
            const double e = Envelope_Of(in_i[k], in_q[k]);
            double position = (e - mid) / (half + 1e-10);
            if (!(position >= -1.0 && position <= 1.0)) {
                outside.store(true, std::memory_order_relaxed);
                return;
            }
            position += 1.0;
            position *= 0.5;
            position *= top;
            const double shaped = table[static_cast<int32_t>(position)] * e;
            if (e > 0.0) {
                out_i[k] = in_i[k] / e * shaped;
                out_q[k] = in_q[k] / e * shaped;
            } else {
                const double phase = std::atan2(in_q[k], in_i[k]);
                out_i[k] = std::cos(phase) * shaped;
                out_q[k] = std::sin(phase) * shaped;
            }
        }
    });
    return !outside.load();
}

}  // namespace

int32_t Apply_Gain_Curve(int32_t n, const double* in_i, const double* in_q, double* out_i, double* out_q, double scale,
                         const Gain_Region& region) {
    Fill_Gain_Table(region.gain_table, scale);
    double* const envelope = region.envelope_scratch;
    for (int32_t k = 0; k < n; ++k) envelope[k] = std::sqrt(in_i[k] * in_i[k] + in_q[k] * in_q[k]);
    double half_range = 0.0;
    if (Quantise_Envelope_Index(region.position, envelope, region.gain_index, n, &half_range, 16) != 0) return 1;
    // Each sample keeps its phase and takes the envelope g |x|. With the
    // phase p = atan2(Q, I), cos p and sin p are I / |x| and Q / |x|; the
    // quotients give the same values within a few ulps at a fraction of
    // the cost of three transcendental calls per sample, so the phase
    // array is not needed. A zero envelope keeps the literal form.
    for (int32_t k = 0; k < n; ++k) {
        const double e = envelope[k];
        const double shaped = region.gain_table[region.gain_index[k]] * e;
        if (e > 0.0) {
            out_i[k] = in_i[k] / e * shaped;
            out_q[k] = in_q[k] / e * shaped;
        } else {
            const double phase = std::atan2(in_q[k], in_i[k]);
            out_i[k] = std::cos(phase) * shaped;
            out_q[k] = std::sin(phase) * shaped;
        }
    }
    return 0;
}

Spare_Arrays Spare_Work_Arrays(void* work_area, int32_t n) {
    const Gain_Region gain = Layout_Gain_Region(work_area, n);
    return Spare_Arrays{gain.phase, Layout_Filter_Region(gain.end, n).clipped};
}

int32_t Clip_And_Filter(void* work_area, int32_t n, double clip_ratio, const double* in_i, const double* in_q,
                        double* out_i, double* out_q, int32_t clip_mode) {
    const Gain_Region gain = Layout_Gain_Region(work_area, n);
    const Filter_Region filter = Layout_Filter_Region(gain.end, n);
    if (clip_mode == 0) {
        Compute_Envelope(n, in_i, in_q, filter.envelope);
        Clip_Components(n, filter.envelope, in_i, in_q, out_i, out_q, clip_ratio);
        return 0;
    }
    // The shaping filter refuses an empty waveform.
    if (n < 1) return 1;

    // The steps of mode 1 on fewer arrays: each pass forms the envelope
    // afresh from the samples (the same values every time) instead of
    // keeping it, the clipped and filtered envelopes live in the envelope
    // position and envelope scratch arrays until the shaped samples
    // replace them, and the output filters read those and write the
    // outputs directly. The envelope, phase, clipped, filtered and gain
    // index arrays stay untouched. Every value is computed as by the
    // separate steps.
    const Input_Scan input = Scan_Input(n, in_i, in_q);
    double* const clipped = gain.position;
    double* const filtered = gain.envelope_scratch;
    const Envelope_Stats clipped_stats = Clip_And_Measure(n, in_i, in_q, clipped, clip_ratio * input.stats.peak);
    // The filter refuses waveforms shorter than half its length; its
    // output would then be stale memory, so the pass fails instead.
    if (Filter_Shaping(n, clipped, filtered, filter.taps) != 0) return 1;
    const Envelope_Stats filtered_stats = Envelope_Statistics(n, filtered);
    const double scale = Knee_Scale(clipped_stats.sum_of_squares, filtered_stats.sum_of_squares, input.stats.peak,
                                    clipped_stats.crest, clip_ratio);
    Fill_Gain_Table_Parallel(gain.gain_table, scale);
    double* const shaped_i = gain.envelope_scratch;
    double* const shaped_q = gain.position;
    if (!Shape_Samples(n, in_i, in_q, input.hi, input.lo, gain.gain_table, shaped_i, shaped_q)) return 1;
    Filter_Shaping(n, shaped_i, out_i, filter.taps);
    Filter_Shaping(n, shaped_q, out_q, filter.taps);
    return 0;
}

}  // namespace oskel
