// What a clipping job's report says, as text and as JSON: PAPR and CCDF
// before and after, the level handling and the settings used.
#pragma once

#include <cmath>
#include <span>
#include <string>

#include "oskel/clipping.hpp"
#include "tools/ccdf.h"
#include "tools/json_writer.h"

namespace oskel_cli {

struct Clip_Summary {
    std::string input, output;
    size_t samples = 0;
    double sampling_freq = NAN;  // Hz; NaN when neither the input nor --fs gave one
    oskel::api::Clip_Settings settings;
    double input_rms = 0.0, output_rms = 0.0;
};

// Root mean square of the complex samples.
double Rms(std::span<const double> i, std::span<const double> q);

std::string Clip_Text(const Clip_Summary& summary, const oskel::api::Clip_Result& result);
Json Clip_Json(const Clip_Summary& summary, const oskel::api::Clip_Result& result);

// The PAPR and CCDF comparison of two waveforms.
std::string Comparison_Text(double input_papr_db, double output_papr_db, const Ccdf& before, const Ccdf& after);
Json Comparison_Json(const oskel::api::Papr& input, const oskel::api::Papr& output, const Ccdf& before,
                     const Ccdf& after);

}  // namespace oskel_cli
