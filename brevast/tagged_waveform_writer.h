// Writers of tagged waveform files: a header of brace-enclosed text tags
// and a data section of n records, each the in-phase and the quadrature
// code as little-endian 32-bit words, written unchanged. One writer puts
// every such file out, to a path or to any sink (support/file_stream.h).
#pragma once

#include <cstdint>

#include "support/file_stream.h"

namespace oskel {

// The most samples a file can describe: its byte count 8 n is a signed
// 32-bit number.
inline constexpr int32_t MAX_FILE_SAMPLES = 268435455;

// Marker segment lengths as the clipping tool's file carries them: all 0
// for mode 0; else an odd non-negative length is lowered by one (an even
// or negative one passes unchanged) and the third is what remains of n,
// pinned to the signed 32-bit range.
void Marker_Segments(int32_t mode, int32_t segment1, int32_t segment2, int32_t n, int32_t out[3]);

// What the clipping tool's file states beside its data: PAPR values in dB
// (written complex first, then in-phase, then quadrature), the sampling
// frequency in Hz, and the marker tags for each marker whose mode is 1
// (positive) or 2 (negative), with their three segment lengths.
struct Tagged_File_Tags {
    double papr_i, papr_q, papr_complex;
    double sampling_freq;
    int32_t marker1[3];
    int32_t marker1_mode;
    int32_t marker2[3];
    int32_t marker2_mode;
};

// The clipping tool's file. Returns 1 when the file cannot be created, a
// write or the close fails (the incomplete file is removed), or n lies
// outside 0 .. MAX_FILE_SAMPLES; 0 otherwise.
int32_t Write_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                            double papr_q, double papr_complex, double sampling_freq, int32_t n, int32_t marker1_s1,
                            int32_t marker1_s2, int32_t marker1_s3, int32_t marker1_mode, int32_t marker2_s1,
                            int32_t marker2_s2, int32_t marker2_s3, int32_t marker2_mode);

// Write_Waveform_File from the data section laid out already: n records
// of 8 bytes (the in-phase, then the quadrature code, little-endian).
// Same statuses and bytes.
int32_t Write_Waveform_Records(const char* path, const unsigned char* records, int32_t n, const Tagged_File_Tags& tags);

// The bytes of Write_Waveform_File into sink. False, writing nothing, when
// n lies outside 0 .. MAX_FILE_SAMPLES; write failures are the sink's to
// report.
bool Put_Waveform_Codes(Byte_Sink& sink, const int32_t* i_codes, const int32_t* q_codes, int32_t n,
                        const Tagged_File_Tags& tags);

// Put_Waveform_Codes from the data section laid out already, as for
// Write_Waveform_Records: the same bytes and the same refusal.
bool Put_Waveform_Records(Byte_Sink& sink, const unsigned char* records, int32_t n, const Tagged_File_Tags& tags);

// The variant without markers: another comment and a fixed-point
// sampling frequency. Same statuses.
int32_t Write_OFDM_Waveform_File(const char* path, const int32_t* i_codes, const int32_t* q_codes, double papr_i,
                                 double papr_q, double papr_complex, double sampling_freq, int32_t n);

}  // namespace oskel
