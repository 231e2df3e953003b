/*
 * Computes symmetric filter taps from closed-form pulse shapes, and rescales or windows tap
 * arrays. Each design routine checks its arguments, then gives Fill_Symmetric a centre value and a
 * function for the taps before the centre. The designs are not scaled to unit sum; Normalise_Taps
 * does that separately. Windowing changes the sum, so a filter that needs both must be windowed
 * first and normalised afterwards.
 */
#include "signal_library/pulse_shaping.h"

#include <cmath>
#include <numbers>

namespace oskel {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoOverPi = 2.0 * std::numbers::inv_pi;  // 0.6366197723675814

bool In_Range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

// Fills the first half of a symmetric design through tap(k) and mirrors it;
// odd lengths get their centre tap separately.
template <class Tap>
void Fill_Symmetric(int32_t count, double centre, Tap tap, double* taps) {
    // The cosine pulse formulas divide by t, which is 0 at the centre, so callers supply the limit
    // there. The loop never reaches t = 0: 5 taps evaluate k = 0 and 1 around centre 2, and 4 taps
    // around 1.5.
    if (count % 2 == 1) taps[(count - 1) / 2] = centre;
    for (int32_t k = 0; k < count / 2; ++k) {
        const double value = tap(k);
        taps[k] = value;
        taps[count - 1 - k] = value;
    }
}

}  // namespace

int32_t Design_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps) {
    if (taps_count < 4 || taps_count > 2561) return 1;
    if (samples_per_symbol == 0) return 2;
    if (!In_Range(rolloff, 0.01, 0.99)) return 3;
    const double m = (taps_count - 1) / 2.0;
    const double a = rolloff;
    Fill_Symmetric(
        taps_count, 1.0,
        [&](int32_t k) {
            const double t = (k - m) / samples_per_symbol;
            // The band around 0 also catches a rounded zero. With 9 taps, 4 samples per symbol and
            // roll-off 0.5, k = 0 gives t = -1 and den = 0.
            const double den = 1.0 - (4.0 * a * t) * (a * t);
            // At t = +-1/(2 alpha) the general formula is 0/0.
            if (den > -1e-10 && den < 1e-10) return (a / 2.0) * std::sin(kPi / (2.0 * a));
            const double sinc = std::sin(kPi * t) / (kPi * t);
            // Every factor is even in t, so the sign of samples_per_symbol does not matter and
            // mirroring is exact.
            return sinc * std::cos(kPi * a * t) / den;
        },
        taps);
    return 0;
}

int32_t Design_Root_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps) {
    if (taps_count < 4 || taps_count > 2561) return 1;
    if (samples_per_symbol < 4 || samples_per_symbol > 128) return 2;
    if (!In_Range(rolloff, 0.01, 0.99)) return 3;
    const double m = (taps_count - 1) / 2.0;
    const double a = rolloff;
    Fill_Symmetric(
        taps_count, 1.0 - a + 4.0 * a / kPi,
        [&](int32_t k) {
            const double t = (k - m) / samples_per_symbol;
            const double den = 1.0 - 16.0 * a * a * t * t;
            // At t = +-1/(4 alpha) the general formula is 0/0.
            if (den > -1e-10 && den < 1e-10) {
                // Limit of the general formula; roll-off 0.25 needs it at t = -1, one symbol
                // before the centre.
                const double theta = kPi * (1.0 - a) / (4.0 * a);
                return a * (std::cos(theta) + kTwoOverPi * std::sin(theta));
            }
            return (std::sin(kPi * (1.0 - a) * t) + 4.0 * a * t * std::cos(kPi * (1.0 + a) * t)) / (kPi * t * den);
        },
        taps);
    return 0;
}

int32_t Design_Gaussian(int32_t taps_count, int32_t samples_per_symbol, double bt, double* taps) {
    if (taps_count < 4 || taps_count > 5121) return 1;
    if (samples_per_symbol < 4 || samples_per_symbol > 256) return 2;
    if (!In_Range(bt, 0.1, 10.0)) return 3;
    // The deviation is in symbol periods: BT 0.5 gives about 0.265. The factor s * s in d converts
    // it to samples, the unit of offset.
    const double sigma = std::sqrt(std::log(2.0)) / (2.0 * kPi * bt);
    const double s = samples_per_symbol;
    const double d = 2.0 * sigma * sigma * s * s;
    const double k_norm = std::sqrt(2.0 * kPi) * sigma;
    const double m = (taps_count - 1) / 2.0;
    Fill_Symmetric(
        taps_count, 1.0 / k_norm,
        [&](int32_t k) {
            const double offset = k - m;
            return std::exp(-(offset * offset) / d) / k_norm;
        },
        taps);
    return 0;
}

int32_t Normalise_Taps(int32_t taps_count, const double* in, double* out) {
    if (taps_count < 4 || taps_count > 5121) return 1;
    double sum = 0.0;
    for (int32_t k = 0; k < taps_count; ++k) sum += in[k];
    // A NaN or infinite tap makes the sum non-finite, so it is caught here before out is written.
    if (sum == 0.0 || !std::isfinite(sum)) return 2;
    for (int32_t k = 0; k < taps_count; ++k) out[k] = in[k] / sum;
    return 0;
}

int32_t Apply_Window(int32_t taps_count, int32_t window_type, const double* in, double* out) {
    if (taps_count < 4 || taps_count > 2561) return 1;
    if (window_type < 0 || window_type > 2) return 2;
    // All three windows weigh the centre by 1, so an odd length's middle tap is copied without
    // rounding.
    if (taps_count % 2 == 1) out[(taps_count - 1) / 2] = in[(taps_count - 1) / 2];
    for (int32_t k = 0; k < taps_count / 2; ++k) {
        const double x = k * 2.0 * kPi / (taps_count - 1);
        const double u = std::cos(x);
        double w = 0.0;
        switch (window_type) {
            case WINDOW_HAMMING: w = 0.54 - 0.46 * u; break;
            case WINDOW_HANN: w = 0.5 - 0.5 * u; break;
            // Blackman, since type 2 is the only value left after the check. It equals 0.42 - 0.5
            // cos(x) + 0.08 cos(2x), rewritten with cos(2x) = 2 u * u - 1 to need just one cosine.
            default: w = 0.34 - u * (0.5 - 0.16 * u); break;
        }
        out[k] = w * in[k];
        out[taps_count - 1 - k] = w * in[taps_count - 1 - k];
    }
    return 0;
}

}  // namespace oskel
