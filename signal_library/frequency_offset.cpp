/*
 * Rotates each I/Q sample by a phase that grows with its index, which shifts the spectrum. Both
 * routines pass count, fs and sign through Check first and return its status before touching an
 * array. One takes the rotation's cosine and sine straight from the Phasor recurrence; the other
 * uses a Phasor only for the sinusoidal part of the phase and evaluates cosine and sine itself.
 */
#include "signal_library/frequency_offset.h"

#include <cmath>

#include "signal_library/phasor.h"

namespace oskel {

namespace {

int32_t Check(int32_t count, double fs, int32_t sign) {
    if (count < 24 || count > 4194304) return 1;
    // The negated form also rejects NaN, which fails both comparisons.
    if (!(fs > 0.0 && fs <= 200000000.0)) return 2;
    if (sign != 1 && sign != -1) return 3;
    return 0;
}

}  // namespace

int32_t Offset_Frequency(int32_t count, const double* in_i, const double* in_q, double freq, double fs, int32_t sign,
                         double* out_i, double* out_q) {
    const int32_t status = Check(count, fs, sign);
    if (status != 0) return status;
    const double step = TWO_PI * freq / fs;
    Phasor phasor(step);
    out_i[0] = in_i[0];
    out_q[0] = in_q[0];
    // Sample 0 has phase 0 and is copied, so advancing first gives angle k * step at sample k.
    for (int32_t k = 1; k < count; ++k) {
        phasor.Advance();
        const double y = sign * phasor.y();
        const double i = in_i[k];
        const double q = in_q[k];
        out_i[k] = phasor.x() * i + y * q;
        out_q[k] = -y * i + phasor.x() * q;
    }
    return 0;
}

int32_t Offset_Frequency_With_FM(int32_t count, const double* in_i, const double* in_q, double freq, double fs,
                                 int32_t sign, double deviation, double mod_freq, double* out_i, double* out_q) {
    int32_t status = Check(count, fs, sign);
    if (status == 0 && (mod_freq == 0.0 || std::isnan(mod_freq))) status = 4;
    if (status != 0) return status;
    const double omega = TWO_PI * freq / fs;
    const double mod_step = TWO_PI * mod_freq / fs;
    // Peak phase swing in radians: deviation 1000 and mod_freq 500 give 2.
    const double beta = deviation / mod_freq;
    Phasor modulation(mod_step);
    out_i[0] = in_i[0];
    out_q[0] = in_q[0];
    for (int32_t k = 1; k < count; ++k) {
        modulation.Advance();
        const double phi = omega * k + beta * modulation.y();
        const double u = std::cos(phi);
        const double w = sign * std::sin(phi);
        const double i = in_i[k];
        const double q = in_q[k];
        out_i[k] = u * i + w * q;
        out_q[k] = -w * i + u * q;
    }
    return 0;
}

}  // namespace oskel
