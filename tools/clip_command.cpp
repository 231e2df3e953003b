// oskel clip: read a waveform, run the clipping job on it in memory, write
// the result and report PAPR, CCDF and the level handling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "oskel/clipping.hpp"
#include "oskel/iterative_reducer.hpp"
#include "oskel/output_file.hpp"
#include "oskel/quality.hpp"
#include "oskel/thread_pool.hpp"
#include "tools/ccdf.h"
#include "tools/clip_quality.h"
#include "tools/clip_report.h"
#include "tools/commands.h"
#include "tools/waveform_options.h"

namespace oskel_cli {

namespace api = oskel::api;

namespace {

struct Clip_Options {
    Common_Options common;
    Input_Options input;
    Output_Options output;
    std::string plot;
    // Unset: the API's default.
    std::optional<double> ratio;
    std::optional<int32_t> mode;
    std::optional<double> fs;
    double band_lower = 0, band_upper = 0;
    std::optional<double> if_freq;
    bool if_output = false;
    std::optional<int32_t> bandwidth_ratio;
    bool raw = false;
    bool high_rate = false;
    int32_t threads = 1;
    Quality_Cli_Options quality;
    Output_Level_Options level;
};

// The file an output replaces, held open while it is replaced. The
// system frees a file's pages when its last reference goes, which for a
// waveform of millions of samples takes milliseconds; held here, that
// happens not inside the rename that puts the new file in place but on a
// thread of its own, while the figures are measured. Only large regular
// files are held; the thread is joined when this goes.
class Replaced_Output {
public:
    explicit Replaced_Output(const std::string& path) {
        constexpr off_t kLarge = off_t{1} << 20;
        struct stat info {};
        if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < kLarge) return;
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) Close();
    }
    Replaced_Output(const Replaced_Output&) = delete;
    Replaced_Output& operator=(const Replaced_Output&) = delete;
    ~Replaced_Output() {
        if (releaser_.joinable()) releaser_.join();
        Close();
    }
    // Lets the old file go on a thread of its own (on the caller when no
    // thread can be had).
    void Release() {
        if (fd_ < 0) return;
        const int fd = fd_;
        fd_ = -1;
        try {
            releaser_ = api::Start_Thread_Without_Interrupts([fd] { close(fd); });
        } catch (...) {
            close(fd);
        }
    }

private:
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::thread releaser_;
};

// The budget reducer's output as a clip's result: its samples and the
// CCDF and PAPR of input and output as the job measures them (gains 1, no
// bandwidth ratio).
api::Error Budget_Clip_Result(const api::Waveform& wave, std::vector<double> i, std::vector<double> q,
                              api::Clip_Result* result) {
    if (api::Error e = api::Measure_Ccdf(wave.i, wave.q, &result->input_ccdf)) return e;
    if (api::Error e = api::Measure_Ccdf(i, q, &result->output_ccdf)) return e;
    result->input_papr = api::Measure_Papr(wave.i, wave.q);
    result->output_papr = api::Measure_Papr(i, q);
    result->status = result->output_ccdf.valid ? 0 : CLIP_STATUS_CCDF;
    result->i = std::move(i);
    result->q = std::move(q);
    return {};
}

// The comparison of the input with the output as written, from their
// quality figures (the same power figures and curves that
// Measure_Comparison measures) and the table's levels, measured with
// them when the figures were asked for them.
api::Error Comparison_From(const api::Quality& quality, const api::Waveform& wave, const api::Written_Waveform& written,
                           Comparison* c) {
    *c = Comparison{};
    c->input_papr = quality.input.papr;
    c->output_papr = quality.output.papr;
    c->input_curve = quality.input_ccdf;
    c->output_curve = quality.output_ccdf;
    c->valid = quality.input.has_power && quality.output.has_power;
    if (!c->valid) return {};
    if (quality.input_exceeding.size() == Table_Levels().size() &&
        quality.output_exceeding.size() == Table_Levels().size()) {
        c->input_exceeding = quality.input_exceeding;
        c->output_exceeding = quality.output_exceeding;
        return {};
    }
    // The figures may have spent the input's arrays.
    if (wave.size() != written.i.size()) {
        return api::Make_Error(api::Error_Kind::Processing, "the input's samples are gone: no exceeding probabilities");
    }
    if (api::Error e = api::Exceeding_Probabilities(wave.i, wave.q, Table_Levels(), &c->input_exceeding)) return e;
    return api::Exceeding_Probabilities(written.i, written.q, Table_Levels(), &c->output_exceeding);
}

int Run_Clip(const Clip_Options& o) {
    Outcome out;
    out.command = "clip";
    out.stdout_carries_data = o.output.path == "-";
    auto finish = [&]() { return Finish(out, o.common); };

    // Everything that needs no file, before any file is touched.
    Resolved_Files files;
    if (!Resolve_Files(o.input, o.output, &out, &files)) return finish();
    api::Clip_Settings s;
    if (o.ratio) s.clip_ratio = *o.ratio;
    if (o.mode) s.mode = *o.mode;
    s.band_lower = o.band_lower;
    s.band_upper = o.band_upper;
    if (o.bandwidth_ratio) s.bandwidth_ratio = *o.bandwidth_ratio;
    s.if_output = o.if_output;
    s.if_freq = o.if_freq.value_or(0.0);
    s.normalise_level = !o.raw;
    // The band named is the band filtered, but as the export does it.
    s.centre_band = !o.raw;
    s.allow_high_rate = o.high_rate;
    s.threads = o.threads;
    const bool iterative = o.quality.method == "iterative";
    const bool budget = o.quality.method == "budget";
    std::vector<api::Channel> channels;
    std::string channel_message;
    if (!Resolve_Channels(o.quality, o.band_lower, o.band_upper, &channels, &channel_message)) {
        out.Fail_Setting(channel_message);
        return finish();
    }
    api::Peak_Reducer_Settings budget_settings;
    if (!Budget_Settings_For(o.quality, o.band_lower, o.band_upper, 0.0, &budget_settings, &channel_message)) {
        out.Fail_Setting(channel_message);
        return finish();
    }
    // Each method takes only its own settings, so none is silently unused.
    std::vector<std::string> given;
    if (o.ratio) given.push_back("clip_ratio");
    if (o.mode) given.push_back("mode");
    if (o.bandwidth_ratio) given.push_back("bandwidth_ratio");
    if (o.if_output) given.push_back("if_output");
    if (o.if_freq) given.push_back("if_freq");
    if (o.raw) given.push_back("normalise_level");
    if (o.high_rate) given.push_back("allow_high_rate");
    if (o.quality.clip_level_db) given.push_back("clip_level_db");
    if (o.quality.iterations) given.push_back("iterations");
    if (o.quality.target_papr_db) given.push_back("target_papr_db");
    if (o.quality.max_evm_percent) given.push_back("max_evm_percent");
    Add_Budget_Fields(o.quality, &given);
    const api::Clip_Method method = budget ? api::Clip_Method::Budget
                                    : iterative ? api::Clip_Method::Iterative
                                                : api::Clip_Method::Single;
    if (api::Error e = api::Check_Method_Settings(method, given)) {
        out.Fail(e);
        return finish();
    }
    const bool reducer = iterative || budget;
    const bool needs_fs = s.mode == 1 || reducer || o.if_output || files.write.format == api::File_Format::Tagged;
    const bool fs_from_input = !o.fs && Input_May_Carry_Sampling_Freq(o.input, files.input_format);
    if (o.fs) {
        s.sampling_freq = *o.fs;
    } else if (!fs_from_input) {
        if (needs_fs) {
            out.Fail_Setting(std::string("the input (") + api::Format_Name(files.input_format) +
                             ") carries no sampling frequency: give --fs in Hz" +
                             (files.write.format == api::File_Format::Tagged ? " (a tagged output states it)" : ""));
            return finish();
        }
        // Clipping alone, without IF output, into a file that states no
        // rate: the rate takes no part in the job.
        s.sampling_freq = 1.0;
    }
    if (o.level.keep_level && files.write.format != api::File_Format::Int16) {
        out.Fail_Setting("--keep-level sets the level of an int16 output; " +
                         std::string(api::Format_Name(files.write.format)) + " keeps any level");
        return finish();
    }
    if (!fs_from_input && !reducer) {
        if (api::Error e = api::Check_Clip_Settings(s, 0, nullptr)) {
            out.Fail(e);
            return finish();
        }
    }
    if (o.plot == "-") {
        out.Fail_Setting("--plot: name a file for the SVG plot (standard output carries no plot)");
        return finish();
    }
    if (o.quality.report == "-") {
        out.Fail_Setting("--report: name a file for the HTML page (standard output carries no page)");
        return finish();
    }
    for (const std::string& path : {o.output.path, o.plot, o.quality.report}) {
        if (path.empty()) continue;
        if (api::Error e = Check_Output_Path(path)) {
            out.Fail(e);
            return finish();
        }
    }

    Progress progress(o.common);
    // One pool for the steps around the job (read, write, the figures),
    // started once instead of by each of them.
    std::unique_ptr<api::Thread_Pool> pool;
    if (o.threads > 1) {
        if (api::Error e = api::Thread_Pool::Start(o.threads, &pool)) {
            out.Fail(e);
            return finish();
        }
    }
    api::Waveform wave;
    if (!Read_Input(o.input, files, &progress, &out, &wave, nullptr, o.threads, pool.get())) return finish();
    const bool fs_known = o.fs || wave.sampling_freq > 0.0;
    if (fs_from_input) {
        if (wave.sampling_freq > 0.0) {
            s.sampling_freq = wave.sampling_freq;
        } else if (needs_fs) {
            out.Fail_Setting(o.input.path + " carries no sampling frequency: give --fs in Hz");
            return finish();
        } else {
            s.sampling_freq = 1.0;
        }
    }
    files.write.tagged.sampling_freq = s.sampling_freq;
    files.write.sampling_freq = fs_known ? s.sampling_freq : 0.0;
    files.write.sigmf_metadata = wave.metadata;
    // The checks that need the waveform's length, still before any output.
    if (api::Error check = reducer ? api::Error{} : api::Check_Clip_Settings(s, wave.size(), nullptr)) {
        out.Fail(check);
        return finish();
    }
    if (!Check_Markers_Fit(files, wave.size(), &out)) return finish();
    // Every figure the tool reports rests on the waveform's power: a level
    // whose power double precision cannot hold is refused before anything
    // is written, not found out after the output is there.
    const double input_rms = Rms(wave.i, wave.q);
    if (!std::isfinite(input_rms)) {
        out.Fail(api::Make_Error(api::Error_Kind::Processing,
                                 "the power of " + o.input.path +
                                     " overflows double precision, so no figure of it can be measured: scale the "
                                     "waveform down (its level does not change how it is clipped)"));
        return finish();
    }

    progress.Stage("clipping " + std::to_string(wave.size()) + " samples");
    api::Clip_Result result;
    api::Iterative_Settings iterative_settings;
    api::Iterative_Result reduced;
    api::Error e;
    api::Peak_Reducer_Result budgeted;
    if (iterative) {
        iterative_settings = Iterative_Settings_For(o.quality, channels, s.sampling_freq);
        e = api::Reduce_Papr_Iteratively(wave.i, wave.q, iterative_settings, &reduced);
        result = std::move(reduced.clip);
    } else if (budget) {
        budget_settings.sampling_freq = s.sampling_freq;
        budget_settings.threads = o.threads;
        e = api::Reduce_Peaks(wave.i, wave.q, budget_settings, &budgeted);
        result.warnings = budgeted.warnings;
        if (!e) e = Budget_Clip_Result(wave, std::move(budgeted.i), std::move(budgeted.q), &result);
    } else {
        s.pool = pool.get();
        e = api::Clip(wave.i, wave.q, s, &result);
    }
    out.Add_Warnings(result.warnings);
    if (e) {
        out.Fail(e);
        return finish();
    }
    if (result.status == CLIP_STATUS_CCDF) {
        out.warnings.push_back("the output's CCDF could not be measured: the result has no power");
    }

    progress.Stage("writing " + (o.output.path == "-" ? std::string("standard output") : o.output.path));
    api::Warnings write_warnings;
    files.write.temporary_slot = Waveform_Slot()->get();
    files.write.threads = o.threads;
    files.write.pool = pool.get();
    api::Written_Waveform written;
    Replaced_Output replaced(o.output.path);
    e = api::Write_Measured(o.output.path, files.write, result.i, result.q, Int16_Scaling_Of(o.level), &written,
                            &write_warnings);
    replaced.Release();
    out.Add_Warnings(write_warnings);
    if (e) {
        out.Fail(e);
        return finish();
    }
    // The values before writing are done with: the figures are the file's.
    const double output_rms = Rms(result.i, result.q);
    // Released (an assignment of {} would keep the capacity).
    result.i = std::vector<double>();
    result.q = std::vector<double>();
    // Every figure of the output from here on is the file's. The quality
    // figures come first: the comparison takes the power figures and
    // curves of both waveforms from them instead of measuring them again.
    const size_t samples = wave.size();
    Clip_Quality_Request q;
    Clip_Quality_Figures quality;
    if (!o.if_output) {
        q.in_i = wave.i;
        q.in_q = wave.q;
        q.out_i = written.i;
        q.out_q = written.q;
        q.sampling_freq = fs_known ? s.sampling_freq : 0.0;
        q.channels = channels;
        q.settings = Clip_Settings_Table(o.quality, s.clip_ratio, q.sampling_freq, channels,
                                         iterative ? &reduced : nullptr, iterative ? &iterative_settings : nullptr);
        q.iterative = iterative ? &reduced : nullptr;
        q.report_path = o.quality.report;
        q.threads = o.threads;
        q.pool = pool.get();
        q.exceeding_levels_db = Table_Levels();
        // The input's arrays hold the figures' transforms at the end.
        q.spent_input = &wave;
        quality = Measure_Clip_Quality(q);
        if (!quality.quality && wave.size() != samples) {
            out.Fail(api::Make_Error(api::Error_Kind::Memory, "no memory to compare the input with the output"));
            out.error_message += " (the waveform " + o.output.path + " was written)";
            return finish();
        }
    }
    Comparison comparison;
    if (api::Error measured = quality.quality ? Comparison_From(*quality.quality, wave, written, &comparison)
                                              : Measure_Comparison(wave.i, wave.q, written.i, written.q, &comparison)) {
        out.Fail(measured);
        out.error_message += " (the waveform " + o.output.path + " was written)";
        return finish();
    }

    bool plotted = false;
    if (!o.plot.empty()) {
        if (comparison.valid) {
            Curve input_curve{"input", nullptr, &comparison.input_curve};
            Curve output_curve{"output", nullptr, &comparison.output_curve};
            if (api::Error plot = Write_Ccdf_Svg(o.plot, "CCDF before and after clipping", {input_curve, output_curve},
                                                 Plot_Slot())) {
                out.Fail(plot);
                out.error_message += " (the waveform " + o.output.path + " was written)";
                return finish();
            }
            plotted = true;
        } else {
            out.warnings.push_back("no plot: a waveform without power has no CCDF");
        }
    }
    progress.Done();

    Clip_Summary summary;
    summary.input = o.input.path;
    summary.output = o.output.path;
    summary.samples = samples;
    summary.sampling_freq = fs_known ? s.sampling_freq : NAN;
    summary.settings = s;
    summary.input_rms = input_rms;
    summary.output_rms = output_rms;
    Json j = Clip_Json(summary, result, comparison);
    Add_Written_Json(written, &j);
    j.Text("method", o.quality.method);
    if (iterative) j.Object("iterative", Iterative_Json(reduced, iterative_settings));
    if (budget) j.Object("budget", Budget_Json(budgeted, budget_settings));
    std::string quality_text;
    if (o.if_output) {
        out.warnings.push_back("no quality figures: the output is a real signal at the IF frequency");
    } else {
        if (api::Error report = Add_Measured_Quality(q, quality, &quality_text, &j, &out.warnings)) {
            out.Fail(report);
            out.error_message += " (the waveform " + o.output.path + " was written)";
            return finish();
        }
    }
    j.Text("input_format",
           api::Format_Name(files.input_format == api::File_Format::Automatic ? api::File_Format::Automatic
                                                                              : files.input_format))
        .Text("output_format", api::Format_Name(files.write.format));
    if (plotted) {
        j.Text("plot", o.plot);
    } else {
        j.Null("plot");
    }
    out.Results(j);
    if (iterative) {
        out.report = "reduced " + (o.input.path == "-" ? std::string("standard input") : o.input.path) + " -> " +
                     (o.output.path == "-" ? std::string("standard output") : o.output.path) + " (" +
                     std::to_string(samples) + " samples)\n" + Iterative_Text(reduced, iterative_settings) +
                     Comparison_Text(comparison);
    } else if (budget) {
        out.report = "reduced " + (o.input.path == "-" ? std::string("standard input") : o.input.path) + " -> " +
                     (o.output.path == "-" ? std::string("standard output") : o.output.path) + " (" +
                     std::to_string(samples) + " samples)\n" + Budget_Text(budgeted, budget_settings) +
                     Comparison_Text(comparison);
    } else {
        out.report = Clip_Text(summary, result, comparison);
    }
    out.report += Written_Text(written, true);
    out.report += quality_text;
    if (plotted) out.report += "CCDF plot: " + o.plot + "\n";
        return finish();
}

}  // namespace

Runner Add_Clip_Command(CLI::App& app) {
    auto o = std::make_shared<Clip_Options>();
    CLI::App* c = app.add_subcommand("clip", "Lower the peak-to-average power ratio of a waveform");
    Add_Input_Options(c, &o->input);
    Add_Output_Options(c, &o->output);
    const api::Clip_Settings defaults;
    c->add_option("--ratio", o->ratio, "Clip ratio, a fraction of the peak envelope (0.7 to 1.0)")
        ->default_str(Json::Number(defaults.clip_ratio).dump());
    c->add_option("--mode", o->mode, "0 = clip components only, 1 = gain curve with band-limiting filter")
        ->default_str(std::to_string(defaults.mode));
    c->add_option("--fs", o->fs, "Sampling frequency in Hz (default: the input's, when it states one)");
    c->add_option("--band-lower", o->band_lower, "Lower edge of the occupied band in Hz");
    c->add_option("--band-upper", o->band_upper, "Upper edge of the occupied band in Hz");
    c->add_option("--bandwidth-ratio", o->bandwidth_ratio,
                  "Shaping filter ratio, fs over half its bandwidth, 2 to N/2 (0 = derive from the band edges); the "
                  "band the edges name is centred for the filter either way")
        ->default_str(std::to_string(defaults.bandwidth_ratio));
    c->add_option("--if-freq", o->if_freq, "IF frequency in Hz for --if-output, at most fs/2");
    c->add_flag("--if-output", o->if_output, "Write a real signal at the IF frequency");
    c->add_flag("--raw", o->raw,
                "Run on the values as given, as the library export does (the filtering mode then depends on the "
                "input's level, and a given --bandwidth-ratio leaves the band uncentred); default: scale to the "
                "14-bit full scale and back, and centre the band for the filter");
    c->add_flag("--high-rate", o->high_rate,
                "Let the filtering mode run above 200 MHz, where the library export refuses the rate: the same "
                "gain curve and shaping filter at any sampling frequency");
    Add_Quality_Options(c, &o->quality);
    c->add_option("--plot", o->plot, "Write the input and output CCDF curves to this SVG file");
    Add_Output_Level_Options(c, &o->level);
    Add_Threads_Option(c, &o->threads);
    Add_Common_Flags(c, &o->common);
    return [o]() { return Run_Clip(*o); };
}

}  // namespace oskel_cli
