// Frequency responses of symmetric tap sets, evaluated directly from the
// taps, and the closed-form spectrum of the raised cosine, for the tests of
// the filter designs. Frequencies are in cycles per sample, 0 to 1/2.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace oskel_test {

// A(f) = sum_k h[k] cos(2 pi f (k - m)), m = (count - 1) / 2: the transform
// of a symmetric tap set with its linear phase removed, so a real amplitude
// whose sign shows where the response turns over.
inline double Zero_Phase_Response(const double* taps, int count, double f) {
    const double m = (count - 1) / 2.0;
    double sum = 0.0;
    for (int k = 0; k < count; ++k) sum += taps[k] * std::cos(2.0 * std::numbers::pi * f * (k - m));
    return sum;
}

// The raised cosine's spectrum for S samples per symbol and roll-off a,
// 1 at d.c.: flat up to (1 - a) / (2S), 0 from (1 + a) / (2S), and half a
// cosine period between, through 1/2 at the symbol-rate edge 1 / (2S).
inline double Raised_Cosine_Spectrum(double f, double samples_per_symbol, double rolloff) {
    const double s = samples_per_symbol;
    const double pass_edge = (1.0 - rolloff) / (2.0 * s);
    const double stop_edge = (1.0 + rolloff) / (2.0 * s);
    f = std::fabs(f);
    if (f <= pass_edge) return 1.0;
    if (f >= stop_edge) return 0.0;
    return 0.5 * (1.0 + std::cos(std::numbers::pi * s / rolloff * (f - pass_edge)));
}

// The largest distance of A(f) / gain from the raised-cosine spectrum in
// each of its three bands, over an even grid of 2001 frequencies from 0 to
// 1/2, and the response at the symbol-rate edge.
struct Raised_Cosine_Fit {
    double passband = 0.0;    // max |A/gain - 1| up to (1 - a) / (2S)
    double transition = 0.0;  // max |A/gain - closed form| between the band edges
    double stopband = 0.0;    // max |A/gain| from (1 + a) / (2S)
    double edge = 0.0;        // A(1 / (2S)) / gain, 1/2 (-6 dB) for a raised cosine
};

inline Raised_Cosine_Fit Fit_Raised_Cosine(const double* taps, int count, double gain, double samples_per_symbol,
                                           double rolloff) {
    Raised_Cosine_Fit fit;
    const double pass_edge = (1.0 - rolloff) / (2.0 * samples_per_symbol);
    const double stop_edge = (1.0 + rolloff) / (2.0 * samples_per_symbol);
    for (int i = 0; i <= 2000; ++i) {
        const double f = 0.5 * i / 2000;
        const double error = std::fabs(Zero_Phase_Response(taps, count, f) / gain -
                                       Raised_Cosine_Spectrum(f, samples_per_symbol, rolloff));
        double& band = f <= pass_edge ? fit.passband : f >= stop_edge ? fit.stopband : fit.transition;
        band = std::max(band, error);
    }
    fit.edge = Zero_Phase_Response(taps, count, 1.0 / (2.0 * samples_per_symbol)) / gain;
    return fit;
}

}  // namespace oskel_test
