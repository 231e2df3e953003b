// CCDF curves as the clipping tool returns them, and what people read off
// them: the peak-to-average ratio and the probability of exceeding a level.
#pragma once

#include <string>
#include <vector>

#include "oskel/brevast.h"
#include "oskel/clipping.hpp"
#include "oskel/error.hpp"
#include "oskel/output_file.hpp"
#include "oskel/quality.hpp"

namespace oskel_cli {

struct Ccdf {
    double level_db[CCDF_BINS] = {};     // bin centres, dB over the mean power
    double probability[CCDF_BINS] = {};  // samples in the bin or above, over the active samples
    bool valid = false;

    static Ccdf From(const oskel::api::Ccdf& measured) {
        Ccdf c;
        for (int b = 0; b < CCDF_BINS; ++b) {
            c.level_db[b] = measured.level_db[b];
            c.probability[b] = measured.probability[b];
        }
        c.valid = measured.valid;
        return c;
    }

    // Peak-to-average power ratio: bin 0's centre lies at 1/100 of the peak.
    double Papr_Db() const { return level_db[0] + 20.0; }
    // Probability that the power lies at least db above the mean.
    double Exceeding(double db) const;
    // The curve's points: the lower edge of each bin b >= 1 in dB with its
    // probability, while it is above zero.
    std::vector<std::pair<double, double>> Points() const;
};

struct Curve {
    std::string label;
    const Ccdf* ccdf = nullptr;
    // Drawn instead of ccdf when given: a curve counted from the samples.
    const oskel::api::Ccdf_Curve* counted = nullptr;
    // The points drawn: (dB over the mean, probability) while above zero.
    std::vector<std::pair<double, double>> Points() const;
};

// Writes the curves on a logarithmic probability axis against dB above the
// mean power, with axes, labels and a legend, whole or not at all. The
// error names the path and the system's reason.
// slot publishes the temporary's name for a signal handler.
oskel::api::Error Write_Ccdf_Svg(const std::string& path, const std::string& title, const std::vector<Curve>& curves,
                                 oskel::api::Output_Slot* slot = nullptr);

}  // namespace oskel_cli
