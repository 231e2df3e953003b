// What a change to a waveform cost: peak figures, error against the
// original, leakage into the adjacent channels, in-band flatness and the
// power spectra before and after. C++ interface for the oskel tool and the
// Python module.
//
// Every figure is level-independent: scaling both waveforms by one factor
// leaves it unchanged. A figure that does not exist for the data given (no
// power to refer to, an adjacent channel outside the band) is an empty
// optional, never NaN.
//
// Threads: every function here may be called from several threads at once
// (on any arrays, shared inputs included); each call works on its own
// buffers and the guarded transform plan cache of oskel/fft.hpp, and
// starts no thread but the ones Quality_Options::threads asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oskel/clipping.hpp"
#include "oskel/error.hpp"
#include "oskel/waveform_io.hpp"

namespace oskel::api {

// The fewest samples the figures are computed from, and the longest power
// spectrum segment.
inline constexpr size_t QUALITY_MIN_SAMPLES = 16;
inline constexpr int32_t PSD_MAX_SEGMENT = 65536;
// The probability whose power level is quoted from the CCDF.
inline constexpr double QUOTED_PROBABILITY = 1e-4;

// A band in Hz at complex baseband: [centre - width/2, centre + width/2].
struct Channel {
    double centre = 0.0;  // Hz
    double width = 0.0;   // Hz, > 0
};

// Power figures of one waveform. The mean is over all samples.
struct Power_Figures {
    bool has_power = false;   // false for an all-zero waveform (every figure 0)
    double mean_power = 0.0;  // mean of I^2 + Q^2, squared sample units
    Papr papr;                // dB: peak over mean of I^2 + Q^2, of I^2 and of Q^2 (0 when that part has no power)
    // dB over the mean: the power p[N-1-k] of the N powers sorted in
    // ascending order, k = floor(1e-4 N). At most 1e-4 of the samples lie
    // strictly above it (counted with ">"); for N < 10000 it is the peak.
    double level_1e4_db = 0.0;
};

// P(power > level), the level in dB over the mean power, on a grid of
// 0.05 dB from 0 dB up to the first level no sample exceeds (included,
// with probability 0). Empty for an all-zero waveform.
struct Ccdf_Curve {
    std::vector<double> level_db;
    std::vector<double> probability;
};

// Error of the output y against the input x after the complex gain g that
// minimises |y - g x|^2, g = (x^H y) / (x^H x): e = y - g x. Percentages
// are of the RMS of g x, so additive noise uncorrelated with x at -30 dB
// gives 3.16 %.
struct Evm_Figures {
    bool defined = false;  // false when the input, or its fitted part g x, has no power, or g lies beyond double range
    double rms_percent = 0.0;
    double rms_db = 0.0;                  // 20 log10(rms_percent / 100); 0 when rms_percent is 0
    double peak_percent = 0.0;            // max |e| over the RMS of g x
    double gain_re = 0.0, gain_im = 0.0;  // g
};

// Welch power spectral density: periodic Hann window, segments of a power
// of two with 50 % overlap, averaged. density[k] at freq[k] (ascending,
// -fs/2 ... fs/2 - fs/L) in squared sample units per Hz, scaled so that
// the sum of density times fs/L is the mean power.
struct Psd {
    std::vector<double> freq;     // Hz
    std::vector<double> density;  // per Hz
    int32_t segment = 0;          // L
    int32_t segments = 0;         // segments averaged
};

// One adjacent channel of a given channel, the same width at an offset of
// -2, -1, +1 or +2 widths.
struct Adjacent_Channel {
    double offset = 0.0;  // Hz from the channel's centre
    // Fraction of the adjacent channel inside -fs/2 ... fs/2. Its power is
    // the mean density over that part times the whole width.
    double coverage = 0.0;
    // Adjacent over in-channel power in dBc. Empty when the adjacent channel
    // lies wholly outside the band, overlaps another channel given, or
    // the channel has no power.
    std::optional<double> input_dbc, output_dbc;
};

// Channel and adjacent powers come from the transform of the whole
// waveform (its spectrum as played in a loop, without window leakage),
// each bin counted by the share of its width inside the band; beyond
// 2097152 samples from the Welch spectra.
struct Channel_Figures {
    Channel channel;
    Adjacent_Channel adjacent[4];  // offsets -2, -1, +1, +2 widths
    // max - min in dB of output over input density, over the spectrum bins
    // wholly inside the channel whose input density is at least 1/100 of
    // the channel's mean input density. Empty when no bin qualifies or the
    // output density is 0 in one of them.
    std::optional<double> flatness_db;
    std::optional<double> input_power_db, output_power_db;  // channel power in dB over the waveform's mean power
    // The channel's own RMS EVM in %: as Quality::in_band_evm_percent over
    // this channel's bins alone, after its own best complex gain, so a weak
    // carrier is not hidden by strong ones. Empty when the input has no
    // power in it, or beyond 2097152 samples.
    std::optional<double> evm_percent;
};

struct Quality_Options {
    double sampling_freq = 0.0;     // Hz, > 0 and finite
    std::vector<Channel> channels;  // each inside -fs/2 ... fs/2; may be empty (no ACLR or flatness)
    // Spectrum segment L: 0 chooses one (a resolution of 1/64 of the
    // narrowest channel, 2048 ... 16384); else a power of two 16 ... 65536.
    // Either way at most the largest power of two not above the length.
    int32_t psd_segment = 0;
    // Threads for one call, the caller's included (1 ... QUALITY_MAX_THREADS):
    // workers start once for the call and are joined before it returns.
    // Every figure is the same for any count.
    int32_t threads = 1;
    // A pool the caller lends for the call (oskel/thread_pool.hpp): its
    // threads run the passes and threads is not used. May be null.
    const Thread_Pool* pool = nullptr;
    // Levels in dB over the mean power at which Quality::input_exceeding
    // and output_exceeding are given, as Exceeding_Probabilities gives them
    // (empty: none).
    std::vector<double> exceeding_levels_db;
};
inline constexpr int32_t QUALITY_MAX_THREADS = 64;

struct Quality {
    Power_Figures input, output;
    Ccdf_Curve input_ccdf, output_ccdf;
    Evm_Figures evm;  // over the whole band
    // The RMS EVM in % over the transform bins inside the channels (edges
    // included): the same fit on the two waveforms' parts in the channels,
    // so what the output no longer carries outside them is no error. Empty
    // without channels, for an input without power in them, or beyond
    // 2097152 samples.
    std::optional<double> in_band_evm_percent;
    std::vector<Channel_Figures> channels;  // in the order given
    // The highest Channel_Figures::evm_percent; empty when none is defined.
    std::optional<double> worst_channel_evm_percent;
    Psd input_psd, output_psd;
    // P(power > level) at each of Quality_Options::exceeding_levels_db.
    std::vector<double> input_exceeding, output_exceeding;
    // The worst (highest) ACLR of the output over every channel and
    // adjacent channel measured.
    std::optional<double> worst_output_aclr_dbc;
    Warnings warnings;
};

// All the figures for an input and the output made from it, each given as
// two equal-length arrays (the output as long as the input). Bad_Setting:
// unequal lengths, a sampling frequency not > 0 and finite, a channel of
// width not > 0 or reaching beyond +-fs/2, a segment that is not a power
// of two in range, threads outside 1 ... QUALITY_MAX_THREADS, each with the
// Quality_Options field ("input" and "output" for the arrays), value and
// limit. Processing: fewer than QUALITY_MIN_SAMPLES samples (with the count
// and the limit), a sample that is not finite, or a mean power or spectral
// density beyond double precision (samples above about 1e154, the tiniest
// rates). Memory: no room for the spectra.
Error Measure_Quality(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                      std::span<const double> out_q, const Quality_Options& options, Quality* quality);

// The same figures, the same values and statuses, from a caller that
// gives up the input's arrays: once every figure that reads the samples
// is measured, the whole-waveform transforms run in them instead of in a
// block of 2 N doubles of their own. They are left empty on success and
// on a failure after they were put to use, untouched on a failure before.
Error Measure_Quality_Spending_Input(std::vector<double>* in_i, std::vector<double>* in_q,
                                     std::span<const double> out_i, std::span<const double> out_q,
                                     const Quality_Options& options, Quality* quality);

// The parts on their own, with the same definitions and checks.
Error Measure_Power_Figures(std::span<const double> i, std::span<const double> q, Power_Figures* figures,
                            Ccdf_Curve* ccdf = nullptr);
Error Measure_Evm(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                  std::span<const double> out_q, Evm_Figures* evm);
// segment: as Quality_Options::psd_segment, 0 meaning 2048 (capped by the length).
Error Welch_Psd(std::span<const double> i, std::span<const double> q, double sampling_freq, int32_t segment, Psd* psd);
// Power in Hz band [lower, upper] of a spectrum, bins counted by their
// overlap with the band (the spectrum taken as periodic in fs).
double Band_Power(const Psd& psd, double lower, double upper);

// P(power > mean power x 10^(level / 10)) for each level in dB, counted
// over all samples (strictly above, as Ccdf_Curve counts): the exact
// figure at the levels a table prints, without reading a curve between
// its points. All zeros for a waveform without power (or none). Any
// length; Bad_Setting for unequal lengths, Processing for a sample that is
// not finite.
Error Exceeding_Probabilities(std::span<const double> i, std::span<const double> q, std::span<const double> levels_db,
                              std::vector<double>* probability);

// A waveform as its output file holds it, and what writing it cost.
struct Written_Waveform {
    // The file's samples as Read_Waveform reads them: a tagged file's
    // codes, taken from the records it was written from (it is not read
    // again); an int16 file's integers; other files read back (floats,
    // text); for standard output the values given.
    std::vector<double> i, q;
    std::string basis;                               // what figures measured on i and q are, in words
    std::optional<double> int16_gain;                // an int16 output's scaling (Scale_For_Int16)
    std::optional<double> quantisation_evm_percent;  // EVM of i and q against the values given
};
// The quantisation EVM above which Write_Measured warns.
inline constexpr double NOTED_QUANTISATION_EVM_PERCENT = 0.1;

// Writes the waveform as Write_Waveform does, an int16 output first scaled
// as scaling asks (Scale_For_Int16), and gives its samples as the file
// holds them, so that every figure of the output can be measured on what
// was written. A warning names the EVM when the quantisation costs more
// than NOTED_QUANTISATION_EVM_PERCENT. Errors: those of Scale_For_Int16,
// Write_Waveform and, for the formats read back, Read_Waveform (the file
// written but not readable). Memory besides i and q: written's arrays,
// and for a tagged file nothing more (its records are laid out in them).
Error Write_Measured(const std::string& path, const Write_Options& options, std::span<const double> i,
                     std::span<const double> q, const Int16_Scaling& scaling, Written_Waveform* written,
                     Warnings* warnings = nullptr);

// Peak-to-average power ratio of the complex envelope in dB, mean over
// all samples; 0 for an all-zero waveform. No checks: i and q as long.
double Envelope_Papr_Db(std::span<const double> i, std::span<const double> q);

}  // namespace oskel::api
