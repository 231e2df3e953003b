#include "support/number_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/c_numeric_locale.h"
#include "tests/test_support.h"

namespace oskel {
namespace {

TEST(FormatReal, MatchesPrintf) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  1e-300,
                                  1e300,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1e22,
                                  1e23,
                                  123.456,
                                  9.99999999995,
                                  0.00012345678905,
                                  1.5e-7,
                                  std::numeric_limits<double>::max(),
                                  INFINITY,
                                  -INFINITY,
                                  NAN,
                                  -NAN};
    std::mt19937_64 rng(42);
    for (int k = 0; k < 20000; ++k) {
        uint64_t bits = rng();
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(std::ldexp(static_cast<double>(rng() % 100000) - 50000.0, static_cast<int>(rng() % 80) - 40));
    }
    for (double v : values) {
        char mine[512], theirs[512];
        size_t length = Format_Real(v, 10, 15, false, mine);
        std::snprintf(theirs, sizeof theirs, "%15.10le", v);
        ASSERT_EQ(std::string(mine, length), theirs) << v;
        if (std::isfinite(v) && std::fabs(v) > 1e30) continue;  // fixed-point text of huge values is long
        length = Format_Real(v, 15, 16, true, mine);
        std::snprintf(theirs, sizeof theirs, "%16.15lf", v);
        ASSERT_EQ(std::string(mine, length), theirs) << v;
    }
}

// Texts longer than the output's room are refused whole, never cut.
TEST(FormatReal, RefusesTextsLongerThanItsRoom) {
    struct Case {
        double value;
        int precision;
        int width;
        bool fixed;
    };
    const Case cases[] = {
        {1.0, 390, 0, false},       {1.0, 394, 0, false},  {1.0, 395, 0, false},  {1e308, 15, 16, true},
        {1e308, 100, 16, true},     {-1e308, 80, 0, true}, {1.0, 10, 399, false}, {1.0, 10, 400, false},
        {1.0, 10, 401, false},      {1.0, 10, 5000, true}, {NAN, 3, 400, false},  {NAN, 3, 401, false},
        {-INFINITY, 3, 1000, true},
    };
    for (const Case& c : cases) {
        char theirs[8192];
        const int expected =
            std::snprintf(theirs, sizeof theirs, c.fixed ? "%*.*f" : "%*.*e", c.width, c.precision, c.value);
        std::string mine(REAL_TEXT_CAPACITY + 16, '#');
        const size_t length = Format_Real(c.value, c.precision, c.width, c.fixed, mine.data());
        if (static_cast<size_t>(expected) <= REAL_TEXT_CAPACITY) {
            EXPECT_EQ(mine.substr(0, length), theirs) << c.value << " " << c.precision << " " << c.width;
        } else {
            EXPECT_EQ(length, 0u) << c.value << " " << c.precision << " " << c.width;
        }
        EXPECT_EQ(mine.substr(REAL_TEXT_CAPACITY), std::string(16, '#')) << "nothing past the room";
    }
}

// Runs the same conversions through the reader and through fscanf in the C
// locale on the same text and requires the same results call by call; the
// reader runs in the process's locale, from a regular file through its
// window (and through windows of a few bytes, so that numbers, pairs and
// white space are cut at every place) and byte by byte from a stream that
// is none.
void Expect_Same_As_Fscanf(const std::string& text, bool pairs) {
    oskel_test::Scratch_Dir dir;
    const std::string path = dir.File("numbers.txt");
    oskel_test::Write_Bytes(path, text);
    constexpr size_t kStream = 0;
    for (const size_t window : {Number_Text_Reader::kWindowBytes, kStream, size_t{1}, size_t{2}, size_t{3},
                                size_t{5}, size_t{8}, size_t{17}}) {
        const bool regular = window != kStream;
        std::string bytes = text;
        std::FILE* ours = !regular ? (text.empty() ? std::fopen("/dev/null", "r")
                                                   : fmemopen(bytes.data(), bytes.size(), "r"))
                                   : std::fopen(path.c_str(), "r");
        std::FILE* theirs = std::fopen(path.c_str(), "r");
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(theirs, nullptr);
        {
            Number_Text_Reader reader = regular ? Number_Text_Reader(ours, Number_Text_Reader::Window{window})
                                                : Number_Text_Reader(ours);
            double a1 = -7, b1 = -7, a2 = -7, b2 = -7;
            for (int call = 0; call < 60; ++call) {
                const int r1 = pairs ? reader.Read_Pair(&a1, &b1) : reader.Read_Number(&a1);
                const C_Numeric_Locale c_locale;
                const int r2 = pairs ? std::fscanf(theirs, "%le,%le", &a2, &b2) : std::fscanf(theirs, "%le", &a2);
                ASSERT_EQ(r1, r2) << "call " << call << " of [" << text << "]"
                                  << (regular ? " through a window of " + std::to_string(window) : " as a stream");
                ASSERT_EQ(std::memcmp(&a1, &a2, sizeof a1), 0) << a1 << " vs " << a2 << " in [" << text << "]";
                ASSERT_EQ(std::memcmp(&b1, &b2, sizeof b1), 0) << b1 << " vs " << b2 << " in [" << text << "]";
                if (r1 == EOF) break;
            }
        }
        std::fclose(ours);
        std::fclose(theirs);
    }
}

void Compare_Fixed_Texts() {
    const std::vector<std::string> texts = {
        "1.2345678901e+00,-9.8765432100e+04\n2,3\n",
        "1,2\n3,4",
        "  \n 1,2\n\n\t3.5 ,4\n5,6\n",
        "1,\n 2\n",
        "1e,2\n",
        "1e+,2\n",
        "1.2.3,4\n",
        "0x1p3,2\n",
        "10x,1\n",
        "inf,-inf\nnan,nan(abc)\n1,2\n",
        "+.5,-.25\n-0,+0\n",
        "1e400,1e-400\n2.4703282292062327e-324,4.9e-324\n",
        "123456789012345678901234567890,0.000000000000000000000000000001234567890123456789\n",
        "1,2x\n3,4\n",
        "1,2e5e\n3,4\n",
        "1,abc\n3,4\n",
        "1 ,2\n3,4\n5 , 6\n7,8\n",
        ".,1\n",
        "-,1\n",
        "9007199254740993,1e22\n1e23,8.5e-23\n",
        "",
        "\n\n",
        "I,Q\n1,2\n",
        "0x1.8p1,-0XAp-2\ninfinity,-NaN\n+INF,0x.8\n1,2\n",
        "0x1p,2\n3,4\n",
        "infin,1\n2,3\n",
        "-0x,1\n",
        " inf , nan\n0x1p-1074,0x1p1024\n",
        "nan(12),3\n4,5\n",
    };
    for (const std::string& text : texts) {
        Expect_Same_As_Fscanf(text, true);
        Expect_Same_As_Fscanf(text, false);
    }
}

TEST(NumberTextReader, GivesExactlyWhatFscanfGives) { Compare_Fixed_Texts(); }

void Compare_Random_Texts() {
    std::mt19937 rng(7);
    const char alphabet[] = "0123456789.,eE+-  \n\tx";
    for (int trial = 0; trial < 400; ++trial) {
        std::string text;
        const int length = static_cast<int>(rng() % 60);
        for (int k = 0; k < length; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
        Expect_Same_As_Fscanf(text, true);
        Expect_Same_As_Fscanf(text, false);
    }
    // Pieces of hexadecimal numbers and of the spellings of infinity and
    // NaN, whole and cut short.
    const char* const pieces[] = {"0x", "0X", "1", "a", "F", ".", "p", "P", "+", "-", "e", ",", " ", "\n", "inf",
                                  "INF", "inity", "in", "nan", "NaN", "(", "9)", ")", "x", "1p-1074", "0x1.8p3"};
    for (int trial = 0; trial < 250; ++trial) {
        std::string text;
        const int length = static_cast<int>(rng() % 24);
        for (int k = 0; k < length; ++k) text += pieces[rng() % std::size(pieces)];
        Expect_Same_As_Fscanf(text, true);
        Expect_Same_As_Fscanf(text, false);
    }
    for (int trial = 0; trial < 50; ++trial) {
        std::string text;
        for (int k = 0; k < 200; ++k) {
            char line[80];
            std::snprintf(line, sizeof line, "%.*e,%.*g\n", static_cast<int>(rng() % 17),
                          std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100),
                          static_cast<int>(1 + rng() % 17), -std::ldexp(static_cast<double>(rng()), -40));
            text += line;
        }
        Expect_Same_As_Fscanf(text, true);
    }
}

TEST(NumberTextReader, RandomNumberTextsMatchFscanf) { Compare_Random_Texts(); }

// The reader calls no conversion of the C library: under a decimal-comma
// process locale it still reads exactly what fscanf reads in the C locale.
TEST(NumberTextReader, ReadsTheSameUnderADecimalCommaLocale) {
    const oskel_test::Comma_Locale comma;
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale (de_DE.UTF-8) could be made for the test";
    Compare_Fixed_Texts();
    Compare_Random_Texts();
}

// What strtod makes of text in the C locale: the value and the length of
// the number.
struct Strtod_Result {
    double value;
    size_t length;
};
Strtod_Result C_Strtod(const std::string& text) {
    const C_Numeric_Locale c_locale;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return {value, static_cast<size_t>(end - text.c_str())};
}

// Text_To_Real gives strtod's value, to the bit, and ends where strtod
// ends, on every text.
void Expect_Like_Strtod(const std::string& text) {
    const Strtod_Result expected = C_Strtod(text);
    double value = -7.0;
    const char* end = Text_To_Real(text.c_str(), text.c_str() + text.size(), &value);
    EXPECT_EQ(static_cast<size_t>(end - text.c_str()), expected.length) << "Text_To_Real [" << text << "]";
    EXPECT_EQ(std::memcmp(&value, &expected.value, sizeof value), 0)
        << "Text_To_Real [" << text << "]: " << value << " against strtod's " << expected.value;
}

// Every number the parser takes has strtod's value, to the bit, and ends
// where strtod ends it; the text it declines goes to the full scan.
void Expect_Parse_Like_Strtod(const std::string& text, bool must_take) {
    Expect_Like_Strtod(text);
    double value = -7.0;
    const char* end = Parse_Real_Text(text.c_str(), text.c_str() + text.size(), &value);
    if (end == nullptr) {
        EXPECT_FALSE(must_take) << "declined [" << text << "]";
        EXPECT_EQ(value, -7.0) << "wrote a value for [" << text << "]";
        return;
    }
    const Strtod_Result expected = C_Strtod(text);
    EXPECT_EQ(static_cast<size_t>(end - text.c_str()), expected.length) << "[" << text << "]";
    EXPECT_EQ(std::memcmp(&value, &expected.value, sizeof value), 0)
        << "[" << text << "]: " << value << " against strtod's " << expected.value;
}

TEST(ParseRealText, GivesStrtodsValueToTheBit) {
    struct Case {
        const char* text;
        bool must_take;  // a number in range that scanf ends where strtod does
    };
    const Case cases[] = {
        {"0", true},
        {"-0", true},
        {"+0.000e+00", true},
        {"-0.0e-999999", true},
        {"1", true},
        {"+.5", true},
        {"-.25,", true},
        {"5.", true},
        {"1.2345678901e+00", true},
        {"-9.8765432100e+04", true},
        {"9007199254740992", true},  // 2^53, exact
        {"9007199254740993", true},  // between doubles: to even
        {"9007199254740995", true},
        {"18446744073709551615", true},  // 20 digits: more than the integer keeps
        {"18446744073709551616", true},  // 2^64: would wrap to 0 in 64 bits
        {"18446744073709551617e-5", true},
        {"18446744073709551616.5e-3", true},
        {"1e22", true},
        {"1e23", true},  // not exact: rounded once
        {"8.5e-23", true},
        {"123456789012345678901234567890", true},
        {"0.000000000000000000000000000001234567890123456789", true},
        {"2.4703282292062327e-324", false},  // below half the least denormal: 0, out of range
        {"2.4703282292062328e-324", true},   // just above: the least denormal
        {"4.9e-324", true},
        {"2.2250738585072011e-308", true},  // the denormal / normal boundary
        {"2.2250738585072014e-308", true},
        {"1.7976931348623157e308", true},
        {"1.7976931348623158e308", true},  // rounds to the largest double
        {"0.1000000000000000055511151231257827021181583404541015625", true},
        {"7.2057594037927933e16", true},
        {"00000000000000000000000000001.5", true},
        {"1.000000000000000000000000000000000000000000000000000000001", true},
        {"1e-400", false},  // out of range: left to strtod
        {"1e400", false},
        {"-1e99999999999", false},
        {"0x1p3", true},
        {"-0X1.8P-1", true},
        {"0x1A", true},
        {"0xa.8p+4,", true},
        {"0x.8", true},
        {"0x1.fffffffffffff8p0", true},  // a tie: to even, 2.0
        {"0x1.fffffffffffff7ffffffffp0", true},
        {"0x1p-1074", true},    // the least denormal
        {"0x1.8p-1074", true},  // a tie below it: to even
        {"0x0.0000000000001p-1022", true},
        {"0x1p1023", true},
        {"0x1p1024", false},   // overflow
        {"0x1p-1080", false},  // underflow to 0
        {"0x", false},
        {"0x.p1", false},
        {"0x1p", false},
        {"0x1p+", false},
        {"0x1.2.3", false},
        {"inf", true},
        {"-Infinity", true},
        {"+INF,", true},
        {"iNfInItY", true},
        {"infin", false},
        {"nan", true},
        {"-NaN", true},
        {"nan(0x1234)", false},
        {"nan(", false},
        {"na", false},
        {"i", false},
        {"1e", false},
        {"1e+", false},
        {"1.2.3", false},
        {"10x", false},
        {".", false},
        {"-", false},
        {"", false},
        {" 1", false},  // blanks are the reader's
    };
    for (const Case& c : cases) Expect_Parse_Like_Strtod(c.text, c.must_take);
}

// What only strtod takes: leading blanks, numbers cut short, a second sign,
// "0x" without digits, NaN payloads, and text bounded before its NUL.
TEST(TextToReal, GivesStrtodsValueAndEnd) {
    const char* const texts[] = {
        " \t\n\v\f\r-1.5x", "  +2", "--1",   "+-1",     "- 1",     "1e",     "1e+",      "1e-x",
        "1.5.3",            "0x",   "-0x",   "0xg",     "0x.",     "0x.p1",  "0x1p",     "0x1p+",
        "0X1P-1074",        "0x1p-1080",    "0x1p1024", "1e400",  "-1e-400", "1e-99999999999999999999",
        "1e99999999999999999999", "0.000000000000000000000000000000001e-290", "123456789e300",
        "infinit",          "infx", "INFINITYx", "nan(",  "nan()",   "nan(1234)", "-nan(0x1234)", "nan(0X7fffffffffffff)",
        "nan(077)",         "nan(08)", "nan(0x)", "nan(12_a)", "nan(abc", "nan(a b)", "nan(99999999999999999999999)",
        "nan(0xg)",         ".",    "-.",    ".e1",     "e1",      "",        " ",        "x1",
    };
    for (const char* text : texts) Expect_Like_Strtod(text);
    // The end bounds the text: what follows it is not read.
    const std::string digits = "12345e-3";
    for (size_t length = 0; length <= digits.size(); ++length) {
        double value = -7.0;
        const char* end = Text_To_Real(digits.data(), digits.data() + length, &value);
        const Strtod_Result expected = C_Strtod(digits.substr(0, length));
        EXPECT_EQ(static_cast<size_t>(end - digits.data()), expected.length) << length;
        EXPECT_EQ(value, expected.value) << length;
    }
}

// The spellings of infinity and NaN in every mix of cases, each followed
// by a character that ends it, keep strtod's value and sign.
TEST(ParseRealText, SpellingsInAnyCaseMatchStrtod) {
    for (const std::string word : {"inf", "infinity", "nan"}) {
        for (unsigned mask = 0; mask < (1u << word.size()); ++mask) {
            std::string spelled = word;
            for (size_t k = 0; k < word.size(); ++k) {
                if ((mask >> k & 1u) != 0) spelled[k] = static_cast<char>(spelled[k] - 'a' + 'A');
            }
            for (const char* sign : {"", "-", "+"}) {
                for (const char* follower : {"", ",", "\n", " 1", "x"}) {
                    Expect_Parse_Like_Strtod(sign + spelled + follower, true);
                }
            }
        }
    }
}

// Random digit strings of every length up to well past 19 digits, the point
// anywhere, exponents across the whole range and past it, and the decimal
// texts of random doubles (denormals included) at every precision.
TEST(ParseRealText, RandomTextsMatchStrtod) {
    std::mt19937_64 rng(2024);
    for (int trial = 0; trial < 40000; ++trial) {
        std::string text;
        if (rng() % 2 != 0) text += rng() % 2 != 0 ? '-' : '+';
        const int digits = 1 + static_cast<int>(rng() % 30);
        const int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: none
        for (int k = 0; k < digits; ++k) {
            if (k == point) text += '.';
            // Runs of zeros and nines stress the rounding of long mantissas.
            const unsigned pick = static_cast<unsigned>(rng() % 12);
            text += pick < 10 ? static_cast<char>('0' + pick) : (pick == 10 ? '0' : '9');
        }
        if (rng() % 3 != 0) {
            char exponent[16];
            std::snprintf(exponent, sizeof exponent, "e%d", static_cast<int>(rng() % 700) - 350);
            text += exponent;
        }
        Expect_Parse_Like_Strtod(text, false);
        Expect_Parse_Like_Strtod(text + ",", false);
    }
    // Hexadecimal texts: those of random doubles, and random digit strings
    // longer than a double holds with exponents over the whole range.
    const char hex[] = "0123456789abcdefABCDEF";
    for (int trial = 0; trial < 20000; ++trial) {
        std::string text = rng() % 2 != 0 ? "-0x" : "0X";
        const int digits = 1 + static_cast<int>(rng() % 24);
        const int point = static_cast<int>(rng() % (digits + 2)) - 1;
        for (int k = 0; k < digits; ++k) {
            if (k == point) text += '.';
            text += hex[rng() % (sizeof hex - 1)];
        }
        char exponent[16];
        std::snprintf(exponent, sizeof exponent, "p%d", static_cast<int>(rng() % 2300) - 1150);
        if (rng() % 4 != 0) text += exponent;
        Expect_Parse_Like_Strtod(text, false);
    }
    for (int trial = 0; trial < 40000; ++trial) {
        uint64_t bits = rng();
        if (trial % 4 == 0) bits &= 0x800FFFFFFFFFFFFFu;  // denormals
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        char text[64];
        std::snprintf(text, sizeof text, trial % 2 != 0 ? "%.*e" : "%.*g", static_cast<int>(rng() % 20), v);
        Expect_Parse_Like_Strtod(text, false);
        std::snprintf(text, sizeof text, "%.*a", static_cast<int>(rng() % 15), v);
        Expect_Parse_Like_Strtod(text, true);
        // The shortest texts that read back exactly must be taken and give
        // the double back.
        std::snprintf(text, sizeof text, "%.17g", v);
        double back = 0.0;
        if (Parse_Real_Text(text, text + std::strlen(text), &back) != nullptr) {
            EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
        }
    }
}

// A stream of fixed pieces whose second read fails once; later reads go
// on with the rest, as after a transient error.
struct Failing_Source {
    std::string first, rest;
    int reads = 0;
};

ssize_t Failing_Read(void* cookie, char* buffer, size_t size) {
    auto* source = static_cast<Failing_Source*>(cookie);
    const int read = source->reads++;
    if (read == 1) {
        errno = EIO;
        return -1;
    }
    std::string& piece = read == 0 ? source->first : source->rest;
    const size_t n = std::min(size, piece.size());
    std::memcpy(buffer, piece.data(), n);
    piece.erase(0, n);
    return static_cast<ssize_t>(n);
}

// A read error part-way is a failure from there on: no value may come from
// the text after it, whether the text was being read whole or by fscanf.
TEST(NumberTextReader, AReadErrorEndsTheTextAsAFailure) {
    struct Case {
        const char* name;
        bool whole;                     // read in memory, size given
        std::vector<int> pair_results;  // Read_Pair, call by call
    };
    const Case cases[] = {
        {"read whole", true, {EOF, EOF}},
        {"read by fscanf", false, {2, EOF, EOF}},
    };
    const C_Numeric_Locale c_locale;
    for (const Case& c : cases) {
        Failing_Source source{"1.5,2.5\n", "3.5,4.5\n"};
        std::FILE* stream = fopencookie(&source, "r", cookie_io_functions_t{Failing_Read, nullptr, nullptr, nullptr});
        ASSERT_NE(stream, nullptr);
        {
            Number_Text_Reader reader = c.whole ? Number_Text_Reader(stream, 16) : Number_Text_Reader(stream);
            for (size_t call = 0; call < c.pair_results.size(); ++call) {
                double a = -7, b = -7;
                EXPECT_EQ(reader.Read_Pair(&a, &b), c.pair_results[call]) << c.name << " call " << call;
                if (c.pair_results[call] == 2) {
                    EXPECT_EQ(a, 1.5) << c.name;
                }
                EXPECT_NE(a, 3.5) << c.name << ": a value from after the error";
            }
            EXPECT_TRUE(reader.failed()) << c.name;
        }
        std::fclose(stream);
    }
}

}  // namespace
}  // namespace oskel
