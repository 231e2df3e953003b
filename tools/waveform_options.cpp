/*
 * Binds the command-line options that describe an input and an output waveform, turns the parsed
 * words into formats and write settings, and reads the input. The Add functions run before parsing
 * and Resolve_Files after it; Read_Input then uses the resolved input format, and
 * Check_Markers_Fit needs the sample count that reading provides. Failures are put into the
 * Outcome and told by a false return, so a caller only has to stop.
 */
#include "tools/waveform_options.h"

namespace oskel_cli {

namespace api = oskel::api;

// CLI11 keeps references to the fields of *input and fills them during parsing, so the struct must
// outlive that.
void Add_Input_Options(CLI::App* command, Input_Options* input) {
    command
        ->add_option("input", input->path,
                     "Input waveform; - for standard input (.wv tagged; .txt .csv .iq .dat text I/Q pairs; .i16 "
                     "int16; .f32 float32; .npy; .sigmf-meta or .sigmf-data SigMF; .mat)")
        ->required();
    command->add_option("--input-format", input->format, "Input format instead of the extension's")
        ->check(CLI::IsMember({"auto", "tagged", "text", "int16", "float32", "npy", "sigmf", "mat"}));
    command->add_flag("--allow-partial", input->allow_partial,
                      "Text input: keep the pairs before the first line that is not a pair (with a warning)");
    command->add_option("--input-variable", input->variable,
                        ".mat input: the variable to read (default: the file's only one)");
}

// The same lifetime rule holds for *output. The word lists checked here are the ones Resolve_Files
// compares against, so a new word has to be added in both places, or it falls through to a default
// there.
void Add_Output_Options(CLI::App* command, Output_Options* output) {
    command->add_option("output", output->path, "Output waveform; - for standard output (format as for the input)")
        ->required();
    command->add_option("--output-format", output->format, "Output format instead of the extension's")
        ->check(CLI::IsMember({"auto", "tagged", "text", "int16", "float32", "npy", "sigmf", "mat"}));
    command->add_option("--npy-type", output->npy_type, "Element type of an .npy output")
        ->check(CLI::IsMember({"complex128", "complex64"}))
        ->capture_default_str();
    command
        ->add_option("--sigmf-type", output->sigmf_type,
                     "Sample type of a SigMF output (auto: a SigMF input's, else cf32_le)")
        ->check(CLI::IsMember({"auto", "ci16_le", "cf32_le", "cf64_le"}))
        ->capture_default_str();
    command->add_option("--output-variable", output->variable, ".mat output: the samples' variable name")
        ->capture_default_str();
    command->add_flag("--mat-compress", output->mat_compress, ".mat output: compressed variables (v7)");
    command->add_option("--marker1", output->marker1, "Tagged output: marker 1 off, pos or neg")
        ->check(CLI::IsMember({"off", "pos", "neg"}));
    // Resolve_Files reads elements 0 and 1 without looking at the size. The exact count ensures
    // both when the option is given; the field's default must hold two elements as well.
    command->add_option("--marker1-segments", output->marker1_segments, "Marker 1 segment lengths S1 S2 in samples")
        ->expected(2);
    command->add_option("--marker2", output->marker2, "Tagged output: marker 2 off, pos or neg")
        ->check(CLI::IsMember({"off", "pos", "neg"}));
    command->add_option("--marker2-segments", output->marker2_segments, "Marker 2 segment lengths S1 S2 in samples")
        ->expected(2);
    command->add_flag("--in-place", output->in_place,
                      "Allow the output to replace the input file (written whole, then put in its place)");
}

namespace {

// "off" and an empty name both give 0, the value that the later marker checks take as no marker.
int32_t Marker_Mode(const std::string& name) { return name == "pos" ? 1 : name == "neg" ? 2 : 0; }

// The files a path stands for: itself, and for a SigMF recording both of
// its halves.
std::vector<std::string> Files_Of(const std::string& path, api::File_Format format) {
    std::vector<std::string> files = {path};
    const size_t dot = path.rfind('.');
    // Only a SigMF path with an extension can have a second half; any other path stands for itself
    // alone.
    if (format != api::File_Format::Sigmf || dot == std::string::npos) return files;
    const std::string ext = path.substr(dot);
    if (ext == ".sigmf-meta" || ext == ".sigmf-data") {
        // "rec.sigmf-meta" also yields "rec.sigmf-data", and the other way round.
        files.push_back(path.substr(0, dot) + (ext == ".sigmf-meta" ? ".sigmf-data" : ".sigmf-meta"));
    }
    return files;
}

// Compares each file of the input with each file of the output, so reading rec.sigmf-meta and
// writing rec.sigmf-data counts as a clash. It depends on both formats having been resolved
// already.
bool Names_Input(const Input_Options& input, const Output_Options& output, const Resolved_Files& files) {
    for (const std::string& in : Files_Of(input.path, files.input_format)) {
        for (const std::string& out : Files_Of(output.path, files.write.format)) {
            if (Same_File(in, out)) return true;
        }
    }
    return false;
}

}  // namespace

// Formats come first, because the clash check and the marker rule both read them. *files is filled
// step by step, so after a false return it may be half set and should not be used.
bool Resolve_Files(const Input_Options& input, const Output_Options& output, Outcome* outcome, Resolved_Files* files) {
    std::string message;
    // The second call is skipped when the first fails, so the message belongs to the first path
    // that could not be resolved.
    if (!Resolve_Format(input.path, input.format, "--input-format", false, &files->input_format, &message) ||
        !Resolve_Format(output.path, output.format, "--output-format", true, &files->write.format, &message)) {
        outcome->Fail_Setting(message);
        return false;
    }
    // --in-place lifts only this check; everything below applies to such an output too.
    if (!output.in_place && Names_Input(input, output, *files)) {
        outcome->Fail_Other("usage_error", "the output " + output.path + " is the input " + input.path +
                                               ": it would be replaced; name another output, or give --in-place");
        return false;
    }
    // Anything but "complex64" means complex128. In the same way, a SigMF type outside the three
    // named below becomes Automatic.
    files->write.npy_type = output.npy_type == "complex64" ? api::Npy_Type::Complex64 : api::Npy_Type::Complex128;
    files->write.sigmf_type = output.sigmf_type == "ci16_le"   ? api::Sigmf_Type::Ci16
                              : output.sigmf_type == "cf32_le" ? api::Sigmf_Type::Cf32
                              : output.sigmf_type == "cf64_le" ? api::Sigmf_Type::Cf64
                                                               : api::Sigmf_Type::Automatic;
    files->write.mat_variable = output.variable;
    files->write.mat_compressed = output.mat_compress;
    api::Tagged_Output& t = files->write.tagged;
    t.marker1_mode = Marker_Mode(output.marker1);
    t.marker2_mode = Marker_Mode(output.marker2);
    t.marker1_segment1 = output.marker1_segments[0];
    t.marker1_segment2 = output.marker1_segments[1];
    t.marker2_segment1 = output.marker2_segments[0];
    t.marker2_segment2 = output.marker2_segments[1];
    // Runs for both markers even when they are off, so a negative length is refused whether or not
    // it would be used. The count starts at 1 to match the option names.
    for (int m = 1; m <= 2; ++m) {
        const std::vector<int>& segments = m == 1 ? output.marker1_segments : output.marker2_segments;
        if (segments[0] < 0 || segments[1] < 0) {
            outcome->Fail_Setting("--marker" + std::to_string(m) + "-segments: lengths must not be negative");
            return false;
        }
    }
    // Markers on another format give a warning, not a failure. Setting both modes to 0 also makes
    // Check_Markers_Fit pass over their lengths later.
    const bool markers = t.marker1_mode != 0 || t.marker2_mode != 0;
    if (markers && files->write.format != api::File_Format::Tagged) {
        outcome->warnings.push_back("markers are written only into tagged files; " + output.path + " gets none");
        t.marker1_mode = t.marker2_mode = 0;
    }
    return true;
}

// Tells from the format alone, before anything is read, whether a sampling frequency may come with
// the samples. An unresolved format counts only for standard input, which has no extension to go
// by.
bool Input_May_Carry_Sampling_Freq(const Input_Options& input, api::File_Format format) {
    return format == api::File_Format::Tagged || format == api::File_Format::Sigmf || format == api::File_Format::Mat ||
           format == api::File_Format::Text || (format == api::File_Format::Automatic && input.path == "-");
}

// Expects the settings as Resolve_Files left them and the number of samples in the waveform.
bool Check_Markers_Fit(const Resolved_Files& files, size_t samples, Outcome* outcome) {
    const api::Tagged_Output& t = files.write.tagged;
    const int32_t modes[2] = {t.marker1_mode, t.marker2_mode};
    const int32_t lengths[2][2] = {{t.marker1_segment1, t.marker1_segment2}, {t.marker2_segment1, t.marker2_segment2}};
    for (int m = 0; m < 2; ++m) {
        // The lengths of a marker that is off are ignored, however long they are.
        if (modes[m] == 0) continue;
        // As written: odd lengths lowered by one.
        const long long s1 = lengths[m][0] - lengths[m][0] % 2;
        const long long s2 = lengths[m][1] - lengths[m][1] % 2;
        // Lengths 101 and 50 count as 100 + 50 = 150 and fit a waveform of exactly 150 samples.
        // The sum is taken in long long because two large 32-bit lengths could overflow an
        // int32_t.
        if (s1 + s2 > static_cast<long long>(samples)) {
            outcome->Fail_Setting("--marker" + std::to_string(m + 1) + "-segments: " + std::to_string(s1) + " + " +
                                  std::to_string(s2) + " samples are longer than the waveform's " +
                                  std::to_string(samples));
            return false;
        }
    }
    return true;
}

// Passes the resolved format, the user's read options and the threading arguments on to
// Read_Waveform. After a false return the failure is already in the outcome, and *wave should not
// be used.
bool Read_Input(const Input_Options& input, const Resolved_Files& files, Progress* progress, Outcome* outcome,
                api::Waveform* wave, api::Tagged_Header* header, int32_t threads, const api::Thread_Pool* pool) {
    progress->Stage("reading " + (input.path == "-" ? std::string("standard input") : input.path));
    api::Read_Options read;
    read.format = files.input_format;
    read.allow_partial = input.allow_partial;
    read.mat_variable = input.variable;
    read.threads = threads;
    read.pool = pool;
    api::Warnings warnings;
    const api::Error e = api::Read_Waveform(input.path, read, wave, header, &warnings);
    // Added before the error is looked at, so that warnings gathered up to a failed read are still
    // reported.
    outcome->Add_Warnings(warnings);
    if (e) {
        outcome->Fail(e);
        return false;
    }
    return true;
}

}  // namespace oskel_cli
