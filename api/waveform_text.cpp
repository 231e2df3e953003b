// Text I/Q files: one pair a line, read leniently in their layout and
// strictly in their numbers, written as the clipping export writes them.
#include <charconv>
#include <cmath>
#include <cstring>

#include "api/waveform_io_internal.h"
#include "brevast/iq_sample_files.h"

namespace oskel::api::detail {

namespace {

using Byte = unsigned char;

bool Is_Blank(Byte c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

const Byte* Skip_Blanks(const Byte* p, const Byte* end) {
    while (p != end && Is_Blank(*p)) ++p;
    return p;
}

enum class Number { Ok, Missing, Not_Finite };

// One real at p: [+-] and what from_chars takes in its general form, which
// is exact and independent of the process locale.
Number Parse_Real(const Byte*& p, const Byte* end, double* value) {
    const Byte* start = p;
    if (start != end && *start == '+') ++start;
    if (start != end && (*start == '+' || *start == '-') && start != p) return Number::Missing;
    const auto* first = reinterpret_cast<const char*>(start);
    const auto* last = reinterpret_cast<const char*>(end);
    const std::from_chars_result r = std::from_chars(first, last, *value, std::chars_format::general);
    if (r.ptr == first) return Number::Missing;
    if (r.ec == std::errc::result_out_of_range) return Number::Not_Finite;
    if (r.ec != std::errc()) return Number::Missing;
    p = reinterpret_cast<const Byte*>(r.ptr);
    return std::isfinite(*value) ? Number::Ok : Number::Not_Finite;
}

// A line (without its end and comment) as two reals separated by a comma,
// a semicolon, or blanks.
Number Parse_Pair(const Byte* p, const Byte* end, double* first, double* second) {
    p = Skip_Blanks(p, end);
    Number n = Parse_Real(p, end, first);
    if (n != Number::Ok) return n;
    const Byte* after = p;
    p = Skip_Blanks(p, end);
    bool separated = p != after;
    if (p != end && (*p == ',' || *p == ';')) {
        ++p;
        separated = true;
        p = Skip_Blanks(p, end);
    }
    if (!separated) return Number::Missing;
    n = Parse_Real(p, end, second);
    if (n != Number::Ok) return n;
    p = Skip_Blanks(p, end);
    return p == end ? Number::Ok : Number::Missing;
}

// A header line names its columns: printable text with a letter in it that
// does not begin with a number.
bool Looks_Like_Header(const Byte* p, const Byte* end) {
    bool letter = false;
    for (const Byte* c = p; c != end; ++c) {
        if ((*c < 0x20 && *c != '\t') || *c == 0x7F) return false;
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) letter = true;
    }
    double ignored = 0.0;
    const Byte* q = Skip_Blanks(p, end);
    return letter && Parse_Real(q, end, &ignored) == Number::Missing;
}

}  // namespace

Text_Number Parse_Text_Real(const unsigned char*& p, const unsigned char* end, double* value) {
    const Number n = Parse_Real(p, end, value);
    return n == Number::Ok ? Text_Number::Ok : n == Number::Missing ? Text_Number::Missing : Text_Number::Not_Finite;
}

bool Is_Text_Header(const unsigned char* p, const unsigned char* end) { return Looks_Like_Header(p, end); }

bool Is_Text_Blank(unsigned char c) { return Is_Blank(c); }

const unsigned char* Skip_Text_Blanks(const unsigned char* p, const unsigned char* end) { return Skip_Blanks(p, end); }

Error Read_Text(const std::string& name, const unsigned char* data, size_t size, bool allow_partial, Waveform* out,
                Warnings* warnings) {
    bool handled = false;
    if (Error e = Read_Text_Forms(name, data, size, allow_partial, out, warnings, &handled); e || handled) return e;
    size_t lines = 0;
    for (const void* p = data;
         (p = std::memchr(p, '\n', size - static_cast<size_t>(static_cast<const Byte*>(p) - data))) != nullptr;) {
        ++lines;
        p = static_cast<const Byte*>(p) + 1;
    }
    out->i.reserve(lines + 1);
    out->q.reserve(lines + 1);

    const Byte* const end = data + size;
    const Byte* line = data;
    size_t line_number = 0;
    bool content_seen = false;
    while (line < end) {
        ++line_number;
        const auto* newline = static_cast<const Byte*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const Byte* line_end = newline != nullptr ? newline : end;
        const Byte* next = newline != nullptr ? newline + 1 : end;
        const Byte* text_end = line_end;
        if (const auto* hash = static_cast<const Byte*>(std::memchr(line, '#', static_cast<size_t>(text_end - line)))) {
            text_end = hash;
        }
        while (text_end != line && Is_Blank(text_end[-1])) --text_end;
        const Byte* text = Skip_Blanks(line, text_end);
        if (text == text_end) {
            line = next;
            continue;
        }
        double i_value = 0.0, q_value = 0.0;
        const Number n = Parse_Pair(text, text_end, &i_value, &q_value);
        if (n == Number::Ok) {
            out->i.push_back(i_value);
            out->q.push_back(q_value);
            content_seen = true;
            line = next;
            continue;
        }
        if (!content_seen && n == Number::Missing && Looks_Like_Header(text, text_end)) {
            line = next;
            continue;
        }
        bool binary = false;
        const std::string shown = Shown_Text(text, text_end, &binary);
        std::string problem = n == Number::Not_Finite
                                  ? "holds a value that is not a finite number"
                                  : "is not an I/Q pair (two numbers separated by a comma, semicolon, blanks or a tab)";
        const std::string where = name + " line " + std::to_string(line_number) + ": \"" + shown + "\" ";
        if (allow_partial && n != Number::Not_Finite) {
            if (warnings != nullptr) {
                warnings->push_back(where + problem + "; kept the " + std::to_string(out->i.size()) +
                                    " pairs before it and ignored the rest");
            }
            return {};
        }
        if (binary) problem += "; the file looks binary: name its format (int16, float32 or npy)";
        Error e = Make_Error(Error_Kind::Format, where + problem);
        e.path = name;
        return e;
    }
    return {};
}

void Write_Text(Output_File& out, std::span<const double> i, std::span<const double> q) {
    // The export's own text writer, into the output file.
    Put_IQ_Text(out, i.data(), q.data(), i.size());
}

}  // namespace oskel::api::detail
