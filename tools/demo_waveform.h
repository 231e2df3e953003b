// The demonstration waveform: several 16-QAM OFDM symbols built with the
// signal library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oskel_cli {

struct Demo_Waveform {
    double sampling_freq;  // Hz
    double band_lower;     // Hz, edges of the occupied sub-carriers
    double band_upper;
    int32_t samples;
};

// Builds the waveform into i and q. False (with a reason) on failure.
bool Make_Demo_Waveform(Demo_Waveform* info, std::vector<double>* i, std::vector<double>* q, std::string* error);

}  // namespace oskel_cli
