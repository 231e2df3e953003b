// The clipping job on arrays in memory: the same steps as the export
// Oskel_Clipping_Tool without its file steps, and the statistics it
// reports. C++ interface for the oskel tool and the Python module.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "oskel/brevast.h"
#include "oskel/error.hpp"

namespace oskel::api {

// A CCDF as the job measures it: CCDF_BINS bin centres in dB over the mean
// power and the probability of each bin or above.
struct Ccdf {
    std::array<double, CCDF_BINS> level_db{};
    std::array<double, CCDF_BINS> probability{};
    bool valid = false;  // false when the waveform has no power
};

// Peak-to-average power ratios in dB.
struct Papr {
    double complex_envelope = 0.0;
    double in_phase = 0.0;
    double quadrature = 0.0;
};

struct Clip_Settings {
    double sampling_freq = 0.0;  // Hz, > 0
    double clip_ratio = 0.8;     // fraction of the peak envelope, 0.7 ... 1.0
    int32_t mode = 1;            // 0 component clipping, 1 gain curve + shaping filter
    double band_lower = 0.0;     // Hz, occupied band; mode 1 with bandwidth_ratio 0
    double band_upper = 0.0;
    int32_t bandwidth_ratio = 0;  // 0: derived from the band edges
    bool if_output = false;       // real IF signal at if_freq instead of complex baseband
    double if_freq = 0.0;         // Hz
    // true: the input is scaled so that its largest component magnitude is
    // the 14-bit full scale (8191) before the job and the output scaled back
    // to the input's RMS level, so results do not depend on the input level.
    // false: the export's behaviour on the values as given.
    bool normalise_level = true;
};

struct Clip_Result {
    // Export-vocabulary status: 0, or CLIP_STATUS_CCDF when the output's
    // CCDF could not be measured (the output is still valid).
    int32_t status = 0;
    std::vector<double> i, q;      // output, at the input's level when normalised
    int32_t bandwidth_ratio = 0;   // the ratio used (derived or given)
    Ccdf input_ccdf, output_ccdf;  // output_ccdf is what the export returns
    Papr input_papr, output_papr;
    double input_gain = 1.0;   // factor applied to the input before the job
    double output_gain = 1.0;  // factor applied to the job's output after it
    Warnings warnings;
};

// Checks the settings as the export does, then runs the job. i and q have
// equal lengths. Fails with Bad_Setting (status: the flag word) before any
// work, Processing for a waveform too short, not finite or a filter that
// cannot be designed, Memory when a block cannot be had.
Error Clip(std::span<const double> i, std::span<const double> q, const Clip_Settings& settings,
           Clip_Result* result);

// CCDF and PAPR of a waveform as the job measures them.
Error Measure_Ccdf(std::span<const double> i, std::span<const double> q, Ccdf* ccdf);
Papr Measure_Papr(std::span<const double> i, std::span<const double> q);

}  // namespace oskel::api
