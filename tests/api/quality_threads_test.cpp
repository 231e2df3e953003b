// The quality figures on several threads, the 1e-4 level found without
// sorting every power, channel powers summed over the bins near the band
// only, and exceeding probabilities at levels in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "oskel/quality.hpp"

namespace oskel::api {
namespace {

constexpr double kPi = std::numbers::pi;

struct Pair {
    std::vector<double> i, q;
};

// Noise through a short moving average, clipped: a waveform with a band,
// peaks cut to one level (many equal powers) and a distinct output.
void Clipped_Noise(size_t n, unsigned seed, Pair* in, Pair* out) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    in->i.assign(n, 0.0);
    in->q.assign(n, 0.0);
    double ai = 0, aq = 0;
    for (size_t k = 0; k < n; ++k) {
        ai = 0.7 * ai + normal(rng);
        aq = 0.7 * aq + normal(rng);
        in->i[k] = ai;
        in->q[k] = aq;
    }
    *out = *in;
    for (size_t k = 0; k < n; ++k) {
        const double m = std::hypot(out->i[k], out->q[k]);
        if (m > 3.0) {
            out->i[k] *= 3.0 / m;
            out->q[k] *= 3.0 / m;
        }
    }
}

void Expect_Same(const std::optional<double>& a, const std::optional<double>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
        EXPECT_EQ(*a, *b);
    }
}

// Every figure of two measurements, bit for bit.
void Expect_Same_Figures(const Quality& a, const Quality& b) {
    for (const auto& [x, y] : {std::pair{&a.input, &b.input}, std::pair{&a.output, &b.output}}) {
        EXPECT_EQ(x->has_power, y->has_power);
        EXPECT_EQ(x->mean_power, y->mean_power);
        EXPECT_EQ(x->papr.complex_envelope, y->papr.complex_envelope);
        EXPECT_EQ(x->level_1e4_db, y->level_1e4_db);
    }
    EXPECT_EQ(a.input_ccdf.probability, b.input_ccdf.probability);
    EXPECT_EQ(a.output_ccdf.probability, b.output_ccdf.probability);
    EXPECT_EQ(a.evm.rms_percent, b.evm.rms_percent);
    EXPECT_EQ(a.evm.peak_percent, b.evm.peak_percent);
    EXPECT_EQ(a.input_exceeding, b.input_exceeding);
    EXPECT_EQ(a.output_exceeding, b.output_exceeding);
    EXPECT_EQ(a.input_psd.density, b.input_psd.density);
    EXPECT_EQ(a.output_psd.density, b.output_psd.density);
    Expect_Same(a.in_band_evm_percent, b.in_band_evm_percent);
    Expect_Same(a.worst_channel_evm_percent, b.worst_channel_evm_percent);
    Expect_Same(a.worst_output_aclr_dbc, b.worst_output_aclr_dbc);
    ASSERT_EQ(a.channels.size(), b.channels.size());
    for (size_t c = 0; c < a.channels.size(); ++c) {
        Expect_Same(a.channels[c].input_power_db, b.channels[c].input_power_db);
        Expect_Same(a.channels[c].output_power_db, b.channels[c].output_power_db);
        Expect_Same(a.channels[c].evm_percent, b.channels[c].evm_percent);
        Expect_Same(a.channels[c].flatness_db, b.channels[c].flatness_db);
        for (int k = 0; k < 4; ++k) {
            Expect_Same(a.channels[c].adjacent[k].input_dbc, b.channels[c].adjacent[k].input_dbc);
            Expect_Same(a.channels[c].adjacent[k].output_dbc, b.channels[c].adjacent[k].output_dbc);
        }
    }
}

// Clipped_Noise of n samples and the options of its figures at 30 MHz.
Quality_Options Noise_At_30_Mhz(size_t n, unsigned seed, Pair* in, Pair* out) {
    Clipped_Noise(n, seed, in, out);
    Quality_Options o;
    o.sampling_freq = 30e6;
    return o;
}

TEST(QualityThreads, ExceedingProbabilitiesAreTheFunctionsOwnAtEveryLevel) {
    // Counted in the power figures' pass for samples at their own level,
    // in a pass of their own for samples scaled to one or without power:
    // the figures Exceeding_Probabilities gives on its own, either way.
    constexpr size_t n = 200003;
    Pair in, out;
    Quality_Options o = Noise_At_30_Mhz(n, 9, &in, &out);
    o.exceeding_levels_db = {3.0, -2.0, 50.0, 0.0};
    struct Case {
        double in_scale, out_scale;
    };
    for (const Case c : {Case{1.0, 1.0}, Case{1e-200, 1.0}, Case{1.0, 1e120}, Case{1.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << c.in_scale << " " << c.out_scale);
        Pair x = in, y = out;
        for (size_t k = 0; k < n; ++k) {
            x.i[k] *= c.in_scale;
            x.q[k] *= c.in_scale;
            y.i[k] *= c.out_scale;
            y.q[k] *= c.out_scale;
        }
        std::vector<double> in_exceeding, out_exceeding;
        ASSERT_FALSE(Exceeding_Probabilities(x.i, x.q, o.exceeding_levels_db, &in_exceeding));
        ASSERT_FALSE(Exceeding_Probabilities(y.i, y.q, o.exceeding_levels_db, &out_exceeding));
        for (const int32_t threads : {1, 4}) {
            o.threads = threads;
            Quality r;
            ASSERT_FALSE(Measure_Quality(x.i, x.q, y.i, y.q, o, &r));
            EXPECT_EQ(r.input_exceeding, in_exceeding) << threads;
            EXPECT_EQ(r.output_exceeding, out_exceeding) << threads;
        }
    }
}

TEST(QualityThreads, EveryFigureIsTheSameForAnyThreadCount) {
    // Long enough for the whole-waveform transform to split its passes.
    constexpr size_t n = 300000;
    Pair in, out;
    Quality_Options o = Noise_At_30_Mhz(n, 5, &in, &out);
    o.channels = {{-5e6, 6e6}, {5e6, 6e6}};
    // Unordered, with a level no power exceeds.
    o.exceeding_levels_db = {6.0, 0.0, 3.0, 40.0, -1.5};
    Quality one;
    ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, o, &one));
    ASSERT_TRUE(one.in_band_evm_percent.has_value());
    // The same figures as the function on its own gives.
    std::vector<double> in_exceeding, out_exceeding;
    ASSERT_FALSE(Exceeding_Probabilities(in.i, in.q, o.exceeding_levels_db, &in_exceeding));
    ASSERT_FALSE(Exceeding_Probabilities(out.i, out.q, o.exceeding_levels_db, &out_exceeding));
    EXPECT_EQ(one.input_exceeding, in_exceeding);
    EXPECT_EQ(one.output_exceeding, out_exceeding);
    for (const int32_t threads : {2, 3, 5, 8}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        Quality t;
        ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, o, &t));
        Expect_Same_Figures(one, t);
    }
    for (const int32_t threads : {0, QUALITY_MAX_THREADS + 1}) {
        o.threads = threads;
        Quality t;
        const Error e = Measure_Quality(in.i, in.q, out.i, out.q, o, &t);
        EXPECT_EQ(e.kind, Error_Kind::Bad_Setting);
    }
}

// The input's arrays given up hold the whole-waveform transforms: every
// figure as Measure_Quality gives it, on any thread count, and the arrays
// released; arrays the output still reads are left alone.
TEST(QualityThreads, SpendingTheInputGivesTheSameFigures) {
    struct Case {
        const char* name;
        size_t n;
        double level;  // of both waveforms: 1e-200 takes the scaled copies
        bool channels;
        int32_t threads;
        bool output_is_input;
    };
    const Case cases[] = {
        {"line spectra", 6000, 1.0, true, 1, false},
        {"line spectra, odd length", 4095, 1.0, true, 1, false},
        {"line spectra, 3 threads", 1 << 17, 1.0, true, 3, false},
        {"scaled copies", 6000, 1e-200, true, 1, false},
        {"no channels", 6000, 1.0, false, 1, false},
        {"output is the input", 6000, 1.0, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair in, out;
        Quality_Options o = Noise_At_30_Mhz(c.n, 13, &in, &out);
        for (Pair* p : {&in, &out}) {
            for (double& v : p->i) v *= c.level;
            for (double& v : p->q) v *= c.level;
        }
        if (c.channels) o.channels = {{-5e6, 6e6}, {5e6, 6e6}};
        o.threads = c.threads;
        o.exceeding_levels_db = {3.0, 6.0};
        const Pair& output = c.output_is_input ? in : out;
        Quality expected, got;
        ASSERT_FALSE(Measure_Quality(in.i, in.q, output.i, output.q, o, &expected));
        Pair spent = in;
        const Pair& spent_output = c.output_is_input ? spent : out;
        ASSERT_FALSE(Measure_Quality_Spending_Input(&spent.i, &spent.q, spent_output.i, spent_output.q, o, &got));
        Expect_Same_Figures(expected, got);
        EXPECT_EQ(spent.i.capacity() + spent.q.capacity(), 0u);
        EXPECT_EQ(got.in_band_evm_percent.has_value(), c.channels);
    }
}

TEST(QualityThreads, LevelAndCcdfMatchASortOfThePowers) {
    struct Case {
        const char* name;
        size_t n;
        int kind;  // 0 clipped noise, 1 constant envelope, 2 small integers (many ties)
    };
    const Case cases[] = {{"clipped noise", 200000, 0}, {"constant envelope", 50000, 1}, {"integer codes", 120000, 2},
                          {"short", 20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair w, unused;
        Clipped_Noise(c.n, 11, &unused, &w);
        if (c.kind == 1) {
            for (size_t k = 0; k < c.n; ++k) {
                w.i[k] = std::cos(0.01 * static_cast<double>(k));
                w.q[k] = std::sin(0.01 * static_cast<double>(k));
            }
        } else if (c.kind == 2) {
            for (size_t k = 0; k < c.n; ++k) {
                w.i[k] = std::round(2.0 * w.i[k]);
                w.q[k] = std::round(2.0 * w.q[k]);
            }
        }
        Power_Figures f;
        Ccdf_Curve curve;
        ASSERT_FALSE(Measure_Power_Figures(w.i, w.q, &f, &curve));
        std::vector<double> powers(c.n);
        long double total = 0;
        for (size_t k = 0; k < c.n; ++k) {
            powers[k] = w.i[k] * w.i[k] + w.q[k] * w.q[k];
            total += powers[k];
        }
        EXPECT_NEAR(f.mean_power, static_cast<double>(total / c.n), 1e-12 * f.mean_power);
        std::sort(powers.begin(), powers.end());
        const auto above = static_cast<size_t>(std::floor(1e-4 * static_cast<double>(c.n)));
        EXPECT_NEAR(f.level_1e4_db, 10 * std::log10(powers[c.n - 1 - above] / f.mean_power), 1e-12);
        // Counted on the sorted powers over the mean, as the curve defines
        // them: P(power / mean > 10^(0.05 s / 10)), exactly.
        std::vector<double> relative(c.n);
        for (size_t k = 0; k < c.n; ++k) relative[k] = (w.i[k] * w.i[k] + w.q[k] * w.q[k]) / f.mean_power;
        std::sort(relative.begin(), relative.end());
        ASSERT_FALSE(curve.level_db.empty());
        for (size_t s = 0; s < curve.level_db.size(); ++s) {
            const double level = std::pow(10.0, 0.05 * static_cast<double>(s) / 10.0);
            const auto exceeding = relative.end() - std::upper_bound(relative.begin(), relative.end(), level);
            EXPECT_EQ(curve.probability[s], static_cast<double>(exceeding) / static_cast<double>(c.n))
                << curve.level_db[s];
        }
        EXPECT_EQ(curve.probability.back(), 0.0);
    }
}

TEST(QualityThreads, ChannelPowersCountTheBinsAtTheBandEdgesAndAtHalfTheRate) {
    // Tones on the bin grid (fs / n): each bin's power is a tone's, so the
    // channel powers are sums of known powers; the tone at -fs/2 stands
    // for +fs/2 too and counts half in a band that ends at +fs/2.
    constexpr size_t n = 4096;
    constexpr double fs = 4096.0;  // 1 Hz bins
    struct Tone {
        double bin, amplitude;
    };
    const Tone tones[] = {{-2048, 2.0}, {-700, 1.0}, {-300, 0.5}, {0, 1.5}, {10, 0.25}, {1500, 0.75}, {2000, 1.25}};
    Pair w;
    w.i.assign(n, 0.0);
    w.q.assign(n, 0.0);
    double total = 0;
    for (const Tone& t : tones) {
        total += t.amplitude * t.amplitude;
        for (size_t k = 0; k < n; ++k) {
            const double phase = 2 * kPi * t.bin * static_cast<double>(k) / static_cast<double>(n);
            w.i[k] += t.amplitude * std::cos(phase);
            w.q[k] += t.amplitude * std::sin(phase);
        }
    }
    // The band as the figures take it: within -fs/2 ... +fs/2.
    auto power_in = [&](double lower, double upper) {
        lower = std::max(lower, -fs / 2);
        upper = std::min(upper, fs / 2);
        double p = 0;
        for (const Tone& t : tones) {
            // A bin [f - 1/2, f + 1/2] counts by its share inside the band.
            for (const double f : {t.bin, t.bin == -2048 ? 2048.0 : t.bin}) {
                const double share = std::max(0.0, std::min(upper, f + 0.5) - std::max(lower, f - 0.5));
                p += t.amplitude * t.amplitude * share;
                if (t.bin != -2048) break;
            }
        }
        return p;
    };
    struct Case {
        const char* name;
        Channel channel;
    };
    const Case cases[] = {{"across 0 Hz", {0.0, 100.0}},
                          {"edges on bins", {-500.0, 400.0}},
                          {"up to +fs/2", {1848.0, 400.0}},
                          {"from -fs/2", {-1848.0, 400.0}},
                          {"a half bin", {10.25, 0.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quality_Options o;
        o.sampling_freq = fs;
        o.channels = {c.channel};
        Quality q;
        ASSERT_FALSE(Measure_Quality(w.i, w.q, w.i, w.q, o, &q));
        const double lower = c.channel.centre - c.channel.width / 2, upper = lower + c.channel.width;
        const double expected = power_in(lower, upper);
        ASSERT_TRUE(q.channels[0].input_power_db.has_value());
        EXPECT_NEAR(*q.channels[0].input_power_db, 10 * std::log10(expected / total), 1e-9);
        for (const Adjacent_Channel& a : q.channels[0].adjacent) {
            if (!a.input_dbc) continue;
            const double adjacent = power_in(lower + a.offset, upper + a.offset) / a.coverage;
            if (adjacent == 0.0) {
                // Only the transform's rounding is there.
                EXPECT_LT(*a.input_dbc, -200.0) << a.offset;
            } else {
                EXPECT_NEAR(*a.input_dbc, 10 * std::log10(adjacent / expected), 1e-6) << a.offset;
            }
        }
    }
}

TEST(QualityThreads, ExceedingProbabilitiesTakeTheLevelsInAnyOrder) {
    Pair w, unused;
    Clipped_Noise(50000, 3, &unused, &w);
    // Unsorted, repeated, beyond every power, below every power, and NaN.
    const std::vector<double> levels = {6.0, 2.0, std::nan(""), 4.0, 2.0, 40.0, -50.0, 0.0, 5.5};
    std::vector<double> p;
    ASSERT_FALSE(Exceeding_Probabilities(w.i, w.q, levels, &p));
    ASSERT_EQ(p.size(), levels.size());
    double sum = 0.0;
    for (size_t k = 0; k < w.i.size(); ++k) sum += w.i[k] * w.i[k] + w.q[k] * w.q[k];
    const double mean = sum / static_cast<double>(w.i.size());
    for (size_t l = 0; l < levels.size(); ++l) {
        const double threshold = mean * std::pow(10.0, levels[l] / 10.0);
        size_t above = 0;
        for (size_t k = 0; k < w.i.size(); ++k) above += w.i[k] * w.i[k] + w.q[k] * w.q[k] > threshold ? 1 : 0;
        EXPECT_EQ(p[l], static_cast<double>(above) / static_cast<double>(w.i.size())) << levels[l];
    }
    EXPECT_EQ(p[2], 0.0);
    EXPECT_EQ(p[5], 0.0);
    EXPECT_EQ(p[6], 1.0);
}

}  // namespace
}  // namespace oskel::api
