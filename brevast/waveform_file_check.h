// Header readers of the file check: the two marker tags and the sampling
// frequency of a tagged waveform file, given by its path or as bytes in
// memory. Both stop at the data section and
// return 0, or -1 when the file cannot be opened or a token was too long.
#pragma once

#include <cstdint>

namespace oskel {

struct Tag_Source;  // brevast/tag_scanner.h

struct Marker_Report {
    int32_t segment1;
    int32_t segment2;
    int32_t segment3;
    int32_t polarity;  // 1 "POS", 2 "NEG", 0 anything else
};

// Reads the markers in the arrangement the clipping tool writes:
// "{MARKERMODE:SEQ}" directly followed by MARKER1, then MARKER2. A marker
// not found there, or not "ON", leaves its report as it is. A segment
// length that does not fit a signed 32-bit integer is stored as 0 and makes
// the status -1.
int32_t Read_Waveform_Markers(const char* path, Marker_Report* marker1, Marker_Report* marker2);
int32_t Read_Waveform_Markers(const Tag_Source& source, Marker_Report* marker1, Marker_Report* marker2);

// Stores the last SAMPLINGFREQ value before the data section in *hz.
int32_t Read_Waveform_Sampling_Frequency(const char* path, double* hz);
int32_t Read_Waveform_Sampling_Frequency(const Tag_Source& source, double* hz);

}  // namespace oskel
