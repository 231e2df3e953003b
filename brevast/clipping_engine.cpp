#include "brevast/clipping_engine.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "signal_library/fir_filtering.h"
#include "signal_library/offset_binary.h"
#include "support/checked_arithmetic.h"

namespace oskel {

void Compute_Envelope(int32_t n, const double* i_values, const double* q_values, double* envelope) {
    for (int32_t k = 0; k < n; ++k) envelope[k] = std::sqrt(i_values[k] * i_values[k] + q_values[k] * q_values[k]);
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
    return s * (1.15 * clip_ratio);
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

int32_t Clip_And_Filter(void* work_area, int32_t n, double clip_ratio, const double* in_i, const double* in_q,
                        double* out_i, double* out_q, int32_t clip_mode) {
    const Gain_Region gain = Layout_Gain_Region(work_area, n);
    const Filter_Region filter = Layout_Filter_Region(gain.end, n);
    Compute_Envelope(n, in_i, in_q, filter.envelope);
    const Envelope_Stats input = Envelope_Statistics(n, filter.envelope);
    if (clip_mode == 0) {
        Clip_Components(n, filter.envelope, in_i, in_q, out_i, out_q, clip_ratio);
        return 0;
    }

    Clip_Envelope(n, filter.envelope, filter.clipped, clip_ratio);
    const Envelope_Stats clipped = Envelope_Statistics(n, filter.clipped);
    // The filter refuses waveforms shorter than half its length; its
    // output would then be stale memory, so the pass fails instead.
    if (Filter_Shaping(n, filter.clipped, filter.filtered, filter.taps) != 0) return 1;
    const Envelope_Stats filtered = Envelope_Statistics(n, filter.filtered);
    const double scale =
        Knee_Scale(clipped.sum_of_squares, filtered.sum_of_squares, input.peak, clipped.crest, clip_ratio);
    if (Apply_Gain_Curve(n, in_i, in_q, out_i, out_q, scale, gain) != 0) return 1;

    const size_t bytes = static_cast<size_t>(n) * sizeof(double);
    Filter_Shaping(n, out_i, gain.envelope_scratch, filter.taps);
    std::memcpy(out_i, gain.envelope_scratch, bytes);
    Filter_Shaping(n, out_q, gain.envelope_scratch, filter.taps);
    std::memcpy(out_q, gain.envelope_scratch, bytes);
    return 0;
}

}  // namespace oskel
