// Header-less files of single real values: text (one value per line) and
// raw (consecutive little-endian binary64 values). Each call opens, works
// and closes. Writers return 1 when the file cannot be created or a write
// or the close fails (nothing is then written: an earlier file of that name
// stays as it was); raw readers return 1 when the file cannot be opened,
// text readers -1 when it cannot be opened or a read fails part-way (values
// already stored stay); 0 otherwise.
// Readers that take a count store into element k the value read for it, or,
// when nothing could be read there, the value last read (0.0 before any).
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskel {

// Writes n values as "%16.15lf\n" lines. n <= 0 creates an empty file.
int32_t Write_Real_Text_File(const char* path, const double* values, int32_t n);

// Reads lines of at most 127 characters (longer lines are taken in pieces
// of 127) and converts each piece as atof does, into values[0 ...].
// At most capacity values are stored; *stored receives how many were.
// Returns -1 when the file cannot be opened (*stored untouched) or a read
// fails, and -2 when the file holds more pieces than capacity (the first
// capacity values are stored).
int32_t Read_Real_Text_Lines(const char* path, double* values, size_t capacity, size_t* stored);

// Reads n white-space separated numbers ("%lf").
int32_t Read_Real_Text_File(const char* path, double* values, uint32_t n);

int32_t Write_Real_Binary_File(const char* path, const double* values, int32_t n);
int32_t Read_Real_Binary_File(const char* path, double* values, int32_t n);

}  // namespace oskel
