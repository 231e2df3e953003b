// oskel: the waveform tools at the command line. Every job goes through the
// exported functions of libbrevast.so and libondrel.so, as a host calls them.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "oskel/brevast.h"
#include "oskel/ondrel.h"
#include "tools/ccdf.h"
#include "tools/demo_waveform.h"
#include "tools/json_writer.h"

namespace oskel_cli {
namespace {

constexpr const char* kVersion = "0.1.0";

// Levels (dB above the mean power) at which the CCDF tables are read.
const double kTableLevels[] = {2, 4, 6, 8, 10, 12};

std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// ---- the flag word and statuses in words ---------------------------------

std::vector<std::string> Flag_Messages(uint32_t flags) {
    struct Bit {
        uint32_t bit;
        const char* text;
    };
    static const Bit bits[] = {
        {CLIP_FLAG_SAMPLING_FREQ, "sampling frequency is above 200 MHz (or not a number) for the filtering mode"},
        {CLIP_FLAG_CLIP_RATIO, "clip ratio must lie between 0.7 and 1.0"},
        {CLIP_FLAG_BAND_ORDER, "lower band edge lies above the upper band edge"},
        {CLIP_FLAG_IF_FREQ, "IF frequency must lie between -100 MHz and +100 MHz for the filtering mode"},
        {CLIP_FLAG_BAND_EDGES,
         "both band edges are zero: give --band-lower/--band-upper or a --bandwidth-ratio for the filtering mode"},
        {CLIP_FLAG_CLIP_MODE, "clip mode must be 0 (clip) or 1 (filter)"},
        {CLIP_FLAG_MARKER_MODE, "marker modes must be off, pos or neg"},
        {CLIP_FLAG_INPUT_FORMAT, "input format must be tagged or text"},
        {CLIP_FLAG_OUTPUT_FORMAT, "output format must be tagged or text"},
    };
    std::vector<std::string> messages;
    for (const Bit& b : bits) {
        if ((flags & b.bit) != 0) messages.emplace_back(b.text);
    }
    return messages;
}

std::string Clip_Status_Text(int32_t status) {
    switch (status) {
        case 0: return "done";
        case CLIP_STATUS_ENGINE:
            return "the clip-and-filter pass failed: the waveform holds values that are not finite";
        case CLIP_STATUS_FILTER_DESIGN:
            return "the shaping filter cannot be designed: the bandwidth ratio must be at least 2 and fit 32 bits";
        case CLIP_STATUS_CCDF: return "written, but the CCDF could not be measured (the waveform has no power)";
        case CLIP_STATUS_FILE: return "the input cannot be read as a waveform, or the output cannot be written";
        case CLIP_STATUS_MEMORY: return "not enough memory for this waveform";
        case CLIP_STATUS_TOO_SHORT:
            return "the waveform is too short (the filtering mode needs at least 95 samples, clipping at least 1)";
        case CLIP_STATUS_NOT_FINITE: return "the waveform holds NaN or infinite values";
        default: return "rejected settings";
    }
}

std::string Assist_Status_Text(int32_t status) {
    switch (status) {
        case ASSIST_OK: return "plan found";
        case ASSIST_FALLBACK: return "warning: no candidate met the rule; this is the fallback plan";
        case ASSIST_NO_MEMORY: return "not enough memory";
        case ASSIST_BAD_RATE_MODE: return "invalid rate mode";
        case ASSIST_RATE_NOT_POSITIVE: return "a sampling frequency is zero or negative";
        case ASSIST_DEGENERATE:
            return "the working sampling frequency or the block length times the spacing is below 1";
        case ASSIST_RATE_NOT_WHOLE: return "with two sampling frequencies, both must be whole numbers of Hz";
        case ASSIST_TOO_LONG: return "the base length at the working sampling frequency exceeds the length limit";
        case ASSIST_MAX_BELOW_TWICE:
            return "the highest output frequency is below twice the working sampling frequency";
        case ASSIST_BAD_BASE_LENGTH: return "the base length must be at least 1";
        case ASSIST_BAD_RULE: return "the rule must be highest or lowest";
        case ASSIST_SPACING_ABOVE_RATE: return "the carrier spacing is above the working sampling frequency";
        case ASSIST_OUT_OF_RANGE: return "a value of this plan leaves the 32-bit range";
        default: return "unknown status";
    }
}

// ---- shared pieces --------------------------------------------------------

bool Readable(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// 0 tagged, 1 text, -1 unknown, from an explicit choice or the extension.
int32_t Format_Of(const std::string& path, const std::string& choice) {
    if (choice == "tagged") return 0;
    if (choice == "text") return 1;
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wv" || ext == ".wave" || ext == ".wvf") return 0;
    if (ext == ".txt" || ext == ".csv" || ext == ".iq" || ext == ".dat") return 1;
    return -1;
}

struct File_Header {
    int32_t status = -1;
    double sampling_freq = NAN;
    int32_t markers[8] = {};
    int32_t count = -1;
};

File_Header Check_File(const std::string& path) {
    File_Header h;
    h.status =
        Oskel_Clipping_Filecheck(&h.sampling_freq, &h.markers[0], &h.markers[1], &h.markers[2], &h.markers[3],
                                 &h.markers[4], &h.markers[5], &h.markers[6], &h.markers[7], &h.count, 0, path.c_str());
    return h;
}

// A scratch file in the system's temporary folder, removed with its owner.
class Scratch_File {
public:
    Scratch_File() {
        std::string pattern = (std::filesystem::temp_directory_path() / "oskel-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            path_ = pattern;
        }
    }
    Scratch_File(const Scratch_File&) = delete;
    Scratch_File& operator=(const Scratch_File&) = delete;
    ~Scratch_File() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The input's own CCDF: a pass with clip ratio 1 in the clipping mode
// changes nothing, so the CCDF it returns describes the input.
bool Input_Ccdf(const std::string& input, int32_t input_format, Ccdf* ccdf) {
    Scratch_File scratch;
    if (scratch.path().empty()) return false;
    Clipping_Settings s{};
    s.Clip_Ratio = 1.0;
    s.Clip_Mode = 0;
    s.Bandwidth_Ratio = 4;
    ccdf->valid = Oskel_Clipping_Tool(&s, ccdf->probability, ccdf->level_db, input_format, 0, input.c_str(),
                                      scratch.path().c_str()) == 0;
    return ccdf->valid;
}

std::string Marker_Text(int32_t polarity, const int32_t* segments) {
    if (polarity == 0 && segments[0] == 0 && segments[1] == 0 && segments[2] == 0) return "off";
    const char* name = polarity == 1 ? "positive" : polarity == 2 ? "negative" : "unknown polarity";
    return std::string(name) + ", segments " + std::to_string(segments[0]) + ", " + std::to_string(segments[1]) + ", " +
           std::to_string(segments[2]);
}

Json Ccdf_Json(const Ccdf& c) {
    Json j;
    std::vector<double> level(c.level_db, c.level_db + CCDF_BINS),
        probability(c.probability, c.probability + CCDF_BINS);
    j.Real("papr_db", c.Papr_Db()).Add("level_db", Json::Array(level)).Add("probability", Json::Array(probability));
    return j;
}

void Print_Comparison(const Ccdf& before, const Ccdf& after) {
    std::printf("PAPR (complex envelope):\n");
    std::printf("  input   %7.2f dB\n", before.Papr_Db());
    std::printf("  output  %7.2f dB\n", after.Papr_Db());
    std::printf("  reduced %7.2f dB\n", before.Papr_Db() - after.Papr_Db());
    std::printf("CCDF, probability that the power exceeds the mean by:\n");
    std::printf("  level     input       output\n");
    for (double level : kTableLevels) {
        std::printf("  %4.0f dB  %-10s  %s\n", level, Format("%.3e", before.Exceeding(level)).c_str(),
                    Format("%.3e", after.Exceeding(level)).c_str());
    }
}

Json Comparison_Json(const Ccdf& before, const Ccdf& after) {
    Json table;
    for (double level : kTableLevels) {
        Json row;
        row.Real("input", before.Exceeding(level)).Real("output", after.Exceeding(level));
        table.Object(Format("%.0f", level), row);
    }
    Json j;
    j.Real("input_papr_db", before.Papr_Db())
        .Real("output_papr_db", after.Papr_Db())
        .Real("papr_reduction_db", before.Papr_Db() - after.Papr_Db())
        .Object("exceeding_probability", table)
        .Object("input_ccdf", Ccdf_Json(before))
        .Object("output_ccdf", Ccdf_Json(after));
    return j;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "oskel: %s\n", message.c_str());
    return 1;
}

// A job that wrote nothing: one message per rejected setting, or the
// status in words. Returns the tool's failure exit status.
int Report_Clip_Failure(int32_t status) {
    if (status >= 0) return Fail(Clip_Status_Text(status));
    for (const std::string& m : Flag_Messages(static_cast<uint32_t>(status))) Fail(m);
    return 1;
}

// ---- clip -----------------------------------------------------------------

struct Clip_Options {
    std::string input, output, input_format, output_format, plot;
    double ratio = 0.8;
    int mode = 1;
    std::optional<double> fs;
    double band_lower = 0, band_upper = 0, if_freq = 0;
    bool if_output = false;
    int bandwidth_ratio = 0;
    std::string marker1 = "off", marker2 = "off";
    std::vector<int> marker1_segments{0, 0}, marker2_segments{0, 0};
    bool json = false;
};

int32_t Marker_Mode(const std::string& name) { return name == "pos" ? 1 : name == "neg" ? 2 : 0; }

int Run_Clip(const Clip_Options& o) {
    const int32_t input_format = Format_Of(o.input, o.input_format);
    const int32_t output_format = Format_Of(o.output, o.output_format);
    if (input_format < 0) return Fail("cannot tell the format of " + o.input + ": use --input-format tagged|text");
    if (output_format < 0) return Fail("cannot tell the format of " + o.output + ": use --output-format tagged|text");
    if (!Readable(o.input)) return Fail("cannot read " + o.input);

    Clipping_Settings s{};
    s.Clip_Ratio = o.ratio;
    s.Clip_Mode = o.mode;
    s.Band_Lower = o.band_lower;
    s.Band_Upper = o.band_upper;
    s.IF_Freq = o.if_freq;
    s.IF_Output = o.if_output ? 1 : 0;
    s.Bandwidth_Ratio = o.bandwidth_ratio;
    s.Marker1_Mode = Marker_Mode(o.marker1);
    s.Marker2_Mode = Marker_Mode(o.marker2);
    s.Marker1_Segment1 = o.marker1_segments[0];
    s.Marker1_Segment2 = o.marker1_segments[1];
    s.Marker2_Segment1 = o.marker2_segments[0];
    s.Marker2_Segment2 = o.marker2_segments[1];
    if (o.fs) {
        s.Sampling_Freq = *o.fs;
    } else if (input_format == 0) {
        const File_Header h = Check_File(o.input);
        if (!std::isnan(h.sampling_freq)) s.Sampling_Freq = h.sampling_freq;
    }
    if (std::isnan(s.Sampling_Freq) || (s.Sampling_Freq == 0.0 && o.mode == 1 && !o.fs)) {
        return Fail("the sampling frequency is not in the input: give --fs");
    }

    Ccdf before;
    Input_Ccdf(o.input, input_format, &before);
    Ccdf after;
    const int32_t status = Oskel_Clipping_Tool(&s, after.probability, after.level_db, input_format, output_format,
                                               o.input.c_str(), o.output.c_str());
    if (status != 0 && status != CLIP_STATUS_CCDF) return Report_Clip_Failure(status);
    after.valid = status == 0;

    bool plotted = false;
    if (!o.plot.empty() && before.valid && after.valid) {
        plotted = Write_Ccdf_Svg(o.plot, "CCDF before and after clipping", {{"input", &before}, {"output", &after}});
        if (!plotted) return Fail("cannot write the plot " + o.plot);
    }
    if (o.json) {
        Json j;
        j.Text("input", o.input)
            .Text("output", o.output)
            .Integer("status", status)
            .Text("status_text", Clip_Status_Text(status));
        j.Integer("samples", s.Sample_Count).Integer("bandwidth_ratio", s.Bandwidth_Ratio);
        if (before.valid && after.valid) j.Object("ccdf", Comparison_Json(before, after));
        if (plotted) j.Text("plot", o.plot);
        std::printf("%s\n", j.str().c_str());
        return 0;
    }
    std::printf("clipped %s -> %s (%d samples, bandwidth ratio %d)\n", o.input.c_str(), o.output.c_str(),
                s.Sample_Count, s.Bandwidth_Ratio);
    if (status == CLIP_STATUS_CCDF || !before.valid) {
        std::printf("%s\n", Clip_Status_Text(CLIP_STATUS_CCDF).c_str());
    } else {
        Print_Comparison(before, after);
    }
    if (plotted) std::printf("CCDF plot: %s\n", o.plot.c_str());
    return 0;
}

// ---- check ----------------------------------------------------------------

int Run_Check(const std::string& path, bool json) {
    if (!Readable(path)) return Fail("cannot read " + path);
    const File_Header h = Check_File(path);
    if (json) {
        Json j;
        j.Text("file", path).Integer("status", h.status).Flag("valid", h.status == 0);
        if (!std::isnan(h.sampling_freq)) j.Real("sampling_frequency_hz", h.sampling_freq);
        if (h.count >= 0) j.Integer("samples", h.count);
        for (int m = 0; m < 2; ++m) {
            Json marker;
            const int32_t* v = h.markers + 4 * m;
            marker.Integer("polarity", v[3])
                .Integer("segment1", v[0])
                .Integer("segment2", v[1])
                .Integer("segment3", v[2]);
            j.Object(m == 0 ? "marker1" : "marker2", marker);
        }
        std::printf("%s\n", j.str().c_str());
    } else {
        std::printf("file:               %s\n", path.c_str());
        std::printf("sampling frequency: %s\n", std::isnan(h.sampling_freq)
                                                    ? "not given"
                                                    : (Format("%.6f", h.sampling_freq / 1e6) + " MHz").c_str());
        std::printf("samples:            %s\n", h.count >= 0 ? std::to_string(h.count).c_str() : "no data section");
        std::printf("marker 1:           %s\n", Marker_Text(h.markers[3], h.markers).c_str());
        std::printf("marker 2:           %s\n", Marker_Text(h.markers[7], h.markers + 4).c_str());
    }
    if (h.status != 0) {
        return Fail(path +
                    " is not a complete tagged waveform file (an over-long tag, or a data section that is "
                    "invalid or not closed)");
    }
    return 0;
}

// ---- plan -----------------------------------------------------------------

struct Plan_Options {
    double base_rate = 0, spacing = 0, max_rate = 0, min_rate = 0;
    std::optional<double> second_rate;
    int length = 0;
    int max_length = 2147483647;
    std::string rule = "highest";
    bool json = false;
};

int Run_Plan(const Plan_Options& o) {
    Assist_Settings s{};
    s.Base_Sampling_Freq = o.base_rate;
    s.Second_Sampling_Freq = o.second_rate.value_or(0.0);
    s.Carrier_Spacing = o.spacing;
    s.Max_Output_Freq = o.max_rate;
    s.Min_Output_Freq = o.min_rate;
    s.Base_Length = o.length;
    s.Max_Length = o.max_length;
    s.Output_Freq_Rule = o.rule == "lowest" ? 1 : 0;
    const int32_t status = Oskel_MultiCarr_Assist_Tool(&s, o.second_rate ? 2 : 1);
    const bool planned = status == ASSIST_OK || status == ASSIST_FALLBACK;
    if (o.json) {
        Json j;
        j.Integer("status", status)
            .Text("status_text", Assist_Status_Text(status))
            .Flag("fallback", status == ASSIST_FALLBACK);
        if (planned) {
            j.Real("output_sampling_frequency_hz", s.Output_Sampling_Freq)
                .Integer("total_length", s.Total_Length)
                .Integer("block_count", s.Block_Count)
                .Integer("interpolation_factor", s.Interpolation_Factor)
                .Real("frequency_resolution_hz", s.Freq_Resolution);
        }
        std::printf("%s\n", j.str().c_str());
    } else if (planned) {
        std::printf("output sampling frequency: %s MHz\n", Format("%.6f", s.Output_Sampling_Freq / 1e6).c_str());
        std::printf("interpolation factor:      %d\n", s.Interpolation_Factor);
        std::printf("block count:               %d\n", s.Block_Count);
        std::printf("total length:              %d samples\n", s.Total_Length);
        std::printf("frequency resolution:      %s Hz\n", Format("%.6f", s.Freq_Resolution).c_str());
    }
    if (status == ASSIST_FALLBACK) std::fprintf(stderr, "oskel: %s\n", Assist_Status_Text(status).c_str());
    if (!planned) return Fail("no plan: " + Assist_Status_Text(status));
    return 0;
}

// ---- demo -----------------------------------------------------------------

int Run_Demo(const std::string& folder, double ratio, bool json) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Fail("cannot create " + folder + ": " + ec.message());
    const std::string input = (std::filesystem::path(folder) / "demo_input.wv").string();
    const std::string output = (std::filesystem::path(folder) / "demo_clipped.wv").string();
    const std::string plot = (std::filesystem::path(folder) / "demo_ccdf.svg").string();
    Demo_Waveform info{};
    std::string error;
    if (!Write_Demo_Waveform(input, &info, &error)) return Fail(error);

    Ccdf before;
    if (!Input_Ccdf(input, 0, &before)) return Fail("cannot measure the demo waveform");
    Clipping_Settings s{};
    s.Sampling_Freq = info.sampling_freq;
    s.Clip_Ratio = ratio;
    s.Band_Lower = info.band_lower;
    s.Band_Upper = info.band_upper;
    s.Clip_Mode = 1;
    s.Marker1_Mode = 1;
    s.Marker1_Segment1 = 4384;
    s.Marker1_Segment2 = 4384;
    Ccdf after;
    const int32_t status =
        Oskel_Clipping_Tool(&s, after.probability, after.level_db, 0, 0, input.c_str(), output.c_str());
    if (status != 0) return Report_Clip_Failure(status);
    after.valid = true;
    const File_Header h = Check_File(output);
    if (h.status != 0 || h.count != info.samples) return Fail("the clipped file does not check out");
    if (!Write_Ccdf_Svg(plot, "CCDF of a 16-QAM OFDM waveform before and after clipping",
                        {{"input", &before}, {"clipped", &after}})) {
        return Fail("cannot write " + plot);
    }
    if (json) {
        Json files;
        files.Text("input", input).Text("output", output).Text("plot", plot);
        Json check;
        check.Real("sampling_frequency_hz", h.sampling_freq).Integer("samples", h.count);
        Json j;
        j.Object("files", files)
            .Object("file_check", check)
            .Real("clip_ratio", ratio)
            .Integer("bandwidth_ratio", s.Bandwidth_Ratio);
        j.Object("ccdf", Comparison_Json(before, after));
        std::printf("%s\n", j.str().c_str());
        return 0;
    }
    std::printf("demo waveform: 20 symbols of 16-QAM OFDM, 600 sub-carriers at 15 kHz, %d samples at %s MHz\n",
                info.samples, Format("%.2f", info.sampling_freq / 1e6).c_str());
    std::printf("clipped in filtering mode, clip ratio %.2f, bandwidth ratio %d\n", ratio, s.Bandwidth_Ratio);
    Print_Comparison(before, after);
    std::printf("file check of the output: %d samples at %s MHz, marker 1 %s\n", h.count,
                Format("%.2f", h.sampling_freq / 1e6).c_str(), Marker_Text(h.markers[3], h.markers).c_str());
    std::printf("wrote %s, %s and %s\n", input.c_str(), output.c_str(), plot.c_str());
    return 0;
}

int Main(int argc, char** argv) {
    CLI::App app{
        "Waveform tools for an I/Q signal generator: clip a waveform's peaks, check a waveform file, plan "
        "multi-carrier waveforms.",
        "oskel"};
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);

    Clip_Options clip;
    CLI::App* clip_cmd = app.add_subcommand("clip", "Lower the peak-to-average power ratio of a waveform file");
    clip_cmd->add_option("input", clip.input, "Input waveform (.wv tagged, .txt/.csv/.iq text I/Q pairs)")->required();
    clip_cmd->add_option("output", clip.output, "Output waveform (format from the extension)")->required();
    clip_cmd->add_option("--ratio", clip.ratio, "Clip ratio, a fraction of the peak envelope (0.7 to 1.0)")
        ->capture_default_str();
    clip_cmd->add_option("--mode", clip.mode, "0 = clip components only, 1 = gain curve with band-limiting filter")
        ->capture_default_str();
    clip_cmd->add_option("--fs", clip.fs, "Sampling frequency in Hz (default: the input file's)");
    clip_cmd->add_option("--band-lower", clip.band_lower, "Lower edge of the occupied band in Hz");
    clip_cmd->add_option("--band-upper", clip.band_upper, "Upper edge of the occupied band in Hz");
    clip_cmd
        ->add_option("--bandwidth-ratio", clip.bandwidth_ratio,
                     "Shaping filter ratio (0 = derive from the band edges and centre the band)")
        ->capture_default_str();
    clip_cmd->add_option("--if-freq", clip.if_freq, "IF frequency in Hz for --if-output");
    clip_cmd->add_flag("--if-output", clip.if_output, "Write a real signal at the IF frequency");
    clip_cmd->add_option("--marker1", clip.marker1, "Marker 1: off, pos or neg")
        ->check(CLI::IsMember({"off", "pos", "neg"}));
    clip_cmd->add_option("--marker1-segments", clip.marker1_segments, "Marker 1 segment lengths S1 S2")->expected(2);
    clip_cmd->add_option("--marker2", clip.marker2, "Marker 2: off, pos or neg")
        ->check(CLI::IsMember({"off", "pos", "neg"}));
    clip_cmd->add_option("--marker2-segments", clip.marker2_segments, "Marker 2 segment lengths S1 S2")->expected(2);
    clip_cmd->add_option("--input-format", clip.input_format, "Override the input format")
        ->check(CLI::IsMember({"tagged", "text"}));
    clip_cmd->add_option("--output-format", clip.output_format, "Override the output format")
        ->check(CLI::IsMember({"tagged", "text"}));
    clip_cmd->add_option("--plot", clip.plot, "Write the input and output CCDF curves to this SVG file");
    clip_cmd->add_flag("--json", clip.json, "Machine-readable output");

    std::string check_file;
    bool check_json = false;
    CLI::App* check_cmd = app.add_subcommand("check", "Report a tagged waveform file's markers, rate and length");
    check_cmd->add_option("file", check_file, "Tagged waveform file")->required();
    check_cmd->add_flag("--json", check_json, "Machine-readable output");

    Plan_Options plan;
    CLI::App* plan_cmd = app.add_subcommand("plan", "Plan the output rate and length of a multi-carrier waveform");
    plan_cmd->add_option("--base-rate", plan.base_rate, "Sampling frequency of the base waveform in Hz")->required();
    plan_cmd->add_option("--length", plan.length, "Length of the base waveform in samples")->required();
    plan_cmd->add_option("--spacing", plan.spacing, "Carrier spacing in Hz")->required();
    plan_cmd->add_option("--max-rate", plan.max_rate, "Highest output sampling frequency in Hz")->required();
    plan_cmd->add_option("--min-rate", plan.min_rate, "Lowest output sampling frequency in Hz (rule lowest)");
    plan_cmd->add_option("--second-rate", plan.second_rate,
                         "A second sampling frequency in Hz; the working rate is then their least common multiple");
    plan_cmd->add_option("--max-length", plan.max_length, "Length limit in samples at the working rate")
        ->capture_default_str();
    plan_cmd
        ->add_option("--rule", plan.rule,
                     "highest: highest rate not above --max-rate; lowest: lowest not below "
                     "--min-rate")
        ->check(CLI::IsMember({"highest", "lowest"}))
        ->capture_default_str();
    plan_cmd->add_flag("--json", plan.json, "Machine-readable output");

    std::string demo_folder = "oskel-demo";
    double demo_ratio = 0.7;
    bool demo_json = false;
    CLI::App* demo_cmd = app.add_subcommand("demo", "Build a 16-QAM OFDM test waveform, clip it and show the result");
    demo_cmd->add_option("--out", demo_folder, "Folder for the waveform files and the CCDF plot")
        ->capture_default_str();
    demo_cmd->add_option("--ratio", demo_ratio, "Clip ratio (0.7 to 1.0)")->capture_default_str();
    demo_cmd->add_flag("--json", demo_json, "Machine-readable output");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    if (clip_cmd->parsed()) return Run_Clip(clip);
    if (check_cmd->parsed()) return Run_Check(check_file, check_json);
    if (plan_cmd->parsed()) return Run_Plan(plan);
    return Run_Demo(demo_folder, demo_ratio, demo_json);
}

}  // namespace
}  // namespace oskel_cli

int main(int argc, char** argv) {
    try {
        return oskel_cli::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oskel: %s\n", e.what());
        return 1;
    }
}
