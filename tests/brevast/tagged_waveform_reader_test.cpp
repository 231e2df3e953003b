#include "brevast/tagged_waveform_reader.h"

#include <string>
#include <vector>

#include "brevast/tag_scanner.h"
#include "brevast/tagged_waveform_writer.h"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace oskel {
namespace {

using oskel_test::Data_Tag;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Each test gets its own scratch folder and one file name, and a further Write replaces the
// earlier content.
class TaggedReader : public ::testing::Test {
protected:
    std::string Write(const std::string& bytes) {
        Write_Bytes(path_, bytes);
        return path_;
    }
    Scratch_Dir dir_;
    // Has to stay below dir_, because members are initialised in the order of declaration and this
    // one calls dir_.
    std::string path_ = dir_.File("in.wv");
};

TEST_F(TaggedReader, ReadsBackWhatTheWriterWrote) {
    const int32_t i_codes[] = {0, 8191, 8192, 16383, 12345};
    const int32_t q_codes[] = {16383, 0, 1, 2, 3};
    ASSERT_EQ(Write_Waveform_File(path_.c_str(), i_codes, q_codes, 1, 2, 3, 10e6, 5, 10, 20, 30, 1, 0, 0, 0, 0), 0);
    int32_t count = -1;
    ASSERT_EQ(Read_Waveform_Length(path_.c_str(), &count), 0);
    ASSERT_EQ(count, 5);
    double i_values[5], q_values[5];
    int32_t data_count = -1;
    ASSERT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 5, &data_count), 0);
    EXPECT_EQ(data_count, 5);
    for (int k = 0; k < 5; ++k) {
        // The reader centres the codes, so 0 becomes -8192, 8192 becomes 0 and 16383 becomes 8191.
        EXPECT_EQ(i_values[k], i_codes[k] - 8192.0);
        EXPECT_EQ(q_values[k], q_codes[k] - 8192.0);
    }
}

// 0xFFFFFFFF keeps 16383 and gives 8191, 0x1FFF gives -1, and 0x4000 has no low bits set, so it
// gives -8192 like a plain 0.
TEST_F(TaggedReader, WordsKeepOnlyTheirLow14Bits) {
    const std::vector<uint32_t> words = {0xFFFFFFFF, 0x00002000, 0x00001FFF, 0x00004000};
    Write(Data_Tag(words));
    double i_values[2], q_values[2];
    int32_t count = 0;
    ASSERT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 2, &count), 0);
    EXPECT_EQ(i_values[0], 8191.0);
    EXPECT_EQ(q_values[0], 0.0);
    EXPECT_EQ(i_values[1], -1.0);
    EXPECT_EQ(q_values[1], -8192.0);
}

TEST_F(TaggedReader, LongDataOfAnyWordsKeepsTheLow14BitsOfEach) {
    // Over several read chunks and a tail shorter than a vector.
    const int32_t count = 3 * 4096 + 13;
    std::vector<uint32_t> words(2 * static_cast<size_t>(count));
    uint32_t state = 12345;
    for (uint32_t& w : words) {
        // Unsigned wrap-around fills the upper bits too, so a reader that failed to mask them
        // would be caught.
        state = state * 1664525u + 1013904223u;
        w = state;
    }
    Write(Data_Tag(words));
    std::vector<double> i_values(count), q_values(count);
    int32_t read = 0;
    ASSERT_EQ(Read_Waveform_Data(path_.c_str(), i_values.data(), q_values.data(), count, &read), 0);
    ASSERT_EQ(read, count);
    // The records unpacked in place, as a reader of ranges takes them.
    const std::string records = Data_Tag(words).substr(Data_Tag(words).find(';') + 1);
    std::vector<double> unpacked_i(count), unpacked_q(count);
    Unpack_Waveform_Records(reinterpret_cast<const unsigned char*>(records.data()), count, unpacked_i.data(),
                            unpacked_q.data());
    for (int32_t k = 0; k < count; ++k) {
        // The remainder modulo 16384 is the low 14 bits, computed here apart from the reader's own
        // method.
        ASSERT_EQ(i_values[k], static_cast<double>(words[2 * k] % 16384) - 8192.0) << k;
        ASSERT_EQ(q_values[k], static_cast<double>(words[2 * k + 1] % 16384) - 8192.0) << k;
        ASSERT_EQ(unpacked_i[k], i_values[k]) << k;
        ASSERT_EQ(unpacked_q[k], q_values[k]) << k;
    }
}

TEST_F(TaggedReader, TheDataOffsetIsWhereTheFirstRecordLies) {
    struct Case {
        std::string bytes;
        long long offset;  // -1: no data section, the offset left alone
    };
    // Four words are two records, or 16 bytes. In the second case 35 bytes come first: 4 of junk,
    // 13 for the unknown tag, 2 line ends and 16 for the frequency tag.
    const std::string data = Data_Tag({1, 2, 3, 4});
    const std::vector<Case> cases = {
        {data, 13},  // "{WAVEDATA:16;" is 13 bytes
        {"junk{UNKNOWN:x;y}\n\r{SAMPLINGFREQ:5}" + data, 35 + 13},
        {"{COMMENT:no data}", -1},
    };
    for (const Case& c : cases) {
        Write(c.bytes);
        // The same bytes are read from the file and from memory, and both sources must give the
        // same count and offset.
        for (const Tag_Source source :
             {Tag_Source::File(path_.c_str()), Tag_Source::Memory(c.bytes.data(), c.bytes.size())}) {
            int32_t count = -5;
            long long offset = -1;
            EXPECT_EQ(Read_Waveform_Length(source, &count, &offset), 0) << c.bytes;
            EXPECT_EQ(offset, c.offset) << c.bytes;
            // Without a data section the call succeeds but stores no count, so -5 stays.
            EXPECT_EQ(count, c.offset < 0 ? -5 : 2) << c.bytes;
        }
    }
}

TEST_F(TaggedReader, TagsInAnyOrderWithBytesBetweenThem) {
    Write("junk{UNKNOWN:x;y}\n\r{SAMPLINGFREQ:5}" + Data_Tag({1, 2, 3, 4}));
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), 0);
    EXPECT_EQ(count, 2);
}

// The byte count is parsed as a real number and cut to whole bytes, then to whole records: "16.9"
// gives 16 bytes and 2 records, "12" gives 1 record. The next byte must be the closing brace. If
// it isn't, the status is -1, but the count is stored all the same.
TEST_F(TaggedReader, ByteCountsConvertLikeReals) {
    struct Case {
        std::string count_text;
        int32_t records, status, count;
    };
    const std::vector<Case> cases = {
        {"1.6e1", 2, 0, 2}, {"  16", 2, 0, 2}, {"16.9", 2, 0, 2}, {"12", 1, -1, 1},  // next byte is data, not "}"
        {"0", 0, 0, 0},     {"7", 0, -1, 0},                                         // 0 records, then a data byte
        {"abc", 0, 0, 0},                                                            // no number: 0 bytes
    };
    for (const Case& c : cases) {
        // Failing cases get one word more than their records need. For "12" that is 3 words: the
        // record takes 8 bytes, and the next byte is 0x11 where a brace should be.
        std::vector<uint32_t> words(2 * c.records + (c.status != 0 ? 1 : 0), 0x11111111);
        Write(Data_Tag(c.count_text, words));
        int32_t count = -5;
        EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), c.status) << c.count_text;
        EXPECT_EQ(count, c.count) << c.count_text;
    }
}

TEST_F(TaggedReader, InvalidByteCountsFailWithoutACount) {
    // Negative, non-finite and too large counts are refused. 2147483648 is the first whole number
    // beyond a signed 32-bit integer.
    for (const char* text : {"-8", "nan", "inf", "1e300", "2147483648", "-1e300"}) {
        Write(Data_Tag(text, {1, 2}));
        int32_t count = -5;
        EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), -1) << text;
        EXPECT_EQ(count, -5) << text;
        double i_value = 7, q_value = 7;
        EXPECT_EQ(Read_Waveform_Data(path_.c_str(), &i_value, &q_value, 1, &count), -1) << text;
        EXPECT_EQ(i_value, 7.0);
    }
}

TEST_F(TaggedReader, ACountBeyondTheFileFailsAtOnce) {
    // 2 GiB announced in a file of a few bytes: refused without reading it.
    Write(Data_Tag("2147483640", {1, 2, 3, 4}));
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), -1);
    // The count comes from the header alone: 2147483640 / 8 = 268435455. A caller must therefore
    // look at the status before allocating by it.
    EXPECT_EQ(count, 268435455);
    double i_values[4], q_values[4];
    EXPECT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 4, &count), -1);
}

TEST_F(TaggedReader, ShortFileRepeatsTheLastCodesAndFails) {
    // 4 records announced, 1.5 present.
    Write(Data_Tag("32", {8192 + 5, 8192 + 6, 8192 + 7}, false));
    double i_values[4] = {9, 9, 9, 9}, q_values[4] = {9, 9, 9, 9};
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 4, &count), -1);
    // This is the announced number, 32 / 8, and not the number of records found.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(i_values[0], 5.0);
    EXPECT_EQ(q_values[0], 6.0);
    EXPECT_EQ(i_values[3], 5.0) << "an incomplete record is not read";
    EXPECT_EQ(q_values[3], 6.0);

    // Nothing at all after the count: the elements are 0.0, never garbage.
    Write("{WAVEDATA:16;");
    EXPECT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 4, &count), -1);
    // The arrays still hold 5 and 6 from the read above, so the zeros show that the elements were
    // overwritten.
    EXPECT_EQ(i_values[0], 0.0);
    EXPECT_EQ(q_values[1], 0.0);
}

// The samples are complete and only the end check fails, so 8195 and 8196 still arrive as 3 and 4
// alongside the -1.
TEST_F(TaggedReader, MissingClosingBraceFailsWithAllSamplesStored) {
    Write(Data_Tag("16", {8193, 8194, 8195, 8196}, false));
    double i_values[2], q_values[2];
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 2, &count), -1);
    EXPECT_EQ(i_values[1], 3.0);
    EXPECT_EQ(q_values[1], 4.0);
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), -1);
}

// Both the length and the data reader must report failure, even though each section is well formed
// by itself.
TEST_F(TaggedReader, ASecondDataSectionIsRefused) {
    Write(Data_Tag({1, 2}) + Data_Tag({3, 4, 5, 6}));
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), -1);
    double i_values[2] = {9, 9}, q_values[2] = {9, 9};
    EXPECT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 2, &count), -1);
}

// Three records meet room for two. The third element is a guard that must keep its 9, and the
// status tells the caller that not everything fitted.
TEST_F(TaggedReader, DataNeverExceedsTheCapacity) {
    Write(Data_Tag({1, 2, 3, 4, 5, 6}));
    double i_values[3] = {9, 9, 9}, q_values[3] = {9, 9, 9};
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Data(path_.c_str(), i_values, q_values, 2, &count), -1);
    EXPECT_EQ(i_values[2], 9.0);
}

// The key error is remembered while the scan goes on to the next tag, so the result is -1 together
// with a valid count and sample.
TEST_F(TaggedReader, OverLongKeyFailsButLaterDataIsStillRead) {
    Write("{" + std::string(2000, 'K') + Data_Tag({8192 + 1, 8192 + 2}));
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), -1);
    EXPECT_EQ(count, 1);
    double i_value = 0, q_value = 0;
    EXPECT_EQ(Read_Waveform_Data(path_.c_str(), &i_value, &q_value, 1, &count), -1);
    EXPECT_EQ(i_value, 1.0);
    EXPECT_EQ(q_value, 2.0);
}

TEST_F(TaggedReader, KeyOfExactlyTheLimitIsAccepted) {
    // 1021 letters and the colon: 1022 bytes.
    Write("{" + std::string(1021, 'K') + ":x}" + Data_Tag({1, 2}));
    int32_t count = 0;
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), 0);
    // One letter more makes 1023 bytes with the colon, which is over the limit.
    Write("{" + std::string(1022, 'K') + ":x}" + Data_Tag({1, 2}));
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), -1);
}

// A missing data section is a success for the length reader, so only a count preset by the caller
// reveals it. A file that cannot be opened is a failure, and it leaves the count alone too.
TEST_F(TaggedReader, NoDataSectionLeavesTheCount) {
    Write("{COMMENT:nothing}");
    int32_t count = 42;
    EXPECT_EQ(Read_Waveform_Length(path_.c_str(), &count), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(Read_Waveform_Length("/nonexistent-dir/x.wv", &count), -1);
    EXPECT_EQ(count, 42);
}

// Here the stored samples start again from the first: two samples stretched to five give I = 1, 2,
// 1, 2, 1, and this counts as a success.
TEST_F(TaggedReader, ToLengthRepeatsFewerStoredSamples) {
    Write(Data_Tag({8192 + 1, 8192 + 10, 8192 + 2, 8192 + 20}));
    double i_values[5], q_values[5];
    ASSERT_EQ(Read_Waveform_Data_To_Length(path_.c_str(), i_values, q_values, 5), 0);
    const double expected_i[] = {1, 2, 1, 2, 1};
    const double expected_q[] = {10, 20, 10, 20, 10};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(i_values[k], expected_i[k]);
        EXPECT_EQ(q_values[k], expected_q[k]);
    }
}

TEST_F(TaggedReader, ToLengthSkipsTheRestOfALongerSection) {
    // The byte after the wanted record is "}" by chance in one file and
    // not in the other; either way the rest is skipped and the check passes.
    for (uint32_t first_of_rest : {0x7Du, 0x41u}) {
        // Three records are announced and one is wanted, so 16 bytes have to be skipped before the
        // closing brace is checked.
        Write(Data_Tag({8192 + 1, 8192 + 2, first_of_rest, 0, 5, 6}));
        double i_value = 0, q_value = 0;
        EXPECT_EQ(Read_Waveform_Data_To_Length(path_.c_str(), &i_value, &q_value, 1), 0);
        EXPECT_EQ(i_value, 1.0);
        EXPECT_EQ(q_value, 2.0);
    }
}

// Repeating needs at least one stored sample. An empty section and a missing one both return -1,
// and the output is zeroed so that the caller does not see old values.
TEST_F(TaggedReader, ToLengthWithNothingToRepeatFillsZerosAndFails) {
    double i_values[3] = {9, 9, 9}, q_values[3] = {9, 9, 9};
    Write(Data_Tag({}));
    EXPECT_EQ(Read_Waveform_Data_To_Length(path_.c_str(), i_values, q_values, 3), -1);
    EXPECT_EQ(i_values[2], 0.0);
    EXPECT_EQ(q_values[0], 0.0);
    Write("{COMMENT:none}");
    // Set again because the call above has already zeroed it.
    i_values[0] = 9;
    EXPECT_EQ(Read_Waveform_Data_To_Length(path_.c_str(), i_values, q_values, 3), -1);
    EXPECT_EQ(i_values[0], 0.0);
    // Asking for no samples does not turn the missing section into a success.
    EXPECT_EQ(Read_Waveform_Data_To_Length(path_.c_str(), i_values, q_values, 0), -1);
}

}  // namespace
}  // namespace oskel
