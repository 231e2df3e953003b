// The quality figures at the edges of double range: waveforms whose peak is
// near 1e-160 or 1e150, made of denormals, input and output far apart in
// level, a part without power. Every figure is finite, the ratios are those
// of the same waveforms at level 1, and what double precision cannot hold
// is a stated error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "oskel/quality.hpp"

namespace oskel::api {
namespace {

// The moving average of 8 has its first nulls at fs / 8 = 2.5 MHz, so at this rate its main lobe
// fills the 5 MHz given to the channel in Options().
constexpr double kFs = 20e6;
constexpr size_t kSamples = 4096;

// Both vectors must have the same length: Scaled() runs over the size of i and indexes q with it.
struct Pair {
    std::vector<double> i, q;
};

// Noise low-passed by a moving average of 8 (most power within about
// +-fs/8), and its clipped copy at 1.3 times its RMS.
struct Fixture {
    Pair in, out;
    // The seed is fixed, so each test that builds a Fixture gets the same two waveforms, and a
    // reference measured in a test belongs to the same samples as its scaled copies.
    Fixture() {
        std::mt19937_64 rng(97);
        std::normal_distribution<double> normal(0.0, 1.0);
        // The average looks ahead: sample k reads k to k + 7, so the last one, 4095, reads up to
        // 4102 and the noise has to be longer than the waveform.
        std::vector<double> wi(kSamples + 8), wq(kSamples + 8);
        for (size_t k = 0; k < wi.size(); ++k) {
            wi[k] = normal(rng);
            wq[k] = normal(rng);
        }
        in.i.assign(kSamples, 0.0);
        in.q.assign(kSamples, 0.0);
        for (size_t k = 0; k < kSamples; ++k) {
            for (size_t t = 0; t < 8; ++t) {
                in.i[k] += wi[k + t] / 8;
                in.q[k] += wq[k + t] / 8;
            }
        }
        double power = 0;
        for (size_t k = 0; k < kSamples; ++k) power += in.i[k] * in.i[k] + in.q[k] * in.q[k];
        const double limit = 1.3 * std::sqrt(power / kSamples);
        out = in;
        for (size_t k = 0; k < kSamples; ++k) {
            const double m = std::hypot(in.i[k], in.q[k]);
            if (m > limit) {
                out.i[k] *= limit / m;
                out.q[k] *= limit / m;
            }
        }
    }
};

// Works on a copy, so the fixture stays at level 1 for the next case. With drop_q the quadrature
// is exactly zero whatever the level.
Pair Scaled(const Pair& p, double level, bool drop_q = false) {
    Pair s = p;
    for (size_t k = 0; k < s.i.size(); ++k) {
        s.i[k] *= level;
        s.q[k] = drop_q ? 0.0 : s.q[k] * level;
    }
    return s;
}

Quality_Options Options() {
    Quality_Options options;
    options.sampling_freq = kFs;
    options.channels = {{0.0, 5e6}};
    return options;
}

void Expect_Finite(double v, const char* what, const char* row) {
    EXPECT_TRUE(std::isfinite(v)) << row << ": " << what;
}
// An absent figure passes here; whether it ought to be present is checked by Expect_Near() against
// the reference. The dereferenced value is a plain double and so selects the overload above, not
// this one again.
void Expect_Finite(const std::optional<double>& v, const char* what, const char* row) {
    if (v) Expect_Finite(*v, what, row);
}

// Checks finiteness alone, without a reference, so it also serves for results whose EVM is
// undefined.
void Expect_All_Finite(const Quality& q, const char* row) {
    for (const Power_Figures* p : {&q.input, &q.output}) {
        Expect_Finite(p->mean_power, "mean power", row);
        Expect_Finite(p->papr.complex_envelope, "PAPR", row);
        Expect_Finite(p->papr.in_phase, "PAPR of I", row);
        Expect_Finite(p->papr.quadrature, "PAPR of Q", row);
        Expect_Finite(p->level_1e4_db, "quoted level", row);
    }
    for (const Psd* psd : {&q.input_psd, &q.output_psd}) {
        for (double d : psd->density) Expect_Finite(d, "density", row);
    }
    Expect_Finite(q.evm.rms_percent, "EVM", row);
    Expect_Finite(q.evm.rms_db, "EVM in dB", row);
    Expect_Finite(q.evm.peak_percent, "peak EVM", row);
    Expect_Finite(q.evm.gain_re, "gain", row);
    Expect_Finite(q.evm.gain_im, "gain", row);
    Expect_Finite(q.in_band_evm_percent, "in-band EVM", row);
    Expect_Finite(q.worst_output_aclr_dbc, "worst ACLR", row);
    for (const Channel_Figures& c : q.channels) {
        Expect_Finite(c.flatness_db, "flatness", row);
        Expect_Finite(c.input_power_db, "channel power", row);
        Expect_Finite(c.output_power_db, "channel power", row);
        Expect_Finite(c.evm_percent, "channel EVM", row);
        for (const Adjacent_Channel& a : c.adjacent) {
            Expect_Finite(a.input_dbc, "ACLR", row);
            Expect_Finite(a.output_dbc, "ACLR", row);
        }
    }
}

void Expect_Near(const std::optional<double>& a, const std::optional<double>& b, double tolerance, const char* what,
                 const char* row) {
    // Presence must agree before the values are compared, which makes reading b below valid. A
    // failed ASSERT leaves only this helper; the calling test goes on with its next figure.
    ASSERT_EQ(a.has_value(), b.has_value()) << row << ": " << what;
    if (a) {
        EXPECT_NEAR(*a, *b, tolerance) << row << ": " << what;
    }
}

// Measures the waveforms once at level 1, then again at each pair of levels, and requires the
// ratios to be unchanged and the powers to follow the square of the level.
TEST(QualityLevels, ExtremeLevelsGiveTheFiguresOfLevelOne) {
    const Fixture f;
    struct Case {
        const char* name;
        // Separate levels let the gain from input to output differ from 1, as in the last case,
        // where it is 1e-300.
        double in_level, out_level;
        bool drop_q;       // a waveform with a part without power
        double tolerance;  // dB and percent, relative for powers
    };
    // The least denormal is 2^-1074, so a sample of 1 becomes 2^14 steps and is rounded by up to
    // 3e-5 of its value, smaller samples by more. Hence the loose tolerance of this case.
    const double denormal = std::ldexp(1.0, -1060);  // peaks of about 2^-1058: 16 bits left
    const Case cases[] = {
        {"level 1", 1.0, 1.0, false, 1e-12},
        {"1e-160", 1e-160, 1e-160, false, 1e-9},
        {"1e150", 1e150, 1e150, false, 1e-9},
        {"1e-300", 1e-300, 1e-300, false, 1e-9},
        {"denormal samples", denormal, denormal, false, 1e-2},
        {"no quadrature, 1e-160", 1e-160, 1e-160, true, 1e-9},
        {"no quadrature, 1e150", 1e150, 1e150, true, 1e-9},
        {"output 1e-300 below the input at 1e150", 1e150, 1e-150, false, 1e-9},
    };
    const Quality_Options options = Options();
    Quality reference, reference_real;
    ASSERT_FALSE(Measure_Quality(f.in.i, f.in.q, f.out.i, f.out.q, options, &reference));
    {
        // Dropping Q changes the waveform itself, and with it the PAPR and the EVM, so these cases
        // need a reference of their own.
        const Pair in = Scaled(f.in, 1.0, true), out = Scaled(f.out, 1.0, true);
        ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, options, &reference_real));
    }
    for (const Case& c : cases) {
        const Pair in = Scaled(f.in, c.in_level, c.drop_q), out = Scaled(f.out, c.out_level, c.drop_q);
        const Quality& ref = c.drop_q ? reference_real : reference;
        Quality q;
        const Error e = Measure_Quality(in.i, in.q, out.i, out.q, options, &q);
        ASSERT_FALSE(e) << c.name << ": " << e.message;
        Expect_All_Finite(q, c.name);
        const double t = c.tolerance;
        // Power must be reported as present even where its value in sample units underflows: at
        // level 1e-300 the square is 1e-600, which is 0 in a double.
        ASSERT_TRUE(q.input.has_power && q.output.has_power) << c.name;
        // In sample units: the level's square times the reference, to the
        // precision of a denormal where it is one (0 below the least).
        const double mean = ref.input.mean_power * c.in_level * c.in_level;
        // At level 1e-160 the mean is about 2.5e-321, some 500 steps of the least denormal, and t
        // * mean underflows to 0. The four steps added are then the whole tolerance.
        EXPECT_NEAR(q.input.mean_power, mean, t * mean + 4 * std::numeric_limits<double>::denorm_min()) << c.name;
        for (const auto& [mine, theirs] : {std::pair{&q.input, &ref.input}, std::pair{&q.output, &ref.output}}) {
            EXPECT_NEAR(mine->papr.complex_envelope, theirs->papr.complex_envelope, t) << c.name;
            EXPECT_NEAR(mine->papr.in_phase, theirs->papr.in_phase, t) << c.name;
            EXPECT_NEAR(mine->papr.quadrature, theirs->papr.quadrature, t) << c.name;
            EXPECT_NEAR(mine->level_1e4_db, theirs->level_1e4_db, t) << c.name;
        }
        // A part without power must give exactly 0, not a NaN from 0 / 0; agreement with the
        // reference would not pin that value.
        if (c.drop_q) {
            EXPECT_EQ(q.input.papr.quadrature, 0.0) << c.name;
        }
        ASSERT_EQ(q.output_ccdf.probability.size(), ref.output_ccdf.probability.size()) << c.name;
        ASSERT_TRUE(q.evm.defined) << c.name;
        EXPECT_NEAR(q.evm.rms_percent, ref.evm.rms_percent, t) << c.name;
        EXPECT_NEAR(q.evm.peak_percent, ref.evm.peak_percent, t) << c.name;
        const double gain = c.out_level / c.in_level;
        // Dividing by the ratio of the levels brings the measured gain back to that of level 1, so
        // t applies to it unchanged even when the gain is 1e-300.
        EXPECT_NEAR(q.evm.gain_re / gain, ref.evm.gain_re, t) << c.name;
        Expect_Near(q.in_band_evm_percent, ref.in_band_evm_percent, t, "in-band EVM", c.name);
        Expect_Near(q.worst_output_aclr_dbc, ref.worst_output_aclr_dbc, t, "worst ACLR", c.name);
        ASSERT_EQ(q.channels.size(), 1u);
        const Channel_Figures& mine = q.channels[0];
        const Channel_Figures& theirs = ref.channels[0];
        Expect_Near(mine.flatness_db, theirs.flatness_db, t, "flatness", c.name);
        // This figure has to be relative: an absolute power in dB would move by -3200 dB at level
        // 1e-160.
        Expect_Near(mine.input_power_db, theirs.input_power_db, t, "channel power", c.name);
        Expect_Near(mine.evm_percent, theirs.evm_percent, t, "channel EVM", c.name);
        for (int a = 0; a < 4; ++a) {
            Expect_Near(mine.adjacent[a].output_dbc, theirs.adjacent[a].output_dbc, t, "ACLR", c.name);
        }
        for (size_t k = 0; k < q.input_psd.density.size(); ++k) {
            // Multiplying by the level twice, from the left, keeps the product in range: a density
            // near 5e-8 gives about 5e292 at level 1e150. At 1e-160 and below the result is under
            // the threshold, so those cases skip the comparison.
            const double expected = ref.input_psd.density[k] * c.in_level * c.in_level;
            // Densities far below the least normal double keep few digits.
            if (expected > 1e-290) {
                EXPECT_NEAR(q.input_psd.density[k], expected, 1e-6 * expected) << c.name << k;
            }
        }
    }
}

// What double precision cannot hold is refused, or left undefined, and says so.
TEST(QualityLevels, FiguresBeyondDoublePrecisionAreStatedNotInfinite) {
    const Fixture f;
    const Quality_Options options = Options();
    {
        // The mean power of samples near 1e160 is about 1e320.
        const Pair in = Scaled(f.in, 1e160), out = Scaled(f.out, 1e160);
        Quality q;
        // A marker set before the call: finding it still alone afterwards shows that a refused
        // call leaves the caller's record as it was.
        q.warnings = {"untouched"};
        const Error e = Measure_Quality(in.i, in.q, out.i, out.q, options, &q);
        EXPECT_EQ(e.kind, Error_Kind::Processing);
        EXPECT_NE(e.message.find("overflows double precision"), std::string::npos) << e.message;
        EXPECT_EQ(q.warnings.size(), 1u) << "written on a refused call";
        Power_Figures p;
        // The power figures on their own must refuse the same samples, not just the full
        // measurement.
        EXPECT_EQ(Measure_Power_Figures(in.i, in.q, &p).kind, Error_Kind::Processing);
    }
    {
        // A gain of about 1e310 from input to output: the EVM is undefined,
        // the rest is there.
        const Pair in = Scaled(f.in, 1e-160), out = Scaled(f.out, 1e150);
        Quality q;
        // The gain is 1e150 / 1e-160 = 1e310, above the largest double of about 1.8e308, while the
        // mean power of each waveform still fits. The call therefore succeeds and marks only the
        // EVM.
        ASSERT_FALSE(Measure_Quality(in.i, in.q, out.i, out.q, options, &q));
        // The EVM fields are included, so they must hold finite numbers even while defined is
        // false.
        Expect_All_Finite(q, "gain beyond double");
        EXPECT_FALSE(q.evm.defined);
        Evm_Figures evm;
        ASSERT_FALSE(Measure_Evm(in.i, in.q, out.i, out.q, &evm));
        EXPECT_FALSE(evm.defined);
        EXPECT_TRUE(q.in_band_evm_percent.has_value()) << "a ratio, whatever the gain";
    }
    // Densities per Hz at the tiniest rates: finite or refused.
    struct Rate_Case {
        double fs, level;
        bool refused;
    };
    // The density is about the mean power over the rate. At 1e-300 Hz, level 1 gives 0.25 / 1e-300
    // = 2.5e299, which fits, and level 1e10 gives 2.5e319, which does not. At 1e300 Hz and level
    // 1e-160 it underflows to 0, which is accepted.
    const Rate_Case rates[] = {{1e-300, 1.0, false},
                               {1e-300, 1e10, true},
                               {1e-300, 1e-160, false},
                               {1e300, 1e-160, false},
                               {1e300, 1e150, false}};
    for (const Rate_Case& r : rates) {
        const Pair w = Scaled(f.in, r.level);
        Psd psd;
        const Error e = Welch_Psd(w.i, w.q, r.fs, 0, &psd);
        EXPECT_EQ(e.kind, r.refused ? Error_Kind::Processing : Error_Kind::None) << r.fs << " " << r.level;
        // Runs after a refusal too, so whatever densities the record then holds must also be
        // finite and not negative.
        for (double d : psd.density) EXPECT_TRUE(std::isfinite(d) && d >= 0.0) << r.fs << " " << r.level;
    }
}

// The figures the tool prints beside the CCDF take any level too.
TEST(QualityLevels, ProbabilitiesAndEnvelopePaprAtAnyLevel) {
    const Fixture f;
    const std::vector<double> levels_db = {0.0, 3.0, 6.0, 9.0};
    std::vector<double> reference;
    ASSERT_FALSE(Exceeding_Probabilities(f.out.i, f.out.q, levels_db, &reference));
    const double papr = Envelope_Papr_Db(f.out.i, f.out.q);
    // Squaring 1e300 overflows and squaring 1e-320 gives 0, so both need scaling before any power
    // is formed. At 1e-320 a sample of 1 is only about 2000 steps of the least denormal.
    for (const double level : {1e-160, 1e150, 1e300, std::ldexp(1.0, -1060), 1e-320}) {
        const Pair w = Scaled(f.out, level);
        std::vector<double> p;
        ASSERT_FALSE(Exceeding_Probabilities(w.i, w.q, levels_db, &p));
        ASSERT_EQ(p.size(), reference.size());
        // Denormal samples keep few digits: a sample may cross a level.
        const double tolerance = level < 1e-300 ? 0.02 : 1e-12;
        // One sample of 4096 crossing a level moves a probability by 2.4e-4, so 1e-12 demands the
        // same samples above each level, while 0.02 lets about 80 of them cross.
        for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(p[k], reference[k], tolerance) << level;
        const double tolerance_db = level < 1e-300 ? 0.05 : 1e-9;
        EXPECT_NEAR(Envelope_Papr_Db(w.i, w.q), papr, tolerance_db) << level;
    }
}

}  // namespace
}  // namespace oskel::api
