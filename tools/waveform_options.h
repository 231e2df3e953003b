// The waveform file options that clip and convert share: the input and
// output paths with their formats, and what a tagged output carries.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "oskel/waveform_io.hpp"
#include "tools/cli.h"

namespace oskel_cli {

struct Input_Options {
    std::string path;
    std::string format;  // "" or auto: from the extension
    bool allow_partial = false;
    std::string variable;  // .mat input: the variable to read ("": the only one)
};

struct Output_Options {
    std::string path;
    std::string format;
    std::string npy_type = "complex128";
    std::string sigmf_type = "auto";
    std::string variable = "iq";  // .mat output
    bool mat_compress = false;
    std::string marker1 = "off", marker2 = "off";
    std::vector<int> marker1_segments{0, 0}, marker2_segments{0, 0};
    bool in_place = false;  // the output may replace the input
};

// The positional input, --input-format and --allow-partial.
void Add_Input_Options(CLI::App* command, Input_Options* input);
// The positional output, --output-format, --npy-type and the markers.
void Add_Output_Options(CLI::App* command, Output_Options* output);

// The formats and the tagged output's markers, checked before any file
// is touched, and an output that names the input (the same file, also
// through links, or the other half of its SigMF recording) refused
// unless in_place; false with the outcome failed (exit 2).
struct Resolved_Files {
    oskel::api::File_Format input_format = oskel::api::File_Format::Automatic;
    oskel::api::Write_Options write;
};
bool Resolve_Files(const Input_Options& input, const Output_Options& output, Outcome* outcome, Resolved_Files* files);

// Whether the input can carry its own sampling frequency (a tagged file,
// or standard input, whose format shows only when it is read).
bool Input_May_Carry_Sampling_Freq(const Input_Options& input, oskel::api::File_Format format);

// Reads the input in its resolved format, with the progress stage shown
// and the reader's warnings added to the outcome; false with the outcome
// failed (the error names the file and the reason). threads, or the
// pool when one is given: for the reader's long passes (the samples are
// the same for any count).
bool Read_Input(const Input_Options& input, const Resolved_Files& files, Progress* progress, Outcome* outcome,
                oskel::api::Waveform* wave, oskel::api::Tagged_Header* header = nullptr, int32_t threads = 1,
                const oskel::api::Thread_Pool* pool = nullptr);

// The marker segments as the tagged output forms them must fit the
// waveform: checked once the sample count is known (exit 2).
bool Check_Markers_Fit(const Resolved_Files& files, size_t samples, Outcome* outcome);

}  // namespace oskel_cli
