// The quality figures of a clipping run in three forms: lines of text for
// the terminal, a JSON object, and one self-contained HTML page with the
// CCDF and spectrum plots inline.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "oskel/quality.hpp"
#include "tools/json_writer.h"

namespace oskel_cli {

// What the figures are: method, ratio, channels, ... as name and value.
using Settings_Table = std::vector<std::pair<std::string, std::string>>;

// ACLR figures below this are shown as "below -150" in the text and the page.
inline constexpr double ACLR_SHOWN_FLOOR_DBC = -150.0;

// The figures as aligned text lines, ending in a newline.
std::string Quality_Text(const oskel::api::Quality& quality);
// The figures as JSON (spectra and CCDF curves included when asked).
Json Quality_Json(const oskel::api::Quality& quality, bool with_curves);

// The note lines written on the plots: PAPR before and after and the settings.
std::vector<std::string> Plot_Notes(const oskel::api::Quality& quality, const Settings_Table& settings);
std::string Quality_Ccdf_Svg(const oskel::api::Quality& quality, const Settings_Table& settings);
std::string Quality_Spectrum_Svg(const oskel::api::Quality& quality, const std::vector<oskel::api::Channel>& channels);

struct Iteration_Row {
    int iteration;
    double papr_db, evm_percent;
    bool chosen;
};

// One HTML page, no external resources: title, settings, figures, the two
// plots inline, and the per-iteration table when there is one. A small
// script marks the page's title when the page meets a script error or a
// plot fails to lay out, so a browser check can tell.
std::string Report_Html(const std::string& title, const Settings_Table& settings, const oskel::api::Quality& quality,
                        const std::vector<oskel::api::Channel>& channels, const std::vector<Iteration_Row>& iterations);

// The title a rendered report page carries when its check script passed.
inline constexpr const char* REPORT_READY_TITLE = "oskel report: ready";

}  // namespace oskel_cli
