// oskel convert: a waveform from one file format into another.
#include <cmath>
#include <memory>
#include <optional>

#include "oskel/waveform_io.hpp"
#include "tools/clip_quality.h"
#include "tools/commands.h"
#include "tools/waveform_options.h"

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// The parser writes into these fields through the pointers and references given to it in
// Add_Convert_Command, so the object must stay at one address until the run is over.
struct Convert_Options {
    Common_Options common;
    Input_Options input;
    Output_Options output;
    std::optional<double> fs;
    Output_Level_Options level;
};

// Settings that can be judged without the samples are checked first, so a bad combination fails
// before the input is read. Each exit goes through finish(), which turns the collected outcome
// into the exit status.
int Run_Convert(const Convert_Options& o) {
    Outcome out;
    out.command = "convert";
    // A path of "-" means the waveform itself goes to standard output, and the outcome has to know
    // that before anything is reported.
    out.stdout_carries_data = o.output.path == "-";
    auto finish = [&]() { return Finish(out, o.common); };

    Resolved_Files files;
    if (!Resolve_Files(o.input, o.output, &out, &files)) return finish();
    const bool tagged_out = files.write.format == api::File_Format::Tagged;
    // The negated test also rejects NaN, for which the comparison with 0 is false; isfinite
    // rejects infinity.
    if (o.fs && !(std::isfinite(*o.fs) && *o.fs > 0.0)) {
        out.Fail_Setting("--fs: the sampling frequency must be a number above 0 Hz");
        return finish();
    }
    // An early refusal from the format alone. An input whose format may carry a frequency passes
    // here and is tested again once it is read, since the file itself may state none.
    if (tagged_out && !o.fs && !Input_May_Carry_Sampling_Freq(o.input, files.input_format)) {
        out.Fail_Setting(std::string("the input (") + api::Format_Name(files.input_format) +
                         ") carries no sampling frequency and a tagged output states one: give --fs in Hz");
        return finish();
    }
    if (o.level.keep_level && files.write.format != api::File_Format::Int16) {
        out.Fail_Setting("--keep-level sets the level of an int16 output; " +
                         std::string(api::Format_Name(files.write.format)) + " keeps any level");
        return finish();
    }
    if (api::Error e = Check_Output_Path(o.output.path)) {
        out.Fail(e);
        return finish();
    }

    Progress progress(o.common);
    api::Waveform wave;
    api::Tagged_Header header;
    if (!Read_Input(o.input, files, &progress, &out, &wave, &header)) return finish();
    // --fs wins over the frequency found in the input. The result may still be unusable, and !(fs
    // > 0.0) catches NaN as well as zero and negative values.
    const double fs = o.fs ? *o.fs : wave.sampling_freq;
    if (tagged_out && !(fs > 0.0)) {
        out.Fail_Setting(o.input.path +
                         " carries no sampling frequency and a tagged output states one: give --fs in Hz");
        return finish();
    }
    // For a tagged output fs is known to be above 0 by now. Other formats can arrive without a
    // frequency, so the general field gets 0 in place of NaN.
    files.write.tagged.sampling_freq = fs;
    files.write.sampling_freq = fs > 0.0 ? fs : 0.0;
    files.write.sigmf_metadata = wave.metadata;
    // A tagged file into a tagged file keeps its codes, PAPR tag and
    // markers: nothing is quantised again.
    const bool tagged_copy = tagged_out && header.has_data_section;
    // Markers are settings of the output, not samples: say so when the
    // input had some and none are asked for.
    const bool markers_asked = files.write.tagged.marker1_mode != 0 || files.write.tagged.marker2_mode != 0;
    // One warning covers both markers, hence the break after the first match. Only a value that
    // starts with "ON;" counts as a marker in use.
    for (const auto& [key, value] : header.tags) {
        if (tagged_copy) break;
        if ((key == "MARKER1" || key == "MARKER2") && value.rfind("ON;", 0) == 0 && !markers_asked) {
            out.warnings.push_back("the input's markers are not carried over: give --marker1/--marker2 for the output");
            break;
        }
    }
    // This needs the number of samples, so it can't join the checks made before reading.
    if (!Check_Markers_Fit(files, wave.size(), &out)) return finish();

    progress.Stage("writing " + (o.output.path == "-" ? std::string("standard output") : o.output.path));
    api::Warnings warnings;
    files.write.temporary_slot = Waveform_Slot()->get();
    api::Written_Waveform written;
    // Only Write_Measured is given this record to fill, so for a copy the basis has to be set
    // here.
    if (tagged_copy) written.basis = "the input's codes, copied unchanged";
    const api::Error e =
        tagged_copy
            ? api::Write_Tagged_Copy(o.output.path, files.write, wave, header, &warnings)
            : api::Write_Measured(o.output.path, files.write, wave.i, wave.q, Int16_Scaling_Of(o.level), &written,
                                  &warnings);
    // Added before the error is tested, so that a failed write still reports its warnings.
    out.Add_Warnings(warnings);
    if (e) {
        out.Fail(e);
        return finish();
    }
    progress.Done();

    Json j;
    j.Text("input", o.input.path)
        .Text("output", o.output.path)
        .Text("output_format", api::Format_Name(files.write.format))
        .Integer("samples", static_cast<long long>(wave.size()));
    // The key is present either way, with null for an unknown frequency, so readers of the JSON
    // need not test for it.
    if (fs > 0.0) {
        j.Real("sampling_frequency_hz", fs);
    } else {
        j.Null("sampling_frequency_hz");
    }
    Add_Written_Json(written, &j);
    out.Results(j);
    out.report = "converted " + (o.input.path == "-" ? std::string("standard input") : o.input.path) + " -> " +
                 (o.output.path == "-" ? std::string("standard output") : o.output.path) + " (" +
                 std::to_string(wave.size()) + " samples, " + api::Format_Name(files.write.format) + ")\n";
    if (written.int16_gain) out.report += Written_Text(written, false);
    return finish();
}

}  // namespace

Runner Add_Convert_Command(CLI::App& app) {
    // Shared ownership: this function returns before the arguments are parsed, and the copy held
    // by the runner keeps the option fields alive for both the parsing and the run.
    auto o = std::make_shared<Convert_Options>();
    CLI::App* c = app.add_subcommand("convert", "Convert a waveform between file formats");
    Add_Input_Options(c, &o->input);
    Add_Output_Options(c, &o->output);
    c->add_option("--fs", o->fs,
                  "Sampling frequency in Hz that the output states (tagged, SigMF, .mat; default: the input's)");
    Add_Output_Level_Options(c, &o->level);
    Add_Common_Flags(c, &o->common);
    return [o]() { return Run_Convert(*o); };
}

}  // namespace oskel_cli
