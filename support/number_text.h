// Fast number text for the plain sample files and the tagged file headers,
// with exactly the results of the C library's conversions in the C locale:
// printf's "%W.Pe" and "%W.Pf" for writing, strtod and scanf's "%le" for
// reading. None of it calls a conversion of the C library, so the text is
// the same under any process locale, on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/file_stream.h"
#include "support/heap_array.h"

namespace oskel {

// Room Format_Real needs in its output.
inline constexpr size_t REAL_TEXT_CAPACITY = 400;

// Writes value as printf's "%<width>.<precision>e" (or "f" when fixed) into
// out, which has room for REAL_TEXT_CAPACITY characters; returns the length.
// Returns 0, writing nothing, when the text would not fit (a precision or
// width of hundreds, or the fixed form of a huge value).
size_t Format_Real(double value, int precision, int width, bool fixed, char* out);

// Collects formatted text into blocks and hands each full block to a sink.
class Text_Block_Writer {
public:
    explicit Text_Block_Writer(Byte_Sink& file) : file_(file) {}
    // As printf's "%<width>.<precision>e" (or "f" when fixed).
    // A value whose text does not fit fails the file.
    void Real(double value, int precision, int width, bool fixed) {
        Make_Room(REAL_TEXT_CAPACITY);
        const size_t length = Format_Real(value, precision, width, fixed, block_ + used_);
        file_.Note(length > 0);
        used_ += length;
    }
    void Char(char c) {
        Make_Room(1);
        block_[used_++] = c;
    }
    // Writes what is collected; call before the file is finished.
    void Flush() {
        file_.Write(block_, used_);
        used_ = 0;
    }

private:
    void Make_Room(size_t bytes) {
        if (used_ + bytes > sizeof block_) Flush();
    }

    Byte_Sink& file_;
    char block_[64 * 1024];
    size_t used_ = 0;
};

// A number at text, without leading blanks, in the forms "%le" reads:
// [+-] then decimal digits [. digits] [(e|E) [+-] digits], or 0x and hex
// digits [. digits] [(p|P) [+-] digits], or "inf", "infinity" or "nan" in
// any case. The text runs to end, where a NUL stands, and the number must
// be followed by a character that cannot continue it for scanf. Returns
// the end of the number and its value in *value exactly as strtod gives it
// in the C locale, whatever the process locale; nullptr, writing nothing,
// for any other text (a number cut short, "nan(...)", a value out of
// range), which the caller then hands to Text_To_Real or the reader's
// full scan.
const char* Parse_Real_Text(const char* text, const char* end, double* value);

// strtod in the C locale over [text, end): skips leading white space,
// converts the longest prefix that is a number (decimal, hexadecimal, "inf",
// "infinity", "nan" and "nan(chars)", whose payload is the C library's),
// and returns its end with the value in *value; an overflow gives +-inf, an
// underflow below the least denormal +-0. Returns text, with *value 0, when
// no number starts there.
const char* Text_To_Real(const char* text, const char* end, double* value);

// Reads numbers from a file as fscanf with "%le" conversions reads them in
// the C locale, whatever the process locale. Plain numbers are parsed in
// memory (Parse_Real_Text); any other text goes through a scan that takes
// and consumes characters as the C library's scanf does (a number cut short
// such as "1e+" converts what strtod converts of it; text that is none is
// consumed as far as it was read), so every input gives the results of the
// stream conversions. A read error is no end of text: the reader then
// reports EOF for every later conversion and failed() turns true, so that
// no value is taken from a stream left part-way.
class Number_Text_Reader {
public:
    // The bytes of text held in memory at once (a regular file's text goes
    // through them in turn, so a file of any size costs this much).
    static constexpr size_t kWindowBytes = size_t{1} << 20;
    struct Window {
        size_t bytes;
    };

    // A regular file is read through memory, a window at a time; any other
    // stream byte by byte.
    explicit Number_Text_Reader(std::FILE* stream);
    // The same through a window of the given size (at least 1 byte).
    Number_Text_Reader(std::FILE* stream, Window window);
    // Reads `bytes` bytes of stream through memory (fewer when it ends
    // first).
    Number_Text_Reader(std::FILE* stream, size_t bytes);
    Number_Text_Reader(const Number_Text_Reader&) = delete;
    Number_Text_Reader& operator=(const Number_Text_Reader&) = delete;
    ~Number_Text_Reader();

    // One "%le,%le" conversion; returns what fscanf would return (2 for a
    // pair; 1, 0 or EOF otherwise), storing the values converted.
    int Read_Pair(double* first, double* second);
    // One "%le" (that is "%lf") conversion.
    int Read_Number(double* value);
    // True once reading the text failed: results are then not the file's.
    bool failed() const { return failed_; }

private:
    void Load(size_t bytes, size_t window);
    // Moves the bytes not yet read to the window's front and reads more of
    // the stream after them; false when none came (the text's end, or a
    // read error, which sets failed_).
    bool Refill();
    bool Fast_Number(size_t* position, double* value) const;
    // The next byte of the text, or EOF at its end (or on a read error,
    // which sets failed_); Put_Back returns the last one read.
    int Next_Char();
    void Put_Back(int c);
    // One "%le" conversion: 1 with the value, 0 for text that is no number,
    // EOF when the text ends (or fails) before one starts.
    int Scan_Real(double* value);
    bool Keep_Char(int c);

    std::FILE* stream_;
    Heap_Array<char> text_;  // the window, and a NUL after its text
    size_t window_ = 0;      // the most bytes of text it holds
    size_t left_ = 0;        // bytes of the stream still to be read into it
    size_t size_ = 0;
    size_t position_ = 0;
    bool in_memory_ = false;
    bool failed_ = false;
    Heap_Array<char> number_;  // the characters of one scanned number
    size_t number_length_ = 0;
};

}  // namespace oskel
