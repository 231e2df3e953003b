// I/Q waveforms in memory and in files of every format the tools read and
// write. C++ interface for the oskel tool and the Python module.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "oskel/error.hpp"

namespace oskel::api {

// A complex baseband waveform as two equal-length arrays of reals.
struct Waveform {
    std::vector<double> i;
    std::vector<double> q;
    double sampling_freq = 0.0;  // Hz; 0 when the file does not say
    size_t size() const { return i.size(); }
};

enum class File_Format {
    Automatic,  // from the extension: .wv tagged, .txt/.csv/.iq text, .i16, .f32, .npy
    Tagged,     // tagged waveform file (14-bit codes, header tags)
    Text,       // text I/Q pairs, one per line
    Int16,      // raw interleaved little-endian int16 I,Q
    Float32,    // raw interleaved little-endian float32 I,Q
    Npy,        // numpy .npy: complex64, complex128, or float32/float64 of shape (N, 2)
};

// Settings of a tagged output file beyond the samples.
struct Tagged_Output {
    double sampling_freq = 0.0;  // Hz, > 0
    int32_t marker1_mode = 0;    // 0 off, 1 positive, 2 negative
    int32_t marker1_segment1 = 0, marker1_segment2 = 0;  // samples
    int32_t marker2_mode = 0;
    int32_t marker2_segment1 = 0, marker2_segment2 = 0;
};

struct Read_Options {
    File_Format format = File_Format::Automatic;
    // Text input: keep the pairs before the first line that is not a pair
    // instead of failing there.
    bool allow_partial = false;
};

// The header of a tagged waveform file as written, and what its data
// section holds.
struct Tagged_Header {
    std::vector<std::pair<std::string, std::string>> tags;  // in file order
    bool has_data_section = false;
    int64_t data_bytes = 0;    // as announced
    int64_t sample_count = 0;  // data_bytes / 8
    double sampling_freq = 0.0;
};

// Reads a waveform; "-" is standard input. Tagged files give their samples
// as the codes less 8192 (-8192 ... 8191) and their sampling frequency.
Error Read_Waveform(const std::string& path, const Read_Options& options, Waveform* out,
                    Tagged_Header* header = nullptr);

// Writes a waveform whole or not at all (a temporary file renamed into
// place); "-" is standard output. A tagged file scales the largest
// component magnitude to the 14-bit full scale, as the clipping tool does.
Error Write_Waveform(const std::string& path, File_Format format, std::span<const double> i,
                     std::span<const double> q, const Tagged_Output& tagged, Warnings* warnings = nullptr);

// The header report of a tagged waveform file: everything it holds, and
// the file check export's reading of it.
struct Check_Report {
    Tagged_Header header;
    // What the file check export reports for the same file.
    int32_t export_status = 0;
    double export_sampling_freq = 0.0;
    int32_t export_sample_count = 0;
    int32_t export_markers[8] = {};  // m1 s1 s2 s3 polarity, m2 s1 s2 s3 polarity
};
Error Check_Waveform_File(const std::string& path, Check_Report* report);

}  // namespace oskel::api
