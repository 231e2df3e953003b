// Waveform files through the in-memory API: text read leniently in layout
// and strictly in numbers, binary and numpy formats, tagged files with the
// export's bytes, and the header report of tagged files.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/waveform_io_internal.h"
#include "oskel/brevast.h"
#include "oskel/output_file.hpp"
#include "oskel/waveform_io.hpp"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace {

namespace api = oskel::api;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// The error checks match only a fragment of a message, so the wording around it can change without
// breaking a test, while the path, line number or reason looked for must stay.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads strictly by default and, with Automatic, leaves the choice of reader to the path. The null
// argument is the tagged header, which callers of this helper don't get; tests that need it call
// Read_Waveform directly.
api::Error Read_File(const std::string& path, api::Waveform* w, api::File_Format format = api::File_Format::Automatic,
                     bool partial = false, api::Warnings* warnings = nullptr) {
    api::Read_Options o;
    o.format = format;
    o.allow_partial = partial;
    return api::Read_Waveform(path, o, w, nullptr, warnings);
}

// The C library's own reading of a number, as the expectation.
double C_Strtod(const char* text) { return std::strtod(text, nullptr); }

// ---- text -----------------------------------------------------------------

struct Text_Case {
    const char* name;
    std::string content;
    // Kept as decimal text so that the expected double comes from strtod on the same digits the
    // file holds. The comparison can then be exact, with no tolerance to hide a last-bit rounding
    // difference.
    std::vector<std::pair<const char*, const char*>> pairs;  // expected, as text for strtod
    // A fragment the message must contain; for a bad line this is its number and its quoted text.
    // Pairs stay empty in these rows because they are never looked at.
    const char* error;                                       // nullptr: success
};

TEST(WaveformText, LayoutsAreToleratedAndBadLinesNamed) {
    // A line must give exactly two numbers with a separator between them. "1-2" has no separator,
    // and "1,5;2,5" splits into four fields rather than two numbers with decimal commas. "1e400"
    // is well formed but beyond the range of a double, so it gets the non-finite message and not
    // the one for a bad layout.
    const std::vector<Text_Case> cases = {
        {"header and commas", "I,Q\n1,2\n-0.5,0.25\n", {{"1", "2"}, {"-0.5", "0.25"}}, nullptr},
        {"every separator and CRLF",
         "1\t2\r\n3 4\r\n5;6\r\n7 , 8\n9;  10\n",
         {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}, {"9", "10"}},
         nullptr},
        {"comments and blank lines", "# made by hand\n\n  \n1e-3,2E+2 # first\n\n", {{"1e-3", "2E+2"}}, nullptr},
        {"no final line end", "0.1,0.2\n0.3,0.4", {{"0.1", "0.2"}, {"0.3", "0.4"}}, nullptr},
        {"explicit plus signs", "+1.5,-2.5\n", {{"1.5", "-2.5"}}, nullptr},
        {"exact decimal digits",
         "0.1000000000000000055511151231257827,2.2250738585072014e-308\n",
         {{"0.1000000000000000055511151231257827", "2.2250738585072014e-308"}},
         nullptr},
        {"a word pair after data", "1,2\n3,4\nabc,def\n", {}, "line 3: \"abc,def\""},
        {"three columns", "1,2,3\n", {}, "line 1: \"1,2,3\""},
        {"one column", "0.5\n0.6\n", {}, "line 1: \"0.5\""},
        {"second value missing", "1,2\n0.5,\n", {}, "line 2: \"0.5,\""},
        {"numbers run together", "1-2\n", {}, "line 1: \"1-2\""},
        {"decimal commas", "1,5;2,5\n", {}, "line 1: \"1,5;2,5\""},
        {"two header lines", "I,Q\nreal,imag\n1,2\n", {{"1", "2"}}, nullptr},
        {"a header line after data", "I,Q\n1,2\nreal,imag\n", {}, "line 3: \"real,imag\""},
        {"not a number", "1,2\nnan,1\n", {}, "line 2: \"nan,1\" holds a value that is not a finite number"},
        {"out of range", "1e400,1\n", {}, "line 1: \"1e400,1\" holds a value that is not a finite number"},
        {"binary bytes", std::string("\x01\x02\x03\xff\x00\x10", 6), {}, "looks binary"},
        {"empty", "", {}, "holds no samples"},
        {"header only", "I,Q\n", {}, "holds no samples"},
    };
    Scratch_Dir dir;
    for (const Text_Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses the same name. The .txt ending is what selects the text reader, since
        // Read_File is called without a format.
        const std::string path = dir.File("in.txt");
        Write_Bytes(path, c.content);
        api::Waveform w;
        w.i = {42.0};  // an error leaves the waveform alone
        // No partial reading here, so the first bad line fails the whole file even when good pairs
        // came before it.
        const api::Error e = Read_File(path, &w);
        if (c.error != nullptr) {
            EXPECT_EQ(e.kind, api::Error_Kind::Format);
            EXPECT_TRUE(Contains(e.message, path)) << e.message;
            EXPECT_TRUE(Contains(e.message, c.error)) << e.message;
            EXPECT_EQ(w.i, std::vector<double>{42.0});
            continue;
        }
        ASSERT_FALSE(e) << e.message;
        // Fatal on a mismatch, because the loop below indexes w.i and w.q by the expected count.
        ASSERT_EQ(w.size(), c.pairs.size());
        for (size_t k = 0; k < c.pairs.size(); ++k) {
            // Exact equality: the reader has to round decimal digits to the same double as strtod,
            // including the 34-digit value and the smallest normal double in the "exact decimal
            // digits" case.
            EXPECT_EQ(w.i[k], C_Strtod(c.pairs[k].first)) << k;
            EXPECT_EQ(w.q[k], C_Strtod(c.pairs[k].second)) << k;
        }
        // Text has no place for a rate, so a successful read leaves 0.0, which stands for "not
        // known".
        EXPECT_EQ(w.sampling_freq, 0.0);
    }
}

TEST(WaveformText, PartialReadKeepsThePrefixAndSaysWhere) {
    Scratch_Dir dir;
    const std::string path = dir.File("in.csv");
    std::string content;
    // Pair k sits on line k + 1 and holds k and -k, so the last pair kept is 99,-99 and the size
    // alone shows where the reading ended.
    for (int k = 0; k < 100; ++k) content += std::to_string(k) + "," + std::to_string(-k) + "\n";
    content += "abc,def\n5,6\n";
    Write_Bytes(path, content);
    api::Waveform w;
    // The strict read comes first, to prove that the same content is an error unless a partial
    // result is asked for.
    EXPECT_EQ(Read_File(path, &w).kind, api::Error_Kind::Format);
    api::Warnings warnings;
    // With allow_partial set the call returns no error; the warning is then the only sign that the
    // file was cut off, so a caller that passes no warnings cannot tell.
    ASSERT_FALSE(Read_File(path, &w, api::File_Format::Automatic, true, &warnings));
    ASSERT_EQ(w.size(), 100u);
    EXPECT_EQ(w.q[99], -99.0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(Contains(warnings[0], "line 101")) << warnings[0];
    EXPECT_TRUE(Contains(warnings[0], "kept the 100 pairs")) << warnings[0];
}

// In such a locale strtod and printf use a comma as the decimal point: "1.5" would be read as 1,
// and a written pair would have commas both inside and between its numbers. Both directions are
// checked.
TEST(WaveformText, NumbersReadTheSameUnderADecimalCommaLocale) {
    oskel_test::Comma_Locale comma;
    // Not every machine has such a locale installed. Skipping shows up in the test report, whereas
    // passing would claim a check that never ran.
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale";
    Scratch_Dir dir;
    const std::string path = dir.File("in.txt");
    Write_Bytes(path, "1.5,2.25\n");
    api::Waveform w;
    ASSERT_FALSE(Read_File(path, &w));
    EXPECT_EQ(w.i[0], 1.5);
    EXPECT_EQ(w.q[0], 2.25);
    const std::string out = dir.File("out.txt");
    ASSERT_FALSE(api::Write_Waveform(out, api::File_Format::Text, w.i, w.q, {}));
    // Fixes the text layout byte by byte: one digit, ten decimals, a two-digit exponent, a comma
    // and a bare line feed, with no header line.
    EXPECT_EQ(Read_Bytes(out), "1.5000000000e+00,2.2500000000e+00\n");
}

// ---- formats round trip ------------------------------------------------------

TEST(WaveformFormats, EveryFormatRoundTrips) {
    // The values have to suit every format at once. 32767 and -32768 are the ends of the int16
    // range, 1e-7 vanishes when rounded to an integer, and the long fractions lose digits in
    // float32 and in text.
    const std::vector<double> i = {0.0, 1.0, -1.0, 1234.5, -32768.0, 1e-7, 3.141592653589793};
    const std::vector<double> q = {32767.0, -0.5, 0.25, -1234.25, 2.0, -12345.678, -2.718281828459045};
    struct Case {
        const char* file;
        api::File_Format format;  // Automatic: from the extension
        api::Npy_Type npy;
        // How the read value relates to the written one.
        enum { Exact, Float, Rounded, Eleven_Digits } kind;
    };
    // Rows with Automatic write and read by the extension; rows with a named format use it for
    // both calls, since w.raw and w.data are given no format by the test otherwise. The two w.npy
    // rows share a name, so the second write replaces the first file.
    const Case cases[] = {
        {"w.npy", api::File_Format::Automatic, api::Npy_Type::Complex128, Case::Exact},
        {"w.npy", api::File_Format::Automatic, api::Npy_Type::Complex64, Case::Float},
        {"w.f32", api::File_Format::Automatic, api::Npy_Type::Complex128, Case::Float},
        {"w.raw", api::File_Format::Float32, api::Npy_Type::Complex128, Case::Float},
        {"w.i16", api::File_Format::Automatic, api::Npy_Type::Complex128, Case::Rounded},
        {"w.txt", api::File_Format::Automatic, api::Npy_Type::Complex128, Case::Eleven_Digits},
        {"w.data", api::File_Format::Text, api::Npy_Type::Complex128, Case::Eleven_Digits},
    };
    Scratch_Dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        api::Write_Options o;
        o.format = c.format;
        o.npy_type = c.npy;
        ASSERT_FALSE(api::Write_Waveform(path, o, i, q)) << c.file;
        api::Waveform w;
        const api::Error e = Read_File(path, &w, c.format);
        ASSERT_FALSE(e) << e.message;
        ASSERT_EQ(w.size(), i.size());
        for (size_t k = 0; k < i.size(); ++k) {
            const double in[2] = {i[k], q[k]};
            const double got[2] = {w.i[k], w.q[k]};
            for (int part = 0; part < 2; ++part) {
                switch (c.kind) {
                    case Case::Exact: EXPECT_EQ(got[part], in[part]); break;
                    // Writing narrows to float and may lose digits; widening back to double is
                    // exact. The value read must therefore equal the input narrowed once, with no
                    // tolerance.
                    case Case::Float: EXPECT_EQ(got[part], static_cast<double>(static_cast<float>(in[part]))); break;
                    // std::round takes halves away from zero: 1234.5 must come back as 1235 and
                    // -0.5 as -1. Truncation or rounding to even would give 1234 and 0.
                    case Case::Rounded: EXPECT_EQ(got[part], std::round(in[part])); break;
                    // Eleven significant digits leave a relative error of at most 5e-11, half of
                    // the tolerance. For the input 0.0 the tolerance is 0, so zero must come back
                    // exactly.
                    case Case::Eleven_Digits: EXPECT_NEAR(got[part], in[part], std::fabs(in[part]) * 1e-10) << k; break;
                }
            }
        }
    }
    // Sizes are what the layouts say.
    EXPECT_EQ(Read_Bytes(dir.File("w.f32")).size(), 8 * i.size());
    // Seven pairs take 7 * 4 = 28 bytes as int16 and 7 * 8 = 56 as float32: the files are bare
    // samples with no header.
    EXPECT_EQ(Read_Bytes(dir.File("w.i16")).size(), 4 * i.size());
}

TEST(WaveformFormats, BinaryInputsOfTheWrongShapeAreRefused) {
    Scratch_Dir dir;
    struct Case {
        const char* file;
        std::string bytes;
        const char* error;
    };
    // Strings with zero bytes need an explicit length, or they would end at the first zero. Six
    // bytes are one and a half int16 pairs, twelve are one and a half float32 pairs. The bytes 00
    // 00 c0 7f are 0x7FC00000 in little-endian order, a float NaN.
    const Case cases[] = {
        {"odd.i16", std::string(6, '\0'), "not a whole number of interleaved int16 I/Q pairs (4 bytes each)"},
        {"odd.f32", std::string(12, '\0'), "not a whole number of interleaved float32 I/Q pairs (8 bytes each)"},
        {"nan.f32", std::string("\0\0\xc0\x7f\0\0\0\0", 8), "sample 0 is not a finite number"},
        {"text.npy", "not numpy", "is not a numpy .npy file"},
        {"empty.i16", "", "holds no samples"},
    };
    for (const Case& c : cases) {
        Write_Bytes(dir.File(c.file), c.bytes);
        api::Waveform w;
        const api::Error e = Read_File(dir.File(c.file), &w);
        EXPECT_EQ(e.kind, api::Error_Kind::Format) << c.file;
        EXPECT_TRUE(Contains(e.message, c.error)) << c.file << ": " << e.message;
    }
}

// An .npy file built by hand: magic, version 1.0, the header dict padded.
std::string Npy(const std::string& dict, const std::string& data) {
    // Ten bytes come before the dict: six of magic, two of version, two of length. Spaces fill up
    // until prefix, dict and the final line feed make a multiple of 64. A dict of 58 characters
    // gives 10 + 58 + 1 = 69, so it is padded to 128.
    std::string header = dict;
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    // The length 8 is given because the version ends in a zero byte, which would otherwise cut the
    // string short.
    std::string out("\x93NUMPY\x01\x00", 8);
    // The length field counts the padded dict with its line feed but not the ten bytes before it,
    // low byte first. For a 128-byte header that is 118, stored as 76 00.
    out += static_cast<char>(header.size() & 0xFF);
    out += static_cast<char>(header.size() >> 8);
    return out + header + data;
}

std::string Le_Double(double v) {
    // The bits are copied out because a cast would convert the value. The low 32 bits are then
    // written before the high ones, which gives the eight bytes in little-endian order.
    uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    return oskel_test::Le32(static_cast<uint32_t>(bits)) + oskel_test::Le32(static_cast<uint32_t>(bits >> 32));
}

std::string Be_Double(double v) {
    std::string le = Le_Double(v);
    return std::string(le.rbegin(), le.rend());
}

std::string Le_Float(float v) {
    // A float counterpart of Le_Double: the bits are copied, not converted, and fit one 32-bit
    // word.
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    return oskel_test::Le32(bits);
}

TEST(WaveformFormats, NpyLayoutsReadAsIandQ) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<double> i, q;
        const char* error;
    };
    // Both (2, 2) cases describe the pairs 1,2 and 3,4. Row order stores 1 2 3 4, Fortran order
    // stores column by column as 1 3 2 4. In the int16 case ff 7f is 32767 and 00 80 is -32768.
    // 9223372036854775807 is the largest signed 64-bit value, so multiplying it by 16 bytes would
    // overflow. The overlong header claims 65535 bytes where only 5 follow.
    const std::vector<Case> cases = {
        {"float64 (N, 2)",
         Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 2), }",
             Le_Double(1) + Le_Double(2) + Le_Double(3) + Le_Double(4)),
         {1, 3},
         {2, 4},
         nullptr},
        {"float32 (N, 2) in Fortran order",
         Npy("{'descr': '<f4', 'fortran_order': True, 'shape': (2, 2), }",
             Le_Float(1) + Le_Float(3) + Le_Float(2) + Le_Float(4)),
         {1, 3},
         {2, 4},
         nullptr},
        {"big-endian complex128",
         Npy("{'descr': '>c16', 'fortran_order': False, 'shape': (1,), }", Be_Double(0.5) + Be_Double(-0.25)),
         {0.5},
         {-0.25},
         nullptr},
        {"int16 (N, 2)",
         Npy("{'descr': '<i2', 'fortran_order': False, 'shape': (1, 2), }", std::string("\xff\x7f\x00\x80", 4)),
         {32767},
         {-32768},
         nullptr},
        {"three columns",
         Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 3), }", std::string(24, '\0')),
         {},
         {},
         "shape (1, 3)"},
        {"64-bit integers",
         Npy("{'descr': '<i8', 'fortran_order': False, 'shape': (1, 2), }", std::string(16, '\0')),
         {},
         {},
         "element type '<i8'"},
        {"a count no file holds",
         Npy("{'descr': '<c16', 'fortran_order': False, 'shape': (9223372036854775807,), }", ""),
         {},
         {},
         "announces 9223372036854775807 samples but the file holds 0"},
        {"a count beyond 64 bits",
         Npy("{'descr': '<c16', 'fortran_order': False, 'shape': (99999999999999999999999,), }", ""),
         {},
         {},
         "no readable descr and shape"},
        {"a header longer than the file",
         std::string("\x93NUMPY\x01\x00\xff\xff{'descr'", 15),
         {},
         {},
         "header is cut short"},
        {"cut short",
         Npy("{'descr': '<c16', 'fortran_order': False, 'shape': (3,), }", std::string(32, '\0')),
         {},
         {},
         "announces 3 samples but the file holds 2"},
    };
    Scratch_Dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write_Bytes(dir.File("a.npy"), c.file);
        api::Waveform w;
        const api::Error e = Read_File(dir.File("a.npy"), &w);
        if (c.error != nullptr) {
            // These are faults in the content, so the kind is Format; File is kept for trouble
            // with opening, reading or writing.
            EXPECT_EQ(e.kind, api::Error_Kind::Format);
            EXPECT_TRUE(Contains(e.message, c.error)) << e.message;
            continue;
        }
        ASSERT_FALSE(e) << e.message;
        EXPECT_EQ(w.i, c.i);
        EXPECT_EQ(w.q, c.q);
    }
}

// Compares the bytes directly instead of reading the file back, since a mistake shared by writer
// and reader would survive a round trip.
TEST(WaveformFormats, WrittenNpyHeaderIsWhatNumpyWrites) {
    Scratch_Dir dir;
    const std::vector<double> i = {1.0, 2.0}, q = {3.0, 4.0};
    ASSERT_FALSE(api::Write_Waveform(dir.File("a.npy"), api::File_Format::Npy, i, q, {}));
    const std::string bytes = Read_Bytes(dir.File("a.npy"));
    // This dict has 58 characters, so the whole header comes to 128 bytes, and two complex128
    // samples add 32.
    const std::string dict = "{'descr': '<c16', 'fortran_order': False, 'shape': (2,), }";
    ASSERT_EQ(bytes.size(), 128u + 32u);  // header padded to 64 bytes, 16 bytes a sample
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The dict starts at offset 10, after magic, version and the two length bytes.
    EXPECT_EQ(bytes.substr(10, dict.size()), dict);
    EXPECT_EQ(bytes[127], '\n');
    EXPECT_EQ(bytes.substr(128), Le_Double(1) + Le_Double(3) + Le_Double(2) + Le_Double(4));
}

// The values are checked before the target is touched: an existing file keeps its bytes and a new
// one is not created.
TEST(WaveformFormats, ValuesAFormatCannotHoldAreRefusedBeforeWriting) {
    Scratch_Dir dir;
    // 40000 is above the int16 maximum of 32767, and 1e39 is finite as a double but above the
    // largest float, about 3.4e38. The zero vector fits every format, so it can't be the cause of
    // an error.
    const std::vector<double> big = {40000.0}, zero = {0.0}, huge = {1e39};
    Write_Bytes(dir.File("old.i16"), "keep");
    api::Error e = api::Write_Waveform(dir.File("old.i16"), api::File_Format::Int16, big, zero, {});
    EXPECT_EQ(e.kind, api::Error_Kind::Format);
    EXPECT_TRUE(Contains(e.message, "does not fit a 16-bit integer")) << e.message;
    EXPECT_EQ(Read_Bytes(dir.File("old.i16")), "keep");
    e = api::Write_Waveform(dir.File("a.f32"), api::File_Format::Float32, huge, zero, {});
    EXPECT_EQ(e.kind, api::Error_Kind::Format);
    EXPECT_FALSE(oskel_test::Exists(dir.File("a.f32")));
    // Automatic has to derive the format from the extension. An unknown one is a wrong request
    // rather than bad data, hence Bad_Setting and not Format.
    e = api::Write_Waveform(dir.File("a.xyz"), api::File_Format::Automatic, zero, zero, {});
    EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting);
    EXPECT_TRUE(Contains(e.message, "a.xyz")) << e.message;
}

TEST(WaveformFiles, FileErrorsNameThePathAndTheReason) {
    Scratch_Dir dir;
    // A directory with a .txt name gets past the choice by extension, so the failure has to come
    // from the file system itself.
    std::filesystem::create_directory(dir.File("folder.txt"));
    const std::vector<double> v = {1.0};
    struct Case {
        std::string path;
        bool write;
        const char* reason;
    };
    // missing.txt and missing.wv take different readers, which must report alike. On Linux
    // /dev/full can be opened but fails on writing; a single short line may stay buffered until
    // the flush, so errors at that late stage have to be reported too.
    const Case cases[] = {
        {dir.File("missing.txt"), false, "No such file or directory"},
        {dir.File("missing.wv"), false, "No such file or directory"},
        {dir.File("folder.txt"), false, "Is a directory"},
        {dir.File("no/such/folder.txt"), true, "No such file or directory"},
        {"/dev/full", true, "No space left on device"},
    };
    for (const Case& c : cases) {
        api::Error e;
        if (c.write) {
            e = api::Write_Waveform(c.path, api::File_Format::Text, v, v, {});
        } else {
            api::Waveform w;
            e = Read_File(c.path, &w, api::File_Format::Automatic);
        }
        EXPECT_EQ(e.kind, api::Error_Kind::File) << c.path;
        EXPECT_TRUE(Contains(e.message, c.path)) << e.message;
        EXPECT_TRUE(Contains(e.message, c.reason)) << e.message;
    }
}

// ---- tagged files ---------------------------------------------------------------

std::string Without_Date(const std::string& bytes) {
    // Two files made one after the other can carry different times, so the whole tag is cut,
    // braces included, before they are compared. The bytes must contain a date tag.
    const size_t start = bytes.find("{DATE:");
    const size_t end = bytes.find('}', start);
    return bytes.substr(0, start) + bytes.substr(end + 1);
}

TEST(WaveformTagged, WrittenBytesAreTheExportsForTheSameReals) {
    // A clipping job in the clipping mode at ratio 1 changes no value, so
    // the export writes these very reals; the API must write the same file.
    std::vector<double> i, q;
    // The two channels have different amplitudes, frequencies and offsets, so swapping them or
    // scaling each by its own peak would change the bytes. The 301 samples take 301 * 8 = 2408
    // bytes, the length looked for further down.
    for (int k = 0; k < 301; ++k) {
        i.push_back(0.9 * std::sin(0.05 * k) + 0.01 * (k % 7));
        q.push_back(0.6 * std::cos(0.031 * k) - 0.02 * (k % 5));
    }
    Scratch_Dir dir;
    std::string text;
    for (size_t k = 0; k < i.size(); ++k) {
        char line[80];
        // Seventeen significant digits bring a double back exactly, so the export, which reads
        // this text, starts from the same reals that the API is given in memory.
        std::snprintf(line, sizeof line, "%.17g,%.17g\n", i[k], q[k]);
        text += line;
    }
    Write_Bytes(dir.File("in.txt"), text);
    struct Case {
        int32_t mode1, s11, s12, mode2, s21, s22;
        // One warning is expected for each odd segment, which is lowered to an even length: 51
        // gives one, 7 and 9 give two, and 300, 0, 0, 1 give one.
        size_t warnings;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {1, 100, 51, 0, 0, 0, 1},
        {2, 10, 20, 1, 7, 9, 2},
        {2, 300, 0, 2, 0, 1, 1},
    };
    for (const Case& c : cases) {
        // Gives each row its own number in a failure report: 0, 10, 21 and 22.
        SCOPED_TRACE(c.mode1 * 10 + c.mode2);
        // Zeroed first, so that fields not set here have a defined value when the export reads
        // them.
        Clipping_Settings s{};
        s.Sampling_Freq = 122.88e6;
        s.Clip_Ratio = 1.0;
        s.Clip_Mode = 0;
        s.Bandwidth_Ratio = 4;
        s.Marker1_Mode = c.mode1;
        s.Marker1_Segment1 = c.s11;
        s.Marker1_Segment2 = c.s12;
        s.Marker2_Mode = c.mode2;
        s.Marker2_Segment1 = c.s21;
        s.Marker2_Segment2 = c.s22;
        double probability[CCDF_BINS], level[CCDF_BINS];
        ASSERT_EQ(Oskel_Clipping_Tool(&s, probability, level, 1, 0, dir.File("in.txt").c_str(),
                                      dir.File("export.wv").c_str()),
                  0);
        // Must carry the same rate and marker values as the settings above; any difference would
        // show up in the header bytes and not as a fault in the data.
        api::Tagged_Output t;
        t.sampling_freq = 122.88e6;
        t.marker1_mode = c.mode1;
        t.marker1_segment1 = c.s11;
        t.marker1_segment2 = c.s12;
        t.marker2_mode = c.mode2;
        t.marker2_segment1 = c.s21;
        t.marker2_segment2 = c.s22;
        api::Warnings warnings;
        ASSERT_FALSE(api::Write_Waveform(dir.File("api.wv"), api::File_Format::Tagged, i, q, t, &warnings));
        EXPECT_EQ(Without_Date(Read_Bytes(dir.File("api.wv"))), Without_Date(Read_Bytes(dir.File("export.wv"))));
        EXPECT_EQ(warnings.size(), c.warnings);
    }
    // The codes, computed here from the quantiser's formula.
    double peak = 0.0;
    for (size_t k = 0; k < i.size(); ++k) peak = std::max({peak, std::fabs(i[k]), std::fabs(q[k])});
    // api.wv is rewritten by each case, so this is the file of the last one. The markers live in
    // the header and don't affect the codes.
    const std::string bytes = Read_Bytes(dir.File("api.wv"));
    // The tag up to and including the semicolon is 15 characters long, and the first sample
    // follows directly.
    const size_t data = bytes.find("{WAVEDATA:2408;") + 15;
    for (size_t k : {0u, 17u, 300u}) {
        // Maps -peak to 0 and zero to trunc(8191.5) = 8191. The 1e-12 keeps the division defined
        // for silence and leaves the positive peak just below full scale, so it is truncated to
        // 16382 and not 16383.
        const auto code = static_cast<uint32_t>(std::trunc((i[k] / (peak + 1e-12) + 1.0) * 0.5 * 16383.0));
        EXPECT_EQ(bytes.substr(data + 8 * k, 4), oskel_test::Le32(code)) << k;
    }
}

TEST(WaveformTagged, SettingsATaggedFileCannotCarryAreRefusedBeforeWriting) {
    Scratch_Dir dir;
    // The length matters for the segment case: 600 + 402 = 1002 is more than these 1000 samples.
    const std::vector<double> v(1000, 1.0);
    struct Case {
        const char* name;
        api::Tagged_Output t;
        const char* error;
    };
    // Sets only marker 1; marker 2 stays at the defaults of Tagged_Output, so the error can come
    // only from the values given here.
    auto with = [](double fs, int32_t mode1, int32_t s1, int32_t s2) {
        api::Tagged_Output t;
        t.sampling_freq = fs;
        t.marker1_mode = mode1;
        t.marker1_segment1 = s1;
        t.marker1_segment2 = s2;
        return t;
    };
    // Each row breaks one rule. The NaN rate needs a check of its own, as a plain "fs <= 0" is
    // false for NaN. The segment -2 is even, so it is refused for its sign and not adjusted for
    // being odd.
    const Case cases[] = {
        {"no rate", with(0.0, 0, 0, 0), "sampling frequency above 0 Hz"},
        {"NaN rate", with(NAN, 0, 0, 0), "sampling frequency above 0 Hz"},
        {"segments too long", with(1e6, 1, 600, 402), "segments 600 + 402 are longer than the waveform's 1000"},
        {"negative segment", with(1e6, 2, -2, 0), "must not be negative"},
        {"unknown mode", with(1e6, 3, 0, 0), "mode must be"},
    };
    Write_Bytes(dir.File("old.wv"), "earlier");
    for (const Case& c : cases) {
        const api::Error e = api::Write_Waveform(dir.File("old.wv"), api::File_Format::Tagged, v, v, c.t);
        EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting) << c.name;
        EXPECT_TRUE(Contains(e.message, c.error)) << c.name << ": " << e.message;
        // Checked after every case: the settings have to be refused before the target is opened or
        // replaced.
        EXPECT_EQ(Read_Bytes(dir.File("old.wv")), "earlier") << c.name;
    }
    // Lowered to 600 + 400 the segments fit exactly.
    EXPECT_FALSE(api::Write_Waveform(dir.File("ok.wv"), api::File_Format::Tagged, v, v, with(1e6, 1, 601, 401)));
}

TEST(WaveformTagged, ReadGivesCodesLessTheZeroCodeAndTheRate) {
    Scratch_Dir dir;
    // Data_Tag takes 32-bit words in the order I, Q, I, Q. The words with high bits set show that
    // only the low 14 bits make the code: 0xFFFFFFFF gives 16383 and 0x00004000 gives 0.
    const std::string file = "{COMMENT:x}{SAMPLINGFREQ:1.536000e+08}" +
                             oskel_test::Data_Tag({0x00002000u, 0xFFFFFFFFu, 0x00001FFFu, 0x00004000u});
    Write_Bytes(dir.File("a.wv"), file);
    api::Waveform w;
    api::Tagged_Header h;
    ASSERT_FALSE(api::Read_Waveform(dir.File("a.wv"), {}, &w, &h));
    // Codes 8192, 8191 and 16383, 0 (bit 14 ignored) less 8191, the code of 0.0.
    EXPECT_EQ(w.i, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(w.q, (std::vector<double>{8192.0, -8191.0}));
    EXPECT_EQ(w.sampling_freq, 153.6e6);
    // The header lists COMMENT and SAMPLINGFREQ with their values as written; the data section is
    // not one of the tags.
    ASSERT_EQ(h.tags.size(), 2u);
    EXPECT_EQ(h.tags[1], (std::pair<std::string, std::string>{"SAMPLINGFREQ", "1.536000e+08"}));
    // Counts samples, not words: four words make two I/Q pairs.
    EXPECT_EQ(h.sample_count, 2);
    EXPECT_TRUE(h.data_complete);
}

TEST(WaveformTagged, ACopyKeepsCodesPaprAndMarkersAndRefusesWhatIsNoCode) {
    Scratch_Dir dir;
    // Codes 0, 1, 8191, 16382, 16383 and a hand-made header: nothing in
    // it comes from the writer that reads it back.
    const std::string header = "{COMMENT:MultiCarrier Clipping Tool}{DATE:2004/07/15;13:05:09}"
                               "{PAPR:9.512345;9.811111;9.790000}{IQFILTER:FLT50M}{IQGAIN:1.0;1.0}"
                               "{IQOFFSET:0.0;0.0}{MARKERMODE:SEQ}{MARKER2:ON;POS;2;2;1;1}"
                               "{MARKER1:ON;NEG;0;4;1;1}{SAMPLINGFREQ:1.536000e+08}{IQOUTPUT:FIX}";
    const std::string file =
        header + oskel_test::Data_Tag({0u, 16383u, 1u, 16382u, 8191u, 8191u, 16382u, 0u, 16383u, 1u});
    Write_Bytes(dir.File("in.wv"), file);
    api::Waveform w;
    api::Tagged_Header h;
    ASSERT_FALSE(api::Read_Waveform(dir.File("in.wv"), {}, &w, &h));
    // Left at its defaults, so the copy has to take rate, PAPR and markers from the header that
    // was read.
    api::Write_Options options;
    ASSERT_FALSE(api::Write_Tagged_Copy(dir.File("copy.wv"), options, w, h));
    const std::string copy = Read_Bytes(dir.File("copy.wv"));
    const size_t date = copy.find("{DATE:");
    ASSERT_NE(date, std::string::npos);
    // The date is new in each file, so the parts before and after its value are compared. The
    // offset found in the copy also serves for the input, because both have the same text up to
    // there.
    EXPECT_EQ(copy.substr(0, date), file.substr(0, date));
    EXPECT_EQ(copy.substr(copy.find('}', date)), file.substr(file.find('}', date)));
    // A new rate changes its tag alone; markers asked for replace the input's.
    options.tagged.sampling_freq = 61.44e6;
    // Segments 2 and 0 leave 3 of the 5 samples, which gives the 2;0;3 expected in the tag. Marker
    // 2 is not asked for, so the input's MARKER2 tag has to disappear too.
    options.tagged.marker1_mode = 1;
    options.tagged.marker1_segment1 = 2;
    ASSERT_FALSE(api::Write_Tagged_Copy(dir.File("rate.wv"), options, w, h));
    const std::string rate = Read_Bytes(dir.File("rate.wv"));
    EXPECT_NE(rate.find("{MARKERMODE:SEQ}{MARKER1:ON;POS;2;0;3;1}{SAMPLINGFREQ:6.144000e+07}"), std::string::npos);
    // Compared up to the end of the file: a changed rate must not cause the samples to be
    // quantised again.
    EXPECT_EQ(rate.substr(rate.find("{WAVEDATA:")), file.substr(file.find("{WAVEDATA:")));

    // A value is turned back into a code by adding 8191, and the result must be a whole number
    // from 0 to 16383. 8193 would give 16384 and -8192 would give -1.
    struct Case {
        const char* name;
        double value;
    } cases[] = {{"half a step", 0.5}, {"above the top code", 8193.0}, {"below code 0", -8192.0}, {"NaN", NAN}};
    for (const Case& c : cases) {
        // A fresh copy for each case, so that exactly one sample is wrong, and not the first one.
        api::Waveform bad = w;
        bad.q[3] = c.value;
        const api::Error e = api::Write_Tagged_Copy(dir.File("bad.wv"), {}, bad, h);
        EXPECT_EQ(e.kind, api::Error_Kind::Format) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.File("bad.wv"))) << c.name;
    }
}

TEST(WaveformTagged, ARateInsideAnotherTagsValueIsReadAsTheLibraryReadsIt) {
    // The readers begin a new tag at every "{", even inside a value; the
    // listing keeps the value as written and says where the export differs.
    Scratch_Dir dir;
    Write_Bytes(dir.File("a.wv"), "{COMMENT:x{SAMPLINGFREQ:5e6}" + oskel_test::Data_Tag({0x2000u, 0x2000u}));
    api::Waveform w;
    ASSERT_FALSE(api::Read_Waveform(dir.File("a.wv"), {}, &w));
    // The rate comes from the library's view of the file, in which SAMPLINGFREQ is a tag of its
    // own, so the API and the export agree on it.
    EXPECT_EQ(w.sampling_freq, 5e6);
    api::Check_Report r;
    ASSERT_FALSE(api::Check_Waveform_File(dir.File("a.wv"), &r));
    // The listing ends a tag at "}" and sees a single COMMENT tag, whose value includes the inner
    // brace.
    ASSERT_EQ(r.header.tags.size(), 1u);
    EXPECT_EQ(r.header.tags[0].second, "x{SAMPLINGFREQ:5e6");
    EXPECT_TRUE(r.export_sampling_freq_found);
    ASSERT_EQ(r.export_differences.size(), 1u);
    EXPECT_TRUE(Contains(r.export_differences[0], "sampling frequency")) << r.export_differences[0];
}

TEST(WaveformTagged, CheckReportsWhatIsWrittenAndWhereTheExportDiffers) {
    Scratch_Dir dir;
    const std::vector<double> v(1000, 0.5);
    // Segments 100 and 200 leave 1000 - 300 = 700 samples, which the file stores as the third
    // segment and the report returns in segments[2].
    api::Tagged_Output t;
    t.sampling_freq = 153.6e6;
    t.marker1_mode = 2;  // negative, written after the positive marker 2
    t.marker1_segment1 = 100;
    t.marker1_segment2 = 200;
    t.marker2_mode = 1;
    t.marker2_segment1 = 50;
    t.marker2_segment2 = 50;
    ASSERT_FALSE(api::Write_Waveform(dir.File("m.wv"), api::File_Format::Tagged, v, v, t));
    api::Check_Report r;
    ASSERT_FALSE(api::Check_Waveform_File(dir.File("m.wv"), &r));
    EXPECT_TRUE(r.marker1.on);
    EXPECT_EQ(r.marker1.polarity, "NEG");
    EXPECT_EQ(r.marker1.segments[2], 700);
    EXPECT_EQ(r.marker2.polarity, "POS");
    EXPECT_EQ(r.marker2.segments[0], 50);
    EXPECT_EQ(r.header.sample_count, 1000);
    EXPECT_EQ(r.header.sampling_freq, 153.6e6);
    // The export's marker reading expects MARKER1 first and reports both off.
    for (int32_t m : r.export_markers) EXPECT_EQ(m, 0);
    // One difference for each marker: the file has both on, while the export's reading has both
    // off.
    ASSERT_EQ(r.export_differences.size(), 2u);
    EXPECT_TRUE(Contains(r.export_differences[0], "marker 1")) << r.export_differences[0];
    EXPECT_EQ(r.export_sample_count, 1000);

    // With marker 1 alone and positive, nothing stands before it and the two readings agree. The
    // segments of marker 2 keep their values, but mode 0 switches it off.
    t.marker1_mode = 1;
    t.marker2_mode = 0;
    ASSERT_FALSE(api::Write_Waveform(dir.File("p.wv"), api::File_Format::Tagged, v, v, t));
    // The same report is used again, so the check has to clear the two differences left from the
    // first file.
    ASSERT_FALSE(api::Check_Waveform_File(dir.File("p.wv"), &r));
    EXPECT_TRUE(r.export_differences.empty());
    EXPECT_EQ(r.export_markers[3], 1);
}

TEST(WaveformTagged, FilesThatAreNoTaggedWaveformFail) {
    Scratch_Dir dir;
    std::filesystem::create_directory(dir.File("folder.wv"));
    struct Case {
        const char* name;
        std::string path;
        std::string bytes;  // written when path is a new file in the scratch folder
        api::Error_Kind kind;
        const char* reason;
    };
    // In "short data" the 16 zeros and the brace make the 17 bytes that follow. In "not closed"
    // the byte after the announced 8 is a zero where the brace belongs. The 2000-letter tag
    // exceeds the 1022-byte limit. A device opens without trouble, so it is refused as a wrong
    // kind of file and not as a file error.
    const std::vector<Case> cases = {
        {"empty", "empty.wv", "", api::Error_Kind::Format, "is empty"},
        {"text", "text.wv", "1,2\n3,4\n", api::Error_Kind::Format, "has no data section"},
        {"short data", "short.wv", "{WAVEDATA:800;" + std::string(16, '\0') + "}", api::Error_Kind::Format,
         "announces 800 bytes but only 17 follow"},
        {"not closed", "open.wv", "{WAVEDATA:8;" + std::string(9, '\0'), api::Error_Kind::Format,
         "not closed by \"}\""},
        {"two sections", "two.wv", oskel_test::Data_Tag({1, 2}) + oskel_test::Data_Tag({1, 2}), api::Error_Kind::Format,
         "second data section"},
        {"long tag", "long.wv", "{" + std::string(2000, 'A') + "}" + oskel_test::Data_Tag({1, 2}),
         api::Error_Kind::Format, "longer than 1022 bytes"},
        {"missing", "missing.wv", "", api::Error_Kind::File, "No such file or directory"},
        {"directory", "folder.wv", "", api::Error_Kind::File, "Is a directory"},
        {"device", "/dev/null", "", api::Error_Kind::Format, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.front() == '/' ? c.path : dir.File(c.path);
        // Only names that don't exist yet may be written: missing.wv must stay missing, folder.wv
        // is a directory, and an absolute path lies outside the scratch folder.
        const bool new_file = c.path != "missing.wv" && c.path != "folder.wv" && c.path.front() != '/';
        if (new_file) Write_Bytes(path, c.bytes);
        api::Check_Report r;
        const api::Error e = api::Check_Waveform_File(path, &r);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_TRUE(Contains(e.message, path)) << e.message;
        EXPECT_TRUE(Contains(e.message, c.reason)) << e.message;
        if (new_file) {
            api::Waveform w;
            // Reading must refuse what the check refuses, or a caller could load samples from a
            // file that is reported as broken. The three cases without a new file are left out.
            EXPECT_EQ(api::Read_Waveform(path, {}, &w).kind, api::Error_Kind::Format);
        }
    }
}

TEST(OutputFile, WritesWholeOrLeavesTheEarlierFile) {
    const Scratch_Dir dir;
    const std::string path = dir.File("page.svg");
    Write_Bytes(path, "earlier");
    oskel::api::Output_Slot slot;
    // The explicit length keeps the zero byte inside the content, so a writer that treats it as a
    // C string would stop after "new".
    ASSERT_FALSE(oskel::api::Write_Output_File(path, std::string("new\0bytes", 9), &slot));
    EXPECT_EQ(Read_Bytes(path), std::string("new\0bytes", 9));
    // Nothing is in flight once a write is done; removing it is harmless.
    slot.Remove_In_Flight();
    EXPECT_EQ(Read_Bytes(path), std::string("new\0bytes", 9));
    // No temporary is left beside it.
    size_t entries = 0;
    // File("") names the scratch folder itself, and page.svg should be its only entry.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.File(""))) ++entries;
    EXPECT_EQ(entries, 1u);

    const std::string nowhere = dir.File("missing/page.svg");
    // The slot is optional, so null is passed. The error has to name the target asked for and not
    // some temporary name.
    const oskel::api::Error e = oskel::api::Write_Output_File(nowhere, "text", nullptr);
    EXPECT_EQ(e.kind, oskel::api::Error_Kind::File);
    EXPECT_EQ(e.path, nowhere);
    EXPECT_NE(e.message.find("No such file or directory"), std::string::npos) << e.message;
}

}  // namespace

// ---- bounded reading --------------------------------------------------------

namespace bounds {

namespace detail = api::detail;

// Picks a format reader directly, so that these tests can hand it their own Byte_Source and see
// how much it consumed.
enum class Reader { Int16, Npy, Text };

// "in" stands where the readers expect a path for their messages. The text reader runs strictly
// and without warnings, so a bad line comes back as an error.
api::Error Run(Reader reader, detail::Byte_Source& in, api::Waveform* w) {
    switch (reader) {
        case Reader::Int16: return detail::Read_Int16("in", in, w);
        case Reader::Npy: return detail::Read_Npy("in", in, w);
        case Reader::Text: return detail::Read_Text("in", in, false, w, nullptr);
    }
    // Reached only if the value is none of the three; the switch has no default, so a compiler can
    // still warn about an enumerator that was added and not handled.
    return {};
}

// A file of the given first bytes, made sparse up to size bytes.
void Sparse_File(const std::string& path, const std::string& first, off_t size) {
    // Extending a file with truncate adds a hole that reads as zeros, so a test can have a 1 GiB
    // input without writing that much to disk. The first bytes must be written before the size is
    // set.
    Write_Bytes(path, first);
    // A fatal assertion works only in a function returning void and leaves this helper alone, not
    // the calling test.
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Version 2.0 has a four-byte length where version 1.0 has two, so the fixed part is 12 bytes long
// and can announce a header of almost 4 GiB.
std::string Npy_V2(uint32_t header_length) {
    std::string out("\x93NUMPY\x02\x00", 8);
    // Low byte first: 0x200000 becomes 00 00 20 00.
    for (int k = 0; k < 4; ++k) out += static_cast<char>(header_length >> (8 * k) & 0xFF);
    return out;
}

}  // namespace bounds

TEST(WaveformBounds, HugeClaimsAreRefusedBeforeTheFileIsRead) {
    using bounds::Reader;
    constexpr off_t kGiB = off_t{1} << 30;
    struct Case {
        const char* name;
        Reader reader;
        std::string first;  // then zeros up to size, as holes
        off_t size;
        const char* error;
        // 128 allows for the whole numpy header, 12 for the part up to its length field, and 0
        // means that the size alone must settle it. The text reader may take up to one line limit
        // in search of a line end.
        long long most_read;  // bytes the reader may take before refusing
    };
    // The (N, 2) claim is just one sample too many, which tests the exact edge. Length 0xFFFFFFF0
    // goes beyond the file, while 0x200000, or 2097152, would fit in it and fails only on the
    // limit of 1048576. For int16, 2^30 + 2 bytes leave 2 over when divided by 4.
    const std::vector<Case> cases = {
        // Both headers take 128 bytes: 2^30 - 128 bytes hold 67108856
        // samples of 16 bytes, or 268435424 of 4.
        {"npy shape beyond the file", Reader::Npy,
         Npy("{'descr': '<c16', 'fortran_order': False, 'shape': (1099511627776,), }", ""), kGiB,
         "announces 1099511627776 samples but the file holds 67108856", 128},
        {"npy (N, 2) beyond the file", Reader::Npy,
         Npy("{'descr': '<i2', 'fortran_order': True, 'shape': (268435425, 2), }", ""), kGiB,
         "announces 268435425 samples but the file holds 268435424", 128},
        {"npy header beyond the file", Reader::Npy, bounds::Npy_V2(0xFFFFFFF0u), kGiB, "header is cut short", 12},
        {"npy header beyond the limit", Reader::Npy, bounds::Npy_V2(0x200000u), kGiB,
         "longer than the 1048576 bytes read", 12},
        {"int16 of a part pair", Reader::Int16, "", kGiB + 2,
         "1073741826 bytes are not a whole number of interleaved int16 I/Q pairs", 0},
        {"text of zeros", Reader::Text, "", kGiB, "line 1: \"\\x00", static_cast<long long>(api::detail::TEXT_LINE_LIMIT)},
    };
    Scratch_Dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("big");
        bounds::Sparse_File(path, c.first, c.size);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The size is passed along with the stream, which lets a reader compare a claim with it
        // before reading any samples.
        api::detail::Byte_Source in(f, static_cast<long long>(c.size));
        api::Waveform w;
        const api::Error e = bounds::Run(c.reader, in, &w);
        std::fclose(f);
        EXPECT_EQ(e.kind, api::Error_Kind::Format);
        EXPECT_TRUE(Contains(e.message, c.error)) << e.message;
        // A correct message isn't enough: a reader that went through the whole gigabyte before
        // refusing would fail here.
        EXPECT_LE(in.consumed(), c.most_read);
        // Nothing was set aside for the samples claimed.
        EXPECT_EQ(w.i.capacity(), 0u);
        EXPECT_EQ(w.q.capacity(), 0u);
    }
}

TEST(WaveformBounds, BlocksAndStreamsReadAsTheWholeFile) {
    // More than one block of every reader, read from a file by its path
    // and through a stream whose length is not known, as from a pipe.
    std::string text, raw;
    std::vector<double> i, q;
    for (int k = 0; k < 200000; ++k) {
        // The product is formed in 64 bits, since 199999 * 104729 is about 2.1e10. Both
        // multipliers are odd, so 65536 steps in a row reach every residue once, and 200000 steps
        // cover every int16 value in both channels.
        const int a = static_cast<int>((int64_t{k} * 7919) % 65536) - 32768;
        const int b = static_cast<int>((int64_t{k} * 104729) % 65536) - 32768;
        i.push_back(a);
        q.push_back(b);
        // Changes between three separators from line to line, so the lines differ in length and
        // the block edges fall at varying places within them.
        text += std::to_string(a) + (k % 3 == 0 ? "," : k % 3 == 1 ? " ; " : "\t") + std::to_string(b) + "\n";
        raw += static_cast<char>(a & 0xFF);
        raw += static_cast<char>((a >> 8) & 0xFF);
        raw += static_cast<char>(b & 0xFF);
        raw += static_cast<char>((b >> 8) & 0xFF);
    }
    // Guards the test itself: if the limit were raised or the text became shorter, a single block
    // might hold everything and the edges would go untested.
    ASSERT_GT(text.size(), 2 * api::detail::TEXT_LINE_LIMIT);
    struct Case {
        const char* file;
        bounds::Reader reader;
        const std::string* bytes;
    };
    const Case cases[] = {{"a.txt", bounds::Reader::Text, &text}, {"a.i16", bounds::Reader::Int16, &raw}};
    Scratch_Dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Write_Bytes(dir.File(c.file), *c.bytes);
        api::Waveform from_file;
        ASSERT_FALSE(Read_File(dir.File(c.file), &from_file));
        EXPECT_EQ(from_file.i, i);
        EXPECT_EQ(from_file.q, q);
        // fmemopen takes a non-const pointer, but the stream is opened for reading only, so the
        // string behind it isn't changed.
        std::FILE* f = fmemopen(const_cast<char*>(c.bytes->data()), c.bytes->size(), "rb");
        ASSERT_NE(f, nullptr);
        // A size of -1 means unknown. Checks made from the size in advance are impossible here,
        // and the reader has to find the end by reading.
        api::detail::Byte_Source stream(f, -1);
        api::Waveform from_stream;
        const api::Error e = bounds::Run(c.reader, stream, &from_stream);
        std::fclose(f);
        ASSERT_FALSE(e) << e.message;
        EXPECT_EQ(from_stream.i, i);
        EXPECT_EQ(from_stream.q, q);
    }
}

TEST(WaveformBounds, ALineLongerThanTheLimitStopsTheText) {
    Scratch_Dir dir;
    // Ten bytes over the limit and made of digits, so only the length is at fault and not the
    // characters.
    const std::string long_line(api::detail::TEXT_LINE_LIMIT + 10, '1');
    Write_Bytes(dir.File("long.txt"), "1,2\n3,4\n" + long_line + "\n5,6\n");
    api::Waveform w;
    const api::Error e = Read_File(dir.File("long.txt"), &w);
    EXPECT_EQ(e.kind, api::Error_Kind::Format);
    EXPECT_TRUE(Contains(e.message, "line 3: \"1111")) << e.message;
    EXPECT_TRUE(Contains(e.message, "longer than the 1048576 bytes")) << e.message;
    api::Warnings warnings;
    // The overlong line acts like any other bad line in a partial read: the two pairs before it
    // are kept, and 5,6 after it is not read.
    ASSERT_FALSE(Read_File(dir.File("long.txt"), &w, api::File_Format::Automatic, true, &warnings));
    EXPECT_EQ(w.i, (std::vector<double>{1, 3}));
    EXPECT_EQ(w.q, (std::vector<double>{2, 4}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(Contains(warnings[0], "line 3")) << warnings[0];
}

TEST(WaveformTagged, ADataSectionTheListingDoesNotShowIsRefused) {
    // "{S}" holds no colon, so the library's key runs on into the first
    // data section and it finds only the second, hidden in "{T:" for the
    // listing: the two readings of the file disagree.
    Scratch_Dir dir;
    // The visible section holds two words, which is one sample, and the hidden one holds four,
    // which is two. The different sizes let the message show which section each reading found.
    Write_Bytes(dir.File("a.wv"), "{COMMENT:x{S}" + oskel_test::Data_Tag({0x2000u, 0x2000u}) + "{T:" +
                                      oskel_test::Data_Tag({0x2001u, 0x2001u, 0x2002u, 0x2002u}));
    api::Waveform w;
    const api::Error e = api::Read_Waveform(dir.File("a.wv"), {}, &w);
    EXPECT_EQ(e.kind, api::Error_Kind::Format);
    EXPECT_TRUE(Contains(e.message, "find 2 samples where the header shows 1")) << e.message;
}
