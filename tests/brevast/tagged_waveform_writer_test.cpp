/*
 * Pins the tagged waveform files down to the byte: codes and tag values go through the writers,
 * and what is read back from a scratch directory is compared with text and 32-bit words built by
 * hand. The date changes from run to run, so whole-file comparisons go through Without_Date first.
 * The writers also run into a Memory_Sink, which must receive the same bytes as the file. Further
 * tests cover marker order, empty waveforms, refused calls and a comma locale.
 */
#include "brevast/tagged_waveform_writer.h"

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "brevast/iq_sample_files.h"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace oskel {
namespace {

using oskel_test::Le32;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;

// The file with its DATE value replaced by a fixed text, after checking
// that the value has the written shape.
std::string Without_Date(const std::string& bytes) {
    // The year may have four or more digits, while the other fields need exactly two.
    static const std::regex date(R"(\{DATE:\d{4,}/\d{2}/\d{2};\d{2}:\d{2}:\d{2}\})");
    std::smatch found;
    EXPECT_TRUE(std::regex_search(bytes, found, date)) << bytes.substr(0, 120);
    // Only the first match is replaced, so a second DATE tag would stay visible to the caller.
    return std::regex_replace(bytes, date, "{DATE:*}", std::regex_constants::format_first_only);
}

TEST(WriteWaveformFile, ProducesTheExactBytes) {
    Scratch_Dir dir;
    const std::string path = dir.File("w.wv");
    const int32_t i_codes[] = {0, 8191, 16383};
    const int32_t q_codes[] = {16382, 1, 0x12345};
    ASSERT_EQ(
        Write_Waveform_File(path.c_str(), i_codes, q_codes, 9.8, 9.7, 9.5, 153.6e6, 3, 100, 200, -297, 1, 0, 0, 0, 0),
        0);
    const std::string expected = std::string("{COMMENT:MultiCarrier Clipping Tool}{DATE:*}") +
                                 "{PAPR:9.500000;9.800000;9.700000}{IQFILTER:FLT50M}{IQGAIN:1.0;1.0}" +
                                 "{IQOFFSET:0.0;0.0}{MARKERMODE:SEQ}{MARKER1:ON;POS;100;200;-297;1}" +
                                 "{SAMPLINGFREQ:1.536000e+08}{IQOUTPUT:FIX}{WAVEDATA:24;" + Le32(0) + Le32(16382) +
                                 Le32(8191) + Le32(1) + Le32(16383) + Le32(0x12345) + "}";
    EXPECT_EQ(Without_Date(Read_Bytes(path)), expected);
}

// A sink in memory, as another stream or an API buffer would be.
class Memory_Sink final : public Byte_Sink {
public:
    bool Write(const void* bytes, size_t count) override {
        // The explicit count keeps the zero bytes inside binary words, where a plain C string
        // append would stop.
        text.append(static_cast<const char*>(bytes), count);
        return true;
    }
    // A failure sticks: a later true cannot clear it, so one look at the flag after the writer
    // returns is enough.
    void Note(bool ok) override { failed = failed || !ok; }
    std::string text;
    bool failed = false;
};

TEST(WriteWaveformFile, TheWritersPutTheSameBytesIntoAnySink) {
    Scratch_Dir dir;
    const std::string tagged = dir.File("w.wv"), text = dir.File("w.txt");
    const int32_t i_codes[] = {0, 8191, 16383, 7};
    const int32_t q_codes[] = {16382, 1, 0x12345, -3};
    ASSERT_EQ(Write_Waveform_File(tagged.c_str(), i_codes, q_codes, 9.8, 9.7, 9.5, 153.6e6, 4, 100, 200, -296, 2, 10,
                                  20, -26, 1),
              0);
    Memory_Sink memory;
    // The values of the file call above, grouped: three PAPR figures, the rate, then each marker's
    // three numbers followed by its mode.
    const Tagged_File_Tags tags{9.8, 9.7, 9.5, 153.6e6, {100, 200, -296}, 2, {10, 20, -26}, 1};
    ASSERT_TRUE(Put_Waveform_Codes(memory, i_codes, q_codes, 4, tags));
    EXPECT_FALSE(memory.failed);
    // The two outputs are made at different moments, so their dates can differ by a second and
    // both are masked.
    EXPECT_EQ(Without_Date(memory.text), Without_Date(Read_Bytes(tagged)));
    // The same records laid out beforehand, word by word.
    std::string records;
    // Negative codes go out in two's complement: -3 becomes 0xFFFFFFFD.
    for (int k = 0; k < 4; ++k) {
        records += Le32(static_cast<uint32_t>(i_codes[k])) + Le32(static_cast<uint32_t>(q_codes[k]));
    }
    Memory_Sink laid_out;
    ASSERT_TRUE(Put_Waveform_Records(laid_out, reinterpret_cast<const unsigned char*>(records.data()), 4, tags));
    EXPECT_FALSE(laid_out.failed);
    EXPECT_EQ(Without_Date(laid_out.text), Without_Date(Read_Bytes(tagged)));

    // Signed zero, extreme exponents, NaN and infinity take both paths; only their agreement is
    // checked, not the text itself.
    const double i_values[] = {1.5, -0.0, 1e-300, std::numeric_limits<double>::quiet_NaN()};
    const double q_values[] = {-2.25e10, 3.0, -1e300, std::numeric_limits<double>::infinity()};
    ASSERT_EQ(Write_IQ_Text_File(text.c_str(), i_values, q_values, 4), 0);
    Memory_Sink lines;
    Put_IQ_Text(lines, i_values, q_values, 4);
    EXPECT_FALSE(lines.failed);
    EXPECT_EQ(lines.text, Read_Bytes(text));

    // A count no file can describe puts nothing out.
    Memory_Sink refused;
    // The arrays hold 4 samples and the record pointer is null, so a refusal has to come before
    // any sample is read. The four calls share one sink, so a single check for empty text covers
    // them.
    EXPECT_FALSE(Put_Waveform_Codes(refused, i_codes, q_codes, MAX_FILE_SAMPLES + 1, tags));
    EXPECT_FALSE(Put_Waveform_Codes(refused, i_codes, q_codes, -1, tags));
    EXPECT_FALSE(Put_Waveform_Records(refused, nullptr, MAX_FILE_SAMPLES + 1, tags));
    EXPECT_FALSE(Put_Waveform_Records(refused, nullptr, -1, tags));
    EXPECT_TRUE(refused.text.empty());
}

TEST(WriteWaveformFile, MarkerTagsFollowPolarityThenNumber) {
    struct Case {
        int32_t mode1, mode2;
        const char* tags;
    };
    // Mode 1 gives POS, 2 gives NEG and 0 leaves the marker out. POS markers precede NEG ones, so
    // modes 2 and 1 put MARKER2 before MARKER1. Mode 7 still brings MARKERMODE but no marker tag.
    // The texts run up to SAMPLINGFREQ, so an extra tag in between would break the match.
    const Case cases[] = {
        {0, 0, "{IQOFFSET:0.0;0.0}{SAMPLINGFREQ:"},
        {1, 0, "{MARKERMODE:SEQ}{MARKER1:ON;POS;1;2;3;1}{SAMPLINGFREQ:"},
        {0, 1, "{MARKERMODE:SEQ}{MARKER2:ON;POS;4;5;6;1}{SAMPLINGFREQ:"},
        {1, 1, "{MARKERMODE:SEQ}{MARKER1:ON;POS;1;2;3;1}{MARKER2:ON;POS;4;5;6;1}{SAMPLINGFREQ:"},
        {2, 1, "{MARKERMODE:SEQ}{MARKER2:ON;POS;4;5;6;1}{MARKER1:ON;NEG;1;2;3;1}{SAMPLINGFREQ:"},
        {1, 2, "{MARKERMODE:SEQ}{MARKER1:ON;POS;1;2;3;1}{MARKER2:ON;NEG;4;5;6;1}{SAMPLINGFREQ:"},
        {2, 2, "{MARKERMODE:SEQ}{MARKER1:ON;NEG;1;2;3;1}{MARKER2:ON;NEG;4;5;6;1}{SAMPLINGFREQ:"},
        {7, 0, "{IQOFFSET:0.0;0.0}{MARKERMODE:SEQ}{SAMPLINGFREQ:"},
    };
    Scratch_Dir dir;
    const std::string path = dir.File("m.wv");
    for (const Case& c : cases) {
        ASSERT_EQ(
            Write_Waveform_File(path.c_str(), nullptr, nullptr, 0, 0, 0, 1.0, 0, 1, 2, 3, c.mode1, 4, 5, 6, c.mode2),
            0);
        EXPECT_NE(Read_Bytes(path).find(c.tags), std::string::npos) << c.mode1 << "," << c.mode2;
    }
}

TEST(WriteWaveformFile, EmptyWaveformClosesTheDataSectionAtOnce) {
    Scratch_Dir dir;
    const std::string path = dir.File("e.wv");
    ASSERT_EQ(Write_Waveform_File(path.c_str(), nullptr, nullptr, 0, 0, 0, 1e6, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    const std::string bytes = Read_Bytes(path);
    // The expected ending is 27 characters long, 14 for IQOUTPUT and 13 for WAVEDATA, so nothing
    // may follow the closing brace.
    EXPECT_EQ(bytes.substr(bytes.size() - 27), "{IQOUTPUT:FIX}{WAVEDATA:0;}");
}

TEST(WriteOfdmWaveformFile, HasNoMarkersAndAFixedPointFrequency) {
    Scratch_Dir dir;
    const std::string path = dir.File("o.wv");
    const int32_t codes[] = {-1};
    ASSERT_EQ(Write_OFDM_Waveform_File(path.c_str(), codes, codes, 1, 2, 3, 153.6e6, 1), 0);
    EXPECT_EQ(Without_Date(Read_Bytes(path)),
              "{COMMENT:OFDM waveform generator}{DATE:*}{PAPR:3.000000;1.000000;2.000000}{IQFILTER:FLT50M}"
              "{IQGAIN:1.0;1.0}{IQOFFSET:0.0;0.0}{SAMPLINGFREQ:153600000.000000}{IQOUTPUT:FIX}{WAVEDATA:8;" +
                  Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) + "}");
}

TEST(WriteWaveformFile, FailuresReturnOneAndLeaveNoFile) {
    Scratch_Dir dir;
    std::vector<int32_t> codes(200000, 5);
    // On Linux this device opens normally but fails writes for lack of space, so the error comes
    // after opening; the missing directory below fails at the opening itself.
    EXPECT_EQ(Write_Waveform_File("/dev/full", codes.data(), codes.data(), 0, 0, 0, 1, 200000, 0, 0, 0, 0, 0, 0, 0, 0),
              1);
    // Clean-up after a failed write must not remove a device node.
    EXPECT_TRUE(oskel_test::Exists("/dev/full"));
    EXPECT_EQ(
        Write_Waveform_File("/nonexistent-dir/x.wv", codes.data(), codes.data(), 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0),
        1);
    const std::string path = dir.File("bad.wv");
    // Counts the byte-count field cannot describe are refused, not wrapped.
    EXPECT_EQ(Write_Waveform_File(path.c_str(), codes.data(), codes.data(), 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(Write_OFDM_Waveform_File(path.c_str(), codes.data(), codes.data(), 0, 0, 0, 1, MAX_FILE_SAMPLES + 1), 1);
    // Both refused calls name this path, so one check covers them.
    EXPECT_FALSE(oskel_test::Exists(path));
}

TEST(WriteWaveformFile, NumbersIgnoreADecimalCommaLocale) {
    Scratch_Dir dir;
    const std::string path = dir.File("c.wv");
    oskel_test::Comma_Locale comma;
    // Without an active comma locale the checks below would prove nothing, so the test stops here.
    ASSERT_TRUE(comma.active());
    ASSERT_EQ(Write_Waveform_File(path.c_str(), nullptr, nullptr, 1.25, 2.5, 3.75, 153.6e6, 0, 0, 0, 0, 0, 0, 0, 0, 0),
              0);
    const std::string bytes = Read_Bytes(path);
    // A number formatted by the locale would read 3,750000 and the search would fail.
    EXPECT_NE(bytes.find("{PAPR:3.750000;1.250000;2.500000}"), std::string::npos);
    EXPECT_NE(bytes.find("{SAMPLINGFREQ:1.536000e+08}"), std::string::npos);
}

}  // namespace
}  // namespace oskel
