// Text I/Q files: one pair a line, read leniently in their layout and
// strictly in their numbers, written as the clipping export writes them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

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

namespace {

// The lines of a text input, one at a time, with what they have added up to.
class Text_Lines {
public:
    Text_Lines(const std::string& name, bool allow_partial, Waveform* out, Warnings* warnings)
        : name_(name), allow_partial_(allow_partial), out_(out), warnings_(warnings) {}

    // One line without its end; false when reading stops here (error()
    // then tells whether it failed).
    bool Take(const Byte* line, const Byte* line_end);
    // A line too long to be a pair: it stops the reading as one would.
    bool Too_Long(const Byte* line, const Byte* line_end);
    Error error() const { return error_; }

private:
    bool Stop(const Byte* text, const Byte* text_end, std::string problem, bool may_keep);

    const std::string& name_;
    const bool allow_partial_;
    Waveform* const out_;
    Warnings* const warnings_;
    size_t line_number_ = 0;
    bool content_seen_ = false;
    Error error_;
};

bool Text_Lines::Take(const Byte* line, const Byte* line_end) {
    ++line_number_;
    const Byte* text_end = line_end;
    if (const auto* hash = static_cast<const Byte*>(std::memchr(line, '#', static_cast<size_t>(text_end - line)))) {
        text_end = hash;
    }
    while (text_end != line && Is_Blank(text_end[-1])) --text_end;
    const Byte* text = Skip_Blanks(line, text_end);
    if (text == text_end) return true;
    double i_value = 0.0, q_value = 0.0;
    const Number n = Parse_Pair(text, text_end, &i_value, &q_value);
    if (n == Number::Ok) {
        out_->i.push_back(i_value);
        out_->q.push_back(q_value);
        content_seen_ = true;
        return true;
    }
    // Any number of header lines may come before the first pair.
    if (!content_seen_ && n == Number::Missing && Looks_Like_Header(text, text_end)) return true;
    return Stop(text, text_end,
                n == Number::Not_Finite
                    ? "holds a value that is not a finite number"
                    : "is not an I/Q pair (two numbers separated by a comma, semicolon, blanks or a tab)",
                n != Number::Not_Finite);
}

bool Text_Lines::Too_Long(const Byte* line, const Byte* line_end) {
    ++line_number_;
    return Stop(line, line_end, "is longer than the " + std::to_string(TEXT_LINE_LIMIT) + " bytes a line may take",
                true);
}

bool Text_Lines::Stop(const Byte* text, const Byte* text_end, std::string problem, bool may_keep) {
    bool binary = false;
    const std::string shown = Shown_Text(text, text_end, &binary);
    const std::string where = name_ + " line " + std::to_string(line_number_) + ": \"" + shown + "\" ";
    if (allow_partial_ && may_keep) {
        if (warnings_ != nullptr) {
            warnings_->push_back(where + problem + "; kept the " + std::to_string(out_->i.size()) +
                                 " pairs before it and ignored the rest");
        }
        return false;
    }
    if (binary) problem += "; the file looks binary: name its format (int16, float32 or npy)";
    error_ = Make_Error(Error_Kind::Format, where + problem);
    error_.path = name_;
    return false;
}

}  // namespace

Error Read_Text(const std::string& name, Byte_Source& in, bool allow_partial, Waveform* out, Warnings* warnings) {
    // The other layouts (complex numbers, a time column, a (2, N) array)
    // show in the first line with numbers; they are read whole.
    std::span<const unsigned char> first = in.Peek(Byte_Source::kPeekLimit);
    const bool whole = first.size() < Byte_Source::kPeekLimit ||
                       (in.Remaining() >= 0 && static_cast<unsigned long long>(in.Remaining()) <= first.size());
    if (!whole) {
        // Only complete lines tell: a peek that ends inside a line drops it.
        size_t complete = first.size();
        while (complete > 0 && first[complete - 1] != '\n') --complete;
        first = first.first(complete);
    }
    if (Is_Text_Form(first.data(), first.size())) {
        std::vector<unsigned char> bytes;
        if (Error e = Read_Rest(name, in, &bytes)) return e;
        bool handled = false;
        return Read_Text_Forms(name, bytes.data(), bytes.size(), allow_partial, out, warnings, &handled);
    }
    Text_Lines lines(name, allow_partial, out, warnings);
    // Lines are taken from a buffer of bounded size; the part line at its
    // end moves to the front before the next read.
    // It starts no larger than the source (or a small block for a stream)
    // and grows up to the line limit while a line does not fit.
    const long long remaining = in.Remaining();
    constexpr size_t kFirstBlock = 64 * 1024;
    size_t capacity = remaining >= 0 && static_cast<unsigned long long>(remaining) < TEXT_LINE_LIMIT
                          ? static_cast<size_t>(remaining) + 1
                          : remaining < 0 ? kFirstBlock : TEXT_LINE_LIMIT;
    auto buffer = std::make_unique_for_overwrite<Byte[]>(capacity);
    size_t held = 0;
    bool at_end = false;
    while (!at_end) {
        if (held == capacity) {
            const size_t larger = std::min(2 * capacity, TEXT_LINE_LIMIT);
            auto grown = std::make_unique_for_overwrite<Byte[]>(larger);
            std::memcpy(grown.get(), buffer.get(), held);
            buffer = std::move(grown);
            capacity = larger;
        }
        const size_t got = in.Read(buffer.get() + held, capacity - held);
        if (in.error() != 0) return File_Error(name, in.error());
        at_end = held + got < capacity;
        held += got;
        const Byte* line = buffer.get();
        const Byte* const end = buffer.get() + held;
        while (line < end) {
            const auto* newline = static_cast<const Byte*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
            if (newline == nullptr && !at_end) break;
            const Byte* line_end = newline != nullptr ? newline : end;
            if (!lines.Take(line, line_end)) return lines.error();
            line = newline != nullptr ? newline + 1 : end;
        }
        if (line == buffer.get() && held == TEXT_LINE_LIMIT) {
            lines.Too_Long(line, line + 60);
            return lines.error();
        }
        held = static_cast<size_t>(end - line);
        std::memmove(buffer.get(), line, held);
    }
    return {};
}

void Write_Text(Output_File& out, std::span<const double> i, std::span<const double> q) {
    // The export's own text writer, into the output file.
    Put_IQ_Text(out, i.data(), q.data(), i.size());
}

}  // namespace oskel::api::detail
