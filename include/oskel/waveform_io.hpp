// I/Q waveforms in memory and in files of every format the tools read and
// write. C++ interface for the oskel tool and the Python module.
//
// Formats (chosen by File_Format, or by the extension when Automatic):
//   Tagged   .wv .wave .wvf   the generator's tagged file: header tags and
//                             14-bit offset-binary codes. Read as the codes
//                             less TAGGED_ZERO_CODE (-8191 ... 8192), the
//                             code the quantiser gives 0.0, so that each
//                             value is the middle of the interval its code
//                             stands for (the export's own reader takes
//                             the code less 8192); with the file's
//                             sampling frequency as the library's reader
//                             finds it; written exactly as the
//                             clipping export writes it for the same reals.
//                             A file so written reads back to the codes
//                             it holds, and writing what was read gives
//                             the same codes again.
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
//                             Also read: real arrays of shape (2, N), N > 2,
//                             as an I row and a Q row.
//   Sigmf    .sigmf-meta .sigmf-data  a recording: JSON metadata beside the
//                             raw samples; either name may be given, the
//                             other is found beside it. Read: core:datatype
//                             ci16_le, cf32_le or cf64_le (anything else is
//                             refused), one channel, core:sample_rate as the
//                             sampling frequency. Written: both files, the
//                             data first; the metadata of a SigMF input
//                             (Waveform::metadata) is kept with its
//                             annotations and captures, its datatype and
//                             rate set to what is written.
//   Mat      .mat             MATLAB v5 or v7 (compressed) file: one complex
//                             double or single vector, (N, 1) or (1, N);
//                             the variable is the file's only one (a real
//                             scalar "fs" beside it gives the sampling
//                             frequency) or the one named. Written as a
//                             complex double (N, 1) vector, with "fs".
// Text input beyond I/Q pairs, told apart by the first lines with numbers:
//   one complex number a line, numpy's "(0.5+0.25j)" or MATLAB's
//   "0.5+0.25i" (blanks around the sign, parentheses, i or j allowed);
//   three numbers a line on three or more lines: a time column, then I
//   and Q; the time column is dropped, must rise, and gives the sampling
//   frequency when its steps are even;
//   exactly two lines of N > 3 numbers each: the I row and the Q row of a
//   (2, N) array. Two lines of two numbers stay two I/Q pairs; two lines
//   of three numbers (a (2, 3) array or two t, I, Q lines) are refused.
// Any number of header lines (text with a letter that does not begin with
// a number) may come before the first line of numbers.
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

class Thread_Pool;  // oskel/thread_pool.hpp

// The code that 0.0 becomes in a tagged file (trunc(16383 / 2)); a tagged
// input reads as its codes less this.
inline constexpr int32_t TAGGED_ZERO_CODE = 8191;

// A complex baseband waveform as two equal-length arrays of reals.
struct Waveform {
    std::vector<double> i;
    std::vector<double> q;
    double sampling_freq = 0.0;  // Hz; 0 when the file does not say
    // A SigMF input's metadata as read (JSON text), for a SigMF output to
    // keep; empty for other formats.
    std::string metadata;
    size_t size() const { return i.size(); }
};

enum class File_Format {
    Automatic,  // from the extension (see above)
    Tagged,     // tagged waveform file (14-bit codes, header tags)
    Text,       // text I/Q pairs, one per line
    Int16,      // raw interleaved little-endian int16 I,Q
    Float32,    // raw interleaved little-endian float32 I,Q
    Npy,        // numpy .npy
    Sigmf,      // SigMF recording (.sigmf-meta beside .sigmf-data)
    Mat,        // MATLAB .mat (v5, v7)
};

// The format's name as the tool spells it ("tagged", "text", "int16",
// "float32", "npy", "sigmf", "mat", "auto"), and back; false for an unknown name.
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

// The most threads Read_Options and Write_Options take.
inline constexpr int32_t IO_MAX_THREADS = 64;

struct Read_Options {
    File_Format format = File_Format::Automatic;
    // Text input: keep the pairs before the first line that is not a pair
    // instead of failing there (a warning says where it stopped).
    bool allow_partial = false;
    // Mat input: the variable to read; empty: the file's only one.
    std::string mat_variable;
    // Threads for a tagged input's long passes, the caller's included
    // (1 ... IO_MAX_THREADS; others are a Bad_Setting): workers start for
    // the call and are joined before it returns. The samples are the same
    // for any count.
    int32_t threads = 1;
    // A pool the caller lends for the call: its threads run the passes
    // and threads is not used. May be null.
    const Thread_Pool* pool = nullptr;
};

enum class Npy_Type { Complex128, Complex64 };

// The sample type of a SigMF output; Automatic is the kept metadata's
// core:datatype when it is one of the three, else cf32_le.
enum class Sigmf_Type { Automatic, Ci16, Cf32, Cf64 };

struct Write_Options {
    File_Format format = File_Format::Automatic;
    Tagged_Output tagged;                      // Tagged only
    Npy_Type npy_type = Npy_Type::Complex128;  // Npy only
    // Sigmf and Mat: the sampling frequency they state (core:sample_rate,
    // the scalar "fs"), Hz; 0 states none. A tagged file takes tagged's.
    double sampling_freq = 0.0;
    Sigmf_Type sigmf_type = Sigmf_Type::Automatic;  // Sigmf only
    std::string sigmf_metadata;                     // Sigmf only: a SigMF input's metadata to keep, or empty
    std::string mat_variable = "iq";                // Mat only: the vector's name
    bool mat_compressed = false;                    // Mat only: v7 (compressed) instead of v5
    // Where the writer publishes the name of its temporary file while it
    // writes, so that a SIGINT/SIGTERM handler can remove it (see
    // Temporary_File_Slot in support/file_stream.h); may be null.
    Temporary_File_Slot* temporary_slot = nullptr;
    // Threads for a tagged output's long passes, the caller's included
    // (1 ... IO_MAX_THREADS; others are a Bad_Setting): workers start for
    // the call and are joined before it returns. The bytes are the same
    // for any count.
    int32_t threads = 1;
    // A pool the caller lends for the call: its threads run the passes
    // and threads is not used. May be null.
    const Thread_Pool* pool = nullptr;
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

// The level of an int16 output. The integers are the values' only
// resolution, so a waveform at its own level (a normalised one peaks near
// 1) can lose all but a few codes.
inline constexpr double INT16_FULL_SCALE = 32767.0;
// Full_Scale: the larger of the I and Q peak magnitudes is placed at
// INT16_FULL_SCALE less this back-off in dB (headroom for what follows).
inline constexpr double INT16_BACKOFF_DB = 1.0;
// The fewest bits the int16 codes of a waveform kept at its level may span
// before a warning says so.
inline constexpr int32_t INT16_LEAST_BITS = 8;

enum class Int16_Level {
    Full_Scale,  // scaled so that the peak lies at INT16_FULL_SCALE less the back-off
    As_Given,    // the values as they are, rounded; refused when one would wrap
};

struct Int16_Scaling {
    Int16_Level level = Int16_Level::Full_Scale;
    double backoff_db = INT16_BACKOFF_DB;  // Full_Scale only, 0 ... 60
};

// Int16 samples ready for Write_Waveform: the rounded integers the file
// will hold, as reals.
struct Int16_Samples {
    std::vector<double> i, q;
    double gain = 1.0;      // what the values were multiplied by before rounding
    int32_t bits_used = 0;  // bits the largest code magnitude spans, sign included (0 for all zeros)
};

// Scales and rounds a waveform for an int16 output. Bad_Setting for a
// back-off outside 0 ... 60 dB or unequal lengths; Format when As_Given
// meets a value that is not finite or rounds outside -32768 ... 32767
// (naming the sample and the value). Warnings: As_Given codes that span
// fewer than INT16_LEAST_BITS bits. An all-zero waveform keeps gain 1.
Error Scale_For_Int16(std::span<const double> i, std::span<const double> q, const Int16_Scaling& scaling,
                      Int16_Samples* out, Warnings* warnings = nullptr);

// Reads a waveform; "-" is standard input. Fails with File (cannot open or
// read, a directory: the system's reason), Format (contents: for text the
// file, line number and the line's text), Bad_Setting (threads out of
// range; format unknown from the extension; standard input for a SigMF recording; a .mat file of
// several variables and none named), Memory. A file with no sample is a
// Format error.
Error Read_Waveform(const std::string& path, const Read_Options& options, Waveform* out,
                    Tagged_Header* header = nullptr, Warnings* warnings = nullptr);

// Writes a waveform whole or not at all; "-" is standard output. i and q
// have equal lengths. A tagged file scales the larger of the I and Q peak
// magnitudes to the 14-bit full scale, carries the PAPR of the reals and
// forms the markers as the clipping export does: an odd segment length is
// lowered by one (with a warning), the third segment is what remains.
// Fails before anything is written with Bad_Setting (threads out of
// range, unknown format, no
// samples, no sampling frequency for a tagged file, marker modes outside 0 ... 2,
// segments negative or longer than the waveform, more samples than a
// tagged file holds; standard output for a SigMF recording; a .mat
// variable name that is not one; SigMF metadata to keep that is not a JSON
// object with "global"; but for the format each names its Tagged_Output
// field, "iq" for the samples) or Format (values a format cannot hold: not
// finite in a tagged file, outside -32768 ... 32767 after rounding for Int16
// and ci16_le, beyond the float range for Float32, complex64 and cf32_le);
// while writing with File (the path and the system's reason; an earlier
// file of that name is kept) or Memory. A SigMF recording's two files are
// each written whole, the samples first.
Error Write_Waveform(const std::string& path, const Write_Options& options, std::span<const double> i,
                     std::span<const double> q, Warnings* warnings = nullptr);
Error Write_Waveform(const std::string& path, File_Format format, std::span<const double> i, std::span<const double> q,
                     const Tagged_Output& tagged, Warnings* warnings = nullptr);

// A tagged file from a tagged input as Read_Waveform gave it (wave and
// header), without quantising again: the input's codes, its PAPR tag and
// its markers unchanged; the sampling frequency and the markers of
// options.tagged where they are given (a rate above 0, a marker mode
// other than 0), the input's otherwise. Fails with Bad_Setting as
// Write_Waveform does for the markers and the rate, Format when a value is
// not a code as read (not a whole number in -8191 ... 8192), File or Memory
// while writing.
Error Write_Tagged_Copy(const std::string& path, const Write_Options& options, const Waveform& wave,
                        const Tagged_Header& header, Warnings* warnings = nullptr);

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
    // For a file with no data section: its first bytes (at most
    // CHECK_EXCERPT_BYTES), to show what the file is instead.
    std::string excerpt;
};
inline constexpr size_t CHECK_EXCERPT_BYTES = 64;
// Fails with File (cannot open; a directory), Format (not a regular file,
// empty, no data section, a damaged data section; the report then holds
// what could be read). A path that does not exist leaves report empty.
Error Check_Waveform_File(const std::string& path, Check_Report* report);

}  // namespace oskel::api
