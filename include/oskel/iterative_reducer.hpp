// Iterative clipping and filtering on arrays in memory: the envelope is
// clipped at a level set over the input's RMS, everything outside the
// given channels is removed by a frequency-domain mask, and the two steps
// repeat. C++ interface for the oskel tool and the Python module.
//
// The waveform is taken as one period of a periodic signal (as a generator
// plays it): the mask is applied to the transform of the whole waveform,
// so the result is band-limited across its wrap-around too. Scaling the
// input by a factor scales the output by the same factor; no bandwidth
// ratio or sampling frequency limit applies.
//
// Threads: Reduce_Papr_Iteratively may be called from several threads at
// once; each call works on its own buffers and the guarded transform plan
// cache of oskel/fft.hpp, and starts no thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "oskel/clipping.hpp"
#include "oskel/error.hpp"
#include "oskel/fft.hpp"
#include "oskel/quality.hpp"

namespace oskel::api {

inline constexpr int32_t ITERATIONS_MAX = 100;
// The clip levels the reducer takes, dB over the input's RMS envelope.
inline constexpr double CLIP_LEVEL_MIN_DB = -10.0;
inline constexpr double CLIP_LEVEL_MAX_DB = 30.0;
// The longest waveform the reducer takes. A waveform longer than
// FFT_MAX_LENGTH is transformed whole all the same, as n1 x n2 shorter
// transforms (the same transform, to rounding), when n has such a
// split; a call needs about 57 bytes a sample besides the caller's
// arrays (2^27 samples: about 7.7 GB, with the input's 2.1 GB beside it).
inline constexpr size_t ITERATIVE_MAX_SAMPLES = 2147483647;

// A target PAPR counts as met when the output's is at most this far above
// it; the clip level search aims at the band of this width below it.
inline constexpr double TARGET_TOLERANCE_DB = 0.02;
// The search's first step of the clip level (doubled while the target is
// not bracketed), the most passes it runs, and the narrowest bracket it
// bisects.
inline constexpr double TARGET_SEARCH_STEP_DB = 1.0;
inline constexpr int32_t TARGET_SEARCH_PASSES = 40;
inline constexpr double TARGET_SEARCH_RESOLUTION_DB = 1e-4;

// How a target PAPR is sought.
enum class Target_Search {
    // The clip level is searched (from clip_level_db, within
    // CLIP_LEVEL_MIN_DB ... CLIP_LEVEL_MAX_DB) together with the iterates
    // up to `iterations`, until the output lies within TARGET_TOLERANCE_DB
    // at or below the target, or a limit (the clip level range, the
    // iterations, the EVM limit, TARGET_SEARCH_PASSES) stops it.
    Clip_Level,
    // clip_level_db as given: the iterates stop at the first at or below the target.
    Fixed_Level,
};

struct Iterative_Settings {
    double sampling_freq = 0.0;     // Hz, > 0 and finite
    std::vector<Channel> channels;  // at least one, each inside -fs/2 ... +fs/2; the mask keeps their union
    // Clip level in dB over the input's RMS envelope (its mean power),
    // CLIP_LEVEL_MIN_DB ... CLIP_LEVEL_MAX_DB. The default is every face's:
    // the tool and Python pass a level only when the person gives one.
    double clip_level_db = 6.0;
    int32_t iterations = 8;  // at most this many iterates, 1 ... ITERATIONS_MAX
    // Stop at the first iterate whose envelope PAPR (dB, mean over all samples) is at or below this;
    // with Target_Search::Clip_Level the clip level is searched for it as well.
    std::optional<double> target_papr_db;
    Target_Search target_search = Target_Search::Clip_Level;
    // Keep the last iterate whose EVM is at or below this; stop at the first one above it. > 0.
    // The EVM (%) is that of the iterate against the input's part in the channels, as
    // Quality::in_band_evm_percent, and each channel's own (Channel_Figures::evm_percent):
    // the worst of them decides.
    std::optional<double> max_evm_percent;
    // The longest single transform, 2 ... FFT_MAX_LENGTH: a longer waveform
    // is transformed as n1 x n2 transforms of at most this length each.
    // Lowered only to run that path on short waveforms.
    int64_t longest_transform = FFT_MAX_LENGTH;
};

enum class Stop_Reason {
    Iterations,  // every iterate computed
    Target_Met,  // an iterate (or the input itself) reached the target PAPR
    Evm_Limit,   // the next iterate went over the EVM limit
    No_Power,    // the input has no power; the output is the input
};

struct Iterative_Result {
    // The output and its measures as the clipping job reports them
    // (bandwidth_ratio 0, gains 1, status 0 or CLIP_STATUS_CCDF).
    Clip_Result clip;
    int32_t iterations = 0;  // iterates computed
    int32_t chosen = 0;      // the iterate returned, 0 for the input itself
    Stop_Reason stop = Stop_Reason::Iterations;
    double clip_amplitude = 0.0;  // the envelope level clipped at, in sample units
    double clip_level_db = 0.0;   // the clip level of the output's pass, dB over the RMS
    int32_t search_passes = 0;    // passes of the iterates run (more than 1 only when searching a target)
    // With a target: whether the output's PAPR is at most TARGET_TOLERANCE_DB
    // above it, and its distance from it in dB (output less target; below 0
    // when under it). A missed target also gives a warning naming the miss.
    std::optional<bool> target_met;
    std::optional<double> target_distance_db;
    // Per iterate computed in the output's pass, 1 ... iterations: envelope PAPR in dB and
    // in-channel EVM in %.
    std::vector<double> papr_db, evm_percent;
    // Per iterate computed: each channel's own EVM in % in the order given
    // (0 for a channel where the input has no power), and the highest of
    // these and evm_percent, the figure the EVM limit is checked against.
    std::vector<std::vector<double>> channel_evm_percent;
    std::vector<double> worst_evm_percent;
};

// Bad_Setting: unequal lengths, a sampling frequency, channel, clip level,
// iteration count, target or EVM limit out of range, or no channel; the
// problem names the Iterative_Settings field ("iq" for the arrays).
// Processing: fewer than QUALITY_MIN_SAMPLES or more than
// ITERATIVE_MAX_SAMPLES samples (field "iq", with the count and the
// limit), a length above longest_transform that does not split into two
// factors of at most it (the message names the nearest shorter length
// that does), or a sample that is not finite. Memory: no room for the
// transform. An input already at the target PAPR, an
// all-zero input, and an EVM limit that even the first iterate exceeds
// give the input back unchanged (chosen 0) with a warning for the last two.
Error Reduce_Papr_Iteratively(std::span<const double> i, std::span<const double> q, const Iterative_Settings& settings,
                              Iterative_Result* result);

// The methods of a clip: the clipping job's one pass, the iterative
// reducer, the budget reducer (peak_reducer.hpp).
enum class Clip_Method { Single, Iterative, Budget };

// The settings of a clip that a person gave, by the members of
// Clip_Settings (clip_ratio, mode, bandwidth_ratio, if_output, if_freq,
// normalise_level, allow_high_rate), Iterative_Settings (clip_level_db, iterations,
// target_papr_db, max_evm_percent) and Peak_Reducer_Settings
// (max_aclr_dbc, mask, true_peak, channel_evm_percent for a channel's own
// EVM budget; iterations and max_evm_percent stand for its transform pairs
// and default budget) they set. Each method takes only its own:
// Bad_Setting naming every member given that the method does not take (so
// that no setting is silently unused), else no error.
Error Check_Method_Settings(Clip_Method method, const std::vector<std::string>& given);

}  // namespace oskel::api
