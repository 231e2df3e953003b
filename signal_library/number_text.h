// Fast number text for the plain sample files, with exactly the results of
// the C library's conversions in the C locale: printf's "%W.Pe" and "%W.Pf"
// for writing, and scanf's "%le" for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "heap_array.h"

namespace oskel {

// Writes value as printf's "%<width>.<precision>e" (or "f" when fixed) into
// out, which has room for at least 400 characters; returns the length.
size_t Format_Real(double value, int precision, int width, bool fixed, char* out);

// Reads numbers from a whole file as fscanf with "%le" conversions reads
// them. Plain decimal numbers are parsed in memory; at the first text that
// is not one, the reader hands the rest of the file to fscanf itself, so
// every input gives exactly the results of the stream conversions.
class Number_Text_Reader {
public:
    // The caller keeps the numeric locale at "C" while the reader is used.
    explicit Number_Text_Reader(std::FILE* stream);
    Number_Text_Reader(const Number_Text_Reader&) = delete;
    Number_Text_Reader& operator=(const Number_Text_Reader&) = delete;
    ~Number_Text_Reader();

    // One "%le,%le" conversion; returns what fscanf would return (2 for a
    // pair; 1, 0 or EOF otherwise), storing the values converted.
    int Read_Pair(double* first, double* second);
    // One "%le" (that is "%lf") conversion.
    int Read_Number(double* value);

private:
    bool Fast_Number(size_t* position, double* value) const;
    void Hand_Over();

    std::FILE* stream_;
    Heap_Array<char> text_;
    size_t size_ = 0;
    size_t position_ = 0;
    bool in_memory_ = false;
    std::FILE* rest_ = nullptr;  // fscanf's view of the text from position_ on
};

}  // namespace oskel
