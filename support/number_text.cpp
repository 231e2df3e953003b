#include "support/number_text.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>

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

// Digits of a decimal mantissa (without sign and exponent) as an integer
// and a power of ten, when both are exact in binary64: then one multiply or
// divide of exact operands gives the correctly rounded value, the same as
// strtod. False when the fast form does not apply.
bool Exact_Decimal(const char* first, const char* last, int exponent, double* value) {
    uint64_t mantissa = 0;
    int digits = 0;
    int scale = 0;
    bool after_point = false;
    for (const char* p = first; p != last; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        if (digits == 0 && *p == '0') {
            if (after_point) --scale;
            continue;  // leading zeros carry no digits
        }
        if (++digits > 15) return false;
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        if (after_point) --scale;
    }
    const long long power = static_cast<long long>(scale) + exponent;
    const double m = static_cast<double>(mantissa);
    if (mantissa == 0) {
        *value = 0.0;
    } else if (power >= 0 && power <= 22) {
        *value = m * kExactPowers[power];
    } else if (power < 0 && power >= -22) {
        *value = m / kExactPowers[-power];
    } else {
        return false;
    }
    return true;
}

bool Is_Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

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

// A plain decimal number at *position after white space: [+-] digits
// [. digits] [e [+-] digits], followed by a character that cannot continue
// a number for scanf. False, consuming nothing, for anything else.
bool Number_Text_Reader::Fast_Number(size_t* position, double* value) const {
    const char* text = text_.get();
    size_t p = *position;
    while (p < size_ && Is_Space(text[p])) ++p;
    const size_t start = p;
    if (p < size_ && (text[p] == '+' || text[p] == '-')) ++p;
    const size_t mantissa = p;
    size_t digits = 0;
    while (p < size_ && Is_Digit(text[p])) ++p, ++digits;
    if (p < size_ && text[p] == '.') {
        ++p;
        while (p < size_ && Is_Digit(text[p])) ++p, ++digits;
    }
    if (digits == 0) return false;
    const size_t mantissa_end = p;
    int exponent = 0;
    bool exponent_fits = true;
    if (p < size_ && (text[p] == 'e' || text[p] == 'E')) {
        size_t q = p + 1;
        bool negative = false;
        if (q < size_ && (text[q] == '+' || text[q] == '-')) negative = text[q++] == '-';
        if (q >= size_ || !Is_Digit(text[q])) return false;
        for (; q < size_ && Is_Digit(text[q]); ++q) {
            if (exponent > 100000)
                exponent_fits = false;
            else
                exponent = exponent * 10 + (text[q] - '0');
        }
        if (negative) exponent = -exponent;
        p = q;
    }
    // Whatever follows must end the number for scanf as well: another
    // point, exponent or digit, or hexadecimal forms, go the slow way.
    if (p < size_) {
        const char next = text[p];
        if (next == '.' || next == 'e' || next == 'E' || next == 'x' || next == 'X' || Is_Digit(next)) return false;
    }
    double v = 0.0;
    if (!exponent_fits || !Exact_Decimal(text + mantissa, text + mantissa_end, exponent, &v)) {
        const std::from_chars_result r = std::from_chars(text + mantissa, text + p, v, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != text + p) return false;  // out of range: as strtod does it, slowly
    }
    *value = text[start] == '-' ? -v : v;
    *position = p;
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
