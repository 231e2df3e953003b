#include "oskel/quality.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <string>

#include "api/channel_bins.h"
#include "api/decibels.h"
#include "api/waveform_io_internal.h"
#include "oskel/fft.hpp"
#include "oskel/waveform_io.hpp"
#include "support/checked_arithmetic.h"
#include "support/heap_array.h"
#include "support/huge_pages.h"
#include "support/range_runner.h"

namespace oskel::api {

namespace {

constexpr double kCcdfStepDb = 0.05;
constexpr int32_t kDefaultSegment = 2048;
constexpr int32_t kAutoSegmentMax = 16384;
// The longest waveform the whole-waveform transform takes.
constexpr size_t ITERATIVE_TRANSFORM_MAX = 2097152;
// The least samples a thread copies in one range.
constexpr int64_t kMinCopyRange = 65536;
// The spectrum segments' powers kept at once: a batch of 2^19 reals.
constexpr size_t kPsdBatchReals = size_t{1} << 19;

// Sums over n samples are made in fixed blocks of kSumBlock: each block's
// partial in ascending order, the partials combined in block order, so a
// figure is the same on any number of threads (and for n <= kSumBlock
// that of one ascending loop).
constexpr size_t kSumBlock = 65536;

size_t Block_Count(size_t n) { return (n + kSumBlock - 1) / kSumBlock; }

// block(b, begin, end) for every block b of [0, n) on the runner's
// threads. It must not throw (nothing is caught on a worker).
template <class Block>
void For_Blocks(Range_Runner* runner, size_t n, const Block& block) {
    For_Fixed_Blocks(runner, n, kSumBlock, block);
}

// The partials of part(begin, end) over the blocks, combined in block
// order by combine(total, next).
// On the caller alone nothing is allocated.
template <class Partial, class Part, class Combine>
Partial Blocked(Range_Runner* runner, size_t n, const Part& part, const Combine& combine) {
    if (Block_Count(n) <= 1) return part(size_t{0}, n);
    if (runner == nullptr) {
        Partial total = part(size_t{0}, kSumBlock);
        for (size_t b = 1; b < Block_Count(n); ++b) combine(total, part(b * kSumBlock, std::min(n, (b + 1) * kSumBlock)));
        return total;
    }
    std::vector<Partial> partials(Block_Count(n));
    For_Blocks(runner, n, [&](size_t b, size_t begin, size_t end) { partials[b] = part(begin, end); });
    Partial total = partials[0];
    for (size_t b = 1; b < partials.size(); ++b) combine(total, partials[b]);
    return total;
}

// Whether every sample of i and q is finite, on the runner's threads.
bool All_Finite(std::span<const double> i, std::span<const double> q, Range_Runner* runner) {
    std::atomic<bool> finite{true};
    For_Blocks(runner, i.size(), [&](size_t, size_t begin, size_t end) {
        bool ok = true;
        for (size_t k = begin; k < end; ++k) ok = ok & std::isfinite(i[k]) & std::isfinite(q[k]);
        if (!ok) finite.store(false, std::memory_order_relaxed);
    });
    return finite.load();
}

bool Power_Of_Two(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

int32_t Largest_Power_Of_Two_Not_Above(size_t n) {
    int32_t p = 1;
    while (p <= PSD_MAX_SEGMENT && static_cast<size_t>(p) * 2 <= n) p *= 2;
    return std::min(p, PSD_MAX_SEGMENT);
}

Error Not_Finite(const char* what) {
    return Make_Error(Error_Kind::Processing, std::string("the ") + what + " holds a sample that is not finite");
}

// Check_Pair but for the samples' values.
Error Check_Pair_Shape(std::span<const double> i, std::span<const double> q, const char* what) {
    const std::string field = std::string(what) == "waveform" ? "iq" : what;
    if (i.size() != q.size()) {
        return Setting_Error(field, std::string("the I and Q arrays of the ") + what + " differ in length");
    }
    if (i.size() < QUALITY_MIN_SAMPLES) {
        return Setting_Error({{{field},
                               static_cast<double>(i.size()),
                               static_cast<double>(QUALITY_MIN_SAMPLES),
                               std::string("the ") + what + " has fewer than " +
                                   std::to_string(QUALITY_MIN_SAMPLES) + " samples"}},
                             0, Error_Kind::Processing);
    }
    return {};
}

// what names the arrays in words and, but for "waveform" ("iq"), as the field.
Error Check_Pair(std::span<const double> i, std::span<const double> q, const char* what,
                 Range_Runner* runner = nullptr) {
    if (Error e = Check_Pair_Shape(i, q, what)) return e;
    if (!All_Finite(i, q, runner)) return Not_Finite(what);
    return {};
}

// ---- levels ------------------------------------------------------------------
// The figures are ratios, computed on the samples as they are while their
// peak lies within 2^-100 ... 2^100, where no square, sum or transform of
// them can under- or overflow. Outside it they are computed on a copy
// scaled by a power of two (exact, so the ratios are those of any other
// level) that brings the peak into [0.5, 1); the figures in sample units
// (mean power, densities, the EVM gain) are scaled back, and one beyond
// double precision is a Processing error.
constexpr int kLevelExponentLimit = 100;

// e such that the samples times 2^e have their peak in [0.5, 1) when it
// lies outside the range above; 0 inside it, for no power and for samples
// that are not finite.
// The largest magnitude of samples [begin, end) into four running maxima,
// so that each waits on no other (an exact figure in any order).
void Add_Peaks(double peaks[4], std::span<const double> i, std::span<const double> q, size_t begin, size_t end) {
    for (const std::span<const double> whole : {i, q}) {
        const std::span<const double> part = whole.subspan(begin, end - begin);
        size_t k = 0;
        for (; k + 4 <= part.size(); k += 4) {
            for (size_t lane = 0; lane < 4; ++lane) {
                const double m = std::fabs(part[k + lane]);
                peaks[lane] = m > peaks[lane] ? m : peaks[lane];
            }
        }
        for (; k < part.size(); ++k) peaks[0] = std::max(peaks[0], std::fabs(part[k]));
    }
}

double Peak_Of(const double peaks[4]) { return std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3])); }

int Exponent_Of_Peak(double peak);

int Level_Exponent(std::span<const double> i, std::span<const double> q, Range_Runner* runner = nullptr) {
    // The largest magnitude, whatever order the blocks come in.
    const double peak = Blocked<double>(
        runner, i.size(),
        [&](size_t begin, size_t end) {
            double peaks[4] = {0.0, 0.0, 0.0, 0.0};
            Add_Peaks(peaks, i, q, begin, end);
            return Peak_Of(peaks);
        },
        [](double& total, double next) { total = std::max(total, next); });
    return Exponent_Of_Peak(peak);
}

int Exponent_Of_Peak(double peak) {
    if (!(peak > 0.0) || !std::isfinite(peak)) return 0;
    if (peak >= std::ldexp(1.0, -kLevelExponentLimit) && peak <= std::ldexp(1.0, kLevelExponentLimit)) return 0;
    int exponent = 0;
    std::frexp(peak, &exponent);
    return -exponent;
}

// Multiplies by 2^exponent, in two exact steps (2^exponent itself may lie
// beyond double range); by 1 for exponent 0, which changes nothing.
struct Level_Factor {
    explicit Level_Factor(int exponent)
        : first(std::ldexp(1.0, exponent / 2)), second(std::ldexp(1.0, exponent - exponent / 2)) {}
    double operator()(double x) const { return x * first * second; }
    double first, second;
};

// A waveform at a level where its figures can be computed: the samples
// themselves, or a copy scaled by 2^exponent.
struct Level_Scaled {
    std::vector<double> i_copy, q_copy;
    std::span<const double> i, q;
    int exponent = 0;
};

Level_Scaled Scale_Level(std::span<const double> i, std::span<const double> q, Range_Runner* runner = nullptr) {
    Level_Scaled s;
    s.i = i;
    s.q = q;
    s.exponent = Level_Exponent(i, q, runner);
    if (s.exponent != 0) {
        const Level_Factor scale(s.exponent);
        s.i_copy.resize(i.size());
        s.q_copy.resize(q.size());
        for (size_t k = 0; k < i.size(); ++k) {
            s.i_copy[k] = scale(i[k]);
            s.q_copy[k] = scale(q[k]);
        }
        s.i = s.i_copy;
        s.q = s.q_copy;
    }
    return s;
}

// Back from samples scaled by 2^exponent: powers and densities by
// 2^-2 exponent. False when the figure lies beyond double precision.
bool Power_At_Level(double* power, int exponent) {
    *power = std::ldexp(*power, -2 * exponent);
    return std::isfinite(*power);
}

Error Beyond_Double(const char* what, const char* figure) {
    return Make_Error(Error_Kind::Processing, std::string("the ") + figure + " of the " + what +
                                                  " overflows double precision");
}

Error Power_Figures_At_Level(Power_Figures* figures, int exponent, const char* what) {
    if (figures->has_power && !Power_At_Level(&figures->mean_power, exponent)) return Beyond_Double(what, "power");
    return {};
}

Error Psd_At_Level(Psd* psd, int exponent, const char* what) {
    for (double& d : psd->density) {
        if (!Power_At_Level(&d, exponent)) return Beyond_Double(what, "power spectral density");
    }
    return {};
}

// The gain g of output over input when the input was scaled by 2^in and
// the output by 2^out: g' 2^(in - out). The figures are undefined when g
// lies beyond double precision.
void Evm_At_Level(Evm_Figures* evm, int in_exponent, int out_exponent) {
    if (!evm->defined) return;
    evm->gain_re = std::ldexp(evm->gain_re, in_exponent - out_exponent);
    evm->gain_im = std::ldexp(evm->gain_im, in_exponent - out_exponent);
    if (!std::isfinite(evm->gain_re) || !std::isfinite(evm->gain_im)) *evm = Evm_Figures{};
}

// A ratio of powers in dB only while it is a number: a part whose power
// is a denormal sliver of the waveform's can make the ratio overflow.
std::optional<double> Finite_Only(std::optional<double> v) {
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

Error Check_Segment(int32_t segment) {
    if (segment != 0 && (segment < 16 || segment > PSD_MAX_SEGMENT || !Power_Of_Two(segment))) {
        return Setting_Error("psd_segment", "the spectrum segment must be a power of two from 16 to 65536", segment,
                             segment < 16 ? 16 : segment > PSD_MAX_SEGMENT ? std::optional<double>(PSD_MAX_SEGMENT)
                                                                            : std::nullopt);
    }
    return {};
}

// Overlap of [a, b] with [c, d].
double Overlap(double a, double b, double c, double d) { return std::max(0.0, std::min(b, d) - std::max(a, c)); }

// The index of the first of the CCDF's levels not below v (what
// std::lower_bound gives) through a table over the top bits of v: a cell
// of 7 mantissa bits spans a ratio of at most 1 + 1/128, less than the
// levels' 0.05 dB step, so it holds at most one level, and one comparison
// settles v's place. levels ascend from 1.0 and end at or above every v.
class Level_Finder {
public:
    explicit Level_Finder(const std::vector<double>& levels) : levels_(levels) {
        levels_.push_back(HUGE_VAL);
        const int top = Exponent(levels.back());
        cells_.resize(static_cast<size_t>(top + 1) << kMantissaBits);
        for (size_t c = 0; c < cells_.size(); ++c) {
            const double lowest = std::ldexp(1.0 + static_cast<double>(c & kCellMask) / (1 << kMantissaBits),
                                             static_cast<int>(c >> kMantissaBits));
            cells_[c] = static_cast<uint32_t>(std::lower_bound(levels.begin(), levels.end(), lowest) - levels.begin());
        }
    }

    size_t Index(double v) const {
        // Every level is at least 1.0.
        if (!(v > 1.0)) return 0;
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        const size_t cell = static_cast<size_t>((bits >> (52 - kMantissaBits)) - (uint64_t{1023} << kMantissaBits));
        if (cell >= cells_.size()) return levels_.size() - 1;
        const size_t j = cells_[cell];
        return j + (levels_[j] < v ? 1 : 0);
    }

private:
    static constexpr int kMantissaBits = 7;
    static constexpr size_t kCellMask = (size_t{1} << kMantissaBits) - 1;
    static int Exponent(double v) {
        int e = 0;
        std::frexp(v, &e);
        return e - 1;
    }
    std::vector<double> levels_;
    std::vector<uint32_t> cells_;
};

// The sums of the passes below, made by kernels that add samples
// [begin, end) in ascending order: a block taken in consecutive pieces
// sums as one loop over it.
struct Power_Sums {
    double sum_i = 0, sum_q = 0, peak_i = 0, peak_q = 0, peak = 0;

    void Add(std::span<const double> i, std::span<const double> q, size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const double pi = i[k] * i[k], pq = q[k] * q[k];
            sum_i += pi;
            sum_q += pq;
            peak_i = std::max(peak_i, pi);
            peak_q = std::max(peak_q, pq);
            peak = std::max(peak, pi + pq);
        }
    }
    void Combine(const Power_Sums& next) {
        sum_i += next.sum_i;
        sum_q += next.sum_q;
        peak_i = std::max(peak_i, next.peak_i);
        peak_q = std::max(peak_q, next.peak_q);
        peak = std::max(peak, next.peak);
    }
};

// The thresholds of Exceeding_Probabilities over a mean power, in
// ascending order (a NaN one, which nothing exceeds, last), each with the
// level it stands for: a power above the m-th is above every one before
// it, so each power counts once, in the number it exceeds.
struct Exceeding_Thresholds {
    std::vector<double> ascending;
    std::vector<size_t> order;

    // None when the mean (sum over n) is not above 0 and finite.
    static std::optional<Exceeding_Thresholds> For_Sum(std::span<const double> levels_db, double sum, size_t n) {
        const double mean = n == 0 ? 0.0 : sum / static_cast<double>(n);
        if (!(mean > 0.0 && std::isfinite(mean))) return std::nullopt;
        const size_t levels = levels_db.size();
        std::vector<double> thresholds(levels);
        for (size_t l = 0; l < levels; ++l) thresholds[l] = mean * std::pow(10.0, levels_db[l] / 10.0);
        Exceeding_Thresholds t;
        t.order.resize(levels);
        for (size_t l = 0; l < levels; ++l) t.order[l] = l;
        std::stable_sort(t.order.begin(), t.order.end(), [&](size_t a, size_t b) {
            return thresholds[a] < thresholds[b] || (!std::isnan(thresholds[a]) && std::isnan(thresholds[b]));
        });
        t.ascending.resize(levels);
        for (size_t m = 0; m < levels; ++m) t.ascending[m] = thresholds[t.order[m]];
        return t;
    }
    // Counts per block: Cells() exact integers for each.
    size_t Cells() const { return ascending.size() + 1; }
    void Count(double p, size_t* exceeded) const {
        size_t count = 0;
        for (const double threshold : ascending) count += p > threshold ? 1 : 0;
        ++exceeded[count];
    }
    // P(power > each level) from the blocks' counts, in the levels' order.
    void Probabilities(const std::vector<size_t>& counts, size_t n, std::vector<double>* probability) const {
        const size_t levels = ascending.size(), blocks = counts.size() / Cells();
        probability->assign(levels, 0.0);
        size_t above = 0;
        for (size_t m = levels; m-- > 0;) {
            for (size_t b = 0; b < blocks; ++b) above += counts[Cells() * b + m + 1];
            (*probability)[order[m]] = static_cast<double>(above) / static_cast<double>(n);
        }
    }
};

// Exceeding thresholds counted in the power figures' pass over the same
// samples (their powers unscaled), per block into counts.
struct Exceeding_Count {
    const Exceeding_Thresholds* thresholds = nullptr;
    std::vector<size_t>* counts = nullptr;
};

// given: the sums when a pass over the samples has made them already;
// exceeding: thresholds to count as well, when the samples have power.
Error Power_Figures_Unchecked(std::span<const double> i, std::span<const double> q, Power_Figures* figures,
                              Ccdf_Curve* ccdf, Range_Runner* runner = nullptr, const Power_Sums* given = nullptr,
                              const Exceeding_Count& exceeding = {}) {
    const size_t n = i.size();
    const Power_Sums sums = given != nullptr ? *given
                                             : Blocked<Power_Sums>(
                                                   runner, n,
                                                   [&](size_t begin, size_t end) {
                                                       Power_Sums p;
                                                       p.Add(i, q, begin, end);
                                                       return p;
                                                   },
                                                   [](Power_Sums& total, const Power_Sums& next) { total.Combine(next); });
    const double sum_i = sums.sum_i, sum_q = sums.sum_q, peak_i = sums.peak_i, peak_q = sums.peak_q, peak = sums.peak;
    Power_Figures f;
    Ccdf_Curve curve;
    const double count = static_cast<double>(n);
    const double mean = (sum_i + sum_q) / count;
    if (mean > 0.0 && std::isfinite(mean)) {
        f.has_power = true;
        f.mean_power = mean;
        f.papr.complex_envelope = detail::Power_Db(peak / mean);
        // A part whose mean power lies below the least double has none.
        f.papr.in_phase = sum_i / count > 0.0 ? detail::Power_Db(peak_i / (sum_i / count)) : 0.0;
        f.papr.quadrature = sum_q / count > 0.0 ? detail::Power_Db(peak_q / (sum_q / count)) : 0.0;
        auto power = [&](size_t k) { return (i[k] * i[k] + q[k] * q[k]) / mean; };
        // The largest normalised power (division by the mean keeps the order).
        const double largest = peak / mean;
        // Counted with ">", up to the first level that no sample is above:
        // each sample counts for the levels below it, its place among them
        // found by Level_Finder instead of sorting the powers.
        std::vector<double> levels;
        for (int32_t step = 0;; ++step) {
            const double level = std::pow(10.0, kCcdfStepDb * step / 10.0);
            levels.push_back(level);
            if (!(largest > level)) break;
        }
        // below[j]: the samples above exactly the first j levels; counted
        // per block (exact integers, so in any order), and within a block
        // for alternate samples apart, so that neighbours in one interval
        // do not wait on each other's increment.
        const Level_Finder finder(levels);
        const size_t cells = levels.size() + 1, blocks = Block_Count(n);
        std::vector<size_t> counts(2 * cells * blocks, 0);
        const Exceeding_Thresholds* const thresholds = exceeding.thresholds;
        if (thresholds != nullptr) exceeding.counts->assign(thresholds->Cells() * blocks, 0);
        // Each sample's interval, kept (2 bytes a sample, when there is
        // room) so that the 1e-4 level's candidates below are found without
        // computing every power again.
        Heap_Array<uint16_t> interval_of;
        const bool keep_intervals = cells <= 65536 && interval_of.Allocate(n);
        uint16_t* const kept_interval = keep_intervals ? interval_of.get() : nullptr;
        // Counts sample k, of normalised power v, in its interval.
        const auto place = [&](size_t k, double v, size_t* counter) {
            const size_t cell = finder.Index(v);
            ++counter[cell];
            if (kept_interval != nullptr) kept_interval[k] = static_cast<uint16_t>(cell);
        };
        For_Blocks(runner, n, [&](size_t b, size_t begin, size_t end) {
            size_t* const even = counts.data() + 2 * cells * b;
            size_t* const odd = even + cells;
            // The normalised power of each sample (as power(k)), and the
            // unscaled one that the exceeding thresholds compare.
            size_t* const exceeded =
                thresholds != nullptr ? exceeding.counts->data() + thresholds->Cells() * b : nullptr;
            const auto take = [&](size_t k, size_t* counter) {
                const double unscaled = i[k] * i[k] + q[k] * q[k];
                place(k, unscaled / mean, counter);
                if (exceeded != nullptr) thresholds->Count(unscaled, exceeded);
            };
            size_t pair = begin;
            for (; pair + 1 < end; pair += 2) {
                take(pair, even);
                take(pair + 1, odd);
            }
            if (pair < end) take(pair, even);
            for (size_t j = 0; j < cells; ++j) even[j] += odd[j];
        });
        std::vector<size_t> below(cells, 0);
        for (size_t b = 0; b < blocks; ++b) {
            for (size_t j = 0; j < cells; ++j) below[j] += counts[2 * cells * b + j];
        }
        if (ccdf != nullptr) {
            size_t above_level = n;
            for (size_t step = 0; step < levels.size(); ++step) {
                above_level -= below[step];
                curve.level_db.push_back(kCcdfStepDb * static_cast<double>(step));
                curve.probability.push_back(static_cast<double>(above_level) / count);
            }
        }
        // The power exceeded by the quoted share of the samples: the
        // element a full sort would place at rank n - 1 - above. Its level
        // interval holds the powers of ranks from `first` on; only those
        // are kept and ordered.
        const auto above = static_cast<size_t>(std::floor(QUOTED_PROBABILITY * count));
        const size_t rank = n - 1 - above;
        size_t interval = 0, first = 0;
        while (first + below[interval] <= rank) first += below[interval++];
        // Index(v) == interval: levels[interval - 1] < v <= levels[interval].
        const double floor_level = interval > 0 ? levels[interval - 1] : -HUGE_VAL;
        const double top_level = interval < levels.size() ? levels[interval] : HUGE_VAL;
        // Each block's candidates in its own place, as one loop orders them.
        std::vector<size_t> start(blocks + 1, 0);
        for (size_t b = 0; b < blocks; ++b) start[b + 1] = start[b] + counts[2 * cells * b + interval];
        std::vector<double> candidates(start[blocks]);
        For_Blocks(runner, n, [&](size_t b, size_t begin, size_t end) {
            double* out = candidates.data() + start[b];
            if (kept_interval != nullptr) {
                for (size_t k = begin; k < end; ++k) {
                    if (kept_interval[k] == interval) *out++ = power(k);
                }
                return;
            }
            for (size_t k = begin; k < end; ++k) {
                const double v = power(k);
                if (floor_level < v && v <= top_level) *out++ = v;
            }
        });
        std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(rank - first),
                         candidates.end());
        f.level_1e4_db = detail::Power_Db(candidates[rank - first]);
    }
    *figures = f;
    if (ccdf != nullptr) *ccdf = std::move(curve);
    return {};
}

struct Evm_Sums {
    double xx = 0, re = 0, im = 0;

    void Add(std::span<const double> xi, std::span<const double> xq, std::span<const double> yi,
             std::span<const double> yq, size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            xx += xi[k] * xi[k] + xq[k] * xq[k];
            re += xi[k] * yi[k] + xq[k] * yq[k];
            im += xi[k] * yq[k] - xq[k] * yi[k];
        }
    }
    void Combine(const Evm_Sums& next) {
        xx += next.xx;
        re += next.re;
        im += next.im;
    }
};
struct Error_Sums {
    double error = 0, peak = 0;
};

Error Evm_Unchecked(std::span<const double> xi, std::span<const double> xq, std::span<const double> yi,
                    std::span<const double> yq, Evm_Figures* evm, Range_Runner* runner = nullptr,
                    const Evm_Sums* given = nullptr) {
    const size_t n = xi.size();
    // g = x^H y / x^H x
    const Evm_Sums sums = given != nullptr ? *given
                                           : Blocked<Evm_Sums>(
                                                 runner, n,
                                                 [&](size_t begin, size_t end) {
                                                     Evm_Sums p;
                                                     p.Add(xi, xq, yi, yq, begin, end);
                                                     return p;
                                                 },
                                                 [](Evm_Sums& total, const Evm_Sums& next) { total.Combine(next); });
    const double xx = sums.xx, re = sums.re, im = sums.im;
    Evm_Figures e;
    if (xx > 0.0 && std::isfinite(xx)) {
        const double gr = re / xx, gi = im / xx;
        e.gain_re = gr;
        e.gain_im = gi;
        const double reference = (gr * gr + gi * gi) * xx;  // |g x|^2
        if (reference > 0.0 && std::isfinite(reference)) {
            const Error_Sums errors = Blocked<Error_Sums>(
                runner, n,
                [&](size_t begin, size_t end) {
                    Error_Sums p;
                    for (size_t k = begin; k < end; ++k) {
                        const double er = yi[k] - (gr * xi[k] - gi * xq[k]);
                        const double ei = yq[k] - (gr * xq[k] + gi * xi[k]);
                        const double e2 = er * er + ei * ei;
                        p.error += e2;
                        p.peak = std::max(p.peak, e2);
                    }
                    return p;
                },
                [](Error_Sums& total, const Error_Sums& next) {
                    total.error += next.error;
                    total.peak = std::max(total.peak, next.peak);
                });
            const double error = errors.error, peak = errors.peak;
            const double mean_reference = reference / static_cast<double>(n);
            e.defined = true;
            e.rms_percent = 100.0 * std::sqrt(error / reference);
            e.rms_db = error > 0.0 ? detail::Power_Db(error / reference) : 0.0;
            e.peak_percent = 100.0 * std::sqrt(peak / mean_reference);
            // A fitted part that is a denormal sliver of the output.
            if (!std::isfinite(e.rms_percent) || !std::isfinite(e.peak_percent)) e = Evm_Figures{};
        }
    }
    *evm = e;
    return {};
}

// The segments' transforms run on the runner's threads a batch at a time;
// their powers are added in segment order, as one thread adds them.
// What the spectra of one call share, made by the first for its segment
// length and thread count: the batch of segment powers, and each task's
// buffers and, but for the first task's, plan.
struct Psd_Task {
    Heap_Array<double> re, im;
    Fft_Plan own;
    bool ready = false;
};
struct Psd_Scratch {
    size_t length = 0;
    Heap_Array<double> rows;
    size_t rows_held = 0;
    std::vector<Psd_Task> tasks;
};

Error Psd_Unchecked(std::span<const double> i, std::span<const double> q, double fs, int32_t segment, Psd* psd,
                    Range_Runner* runner = nullptr, Psd_Scratch* shared = nullptr) {
    const size_t n = i.size();
    const int32_t length = std::min(segment == 0 ? kDefaultSegment : segment, Largest_Power_Of_Two_Not_Above(n));
    const auto l = static_cast<size_t>(length);
    const size_t hop = l / 2;
    std::vector<double> window(l), sum(l, 0.0);
    double window_power = 0;
    for (size_t k = 0; k < l; ++k) {
        window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(l));
        window_power += window[k] * window[k];
    }
    std::shared_ptr<const Fft_Plan> plan;
    if (Error e = Cached_Fft_Plan(length, &plan)) return e;
    // Segments start at 0, hop, 2 hop, ... while they fit (l <= n).
    const size_t count = (n - l) / hop + 1;
    const size_t batch = std::min(count, std::max<size_t>(1, kPsdBatchReals / l));
    // One task per thread, each with its own buffers and, but for the
    // first, a plan of its own (threads sharing one contend for its
    // workspace), made once for every batch (and for the next spectrum of
    // the call) and touched first by the thread that uses them.
    const int64_t tasks = runner != nullptr ? runner->Threads() : 1;
    Psd_Scratch local;
    Psd_Scratch& scratch = shared != nullptr ? *shared : local;
    if (scratch.length != l || scratch.tasks.size() != static_cast<size_t>(tasks)) {
        scratch.length = l;
        scratch.tasks = std::vector<Psd_Task>(static_cast<size_t>(tasks));
    }
    if (scratch.rows_held < batch * l) {
        scratch.rows_held = 0;
        if (!scratch.rows.Allocate(batch * l)) throw std::bad_alloc();
        scratch.rows_held = batch * l;
    }
    Heap_Array<double>& rows = scratch.rows;
    std::vector<Psd_Task>& own = scratch.tasks;
    std::atomic<bool> exhausted{false};
    for (size_t first = 0; first < count; first += batch) {
        const size_t take = std::min(batch, count - first);
        Parallel_For(runner, tasks, 1, [&](int64_t first_task, int64_t last_task) {
            for (int64_t t = first_task; t < last_task; ++t) {
                Psd_Task& task = own[static_cast<size_t>(t)];
                if (!task.ready) {
                    if (!task.re.Allocate(l) || !task.im.Allocate(l) || (t > 0 && Fft_Plan::Create(length, &task.own))) {
                        exhausted.store(true);
                        return;
                    }
                    task.ready = true;
                }
                const Fft_Plan& transform = t == 0 ? *plan : task.own;
                double* const re = task.re.get();
                double* const im = task.im.get();
                const size_t begin = take * static_cast<size_t>(t) / static_cast<size_t>(tasks);
                const size_t end = take * static_cast<size_t>(t + 1) / static_cast<size_t>(tasks);
                for (size_t r = begin; r < end; ++r) {
                    const size_t start = (first + r) * hop;
                    for (size_t k = 0; k < l; ++k) {
                        re[k] = i[start + k] * window[k];
                        im[k] = q[start + k] * window[k];
                    }
                    // Only memory for a second workspace can fail here.
                    if (transform.Execute({re, l}, {im, l}, Fft_Direction::Forward)) {
                        exhausted.store(true);
                        return;
                    }
                    double* const row = rows.get() + r * l;
                    for (size_t k = 0; k < l; ++k) row[k] = re[k] * re[k] + im[k] * im[k];
                }
            }
        });
        if (exhausted.load()) throw std::bad_alloc();
        // Each bin adds the rows in segment order, its bins split over the
        // threads.
        Parallel_For(runner, static_cast<int64_t>(l), 256, [&](int64_t begin, int64_t end) {
            for (size_t r = 0; r < take; ++r) {
                const double* const row = rows.get() + r * l;
                for (auto k = static_cast<size_t>(begin); k < static_cast<size_t>(end); ++k) sum[k] += row[k];
            }
        });
    }
    const auto segments = static_cast<int32_t>(count);
    Psd out;
    out.segment = length;
    out.segments = segments;
    out.freq.resize(l);
    out.density.resize(l);
    const double scale = 1.0 / (fs * window_power * segments);
    // Rotated so that frequencies ascend: the negative bins first.
    for (size_t k = 0; k < l; ++k) {
        const size_t bin = (k + detail::First_Negative_Bin(l)) % l;
        out.freq[k] = (static_cast<double>(k) - static_cast<double>(l / 2)) * fs / static_cast<double>(l);
        out.density[k] = sum[bin] * scale;
    }
    *psd = std::move(out);
    return {};
}

// Density over a band, and how much of the band the spectrum holds.
double Bin_Width(const Psd& psd) { return psd.freq.size() > 1 ? psd.freq[1] - psd.freq[0] : 0.0; }

bool Overlaps_A_Channel(const std::vector<Channel>& channels, double lower, double upper) {
    for (const Channel& ch : channels) {
        // Touching edges do not count; a shared edge is what adjacent means.
        if (Overlap(lower, upper, ch.centre - ch.width / 2, ch.centre + ch.width / 2) > 1e-9 * ch.width) return true;
    }
    return false;
}

std::optional<double> Flatness(const Psd& in, const Psd& out, const Channel& ch) {
    const double df = Bin_Width(in);
    const double lower = ch.centre - ch.width / 2, upper = ch.centre + ch.width / 2;
    const double mean_density = Band_Power(in, lower, upper) / ch.width;
    if (!(mean_density > 0.0)) return std::nullopt;
    double lo = 0, hi = 0;
    bool any = false;
    for (size_t k = 0; k < in.freq.size(); ++k) {
        if (in.freq[k] - df / 2 < lower || in.freq[k] + df / 2 > upper) continue;
        if (in.density[k] < 0.01 * mean_density) continue;
        if (!(out.density[k] > 0.0)) return std::nullopt;
        const double r = detail::Power_Db(out.density[k] / in.density[k]);
        lo = any ? std::min(lo, r) : r;
        hi = any ? std::max(hi, r) : r;
        any = true;
    }
    if (!any) return std::nullopt;
    return hi - lo;
}

// The whole waveform's transform (natural order): the line spectrum of the
// waveform played as a loop, which has no window leakage. Bin k carries
// the power (re^2 + im^2) / n^2; the powers sum to the mean power. A long
// transform splits its passes over runner's threads; the parts share one
// block, unfilled until the copy, or re and im are set beforehand to
// arrays the caller no longer needs (a waveform already there is then
// transformed where it is).
struct Line_Spectrum {
    Heap_Array<double> block;
    std::span<double> re, im;
};

Error Transform_Whole(const Fft_Plan& plan, std::span<const double> i, std::span<const double> q, Line_Spectrum* lines,
                      Range_Runner* runner) {
    const size_t n = i.size();
    if (lines->re.size() != n || lines->im.size() != n) {
        if (!lines->block.Allocate(2 * n)) throw std::bad_alloc();
        Advise_Huge_Pages(lines->block.get(), 2 * n * sizeof(double));
        lines->re = {lines->block.get(), n};
        lines->im = {lines->block.get() + n, n};
    }
    // Copied by the threads that transform each range first.
    if (lines->re.data() != i.data() || lines->im.data() != q.data()) {
        Parallel_For(runner, static_cast<int64_t>(n), kMinCopyRange, [&](int64_t begin, int64_t end) {
            const auto bytes = static_cast<size_t>(end - begin) * sizeof(double);
            if (lines->re.data() != i.data()) std::memcpy(lines->re.data() + begin, i.data() + begin, bytes);
            if (lines->im.data() != q.data()) std::memcpy(lines->im.data() + begin, q.data() + begin, bytes);
        });
    }
    return plan.Execute(lines->re, lines->im, Fft_Direction::Forward, runner);
}

// The bins of an n-point transform at fs that can overlap [lower, upper]
// (a few more at either end, and the lowest bins, which also stand for
// +fs/2), as ascending runs [first, last) of bin indices without overlap.
std::vector<std::pair<size_t, size_t>> Candidate_Bins(size_t n, double fs, double lower, double upper) {
    const auto count = static_cast<int64_t>(n);
    const int64_t lowest = -(count / 2), highest = static_cast<int64_t>(detail::First_Negative_Bin(n)) - 1;
    const double df = fs / static_cast<double>(n);
    constexpr int64_t kBound = int64_t{1} << 53;
    int64_t from = 0, to = 0;
    std::vector<std::pair<size_t, size_t>> runs;
    if (!Truncate_To_Int64(std::floor(lower / df) - 2.0, kBound, &from) ||
        !Truncate_To_Int64(std::ceil(upper / df) + 2.0, kBound, &to)) {
        runs.emplace_back(0, n);
        return runs;
    }
    // Signed bin indices j (a negative bin k is j = k - n) to runs of k.
    auto add = [&](int64_t a, int64_t b) {
        a = std::max(a, lowest);
        b = std::min(b, highest);
        if (a > b) return;
        if (b >= 0) runs.emplace_back(static_cast<size_t>(std::max<int64_t>(a, 0)), static_cast<size_t>(b + 1));
        if (a < 0) runs.emplace_back(static_cast<size_t>(a + count), static_cast<size_t>(std::min<int64_t>(b, -1) + count + 1));
    };
    add(from, to);
    add(lowest, lowest + 2);
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<size_t, size_t>> merged;
    for (const auto& run : runs) {
        if (!merged.empty() && run.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, run.second);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

// Power in [lower, upper] of a line spectrum, each bin counted by the
// share of its width (fs / n, centred on it) inside the band; the sum runs
// over the bins in ascending order, only those that can overlap visited.
double Line_Band_Power(std::span<const double> re, std::span<const double> im, double fs, double lower,
                       double upper) {
    const size_t n = re.size();
    const double df = fs / static_cast<double>(n);
    const double scale = 1.0 / (static_cast<double>(n) * static_cast<double>(n));
    double sum = 0;
    for (const auto& [first, last] : Candidate_Bins(n, fs, lower, upper)) {
        for (size_t k = first; k < last; ++k) {
            const double f = detail::Bin_Frequency(k, n, fs);
            double share = Overlap(lower, upper, f - df / 2, f + df / 2);
            if (f - df / 2 < -fs / 2) share += Overlap(lower, upper, f + fs - df / 2, f + fs + df / 2);
            if (share > 0.0) sum += (re[k] * re[k] + im[k] * im[k]) * scale * share / df;
        }
    }
    return sum;
}

// The bins inside the channels as ascending runs [first, last)
// (detail::Kept_Runs).
using Bin_Runs = std::vector<std::pair<size_t, size_t>>;

// A spectrum's bins inside the channels, in ascending order.
struct Kept_Bins {
    std::vector<double> re, im;
};

void Keep_Bins(const Line_Spectrum& spectrum, const Bin_Runs& kept_runs, Kept_Bins* kept) {
    kept->re.clear();
    kept->im.clear();
    size_t count = 0;
    for (const auto& [first, last] : kept_runs) count += last - first;
    kept->re.reserve(count);
    kept->im.reserve(count);
    for (const auto& [first, last] : kept_runs) {
        kept->re.insert(kept->re.end(), spectrum.re.begin() + static_cast<std::ptrdiff_t>(first),
                        spectrum.re.begin() + static_cast<std::ptrdiff_t>(last));
        kept->im.insert(kept->im.end(), spectrum.im.begin() + static_cast<std::ptrdiff_t>(first),
                        spectrum.im.begin() + static_cast<std::ptrdiff_t>(last));
    }
}

// EVM over kept bins [first, last) of the two transforms: the same fit and
// ratio as Measure_Evm on the waveforms' parts in those bins.
std::optional<double> Kept_Evm(const Kept_Bins& x, const Kept_Bins& y, size_t first, size_t last) {
    return detail::Fitted_Evm_Percent(x.re, x.im, y.re, y.im, [&](auto&& f) {
        for (size_t k = first; k < last; ++k) f(k);
    });
}

// The same on one channel's bins alone, with that channel's own gain: its
// bins are kept bins, contiguous among them but where it spans 0 Hz.
std::optional<double> Channel_Evm(const Kept_Bins& x, const Kept_Bins& y, size_t n, const Bin_Runs& kept_runs,
                                  double fs, const Channel& channel) {
    // Each of the channel's runs at its place among the kept bins: after
    // the kept bins below its first.
    std::vector<std::pair<size_t, size_t>> places;
    for (const auto& [first, last] : detail::Channel_Runs(n, fs, channel)) {
        size_t kept_before = 0;
        for (const auto& [kept_first, kept_last] : kept_runs) {
            if (kept_first >= first) break;
            kept_before += std::min(kept_last, first) - kept_first;
        }
        places.emplace_back(kept_before, kept_before + (last - first));
    }
    return detail::Fitted_Evm_Percent(x.re, x.im, y.re, y.im, [&](auto&& f) {
        for (const auto& [first, last] : places) {
            for (size_t k = first; k < last; ++k) f(k);
        }
    });
}

}  // namespace

namespace {

// Exceeding_Probabilities of finite samples on the runner's threads.
// The powers' sum of samples [begin, end) at a level (Level_Factor).
template <class Scale>
void Add_Scaled_Powers(double* sum, const Scale& scale, std::span<const double> i, std::span<const double> q,
                       size_t begin, size_t end) {
    double s = *sum;
    for (size_t k = begin; k < end; ++k) {
        const double a = scale(i[k]), b = scale(q[k]);
        s += a * a + b * b;
    }
    *sum = s;
}

// given_sum: the powers' sum when a pass has made it and the samples
// need no scaling (level exponent 0).
void Exceeding_Unchecked(std::span<const double> i, std::span<const double> q, std::span<const double> levels_db,
                         std::vector<double>* probability, Range_Runner* runner, const double* given_sum = nullptr) {
    probability->assign(levels_db.size(), 0.0);
    // Powers of the samples scaled to a level where they cannot under-
    // or overflow (exactly, by a power of two).
    const Level_Factor scale(given_sum != nullptr ? 0 : Level_Exponent(i, q, runner));
    const auto power = [&](size_t k) {
        const double a = scale(i[k]), b = scale(q[k]);
        return a * a + b * b;
    };
    const double sum = given_sum != nullptr ? *given_sum
                                            : Blocked<double>(
                                                  runner, i.size(),
                                                  [&](size_t begin, size_t end) {
                                                      double part = 0.0;
                                                      Add_Scaled_Powers(&part, scale, i, q, begin, end);
                                                      return part;
                                                  },
                                                  [](double& total, double next) { total += next; });
    const std::optional<Exceeding_Thresholds> thresholds = Exceeding_Thresholds::For_Sum(levels_db, sum, i.size());
    if (!thresholds) return;
    // Counted per block: exact integers, added in any order.
    std::vector<size_t> counts(thresholds->Cells() * Block_Count(i.size()), 0);
    For_Blocks(runner, i.size(), [&](size_t b, size_t begin, size_t end) {
        size_t* const exceeded = counts.data() + thresholds->Cells() * b;
        for (size_t k = begin; k < end; ++k) thresholds->Count(power(k), exceeded);
    });
    thresholds->Probabilities(counts, i.size(), probability);
}

}  // namespace

Error Exceeding_Probabilities(std::span<const double> i, std::span<const double> q, std::span<const double> levels_db,
                              std::vector<double>* probability) {
    probability->clear();
    if (i.size() != q.size()) return Setting_Error("iq", "the I and Q arrays of the waveform differ in length");
    if (!All_Finite(i, q, nullptr)) return Make_Error(Error_Kind::Processing, "the waveform holds a sample that is not finite");
    try {
        Exceeding_Unchecked(i, q, levels_db, probability, nullptr);
        return {};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "no memory for the CCDF");
    }
}

double Envelope_Papr_Db(std::span<const double> i, std::span<const double> q) {
    const Level_Factor scale(Level_Exponent(i, q));
    double sum = 0, peak = 0;
    for (size_t k = 0; k < i.size(); ++k) {
        const double a = scale(i[k]), b = scale(q[k]);
        const double p = a * a + b * b;
        sum += p;
        peak = std::max(peak, p);
    }
    if (!(sum > 0.0)) return 0.0;
    return detail::Power_Db(peak * static_cast<double>(i.size()) / sum);
}

double Band_Power(const Psd& psd, double lower, double upper) {
    const double df = Bin_Width(psd);
    if (!(df > 0.0)) return 0.0;
    const double fs = df * static_cast<double>(psd.freq.size());
    double power = 0;
    for (size_t k = 0; k < psd.freq.size(); ++k) {
        const double f = psd.freq[k];
        double share = Overlap(lower, upper, f - df / 2, f + df / 2);
        // The first bin stands for -fs/2 and +fs/2 alike.
        if (k == 0) share += Overlap(lower, upper, f + fs - df / 2, f + fs + df / 2);
        power += psd.density[k] * share;
    }
    return power;
}

Error Measure_Power_Figures(std::span<const double> i, std::span<const double> q, Power_Figures* figures,
                            Ccdf_Curve* ccdf) {
    if (Error e = Check_Pair(i, q, "waveform")) return e;
    try {
        const Level_Scaled s = Scale_Level(i, q);
        Power_Figures f;
        Ccdf_Curve curve;
        if (Error e = Power_Figures_Unchecked(s.i, s.q, &f, ccdf != nullptr ? &curve : nullptr)) return e;
        if (Error e = Power_Figures_At_Level(&f, s.exponent, "waveform")) return e;
        *figures = f;
        if (ccdf != nullptr) *ccdf = std::move(curve);
        return {};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "no memory to sort the sample powers");
    }
}

namespace {

// What the figures of an input and an output of one length first need,
// in one pass that reads each piece of both while it is in the cache:
// whether each is finite, its peak magnitude (its level exponent), its
// power sums, the EVM's sums and the sums of Exceeding_Probabilities.
// Every sum as its own pass would make it.
struct Joint_Sums {
    bool in_finite = true, out_finite = true;
    double in_peak = 0, out_peak = 0;
    Power_Sums in_power, out_power;
    Evm_Sums evm;
    double in_powers = 0, out_powers = 0;

    // Whether the sums hold for the samples as they are: neither needs
    // scaling to a level (Scale_Level).
    bool Unscaled() const { return Exponent_Of_Peak(in_peak) == 0 && Exponent_Of_Peak(out_peak) == 0; }
};

constexpr size_t kPiece = 2048;

// power_sums false: the checks, peaks and EVM sums alone (the power and
// exceeding sums stay 0), for the EVM on its own.
Joint_Sums Joint_Pass(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                      std::span<const double> out_q, Range_Runner* runner, bool power_sums) {
    const Level_Factor unit(0);
    return Blocked<Joint_Sums>(
        runner, in_i.size(),
        [&](size_t begin, size_t end) {
            Joint_Sums p;
            double in_peaks[4] = {0.0, 0.0, 0.0, 0.0}, out_peaks[4] = {0.0, 0.0, 0.0, 0.0};
            for (size_t piece = begin; piece < end; piece += kPiece) {
                const size_t stop = std::min(end, piece + kPiece);
                bool in_ok = true, out_ok = true;
                for (size_t k = piece; k < stop; ++k) {
                    in_ok = in_ok & std::isfinite(in_i[k]) & std::isfinite(in_q[k]);
                    out_ok = out_ok & std::isfinite(out_i[k]) & std::isfinite(out_q[k]);
                }
                p.in_finite = p.in_finite && in_ok;
                p.out_finite = p.out_finite && out_ok;
                Add_Peaks(in_peaks, in_i, in_q, piece, stop);
                Add_Peaks(out_peaks, out_i, out_q, piece, stop);
                p.evm.Add(in_i, in_q, out_i, out_q, piece, stop);
                if (!power_sums) continue;
                p.in_power.Add(in_i, in_q, piece, stop);
                p.out_power.Add(out_i, out_q, piece, stop);
                Add_Scaled_Powers(&p.in_powers, unit, in_i, in_q, piece, stop);
                Add_Scaled_Powers(&p.out_powers, unit, out_i, out_q, piece, stop);
            }
            p.in_peak = Peak_Of(in_peaks);
            p.out_peak = Peak_Of(out_peaks);
            return p;
        },
        [](Joint_Sums& total, const Joint_Sums& next) {
            total.in_finite = total.in_finite && next.in_finite;
            total.out_finite = total.out_finite && next.out_finite;
            total.in_peak = std::max(total.in_peak, next.in_peak);
            total.out_peak = std::max(total.out_peak, next.out_peak);
            total.in_power.Combine(next.in_power);
            total.out_power.Combine(next.out_power);
            total.evm.Combine(next.evm);
            total.in_powers += next.in_powers;
            total.out_powers += next.out_powers;
        });
}

// Check_Pair of an input and of an output of one length (the input's
// failure first) and the joint pass over them.
Error Checked_Joint_Pass(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                         std::span<const double> out_q, Range_Runner* runner, Joint_Sums* joint,
                         bool power_sums = true) {
    if (Error e = Check_Pair_Shape(in_i, in_q, "input")) return e;
    if (Error e = Check_Pair_Shape(out_i, out_q, "output")) {
        if (!All_Finite(in_i, in_q, runner)) return Not_Finite("input");
        return e;
    }
    *joint = Joint_Pass(in_i, in_q, out_i, out_q, runner, power_sums);
    if (!joint->in_finite) return Not_Finite("input");
    if (!joint->out_finite) return Not_Finite("output");
    return {};
}

// Measure_Evm with the two arrays' checks on the runner's threads.
Error Checked_Evm(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                  std::span<const double> out_q, Range_Runner* runner, Evm_Figures* evm) {
    if (in_i.size() != out_i.size() || in_q.size() != out_q.size()) {
        if (Error e = Check_Pair(in_i, in_q, "input", runner)) return e;
        if (Error e = Check_Pair(out_i, out_q, "output", runner)) return e;
        return Setting_Error("output", "the input and output differ in length", static_cast<double>(out_i.size()),
                             static_cast<double>(in_i.size()));
    }
    try {
        Joint_Sums joint;
        if (Error e = Checked_Joint_Pass(in_i, in_q, out_i, out_q, runner, &joint, false)) return e;
        const bool unscaled = joint.Unscaled();
        const Level_Scaled x = unscaled ? Level_Scaled{{}, {}, in_i, in_q, 0} : Scale_Level(in_i, in_q, runner);
        const Level_Scaled y = unscaled ? Level_Scaled{{}, {}, out_i, out_q, 0} : Scale_Level(out_i, out_q, runner);
        Evm_Figures e;
        if (Error error = Evm_Unchecked(x.i, x.q, y.i, y.q, &e, runner, unscaled ? &joint.evm : nullptr)) return error;
        Evm_At_Level(&e, x.exponent, y.exponent);
        *evm = e;
        return {};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "no memory for the EVM");
    }
}

}  // namespace

Error Measure_Evm(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                  std::span<const double> out_q, Evm_Figures* evm) {
    return Checked_Evm(in_i, in_q, out_i, out_q, nullptr, evm);
}

Error Welch_Psd(std::span<const double> i, std::span<const double> q, double sampling_freq, int32_t segment, Psd* psd) {
    if (!(std::isfinite(sampling_freq) && sampling_freq > 0.0)) {
        return Setting_Error("sampling_freq", "the sampling frequency must be above 0 Hz and finite", sampling_freq,
                             0.0);
    }
    if (Error e = Check_Segment(segment)) return e;
    if (Error e = Check_Pair(i, q, "waveform")) return e;
    try {
        const Level_Scaled s = Scale_Level(i, q);
        Psd out;
        if (Error e = Psd_Unchecked(s.i, s.q, sampling_freq, segment, &out)) return e;
        if (Error e = Psd_At_Level(&out, s.exponent, "waveform")) return e;
        *psd = std::move(out);
        return {};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "no memory for the power spectrum");
    }
}

namespace {

// Measure_Quality; spare_i and spare_q, when given, are arrays of the
// input's length that hold nothing needed once the figures that read the
// samples are measured (the input's own arrays, say): the whole-waveform
// transforms then run in them instead of a block of their own, and *spent
// says they were put to use.
Error Measure_Quality_Into(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                           std::span<const double> out_q, const Quality_Options& options, Quality* quality,
                           std::vector<double>* spare_i, std::vector<double>* spare_q, bool* spent) {
    const double fs = options.sampling_freq;
    if (in_i.size() != in_q.size() || out_i.size() != out_q.size() || in_i.size() != out_i.size()) {
        return Setting_Error({{{"input", "output"}, std::nullopt, std::nullopt,
                               "the input and output I and Q arrays must all be as long"}});
    }
    if (!(std::isfinite(fs) && fs > 0.0)) {
        return Setting_Error("sampling_freq", "the sampling frequency must be above 0 Hz and finite", fs, 0.0);
    }
    if (Error e = detail::Check_Channels(options.channels, fs)) return e;
    if (Error e = Check_Segment(options.psd_segment)) return e;
    if (options.pool == nullptr && (options.threads < 1 || options.threads > QUALITY_MAX_THREADS)) {
        return Setting_Error("threads", "threads must lie between 1 and " + std::to_string(QUALITY_MAX_THREADS),
                             options.threads, options.threads < 1 ? 1.0 : static_cast<double>(QUALITY_MAX_THREADS));
    }
    int32_t segment = options.psd_segment;
    if (segment == 0) {
        segment = kDefaultSegment;
        double narrowest = fs;
        for (const Channel& ch : options.channels) narrowest = std::min(narrowest, ch.width);
        while (segment < kAutoSegmentMax && fs / segment > narrowest / 64) segment *= 2;
    }
    try {
        // One pool for the call; every figure is computed as one thread would.
        const detail::Call_Threads call(options.pool, options.threads);
        Range_Runner* const runner = call.runner();
        Joint_Sums joint;
        if (Error e = Checked_Joint_Pass(in_i, in_q, out_i, out_q, runner, &joint)) return e;
        // Every figure below is computed at the level of the scaled copies
        // and those in sample units brought back at the end; the joint
        // pass's sums serve when no copy is scaled.
        const bool unscaled = joint.Unscaled();
        const Level_Scaled in_level = unscaled ? Level_Scaled{{}, {}, in_i, in_q, 0} : Scale_Level(in_i, in_q, runner);
        const Level_Scaled out_level =
            unscaled ? Level_Scaled{{}, {}, out_i, out_q, 0} : Scale_Level(out_i, out_q, runner);
        in_i = in_level.i;
        in_q = in_level.q;
        out_i = out_level.i;
        out_q = out_level.q;
        Quality r;
        // Channel and adjacent powers from the line spectra when the
        // transform takes the length, else from the Welch spectra.
        const bool lines = in_i.size() <= ITERATIVE_TRANSFORM_MAX && !options.channels.empty();
        Bin_Runs kept_runs;
        // The figures of either waveform alone and the EVM, each on every
        // thread in turn.
        // The exceeding probabilities of unscaled samples are counted in the
        // power figures' pass over them, from the joint pass's sums.
        const bool exceeding = !options.exceeding_levels_db.empty();
        std::optional<Exceeding_Thresholds> in_thresholds, out_thresholds;
        if (exceeding && unscaled) {
            in_thresholds = Exceeding_Thresholds::For_Sum(options.exceeding_levels_db, joint.in_powers, in_i.size());
            out_thresholds = Exceeding_Thresholds::For_Sum(options.exceeding_levels_db, joint.out_powers, out_i.size());
        }
        std::vector<size_t> in_counts, out_counts;
        if (Error e = Power_Figures_Unchecked(in_i, in_q, &r.input, &r.input_ccdf, runner,
                                              unscaled ? &joint.in_power : nullptr,
                                              {in_thresholds ? &*in_thresholds : nullptr, &in_counts})) {
            return e;
        }
        if (Error e = Power_Figures_Unchecked(out_i, out_q, &r.output, &r.output_ccdf, runner,
                                              unscaled ? &joint.out_power : nullptr,
                                              {out_thresholds ? &*out_thresholds : nullptr, &out_counts})) {
            return e;
        }
        if (Error e = Evm_Unchecked(in_i, in_q, out_i, out_q, &r.evm, runner, unscaled ? &joint.evm : nullptr)) return e;
        if (exceeding) {
            // Counted when the pass ran its counts (the samples have power);
            // else, and for scaled samples, a pass of their own.
            if (in_thresholds && r.input.has_power) {
                in_thresholds->Probabilities(in_counts, in_i.size(), &r.input_exceeding);
            } else {
                Exceeding_Unchecked(in_i, in_q, options.exceeding_levels_db, &r.input_exceeding, runner,
                                    unscaled ? &joint.in_powers : nullptr);
            }
            if (out_thresholds && r.output.has_power) {
                out_thresholds->Probabilities(out_counts, out_i.size(), &r.output_exceeding);
            } else {
                Exceeding_Unchecked(out_i, out_q, options.exceeding_levels_db, &r.output_exceeding, runner,
                                    unscaled ? &joint.out_powers : nullptr);
            }
        }
        if (lines) kept_runs = detail::Kept_Runs(in_i.size(), fs, options.channels);
        // Each spectrum on every thread in turn.
        {
            // Released before the transforms below take their memory.
            Psd_Scratch psd_scratch;
            if (Error e = Psd_Unchecked(in_i, in_q, fs, segment, &r.input_psd, runner, &psd_scratch)) return e;
            if (Error e = Psd_Unchecked(out_i, out_q, fs, segment, &r.output_psd, runner, &psd_scratch)) return e;
        }
        if (!r.input.has_power)
            r.warnings.emplace_back("the input has no power: EVM, ACLR and flatness are not defined");
        else if (!r.output.has_power)
            r.warnings.emplace_back("the output has no power");

        // The bands each channel's figures take: the channel, then its four
        // adjacent channels (their part inside -fs/2 ... fs/2), each either
        // measured or not.
        struct Band {
            double lower = 0, upper = 0;
            bool measured = false;
        };
        constexpr double kOffsets[4] = {-2, -1, 1, 2};
        std::vector<Band> bands;
        for (const Channel& ch : options.channels) {
            const double lower = ch.centre - ch.width / 2, upper = ch.centre + ch.width / 2;
            bands.push_back({lower, upper, true});
            for (const double offset : kOffsets) {
                const double a_lower = lower + offset * ch.width, a_upper = upper + offset * ch.width;
                const double v_lower = std::max(a_lower, -fs / 2), v_upper = std::min(a_upper, fs / 2);
                const double coverage = std::max(0.0, v_upper - v_lower) / ch.width;
                bands.push_back({v_lower, v_upper,
                                 !(coverage <= 0.0 || Overlaps_A_Channel(options.channels, a_lower, a_upper))});
            }
        }
        std::vector<double> in_powers(bands.size(), 0.0), out_powers(bands.size(), 0.0);
        // A spectrum's kept bins and each band's power, side by side on the
        // runner's threads, each summed as one loop sums it.
        const auto lines_figures = [&](const Line_Spectrum& spectrum, std::vector<double>* powers, Kept_Bins* kept) {
            std::atomic<bool> exhausted{false};
            Parallel_For(runner, static_cast<int64_t>(bands.size()) + 1, 1, [&](int64_t begin, int64_t end) {
                for (auto t = static_cast<size_t>(begin); t < static_cast<size_t>(end); ++t) {
                    try {
                        if (t == 0) {
                            Keep_Bins(spectrum, kept_runs, kept);
                        } else if (bands[t - 1].measured) {
                            (*powers)[t - 1] =
                                Line_Band_Power(spectrum.re, spectrum.im, fs, bands[t - 1].lower, bands[t - 1].upper);
                        }
                    } catch (...) {
                        exhausted.store(true);
                    }
                }
            });
            if (exhausted.load()) throw std::bad_alloc();
        };
        // The two transforms in turn in one block: each spectrum's band
        // powers, and its bins inside the channels, which the EVM figures
        // compare, kept in ascending order.
        Kept_Bins in_kept, out_kept;
        if (lines) {
            std::shared_ptr<const Fft_Plan> plan;
            if (Error e = Cached_Fft_Plan(static_cast<int64_t>(in_i.size()), &plan)) return e;
            Line_Spectrum spectrum;
            const auto apart = [&](const std::vector<double>* spare, std::span<const double> x) {
                return spare->data() + spare->size() <= x.data() || x.data() + x.size() <= spare->data();
            };
            if (spare_i != nullptr && spare_q != nullptr && spare_i->size() == in_i.size() &&
                spare_q->size() == in_i.size() && spare_i != spare_q && apart(spare_i, out_i) &&
                apart(spare_i, out_q) && apart(spare_q, out_i) && apart(spare_q, out_q)) {
                spectrum.re = *spare_i;
                spectrum.im = *spare_q;
                *spent = true;
            }
            if (Error e = Transform_Whole(*plan, in_i, in_q, &spectrum, runner)) return e;
            lines_figures(spectrum, &in_powers, &in_kept);
            if (Error e = Transform_Whole(*plan, out_i, out_q, &spectrum, runner)) return e;
            lines_figures(spectrum, &out_powers, &out_kept);
            r.in_band_evm_percent = Finite_Only(Kept_Evm(in_kept, out_kept, 0, in_kept.re.size()));
        } else {
            for (size_t b = 0; b < bands.size(); ++b) {
                if (!bands[b].measured) continue;
                in_powers[b] = Band_Power(r.input_psd, bands[b].lower, bands[b].upper);
                out_powers[b] = Band_Power(r.output_psd, bands[b].lower, bands[b].upper);
            }
        }
        const double in_total = r.input.mean_power, out_total = r.output.mean_power;
        for (size_t c = 0; c < options.channels.size(); ++c) {
            const Channel& ch = options.channels[c];
            Channel_Figures cf;
            cf.channel = ch;
            const double in_power = in_powers[5 * c], out_power = out_powers[5 * c];
            if (in_power > 0.0 && in_total > 0.0) cf.input_power_db = detail::Power_Db(in_power / in_total);
            if (out_power > 0.0 && out_total > 0.0) cf.output_power_db = detail::Power_Db(out_power / out_total);
            for (int a = 0; a < 4; ++a) {
                Adjacent_Channel& adj = cf.adjacent[a];
                const Band& band = bands[5 * c + 1 + static_cast<size_t>(a)];
                adj.offset = kOffsets[a] * ch.width;
                adj.coverage = std::max(0.0, band.upper - band.lower) / ch.width;
                if (!band.measured) continue;
                const double in_adj = in_powers[5 * c + 1 + static_cast<size_t>(a)] / adj.coverage;
                const double out_adj = out_powers[5 * c + 1 + static_cast<size_t>(a)] / adj.coverage;
                // A spectrum with nothing at all in the adjacent channel has no finite ACLR; it is
                // quoted at the floor of double precision instead of -infinity.
                if (in_power > 0.0) adj.input_dbc = Finite_Only(detail::Power_Db(std::max(in_adj / in_power, 1e-30)));
                if (out_power > 0.0) adj.output_dbc = Finite_Only(detail::Power_Db(std::max(out_adj / out_power, 1e-30)));
                if (adj.output_dbc && (!r.worst_output_aclr_dbc || *adj.output_dbc > *r.worst_output_aclr_dbc)) {
                    r.worst_output_aclr_dbc = adj.output_dbc;
                }
            }
            cf.flatness_db = Flatness(r.input_psd, r.output_psd, ch);
            if (lines) {
                cf.evm_percent = Finite_Only(Channel_Evm(in_kept, out_kept, in_i.size(), kept_runs, fs, ch));
                if (cf.evm_percent && (!r.worst_channel_evm_percent || *cf.evm_percent > *r.worst_channel_evm_percent)) {
                    r.worst_channel_evm_percent = cf.evm_percent;
                }
            }
            r.channels.push_back(cf);
        }
        if (Error e = Power_Figures_At_Level(&r.input, in_level.exponent, "input")) return e;
        if (Error e = Power_Figures_At_Level(&r.output, out_level.exponent, "output")) return e;
        if (Error e = Psd_At_Level(&r.input_psd, in_level.exponent, "input")) return e;
        if (Error e = Psd_At_Level(&r.output_psd, out_level.exponent, "output")) return e;
        Evm_At_Level(&r.evm, in_level.exponent, out_level.exponent);
        *quality = std::move(r);
        return {};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "no memory for the quality figures");
    }
}

}  // namespace

Error Measure_Quality(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                      std::span<const double> out_q, const Quality_Options& options, Quality* quality) {
    bool spent = false;
    return Measure_Quality_Into(in_i, in_q, out_i, out_q, options, quality, nullptr, nullptr, &spent);
}

Error Measure_Quality_Spending_Input(std::vector<double>* in_i, std::vector<double>* in_q,
                                     std::span<const double> out_i, std::span<const double> out_q,
                                     const Quality_Options& options, Quality* quality) {
    bool spent = false;
    Error e = Measure_Quality_Into(*in_i, *in_q, out_i, out_q, options, quality, in_i, in_q, &spent);
    if (!e || spent) {
        // Released (an assignment of {} would keep the capacity).
        *in_i = std::vector<double>();
        *in_q = std::vector<double>();
    }
    return e;
}

namespace {

const char* Holding(File_Format format) {
    switch (format) {
        case File_Format::Tagged: return "its 14-bit codes";
        case File_Format::Int16: return "its 16-bit integers";
        case File_Format::Float32: return "its 32-bit floats";
        case File_Format::Text: return "its text, 11 digits";
        default: return "its samples";
    }
}

}  // namespace

Error Write_Measured(const std::string& path, const Write_Options& options, std::span<const double> i,
                     std::span<const double> q, const Int16_Scaling& scaling, Written_Waveform* w, Warnings* warnings) {
    *w = Written_Waveform{};
    File_Format format = options.format;
    if (format == File_Format::Automatic) {
        format = path == "-" ? File_Format::Text : Format_From_Extension(path);
    }
    Int16_Samples scaled;
    std::span<const double> wi = i, wq = q;
    if (format == File_Format::Int16) {
        if (Error e = Scale_For_Int16(i, q, scaling, &scaled, warnings)) return e;
        wi = scaled.i;
        wq = scaled.q;
        w->int16_gain = scaled.gain;
    }
    // A tagged file's samples as it reads back come from the records it
    // received, so it is not read again.
    const bool tagged = format == File_Format::Tagged && path != "-";
    Waveform as_read;
    if (Error e = tagged ? detail::Write_Waveform_As_Read(path, options, wi, wq, warnings, &as_read)
                         : Write_Waveform(path, options, wi, wq, warnings)) {
        return e;
    }
    const std::string name = path == "-" ? std::string("standard output") : path;
    if (tagged) {
        w->i = std::move(as_read.i);
        w->q = std::move(as_read.q);
        w->basis = "the output as written (" + std::string(Holding(format)) + ")";
    } else if (format == File_Format::Int16) {
        w->i = std::move(scaled.i);
        w->q = std::move(scaled.q);
        w->basis = "the output as written (" + std::string(Holding(format)) + ")";
    } else if (path != "-") {
        Read_Options read;
        read.format = format;
        read.mat_variable = options.mat_variable;
        read.threads = options.threads;
        Waveform back;
        if (Error e = Read_Waveform(path, read, &back)) {
            e.message = name + " was written but cannot be read back to measure it: " + e.message;
            return e;
        }
        w->i = std::move(back.i);
        w->q = std::move(back.q);
        w->basis = "the output as written (" + std::string(Holding(format)) + ", read back)";
    } else {
        w->i.assign(i.begin(), i.end());
        w->q.assign(q.begin(), q.end());
        w->basis = "the output's values before writing (standard output is not read back)";
    }
    if (w->i.size() != i.size()) {
        return Make_Error(Error_Kind::Format, name + " reads back with " + std::to_string(w->i.size()) +
                                                  " samples where " + std::to_string(i.size()) + " were written");
    }
    const detail::Call_Threads call(options.pool, options.threads);
    Evm_Figures evm;
    if (!Checked_Evm(i, q, w->i, w->q, call.runner(), &evm) && evm.defined) {
        w->quantisation_evm_percent = evm.rms_percent;
        if (evm.rms_percent > NOTED_QUANTISATION_EVM_PERCENT) {
            // The same text under any process locale.
            char text[32];
            const std::to_chars_result r =
                std::to_chars(text, text + sizeof text, evm.rms_percent, std::chars_format::fixed, 3);
            const std::string figure(text, r.ec == std::errc() ? r.ptr : text);
            if (warnings != nullptr) {
                warnings->push_back("writing " + name + " in " + Holding(format) + " costs " + figure +
                                    " % EVM against the values before writing");
            }
        }
    }
    return {};
}

}  // namespace oskel::api
