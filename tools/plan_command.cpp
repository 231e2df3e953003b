// oskel plan: the output rate, length and block count of a multi-carrier
// waveform, through the 64-bit planner (the export's search, so LTE and NR
// numbers plan).
#include <cstdio>
#include <memory>
#include <optional>

#include "oskel/ondrel.h"
#include "oskel/planner.hpp"
#include "tools/commands.h"

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// The command line parser writes into these fields, so the defaults stand for options that were
// left out. The max_length default of 2^53 is the bound up to which a double holds each whole
// number exactly.
struct Plan_Options {
    Common_Options common;
    double base_rate = 0, spacing = 0, max_rate = 0, min_rate = 0;
    // Optional, so that an absent second rate differs from one given as 0; its presence alone
    // selects rate_mode 2 in Run_Plan.
    std::optional<double> second_rate;
    int64_t length = 0;
    int64_t max_length = int64_t{1} << 53;
    std::string rule = "highest";
};

// The format must hold exactly one conversion for a double. Text beyond 63 characters is cut off
// by snprintf, not overflowed.
std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Copies the options into a planner request, then reports either the plan or the reason there is
// none. Both paths end in Finish, whose result is the exit code handed back through the runner.
int Run_Plan(const Plan_Options& o) {
    Outcome out;
    out.command = "plan";
    api::Plan_Request r;
    r.base_sampling_freq = o.base_rate;
    r.second_sampling_freq = o.second_rate.value_or(0.0);
    r.carrier_spacing = o.spacing;
    r.max_output_freq = o.max_rate;
    r.min_output_freq = o.min_rate;
    r.base_length = o.length;
    r.max_length = o.max_length;
    // Anything but "lowest" selects 0; the IsMember check on --rule has already limited the text
    // to the two known words.
    r.output_freq_rule = o.rule == "lowest" ? 1 : 0;
    r.rate_mode = o.second_rate ? 2 : 1;
    api::Plan p;
    if (const api::Error e = api::Plan_Multicarrier(r, &p)) {
        // No plan exists for these numbers: the job failed, as a clipping
        // job fails on its input.
        out.Fail(e);
        // These assignments follow Fail so that they have the last word on status and exit code.
        // Errors of other kinds keep what Fail set.
        if (e.kind == api::Error_Kind::Bad_Setting) {
            out.status = out.error_kind = "no_plan";
            out.exit_code = EXIT_FAILED;
        }
        out.error_message = "no plan: " + e.message;
        return Finish(out, o.common);
    }
    // A fallback plan still counts as a result: it adds a warning, and the figures below are
    // reported as usual.
    if (p.status == ASSIST_FALLBACK) out.warnings.push_back(api::Describe_Assist_Status(p.status));
    Json j;
    j.Integer("plan_status", p.status)
        .Flag("fallback", p.status == ASSIST_FALLBACK)
        .Real("output_sampling_frequency_hz", p.output_sampling_freq)
        .Integer("total_length", p.total_length)
        .Integer("block_count", p.block_count)
        .Integer("interpolation_factor", p.interpolation_factor)
        .Real("frequency_resolution_hz", p.freq_resolution);
    out.Results(j);
    // Rates are held in Hz and shown in MHz, so 61440000 reads "61.440000 MHz"; the JSON above
    // keeps Hz.
    out.report = "output sampling frequency: " + Format("%.6f", p.output_sampling_freq / 1e6) + " MHz\n" +
                 "interpolation factor:      " + std::to_string(p.interpolation_factor) + "\n" +
                 "block count:               " + std::to_string(p.block_count) + "\n" +
                 "total length:              " + std::to_string(p.total_length) + " samples\n" +
                 "frequency resolution:      " + Format("%.6f", p.freq_resolution) + " Hz\n";
    return Finish(out, o.common);
}

}  // namespace

// The parser keeps references into *o, and the returned lambda shares ownership, so the options
// outlive this function. The values are read when the runner is called, which must therefore come
// after parsing.
Runner Add_Plan_Command(CLI::App& app) {
    auto o = std::make_shared<Plan_Options>();
    CLI::App* c = app.add_subcommand("plan", "Plan the output rate and length of a multi-carrier waveform");
    c->add_option("--base-rate", o->base_rate, "Sampling frequency of the base waveform in Hz")->required();
    c->add_option("--length", o->length, "Length of the base waveform in samples")->required();
    c->add_option("--spacing", o->spacing, "Carrier spacing in Hz")->required();
    c->add_option("--max-rate", o->max_rate, "Highest output sampling frequency in Hz")->required();
    c->add_option("--min-rate", o->min_rate, "Lowest output sampling frequency in Hz (rule lowest)");
    c->add_option("--second-rate", o->second_rate,
                  "A second sampling frequency in Hz; the working rate is then their least common multiple");
    c->add_option("--max-length", o->max_length, "Length limit in samples at the working rate")->capture_default_str();
    c->add_option("--rule", o->rule, "highest: highest rate not above --max-rate; lowest: lowest not below --min-rate")
        ->check(CLI::IsMember({"highest", "lowest"}))
        ->capture_default_str();
    Add_Common_Flags(c, &o->common);
    return [o]() { return Run_Plan(*o); };
}

}  // namespace oskel_cli
