// Power ratios in decibels, as the API's figures state them.
#pragma once

#include <cmath>

namespace oskel::api::detail {

// 10 log10(ratio): -infinity for 0, NaN for a negative ratio.
inline double Power_Db(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace oskel::api::detail
