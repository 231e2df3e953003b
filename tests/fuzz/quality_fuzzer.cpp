// Runs the quality figures on arbitrary arrays: the first bytes choose the
// sampling frequency, a channel, the spectrum segment and how the samples
// are coded (16-bit integers, or raw doubles of any magnitude, denormals
// and some not finite among them, each of the four arrays at its own level
// from 2^-1074 to 2^1023); the rest is the input and then the output
// waveform. Any figure given must be finite (an absent one is an empty
// optional, never NaN or infinite), probabilities lie in 0 ... 1, densities
// are not negative, and a refusal says why.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "oskel/quality.hpp"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace api = oskel::api;

constexpr size_t kSettings = 6;

void Check_Number(double v, const char* what) { OSKEL_FUZZ_CHECK(std::isfinite(v), what); }
void Check_Number(const std::optional<double>& v, const char* what) {
    if (v) OSKEL_FUZZ_CHECK(std::isfinite(*v), what);
}

void Check_Power(const api::Power_Figures& p) {
    Check_Number(p.mean_power, "mean power");
    Check_Number(p.papr.complex_envelope, "papr");
    Check_Number(p.papr.in_phase, "papr of I");
    Check_Number(p.papr.quadrature, "papr of Q");
    Check_Number(p.level_1e4_db, "quoted level");
}

void Check_Ccdf(const api::Ccdf_Curve& c) {
    OSKEL_FUZZ_CHECK(c.level_db.size() == c.probability.size(), "a level for each probability");
    for (size_t k = 0; k < c.probability.size(); ++k) {
        OSKEL_FUZZ_CHECK(c.probability[k] >= 0.0 && c.probability[k] <= 1.0, "a probability");
        Check_Number(c.level_db[k], "a CCDF level");
    }
}

void Check_Psd(const api::Psd& p) {
    OSKEL_FUZZ_CHECK(p.freq.size() == p.density.size(), "a frequency for each density");
    for (double d : p.density) OSKEL_FUZZ_CHECK(d >= 0.0 && std::isfinite(d), "a density");
    for (double f : p.freq) Check_Number(f, "a frequency");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettings) return 0;
    // Rates from the tiniest to the largest: a density beyond double
    // precision must be a refusal, never an infinite figure.
    static constexpr double kRates[] = {1.0, 10e6, 153.6e6, 1e-300, 1e-6, 1e300, 0.0, -5.0};
    static constexpr int32_t kSegments[] = {0, 16, 32, 64, 2048, 17, 65536, -1};
    const double fs = kRates[data[0] & 7];
    const bool doubles = (data[0] & 8) != 0;
    api::Quality_Options options;
    options.sampling_freq = fs;
    options.psd_segment = kSegments[data[1] & 7];
    // A channel: centre and width as fractions of the rate (some reach out).
    if ((data[2] & 1) != 0) {
        const double centre = (static_cast<int>(data[3]) - 128) / 256.0 * fs;
        const double width = data[4] / 255.0 * fs;
        options.channels.push_back({centre, width});
        if ((data[2] & 2) != 0) options.channels.push_back({-centre, width / 2});
    }
    const int32_t psd_segment = kSegments[data[5] & 7];

    const uint8_t* p = data + kSettings;
    const size_t rest = size - kSettings;
    const size_t width = doubles ? 8 : 2;
    const size_t n = rest / (4 * width);  // I and Q of the input, then of the output
    std::vector<double> v(4 * n);
    // Each array's samples within 2^40 of a level of its own (a byte of
    // the settings' first: the input's I and Q at one level, the output's
    // at another), so that waveforms at the edges of double range keep
    // the shape of their bytes.
    const int level[2] = {-1050 + (data[5] >> 3) * 2050 / 31, -1050 + (data[2] >> 2) * 2050 / 63};
    for (size_t k = 0; k < v.size(); ++k) {
        if (doubles) {
            std::memcpy(&v[k], p + 8 * k, 8);
            if (std::isfinite(v[k])) {
                int exponent = 0;
                const double mantissa = std::frexp(v[k], &exponent);
                v[k] = std::ldexp(mantissa, level[k / (2 * n)] + ((exponent % 41) + 41) % 41 - 20);
            }
        } else {
            v[k] = static_cast<int16_t>(static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8));
        }
    }
    const std::span<const double> in_i(v.data(), n), in_q(v.data() + n, n);
    const std::span<const double> out_i(v.data() + 2 * n, n), out_q(v.data() + 3 * n, n);

    api::Power_Figures power;
    api::Ccdf_Curve ccdf;
    if (const api::Error e = api::Measure_Power_Figures(in_i, in_q, &power, &ccdf); !e) {
        Check_Power(power);
        Check_Ccdf(ccdf);
    } else {
        OSKEL_FUZZ_CHECK(!e.message.empty(), "a refusal says why");
    }
    api::Evm_Figures evm;
    if (const api::Error e = api::Measure_Evm(in_i, in_q, out_i, out_q, &evm); !e && evm.defined) {
        Check_Number(evm.rms_percent, "EVM");
        Check_Number(evm.peak_percent, "peak EVM");
        Check_Number(evm.gain_re, "gain");
        Check_Number(evm.gain_im, "gain");
    }
    api::Psd psd;
    if (const api::Error e = api::Welch_Psd(in_i, in_q, fs, psd_segment, &psd); !e) {
        Check_Psd(psd);
        // A helper with no promise beyond not failing: densities per Hz
        // overflow at the tiniest rates.
        if (!options.channels.empty()) {
            api::Band_Power(psd, options.channels[0].centre - options.channels[0].width / 2,
                            options.channels[0].centre + options.channels[0].width / 2);
        }
    }
    api::Quality quality;
    if (const api::Error e = api::Measure_Quality(in_i, in_q, out_i, out_q, options, &quality); !e) {
        Check_Power(quality.input);
        Check_Power(quality.output);
        Check_Ccdf(quality.input_ccdf);
        Check_Ccdf(quality.output_ccdf);
        Check_Psd(quality.input_psd);
        Check_Psd(quality.output_psd);
        Check_Number(quality.in_band_evm_percent, "in-band EVM");
        Check_Number(quality.worst_output_aclr_dbc, "worst ACLR");
        for (const api::Channel_Figures& c : quality.channels) {
            Check_Number(c.flatness_db, "flatness");
            Check_Number(c.input_power_db, "channel power");
            Check_Number(c.output_power_db, "channel power");
            for (const api::Adjacent_Channel& a : c.adjacent) {
                Check_Number(a.input_dbc, "ACLR");
                Check_Number(a.output_dbc, "ACLR");
                // A share of a width, up to the rounding of the band's edges.
                OSKEL_FUZZ_CHECK(a.coverage >= 0.0 && a.coverage <= 1.0 + 1e-12, "coverage");
            }
        }
    }
    // No checks of its own: on finite samples it must give a number.
    bool finite = true;
    for (size_t k = 0; k < 2 * n; ++k) finite = finite && std::isfinite(v[k]);
    if (n > 0 && finite) Check_Number(api::Envelope_Papr_Db(in_i, in_q), "envelope PAPR");
    std::vector<double> probability;
    static constexpr double kLevels[] = {-3.0, 0.0, 3.0, 12.0};
    if (!api::Exceeding_Probabilities(in_i, in_q, kLevels, &probability)) {
        for (double x : probability) OSKEL_FUZZ_CHECK(x >= 0.0 && x <= 1.0, "a probability");
    }
    return 0;
}
