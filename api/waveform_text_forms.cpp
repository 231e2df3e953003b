// Text waveforms in the layouts other tools write beyond I/Q pairs: one
// complex number a line ("(0.5+0.25j)", "0.5+0.25i"), a time column
// before I and Q, and the two rows of a (2, N) array.
#include <cmath>
#include <cstring>

#include "api/waveform_io_internal.h"

namespace oskel::api::detail {

namespace {

using Byte = unsigned char;

// A real without a sign of its own: the sign stands before it, apart.
Text_Number Parse_Unsigned(const Byte*& p, const Byte* end, double* value) {
    if (p != end && (*p == '+' || *p == '-')) return Text_Number::Missing;
    return Parse_Text_Real(p, end, value);
}

// One complex number: [(] re [+-] im (i|j) [)], blanks allowed around the
// sign and inside the parentheses; a lone "im(i|j)" has no real part.
Text_Number Parse_Complex(const Byte* p, const Byte* end, double* re, double* im) {
    const bool paren = p != end && *p == '(';
    if (paren) p = Skip_Text_Blanks(p + 1, end);
    double first = 0.0;
    Text_Number n = Parse_Text_Real(p, end, &first);
    if (n != Text_Number::Ok) return n;
    if (p != end && (*p == 'i' || *p == 'j')) {
        ++p;
        *re = 0.0;
        *im = first;
    } else {
        p = Skip_Text_Blanks(p, end);
        if (p == end || (*p != '+' && *p != '-')) return Text_Number::Missing;
        const double sign = *p == '-' ? -1.0 : 1.0;
        p = Skip_Text_Blanks(p + 1, end);
        double second = 0.0;
        n = Parse_Unsigned(p, end, &second);
        if (n != Text_Number::Ok) return n;
        if (p == end || (*p != 'i' && *p != 'j')) return Text_Number::Missing;
        ++p;
        *re = first;
        *im = sign * second;
    }
    p = Skip_Text_Blanks(p, end);
    if (paren) {
        if (p == end || *p != ')') return Text_Number::Missing;
        p = Skip_Text_Blanks(p + 1, end);
    }
    return p == end ? Text_Number::Ok : Text_Number::Missing;
}

// Reals separated by blanks, or by one comma or semicolon with blanks
// around it, appended to values.
Text_Number Parse_Row(const Byte* p, const Byte* end, std::vector<double>* values) {
    p = Skip_Text_Blanks(p, end);
    for (;;) {
        double v = 0.0;
        const Text_Number n = Parse_Text_Real(p, end, &v);
        if (n != Text_Number::Ok) return n;
        values->push_back(v);
        const Byte* after = p;
        p = Skip_Text_Blanks(p, end);
        if (p == end) return Text_Number::Ok;
        bool separated = p != after;
        if (*p == ',' || *p == ';') {
            p = Skip_Text_Blanks(p + 1, end);
            separated = true;
        }
        if (!separated) return Text_Number::Missing;
    }
}

// The lines of a text, each without its end, its "#" comment and the
// blanks around what remains.
class Lines {
public:
    Lines(const Byte* data, size_t size) : line_(data), end_(data + size) {}
    // The next line with text; false at the end.
    bool Next(const Byte** text, const Byte** text_end) {
        while (line_ < end_) {
            ++number_;
            const auto* newline = static_cast<const Byte*>(std::memchr(line_, '\n', static_cast<size_t>(end_ - line_)));
            const Byte* line_end = newline != nullptr ? newline : end_;
            const Byte* first = line_;
            line_ = newline != nullptr ? newline + 1 : end_;
            const Byte* last = line_end;
            if (const auto* hash =
                    static_cast<const Byte*>(std::memchr(first, '#', static_cast<size_t>(last - first)))) {
                last = hash;
            }
            while (last != first && Is_Text_Blank(last[-1])) --last;
            first = Skip_Text_Blanks(first, last);
            if (first == last) continue;
            *text = first;
            *text_end = last;
            return true;
        }
        return false;
    }
    size_t number() const { return number_; }

private:
    const Byte* line_;
    const Byte* end_;
    size_t number_ = 0;
};

enum class Layout { Pairs, Complex, Rows };

Error Line_Error(const std::string& name, size_t line, const Byte* text, const Byte* text_end,
                 const std::string& problem) {
    Error e = Make_Error(Error_Kind::Format, name + " line " + std::to_string(line) + ": \"" +
                                                 Shown_Text(text, text_end) + "\" " + problem);
    e.path = name;
    return e;
}

const char* kLayouts =
    "read are I/Q pairs, one complex number a line, t, I, Q on three lines or more, or the two rows of a (2, N) "
    "array with N > 3";

// A bad line in a layout that allow_partial may cut short: the samples
// before it are kept, with a warning.
Error Bad_Line(const std::string& name, size_t line, const Byte* text, const Byte* text_end, Text_Number n,
               const std::string& problem, bool allow_partial, size_t kept, Warnings* warnings) {
    if (n == Text_Number::Not_Finite) {
        return Line_Error(name, line, text, text_end, "holds a value that is not a finite number");
    }
    if (!allow_partial) return Line_Error(name, line, text, text_end, problem);
    if (warnings != nullptr) {
        warnings->push_back(name + " line " + std::to_string(line) + ": \"" + Shown_Text(text, text_end) + "\" " +
                            problem + "; kept the " + std::to_string(kept) +
                            " samples before it and ignored the rest");
    }
    return {};
}

Error Read_Complex_Lines(const std::string& name, Lines lines, const Byte* text, const Byte* text_end,
                         bool allow_partial, Waveform* out, Warnings* warnings) {
    do {
        double re = 0.0, im = 0.0;
        const Text_Number n = Parse_Complex(text, text_end, &re, &im);
        if (n != Text_Number::Ok) {
            return Bad_Line(name, lines.number(), text, text_end, n,
                            "is not a complex number (such as (0.5+0.25j) or 0.5+0.25i) as the lines before it",
                            allow_partial, out->i.size(), warnings);
        }
        out->i.push_back(re);
        out->q.push_back(im);
    } while (lines.Next(&text, &text_end));
    return {};
}

// The sampling frequency of a rising time column whose steps agree with
// their mean to 1 % (what text rounding of the times leaves); 0 otherwise.
double Rate_Of(const std::vector<double>& t) {
    if (t.size() < 2) return 0.0;
    const double mean = (t.back() - t.front()) / static_cast<double>(t.size() - 1);
    if (!(mean > 0.0) || !std::isfinite(mean)) return 0.0;
    for (size_t k = 1; k < t.size(); ++k) {
        if (std::fabs(t[k] - t[k - 1] - mean) > 0.01 * mean) return 0.0;
    }
    const double rate = 1.0 / mean;
    return std::isfinite(rate) ? rate : 0.0;
}

// Lines of numbers, each as many as the first: two lines of N > 3 are the
// rows of a (2, N) array, three lines or more of three are t, I, Q.
Error Read_Number_Lines(const std::string& name, Lines lines, const Byte* text, const Byte* text_end, size_t columns,
                        bool allow_partial, Waveform* out, Warnings* warnings) {
    const size_t first_line = lines.number();
    const Byte* const first_text = text;
    const Byte* const first_end = text_end;
    std::vector<double> values;
    std::vector<double> row;
    size_t rows = 0;
    size_t fall_line = 0;  // the first line whose first number does not rise
    const Byte* fall_text = nullptr;
    const Byte* fall_end = nullptr;
    do {
        row.clear();
        const Text_Number n = Parse_Row(text, text_end, &row);
        if (n != Text_Number::Ok || row.size() != columns) {
            const std::string problem = "does not hold " + std::to_string(columns) +
                                        " numbers as the first line of numbers (line " + std::to_string(first_line) +
                                        ") does";
            if (columns != 3) return Bad_Line(name, lines.number(), text, text_end, n, problem, false, rows, warnings);
            if (Error e = Bad_Line(name, lines.number(), text, text_end, n, problem, allow_partial, rows, warnings)) {
                return e;
            }
            break;
        }
        if (columns == 3 && rows > 0 && fall_line == 0 && !(row[0] > values[values.size() - 3])) {
            fall_line = lines.number();
            fall_text = text;
            fall_end = text_end;
        }
        values.insert(values.end(), row.begin(), row.end());
        ++rows;
    } while (lines.Next(&text, &text_end));

    if (columns > 3 && rows == 2) {
        out->i.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(columns));
        out->q.assign(values.begin() + static_cast<std::ptrdiff_t>(columns), values.end());
        return {};
    }
    if (columns != 3 || rows < 3) {
        std::string problem = "holds " + std::to_string(columns) + " numbers";
        if (columns == 3 && rows == 2) {
            problem += " on each of two lines, which may be a (2, 3) array or two t, I, Q lines";
        } else {
            problem += " on " + std::to_string(rows) + (rows == 1 ? " line" : " lines");
        }
        return Line_Error(name, first_line, first_text, first_end, problem + ": " + kLayouts);
    }
    if (fall_line != 0) {
        return Line_Error(name, fall_line, fall_text, fall_end,
                          "has a time (the first of three numbers, read as t, I, Q) that does not rise above the "
                          "line before's");
    }
    std::vector<double> t(rows);
    out->i.resize(rows);
    out->q.resize(rows);
    for (size_t k = 0; k < rows; ++k) {
        t[k] = values[3 * k];
        out->i[k] = values[3 * k + 1];
        out->q[k] = values[3 * k + 2];
    }
    out->sampling_freq = Rate_Of(t);
    if (out->sampling_freq == 0.0 && warnings != nullptr) {
        warnings->push_back(name + ": the time column's steps are uneven; it gives no sampling frequency");
    }
    return {};
}

}  // namespace

namespace {

// The first line with numbers, past header lines: what it starts (Pairs
// when it is a pair, or a line the pair reader reports), with its text.
Layout First_Layout(Lines& lines, const Byte** text, const Byte** text_end, size_t* columns) {
    while (lines.Next(text, text_end)) {
        double re = 0.0, im = 0.0;
        if (Parse_Complex(*text, *text_end, &re, &im) == Text_Number::Ok) return Layout::Complex;
        std::vector<double> row;
        const Text_Number n = Parse_Row(*text, *text_end, &row);
        if (n == Text_Number::Missing && row.empty() && Is_Text_Header(*text, *text_end)) continue;
        if (n != Text_Number::Ok || row.size() < 3) return Layout::Pairs;
        *columns = row.size();
        return Layout::Rows;
    }
    return Layout::Pairs;
}

}  // namespace

bool Is_Text_Form(const unsigned char* data, size_t size) {
    Lines lines(data, size);
    const Byte* text = nullptr;
    const Byte* text_end = nullptr;
    size_t columns = 0;
    return First_Layout(lines, &text, &text_end, &columns) != Layout::Pairs;
}

Error Read_Text_Forms(const std::string& name, const unsigned char* data, size_t size, bool allow_partial,
                      Waveform* out, Warnings* warnings, bool* handled) {
    *handled = false;
    Lines lines(data, size);
    const Byte* text = nullptr;
    const Byte* text_end = nullptr;
    size_t columns = 0;
    switch (First_Layout(lines, &text, &text_end, &columns)) {
        case Layout::Pairs: return {};
        case Layout::Complex:
            *handled = true;
            return Read_Complex_Lines(name, lines, text, text_end, allow_partial, out, warnings);
        case Layout::Rows:
            *handled = true;
            return Read_Number_Lines(name, lines, text, text_end, columns, allow_partial, out, warnings);
    }
    return {};
}

}  // namespace oskel::api::detail
