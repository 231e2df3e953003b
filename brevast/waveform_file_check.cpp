#include "brevast/waveform_file_check.h"

#include "brevast/tag_scanner.h"
#include "support/checked_arithmetic.h"

namespace oskel {

namespace {

// After a marker key: "ON;", the polarity, and three segment lengths.
// False when the marker is not on.
bool Read_Marker_Fields(Tag_Scanner& scanner, Marker_Report* marker) {
    scanner.Read_Field(';');
    if (!scanner.Token_Is("ON")) return false;
    scanner.Clear_Current();
    scanner.Read_Field(';');
    marker->polarity = scanner.Token_Is("POS") ? 1 : scanner.Token_Is("NEG") ? 2 : 0;
    int32_t* const segments[3] = {&marker->segment1, &marker->segment2, &marker->segment3};
    for (int32_t* segment : segments) {
        scanner.Clear_Current();
        scanner.Read_Field(';');
        if (!Truncate_To_Int32(scanner.Token_Value(), segment)) {
            *segment = 0;
            scanner.Fail();
        }
    }
    return true;
}

}  // namespace

int32_t Read_Waveform_Markers(const char* path, Marker_Report* marker1, Marker_Report* marker2) {
    return Read_Waveform_Markers(Tag_Source::File(path), marker1, marker2);
}

int32_t Read_Waveform_Markers(const Tag_Source& source, Marker_Report* marker1, Marker_Report* marker2) {
    Tag_Scanner scanner(source);
    if (!scanner.is_open()) return -1;
    while (scanner.Next_Header_Key()) {
        if (!scanner.Token_Is("MARKERMODE:")) continue;
        // The field keeps its "}" here: the value must read as "SEQ}".
        scanner.Read_Field_Kept('}');
        if (!scanner.Token_Is("SEQ}")) continue;

        // MARKER1 must open the very next byte.
        scanner.Read_Byte();
        scanner.Read_Key();
        if (scanner.Token_Is("MARKER1:")) Read_Marker_Fields(scanner, marker1);

        // Skip the rest of that tag; MARKER2 must be the tag after it.
        scanner.Clear_Current();
        scanner.Read_Byte();
        scanner.Skip_Counted();
        scanner.Clear_Current();
        scanner.Read_Key();
        if (!scanner.Token_Is("MARKER2:")) continue;
        Read_Marker_Fields(scanner, marker2);
    }
    return scanner.status();
}

int32_t Read_Waveform_Sampling_Frequency(const char* path, double* hz) {
    return Read_Waveform_Sampling_Frequency(Tag_Source::File(path), hz);
}

int32_t Read_Waveform_Sampling_Frequency(const Tag_Source& source, double* hz) {
    Tag_Scanner scanner(source);
    if (!scanner.is_open()) return -1;
    while (scanner.Next_Header_Key()) {
        if (!scanner.Token_Is("SAMPLINGFREQ:")) continue;
        scanner.Clear_Current();
        scanner.Read_Field('}');
        *hz = scanner.Token_Value();
    }
    return scanner.status();
}

}  // namespace oskel
