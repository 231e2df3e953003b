// oskel sweep: one waveform through a range of clipping settings, one row
// of figures per setting, and PAPR against EVM drawn for both methods.
#include <memory>
#include <optional>

#include "oskel/waveform_io.hpp"
#include "tools/cli.h"
#include "tools/plots.h"
#include "tools/sweep.h"

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// The command line's values before they are checked. Ranges and channels stay as text so that
// Run_Sweep_Command can parse them and report a mistake through its Outcome.
struct Sweep_Options {
    Common_Options common;
    std::string input, input_format;
    std::string ratios = "0.7:1.0:0.05";
    std::string levels;
    std::string method = "both";
    std::vector<std::string> channels;
    std::optional<double> fs;
    double band_lower = 0, band_upper = 0;
    std::optional<int32_t> iterations;  // unset: the API's default
    std::optional<double> max_evm;
    std::string csv, plot;
    int32_t threads = 1;
};

// Settings and output paths are checked before the waveform is read, so that most mistakes show up
// before the slow work. Each return goes through finish(), which hands the outcome and the common
// flags to Finish.
int Run_Sweep_Command(const Sweep_Options& o) {
    Outcome out;
    out.command = "sweep";
    // Captures by reference, so it reports whatever has been put into the outcome by the time it
    // is called.
    auto finish = [&]() { return Finish(out, o.common); };

    Sweep_Request request;
    request.threads = o.threads;
    std::string message;
    if (!Parse_Range(o.ratios, &request.ratios, &message)) {
        out.Fail_Setting("--ratios " + message);
        return finish();
    }
    for (double r : request.ratios) {
        // The slack at the top admits a last value that first + k * step rounds to just above 1.0.
        // The bottom needs none, since the first value is FIRST itself.
        if (!(r >= 0.7 && r <= 1.0 + 1e-12)) {
            out.Fail_Setting("--ratios: every clip ratio must lie between 0.7 and 1.0");
            return finish();
        }
    }
    if (!o.levels.empty() && !Parse_Range(o.levels, &request.levels_db, &message)) {
        out.Fail_Setting("--levels " + message);
        return finish();
    }
    for (const std::string& text : o.channels) {
        api::Channel ch;
        if (!Parse_Channel(text, &ch, &message)) {
            out.Fail_Setting("--channel " + message);
            return finish();
        }
        request.channels.push_back(ch);
    }
    // Without channels, the band becomes the one channel: edges of -2 and 3 MHz give a centre of
    // 0.5 MHz and a width of 5 MHz. If the upper edge is not above the lower, the list stays empty
    // and Run_Sweep refuses the request.
    if (request.channels.empty() && o.band_upper > o.band_lower) {
        request.channels.push_back({(o.band_lower + o.band_upper) / 2, o.band_upper - o.band_lower});
    }
    // Each method is switched off only by naming the other, so "both" leaves the two of them on.
    request.single = o.method != "iterative";
    request.iterative = o.method != "single";
    if (o.iterations) request.iterations = *o.iterations;
    request.max_evm_percent = o.max_evm;
    request.band_lower = o.band_lower;
    request.band_upper = o.band_upper;
    // Tested now so that an unusable path is found before the sweep has run; an empty path means
    // that output was not asked for.
    for (const std::string& path : {o.csv, o.plot}) {
        if (path.empty()) continue;
        if (api::Error e = Check_Output_Path(path)) {
            out.Fail(e);
            return finish();
        }
    }
    api::File_Format format = api::File_Format::Automatic;
    if (!Resolve_Format(o.input, o.input_format, "--input-format", false, &format, &message)) {
        out.Fail_Setting(message);
        return finish();
    }

    Progress progress(o.common);
    progress.Stage("reading " + o.input);
    api::Waveform wave;
    api::Read_Options read;
    read.format = format;
    api::Warnings read_warnings;
    if (api::Error e = api::Read_Waveform(o.input, read, &wave, nullptr, &read_warnings)) {
        out.Fail(e);
        return finish();
    }
    out.Add_Warnings(read_warnings);
    // A given --fs wins over the file's own frequency.
    request.sampling_freq = o.fs ? *o.fs : wave.sampling_freq;
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(request.sampling_freq > 0.0)) {
        out.Fail_Setting(o.input + " carries no sampling frequency: give --fs in Hz");
        return finish();
    }
    progress.Stage("sweeping " + std::to_string(request.ratios.size()) + " settings over " +
                   std::to_string(wave.size()) + " samples");
    Sweep_Result result;
    if (api::Error e = Run_Sweep(wave.i, wave.q, request, &result)) {
        out.Fail(e);
        return finish();
    }
    progress.Done();

    Json j = Sweep_Json(result);
    std::string error;
    // A path enters the JSON only after its file was written. If the plot then fails, the CSV
    // stays on disk, but the command ends without handing over any results.
    if (!o.csv.empty()) {
        if (!Write_Text_File(o.csv, Sweep_Csv(result), &error)) {
            out.Fail_Other("file_error", "cannot write " + error, o.csv);
            return finish();
        }
        j.Text("csv", o.csv);
    }
    if (!o.plot.empty()) {
        if (!Write_Text_File(o.plot, Sweep_Svg(result), &error)) {
            out.Fail_Other("file_error", "cannot write " + error, o.plot);
            return finish();
        }
        j.Text("plot", o.plot);
    }
    out.Results(j);
    out.report = Sweep_Text(result);
    if (!o.csv.empty()) out.report += "table: " + o.csv + "\n";
    if (!o.plot.empty()) out.report += "PAPR against EVM: " + o.plot + "\n";
    return finish();
}

}  // namespace

// CLI11 writes into the fields of *o when it parses, which happens after this function has
// returned. The returned runner shares ownership and keeps them alive, so it must be held until
// parsing is done and called only afterwards.
Runner Add_Sweep_Command(CLI::App& app) {
    auto o = std::make_shared<Sweep_Options>();
    CLI::App* c = app.add_subcommand("sweep", "Clip a waveform at a range of settings and compare the figures");
    c->add_option("input", o->input, "Input waveform (format from the extension)")->required();
    c->add_option("--input-format", o->input_format, "Override the input format");
    c->add_option("--ratios", o->ratios, "Clip ratios FIRST:LAST:STEP, 0.7 to 1.0")->capture_default_str();
    c->add_option("--levels", o->levels,
                  "Iterative clip levels in dB over the RMS, FIRST:LAST:STEP (default: where each ratio clips)");
    c->add_option("--method", o->method, "single, iterative or both")
        ->check(CLI::IsMember({"single", "iterative", "both"}))
        ->capture_default_str();
    // A vector option would by default go on taking the arguments after it, so "--channel 0:5e6
    // in.wv" would swallow the input path. With one value per use, the option is repeated for each
    // channel.
    c->add_option("--channel", o->channels, "A channel CENTRE:WIDTH in Hz (repeatable; default: the band edges)")
        ->allow_extra_args(false);
    c->add_option("--fs", o->fs, "Sampling frequency in Hz (default: the input's)");
    c->add_option("--band-lower", o->band_lower, "Lower edge of the occupied band in Hz (single pass)");
    c->add_option("--band-upper", o->band_upper, "Upper edge of the occupied band in Hz (single pass)");
    // The optional is still empty here and has no default to capture, so the help text takes the
    // number from a default-made Sweep_Request.
    c->add_option("--iterations", o->iterations, "Iterative: iterations per setting")
        ->default_str(std::to_string(Sweep_Request{}.iterations));
    c->add_option("--max-evm", o->max_evm, "Iterative: keep the last iterate within this EVM in percent");
    c->add_option("--csv", o->csv, "Write the table as CSV to this file");
    c->add_option("--plot", o->plot, "Write PAPR against EVM to this SVG file");
    Add_Threads_Option(c, &o->threads);
    Add_Common_Flags(c, &o->common);
    return [o]() { return Run_Sweep_Command(*o); };
}

}  // namespace oskel_cli
