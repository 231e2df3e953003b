/*
 * Writes and reads arrays of doubles as text, one number a line, and as raw eight-byte values, all
 * in scratch directories. Round trips pin the exact bytes, and the other tests pin what short,
 * empty or overlong input and failing files give. Success is 0; the writers and the binary reader
 * fail with 1, the text readers with -1, and the line reader gives -2 when its array is too small.
 */
#include "support/real_sample_files.h"

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace oskel {
namespace {

using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

TEST(RealTextFile, WritesFixedPointLinesAndReadsThemBack) {
    Scratch_Dir dir;
    const std::string path = dir.File("values.txt");
    // Doubles near 123 lie about 1.4e-14 apart, so the third value is stored as exactly 123 and
    // its last digit cannot show up in the file.
    const double values[] = {1.5, -0.25, 123.000000000000001, 0.0};
    ASSERT_EQ(Write_Real_Text_File(path.c_str(), values, 4), 0);
    EXPECT_EQ(Read_Bytes(path), "1.500000000000000\n-0.250000000000000\n123.000000000000000\n0.000000000000000\n");

    double back[4] = {};
    ASSERT_EQ(Read_Real_Text_File(path.c_str(), back, 4), 0);
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(back[k], values[k]) << k;

    double lines[8] = {};
    size_t stored = 0;
    ASSERT_EQ(Read_Real_Text_Lines(path.c_str(), lines, 8, &stored), 0);
    ASSERT_EQ(stored, 4u);
    EXPECT_DOUBLE_EQ(lines[1], -0.25);
}

TEST(RealTextFile, LongLinesAreReadInPiecesOf127) {
    Scratch_Dir dir;
    const std::string path = dir.File("long.txt");
    // 300 characters: "1" followed by 126 blanks, "2" and 126 blanks, then "3..." up to 299 and a line end.
    std::string line = "1" + std::string(126, ' ') + "2" + std::string(126, ' ') + "3";
    line += std::string(299 - line.size(), ' ') + "\n";
    ASSERT_EQ(line.size(), 300u);
    Write_Bytes(path, line);
    double values[3] = {};
    size_t stored = 0;
    ASSERT_EQ(Read_Real_Text_Lines(path.c_str(), values, 3, &stored), 0);
    // The digits stand at offsets 0, 127 and 254, so each piece starts with one and gives one
    // value; the last piece is the remaining 46 characters. A reader with another piece size would
    // find a different number of values or blank pieces.
    ASSERT_EQ(stored, 3u);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[1], 2.0);
    EXPECT_EQ(values[2], 3.0);
}

TEST(RealTextFile, LineReaderNeverWritesPastItsCapacity) {
    Scratch_Dir dir;
    const std::string path = dir.File("many.txt");
    Write_Bytes(path, "1\n2\n3\n4\n5\n");
    // The fourth element lies outside the capacity of 3 passed below; its -7 shows whether the
    // reader wrote too far.
    double values[4] = {0, 0, 0, -7.0};
    size_t stored = 0;
    // Too many lines is an error, yet the values that fitted are kept and counted.
    EXPECT_EQ(Read_Real_Text_Lines(path.c_str(), values, 3, &stored), -2);
    EXPECT_EQ(stored, 3u);
    EXPECT_EQ(values[2], 3.0);
    EXPECT_EQ(values[3], -7.0);
}

TEST(RealTextFile, ElementsWithoutANumberRepeatTheLastOneOrAreZero) {
    Scratch_Dir dir;
    const std::string path = dir.File("short.txt");
    Write_Bytes(path, "4.5\nword\n");
    double values[3] = {9, 9, 9};
    // "word" holds no number, so the second element repeats 4.5, and the third, past the end of
    // the file, does the same.
    ASSERT_EQ(Read_Real_Text_File(path.c_str(), values, 3), 0);
    EXPECT_EQ(values[0], 4.5);
    EXPECT_EQ(values[1], 4.5);
    EXPECT_EQ(values[2], 4.5);

    Write_Bytes(path, "");
    // The array still holds 4.5 from the read above, so the zeros show that the elements are
    // written even when there is no number to repeat.
    ASSERT_EQ(Read_Real_Text_File(path.c_str(), values, 2), 0);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(values[1], 0.0);
}

TEST(RealBinaryFile, IsLittleEndianAndEightBytesPerValue) {
    Scratch_Dir dir;
    const std::string path = dir.File("values.bin");
    const double values[] = {1.0, -2.0, 0.1};
    ASSERT_EQ(Write_Real_Binary_File(path.c_str(), values, 3), 0);
    const std::string bytes = Read_Bytes(path);
    ASSERT_EQ(bytes.size(), 24u);
    // 1.0 has the bits 0x3FF0000000000000, so its low six zero bytes come first, then f0 and 3f.
    // The length 8 is needed because the text begins with a NUL.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\0\0\xf0\x3f", 8));

    double back[5] = {};
    // Five values are asked of a file of three: the call still succeeds and fills the rest with
    // the last one.
    ASSERT_EQ(Read_Real_Binary_File(path.c_str(), back, 5), 0);
    EXPECT_EQ(back[2], 0.1);
    EXPECT_EQ(back[3], 0.1) << "past the end: the last value read";
    EXPECT_EQ(back[4], 0.1);

    Write_Bytes(path, "");
    double empty[2] = {5, 5};
    ASSERT_EQ(Read_Real_Binary_File(path.c_str(), empty, 2), 0);
    EXPECT_EQ(empty[0], 0.0);
}

TEST(RealSampleFiles, CountZeroCreatesAnEmptyFile) {
    Scratch_Dir dir;
    const std::string text = dir.File("a.txt");
    const std::string raw = dir.File("a.bin");
    // The old content shows that a count of zero truncates an existing file, while the binary file
    // does not exist yet and must be created. With no values to write, a null array is accepted.
    Write_Bytes(text, "old");
    EXPECT_EQ(Write_Real_Text_File(text.c_str(), nullptr, 0), 0);
    EXPECT_EQ(Write_Real_Binary_File(raw.c_str(), nullptr, 0), 0);
    EXPECT_EQ(Read_Bytes(text), "");
    EXPECT_TRUE(oskel_test::Exists(raw));
    EXPECT_EQ(Read_Bytes(raw), "");
}

TEST(RealSampleFiles, UnopenableFilesGiveTheirKindsStatus) {
    const char* missing = "/nonexistent-dir/x";
    double v[2] = {};
    // 7 is a marker: a file that cannot be opened leaves the count untouched.
    size_t stored = 7;
    EXPECT_EQ(Write_Real_Text_File(missing, v, 2), 1);
    EXPECT_EQ(Write_Real_Binary_File(missing, v, 2), 1);
    EXPECT_EQ(Read_Real_Binary_File(missing, v, 2), 1);
    EXPECT_EQ(Read_Real_Text_File(missing, v, 2), -1);
    EXPECT_EQ(Read_Real_Text_Lines(missing, v, 2, &stored), -1);
    EXPECT_EQ(stored, 7u);

    // A folder opens but cannot be read: the text readers fail.
    Scratch_Dir dir;
    const std::string folder = dir.File("");
    EXPECT_EQ(Read_Real_Text_File(folder.c_str(), v, 2), -1);
    EXPECT_EQ(Read_Real_Text_Lines(folder.c_str(), v, 2, &stored), -1);
    // Here the open succeeded, so the count was set to 0 before the read failed, and the marker is
    // gone.
    EXPECT_EQ(stored, 0u);
}

TEST(RealSampleFiles, FailedWritesAreReported) {
    // /dev/full opens normally but refuses data with a "no space" error. The values make 800000
    // bytes in binary and 18 characters each in text, far beyond a usual stdio buffer.
    std::vector<double> values(100000, 1.0);
    EXPECT_EQ(Write_Real_Text_File("/dev/full", values.data(), 100000), 1);
    EXPECT_EQ(Write_Real_Binary_File("/dev/full", values.data(), 100000), 1);
    EXPECT_TRUE(oskel_test::Exists("/dev/full")) << "a device is never removed";
}

TEST(RealSampleFiles, NumbersIgnoreADecimalCommaLocale) {
    Scratch_Dir dir;
    const std::string path = dir.File("comma.txt");
    // The locale stays active for the write and both reads. In it a plain printf would write a
    // comma for the point, and strtod would stop at the point and read 2.5 as 2.
    oskel_test::Comma_Locale comma;
    ASSERT_TRUE(comma.active()) << "the de_DE.UTF-8 test locale is missing";
    const double values[] = {2.5};
    ASSERT_EQ(Write_Real_Text_File(path.c_str(), values, 1), 0);
    EXPECT_EQ(Read_Bytes(path), "2.500000000000000\n");
    double back = 0;
    size_t stored = 0;
    ASSERT_EQ(Read_Real_Text_File(path.c_str(), &back, 1), 0);
    EXPECT_EQ(back, 2.5);
    ASSERT_EQ(Read_Real_Text_Lines(path.c_str(), &back, 1, &stored), 0);
    EXPECT_EQ(back, 2.5);
}

}  // namespace
}  // namespace oskel
