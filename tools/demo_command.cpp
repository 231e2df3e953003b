// oskel demo: a 16-QAM OFDM test waveform, clipped, checked and plotted.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "oskel/clipping.hpp"
#include "oskel/waveform_io.hpp"
#include "tools/ccdf.h"
#include "tools/clip_report.h"
#include "tools/commands.h"
#include "tools/demo_waveform.h"

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// The defaults here are also the ones the help text shows, through capture_default_str.
struct Demo_Options {
    Common_Options common;
    std::string folder = "oskel-demo";
    double ratio = 0.7;
};

// The format must take exactly one double. Text longer than 63 characters is cut off, not written
// past the buffer.
std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Builds the waveform, writes it, reads it back, clips it, writes the result, checks that file and
// plots the CCDFs. The first failing step ends the run, and files written by earlier steps stay in
// the folder.
int Run_Demo(const Demo_Options& o) {
    Outcome out;
    out.command = "demo";
    auto finish = [&]() { return Finish(out, o.common); };
    // Records the error and gives back the exit status, so each step below can fail in a single
    // return statement.
    auto fail = [&](const api::Error& e) {
        out.Fail(e);
        return finish();
    };
    // Written as a negated range so that NaN is refused too; both ends, 0.7 and 1.0, are accepted.
    if (!(o.ratio >= 0.7 && o.ratio <= 1.0)) {
        out.Fail_Setting("--ratio: the clip ratio must lie between 0.7 and 1.0");
        return finish();
    }
    std::error_code ec;
    // The error code is tested and not the return value, because create_directories returns false
    // without an error when the folder already exists.
    std::filesystem::create_directories(o.folder, ec);
    if (ec) {
        out.Fail_Other("file_error", o.folder + ": " + ec.message(), o.folder);
        return finish();
    }
    const std::string input = (std::filesystem::path(o.folder) / "demo_input.wv").string();
    const std::string output = (std::filesystem::path(o.folder) / "demo_clipped.wv").string();
    const std::string plot = (std::filesystem::path(o.folder) / "demo_ccdf.svg").string();
    Demo_Waveform info{};
    std::vector<double> built_i, built_q;
    std::string error;
    if (!Make_Demo_Waveform(&info, &built_i, &built_q, &error)) {
        out.Fail_Other("processing_error", error);
        return finish();
    }
    // Written as a tagged file at full scale, and read back as the job
    // would read any tagged input.
    api::Write_Options input_file;
    input_file.format = api::File_Format::Tagged;
    input_file.tagged.sampling_freq = info.sampling_freq;
    input_file.temporary_slot = Waveform_Slot()->get();
    if (api::Error e = api::Write_Waveform(input, input_file, built_i, built_q)) return fail(e);
    api::Waveform wave;
    if (api::Error e = api::Read_Waveform(input, api::Read_Options{}, &wave)) return fail(e);
    api::Clip_Settings s;
    // The frequency and band edges come from the builder, not from the file read back: 61.44 MHz
    // and -4.5 to 4.5 MHz with its present constants.
    s.sampling_freq = info.sampling_freq;
    s.clip_ratio = o.ratio;
    s.band_lower = info.band_lower;
    s.band_upper = info.band_upper;
    // The report below says "filtering mode" as fixed text, so a change of mode here needs a
    // change there.
    s.mode = 1;
    api::Clip_Result result;
    if (api::Error e = api::Clip(wave.i, wave.q, s, &result)) return fail(e);
    out.Add_Warnings(result.warnings);
    api::Write_Options write;
    write.format = api::File_Format::Tagged;
    write.tagged.sampling_freq = info.sampling_freq;
    write.tagged.marker1_mode = 1;
    // 4384 is the length of one symbol from Make_Demo_Waveform, 4096 + 288 samples. It is repeated
    // here as a plain number, so new sizes there do not reach this line.
    write.tagged.marker1_segment1 = 4384;
    write.tagged.marker1_segment2 = 4384;
    write.temporary_slot = Waveform_Slot()->get();
    if (api::Error e = api::Write_Waveform(output, write, result.i, result.q, &out.warnings)) return fail(e);
    // The check reads the clipped file from disk, so the sample count, frequency and marker
    // reported for it are what the file states and not what was held in memory.
    api::Check_Report check;
    if (api::Error e = api::Check_Waveform_File(output, &check)) return fail(e);
    // Both curves come from the clipping job's own result; the samples are not measured again. The
    // plot call takes their addresses, so they must outlive it.
    const Ccdf before = Ccdf::From(result.input_ccdf);
    const Ccdf after = Ccdf::From(result.output_ccdf);
    if (api::Error e = Write_Ccdf_Svg(plot, "CCDF of a 16-QAM OFDM waveform before and after clipping",
                                      {{"input", &before}, {"clipped", &after}}, Plot_Slot())) {
        return fail(e);
    }

    Json files;
    files.Text("input", input).Text("output", output).Text("plot", plot);
    Json checked;
    checked.Real("sampling_frequency_hz", check.header.sampling_freq).Integer("samples", check.header.sample_count);
    Json j;
    j.Object("files", files)
        .Object("file_check", checked)
        .Real("clip_ratio", o.ratio)
        .Integer("bandwidth_ratio", result.bandwidth_ratio)
        .Object("ccdf", Comparison_Json(result.input_papr, result.output_papr, before, after));
    out.Results(j);
    const api::Marker_Tag& m = check.marker1;
    // The symbol count, sub-carrier count and spacing are fixed text that mirrors the constants in
    // demo_waveform.cpp, while the sample count and frequency are taken from info. Any marker
    // polarity other than "POS" is worded as negative, and segments are listed only when the
    // marker is on.
    out.report =
        "demo waveform: 20 symbols of 16-QAM OFDM, 600 sub-carriers at 15 kHz, " + std::to_string(info.samples) +
        " samples at " + Format("%.2f", info.sampling_freq / 1e6) + " MHz\n" +
        "clipped in filtering mode, clip ratio " + Format("%.2f", o.ratio) + ", bandwidth ratio " +
        std::to_string(result.bandwidth_ratio) + "\n" +
        Comparison_Text(result.input_papr.complex_envelope, result.output_papr.complex_envelope, before, after) +
        "file check of the output: " + std::to_string(check.header.sample_count) + " samples at " +
        Format("%.2f", check.header.sampling_freq / 1e6) + " MHz, marker 1 " +
        (m.on ? std::string(m.polarity == "POS" ? "positive" : "negative") + ", segments " +
                    std::to_string(m.segments[0]) + ", " + std::to_string(m.segments[1]) + ", " +
                    std::to_string(m.segments[2])
              : std::string("off")) +
        "\n" + "wrote " + input + ", " + output + " and " + plot + "\n";
    return finish();
}

}  // namespace

Runner Add_Demo_Command(CLI::App& app) {
    // The options are bound now but filled in during parsing, after this function has returned;
    // the runner's copy of the pointer keeps them alive.
    auto o = std::make_shared<Demo_Options>();
    CLI::App* c = app.add_subcommand("demo", "Build a 16-QAM OFDM test waveform, clip it and show the result");
    c->add_option("--out", o->folder, "Folder for the waveform files and the CCDF plot")->capture_default_str();
    c->add_option("--ratio", o->ratio, "Clip ratio (0.7 to 1.0)")->capture_default_str();
    Add_Common_Flags(c, &o->common);
    return [o]() { return Run_Demo(*o); };
}

}  // namespace oskel_cli
