#include "support/number_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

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

// The window is refilled before a conversion that has fewer bytes than
// this left in it, so plain pairs nearly always parse in memory.
constexpr size_t kFastRoom = 4096;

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

// How far a number text from first to last reaches: the power of the
// base (10, or 2 for hexadecimal) of its leading digit, saturated. Decides
// which way a text that from_chars found out of range went.
int64_t Leading_Power(const char* first, const char* last, bool hexadecimal) {
    const int64_t digit_power = hexadecimal ? 4 : 1;
    const char exponent_char = hexadecimal ? 'p' : 'e';
    const int64_t limit = int64_t{1} << 40;
    int64_t power = 0;
    bool seen_nonzero = false, after_point = false;
    const char* p = first;
    for (; p < last && Lower(*p) != exponent_char; ++p) {
        if (*p == '.') {
            after_point = true;
        } else if (!seen_nonzero && *p != '0') {
            seen_nonzero = true;
            if (after_point) power -= digit_power;
        } else if (seen_nonzero ? !after_point : after_point) {
            // A digit before the point after the leading one adds a power,
            // a zero after the point before it takes one.
            power = std::clamp(power + (after_point ? -digit_power : digit_power), -limit, limit);
        }
    }
    int64_t exponent = 0;
    if (p < last) {
        ++p;
        const bool negative = p < last && *p == '-';
        if (p < last && (*p == '+' || *p == '-')) ++p;
        for (; p < last && Is_Digit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), limit);
        if (negative) exponent = -exponent;
    }
    return power + exponent;
}

// from_chars over [first, last) in the given form, which starts with a
// digit or a point; nullptr when no number is there. Out of range, the
// value is strtod's: an infinity or a zero.
const char* Checked_From_Chars(const char* first, const char* last, std::chars_format form, double* value) {
    const std::from_chars_result r = std::from_chars(first, last, *value, form);
    if (r.ec == std::errc::result_out_of_range) {
        const bool overflow = Leading_Power(first, r.ptr, form == std::chars_format::hex) > 0;
        *value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        return r.ptr;
    }
    return r.ec == std::errc() ? r.ptr : nullptr;
}

// The payload strtod gives "nan(chars)": the chars as an unsigned number
// (base 0, as strtoull reads it) in the low 51 bits of the quiet NaN, when
// they are one number and its bits there are not all zero.
double Nan_With_Payload(const char* first, const char* last) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    unsigned base = 10;
    const char* p = first;
    if (last - p >= 2 && p[0] == '0' && Lower(p[1]) == 'x' && (last - p == 2 || Is_Hex_Digit(p[2]))) {
        if (last - p == 2) return nan;  // "0x" alone: strtoull stops after the 0
        base = 16;
        p += 2;
    } else if (p < last && p[0] == '0') {
        base = 8;
    }
    uint64_t mantissa = 0;
    bool overflow = false;
    for (; p < last; ++p) {
        const char c = Lower(*p);
        const unsigned digit = Is_Digit(c) ? static_cast<unsigned>(c - '0')
                               : (c >= 'a' && c <= 'z') ? static_cast<unsigned>(c - 'a' + 10)
                                                        : 99u;
        if (digit >= base) return nan;  // not one number: no payload
        overflow = overflow || mantissa > (UINT64_MAX - digit) / base;
        mantissa = mantissa * base + digit;
    }
    if (overflow) mantissa = UINT64_MAX;
    const uint64_t payload = mantissa & ((uint64_t{1} << 51) - 1);
    if (payload == 0) return nan;
    return std::bit_cast<double>(std::bit_cast<uint64_t>(nan) | payload);
}

}  // namespace

const char* Text_To_Real(const char* text, const char* end, double* value) {
    const char* p = text;
    while (p < end && Is_Space(*p)) ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    // The character k places on, or NUL past the end.
    const auto at = [&](ptrdiff_t k) { return k < end - p ? p[k] : '\0'; };
    double v = 0.0;
    const char* after = nullptr;
    if (at(0) == '0' && Lower(at(1)) == 'x') {
        if (Is_Hex_Digit(at(2)) || at(2) == '.') after = Checked_From_Chars(p + 2, end, std::chars_format::hex, &v);
        // "0x" without a hexadecimal number: the 0 alone.
        if (after == nullptr) {
            v = 0.0;
            after = p + 1;
        }
    } else if (Is_Digit(at(0)) || at(0) == '.') {
        after = Checked_From_Chars(p, end, std::chars_format::general, &v);
    } else if (Lower(at(0)) == 'i' && Lower(at(1)) == 'n' && Lower(at(2)) == 'f') {
        v = std::numeric_limits<double>::infinity();
        const bool long_form = Lower(at(3)) == 'i' && Lower(at(4)) == 'n' && Lower(at(5)) == 'i' &&
                               Lower(at(6)) == 't' && Lower(at(7)) == 'y';
        after = p + (long_form ? 8 : 3);
    } else if (Lower(at(0)) == 'n' && Lower(at(1)) == 'a' && Lower(at(2)) == 'n') {
        v = std::numeric_limits<double>::quiet_NaN();
        after = p + 3;
        if (at(3) == '(') {
            const char* q = p + 4;
            while (q < end && (Is_Digit(*q) || Is_Letter(*q) || *q == '_')) ++q;
            // Without the closing parenthesis only "nan" is taken.
            if (q < end && *q == ')') {
                v = Nan_With_Payload(p + 4, q);
                after = q + 1;
            }
        }
    }
    if (after == nullptr) {
        *value = 0.0;
        return text;
    }
    *value = negative ? -v : v;
    return after;
}

Number_Text_Reader::Number_Text_Reader(std::FILE* stream) : Number_Text_Reader(stream, Window{kWindowBytes}) {}

Number_Text_Reader::Number_Text_Reader(std::FILE* stream, Window window) : stream_(stream) {
    struct stat info {};
    // Regular files are read through memory; anything else byte by byte.
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return;
    Load(static_cast<size_t>(info.st_size), window.bytes);
}

Number_Text_Reader::Number_Text_Reader(std::FILE* stream, size_t bytes) : stream_(stream) {
    Load(bytes, kWindowBytes);
}

void Number_Text_Reader::Load(size_t bytes, size_t window) {
    window_ = std::max<size_t>(1, std::min(bytes, window));
    // Without the memory the stream is read byte by byte, still at its start.
    if (!text_.Allocate(window_ + 1)) return;
    text_[0] = '\0';
    left_ = bytes;
    in_memory_ = true;
    Refill();
}

bool Number_Text_Reader::Refill() {
    if (failed_ || left_ == 0 || (position_ == 0 && size_ == window_)) return false;
    const size_t kept = size_ - position_;
    std::memmove(text_.get(), text_.get() + position_, kept);
    position_ = 0;
    const size_t wanted = std::min(left_, window_ - kept);
    const size_t got = std::fread(text_.get() + kept, 1, wanted, stream_);
    size_ = kept + got;
    text_[size_] = '\0';
    // A read error mid-way leaves the stream part-way: nothing after it
    // can be trusted, in memory or from the stream.
    if (std::ferror(stream_) != 0) {
        failed_ = true;
        return false;
    }
    // A file that ends before its size said ends the text there.
    left_ = got < wanted ? 0 : left_ - got;
    return got > 0;
}

Number_Text_Reader::~Number_Text_Reader() = default;

// A plain decimal number at *position after white space, followed within
// the window by a character that ends it. False, consuming nothing, for
// anything else.
[[gnu::always_inline]] inline bool Number_Text_Reader::Fast_Number(size_t* position, double* value) const {
    // The text ends in a NUL, which ends every scan below.
    const char* text = text_.get();
    size_t p = *position;
    while (Is_Space(text[p])) ++p;
    const char* end = Parse_Real_Text(text + p, text + size_, value);
    // A number that runs to the window's end may go on in the next one.
    if (end == nullptr || (end == text + size_ && left_ > 0)) return false;
    *position = static_cast<size_t>(end - text);
    return true;
}

int Number_Text_Reader::Next_Char() {
    if (failed_) return EOF;
    if (in_memory_) {
        if (position_ == size_ && !Refill()) return EOF;
        return static_cast<unsigned char>(text_[position_++]);
    }
    const int c = Read_Stream_Byte(stream_);
    if (c == EOF && std::ferror(stream_) != 0) failed_ = true;
    return c;
}

void Number_Text_Reader::Put_Back(int c) {
    if (c == EOF || failed_) return;
    if (in_memory_) {
        --position_;
    } else {
        std::ungetc(c, stream_);
    }
}

bool Number_Text_Reader::Keep_Char(int c) {
    if (number_length_ + 1 >= number_.size()) {
        // Room doubles; the characters of a number are as many as the text
        // has digits in a row.
        Heap_Array<char> larger;
        size_t room = 0;
        if (!Checked_Add(number_.size(), number_.size() + 64, &room) || !larger.Allocate(room)) {
            failed_ = true;
            return false;
        }
        if (number_length_ > 0) std::memcpy(larger.get(), number_.get(), number_length_);
        number_ = std::move(larger);
    }
    number_[number_length_++] = static_cast<char>(c);
    return true;
}

// The C library's scanf reads a real character by character while the
// characters could still begin a number, consumes them all, puts back only
// the one that ended them, and converts what it read with strtod: a text
// cut short ("1e+", "0x1p") converts as far as strtod goes, one that
// strtod cannot start ("-", ".", "0x", "na") is a matching failure.
int Number_Text_Reader::Scan_Real(double* value) {
    int c = Next_Char();
    while (c != EOF && Is_Space(static_cast<char>(c))) c = Next_Char();
    if (c == EOF) return EOF;
    number_length_ = 0;
    // Takes c and reads the next one; false at the end of the text.
    const auto take = [&]() {
        if (!Keep_Char(c)) return false;
        c = Next_Char();
        return c != EOF;
    };
    // Takes the letters of word in any case, the first being c.
    const auto spelled = [&](const char* word) {
        for (; *word != '\0'; ++word) {
            if (c == EOF || Lower(static_cast<char>(c)) != *word) return false;
            if (!Keep_Char(c)) return false;
            if (word[1] != '\0') c = Next_Char();
        }
        return true;
    };
    size_t sign = 0;
    if (c == '-' || c == '+') {
        sign = 1;
        if (!take()) return failed_ ? EOF : 0;
    }
    const char first = Lower(static_cast<char>(c));
    if (first == 'n') {
        if (!spelled("nan")) return failed_ ? EOF : 0;
    } else if (first == 'i') {
        if (!spelled("inf")) return failed_ ? EOF : 0;
        c = Next_Char();
        if (c != EOF && Lower(static_cast<char>(c)) == 'i') {
            if (!spelled("inity")) return failed_ ? EOF : 0;
        } else {
            Put_Back(c);
        }
    } else {
        bool hexadecimal = false, got_digit = false, got_dot = false, got_exponent = false;
        char exponent_char = 'e';
        bool more = true;
        if (c == '0') {
            more = take();
            if (more && Lower(static_cast<char>(c)) == 'x') {
                hexadecimal = true;
                exponent_char = 'p';
                more = take();
            } else {
                got_digit = true;
            }
        }
        while (more) {
            const char k = static_cast<char>(c);
            const char last = number_length_ > 0 ? Lower(number_[number_length_ - 1]) : '\0';
            if (Is_Digit(k) || (!got_exponent && hexadecimal && Is_Hex_Digit(k))) {
                got_digit = true;
            } else if (got_exponent && last == exponent_char && (k == '-' || k == '+')) {
                // The exponent's sign.
            } else if (got_digit && !got_exponent && Lower(k) == exponent_char) {
                got_exponent = got_dot = true;
            } else if (k == '.' && !got_dot) {
                got_dot = true;
            } else {
                Put_Back(c);
                break;
            }
            more = take();
        }
        if (failed_) return EOF;
        if (number_length_ == sign || (hexadecimal && number_length_ == sign + 2)) return 0;
    }
    if (failed_) return EOF;
    double v = 0.0;
    const char* start = number_.get();
    if (Text_To_Real(start, start + number_length_, &v) == start) return 0;
    *value = v;
    return 1;
}

int Number_Text_Reader::Read_Pair(double* first, double* second) {
    if (failed_) return EOF;
    if (in_memory_) {
        if (size_ - position_ < kFastRoom && !Refill() && failed_) return EOF;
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
    }
    // Values are kept only from conversions that met no read error.
    double a = *first;
    int result = Scan_Real(&a);
    if (result == 1) {
        const int c = Next_Char();
        if (c == ',') {
            double b = *second;
            if (Scan_Real(&b) == 1) {
                result = 2;
                if (!failed_) *second = b;
            }
        } else {
            Put_Back(c);
        }
    }
    if (failed_) return EOF;
    if (result >= 1) *first = a;
    return result;
}

int Number_Text_Reader::Read_Number(double* value) {
    if (failed_) return EOF;
    if (in_memory_) {
        if (size_ - position_ < kFastRoom && !Refill() && failed_) return EOF;
        size_t p = position_;
        double a = 0.0;
        if (Fast_Number(&p, &a)) {
            *value = a;
            position_ = p;
            return 1;
        }
    }
    double a = *value;
    const int result = Scan_Real(&a);
    if (failed_) return EOF;
    if (result == 1) *value = a;
    return result;
}

}  // namespace oskel
