// Writers of tagged waveform files: a header of brace-enclosed text tags
// and a data section of n records, each the in-phase and the quadrature
// code as little-endian 32-bit words, written unchanged.
#pragma once

#include <cstdint>

namespace oskel {

// The most samples a file can describe: its byte count 8 n is a signed
// 32-bit number.
inline constexpr int32_t MAX_FILE_SAMPLES = 268435455;

// The clipping tool's file, with PAPR values in dB (written complex first,
// then in-phase, then quadrature), the sampling frequency in Hz, and the
// marker tags for each marker whose mode is 1 (positive) or 2 (negative).
// Returns 1 when the file cannot be created, a write or the close fails
// (the incomplete file is removed), or n lies outside 0 .. MAX_FILE_SAMPLES;
// 0 otherwise.
int32_t Write_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                            double papr_q, double papr_complex, double sampling_freq, int32_t n, int32_t marker1_s1,
                            int32_t marker1_s2, int32_t marker1_s3, int32_t marker1_mode, int32_t marker2_s1,
                            int32_t marker2_s2, int32_t marker2_s3, int32_t marker2_mode);

// Write_Waveform_File from the data section laid out already: n records
// of 8 bytes (the in-phase, then the quadrature code, little-endian), the
// marker segment lengths three per marker. Same statuses and bytes.
int32_t Write_Waveform_Records(const char* path, const unsigned char* records, double papr_i, double papr_q,
                               double papr_complex, double sampling_freq, int32_t n, const int32_t marker1[3],
                               int32_t marker1_mode, const int32_t marker2[3], int32_t marker2_mode);

// The variant without markers: another comment and a fixed-point
// sampling frequency. Same statuses.
int32_t Write_OFDM_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                                 double papr_q, double papr_complex, double sampling_freq, int32_t n);

}  // namespace oskel
