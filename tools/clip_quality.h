// What oskel clip adds beyond the single pass: the iterative method, the
// channels the figures and the mask use, the quality figures of every
// clip in its report and JSON, and the HTML report page.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oskel/iterative_reducer.hpp"
#include "oskel/peak_reducer.hpp"
#include "oskel/quality.hpp"
#include "oskel/waveform_io.hpp"
#include "tools/json_writer.h"
#include "tools/report.h"

namespace oskel_cli {

struct Quality_Cli_Options {
    std::string method = "single";      // single, iterative or budget
    std::vector<std::string> channels;  // CENTRE:WIDTH in Hz (budget: CENTRE:WIDTH[:EVM%])
    // Unset: the API's default (clip level, iterations) or none (target, limit).
    std::optional<double> clip_level_db, target_papr_db, max_evm_percent;
    std::optional<int32_t> iterations;
    // Budget: the ACLR allowance in dBc, and peaks of the interpolated waveform.
    std::optional<double> max_aclr_dbc;
    bool true_peak = false;
    std::string mask;  // budget: OFFSET:DBC,... (Hz from a channel's centre, dBc)
    std::string report;  // HTML page
};

// --method, --channel, --clip-level, --target-papr, --max-evm, --max-aclr,
// --mask, --true-peak, --iterations, --report.
void Add_Quality_Options(CLI::App* command, Quality_Cli_Options* options);

// The channels: each --channel, else the band edges when given (one
// channel from lower to upper), else none. False with a message on a
// malformed --channel, or when the iterative method has no channel.
bool Resolve_Channels(const Quality_Cli_Options& options, double band_lower, double band_upper,
                      std::vector<oskel::api::Channel>* channels, std::string* message);

// The iterative reducer's settings: what the options give, the API's
// defaults for the rest.
oskel::api::Iterative_Settings Iterative_Settings_For(const Quality_Cli_Options& options,
                                                      const std::vector<oskel::api::Channel>& channels,
                                                      double sampling_freq);

// The budget reducer's settings: the channels with their EVM budgets (a
// third field of --channel), --max-evm as the default budget, --max-aclr,
// --mask, --true-peak, --iterations as the transform pairs (for --method
// budget; nothing for the others, whose budget options the API's
// Check_Method_Settings refuses). False with a message on a malformed
// --channel or --mask.
bool Budget_Settings_For(const Quality_Cli_Options& options, double band_lower, double band_upper,
                         double sampling_freq, oskel::api::Peak_Reducer_Settings* settings, std::string* message);
// The budget reducer's fields given (max_aclr_dbc, mask, true_peak,
// channel_evm_percent), for api::Check_Method_Settings.
void Add_Budget_Fields(const Quality_Cli_Options& options, std::vector<std::string>* given);
// The budget run as JSON and as text: per-channel EVM against budget, ACLR
// against the allowance, the mask's margin, sample and interpolated PAPR,
// transform pairs (one per iteration).
Json Budget_Json(const oskel::api::Peak_Reducer_Result& result, const oskel::api::Peak_Reducer_Settings& settings);
std::string Budget_Text(const oskel::api::Peak_Reducer_Result& result,
                        const oskel::api::Peak_Reducer_Settings& settings);

// The settings table of the report and the plots.
Settings_Table Clip_Settings_Table(const Quality_Cli_Options& options, double clip_ratio, double sampling_freq,
                                   const std::vector<oskel::api::Channel>& channels,
                                   const oskel::api::Iterative_Result* iterative,
                                   const oskel::api::Iterative_Settings* iterative_settings);

// The iterative run as JSON: settings, stop reason, per-iterate PAPR and EVM.
Json Iterative_Json(const oskel::api::Iterative_Result& result, const oskel::api::Iterative_Settings& settings);
std::string Iterative_Text(const oskel::api::Iterative_Result& result, const oskel::api::Iterative_Settings& settings);

// The quality figures of a clip, appended to the text report and the JSON,
// and the report page written when asked. fs 0: unknown (no spectra, ACLR
// or report; a warning says so).
struct Clip_Quality_Request {
    std::span<const double> in_i, in_q, out_i, out_q;
    double sampling_freq = 0.0;
    std::vector<oskel::api::Channel> channels;
    Settings_Table settings;
    const oskel::api::Iterative_Result* iterative = nullptr;
    std::string report_path;
    int32_t threads = 1;  // for the figures; they are the same for any count
    const oskel::api::Thread_Pool* pool = nullptr;  // lent for the figures instead of threads, or null
    // Levels in dB at which the exceeding probabilities are measured too.
    std::vector<double> exceeding_levels_db;
    // The waveform in_i and in_q are, when the caller gives it up for the
    // figures (api::Measure_Quality_Spending_Input): emptied once they are
    // measured, or left whole when they fail before its arrays are used.
    oskel::api::Waveform* spent_input = nullptr;
};
oskel::api::Error Add_Clip_Quality(const Clip_Quality_Request& request, std::string* text, Json* json,
                                   oskel::api::Warnings* warnings);
// The same in two steps, so the figures can serve before they are
// reported: Measure_Clip_Quality measures them (quality empty when there
// are none; error a Bad_Setting that fails the command; warnings why
// figures are missing), Add_Measured_Quality reports them as
// Add_Clip_Quality does, warnings and error included.
struct Clip_Quality_Figures {
    std::optional<oskel::api::Quality> quality;
    oskel::api::Error error;
    oskel::api::Warnings warnings;
};
Clip_Quality_Figures Measure_Clip_Quality(const Clip_Quality_Request& request);
oskel::api::Error Add_Measured_Quality(const Clip_Quality_Request& request, const Clip_Quality_Figures& figures,
                                       std::string* text, Json* json, oskel::api::Warnings* warnings);

// The level of an int16 output: --keep-level, --backoff.
struct Output_Level_Options {
    bool keep_level = false;
    double backoff_db = oskel::api::INT16_BACKOFF_DB;
};
void Add_Output_Level_Options(CLI::App* command, Output_Level_Options* options);

// The lines for the text report (what the figures are measured on when
// figures, the int16 gain, the quantisation's EVM), and the JSON fields
// ("measured_on", "int16_gain", "quantisation_evm_percent").
std::string Written_Text(const oskel::api::Written_Waveform& written, bool figures);
void Add_Written_Json(const oskel::api::Written_Waveform& written, Json* json);
// The scaling an int16 output takes from these options.
oskel::api::Int16_Scaling Int16_Scaling_Of(const Output_Level_Options& options);

}  // namespace oskel_cli
