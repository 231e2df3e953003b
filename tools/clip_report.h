// What a clipping job's report says, as text and as JSON: PAPR and CCDF
// before and after, the level handling and the settings used.
#pragma once

#include <cmath>
#include <span>
#include <string>

#include "oskel/clipping.hpp"
#include "oskel/quality.hpp"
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

// The PAPR and CCDF comparison of two waveforms: the PAPRs, the
// probabilities of exceeding the table's levels and the curves.
struct Comparison {
    oskel::api::Papr input_papr, output_papr;
    bool valid = false;  // both waveforms have power
    // At Table_Levels(), counted from the samples (or read off the job's
    // CCDFs where only those are at hand).
    std::vector<double> input_exceeding, output_exceeding;
    oskel::api::Ccdf_Curve input_curve, output_curve;  // empty when read off the job's CCDFs
};
// Levels (dB above the mean power) at which the CCDF tables are read.
const std::vector<double>& Table_Levels();
// Measured on the two waveforms themselves.
oskel::api::Error Measure_Comparison(std::span<const double> in_i, std::span<const double> in_q,
                                     std::span<const double> out_i, std::span<const double> out_q,
                                     Comparison* comparison);
std::string Comparison_Text(const Comparison& comparison);
// job_before and job_after: the job's own 50-bin CCDFs, given beside the
// measured table as "input_ccdf" and "output_ccdf".
Json Comparison_Json(const Comparison& comparison, const Ccdf& job_before, const Ccdf& job_after);
// The comparison read off the job's CCDFs alone.
std::string Comparison_Text(double input_papr_db, double output_papr_db, const Ccdf& before, const Ccdf& after);
Json Comparison_Json(const oskel::api::Papr& input, const oskel::api::Papr& output, const Ccdf& before,
                     const Ccdf& after);

// The job's report; comparison: the PAPR and CCDF figures it gives
// (measured on what was written).
std::string Clip_Text(const Clip_Summary& summary, const oskel::api::Clip_Result& result, const Comparison& comparison);
Json Clip_Json(const Clip_Summary& summary, const oskel::api::Clip_Result& result, const Comparison& comparison);

}  // namespace oskel_cli
