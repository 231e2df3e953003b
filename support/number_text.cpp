#include "support/number_text.h"

#include <sys/stat.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/checked_arithmetic.h"

namespace oskel {

size_t Format_Real(double value, int precision, int width, bool fixed, char* out) {
    char digits[REAL_TEXT_CAPACITY];
    size_t length = 0;
    if (std::isnan(value)) {
        // printf writes the sign of a NaN too.
        const char* text = std::signbit(value) ? "-nan" : "nan";
        length = std::strlen(text);
        std::memcpy(digits, text, length);
    } else {
        const auto format = fixed ? std::chars_format::fixed : std::chars_format::scientific;
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, format, precision);
        if (r.ec != std::errc()) return 0;  // the digits did not fit; r.ptr is then the end
        length = static_cast<size_t>(r.ptr - digits);
    }
    const size_t pad = width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (pad > REAL_TEXT_CAPACITY - length) return 0;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, digits, length);
    return pad + length;
}

namespace {

// The exact powers of ten of binary64.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool Is_Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool Is_Digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Mantissas up to 2^53 are exact in binary64; 19 digits always fit in 64
// bits.
constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
constexpr int kMantissaDigits = 19;

// Eight bytes as one little-endian word.
uint64_t Load_Eight(const char* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// True when all eight bytes of the word are ASCII digits.
bool Eight_Digits(uint64_t word) {
    return ((word & 0xF0F0F0F0F0F0F0F0u) | (((word + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) ==
           0x3333333333333333u;
}

// The value of eight ASCII digits, the first in the lowest byte: pairs,
// then fours, then the eight combined by multiplies.
uint64_t Eight_Digit_Value(uint64_t word) {
    word = (word & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;
    word = (word & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
    return (word & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
}

// Adds the digits at p to the mantissa while they fit, eight at a time
// where eight are there and the text has room to load them; moves p past
// the digits taken and returns how many.
[[gnu::always_inline]] inline int Take_Digits(const char*& p, const char* end, uint64_t& mantissa, int& significant) {
    const char* const start = p;
    while (significant + 8 <= kMantissaDigits && end - p >= 8) {
        const uint64_t word = Load_Eight(p);
        if (!Eight_Digits(word)) break;
        mantissa = mantissa * 100000000u + Eight_Digit_Value(word);
        significant += 8;
        p += 8;
    }
    for (; significant < kMantissaDigits && Is_Digit(*p); ++p, ++significant) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    return static_cast<int>(p - start);
}

bool Is_Hex_Digit(char c) { return Is_Digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6; }
bool Is_Letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
// The lower case of an ASCII letter; other bytes never become a letter.
char Lower(char c) { return Is_Letter(c) ? static_cast<char>(c | 0x20) : c; }

// Hexadecimal digits [. digits] [(p|P) [+-] digits] after the "0x"; the
// value rounded once, as strtod rounds it.
const char* Hexadecimal(const char* p, double* value) {
    const char* const start = p;
    bool any_digit = false;
    for (; Is_Hex_Digit(*p); ++p) any_digit = true;
    if (*p == '.') {
        for (++p; Is_Hex_Digit(*p); ++p) any_digit = true;
    }
    if (!any_digit) return nullptr;
    if (*p == 'p' || *p == 'P') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (!Is_Digit(*q)) return nullptr;
        while (Is_Digit(*q)) ++q;
        p = q;
    }
    // Anything that could read as more of a number goes the slow way.
    if (*p == '.' || Is_Letter(*p) || Is_Digit(*p)) return nullptr;
    const std::from_chars_result r = std::from_chars(start, p, *value, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != p) return nullptr;
    return p;
}

// "inf", "infinity" and "nan" in any case. Text that scanf would read
// further ("infin", "nan(...)") goes the slow way.
const char* Spelled(const char* p, double* value) {
    if (Lower(p[0]) == 'i' && Lower(p[1]) == 'n' && Lower(p[2]) == 'f') {
        if (Lower(p[3]) != 'i') {
            *value = std::numeric_limits<double>::infinity();
            return p + 3;
        }
        if (Lower(p[4]) == 'n' && Lower(p[5]) == 'i' && Lower(p[6]) == 't' && Lower(p[7]) == 'y') {
            *value = std::numeric_limits<double>::infinity();
            return p + 8;
        }
        return nullptr;
    }
    if (Lower(p[0]) == 'n' && Lower(p[1]) == 'a' && Lower(p[2]) == 'n' && p[3] != '(') {
        *value = std::numeric_limits<double>::quiet_NaN();
        return p + 3;
    }
    return nullptr;
}

const char* Decimal(const char* p, const char* end, double* value);

}  // namespace

const char* Parse_Real_Text(const char* text, const char* end, double* value) {
    const char* p = text;
    const bool negative = *p == '-';
    // Without a branch: the signs of sample texts follow no pattern.
    p += static_cast<int>(negative || *p == '+');
    double v = 0.0;
    const char* after = nullptr;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        after = Hexadecimal(p + 2, &v);
    } else if (Is_Digit(*p) || *p == '.') {
        after = Decimal(p, end, &v);
    } else {
        after = Spelled(p, &v);
    }
    if (after == nullptr) return nullptr;
    // strtod gives "-nan" its sign too.
    *value = negative ? -v : v;
    return after;
}

namespace {

// Digits [. digits] [(e|E) [+-] digits] at p, after the sign.
const char* Decimal(const char* p, const char* end, double* value) {
    const char* const mantissa_start = p;
    // One pass over the digits: the first 19 significant ones into an
    // integer, the decimal point as a power of ten.
    uint64_t mantissa = 0;
    int significant = 0;
    bool all_kept = true;
    int64_t scale = 0;
    bool any_digit = false;
    while (*p == '0') ++p, any_digit = true;  // leading zeros carry nothing
    if (Take_Digits(p, end, mantissa, significant) > 0) any_digit = true;
    for (; Is_Digit(*p); ++p) {
        any_digit = true;
        all_kept = false;
        ++scale;
    }
    if (*p == '.') {
        ++p;
        if (significant == 0) {
            for (; *p == '0'; ++p) --scale, any_digit = true;
        }
        const int taken = Take_Digits(p, end, mantissa, significant);
        if (taken > 0) any_digit = true;
        scale -= taken;
        for (; Is_Digit(*p); ++p) {
            any_digit = true;
            all_kept = false;
        }
    }
    if (!any_digit) return nullptr;
    int64_t exponent = 0;
    bool exponent_fits = true;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool exponent_negative = false;
        if (*q == '+' || *q == '-') exponent_negative = *q++ == '-';
        // "1e", "1e+" and the like end the way scanf ends them.
        if (!Is_Digit(*q)) return nullptr;
        for (; Is_Digit(*q); ++q) {
            if (exponent > 100000)
                exponent_fits = false;
            else
                exponent = exponent * 10 + (*q - '0');
        }
        if (exponent_negative) exponent = -exponent;
        p = q;
    }
    // Whatever follows must end the number for scanf as well: another
    // point, exponent or digit, or a hexadecimal form, go the slow way.
    const char next = *p;
    if (next == '.' || next == 'e' || next == 'E' || next == 'x' || next == 'X' || Is_Digit(next)) return nullptr;
    double v = 0.0;
    const int64_t power = scale + exponent;
    if (all_kept && mantissa == 0) {
        v = 0.0;
    } else if (all_kept && exponent_fits && mantissa <= kExactMantissa && power >= -22 && power <= 22) {
        // Exact operands: one correctly rounded multiply or divide, the
        // value strtod gives.
        const double m = static_cast<double>(mantissa);
        v = power >= 0 ? m * kExactPowers[power] : m / kExactPowers[-power];
    } else {
        const std::from_chars_result r = std::from_chars(mantissa_start, p, v, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != p) return nullptr;  // out of range: as strtod does it, slowly
    }
    *value = v;
    return p;
}

}  // namespace

Number_Text_Reader::Number_Text_Reader(std::FILE* stream) : stream_(stream) {
    struct stat info {};
    // Regular files are read whole; anything else goes to fscanf directly.
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return;
    Load(static_cast<size_t>(info.st_size));
}

Number_Text_Reader::Number_Text_Reader(std::FILE* stream, size_t bytes) : stream_(stream) { Load(bytes); }

void Number_Text_Reader::Load(size_t bytes) {
#if defined(_WIN32)
    start_ = _ftelli64(stream_);
    if (start_ < 0) return;
#endif
    size_t room = 0;
    // Without the memory, fscanf reads the stream, still at its start.
    if (!Checked_Add(bytes, 1, &room) || !text_.Allocate(room)) return;
    size_ = std::fread(text_.get(), 1, bytes, stream_);
    text_[size_] = '\0';
    // A read error mid-way leaves the stream part-way: nothing after it
    // can be trusted, in memory or from the stream.
    if (std::ferror(stream_) != 0) {
        failed_ = true;
        return;
    }
    in_memory_ = true;
}

Number_Text_Reader::~Number_Text_Reader() {
    if (rest_ != nullptr) std::fclose(rest_);
}

// A plain decimal number at *position after white space. False,
// consuming nothing, for anything else.
[[gnu::always_inline]] inline bool Number_Text_Reader::Fast_Number(size_t* position, double* value) const {
    // The text ends in a NUL, which ends every scan below.
    const char* text = text_.get();
    size_t p = *position;
    while (Is_Space(text[p])) ++p;
    const char* end = Parse_Real_Text(text + p, text + size_, value);
    if (end == nullptr) return false;
    *position = static_cast<size_t>(end - text);
    return true;
}

void Number_Text_Reader::Hand_Over() {
    in_memory_ = false;
#if defined(_WIN32)
    // No memory streams here. A text-mode stream hands over the text with
    // its line ends translated, so no byte offset matches position_: the
    // stream goes back to where the text began and passes position_
    // characters again, after which fscanf goes on from the same place.
    if (_fseeki64(stream_, start_, SEEK_SET) != 0) {
        failed_ = true;
        return;
    }
    char skipped[4096];
    for (size_t left = position_; left > 0;) {
        const size_t step = left < sizeof skipped ? left : sizeof skipped;
        if (std::fread(skipped, 1, step, stream_) != step) {
            failed_ = true;
            return;
        }
        left -= step;
    }
#else
    rest_ = fmemopen(text_.get() + position_, size_ - position_, "r");
    // fmemopen of an empty range may be refused; an empty stream gives EOF
    // exactly as the real one at its end.
    if (rest_ == nullptr) rest_ = std::fopen("/dev/null", "r");
    // Neither stream to be had: the rest cannot be read.
    if (rest_ == nullptr) failed_ = true;
#endif
}

int Number_Text_Reader::Read_Pair(double* first, double* second) {
    if (failed_) return EOF;
    if (in_memory_) {
        size_t p = position_;
        double a = 0.0, b = 0.0;
        if (Fast_Number(&p, &a) && p < size_ && text_[p] == ',') {
            ++p;
            if (Fast_Number(&p, &b)) {
                *first = a;
                *second = b;
                position_ = p;
                return 2;
            }
        }
        Hand_Over();
        if (failed_) return EOF;
    }
    std::FILE* f = rest_ != nullptr ? rest_ : stream_;
    // fscanf reads on after an error and may cut a number short at one:
    // values are kept only from a conversion that met no error.
    double a = *first, b = *second;
    const int result = std::fscanf(f, "%le,%le", &a, &b);
    if (std::ferror(f) != 0) {
        failed_ = true;
        return EOF;
    }
    *first = a;
    *second = b;
    return result;
}

int Number_Text_Reader::Read_Number(double* value) {
    if (failed_) return EOF;
    if (in_memory_) {
        size_t p = position_;
        double a = 0.0;
        if (Fast_Number(&p, &a)) {
            *value = a;
            position_ = p;
            return 1;
        }
        Hand_Over();
        if (failed_) return EOF;
    }
    std::FILE* f = rest_ != nullptr ? rest_ : stream_;
    double a = *value;
    const int result = std::fscanf(f, "%le", &a);
    if (std::ferror(f) != 0) {
        failed_ = true;
        return EOF;
    }
    *value = a;
    return result;
}

}  // namespace oskel
