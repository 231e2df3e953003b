#include "oskel/quality.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "signal_library/fft.h"

namespace oskel::api {
namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

struct Wave {
    std::vector<double> i, q;
    explicit Wave(size_t n = 0) : i(n, 0.0), q(n, 0.0) {}
    size_t size() const { return i.size(); }
    cd at(size_t k) const { return {i[k], q[k]}; }
    void set(size_t k, cd v) {
        i[k] = v.real();
        q[k] = v.imag();
    }
};

// Complex Gaussian noise of mean power 'power' from a fixed seed.
Wave Noise(size_t n, double power, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, std::sqrt(power / 2));
    Wave w(n);
    for (size_t k = 0; k < n; ++k) w.set(k, {normal(rng), normal(rng)});
    return w;
}

// A sum of complex tones: amplitude a at frequency f (Hz), random phases
// (or all starting at phase 0 for seed 0).
Wave Tones(size_t n, double fs, const std::vector<std::pair<double, double>>& tones, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2 * kPi);
    Wave w(n);
    for (const auto& [f, a] : tones) {
        const double p = seed == 0 ? 0.0 : phase(rng);
        for (size_t k = 0; k < n; ++k) {
            w.set(k, w.at(k) + std::polar(a, 2 * kPi * f * static_cast<double>(k) / fs + p));
        }
    }
    return w;
}

// Tones at every bin of the grid fs/n with |f| < half_width, random
// phases, amplitude 'amplitude(f)'; n a power of two. The inverse transform
// only builds the fixture: every expectation is a closed form.
template <class Amplitude>
Wave Band(size_t n, double fs, double half_width, unsigned seed, Amplitude amplitude) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2 * kPi);
    Wave w(n);
    const double df = fs / static_cast<double>(n);
    for (size_t k = 0; k < n; ++k) {
        const double f = (k < n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n)) * df;
        if (std::abs(f) >= half_width) continue;
        // The inverse divides by n: n x the amplitude gives the tone itself.
        w.set(k, std::polar(amplitude(f) * static_cast<double>(n), phase(rng)));
    }
    EXPECT_EQ(Fft_Transform_Radix2(static_cast<int32_t>(n), w.i.data(), w.q.data(), FFT_INVERSE), 0);
    return w;
}

// A flat band of total power 'power'.
Wave Flat_Band(size_t n, double fs, double half_width, double power, unsigned seed) {
    const double df = fs / static_cast<double>(n);
    const double tones = 2 * std::ceil(half_width / df) - 1;
    return Band(n, fs, half_width, seed, [&](double) { return std::sqrt(power / tones); });
}

// ---- PAPR and the 1e-4 level ----------------------------------------------

TEST(PowerFigures, PaprMatchesClosedForms) {
    const double fs = 1e6;
    const size_t n = 4096;
    Wave impulse(n);
    impulse.set(17, {3.0, -4.0});
    Wave cosine(n);
    for (size_t k = 0; k < n; ++k) cosine.i[k] = std::cos(2 * kPi * 64 * static_cast<double>(k) / n);
    struct Case {
        const char* name;
        Wave wave;
        double envelope_db, i_db, q_db;
    } cases[] = {
        // |e^{jwn}|^2 = 1 everywhere; cos^2 peaks at twice its mean.
        {"complex tone", Tones(n, fs, {{fs * 64 / n, 2.0}}, 0), 0.0, 10 * std::log10(2.0), 10 * std::log10(2.0)},
        // Two equal tones on the grid from phase 0: the envelope and I peak at
        // 4 a^2 at sample 0 over means of 2 a^2 and a^2; Q is computed directly.
        {"two tones", Tones(n, fs, {{fs * 64 / n, 1.0}, {fs * 80 / n, 1.0}}, 0), 10 * std::log10(2.0),
         10 * std::log10(4.0), NAN},
        {"impulse", impulse, 10 * std::log10(4096.0), 10 * std::log10(4096.0), 10 * std::log10(4096.0)},
        {"real cosine", cosine, 10 * std::log10(2.0), 10 * std::log10(2.0), 0.0},
    };
    for (const Case& c : cases) {
        Power_Figures f;
        ASSERT_FALSE(Measure_Power_Figures(c.wave.i, c.wave.q, &f)) << c.name;
        EXPECT_TRUE(f.has_power) << c.name;
        EXPECT_NEAR(f.papr.complex_envelope, c.envelope_db, 1e-3) << c.name;
        EXPECT_NEAR(f.papr.in_phase, c.i_db, 1e-3) << c.name;
        double q_db = c.q_db;
        if (std::isnan(q_db)) {
            double peak = 0, sum = 0;
            for (double v : c.wave.q) {
                peak = std::max(peak, v * v);
                sum += v * v;
            }
            q_db = 10 * std::log10(peak / (sum / static_cast<double>(n)));
        }
        EXPECT_NEAR(f.papr.quadrature, q_db, 1e-3) << c.name;
        EXPECT_NEAR(Envelope_Papr_Db(c.wave.i, c.wave.q), c.envelope_db, 1e-3) << c.name;
    }
}

TEST(PowerFigures, QuotedLevelCountsSamplesStrictlyAbove) {
    // 20000 samples: k = floor(1e-4 x 20000) = 2, so the level is the third
    // largest power, and exactly 2 samples (1e-4) lie strictly above it.
    const size_t n = 20000;
    Wave w(n);
    for (size_t k = 0; k < n; ++k) w.i[k] = 1.0;
    w.i[10] = 10.0;           // power 100
    w.q[20] = 10.0;           // 1 + 100
    w.i[30] = std::sqrt(50);  // 50
    const double mean = (n - 3 + 100 + 101 + 50) / static_cast<double>(n);
    Power_Figures f;
    ASSERT_FALSE(Measure_Power_Figures(w.i, w.q, &f));
    EXPECT_NEAR(f.mean_power, mean, 1e-12);
    EXPECT_NEAR(f.level_1e4_db, 10 * std::log10(50 / mean), 1e-9);
    EXPECT_NEAR(f.papr.complex_envelope, 10 * std::log10(101 / mean), 1e-9);
    // Below 10000 samples k is 0: the level is the peak.
    Wave short_wave(5000);
    short_wave.i.assign(5000, 1.0);
    short_wave.i[7] = 3.0;
    ASSERT_FALSE(Measure_Power_Figures(short_wave.i, short_wave.q, &f));
    EXPECT_NEAR(f.level_1e4_db, f.papr.complex_envelope, 1e-12);
}

TEST(PowerFigures, ComplexGaussianNoiseFollowsTheExponentialLaw) {
    // P(|z|^2 > x mean) = e^-x, so the 1e-4 level is ln(1e4) = 9.21 x the mean, 9.64 dB.
    const size_t n = 1 << 20;
    const Wave w = Noise(n, 3.0, 7);
    Power_Figures f;
    Ccdf_Curve ccdf;
    ASSERT_FALSE(Measure_Power_Figures(w.i, w.q, &f, &ccdf));
    // About 105 samples above the level: the count's spread of 10 % moves the
    // level by ln(1.1) / 9.21, 0.045 dB.
    EXPECT_NEAR(f.level_1e4_db, 10 * std::log10(std::log(1e4)), 0.15);
    ASSERT_FALSE(ccdf.level_db.empty());
    EXPECT_DOUBLE_EQ(ccdf.level_db.front(), 0.0);
    EXPECT_EQ(ccdf.probability.back(), 0.0);
    for (size_t k = 0; k < ccdf.level_db.size(); ++k) {
        const double x = std::pow(10.0, ccdf.level_db[k] / 10);
        const double p = std::exp(-x);
        if (p < 1e-4) break;
        // Five binomial standard deviations, plus the mean's own spread.
        const double sigma = std::sqrt(p * (1 - p) / n) + p * x * 2.0 / std::sqrt(static_cast<double>(n));
        EXPECT_NEAR(ccdf.probability[k], p, 5 * sigma) << ccdf.level_db[k] << " dB";
    }
}

// ---- EVM ------------------------------------------------------------------

TEST(Evm, NoiseAtMinus30DbAfterAComplexGain) {
    const size_t n = 1 << 16;
    const Wave x = Noise(n, 1.0, 11);
    const Wave noise = Noise(n, 1.0, 12);
    struct Case {
        cd gain;
        double snr_db;
    } cases[] = {{{1.0, 0.0}, 30.0}, {std::polar(0.7, 0.3), 30.0}, {std::polar(1e-3, -2.0), 20.0}};
    for (const Case& c : cases) {
        // Noise scaled to snr_db below the power of g x.
        double px = 0, pn = 0;
        for (size_t k = 0; k < n; ++k) {
            px += std::norm(c.gain * x.at(k));
            pn += std::norm(noise.at(k));
        }
        const double scale = std::sqrt(px / pn * std::pow(10.0, -c.snr_db / 10));
        Wave y(n);
        for (size_t k = 0; k < n; ++k) y.set(k, c.gain * x.at(k) + scale * noise.at(k));
        Evm_Figures e;
        ASSERT_FALSE(Measure_Evm(x.i, x.q, y.i, y.q, &e));
        ASSERT_TRUE(e.defined);
        // The fit removes only the noise's chance correlation with x, of order 1/sqrt(n).
        const double expected = 100 * std::pow(10.0, -c.snr_db / 20);
        EXPECT_NEAR(e.rms_percent, expected, expected * 0.01) << c.snr_db;
        EXPECT_NEAR(e.rms_db, -c.snr_db, 0.1);
        EXPECT_NEAR(e.gain_re, c.gain.real(), 0.01 * std::abs(c.gain));
        EXPECT_NEAR(e.gain_im, c.gain.imag(), 0.01 * std::abs(c.gain));
        EXPECT_GT(e.peak_percent, e.rms_percent * 3);
    }
}

TEST(Evm, OneDisturbedSampleGivesItsPeakAndRms) {
    // A unit tone with 0.1 j added to one sample: the fitted gain moves by
    // only 0.1 / n, so the error is 0.1 there and about 0 elsewhere.
    const size_t n = 1024;
    const Wave x = Tones(n, 1.0, {{0.125, 1.0}}, 3);
    Wave y = x;
    y.set(5, x.at(5) + cd(0, 0.1));
    Evm_Figures e;
    ASSERT_FALSE(Measure_Evm(x.i, x.q, y.i, y.q, &e));
    // Exactly: the fit takes g = 1 + 0.1 j conj(x5) / n, leaving 0.1 (1 - 1/n)
    // at sample 5, over an RMS of |g|.
    const cd g = 1.0 + cd(0, 0.1) * std::conj(x.at(5)) / static_cast<double>(n);
    EXPECT_NEAR(e.gain_re, g.real(), 1e-12);
    EXPECT_NEAR(e.gain_im, g.imag(), 1e-12);
    EXPECT_NEAR(e.peak_percent, 10.0 * (1 - 1.0 / n) / std::abs(g), 1e-6);
    EXPECT_NEAR(e.rms_percent, 10.0 / std::sqrt(1024.0), 0.001);
    // Identical waveforms: no error, defined, 0 dB by convention.
    ASSERT_FALSE(Measure_Evm(x.i, x.q, x.i, x.q, &e));
    EXPECT_TRUE(e.defined);
    EXPECT_EQ(e.rms_percent, 0.0);
    EXPECT_EQ(e.rms_db, 0.0);
    EXPECT_NEAR(e.gain_re, 1.0, 1e-12);
}

TEST(Evm, InBandCountsOnlyTheErrorInsideTheChannels) {
    // The input: a band in the channel plus a tone outside it at -20 dB.
    // An output without the tone has whole-band error but none in band;
    // noise in band at -30 dB of the in-band power shows as 3.16 %.
    const double fs = 30.72e6;
    const size_t n = 1 << 15;
    const double df = fs / static_cast<double>(n);
    const Wave band = Flat_Band(n, fs, 4e6, 1.0, 81);
    const Wave tone = Tones(n, fs, {{std::round(9e6 / df) * df, 0.1}}, 82);
    Wave in(n);
    for (size_t k = 0; k < n; ++k) in.set(k, band.at(k) + tone.at(k));
    Quality_Options options;
    options.sampling_freq = fs;
    options.channels = {{0.0, 8e6}};
    Quality q;
    ASSERT_FALSE(Measure_Quality(in.i, in.q, band.i, band.q, options, &q));
    EXPECT_NEAR(q.evm.rms_percent, 10.0, 0.01);  // the tone, 0.01 of the power
    ASSERT_TRUE(q.in_band_evm_percent.has_value());
    EXPECT_LT(*q.in_band_evm_percent, 1e-9);

    const Wave noise = Band(n, fs, 4e6, 83, [&](double) { return std::sqrt(1e-3 / (8e6 / df)); });
    Wave noisy = band;
    for (size_t k = 0; k < n; ++k) noisy.set(k, band.at(k) + noise.at(k));
    ASSERT_FALSE(Measure_Quality(in.i, in.q, noisy.i, noisy.q, options, &q));
    EXPECT_NEAR(*q.in_band_evm_percent, 100 * std::sqrt(1e-3), 0.05);
    // No channels: no in-band figure.
    options.channels.clear();
    ASSERT_FALSE(Measure_Quality(in.i, in.q, noisy.i, noisy.q, options, &q));
    EXPECT_FALSE(q.in_band_evm_percent.has_value());
}

// ---- spectrum, ACLR, flatness ---------------------------------------------

TEST(WelchPsd, ToneAndNoiseDensities) {
    const double fs = 30.72e6;
    const size_t n = 1 << 15;
    // A tone's power sums to its amplitude squared whatever its frequency;
    // white noise of power s has density s / fs.
    const Wave tone = Tones(n, fs, {{1.234e6, 0.5}}, 4);
    Psd psd;
    ASSERT_FALSE(Welch_Psd(tone.i, tone.q, fs, 1024, &psd));
    ASSERT_EQ(psd.freq.size(), 1024u);
    EXPECT_EQ(psd.segment, 1024);
    EXPECT_EQ(psd.segments, static_cast<int32_t>(2 * n / 1024 - 1));
    EXPECT_DOUBLE_EQ(psd.freq.front(), -fs / 2);
    EXPECT_DOUBLE_EQ(psd.freq[1] - psd.freq[0], fs / 1024);
    EXPECT_NEAR(Band_Power(psd, -fs / 2, fs / 2), 0.25, 1e-12);
    EXPECT_NEAR(Band_Power(psd, 1.0e6, 1.5e6), 0.25, 0.25 * 1e-4);
    size_t peak = 0;
    for (size_t k = 0; k < psd.density.size(); ++k) {
        if (psd.density[k] > psd.density[peak]) peak = k;
    }
    EXPECT_NEAR(psd.freq[peak], 1.234e6, fs / 1024);

    const Wave noise = Noise(n, 2.0, 5);
    ASSERT_FALSE(Welch_Psd(noise.i, noise.q, fs, 256, &psd));
    double mean = 0;
    for (double d : psd.density) mean += d / static_cast<double>(psd.density.size());
    EXPECT_NEAR(mean * fs, 2.0, 0.05);
    // A segment longer than the waveform is cut to the largest power of two in it.
    ASSERT_FALSE(Welch_Psd(std::span(noise.i).first(100), std::span(noise.q).first(100), fs, 0, &psd));
    EXPECT_EQ(psd.segment, 64);
}

TEST(Aclr, TonesOfKnownPowerInTheAdjacentChannels) {
    const double fs = 61.44e6;
    const size_t n = 1 << 16;
    const Channel channel{0.0, 10e6};
    const Wave band = Flat_Band(n, fs, 4.5e6, 1.0, 21);
    struct Case {
        double tone_hz, tone_power;
        int adjacent;  // index into the -2, -1, +1, +2 adjacent channels
    } cases[] = {
        {10.0e6, 1e-3, 2},
        {-9.0e6, 1e-4, 1},
        {20.0e6, 1e-5, 3},
        {-18.5e6, 1e-2, 0},
    };
    for (const Case& c : cases) {
        Wave out = band;
        // On the grid fs / n: a tone the looped waveform carries whole.
        const double df = fs / static_cast<double>(n);
        const Wave tone = Tones(n, fs, {{std::round(c.tone_hz / df) * df, std::sqrt(c.tone_power)}}, 22);
        for (size_t k = 0; k < n; ++k) out.set(k, out.at(k) + tone.at(k));
        Quality_Options options;
        options.sampling_freq = fs;
        options.channels = {channel};
        Quality quality;
        ASSERT_FALSE(Measure_Quality(band.i, band.q, out.i, out.q, options, &quality));
        ASSERT_EQ(quality.channels.size(), 1u);
        const Channel_Figures& cf = quality.channels[0];
        for (int a = 0; a < 4; ++a) {
            EXPECT_DOUBLE_EQ(cf.adjacent[a].offset, (a < 2 ? a - 2 : a - 1) * 10e6);
            EXPECT_DOUBLE_EQ(cf.adjacent[a].coverage, 1.0);
            ASSERT_TRUE(cf.adjacent[a].output_dbc.has_value());
            ASSERT_TRUE(cf.adjacent[a].input_dbc.has_value());
            EXPECT_LT(*cf.adjacent[a].input_dbc, -80.0);
            if (a == c.adjacent) {
                EXPECT_NEAR(*cf.adjacent[a].output_dbc, 10 * std::log10(c.tone_power), 0.05) << c.tone_hz;
            } else {
                EXPECT_LT(*cf.adjacent[a].output_dbc, -80.0) << c.tone_hz << " adjacent " << a;
            }
        }
        ASSERT_TRUE(quality.worst_output_aclr_dbc.has_value());
        EXPECT_NEAR(*quality.worst_output_aclr_dbc, 10 * std::log10(c.tone_power), 0.05);
        ASSERT_TRUE(cf.input_power_db.has_value());
        EXPECT_NEAR(*cf.input_power_db, 0.0, 1e-3);
    }
}

TEST(Aclr, ABandFillingItsChannelLeaksNothingIntoTheNext) {
    // Tones on every grid frequency up to the channel edge: the looped
    // waveform has no power at all beyond it, and the figures say so
    // (a windowed estimate would spread the edge tones into the neighbours).
    const double fs = 30.72e6;
    const size_t n = 1 << 14;
    const Wave band = Flat_Band(n, fs, 5e6, 1.0, 23);
    Quality_Options options;
    options.sampling_freq = fs;
    options.channels = {{0.0, 10e6}};
    Quality quality;
    ASSERT_FALSE(Measure_Quality(band.i, band.q, band.i, band.q, options, &quality));
    for (const Adjacent_Channel& a : quality.channels[0].adjacent) {
        ASSERT_TRUE(a.output_dbc.has_value());
        EXPECT_LT(*a.output_dbc, -150.0) << a.offset;
    }
    ASSERT_TRUE(quality.in_band_evm_percent.has_value());
    EXPECT_LT(*quality.in_band_evm_percent, 1e-9);
}

TEST(Aclr, AdjacentChannelsAtTheBandEdgeOrOverAnotherChannel) {
    const double fs = 100e6;
    const size_t n = 1 << 14;
    const Wave band = Flat_Band(n, fs, 35e6, 1.0, 31);
    Quality_Options options;
    options.sampling_freq = fs;
    // Channel A [25, 45] MHz: +1 is [45, 65], a quarter inside; +2 is wholly outside.
    // Channel B [-30, -10]: its +1 [-10, 10] overlaps C, and C's -1 overlaps B.
    options.channels = {{35e6, 20e6}, {-20e6, 20e6}, {0.0, 20e6}};
    Quality quality;
    ASSERT_FALSE(Measure_Quality(band.i, band.q, band.i, band.q, options, &quality));
    // Each adjacent channel: is it measured, and how much of it lies in the band.
    const struct {
        bool measured[4];
        double coverage[4];
    } expected[] = {
        // A: -2 [-15, 5] and -1 [5, 25] overlap C (and B); +1 [45, 65]; +2 [65, 85] outside.
        {{false, false, true, false}, {1, 1, 0.25, 0}},
        // B: -2 [-70, -50] outside; -1 [-50, -30] touches B only; +1 is C; +2 [10, 30] overlaps A.
        {{false, true, false, false}, {0, 1, 1, 1}},
        // C: -2 [-50, -30]; -1 is B; +1 [10, 30] and +2 [30, 50] overlap A.
        {{true, false, false, false}, {1, 1, 1, 1}},
    };
    ASSERT_EQ(quality.channels.size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
        for (int a = 0; a < 4; ++a) {
            const Adjacent_Channel& adj = quality.channels[c].adjacent[a];
            EXPECT_EQ(adj.output_dbc.has_value(), expected[c].measured[a]) << c << " " << a;
            EXPECT_EQ(adj.input_dbc.has_value(), expected[c].measured[a]) << c << " " << a;
            EXPECT_NEAR(adj.coverage, expected[c].coverage[a], 1e-12) << c << " " << a;
        }
    }
}

TEST(ChannelEvm, EachChannelAmongOthersIsItsBandAlone) {
    // Noise with a different error in each part of the band: a channel's
    // own EVM among others (one of them across 0 Hz, between two) is the
    // in-band EVM of a measurement that names that channel alone.
    const double fs = 40e6;
    const size_t n = 20000;
    const Wave in = Noise(n, 1.0, 3);
    Wave out = in;
    const Wave error = Tones(n, fs, {{-12e6, 0.05}, {0.5e6, 0.2}, {11e6, 0.01}}, 9);
    for (size_t k = 0; k < n; ++k) out.set(k, out.at(k) * cd(0.8, 0.3) + error.at(k));
    const std::vector<Channel> channels = {{-12e6, 6e6}, {0.0, 4e6}, {11e6, 8e6}};
    Quality_Options options;
    options.sampling_freq = fs;
    options.channels = channels;
    Quality all;
    ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, options, &all));
    ASSERT_EQ(all.channels.size(), channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE(c);
        options.channels = {channels[c]};
        Quality alone;
        ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, options, &alone));
        ASSERT_TRUE(all.channels[c].evm_percent.has_value());
        ASSERT_TRUE(alone.in_band_evm_percent.has_value());
        EXPECT_EQ(*all.channels[c].evm_percent, *alone.in_band_evm_percent);
        EXPECT_EQ(*alone.channels[0].evm_percent, *alone.in_band_evm_percent);
    }
    // The tones differ in strength, so the channels' figures do too.
    EXPECT_GT(*all.channels[1].evm_percent, *all.channels[0].evm_percent);
    EXPECT_GT(*all.channels[0].evm_percent, *all.channels[2].evm_percent);
}

TEST(Flatness, AStepInTheOutputSpectrum) {
    const double fs = 30.72e6;
    const size_t n = 1 << 15;
    // A band to 5 MHz; the output doubles the amplitudes of the upper half
    // (and scales everything by 3): a 6.02 dB step.
    const Wave in = Band(n, fs, 5e6, 41, [](double) { return 1.0; });
    const Wave out = Band(n, fs, 5e6, 41, [](double f) { return f < 0 ? 3.0 : 6.0; });
    Quality_Options options;
    options.sampling_freq = fs;
    options.channels = {{0.0, 10e6}};
    options.psd_segment = 1024;
    Quality quality;
    ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, options, &quality));
    ASSERT_TRUE(quality.channels[0].flatness_db.has_value());
    EXPECT_NEAR(*quality.channels[0].flatness_db, 20 * std::log10(2.0), 0.05);
    ASSERT_FALSE(Measure_Quality(in.i, in.q, in.i, in.q, options, &quality));
    EXPECT_NEAR(*quality.channels[0].flatness_db, 0.0, 1e-9);
}

// ---- the whole set: errors and the edge cases ----------------------------

TEST(MeasureQuality, RejectsBadSettingsAndInputs) {
    const Wave w = Noise(256, 1.0, 51);
    const Wave nan_wave = [&] {
        Wave v = w;
        v.q[100] = std::nan("");
        return v;
    }();
    const std::vector<double> short_i(15, 1.0), short_q(15, 1.0), odd(255, 0.0), huge(256, 1e160);
    struct Case {
        const char* name;
        std::span<const double> in_i, in_q, out_i, out_q;
        double fs;
        std::vector<Channel> channels;
        int32_t segment;
        Error_Kind kind;
    } cases[] = {
        {"q shorter", w.i, odd, w.i, w.q, 1e6, {}, 0, Error_Kind::Bad_Setting},
        {"output shorter", w.i, w.q, odd, odd, 1e6, {}, 0, Error_Kind::Bad_Setting},
        {"fs zero", w.i, w.q, w.i, w.q, 0.0, {}, 0, Error_Kind::Bad_Setting},
        {"fs NaN", w.i, w.q, w.i, w.q, std::nan(""), {}, 0, Error_Kind::Bad_Setting},
        {"channel beyond fs/2", w.i, w.q, w.i, w.q, 1e6, {{0.4e6, 0.3e6}}, 0, Error_Kind::Bad_Setting},
        {"channel below -fs/2", w.i, w.q, w.i, w.q, 1e6, {{-0.45e6, 0.2e6}}, 0, Error_Kind::Bad_Setting},
        {"channel width 0", w.i, w.q, w.i, w.q, 1e6, {{0.0, 0.0}}, 0, Error_Kind::Bad_Setting},
        {"channel NaN", w.i, w.q, w.i, w.q, 1e6, {{std::nan(""), 1e5}}, 0, Error_Kind::Bad_Setting},
        {"segment not a power of two", w.i, w.q, w.i, w.q, 1e6, {}, 1000, Error_Kind::Bad_Setting},
        {"segment too long", w.i, w.q, w.i, w.q, 1e6, {}, 131072, Error_Kind::Bad_Setting},
        {"too short", short_i, short_q, short_i, short_q, 1e6, {}, 0, Error_Kind::Processing},
        {"NaN sample", w.i, w.q, nan_wave.i, nan_wave.q, 1e6, {}, 0, Error_Kind::Processing},
        {"power overflows", huge, w.q, w.i, w.q, 1e6, {}, 0, Error_Kind::Processing},
    };
    for (const Case& c : cases) {
        Quality_Options options;
        options.sampling_freq = c.fs;
        options.channels = c.channels;
        options.psd_segment = c.segment;
        Quality quality;
        quality.warnings = {"untouched"};
        const Error e = Measure_Quality(c.in_i, c.in_q, c.out_i, c.out_q, options, &quality);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_FALSE(e.message.empty()) << c.name;
        EXPECT_EQ(quality.warnings.size(), 1u) << c.name << ": written on a rejected call";
    }
    // A channel filling the whole band exactly is accepted.
    Quality_Options whole;
    whole.sampling_freq = 1e6;
    whole.channels = {{0.0, 1e6}};
    Quality quality;
    EXPECT_FALSE(Measure_Quality(w.i, w.q, w.i, w.q, whole, &quality));
}

TEST(MeasureQuality, AllZeroInputGivesFiniteFiguresAndSaysWhy) {
    const Wave zero(4096);
    const Wave noise = Noise(4096, 1.0, 61);
    Quality_Options options;
    options.sampling_freq = 10e6;
    options.channels = {{0.0, 2e6}};
    for (const Wave* out : {&zero, &noise}) {
        Quality q;
        ASSERT_FALSE(Measure_Quality(zero.i, zero.q, out->i, out->q, options, &q));
        EXPECT_FALSE(q.input.has_power);
        EXPECT_EQ(q.input.papr.complex_envelope, 0.0);
        EXPECT_EQ(q.input.level_1e4_db, 0.0);
        EXPECT_TRUE(q.input_ccdf.level_db.empty());
        EXPECT_FALSE(q.evm.defined);
        EXPECT_EQ(q.evm.rms_percent, 0.0);
        EXPECT_FALSE(q.warnings.empty());
        for (double d : q.input_psd.density) EXPECT_EQ(d, 0.0);
        for (const Adjacent_Channel& a : q.channels[0].adjacent) EXPECT_FALSE(a.input_dbc.has_value());
        EXPECT_FALSE(q.channels[0].flatness_db.has_value());
        EXPECT_FALSE(q.channels[0].input_power_db.has_value());
        for (double d : q.output_psd.density) EXPECT_TRUE(std::isfinite(d));
    }
}

TEST(MeasureQuality, FiguresDoNotDependOnTheLevel) {
    const double fs = 20e6;
    const Wave in = Flat_Band(8192, fs, 4e6, 1.0, 71);
    Wave out = in;
    for (size_t k = 0; k < out.size(); ++k) {
        const double m = std::abs(out.at(k));
        if (m > 1.2) out.set(k, out.at(k) * (1.2 / m));
    }
    Quality_Options options;
    options.sampling_freq = fs;
    options.channels = {{0.0, 8e6}};
    Quality a, b;
    ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, options, &a));
    Wave in_scaled = in, out_scaled = out;
    for (size_t k = 0; k < in.size(); ++k) {
        in_scaled.set(k, in.at(k) * 1e4);
        out_scaled.set(k, out.at(k) * 1e4);
    }
    ASSERT_FALSE(Measure_Quality(in_scaled.i, in_scaled.q, out_scaled.i, out_scaled.q, options, &b));
    EXPECT_NEAR(a.output.papr.complex_envelope, b.output.papr.complex_envelope, 1e-9);
    EXPECT_NEAR(a.output.level_1e4_db, b.output.level_1e4_db, 1e-9);
    EXPECT_NEAR(a.evm.rms_percent, b.evm.rms_percent, 1e-9);
    EXPECT_NEAR(*a.channels[0].adjacent[2].output_dbc, *b.channels[0].adjacent[2].output_dbc, 1e-9);
    EXPECT_NEAR(*a.channels[0].flatness_db, *b.channels[0].flatness_db, 1e-9);
    // The clipping is visible: PAPR lower, EVM and adjacent power above the input's.
    EXPECT_LT(a.output.papr.complex_envelope, a.input.papr.complex_envelope - 1.0);
    EXPECT_GT(a.evm.rms_percent, 0.1);
    EXPECT_GT(*a.channels[0].adjacent[2].output_dbc, *a.channels[0].adjacent[2].input_dbc + 10);
}

TEST(MeasureQuality, SpendingTheInputLeavesItOnARejectedCall) {
    const Wave in = Noise(1000, 1.0, 5);
    Quality_Options options;
    options.sampling_freq = 1e6;
    const std::vector<Channel> outside = {{0.6e6, 0.1e6}};
    struct Case {
        const char* name;
        double fs;
        std::vector<Channel> channels;
        size_t output_length;
    };
    const Case cases[] = {
        {"a rate of 0", 0.0, {}, 1000},
        {"a channel beyond fs/2", 1e6, outside, 1000},
        {"a shorter output", 1e6, {}, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wave given = in;
        options.sampling_freq = c.fs;
        options.channels = c.channels;
        const std::vector<double> output(c.output_length, 0.5);
        Quality q;
        EXPECT_TRUE(Measure_Quality_Spending_Input(&given.i, &given.q, output, output, options, &q));
        EXPECT_EQ(given.i, in.i);
        EXPECT_EQ(given.q, in.q);
    }
}

}  // namespace
}  // namespace oskel::api

TEST(ExceedingProbabilities, CountsTheSamplesStrictlyAboveEachLevel) {
    // Powers 0, 1, 2, 3, 4, 6 (mean 16 / 6): the levels are read as ratios
    // over the mean, so 10 log10(r) dB is exceeded by the powers above r * mean.
    const std::vector<double> i = {0, 1, std::sqrt(2.0), std::sqrt(3.0), 2, std::sqrt(6.0)};
    const std::vector<double> q(6, 0.0);
    const double mean = 16.0 / 6.0;
    struct Case {
        double ratio;
        double expected;
    };
    // Clear of the powers themselves, whose dB figures need not read back exactly.
    const Case cases[] = {{1e-3, 5.0 / 6}, {1.0001 / mean, 4.0 / 6}, {2.5 / mean, 3.0 / 6},
                          {1.0, 3.0 / 6},  {5.0 / mean, 1.0 / 6},    {6.0001 / mean, 0.0},
                          {10.0, 0.0}};
    std::vector<double> levels;
    for (const Case& c : cases) levels.push_back(10 * std::log10(c.ratio));
    std::vector<double> p;
    ASSERT_FALSE(oskel::api::Exceeding_Probabilities(i, q, levels, &p));
    ASSERT_EQ(p.size(), levels.size());
    for (size_t k = 0; k < levels.size(); ++k) EXPECT_NEAR(p[k], cases[k].expected, 1e-15) << levels[k];
    // No power, no samples: all zeros; unequal lengths and NaN are refused.
    const std::vector<double> zeros(6, 0.0);
    ASSERT_FALSE(oskel::api::Exceeding_Probabilities(zeros, zeros, levels, &p));
    EXPECT_EQ(p, std::vector<double>(levels.size(), 0.0));
    ASSERT_FALSE(oskel::api::Exceeding_Probabilities({}, {}, levels, &p));
    EXPECT_EQ(oskel::api::Exceeding_Probabilities(i, zeros, levels, &p).kind, oskel::api::Error_Kind::None);
    const std::vector<double> short_q(5, 0.0), with_nan = {0, 1, NAN, 0, 0, 0};
    EXPECT_EQ(oskel::api::Exceeding_Probabilities(i, short_q, levels, &p).kind, oskel::api::Error_Kind::Bad_Setting);
    EXPECT_EQ(oskel::api::Exceeding_Probabilities(with_nan, q, levels, &p).kind, oskel::api::Error_Kind::Processing);
}

TEST(Int16Scaling, PlacesThePeakAtFullScaleLessTheBackoffOrKeepsTheLevel) {
    using oskel::api::Int16_Level;
    const std::vector<double> i = {0.5, -1.0, 0.25, 0.0}, q = {0.125, 0.75, -0.5, 0.0};
    struct Case {
        const char* name;
        Int16_Level level;
        double backoff_db;
        double scale;  // of the input, before writing
        double gain;   // expected; NaN: the call fails
        int32_t bits;
        bool warned;
    };
    const double one_db = 32767 * std::pow(10.0, -1 / 20.0);
    const Case cases[] = {
        {"full scale, 1 dB", Int16_Level::Full_Scale, 1.0, 1.0, one_db, 16, false},
        {"full scale, 0 dB", Int16_Level::Full_Scale, 0.0, 1.0, 32767, 16, false},
        {"full scale of a large input", Int16_Level::Full_Scale, 6.0, 1e9, 32767 * std::pow(10.0, -6 / 20.0) / 1e9, 16,
         false},
        {"kept, three codes", Int16_Level::As_Given, 1.0, 1.0, 1.0, 2, true},
        {"kept, 12 bits", Int16_Level::As_Given, 1.0, 2000.0, 1.0, 12, false},
        {"kept, wraps", Int16_Level::As_Given, 1.0, 40000.0, NAN, 0, false},
        {"back-off out of range", Int16_Level::Full_Scale, -1.0, 1.0, NAN, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<double> si = i, sq = q;
        for (double& v : si) v *= c.scale;
        for (double& v : sq) v *= c.scale;
        oskel::api::Int16_Scaling scaling{c.level, c.backoff_db};
        oskel::api::Int16_Samples out;
        oskel::api::Warnings warnings;
        const oskel::api::Error e = oskel::api::Scale_For_Int16(si, sq, scaling, &out, &warnings);
        if (std::isnan(c.gain)) {
            EXPECT_TRUE(e) << c.name;
            continue;
        }
        ASSERT_FALSE(e) << c.name << ": " << e.message;
        EXPECT_NEAR(out.gain, c.gain, 1e-9 * c.gain) << c.name;
        EXPECT_EQ(out.bits_used, c.bits) << c.name;
        EXPECT_EQ(!warnings.empty(), c.warned) << c.name;
        for (size_t k = 0; k < i.size(); ++k) {
            EXPECT_EQ(out.i[k], std::round(si[k] * c.gain)) << c.name;
            EXPECT_EQ(out.q[k], std::round(sq[k] * c.gain)) << c.name;
        }
    }
}
