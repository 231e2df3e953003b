// Readers of the samples of a tagged waveform file, given by its path or
// as bytes in memory (a Tag_Source). Each data record holds
// two little-endian 32-bit words; a sample is the word's low 14 bits less
// 8192, as a real. Statuses: 0, or -1 when the file cannot be opened, a
// token is too long, or a data section is invalid (see below).
//
// A data section is invalid when its byte count is negative, not finite or
// beyond the signed 32-bit range, when it announces more bytes than the
// file holds, when it is not closed by "}", or when it is the second one:
// a file carries one waveform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskel {

struct Tag_Source;  // brevast/tag_scanner.h

inline constexpr uint32_t CODE_MASK = 0x3FFF;
inline constexpr int32_t CODE_OFFSET = 8192;

// Finds the data section and stores its sample count (byte count div 8)
// in *count; *count is left alone when the file has no (valid) count.
int32_t Read_Waveform_Length(const char* path, int32_t* count);
int32_t Read_Waveform_Length(const Tag_Source& source, int32_t* count);
// Read_Waveform_Length that also stores where the data section's first
// record lies, as a byte offset from the start of the file, in
// *data_offset (left alone when *count is).
int32_t Read_Waveform_Length(const Tag_Source& source, int32_t* count, long long* data_offset);

// The samples of count records laid out as a data section holds them, as
// Read_Waveform_Data converts them; for readers of a section in ranges.
void Unpack_Waveform_Records(const unsigned char* records, size_t count, double* i_values, double* q_values);

// Reads the samples into i_values / q_values, which hold capacity
// elements; *count receives the section's sample count. A section larger
// than the capacity is refused (-1) without writing. Samples announced but
// missing from a short file repeat the code last read for their component
// (0.0 when none was read), and the status is -1.
int32_t Read_Waveform_Data(const char* path, double* i_values, double* q_values, size_t capacity, int32_t* count);
int32_t Read_Waveform_Data(const Tag_Source& source, double* i_values, double* q_values, size_t capacity,
                           int32_t* count);

// Read_Waveform_Data that stores the section's records as the file holds
// them (8 bytes each; Unpack_Waveform_Records gives their samples) into
// records, which holds capacity of them. The same statuses; after a short
// file (-1) the records beyond those read are unspecified.
int32_t Read_Waveform_Records(const char* path, unsigned char* records, size_t capacity, int32_t* count);

// Reads exactly wanted samples (wanted > 0, else -1 without opening):
// fewer stored samples are repeated periodically; more are read up to
// wanted and the rest of the section is skipped before its "}" is checked.
// A file that yields no sample at all (no data section, or an empty one)
// fills all wanted elements with 0.0 and returns -1.
int32_t Read_Waveform_Data_To_Length(const char* path, double* i_values, double* q_values, int32_t wanted);
int32_t Read_Waveform_Data_To_Length(const Tag_Source& source, double* i_values, double* q_values, int32_t wanted);

}  // namespace oskel
