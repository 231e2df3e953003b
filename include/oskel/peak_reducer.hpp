// Peak reduction driven by budgets: the caller states how much error each
// channel may take (EVM) and how much may leak into the adjacent channels
// (ACLR), and gets the lowest peak-to-average power ratio found within
// them. No clip level is given: each iteration picks its own level below
// the current peak, and the step along the correction is found by a line
// search, so every iterate meets every budget. C++ interface for the oskel
// tool and the Python module.
//
// The problem solved is convex: the output y is the input's part in the
// channels, r, plus a correction d, with the peak of |y| as small as
// possible, where in each channel d is orthogonal to r (the best complex
// gain stays 1) and its energy is at most (EVM budget)^2 times the
// channel's energy, in each adjacent channel (the same width at +-1
// width) it is at most the ACLR allowance times the channel's energy, and
// everywhere else it is 0. The waveform is taken as one period of a
// periodic signal, as a generator plays it; every spectrum is that of the
// whole waveform.
//
// Thread-safety: calls share no state; a call runs its passes on the
// runner given, or on the caller alone without one, and its result does not
// depend on the runner's thread count (bit for bit).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "oskel/error.hpp"
#include "oskel/fft.hpp"
#include "oskel/quality.hpp"

namespace oskel {
class Range_Runner;
}

namespace oskel::api {

inline constexpr int32_t PEAK_REDUCER_MAX_PAIRS = 100;
// The longest waveform taken, and the oversampling of the true-peak grid.
// A waveform longer than one transform (longest_transform) is transformed
// whole as two shorter ones (n = n1 n2, each at most that long), so its
// length must split so (prime lengths beyond it do not).
inline constexpr size_t PEAK_REDUCER_MAX_SAMPLES = 134217728;
inline constexpr int32_t TRUE_PEAK_OVERSAMPLING = 4;
// What a call holds at its height, in bytes per input sample: the input's
// spectrum and the output's, the per-bin and per-sample work arrays and
// the output (measured through the tool at 4194304 samples, file buffers
// included: 210 and 476); with true_peak the per-sample work is on the
// grid of TRUE_PEAK_OVERSAMPLING times as many samples. So the longest
// waveform needs about 30 GB, 67 GB with true peaks.
inline constexpr size_t PEAK_REDUCER_BYTES_PER_SAMPLE = 220;
inline constexpr size_t PEAK_REDUCER_TRUE_PEAK_BYTES_PER_SAMPLE = 500;

struct Budget_Channel {
    double centre = 0.0;  // Hz, the whole channel inside -fs/2 ... +fs/2
    double width = 0.0;   // Hz, > 0; channels do not overlap
    // RMS EVM in % this channel may take, > 0 and <= 100; empty: the default.
    std::optional<double> evm_percent;
};

// One point of a spectral mask: at `offset` Hz from a channel's centre
// (either side), the power may reach `dbc` over the channel's power, as a
// density over the channel's width: a flat -45 dBc across the adjacent
// channel lets it carry -45 dBc, as the ACLR allowance counts it.
struct Mask_Point {
    double offset = 0.0;  // Hz, > 0, ascending from point to point
    double dbc = 0.0;     // -150 ... 0
};
inline constexpr size_t PEAK_REDUCER_MAX_MASK_POINTS = 64;
// The mask is held over pieces of this share of the channel's width (the
// energy in each piece at most the mask's over it).
inline constexpr double MASK_PIECE_WIDTHS = 1.0 / 16.0;

struct Peak_Reducer_Settings {
    double sampling_freq = 0.0;  // Hz, > 0 and finite
    std::vector<Budget_Channel> channels;  // at least one
    double max_evm_percent = 3.0;  // the default EVM budget, % (> 0, <= 100)
    // dBc, the power each adjacent channel (the channel's width, centred at
    // +-1 width, its part inside the band) may carry over the channel's
    // power, -150 ... 0. Empty: nothing outside the channels (as a mask
    // that keeps only them). Adjacent channels never take bins of another
    // channel; where two overlap, each keeps its share of both allowances.
    std::optional<double> max_aclr_dbc;
    // A spectral mask, the same around every channel: 2 ...
    // PEAK_REDUCER_MAX_MASK_POINTS points, linear in dB between them. It
    // lets power into the bins outside every channel whose offset from a
    // channel's centre lies from the first point's to the last's; where
    // it and the ACLR allowance (or the masks of two channels) both cover
    // a bin, each holds. Empty: no mask.
    std::vector<Mask_Point> mask;
    // true: the peaks are those of the TRUE_PEAK_OVERSAMPLING-times
    // band-limited interpolation of the output (what a converter plays);
    // the correction stays in the same bins. Costs that factor in time.
    bool true_peak = false;
    // The forward-and-inverse transform pairs spent in iterations (one
    // each), 1 ... PEAK_REDUCER_MAX_PAIRS; fewer only when a step finds
    // nothing to move within the budgets. The iterate with the lowest peak
    // is returned (the lowest PAPR: the mean rises with the correction).
    int32_t max_transform_pairs = 8;
    // Measure the TRUE_PEAK_OVERSAMPLING-times interpolated PAPR of input
    // and output (TRUE_PEAK_OVERSAMPLING - 1 inverse transforms of n each;
    // with true_peak the output's comes for free).
    bool measure_true_peak = true;
    // Find the lower bound on the optimum (papr_bound_db: two inverse
    // transforms of the grid, each with its passes); the output is the same
    // either way.
    bool measure_bound = true;
    // Runs the per-sample passes and transforms on these threads; null: on
    // `threads` threads started for the call (1 ... 64; 1 runs on the
    // caller alone). The result is the same for any count.
    Range_Runner* runner = nullptr;
    int32_t threads = 1;
    // The longest transform one plan makes, 2 ... FFT_MAX_LENGTH; a longer
    // waveform is transformed as two of at most this length (the same
    // result to rounding). Lowering it only tests that path.
    int64_t longest_transform = FFT_MAX_LENGTH;
};

struct Channel_Budget_Report {
    Channel channel;
    double evm_budget_percent = 0.0;
    // RMS EVM of the output in this channel after its best complex gain,
    // against the input's part in it, %.
    double evm_percent = 0.0;
    // Of the output, dBc, at -1 and +1 width; empty where that adjacent
    // channel lies wholly outside the band or overlaps another channel.
    std::optional<double> aclr_lower_dbc, aclr_upper_dbc;
    // With a mask: the most any piece of the mask around this channel
    // carries over the mask's limit there, dB (<= 0: within the mask;
    // the limits counted against the output's channel power). Empty
    // without a mask or where no bin lies under it.
    std::optional<double> mask_margin_db;
};

struct Peak_Reducer_Result {
    std::vector<double> i, q;  // the output, as long as the input
    // dB, peak over mean power of the complex envelope, and the same on
    // the TRUE_PEAK_OVERSAMPLING-times interpolated waveform (inter-sample
    // peaks; empty unless measured).
    double input_papr_db = 0.0, output_papr_db = 0.0;
    std::optional<double> input_true_papr_db, output_true_papr_db;
    // dB: no waveform within the budgets has a PAPR (on the grid clipped:
    // the samples, or with true_peak the interpolated ones) below this, by
    // weak duality from the output's highest samples; output minus bound is
    // at least the distance to the optimum. Empty when the bound is not
    // above 0, not asked for (measure_bound) or the input has no power in
    // the channels.
    std::optional<double> papr_bound_db;
    // The output's PAPR on that grid less the bound, dB: at least the
    // output's distance to the optimum.
    std::optional<double> bound_distance_db;
    std::vector<Channel_Budget_Report> channels;  // in the order given
    std::optional<double> aclr_allowance_dbc;     // the allowance held, as given
    // Transform pairs spent in iterations (one per iteration), not counting
    // the forward and inverse that set up, the inverse that ends a
    // true-peak call, the inverses of the interpolated figures and the two
    // of the bound.
    int32_t transform_pairs = 0;
    // Per iteration: the clip level over the mean power in dB, and the peak
    // PAPR (on the grid clipped) in dB after it.
    std::vector<double> level_db, papr_db;
    Warnings warnings;
};

// Bad_Setting: unequal lengths, a sampling frequency, channel, budget,
// allowance, mask, pair count, thread count or longest transform out of
// range, no channel, or channels that overlap. Processing: fewer than
// QUALITY_MIN_SAMPLES or more than PEAK_REDUCER_MAX_SAMPLES samples (field
// "iq", the limit given), a length (or with true_peak its grid's) beyond
// one transform that does not split into two (field "iq", the nearest
// shorter length that does as the limit), or a sample that is not finite.
// Memory: no room for the work arrays or transforms (the text names the
// bytes per sample and the ways that need fewer). An input without power in the
// channels (below 1e-24 of its own) is returned as its part in them, next
// to nothing, with a warning.
Error Reduce_Peaks(std::span<const double> i, std::span<const double> q, const Peak_Reducer_Settings& settings,
                   Peak_Reducer_Result* result);

}  // namespace oskel::api
