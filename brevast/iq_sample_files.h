// Header-less I/Q files: text pairs ("I,Q" per line) and raw pairs
// (interleaved little-endian binary64, 16 bytes per sample). Statuses as for
// the single-column files: writers 1 on a failed create, write or close
// (an earlier file of that name then stays as it was), raw reader 1 when the
// file cannot be opened, text readers -1 when it cannot be opened or a read
// fails part-way, 0 otherwise.
#pragma once

#include <cstdint>

#include "support/file_stream.h"
#include "support/heap_array.h"

namespace oskel {

// One "%15.10le,%15.10le\n" line per sample.
int32_t Write_IQ_Text_File(const char* path, const double* i_values, const double* q_values, int32_t n);
// The same lines into any sink: the one writer of text I/Q pairs.
void Put_IQ_Text(Byte_Sink& sink, const double* i_values, const double* q_values, size_t n);

// Converts n pairs with "%le,%le". An element for which no pair converts
// repeats the value last converted (0.0 when none has been).
int32_t Read_IQ_Text_File(const char* path, double* i_values, double* q_values, uint32_t n);
// The same, and *converted receives how many leading elements came from a
// pair that converted (so a text that changed since it was counted shows).
int32_t Read_IQ_Text_Pairs(const char* path, double* i_values, double* q_values, uint32_t n, uint32_t* converted);

// Counts the pairs that convert, from the start of the file up to the first
// text that is not a pair or the end of the file. *count is written on 0
// only.
int32_t Count_IQ_Text_Pairs(const char* path, int32_t* count);

// Count_IQ_Text_Pairs, same statuses and count, that also keeps the values
// of the pairs it counts, I in i_kept and Q in q_kept (*count reals each,
// or more when memory for the cut to size was lacking), when the file is a
// regular one and the arrays can grow; otherwise both are left empty and
// the values must be read again.
int32_t Count_IQ_Text_Pairs_Keeping(const char* path, Heap_Array<double>* i_kept, Heap_Array<double>* q_kept,
                                    int32_t* count);

int32_t Write_IQ_Binary_File(const char* path, const double* i_values, const double* q_values, int32_t n);

// Reads n pairs; an element past the end of the file receives the value last
// read into the one temporary shared by both arrays (0.0 before any).
int32_t Read_IQ_Binary_File(const char* path, double* i_values, double* q_values, int32_t n);

}  // namespace oskel
