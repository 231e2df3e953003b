/*
 * Draws uniform deviates from a multiplicative generator shuffled through a table, turns pairs of
 * them into normal deviates, and scales noise arrays to a wanted level. Control runs from
 * Fill_Gaussian_Noise through Gaussian_Pair and Uniform_Deviate to Step. The generator's position
 * is split between the caller's seed and the shared state here, so both must carry on for a
 * sequence to continue. The scaling routines draw nothing: they measure RMS values and apply one
 * common factor.
 */
#include "signal_library/gaussian_noise.h"

#include <cmath>

namespace oskel {

namespace {

constexpr int32_t kMultiplier = 16807;
constexpr int32_t kModulus = 2147483647;  // 2^31 - 1
constexpr int32_t kQuotient = 127773;     // modulus div multiplier
constexpr int32_t kRemainder = 2836;      // modulus mod multiplier
constexpr int32_t kTableSize = 32;
// Maps a carried value of 1 .. 2147483646 to a table slot: the largest divided by 67108864
// truncates to 31, the last slot.
constexpr int32_t kDivisor = 1 + (kModulus - 1) / kTableSize;  // 67108864
constexpr double kScale = 4.656612875245797e-10;
constexpr double kMaximum = 0.99999988;

// The generator's shared state: plain data, constant-initialised.
struct Uniform_State {
    int32_t carried;
    int32_t table[kTableSize];
};
// A carried value of 0 marks an uninitialised generator; Step never yields 0 from a seed in 1 ..
// modulus - 1, because the modulus is prime.
Uniform_State state = {0, {}};

// One step of the generator by Schrage's method: every product stays below
// the modulus, so nothing overflows.
int32_t Step(int32_t seed) {
    // Seed 127773 gives k = 1 and remainder 0, so next is -2836 and the correction makes it
    // 2147480811, exactly 16807 * 127773.
    const int32_t k = seed / kQuotient;
    int32_t next = kMultiplier * (seed - k * kQuotient) - kRemainder * k;
    if (next < 0) next += kModulus;
    return next;
}

// RMS of the complex magnitude, not of one component: constant I = 3 and Q = 4 give 5.
double Rms(int32_t count, const double* i_values, const double* q_values) {
    double sum = 0.0;
    for (int32_t k = 0; k < count; ++k) sum += i_values[k] * i_values[k] + q_values[k] * q_values[k];
    return std::sqrt(sum / count);
}

bool In_Range(double v, double lo, double hi) { return v >= lo && v <= hi; }

void Scale_Into(int32_t count, const double* in_i, const double* in_q, double scale, double* out_i, double* out_q) {
    for (int32_t k = 0; k < count; ++k) {
        out_i[k] = scale * in_i[k];
        out_q[k] = scale * in_q[k];
    }
}

}  // namespace

double Uniform_Deviate(int32_t* seed) {
    if (*seed <= 0 || state.carried == 0) {
        // The seed's magnitude, brought into 1 .. modulus - 1 (the negation
        // of the most negative seeds would not fit or would be the modulus).
        int64_t start = -static_cast<int64_t>(*seed);
        if (start < 1) start = 1;
        start %= kModulus;
        if (start == 0) start = 1;
        int32_t s = static_cast<int32_t>(start);
        // The first eight of the forty steps (j = 39 .. 32) only warm the generator up; the rest
        // fill the table from slot 31 down to 0. The seed written back is positive, so the next
        // call does not initialise again.
        for (int32_t j = kTableSize + 7; j >= 0; --j) {
            s = Step(s);
            if (j < kTableSize) state.table[j] = s;
        }
        state.carried = state.table[0];
        *seed = s;
    }
    // A seed at or beyond the modulus is no state of the generator; taking
    // it modulo keeps every product in range.
    int32_t s = *seed % kModulus;
    s = Step(s);
    *seed = s;
    // The previous output picks the slot, the slot's content becomes the new output, and the fresh
    // step refills it. A carried value of 134217728 selects slot 2.
    const int32_t j = state.carried / kDivisor;
    state.carried = state.table[j];
    state.table[j] = s;
    const double result = kScale * state.carried;
    return result > kMaximum ? kMaximum : result;
}

int32_t Uniform_Carried_Value() { return state.carried; }

void Gaussian_Pair(double* first, double* second, int32_t* seed) {
    double p = 0.0, q = 0.0, s = 0.0;
    // Redraws until the point lies inside the unit circle and off its centre, so log(s) is
    // negative and finite and the root is real. Deviates 0.5 and 0.5 give s = 0 and are rejected.
    // The number of draws per pair therefore varies.
    do {
        const double u1 = Uniform_Deviate(seed);
        const double u2 = Uniform_Deviate(seed);
        p = 2.0 * u1 - 1.0;
        q = 2.0 * u2 - 1.0;
        s = p * p + q * q;
    } while (s >= 1.0 || s <= 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    *first = p * f;
    *second = q * f;
}

int32_t Fill_Gaussian_Noise(int32_t count, int32_t* seed, double* i_values, double* q_values) {
    if (count < 24 || count > 4194304) return 1;
    for (int32_t k = 0; k < count; ++k) Gaussian_Pair(&i_values[k], &q_values[k], seed);
    return 0;
}

int32_t Scale_Noise_To_Signal(int32_t count, const double* signal_i, const double* signal_q, const double* noise_i,
                              const double* noise_q, double ratio_db, double factor, int32_t divisor, double* out_i,
                              double* out_q) {
    if (count < 24 || count > 4194304) return 1;
    if (!In_Range(ratio_db, -3.0, 80.0)) return 2;
    if (!In_Range(factor, 1.0, 2.0)) return 3;
    if (divisor < 1 || divisor > 8192) return 4;
    const double rms_signal = Rms(count, signal_i, signal_q);
    const double rms_noise = Rms(count, noise_i, noise_q);
    // The negated comparison also catches a NaN RMS, before it is used as a divisor.
    if (!(rms_noise > 0.0) || !std::isfinite(rms_noise)) return 5;
    // With 20 dB, signal RMS 2, noise RMS 1, factor 2 and divisor 4 the scale is 0.1 * 2 * 0.5 =
    // 0.1.
    const double scale = std::pow(10.0, -ratio_db / 20.0) * (rms_signal / rms_noise) * (factor / divisor);
    Scale_Into(count, noise_i, noise_q, scale, out_i, out_q);
    return 0;
}

int32_t Scale_Noise_To_Carriers(int32_t count, const double* noise_i, const double* noise_q, int32_t level_count,
                                const double* levels, double ratio_db, double factor, double* out_i, double* out_q) {
    if (count != CARRIER_FRAME_LENGTH) return 1;
    if (level_count < 1 || level_count > 4) return 2;
    if (!In_Range(ratio_db, -3.0, 80.0)) return 3;
    if (!In_Range(factor, 1.0, 2.0)) return 4;
    double sum = 0.0;
    for (int32_t k = 0; k < level_count; ++k) sum += levels[k] * levels[k];
    // Levels add as powers: 3 and 4 give a reference of 5.
    const double reference = std::sqrt(sum);
    const double rms = Rms(count, noise_i, noise_q);
    if (!(rms > 0.0) || !std::isfinite(rms)) return 5;
    const double scale = std::pow(10.0, -ratio_db / 20.0) * (reference / (rms / factor));
    Scale_Into(count, noise_i, noise_q, scale, out_i, out_q);
    return 0;
}

}  // namespace oskel
