/*
 * Puts I/Q samples into files in a scratch folder and checks what the text and binary routines
 * make of them. Some tests write raw bytes first, so that cut or damaged content can be set up
 * exactly; others go through the writers and compare the resulting bytes or the values read back.
 * Output variables often start at marker values such as -99 or 9, which shows whether a call
 * stored a result or left it alone. The last test takes counting followed by reading as the
 * reference for the routine that does both in one call.
 */
#include "brevast/iq_sample_files.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace oskel {
namespace {

using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Counting stops at the first text that is not a number, a comma and a number, and this is a
// success with the pairs found so far. White space may stand before a number but not before the
// comma: in the sixth case " 3 ,4" ends the count at 1.
TEST(CountIQTextPairs, CountsThePairsThatConvert) {
    struct Case {
        const char* name;
        const char* text;
        int32_t count;
    };
    const Case cases[] = {
        {"three lines", "1,2\n3,4\n5,6\n", 3},
        {"no final line end keeps the last sample", "1,2\n3,4\n5,6", 3},
        {"empty", "", 0},
        {"only line ends", "\n\n\n", 0},
        {"blank lines are skipped", "1,2\n\n\n3,4\n", 2},
        {"white space before numbers", "  1.5e0,\t-2\n 3 ,4\n", 1},
        {"header line stops at once", "I,Q\n1,2\n", 0},
        {"stray word stops the count", "1,2\n3,4\nend\n5,6\n", 2},
        {"half pair at the end", "1,2\n3\n", 1},
        {"nan and inf convert", "nan,inf\n-inf,1\n", 2},
    };
    Scratch_Dir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File("pairs.txt");
        Write_Bytes(path, c.text);
        // Starts at a value no case expects, so a call that returned 0 without storing a count
        // would fail even where the expected count is 0.
        int32_t count = -99;
        ASSERT_EQ(Count_IQ_Text_Pairs(path.c_str(), &count), 0) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
    // A name that cannot be opened, and a folder, which opens but cannot be read.
    for (const std::string& path : {std::string("/nonexistent-dir/pairs.txt"), dir.File("")}) {
        // A failed call must leave the caller's count as it was, so 42 has to survive.
        int32_t untouched = 42;
        EXPECT_EQ(Count_IQ_Text_Pairs(path.c_str(), &untouched), -1) << path;
        EXPECT_EQ(untouched, 42) << path;
        double i[2] = {}, q[2] = {};
        EXPECT_EQ(Read_IQ_Text_File(path.c_str(), i, q, 2), -1) << path;
    }
}

// The text form has one digit before the point and ten after it, so the byte comparison pins the
// format, including the sign of -0.0. Rounding to 11 significant digits moves a value by at most
// 5e-11 of its size, which the relative tolerance of 1e-10 covers. For zeros that tolerance is
// itself zero.
TEST(IQTextFile, WritesTheFixedLineFormatAndReadsBackTo11Digits) {
    Scratch_Dir dir;
    const std::string path = dir.File("iq.txt");
    const double i_values[] = {1.23456789012345, -0.002, 0.0};
    const double q_values[] = {-98765.4321, 1e-300, -0.0};
    ASSERT_EQ(Write_IQ_Text_File(path.c_str(), i_values, q_values, 3), 0);
    EXPECT_EQ(Read_Bytes(path),
              "1.2345678901e+00,-9.8765432100e+04\n"
              "-2.0000000000e-03,1.0000000000e-300\n"
              "0.0000000000e+00,-0.0000000000e+00\n");
    double i_back[3], q_back[3];
    ASSERT_EQ(Read_IQ_Text_File(path.c_str(), i_back, q_back, 3), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(i_back[k], i_values[k], std::fabs(i_values[k]) * 1e-10) << k;
        EXPECT_NEAR(q_back[k], q_values[k], std::fabs(q_values[k]) * 1e-10) << k;
    }
}

TEST(IQTextFile, ElementsWithoutAPairRepeatTheLastOrAreZero) {
    Scratch_Dir dir;
    const std::string path = dir.File("iq.txt");
    // Only one pair converts before "bad", while three elements are asked for. The call still
    // succeeds, and the last element gets the pair 1, 2 again.
    Write_Bytes(path, "1,2\nbad\n");
    double i_values[3] = {9, 9, 9}, q_values[3] = {9, 9, 9};
    ASSERT_EQ(Read_IQ_Text_File(path.c_str(), i_values, q_values, 3), 0);
    EXPECT_EQ(i_values[2], 1.0);
    EXPECT_EQ(q_values[2], 2.0);

    // With no pair converted there is nothing to repeat. The arrays still hold 1.0 and 2.0 from
    // the call above, so zeros here prove that the elements were written.
    Write_Bytes(path, "garbage");
    ASSERT_EQ(Read_IQ_Text_File(path.c_str(), i_values, q_values, 2), 0);
    EXPECT_EQ(i_values[0], 0.0);
    EXPECT_EQ(q_values[1], 0.0);
    EXPECT_EQ(Read_IQ_Text_File("/nonexistent-dir/x", i_values, q_values, 2), -1);
}

TEST(IQBinaryFile, SixteenBytesPerSampleAndOneSharedTemporary) {
    Scratch_Dir dir;
    const std::string path = dir.File("iq.bin");
    const double i_values[] = {1.0, 3.0};
    const double q_values[] = {2.0, 4.0};
    ASSERT_EQ(Write_IQ_Binary_File(path.c_str(), i_values, q_values, 2), 0);
    std::string bytes = Read_Bytes(path);
    // Two samples of two 8-byte doubles make 32 bytes. They lie in the order I[0], Q[0], I[1],
    // Q[1], which is what makes the cut below fall between I[1] and Q[1].
    ASSERT_EQ(bytes.size(), 32u);

    // Cut the file after the third value: Q[1] then repeats the value last
    // read, which was I[1].
    Write_Bytes(path, bytes.substr(0, 24));
    double i_back[3] = {}, q_back[3] = {};
    ASSERT_EQ(Read_IQ_Binary_File(path.c_str(), i_back, q_back, 3), 0);
    EXPECT_EQ(i_back[0], 1.0);
    EXPECT_EQ(q_back[0], 2.0);
    EXPECT_EQ(i_back[1], 3.0);
    EXPECT_EQ(q_back[1], 3.0);
    // Sample 2 lies wholly beyond the cut, and the 3.0 carries on into it.
    EXPECT_EQ(q_back[2], 3.0);

    // An empty file is no failure for the binary reader: it returns 0 and stores zeros over the
    // 5s. Only the name that cannot be opened gives a nonzero status, which is 1 here and not the
    // -1 of the text reader.
    Write_Bytes(path, "");
    double i_zero[1] = {5}, q_zero[1] = {5};
    ASSERT_EQ(Read_IQ_Binary_File(path.c_str(), i_zero, q_zero, 1), 0);
    EXPECT_EQ(i_zero[0], 0.0);
    EXPECT_EQ(q_zero[0], 0.0);
    EXPECT_EQ(Read_IQ_Binary_File("/nonexistent-dir/x", i_zero, q_zero, 1), 1);
}

TEST(IQSampleFiles, WritersReportFailureAndLeaveNoPartialFile) {
    // On Linux /dev/full opens normally but refuses written data for lack of space, so the error
    // appears while writing or flushing and not when opening. The 100000 samples take 1.6 MB in
    // binary form, far more than a usual stream buffer holds.
    std::vector<double> values(100000, 0.5);
    EXPECT_EQ(Write_IQ_Text_File("/dev/full", values.data(), values.data(), 100000), 1);
    EXPECT_EQ(Write_IQ_Binary_File("/dev/full", values.data(), values.data(), 100000), 1);
    // Removing a partial file after a failure must not extend to a device node, so the device has
    // to be there still.
    EXPECT_TRUE(oskel_test::Exists("/dev/full"));
    EXPECT_EQ(Write_IQ_Text_File("/nonexistent-dir/x", values.data(), values.data(), 1), 1);
    Scratch_Dir dir;
    const std::string empty = dir.File("empty.txt");
    // Null arrays are accepted when the count is 0, and the result reads back as an empty file.
    EXPECT_EQ(Write_IQ_Text_File(empty.c_str(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(Read_Bytes(empty), "");
}

TEST(IQSampleFiles, NumbersIgnoreADecimalCommaLocale) {
    Scratch_Dir dir;
    const std::string path = dir.File("comma.txt");
    oskel_test::Comma_Locale comma;
    // Without the locale the checks below would pass and prove nothing, hence a hard stop.
    ASSERT_TRUE(comma.active()) << "the de_DE.UTF-8 test locale is missing";
    const double i_values[] = {1.2345678901};
    const double q_values[] = {-0.5};
    ASSERT_EQ(Write_IQ_Text_File(path.c_str(), i_values, q_values, 1), 0);
    EXPECT_EQ(Read_Bytes(path), "1.2345678901e+00,-5.0000000000e-01\n");
    int32_t count = 0;
    ASSERT_EQ(Count_IQ_Text_Pairs(path.c_str(), &count), 0);
    EXPECT_EQ(count, 1);
    double i_back = 0, q_back = 0;
    ASSERT_EQ(Read_IQ_Text_File(path.c_str(), &i_back, &q_back, 1), 0);
    // Exact equality holds because 1.2345678901 has just the 11 digits the format keeps, so the
    // file text names the same double.
    EXPECT_EQ(i_back, 1.2345678901);
    EXPECT_EQ(q_back, -0.5);
}

}  // namespace
}  // namespace oskel

namespace oskel {
namespace {

// Counting while keeping the values against counting and then reading:
// the same count, the same bits of every value, the same failures.
TEST(CountIQTextPairsKeeping, MatchesCountingThenReading) {
    // Besides the plain forms, the list has signed zero, a hexadecimal number, a subnormal,
    // overflow in both directions, a third number on a line and carriage returns. No expected
    // counts are given, since both routes only have to agree.
    std::vector<std::string> texts = {"1,2\n3,4\n5,6\n",
                                      "1,2\n3,4\n5,6",
                                      "",
                                      "\n\n\n",
                                      "1,2\n\n\n3,4\n",
                                      "  1.5e0,\t-2\n 3 ,4\n",
                                      "I,Q\n1,2\n",
                                      "1,2\n3,4\nend\n5,6\n",
                                      "1,2\n3\n",
                                      "nan,inf\n-inf,1\n",
                                      "-0,0\n0x1p-3,1e-310\n",
                                      "1e400,-1e400\n2,3\n",
                                      "1,2,3\n4,5\n",
                                      "+.5,-.5e+1\r\n7,8\r\n"};
    // Random lines of the kinds a file may hold, thousands of pairs so the
    // kept array grows several times, some with a line that stops the count.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    for (int t = 0; t < 6; ++t) {
        std::string text;
        const int lines = 3000 + 4000 * t;
        for (int k = 0; k < lines; ++k) {
            // A double printed with 17 significant digits takes at most 24 characters, so a line
            // needs no more than 51 bytes with comma, line end and terminator.
            char line[96];
            const double a = u(rng), b = u(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
            std::snprintf(line, sizeof line, rng() % 2 ? "%.17g,%.17g\n" : "%15.10e,%15.10e\n", a, b);
            text += line;
            // Odd rounds get a stray line near the end. For t = 1 there are 7000 lines and the "x"
            // follows line index 6900, so 6901 pairs come before it and 99 after it.
            if (t % 2 == 1 && k == lines - 100) text += "x\n";
        }
        texts.push_back(text);
    }
    Scratch_Dir dir;
    for (size_t c = 0; c < texts.size(); ++c) {
        const std::string path = dir.File("pairs.txt");
        Write_Bytes(path, texts[c]);
        int32_t count = -5;
        ASSERT_EQ(Count_IQ_Text_Pairs(path.c_str(), &count), 0) << c;
        // One element more than needed keeps data() non-null when the count is 0, as memcmp needs
        // valid pointers even for a length of 0.
        std::vector<double> i(count + 1), q(count + 1);
        uint32_t converted = 0;
        ASSERT_EQ(Read_IQ_Text_Pairs(path.c_str(), i.data(), q.data(), static_cast<uint32_t>(count), &converted), 0);
        ASSERT_EQ(converted, static_cast<uint32_t>(count)) << c;

        Heap_Array<double> i_kept, q_kept;
        int32_t counted = -5;
        ASSERT_EQ(Count_IQ_Text_Pairs_Keeping(path.c_str(), &i_kept, &q_kept, &counted), 0) << c;
        ASSERT_EQ(counted, count) << c;
        // Both arrays must be held even for a count of 0, as with the empty text, where their size
        // is then 0.
        ASSERT_TRUE(i_kept && q_kept) << c;
        // Cut to the count once the file is read.
        ASSERT_EQ(i_kept.size(), static_cast<size_t>(count)) << c;
        ASSERT_EQ(q_kept.size(), static_cast<size_t>(count)) << c;
        // Bits are compared because == would reject equal NaNs and would take -0.0 for 0.0.
        ASSERT_EQ(std::memcmp(i_kept.get(), i.data(), count * sizeof(double)), 0) << c;
        ASSERT_EQ(std::memcmp(q_kept.get(), q.data(), count * sizeof(double)), 0) << c;
    }
    // A name that cannot be opened, and a folder, which opens but cannot be read.
    for (const std::string& path : {std::string("/nonexistent-dir/pairs.txt"), dir.File("")}) {
        Heap_Array<double> i_kept, q_kept;
        int32_t untouched = -5;
        EXPECT_EQ(Count_IQ_Text_Pairs_Keeping(path.c_str(), &i_kept, &q_kept, &untouched), -1) << path;
        EXPECT_EQ(untouched, -5) << path;
        // After a failure neither array may be held, so a caller can't mistake leftovers for
        // samples.
        EXPECT_FALSE(i_kept || q_kept) << path;
    }
}

}  // namespace
}  // namespace oskel
