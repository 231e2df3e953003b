// I/Q waveforms in memory and in files of every format the tools read and
// write. C++ interface for the oskel tool and the Python module.
//
// Formats (chosen by File_Format, or by the extension when Automatic):
//   Tagged   .wv .wave .wvf   the generator's tagged file: header tags and
//                             14-bit offset-binary codes. Read as the codes
//                             less 8192 (-8192 ... 8191) with the file's
//                             sampling frequency as the library's reader
//                             finds it; written exactly as the
//                             clipping export writes it for the same reals.
//   Text     .txt .csv .iq .dat  one I/Q pair a line. Read: separators
//                             comma, semicolon, blanks or tabs; "#" starts a
//                             comment; blank lines and CRLF ends are fine;
//                             one header line (text without numbers) may
//                             come first. Written as the export writes it:
//                             "%15.10le,%15.10le\n" (11 significant digits).
//   Int16    .i16 .int16 .sc16   raw interleaved little-endian int16 I, Q;
//                             written rounded to the nearest integer.
//   Float32  .f32 .cf32 .fc32    raw interleaved little-endian float32 I, Q.
//   Npy      .npy             numpy: complex64/complex128 of shape (N,), or
//                             float32/float64/int16 of shape (N, 2); either
//                             byte order, C or Fortran order. Written as
//                             complex128 (or complex64 when asked).
// The path "-" is standard input or output; an Automatic input "-" is
// recognised by its content (npy, tagged, else text), an Automatic output
// "-" is text. Number text is read and written the same under any process
// locale.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "oskel/error.hpp"

namespace oskel {
struct Temporary_File_Slot;  // support/file_stream.h
}

namespace oskel::api {

// A complex baseband waveform as two equal-length arrays of reals.
struct Waveform {
    std::vector<double> i;
    std::vector<double> q;
    double sampling_freq = 0.0;  // Hz; 0 when the file does not say
    size_t size() const { return i.size(); }
};

enum class File_Format {
    Automatic,  // from the extension (see above)
    Tagged,     // tagged waveform file (14-bit codes, header tags)
    Text,       // text I/Q pairs, one per line
    Int16,      // raw interleaved little-endian int16 I,Q
    Float32,    // raw interleaved little-endian float32 I,Q
    Npy,        // numpy .npy
};

// The format's name as the tool spells it ("tagged", "text", "int16",
// "float32", "npy", "auto"), and back; false for an unknown name.
const char* Format_Name(File_Format format);
bool Parse_Format_Name(const std::string& name, File_Format* format);
// The format a path's extension names; Automatic when it names none
// ("-" included). Extensions compare without regard to case.
File_Format Format_From_Extension(const std::string& path);

// Settings of a tagged output file beyond the samples.
struct Tagged_Output {
    double sampling_freq = 0.0;                          // Hz, finite and > 0
    int32_t marker1_mode = 0;                            // 0 off, 1 positive, 2 negative
    int32_t marker1_segment1 = 0, marker1_segment2 = 0;  // samples, >= 0
    int32_t marker2_mode = 0;
    int32_t marker2_segment1 = 0, marker2_segment2 = 0;
};

struct Read_Options {
    File_Format format = File_Format::Automatic;
    // Text input: keep the pairs before the first line that is not a pair
    // instead of failing there (a warning says where it stopped).
    bool allow_partial = false;
};

enum class Npy_Type { Complex128, Complex64 };

struct Write_Options {
    File_Format format = File_Format::Automatic;
    Tagged_Output tagged;                      // Tagged only
    Npy_Type npy_type = Npy_Type::Complex128;  // Npy only
    // Where the writer publishes the name of its temporary file while it
    // writes, so that a SIGINT/SIGTERM handler can remove it (see
    // Temporary_File_Slot in support/file_stream.h); may be null.
    Temporary_File_Slot* temporary_slot = nullptr;
};

// The header of a tagged waveform file as written, and what its data
// section holds.
struct Tagged_Header {
    std::vector<std::pair<std::string, std::string>> tags;  // key (no colon), value; file order, before the data
    bool has_data_section = false;
    int64_t data_bytes = 0;      // as announced
    int64_t sample_count = 0;    // data_bytes / 8
    bool data_complete = false;  // the announced bytes are there and "}" closes them
    bool has_sampling_freq = false;
    double sampling_freq = 0.0;  // the last SAMPLINGFREQ before the data, Hz
    int64_t file_bytes = -1;     // -1 when not a regular file
    // Empty, or what makes the file unusable, in words ("has no data
    // section", "the data section is not closed by \"}\"", ...).
    std::string problem;
};

// Reads a waveform; "-" is standard input. Fails with File (cannot open or
// read, a directory: the system's reason), Format (contents: for text the
// file, line number and the line's text), Bad_Setting (format unknown from
// the extension), Memory. A file with no sample is a Format error.
Error Read_Waveform(const std::string& path, const Read_Options& options, Waveform* out,
                    Tagged_Header* header = nullptr, Warnings* warnings = nullptr);

// Writes a waveform whole or not at all; "-" is standard output. i and q
// have equal lengths. A tagged file scales the larger of the I and Q peak
// magnitudes to the 14-bit full scale, carries the PAPR of the reals and
// forms the markers as the clipping export does: an odd segment length is
// lowered by one (with a warning), the third segment is what remains.
// Fails before anything is written with Bad_Setting (unknown format, no
// samples, no sampling frequency for a tagged file, marker modes outside 0 ... 2,
// segments negative or longer than the waveform, more samples than a
// tagged file holds) or Format (values a format cannot hold: not finite in
// a tagged file, outside -32768 ... 32767 after rounding for Int16, beyond
// the float range for Float32 and complex64); while writing with File (the
// path and the system's reason; an earlier file of that name is kept) or
// Memory.
Error Write_Waveform(const std::string& path, const Write_Options& options, std::span<const double> i,
                     std::span<const double> q, Warnings* warnings = nullptr);
Error Write_Waveform(const std::string& path, File_Format format, std::span<const double> i, std::span<const double> q,
                     const Tagged_Output& tagged, Warnings* warnings = nullptr);

// A marker tag as written: "ON;POS;s1;s2;s3;1".
struct Marker_Tag {
    bool present = false;
    std::string text;  // the tag's value as written
    bool on = false;
    std::string polarity;             // "POS", "NEG" or what stands there
    int64_t segments[3] = {0, 0, 0};  // samples, as written (0 when not numbers)
};

// The header report of a tagged waveform file: everything it holds, and
// the file check export's reading of it.
struct Check_Report {
    Tagged_Header header;
    Marker_Tag marker1, marker2;
    // What the file check export reports for the same file.
    int32_t export_status = 0;  // 0 or -1
    bool export_sampling_freq_found = false;
    double export_sampling_freq = 0.0;
    bool export_sample_count_found = false;
    int32_t export_sample_count = 0;
    int32_t export_markers[8] = {};  // m1 s1 s2 s3 polarity, m2 s1 s2 s3 polarity
    // Where the export's reading differs from what is written, in words.
    std::vector<std::string> export_differences;
};
// Fails with File (cannot open; a directory), Format (not a regular file,
// empty, no data section, a damaged data section; the report then holds
// what could be read). A path that does not exist leaves report empty.
Error Check_Waveform_File(const std::string& path, Check_Report* report);

}  // namespace oskel::api
