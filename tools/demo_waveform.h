// The demonstration waveform: several 16-QAM OFDM symbols built with the
// signal library, written as a tagged waveform file.
#pragma once

#include <cstdint>
#include <string>

namespace oskel_cli {

struct Demo_Waveform {
    double sampling_freq;  // Hz
    double band_lower;     // Hz, edges of the occupied sub-carriers
    double band_upper;
    int32_t samples;
};

// Builds the waveform and writes it to path. False (with a reason) on failure.
bool Write_Demo_Waveform(const std::string& path, Demo_Waveform* info, std::string* error);

}  // namespace oskel_cli
