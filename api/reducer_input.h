// The checks that both peak reducers (iterative_reducer.cpp,
// peak_reducer.cpp) make on the waveform they are given.
#pragma once

#include <cmath>
#include <span>
#include <string>

#include "oskel/error.hpp"
#include "oskel/quality.hpp"

namespace oskel::api::detail {

// Bad_Setting (field "iq"): I and Q of unequal lengths.
inline Error Check_Iq_Lengths(std::span<const double> i, std::span<const double> q) {
    if (i.size() != q.size()) return Setting_Error("iq", "the I and Q arrays differ in length");
    return {};
}

// Processing: fewer than QUALITY_MIN_SAMPLES samples (field "iq", with the
// count and the limit), a sample that is not finite, or a power that
// overflows double precision. i and q are of one length.
inline Error Check_Iq_Samples(std::span<const double> i, std::span<const double> q) {
    if (i.size() < QUALITY_MIN_SAMPLES) {
        return Setting_Error({{{"iq"},
                               static_cast<double>(i.size()),
                               static_cast<double>(QUALITY_MIN_SAMPLES),
                               "the waveform has fewer than " + std::to_string(QUALITY_MIN_SAMPLES) + " samples"}},
                             0, Error_Kind::Processing);
    }
    double power = 0.0;
    for (size_t k = 0; k < i.size(); ++k) {
        if (!std::isfinite(i[k]) || !std::isfinite(q[k])) {
            return Make_Error(Error_Kind::Processing, "the waveform holds a sample that is not finite");
        }
        power += i[k] * i[k] + q[k] * q[k];
    }
    if (!std::isfinite(power)) {
        return Make_Error(Error_Kind::Processing, "the waveform's power overflows double precision");
    }
    return {};
}

}  // namespace oskel::api::detail
