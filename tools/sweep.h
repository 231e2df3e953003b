// A sweep of clipping settings over one waveform: for each clip ratio of
// the single-pass filtering mode and each clip level of the iterative
// reducer, the output's PAPR, its level at 1e-4, the EVM and the worst
// ACLR, as rows to print, write as CSV or JSON, and plot as PAPR against
// EVM.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oskel/error.hpp"
#include "oskel/iterative_reducer.hpp"
#include "oskel/quality.hpp"
#include "tools/json_writer.h"

namespace oskel_cli {

struct Sweep_Request {
    double sampling_freq = 0.0;                 // Hz
    std::vector<oskel::api::Channel> channels;  // at least one
    std::vector<double> ratios;                 // single pass; the iterative levels too unless levels_db is given
    std::vector<double> levels_db;              // iterative clip levels in dB over the RMS
    bool single = true, iterative = true;
    int32_t iterations = oskel::api::Iterative_Settings{}.iterations;  // iterative, per setting
    std::optional<double> max_evm_percent;      // iterative stop rule
    double band_lower = 0.0, band_upper = 0.0;  // single pass; both 0: the channels' outer edges
    int32_t threads = 1;                        // single pass, per setting (oskel::api::Clip_Settings)
};

struct Sweep_Row {
    std::string method;     // "single" or "iterative"
    double ratio = NAN;     // the clip ratio the row stands for (NaN for a level given directly)
    double level_db = NAN;  // iterative: clip level over the RMS
    double papr_db = 0, level_1e4_db = 0;
    double evm_percent = 0;          // within the channels (Quality::in_band_evm_percent)
    std::optional<double> aclr_dbc;  // worst over the channels
    int32_t iterations = 0;          // iterative: the iterate kept
    std::string error;               // why the setting gave no output ("" when it did)
};

struct Sweep_Result {
    oskel::api::Power_Figures input;
    std::vector<Sweep_Row> rows;
};

// Parses "FIRST:LAST:STEP" (inclusive, STEP > 0, at most 1000 values) or a
// single number. Numbers as in the C locale.
bool Parse_Range(const std::string& text, std::vector<double>* values, std::string* error);
// A whole finite number as in the C locale (a leading + allowed).
bool Parse_Number(const std::string& text, double* value);
// The parts of text between separators (one part when there is none).
std::vector<std::string> Split(const std::string& text, char separator);
// Parses "CENTRE:WIDTH" in Hz.
bool Parse_Channel(const std::string& text, oskel::api::Channel* channel, std::string* error);

// Runs every setting. Fails only for what makes the whole sweep
// impossible (no channel, a bad sampling frequency, an input the figures
// cannot be measured on); a setting that fails is a row with its error.
oskel::api::Error Run_Sweep(std::span<const double> i, std::span<const double> q, const Sweep_Request& request,
                            Sweep_Result* result);

std::string Sweep_Text(const Sweep_Result& result);
std::string Sweep_Csv(const Sweep_Result& result);
Json Sweep_Json(const Sweep_Result& result);
std::string Sweep_Svg(const Sweep_Result& result);

}  // namespace oskel_cli
