// The file check's three reading steps over one tagged waveform file, as
// Oskel_Clipping_Filecheck runs them, for the export and the in-memory API.
#pragma once

#include <cstdint>

namespace oskel {

struct Tag_Source;  // brevast/tag_scanner.h

// Clears the eight marker outputs (marker 1 s1 s2 s3 polarity, then marker
// 2), returns 0 at once when clear_only is non-zero, else reads the markers,
// the sample count (written only when a data section is found) and the
// sampling frequency (written only when its tag is found) in that order.
// Returns 0, or FILECHECK_STATUS_FAILED when any of the three steps failed.
// Every pointer must be valid.
int32_t Run_File_Check(double* sampling_frequency, int32_t* const markers[8], int32_t* sample_count, int32_t clear_only,
                       const char* file_path);
// The same steps over a file by its path or bytes in memory.
int32_t Run_File_Check(double* sampling_frequency, int32_t* const markers[8], int32_t* sample_count, int32_t clear_only,
                       const Tag_Source& source);

}  // namespace oskel
