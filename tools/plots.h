// SVG plots of what a change to a waveform did: CCDF curves with the
// complex-Gaussian reference, power spectra with the channels marked, and
// PAPR against EVM for a sweep of settings. Each returns a whole SVG
// document as text; numbers are written the same under any locale.
#pragma once

#include <string>
#include <vector>

#include "oskel/quality.hpp"

namespace oskel_cli {

// A number as fixed-point text with the given decimals ("-" when not finite).
std::string Fixed(double value, int decimals);
// Text with <, >, & and quotes escaped for XML and HTML.
std::string Escape_Markup(const std::string& text);

struct Ccdf_Series {
    std::string label;
    const oskel::api::Ccdf_Curve* curve;
};
// P(power > level) on a logarithmic axis against dB over the mean power,
// with the curve e^-x of complex Gaussian noise, and the note lines written
// in a box on the plot.
std::string Ccdf_Svg(const std::string& title, const std::vector<Ccdf_Series>& series,
                     const std::vector<std::string>& notes);

struct Psd_Series {
    std::string label;
    const oskel::api::Psd* psd;
};
// Densities in dB relative to the mean density of the first series over
// the channels (over the whole band when there are none), against MHz;
// channels shaded and their adjacent channels outlined.
std::string Spectrum_Svg(const std::string& title, const std::vector<Psd_Series>& series,
                         const std::vector<oskel::api::Channel>& channels, const std::vector<std::string>& notes);

struct Tradeoff_Series {
    std::string label;
    std::vector<double> evm_percent, papr_db;
    std::vector<std::string> point_labels;  // one per point, may be empty
};
// PAPR (dB) against EVM (%), one marked line per series.
std::string Tradeoff_Svg(const std::string& title, const std::vector<Tradeoff_Series>& series,
                         const std::vector<std::string>& notes);

// Writes text to path whole or not at all (a temporary file beside it,
// renamed into place). False with a reason in *error otherwise.
bool Write_Text_File(const std::string& path, const std::string& text, std::string* error);

}  // namespace oskel_cli
