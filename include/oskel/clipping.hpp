// The clipping job on arrays in memory: the same steps as the export
// Oskel_Clipping_Tool without its file steps, and the statistics it
// reports. C++ interface for the oskel tool and the Python module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "oskel/brevast.h"
#include "oskel/error.hpp"

namespace oskel::api {

class Thread_Pool;  // oskel/thread_pool.hpp

// The largest component magnitude a level-normalised job works at: the
// 14-bit full scale that tagged waveform files carry.
inline constexpr double NORMALISED_PEAK = 8191.0;

// Threads of a call: at most MAX_THREADS; the tool and the Python module
// use Default_Threads() when none is asked for.
inline constexpr int32_t MAX_THREADS = 64;
inline constexpr int32_t DEFAULT_MAX_THREADS = 8;
// The processors this process may run on, at most DEFAULT_MAX_THREADS.
int32_t Default_Threads();

// A CCDF as the job measures it: CCDF_BINS bin centres in dB over the mean
// power and the probability of each bin or above.
struct Ccdf {
    std::array<double, CCDF_BINS> level_db{};
    std::array<double, CCDF_BINS> probability{};
    bool valid = false;  // false when the waveform has no power
};

// Peak-to-average power ratios in dB (0.0 for a waveform without power).
struct Papr {
    double complex_envelope = 0.0;
    double in_phase = 0.0;
    double quadrature = 0.0;
};

struct Clip_Settings {
    // Hz, > 0 and finite; at most 2e8 in mode 1 unless allow_high_rate.
    double sampling_freq = 0.0;
    double clip_ratio = 0.8;     // fraction of the peak envelope, 0.7 ... 1.0
    int32_t mode = 1;            // 0 component clipping, 1 gain curve + shaping filter
    // true: mode 1 takes any sampling frequency above 0 Hz, not only up to
    // the export's 2e8 Hz: the same engine and shaping filter, which depend
    // on the frequencies only through their ratios, so the result is the
    // one the export's steps give at that rate. The other bounds (the IF
    // frequency's +-1e8 Hz in mode 1 among them) stay. false: the export's
    // bound. No effect in mode 0 or at 2e8 Hz and below.
    bool allow_high_rate = false;
    // Hz, the occupied band, lower <= upper; with bandwidth_ratio 0 they set
    // the ratio (floor(sampling_freq / half width)) and, in mode 1, the band
    // is moved to 0 Hz around the engine.
    double band_lower = 0.0;
    double band_upper = 0.0;
    // Sampling frequency over half the shaping filter's bandwidth, 2 ... N/2;
    // 0: derived from the band edges.
    int32_t bandwidth_ratio = 0;
    // true: in mode 1 the band the edges name is moved to 0 Hz around the
    // filter whether the bandwidth ratio is given or derived, so the band
    // named is the band filtered. false: the export's rule, which centres
    // only a derived ratio's band (a given ratio then filters around 0 Hz,
    // and a warning says so when the band lies elsewhere).
    bool centre_band = true;
    bool if_output = false;  // real IF signal at if_freq instead of complex baseband
    double if_freq = 0.0;    // Hz, |if_freq| <= sampling_freq / 2; at most 1e8 in mode 1
    // true: the input is scaled so that its largest component magnitude is
    // NORMALISED_PEAK (8191) before the job and the output scaled back to the
    // input's RMS level, so results do not depend on the input level.
    // false: the export's behaviour on the values as given.
    bool normalise_level = true;
    // Threads for the job's long passes, 1 ... MAX_THREADS, the caller's
    // included: workers start once for the call and are joined before it
    // returns. Every output byte and figure is the same for any count; 1
    // runs the job on the caller alone, as the export does. Without
    // normalisation one of them measures the input's figures while the
    // others run the job.
    int32_t threads = 1;
    // A pool the caller lends for the call (oskel/thread_pool.hpp): its
    // threads run the job's passes, the input's figures and the output's
    // first touch among them, threads is not used and no thread is started.
    // The result is the same as for threads equal to the pool's count. May
    // be null.
    const Thread_Pool* pool = nullptr;
};

struct Clip_Result {
    // Export-vocabulary status: 0, or CLIP_STATUS_CCDF when the output's
    // CCDF could not be measured (the output is still valid).
    int32_t status = 0;
    // Output, at the input's RMS level when normalised. Without
    // normalisation the reals the export quantises or writes as text.
    std::vector<double> i, q;
    int32_t bandwidth_ratio = 0;  // the ratio used (derived or given)
    bool band_centred = false;    // the band was moved to 0 Hz around the engine
    // input_ccdf is measured directly on the input; output_ccdf is what the
    // export returns to its host (the complex result, before IF conversion).
    Ccdf input_ccdf, output_ccdf;
    // Of the input, and of the output as the export's tagged file states it
    // (after IF conversion).
    Papr input_papr, output_papr;
    // input_gain: factor applied to the input before the job (8191 / peak);
    // output_gain: factor applied to the job's result after it, so that the
    // complex result before IF conversion has the input's RMS level. Both 1
    // without normalisation, or when the input has no peak above 1e-300.
    double input_gain = 1.0;
    double output_gain = 1.0;
    Warnings warnings;
};

// Checks settings for a waveform of sample_count samples (0: not known
// yet, so the checks that need it are skipped) before any file is touched.
// Errors:
//  - Bad_Setting: every problem found, one Setting_Problem each naming the
//    Clip_Settings fields concerned ("iq" for the sample count), the value
//    and the limit where they are one number; status is the export's flag
//    word when one of its checks rejected (Clip_Flag_Messages), else 0;
//    with allow_high_rate the export's 2e8 Hz bound is not among them (its
//    problem names sampling_freq and allow_high_rate otherwise).
//    Beyond the export's checks: sampling
//    frequency not positive and finite; band edges not finite when the ratio
//    is derived; a given bandwidth ratio below 2 or above sample_count / 2;
//    a derived ratio below 2 or beyond 32 bits; |if_freq| above half the
//    sampling frequency (or NaN) with IF output on; more than INT32_MAX
//    samples.
//  - Processing with CLIP_STATUS_TOO_SHORT: fewer than 95 samples in mode 1
//    (a problem of field "iq", the count and 95).
// Warnings (appended when warnings is not null): mode 1 with a bandwidth
// ratio of 2 (given or derived: the shaping filter then passes everything
// below fs/2, so nothing is band-limited); IF output with an IF frequency
// of 0 Hz; mode 1 with centre_band false, a given ratio and a band whose
// centre is not 0 Hz (the filter stays at 0 Hz, off the band).
Error Check_Clip_Settings(const Clip_Settings& settings, size_t sample_count, Warnings* warnings);

// Checks the settings (Check_Clip_Settings), then runs the job on the arrays.
// i and q have equal lengths. Errors: Bad_Setting as above (also for
// unequal lengths); Processing with status CLIP_STATUS_TOO_SHORT,
// CLIP_STATUS_NOT_FINITE (NaN, infinity, or values whose powers overflow),
// CLIP_STATUS_FILTER_DESIGN or CLIP_STATUS_ENGINE; Memory with
// CLIP_STATUS_MEMORY; Bad_Setting for threads outside 1 ... MAX_THREADS
// when no pool is lent.
// On an error *result holds the warnings only. Memory beside i, q and the
// result's two arrays: a copy of the input (16 bytes per sample) only when
// the job normalises the level by a gain other than 1 (input_gain);
// otherwise i and q are read in place (never written, also when the band
// is moved to 0 Hz from elsewhere), and must not change during the call.
Error Clip(std::span<const double> i, std::span<const double> q, const Clip_Settings& settings, Clip_Result* result);

// CCDF and PAPR of a waveform as the job measures them. Measure_Ccdf:
// Bad_Setting for unequal lengths or more than INT32_MAX samples, Memory
// when its scratch cannot be had; no power is not an error (valid false).
// Measure_Papr gives all zeros for such arrays. Values beyond the job's
// range (see CLIP_STATUS_NOT_FINITE) give non-finite figures.
Error Measure_Ccdf(std::span<const double> i, std::span<const double> q, Ccdf* ccdf);
Papr Measure_Papr(std::span<const double> i, std::span<const double> q);

// One sentence per CLIP_FLAG_ bit set in flags, in bit order; the
// sentences name no field.
std::vector<std::string> Clip_Flag_Messages(uint32_t flags);
// A sentence for any status of Oskel_Clipping_Tool: 0, a flag word (its
// sentences joined by "; "), CLIP_STATUS_NO_RECORD or a CLIP_STATUS_ value.
std::string Clip_Status_Message(int32_t status);

}  // namespace oskel::api
