#include "oskel/peak_reducer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "api/channel_bins.h"
#include "api/decibels.h"
#include "api/reducer_input.h"
#include "api/whole_transform.h"
#include "oskel/fft.hpp"
#include "oskel/iterative_reducer.hpp"
#include "support/checked_arithmetic.h"
#include "support/huge_pages.h"
#include "support/range_runner.h"
#include "support/worker_pool.h"

// The method: projected gradient descent on the convex problem of the
// header. Each iteration clips the current output at a level below its
// peak, takes the transform of what the clip removed, adds it to the
// correction and projects the sum onto the budgets (per channel: drop the
// part along the channel's own signal, then shrink to the EVM ball; per
// adjacent cell: shrink to its ACLR ball; elsewhere: zero). The difference
// to the current correction is the new direction, its regions' parts
// scaled so that all reach their bound at one common step. The step is
// searched, without another transform, along a path that stays within the
// budgets: the correction moves along the direction plus a share of the
// last step (momentum), and where that leaves a ball the whole correction
// is scaled back into it, so the search may step well past the projection
// while the budgets are spent. The step and share that leave the least
// clip excess are taken; the level moves down with the peak on a fixed
// schedule (see Depth), and the iterate with the lowest peak is the output.

namespace oskel::api {

namespace {

// All transforms of the unit go through here: forward unscaled, inverse
// divided by the length, in place on split real and imaginary arrays. A
// spectrum holds bin b at Position(b) (b itself unless the transform is
// composed of two shorter ones).
class Transform {
public:
    Error Create(size_t n, int64_t longest, Range_Runner* runner) {
        runner_ = runner;
        return whole_.Create(n, longest, "or use the single pass, which takes any length");
    }
    bool Run(double* re, double* im, bool forward) {
        const size_t n = whole_.size();
        return !whole_.Execute(std::span<double>(re, n), std::span<double>(im, n),
                               forward ? Fft_Direction::Forward : Fft_Direction::Inverse, runner_);
    }
    size_t Position(size_t b) const { return whole_.Position(b); }
    size_t Bin(size_t p) const { return whole_.Bin(p); }
    bool composed() const { return whole_.composed(); }

    // A spectrum from the order of positions into that of bins, or back.
    template <class Array>
    void Reorder(Array* re, Array* im, bool to_bins) const {
        if (!whole_.composed()) return;
        for (Array* part : {re, im}) {
            Array moved(part->size());
            for (size_t p = 0; p < moved.size(); ++p) {
                if (to_bins) {
                    moved[whole_.Bin(p)] = (*part)[p];
                } else {
                    moved[p] = (*part)[whole_.Bin(p)];
                }
            }
            part->swap(moved);
        }
    }

private:
    detail::Whole_Transform whole_;
    Range_Runner* runner_ = nullptr;
};

// Passes run over fixed blocks, so that per-block partial results (and
// with them every figure) do not depend on how many threads share them.
constexpr int64_t kBlock = 16384;

int64_t Blocks(size_t n) { return (static_cast<int64_t>(n) + kBlock - 1) / kBlock; }

// A pass of fewer blocks than this runs on the caller: waking the pool
// costs more than the few blocks (the step search runs dozens of such
// passes over its candidates per iteration). The blocks are the same.
constexpr int64_t kParallelBlocks = 4;

template <class Body>
void For_Blocks(Range_Runner* runner, size_t n, const Body& body) {
    For_Fixed_Blocks(Blocks(n) >= kParallelBlocks ? runner : nullptr, n, static_cast<size_t>(kBlock), body);
}

// Leaves the values of a resized array unset, so that the pass that fills
// it touches its fresh pages first, on the runner's threads.
template <class T>
struct Unset_Allocator : std::allocator<T> {
    Unset_Allocator() = default;
    template <class U>
    Unset_Allocator(const Unset_Allocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = Unset_Allocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using Work_Array = std::vector<double, Unset_Allocator<double>>;

// *v as count values left unset, for a pass that writes every one of them
// before anything reads it (and so faults the fresh pages in). A block
// grown is backed by huge pages where the system grants them: faulting in
// a fresh 4 KiB page costs more than filling it.
void Size_Array(Work_Array* v, size_t count) {
    if (v->capacity() < count) {
        Work_Array().swap(*v);
        v->reserve(count);
        Advise_Huge_Pages(v->data(), count * sizeof(double));
    }
    v->resize(count);
}

// *v as count values set by fill(begin, end) over fixed blocks on the
// runner's threads.
template <class Fill>
void Fill_Array(Range_Runner* runner, Work_Array* v, size_t count, const Fill& fill) {
    Size_Array(v, count);
    For_Blocks(runner, count, [&](size_t, size_t begin, size_t end) { fill(v->data(), begin, end); });
}

void Zero_Array(Range_Runner* runner, Work_Array* v, size_t count) {
    Fill_Array(runner, v, count, [](double* x, size_t begin, size_t end) { std::fill(x + begin, x + end, 0.0); });
}

// The highest power |re + j im|^2 of m samples, over fixed blocks.
double Peak_Power(Range_Runner* runner, const double* re, const double* im, size_t m, std::vector<double>* partial) {
    partial->assign(static_cast<size_t>(Blocks(m)), 0.0);
    For_Blocks(runner, m, [&](size_t b, size_t begin, size_t end) {
        double top = 0.0;
        for (size_t k = begin; k < end; ++k) top = std::max(top, re[k] * re[k] + im[k] * im[k]);
        (*partial)[b] = top;
    });
    return *std::max_element(partial->begin(), partial->end());
}

// out_r, out_i (m values each) zero but at positions position(j) of the
// free bins j < free, which take value(j) (a real, imaginary pair). With
// ascending positions (a plan not composed) each block of the output is
// written once, zeros and values together; otherwise zeros first and the
// values scattered after.
template <class Position, class Value>
void Spread(Range_Runner* runner, bool ascending, size_t m, size_t free, const Position& position, const Value& value,
            double* out_r, double* out_i) {
    if (!ascending) {
        For_Blocks(runner, m, [&](size_t, size_t begin, size_t end) {
            std::fill(out_r + begin, out_r + end, 0.0);
            std::fill(out_i + begin, out_i + end, 0.0);
        });
        For_Blocks(runner, free, [&](size_t, size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
                const auto [re, im] = value(j);
                out_r[position(j)] = re;
                out_i[position(j)] = im;
            }
        });
        return;
    }
    For_Blocks(runner, m, [&](size_t, size_t begin, size_t end) {
        size_t lo = 0, hi = free;  // the first free bin at or after begin
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (position(mid) < begin) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        size_t k = begin;
        for (size_t j = lo; j < free && position(j) < end; ++j) {
            const size_t g = position(j);
            std::fill(out_r + k, out_r + g, 0.0);
            std::fill(out_i + k, out_i + g, 0.0);
            const auto [re, im] = value(j);
            out_r[g] = re;
            out_i[g] = im;
            k = g + 1;
        }
        std::fill(out_r + k, out_r + end, 0.0);
        std::fill(out_i + k, out_i + end, 0.0);
    });
}

// K sums over the listed positions, body(position, sums) adding into
// them, in fixed blocks of the list combined in order (the same bits for
// any thread count).
template <size_t K, class Body>
std::array<double, K> Sums_Over(Range_Runner* runner, const std::vector<size_t>& list, std::vector<double>* partial,
                                const Body& body) {
    const size_t blocks = static_cast<size_t>(Blocks(list.size()));
    partial->assign(blocks * K, 0.0);
    For_Blocks(runner, list.size(), [&](size_t b, size_t begin, size_t end) {
        std::array<double, K> sums{};
        for (size_t x = begin; x < end; ++x) body(list[x], sums);
        for (size_t q = 0; q < K; ++q) (*partial)[b * K + q] = sums[q];
    });
    std::array<double, K> total{};
    for (size_t b = 0; b < blocks; ++b) {
        for (size_t q = 0; q < K; ++q) total[q] += (*partial)[b * K + q];
    }
    return total;
}

// A constraint region of the spectrum: a channel (correction orthogonal to
// the channel's signal, energy at most radius2) or an adjacent cell
// (energy at most radius2).
struct Region {
    bool channel = false;
    double radius2 = 0.0;
    // A bound on the energy here of any waveform within the budgets (an
    // adjacent set's or a mask piece's whole radius, the least of those
    // that hold the region): the balls of the bound on the optimum.
    double relaxed2 = 0.0;
    double reference2 = 0.0;  // energy of the channel's signal (channels)
    std::vector<size_t> bins;  // indices into the list of free bins
};

// The free bins of the n-point spectrum and the region of each, with the
// adjacent channels measured for the report.
struct Layout {
    std::vector<size_t> bin;     // n-grid bin index of each free bin
    std::vector<Region> regions;  // channels first, in the order given
    struct Adjacent {
        std::vector<size_t> bins;  // n-grid bins inside the band and outside every channel
        double bins_per_width = 0.0;
        bool measured = false;  // inside the band in part and clear of other channels
    };
    std::vector<Adjacent> adjacent;  // 2 per channel: lower, upper
    // The mask's pieces: a channel's side cut into MASK_PIECE_WIDTHS of
    // its width; share: the mask's limit summed over the bins, over the
    // channel's power.
    struct Piece {
        size_t channel = 0;
        std::vector<size_t> bins;  // n-grid bins
        double share = 0.0;
    };
    std::vector<Piece> pieces;
    // The budgets' energy outside the channels: every adjacent set's and
    // mask piece's radius, summed.
    double outside2 = 0.0;
};

// The mask's limit at an offset within its span, as a power ratio.
double Mask_Limit(const std::vector<Mask_Point>& mask, double offset) {
    size_t p = 1;
    while (p + 1 < mask.size() && offset > mask[p].offset) ++p;
    const Mask_Point &a = mask[p - 1], &b = mask[p];
    const double t = std::clamp((offset - a.offset) / (b.offset - a.offset), 0.0, 1.0);
    return std::pow(10.0, (a.dbc + t * (b.dbc - a.dbc)) / 10.0);
}

Error Check_Settings(size_t n, const Peak_Reducer_Settings& s) {
    const double fs = s.sampling_freq;
    if (!(std::isfinite(fs) && fs > 0.0)) {
        return Make_Error(Error_Kind::Bad_Setting, "the sampling frequency must be above 0 Hz and finite");
    }
    if (s.channels.empty()) {
        return Make_Error(Error_Kind::Bad_Setting, "give at least one channel (centre and width in Hz)");
    }
    std::vector<Channel> plain;
    for (const Budget_Channel& c : s.channels) plain.push_back(Channel{c.centre, c.width});
    if (Error e = detail::Check_Channels(plain, fs)) return e;
    auto budget_ok = [](double v) { return std::isfinite(v) && v > 0.0 && v <= 100.0; };
    if (!budget_ok(s.max_evm_percent)) {
        return Make_Error(Error_Kind::Bad_Setting, "the EVM budget must be a percentage above 0 and at most 100");
    }
    for (size_t c = 0; c < s.channels.size(); ++c) {
        if (s.channels[c].evm_percent && !budget_ok(*s.channels[c].evm_percent)) {
            return Make_Error(Error_Kind::Bad_Setting, "the EVM budget of channel " + std::to_string(c + 1) +
                                                           " must be a percentage above 0 and at most 100");
        }
    }
    if (s.max_aclr_dbc && !(*s.max_aclr_dbc >= -150.0 && *s.max_aclr_dbc <= 0.0)) {
        return Make_Error(Error_Kind::Bad_Setting, "the ACLR allowance must lie between -150 and 0 dBc");
    }
    if (!s.mask.empty()) {
        if (s.mask.size() < 2 || s.mask.size() > PEAK_REDUCER_MAX_MASK_POINTS) {
            return Make_Error(Error_Kind::Bad_Setting, "a mask takes 2 to " +
                                                           std::to_string(PEAK_REDUCER_MAX_MASK_POINTS) + " points");
        }
        for (size_t p = 0; p < s.mask.size(); ++p) {
            const Mask_Point& point = s.mask[p];
            const std::string which = "mask point " + std::to_string(p + 1);
            if (!(std::isfinite(point.offset) && point.offset > 0.0)) {
                return Make_Error(Error_Kind::Bad_Setting, which + ": the offset must be above 0 Hz and finite");
            }
            if (p > 0 && !(point.offset > s.mask[p - 1].offset)) {
                return Make_Error(Error_Kind::Bad_Setting, which + ": the offsets must ascend");
            }
            if (!(point.dbc >= -150.0 && point.dbc <= 0.0)) {
                return Make_Error(Error_Kind::Bad_Setting, which + ": the limit must lie between -150 and 0 dBc");
            }
        }
    }
    if (s.max_transform_pairs < 1 || s.max_transform_pairs > PEAK_REDUCER_MAX_PAIRS) {
        return Setting_Error("max_transform_pairs",
                             "the transform pair count must lie between 1 and " +
                                 std::to_string(PEAK_REDUCER_MAX_PAIRS),
                             s.max_transform_pairs,
                             s.max_transform_pairs < 1 ? 1.0 : static_cast<double>(PEAK_REDUCER_MAX_PAIRS));
    }
    if (s.threads < 1 || s.threads > Worker_Pool::MAX_THREADS) {
        return Setting_Error("threads", "threads must lie between 1 and " + std::to_string(Worker_Pool::MAX_THREADS),
                             s.threads, s.threads < 1 ? 1.0 : static_cast<double>(Worker_Pool::MAX_THREADS));
    }
    if (s.longest_transform < 2 || s.longest_transform > FFT_MAX_LENGTH) {
        return Setting_Error("longest_transform",
                             "the longest transform must lie between 2 and " + std::to_string(FFT_MAX_LENGTH),
                             static_cast<double>(s.longest_transform),
                             s.longest_transform < 2 ? 2.0 : static_cast<double>(FFT_MAX_LENGTH));
    }
    if (n > PEAK_REDUCER_MAX_SAMPLES) {
        return Setting_Error({{{"iq"},
                               static_cast<double>(n),
                               static_cast<double>(PEAK_REDUCER_MAX_SAMPLES),
                               "the waveform is longer than " + std::to_string(PEAK_REDUCER_MAX_SAMPLES) +
                                   " samples, the longest the budget method takes: reduce it in parts of at most "
                                   "that many, or use the iterative method, which takes up to " +
                                   std::to_string(ITERATIVE_MAX_SAMPLES) + " samples"}},
                             0, Error_Kind::Processing);
    }
    // Every transform is of the whole waveform (and with true peaks of its
    // interpolated grid): each length must be one plan or split into two.
    const size_t factor = s.true_peak ? static_cast<size_t>(TRUE_PEAK_OVERSAMPLING) : 1;
    const size_t shorter = detail::Whole_Transform::Nearest_Length(n, s.longest_transform, factor);
    if (shorter != n) {
        const bool samples_split = detail::Whole_Transform::Nearest_Length(n, s.longest_transform, 1) == n;
        return Setting_Error(
            {{{"iq"},
              static_cast<double>(n),
              static_cast<double>(shorter),
              "the " + std::to_string(samples_split ? factor * n : n) +
                  (samples_split ? " samples of the waveform's true-peak grid" : " samples of the waveform") +
                  " are more than one transform of " + std::to_string(s.longest_transform) +
                  " takes and do not split into two factors of at most that: cut the waveform to " +
                  std::to_string(shorter) + " samples (or pad it to a length that splits), " +
                  (samples_split ? "clip the sample peaks (without true peaks), " : "") +
                  "or use the single pass, which takes any length"}},
            0, Error_Kind::Processing);
    }
    return {};
}

bool Inside(double f, double lower, double upper, double slack) { return f >= lower - slack && f <= upper + slack; }

// Calls visit(k, f), k ascending, for the bins k of the n-point spectrum
// (f their frequency, as detail::Bin_Frequency gives it) from two below
// the bin of `lower` Hz to two above that of `upper`: every bin that can
// lie in [lower, upper] within a small slack, which the caller tests
// exactly, at the cost of the bins in range instead of all n.
template <class Visit>
void For_Bins_Near(size_t n, double fs, double lower, double upper, const Visit& visit) {
    // Signed bin indices: k itself below the first negative bin, k - n from
    // there on.
    const int64_t first = -static_cast<int64_t>(n / 2), last = static_cast<int64_t>(detail::First_Negative_Bin(n)) - 1;
    const double step = fs / static_cast<double>(n);
    auto index = [&](double x) {
        int64_t i = 0;  // x is clamped to -n ... n, a whole number
        Truncate_To_Int64(std::clamp(x, static_cast<double>(first), static_cast<double>(last)), int64_t{1} << 53, &i);
        return i;
    };
    const int64_t lo = index(std::floor(lower / step) - 2.0), hi = index(std::ceil(upper / step) + 2.0);
    for (int64_t i = std::max<int64_t>(lo, 0); i <= hi; ++i) {
        const size_t k = static_cast<size_t>(i);
        visit(k, detail::Bin_Frequency(k, n, fs));
    }
    for (int64_t i = lo; i <= std::min<int64_t>(hi, -1); ++i) {
        const size_t k = n - static_cast<size_t>(-i);
        visit(k, detail::Bin_Frequency(k, n, fs));
    }
}

// Which channel each bin belongs to (-1: none), or the overlap error.
Error Channel_Of_Bins(size_t n, const Peak_Reducer_Settings& s, std::vector<int32_t>* owner) {
    const double fs = s.sampling_freq;
    const double slack = 1e-9 * fs / static_cast<double>(n);
    owner->assign(n, -1);
    for (size_t c = 0; c < s.channels.size(); ++c) {
        const Budget_Channel& ch = s.channels[c];
        const double lower = ch.centre - ch.width / 2, upper = ch.centre + ch.width / 2;
        int32_t other = -1;
        For_Bins_Near(n, fs, lower, upper, [&](size_t k, double f) {
            if (!Inside(f, lower, upper, slack)) return;
            if ((*owner)[k] >= 0) {
                if (other < 0) other = (*owner)[k];
                return;
            }
            (*owner)[k] = static_cast<int32_t>(c);
        });
        if (other >= 0) {
            return Make_Error(Error_Kind::Bad_Setting,
                              "channels " + std::to_string(other + 1) + " and " + std::to_string(c + 1) + " overlap");
        }
    }
    return {};
}

// The regions and free bins. reference2[c]: energy of the input's part in
// channel c (in the units of the spectra used).
Layout Make_Layout(size_t n, const Peak_Reducer_Settings& s, const std::vector<int32_t>& owner,
                   const std::vector<double>& reference2) {
    const double fs = s.sampling_freq;
    const double slack = 1e-9 * fs / static_cast<double>(n);
    const size_t channels = s.channels.size();
    Layout layout;
    layout.regions.resize(channels);
    layout.adjacent.resize(2 * channels);
    for (size_t c = 0; c < channels; ++c) {
        const double evm = s.channels[c].evm_percent.value_or(s.max_evm_percent) / 100.0;
        layout.regions[c].channel = true;
        layout.regions[c].reference2 = reference2[c];
        layout.regions[c].radius2 = evm * evm * reference2[c];
        layout.regions[c].relaxed2 = layout.regions[c].radius2;
    }
    // Adjacent sets: bins in the band outside every channel. A set that
    // reaches into another channel is not measured, but still bounds what
    // lies in it.
    for (size_t c = 0; c < channels; ++c) {
        const Budget_Channel& ch = s.channels[c];
        for (int side = 0; side < 2; ++side) {
            Layout::Adjacent& a = layout.adjacent[2 * c + static_cast<size_t>(side)];
            const double centre = ch.centre + (side == 0 ? -ch.width : ch.width);
            const double lower = centre - ch.width / 2, upper = centre + ch.width / 2;
            a.bins_per_width = ch.width * static_cast<double>(n) / fs;
            bool clear = true, any = false;
            For_Bins_Near(n, fs, lower, upper, [&](size_t k, double f) {
                if (!Inside(f, lower, upper, -slack)) return;
                any = true;
                if (owner[k] >= 0) {
                    if (owner[k] != static_cast<int32_t>(c)) clear = false;
                    return;
                }
                a.bins.push_back(k);
            });
            a.measured = any && clear && upper > -fs / 2 && lower < fs / 2;
        }
    }
    // Free bins: every channel bin, and with an allowance every bin of an
    // adjacent set, grouped into cells of equal membership.
    std::map<std::vector<size_t>, size_t> cell_of;
    std::vector<std::vector<size_t>> cell_sets;
    std::vector<std::vector<size_t>> bin_sets(s.max_aclr_dbc || !s.mask.empty() ? n : 0);
    if (s.max_aclr_dbc) {
        for (size_t a = 0; a < layout.adjacent.size(); ++a) {
            for (const size_t k : layout.adjacent[a].bins) bin_sets[k].push_back(a);
        }
    }
    // Mask pieces are sets 2 * channels + piece.
    if (!s.mask.empty()) {
        const double first = s.mask.front().offset, last = s.mask.back().offset;
        for (size_t c = 0; c < channels; ++c) {
            const Budget_Channel& ch = s.channels[c];
            const double piece_width = ch.width * MASK_PIECE_WIDTHS;
            const double bins_per_width = ch.width * static_cast<double>(n) / fs;
            std::map<std::pair<int, int64_t>, size_t> piece_of;
            for (size_t k = 0; k < n; ++k) {
                if (owner[k] >= 0) continue;
                const double f = detail::Bin_Frequency(k, n, fs);
                const double offset = std::abs(f - ch.centre);
                if (!Inside(offset, first, last, slack)) continue;
                int64_t index = 0;
                if (!Truncate_To_Int64(std::max(offset - first, 0.0) / piece_width, int64_t{1} << 40, &index)) continue;
                const std::pair<int, int64_t> key{f < ch.centre ? 0 : 1, index};
                auto found = piece_of.find(key);
                if (found == piece_of.end()) {
                    found = piece_of.emplace(key, layout.pieces.size()).first;
                    layout.pieces.push_back(Layout::Piece{c, {}, 0.0});
                }
                Layout::Piece& piece = layout.pieces[found->second];
                piece.bins.push_back(k);
                piece.share += Mask_Limit(s.mask, offset) / bins_per_width;
                bin_sets[k].push_back(2 * channels + found->second);
            }
        }
    }
    for (size_t k = 0; k < n; ++k) {
        if (owner[k] >= 0) {
            layout.regions[static_cast<size_t>(owner[k])].bins.push_back(layout.bin.size());
            layout.bin.push_back(k);
        } else if (!bin_sets.empty() && !bin_sets[k].empty()) {
            auto found = cell_of.find(bin_sets[k]);
            if (found == cell_of.end()) {
                found = cell_of.emplace(bin_sets[k], layout.regions.size()).first;
                layout.regions.emplace_back();
                cell_sets.push_back(bin_sets[k]);
            }
            layout.regions[found->second].bins.push_back(layout.bin.size());
            layout.bin.push_back(k);
        }
    }
    // A cell's share of each adjacent set it lies in is its part of the
    // set's bins, so that each set's cells together stay within the
    // allowance (the adjacent power counted as the density inside the band
    // times the whole width, as the quality figures count it); of a mask
    // piece, the mask's limit over its own bins.
    const double allowance = s.max_aclr_dbc ? std::pow(10.0, *s.max_aclr_dbc / 10.0) : 0.0;
    auto set_radius2 = [&](size_t a) {
        if (a < 2 * channels) {
            const Layout::Adjacent& adj = layout.adjacent[a];
            return allowance * reference2[a / 2] * static_cast<double>(adj.bins.size()) / adj.bins_per_width;
        }
        const Layout::Piece& piece = layout.pieces[a - 2 * channels];
        return piece.share * reference2[piece.channel];
    };
    if (s.max_aclr_dbc) {
        for (size_t a = 0; a < layout.adjacent.size(); ++a) layout.outside2 += set_radius2(a);
    }
    for (size_t p = 0; p < layout.pieces.size(); ++p) layout.outside2 += set_radius2(2 * channels + p);
    for (size_t cell = 0; cell < cell_sets.size(); ++cell) {
        Region& r = layout.regions[channels + cell];
        double radius2 = INFINITY;
        r.relaxed2 = INFINITY;
        for (const size_t a : cell_sets[cell]) {
            r.relaxed2 = std::min(r.relaxed2, set_radius2(a));
            if (a < 2 * channels) {
                const double share = static_cast<double>(r.bins.size()) / layout.adjacent[a].bins_per_width;
                radius2 = std::min(radius2, allowance * reference2[a / 2] * share);
                continue;
            }
            const Layout::Piece& piece = layout.pieces[a - 2 * channels];
            const Budget_Channel& ch = s.channels[piece.channel];
            const double bins_per_width = ch.width * static_cast<double>(n) / fs;
            double share = 0.0;
            for (const size_t j : r.bins) {
                share += Mask_Limit(s.mask, std::abs(detail::Bin_Frequency(layout.bin[j], n, fs) - ch.centre)) /
                         bins_per_width;
            }
            radius2 = std::min(radius2, share * reference2[piece.channel]);
        }
        r.radius2 = radius2;
    }
    return layout;
}

// The grid the peaks are taken on: m = factor n samples; bin k of the
// n-point spectrum is bin Grid_Bin(k) of the m-point one.
size_t Grid_Bin(size_t k, size_t n, size_t m) { return k < detail::First_Negative_Bin(n) ? k : k + (m - n); }

// At least |x + j y| and at most 8.3 % above it, without a root: the
// largest part plus (sqrt 2 - 1) times the smallest.
inline double Modulus_Above(double x, double y) {
    const double a = std::abs(x), b = std::abs(y);
    return std::max(a, b) + 0.41421356237309515 * std::min(a, b);
}

// A path from the current output: the correction moves along W = V + beta S
// (V the new direction, S the last step), and where that leaves a region's
// ball the whole correction is scaled back into the tightest one, so every
// point of the path meets the budgets:
//   d(mu) = c(mu) (d + mu W),  y(mu) = r + c(mu) (y - r + mu (u + beta s)),
// c(mu) = min(1, min over regions of radius / |d + mu W| in the region).
// Per region, |d + mu W|^2 = dd + 2 mu (dv + beta ds) + mu^2 (vv + 2 beta vs + beta^2 ss).
struct Region_Path {
    double radius2 = 0.0, dd = 0.0, dv = 0.0, ds = 0.0, vv = 0.0, vs = 0.0, ss = 0.0;
};

double Path_Scale(const std::vector<Region_Path>& regions, double beta, double mu) {
    double scale = 1.0;
    for (const Region_Path& p : regions) {
        const double a = p.vv + beta * (2.0 * p.vs + beta * p.ss);
        const double e = p.dd + 2.0 * mu * (p.dv + beta * p.ds) + mu * mu * a;
        if (e > p.radius2) scale = std::min(scale, std::sqrt(p.radius2 / e));
    }
    return scale;
}

// The samples that can exceed the level along a path, gathered from the
// grid into contiguous arrays, so that the search's many passes over them
// read a few cache lines instead of eight arrays at scattered places.
struct Path_Samples {
    Work_Array tr, ti;  // the channels' part of the input on the grid (r)
    Work_Array er, ei;  // the current output less r
    Work_Array ur, ui;  // the new direction's samples
    Work_Array sr, si;  // the last step's samples
    size_t count = 0;
};

// The paths searched at once, one per share of the last step.
constexpr size_t kMaxPathShares = 3;

// The clip excess sum (|y(mu)| - t)^2 over the gathered samples above t at
// `points` points of the paths (point q: share beta[q], step mu[q], scale
// scale[q]), all in one pass over the samples; each point's sum is made in
// fixed blocks of them combined in order, the same bits as a pass of its own.
void Path_Excesses(Range_Runner* runner, const Path_Samples& p, size_t points, const double* beta, const double* mu,
                   const double* scale, double t, std::vector<double>* partial, double* excess) {
    const size_t blocks = static_cast<size_t>(Blocks(p.count));
    partial->assign(blocks * points, 0.0);
    For_Blocks(runner, p.count, [&](size_t b, size_t begin, size_t end) {
        std::array<double, 2 * kMaxPathShares> sum{};
        for (size_t j = begin; j < end; ++j) {
            for (size_t q = 0; q < points; ++q) {
                const double zr = p.tr[j] + scale[q] * (p.er[j] + mu[q] * (p.ur[j] + beta[q] * p.sr[j]));
                const double zi = p.ti[j] + scale[q] * (p.ei[j] + mu[q] * (p.ui[j] + beta[q] * p.si[j]));
                const double over = std::sqrt(zr * zr + zi * zi) - t;
                if (over > 0.0) sum[q] += over * over;
            }
        }
        for (size_t q = 0; q < points; ++q) (*partial)[b * points + q] = sum[q];
    });
    for (size_t q = 0; q < points; ++q) {
        double total = 0.0;
        for (size_t b = 0; b < blocks; ++b) total += (*partial)[b * points + q];
        excess[q] = total;
    }
}

// Per share: the step in [0, mu_max] that minimises the excess along its
// path, by golden section (the excess is convex along a straight line and
// nearly so along the scaled path), over the samples that can exceed t
// within the range. The shares' sections run side by side, each pass of
// the samples taking one point of every share. Gives each share's step and
// its excess.
std::array<std::pair<double, double>, kMaxPathShares> Path_Search(Range_Runner* runner, const Path_Samples& p,
                                                                  const std::vector<Region_Path>& regions,
                                                                  const double* shares, size_t count, double mu_max,
                                                                  double t, std::vector<double>* partial) {
    struct Section {
        double lo = 0.0, hi = 0.0, x1 = 0.0, x2 = 0.0, f1 = 0.0, f2 = 0.0;
    };
    std::array<Section, kMaxPathShares> section{};
    std::array<double, 2 * kMaxPathShares> beta{}, mu{}, scale{}, excess{};
    // Point q of the pass: share q % count.
    auto evaluate = [&](size_t points) {
        for (size_t q = 0; q < points; ++q) {
            beta[q] = shares[q % count];
            scale[q] = Path_Scale(regions, beta[q], mu[q]);
        }
        Path_Excesses(runner, p, points, beta.data(), mu.data(), scale.data(), t, partial, excess.data());
    };
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    for (size_t k = 0; k < count; ++k) {
        Section& c = section[k];
        c.hi = mu_max;
        c.x1 = c.hi - g * (c.hi - c.lo);
        c.x2 = c.lo + g * (c.hi - c.lo);
        mu[k] = c.x1;
        mu[count + k] = c.x2;
    }
    evaluate(2 * count);
    for (size_t k = 0; k < count; ++k) {
        section[k].f1 = excess[k];
        section[k].f2 = excess[count + k];
    }
    // The bracket shrinks to 5e-4 of the range: a step that near the best
    // changes the peak by far less than the iterations do.
    std::array<bool, kMaxPathShares> lower{};
    for (int it = 0; it < 16; ++it) {
        for (size_t k = 0; k < count; ++k) {
            Section& c = section[k];
            lower[k] = c.f1 < c.f2;
            if (lower[k]) {
                c.hi = c.x2;
                c.x2 = c.x1;
                c.f2 = c.f1;
                c.x1 = c.hi - g * (c.hi - c.lo);
                mu[k] = c.x1;
            } else {
                c.lo = c.x1;
                c.x1 = c.x2;
                c.f1 = c.f2;
                c.x2 = c.lo + g * (c.hi - c.lo);
                mu[k] = c.x2;
            }
        }
        evaluate(count);
        for (size_t k = 0; k < count; ++k) (lower[k] ? section[k].f1 : section[k].f2) = excess[k];
    }
    for (size_t k = 0; k < count; ++k) mu[k] = 0.5 * (section[k].lo + section[k].hi);
    evaluate(count);
    std::array<std::pair<double, double>, kMaxPathShares> found{};
    for (size_t k = 0; k < count; ++k) found[k] = {mu[k], excess[k]};
    return found;
}

// The level (power) at which the current output's clip excess
// sum (|y| - sqrt(level))^2 is the given energy, by bisection over the
// samples above the mean power (gathered in fixed blocks in sample order,
// so the list is the same for any thread count).
double Level_For_Excess(Range_Runner* runner, const double* yr, const double* yi, size_t m, double peak, double mean,
                        double energy, std::vector<double>* magnitudes, std::vector<size_t>* counts) {
    const size_t blocks = static_cast<size_t>(Blocks(m));
    counts->assign(blocks + 1, 0);
    For_Blocks(runner, m, [&](size_t b, size_t begin, size_t end) {
        size_t count = 0;
        for (size_t k = begin; k < end; ++k) count += yr[k] * yr[k] + yi[k] * yi[k] > mean;
        (*counts)[b + 1] = count;
    });
    for (size_t b = 0; b < blocks; ++b) (*counts)[b + 1] += (*counts)[b];
    magnitudes->resize((*counts)[blocks]);
    For_Blocks(runner, m, [&](size_t b, size_t begin, size_t end) {
        size_t at = (*counts)[b];
        for (size_t k = begin; k < end; ++k) {
            const double p = yr[k] * yr[k] + yi[k] * yi[k];
            if (p > mean) (*magnitudes)[at++] = std::sqrt(p);
        }
    });
    // Values at or below lo never count again and values above hi always
    // do (their sums kept in closed form), so each halving scans only the
    // values between the two.
    double lo = std::sqrt(mean), hi = std::sqrt(peak);
    double above = 0.0, sum = 0.0, sum2 = 0.0;
    size_t active = magnitudes->size();
    for (int it = 0; it < 50; ++it) {
        const double t = 0.5 * (lo + hi);
        double e = sum2 - 2.0 * t * sum + above * t * t;
        for (size_t j = 0; j < active; ++j) {
            const double v = (*magnitudes)[j];
            if (v > t) e += (v - t) * (v - t);
        }
        (e > energy ? lo : hi) = t;
        size_t kept = 0;
        for (size_t j = 0; j < active; ++j) {
            const double v = (*magnitudes)[j];
            if (v > hi) {
                above += 1.0;
                sum += v;
                sum2 += v * v;
            } else if (v > lo) {
                (*magnitudes)[kept++] = v;
            }
        }
        active = kept;
    }
    return hi * hi;
}

// The share of the clip's out-of-channel part added to the adjacent
// cells: their allowance is small beside the channels' budgets, and the
// first deep clips would fill it with what later iterations must undo.
constexpr double kAdjacentWeight = 0.3;

// The longest step along a direction, in units of the projection's own:
// the alignment of the regions' parts, and the search along the path.
constexpr double kStepCap = 4.0, kSearchCap = 8.0;

// The shares of the last step added to the new direction, each tried: a
// step on top of the last goes where a run of short steps would.
constexpr double kMomentum[] = {0.0, 0.5, 1.0};

// How far below the current peak (dB of power) iteration `it` clips: a
// deep clip first, whose step reaches far while the budgets are unspent,
// then ever nearer the peak, where the iterations reshape the spent
// budget around the highest samples (clipping at a fixed level close to
// the optimum converges to it, but only slowly from far away). The last
// depth sets how fast the level creeps once the budgets are spent: at
// 0.02 dB a long waveform needs four times the iterations to reach what
// 0.04 dB reaches in 8, while deeper ones overshoot. Chosen on the
// waveforms of bench/reducer_optimum.py and its long timed one.
constexpr double kFirstDepthDb = 1.0, kDepthRatio = 0.5, kLastDepthDb = 0.04;
// The first clip's excess energy as a share of all budgets: on a long
// waveform the highest peak lies far above the many that must all come
// down, so a level below the peak would clip too few of them. On a short
// one that share is reached close to the peak, so the first clip goes at
// least kFirstMinDepthDb below it.
constexpr double kFirstExcess = 0.15, kFirstMinDepthDb = 2.5;

double Depth(int32_t it) { return std::max(kFirstDepthDb * std::pow(kDepthRatio, it), kLastDepthDb); }

// An iterate kept in one array: the output's I and Q (m values each),
// then the correction's real and imaginary parts (free each). Calls
// body(part, lo, hi, at) for each part's values lo ... hi - 1 that lie in
// the array's begin ... end - 1, at pointing into `array` where value lo lies.
template <class Body>
void For_Parts(size_t m, size_t free, size_t begin, size_t end, const Body& body, double* array) {
    const size_t first[5] = {0, m, 2 * m, 2 * m + free, 2 * m + 2 * free};
    for (size_t part = 0; part < 4; ++part) {
        const size_t lo = std::max(begin, first[part]), hi = std::min(end, first[part + 1]);
        if (lo < hi) body(part, lo - first[part], hi - first[part], array + lo);
    }
}

struct Work {
    std::vector<double> yr, yi;  // m samples: the output
    Work_Array cr, ci;           // m samples: the clip, then the direction
    Work_Array tr, ti, sr, si;   // m samples: the reference, the last step
    Work_Array dr, di, rr, ri;   // per free bin: correction, reference
    Work_Array vr, vi, pr, pi;   // per free bin: direction, last step
    std::vector<double> partial;
    std::vector<double> reach;  // per region
    std::vector<Region_Path> path;
    std::vector<double> magnitudes;
    Path_Samples samples;  // the search's candidates
    std::vector<uint8_t> mark;
    std::vector<size_t> counts;
};

Error Transform_Failed() { return Make_Error(Error_Kind::Memory, "no memory for the transform's workspace"); }

// *v as count zeros. A block grown is backed by huge pages where
// the system grants them: faulting in a fresh 4 KiB page costs more than
// filling it, and the work arrays are touched fresh on every call.
void Assign(std::vector<double>* v, size_t count) {
    if (v->capacity() < count) {
        std::vector<double>().swap(*v);
        v->reserve(count);
        Advise_Huge_Pages(v->data(), count * sizeof(double));
    }
    v->assign(count, 0.0);
}

// The TRUE_PEAK_OVERSAMPLING-times band-limited interpolation of n samples
// from their n-point spectrum, one fractional delay s / factor at a time
// (s = 1 ... factor - 1): the inverse transform of the spectrum turned by
// e^(j 2 pi b s / (factor n)), bin b as the grid takes it (Grid_Bin). The
// turn is read from two tables (high and low digits of the angle's index
// mod factor n), exact to rounding. Three n-point transforms in place of
// one of factor n, and no factor-n array.
class Interpolation {
public:
    explicit Interpolation(size_t n) : n_(n), period_(static_cast<size_t>(TRUE_PEAK_OVERSAMPLING) * n) {
        low_.resize(2 * kDigit);
        high_.resize(2 * (period_ / kDigit + 1));
        for (size_t d = 0; d < kDigit; ++d) Turn(d, &low_[2 * d]);
        for (size_t d = 0; d <= period_ / kDigit; ++d) Turn(d * kDigit, &high_[2 * d]);
    }

    // *db: the interpolated PAPR, 0 for a waveform without power.
    // re, im: n values of workspace.
    Error Papr(Range_Runner* runner, Transform& plan, std::span<const double> ti, std::span<const double> tq,
               const Work_Array& sr, const Work_Array& si, double* re, double* im,
               std::vector<double>* partial, std::optional<double>* db) const {
        const size_t blocks = static_cast<size_t>(Blocks(n_));
        partial->assign(2 * blocks, 0.0);
        auto measure = [&](const double* xr, const double* xi) {
            For_Blocks(runner, n_, [&](size_t b, size_t begin, size_t end) {
                double top = (*partial)[b], sum = (*partial)[blocks + b];
                for (size_t k = begin; k < end; ++k) {
                    const double p = xr[k] * xr[k] + xi[k] * xi[k];
                    top = std::max(top, p);
                    sum += p;
                }
                (*partial)[b] = top;
                (*partial)[blocks + b] = sum;
            });
        };
        measure(ti.data(), tq.data());
        for (size_t delay = 1; delay < static_cast<size_t>(TRUE_PEAK_OVERSAMPLING); ++delay) {
            For_Blocks(runner, n_, [&](size_t, size_t begin, size_t end) {
                auto turn = [&](size_t k, size_t b, size_t angle) {
                    const double* lo = &low_[2 * (angle % kDigit)];
                    const double* hi = &high_[2 * (angle / kDigit)];
                    const double c = hi[0] * lo[0] - hi[1] * lo[1], sn = hi[0] * lo[1] + hi[1] * lo[0];
                    re[k] = sr[b] * c - si[b] * sn;
                    im[k] = sr[b] * sn + si[b] * c;
                };
                auto angle_of = [&](size_t b) {
                    const size_t bin = Grid_Bin(b, n_, period_);  // b mod factor n
                    return bin * delay % period_;
                };
                if (plan.composed()) {
                    for (size_t k = begin; k < end; ++k) turn(k, plan.Bin(k), angle_of(plan.Bin(k)));
                    return;
                }
                // Bins in order: the angle steps by the delay, wrapping at
                // the period, without a division per bin (the same angles).
                for (size_t k = begin; k < end;) {
                    const size_t half = detail::First_Negative_Bin(n_);
                    const size_t stop = k < half ? std::min(end, half) : end;
                    size_t angle = angle_of(k);
                    for (; k < stop; ++k) {
                        turn(k, k, angle);
                        angle += delay;
                        if (angle >= period_) angle -= period_;
                    }
                }
            });
            if (!plan.Run(re, im, false)) return Transform_Failed();
            measure(re, im);
        }
        double top = 0.0, sum = 0.0;
        for (size_t b = 0; b < blocks; ++b) {
            top = std::max(top, (*partial)[b]);
            sum += (*partial)[blocks + b];
        }
        *db = sum > 0.0 ? detail::Power_Db(top * static_cast<double>(period_) / sum) : 0.0;  // as Envelope_Papr_Db
        return {};
    }

private:
    static constexpr size_t kDigit = 2048;
    void Turn(size_t angle, double* out) const {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(angle) / static_cast<double>(period_);
        out[0] = std::cos(phase);
        out[1] = std::sin(phase);
    }
    size_t n_, period_;
    std::vector<double> low_, high_;  // cos, sin pairs
};

// How far below the output's peak the samples weighted in the bound lie
// (dB of amplitude); the best of the bounds is kept.
constexpr double kBoundDepthsDb[] = {0.1, 0.3};

// A lower bound on the PAPR (on the grid clipped) of every waveform within
// the budgets, by weak duality: for weights w_k >= 0 summing to 1 and unit
// phasors p_k, the peak of any y is at least sum w_k Re(conj(p_k) y_k),
// whose least value over the correction's balls is in closed form per
// region (a channel's ball without the direction of its own signal):
//   sum w_k Re(conj(p_k) r_k) - sum over regions of radius |P conj(G)|,
// G the inverse transform of w conj(p) at the region's bins. The weights
// are the output's excess over a level just below its peak, the phasors
// its own; mean_most bounds the mean power of any such waveform. The
// PAPR is unchanged by a gain, so the bound holds for any best gain.
Error Papr_Bound(Range_Runner* runner, Transform& plan, const Layout& layout, size_t n, size_t m, Work& w,
                 double mean_most, std::optional<double>* bound_db) {
    const double peak = Peak_Power(runner, w.yr.data(), w.yi.data(), m, &w.partial);
    if (!(peak > 0.0) || !(mean_most > 0.0)) return {};
    for (const double depth : kBoundDepthsDb) {
        const double t = std::sqrt(peak) * std::pow(10.0, -depth / 20.0);
        const size_t blocks = static_cast<size_t>(Blocks(m));
        w.partial.assign(2 * blocks, 0.0);
        For_Blocks(runner, m, [&](size_t b, size_t begin, size_t end) {
            double total = 0.0, base = 0.0;
            for (size_t k = begin; k < end; ++k) {
                const double a = std::sqrt(w.yr[k] * w.yr[k] + w.yi[k] * w.yi[k]);
                const double weight = a > t ? (a - t) / a : 0.0;  // excess over |y|, times the phasor's conj
                w.cr[k] = weight * w.yr[k];
                w.ci[k] = -weight * w.yi[k];
                total += a > t ? a - t : 0.0;
                base += weight * (w.yr[k] * w.tr[k] + w.yi[k] * w.ti[k]);
            }
            w.partial[b] = total;
            w.partial[blocks + b] = base;
        });
        double total = 0.0, base = 0.0;
        for (size_t b = 0; b < blocks; ++b) {
            total += w.partial[b];
            base += w.partial[blocks + b];
        }
        if (!(total > 0.0)) continue;
        // The inverse of samples in time order, so G comes in bin order: a
        // composed inverse takes its input in the order of positions.
        plan.Reorder(&w.cr, &w.ci, false);
        if (!plan.Run(w.cr.data(), w.ci.data(), false)) return Transform_Failed();
        double gain = 0.0;
        for (const Region& region : layout.regions) {
            // g = conj(G) at the region's bins, less its part along the
            // channel's signal.
            double dot_r = 0.0, dot_i = 0.0;
            if (region.channel && region.reference2 > 0.0) {
                const auto dots = Sums_Over<2>(runner, region.bins, &w.partial, [&](size_t j, auto& sum) {
                    const size_t g = Grid_Bin(layout.bin[j], n, m);
                    sum[0] += w.rr[j] * w.cr[g] - w.ri[j] * w.ci[g];
                    sum[1] += -w.rr[j] * w.ci[g] - w.ri[j] * w.cr[g];
                });
                dot_r = dots[0] / region.reference2;
                dot_i = dots[1] / region.reference2;
            }
            const double norm2 = Sums_Over<1>(runner, region.bins, &w.partial, [&](size_t j, auto& sum) {
                const size_t g = Grid_Bin(layout.bin[j], n, m);
                const double gr = w.cr[g] - (dot_r * w.rr[j] - dot_i * w.ri[j]);
                const double gi = -w.ci[g] - (dot_r * w.ri[j] + dot_i * w.rr[j]);
                sum[0] += gr * gr + gi * gi;
            })[0];
            gain += std::sqrt(region.relaxed2 * norm2);
        }
        const double lower = (base - gain) / total;
        if (lower > 0.0) {
            const double db = detail::Power_Db(lower * lower / mean_most);
            if (!*bound_db || db > **bound_db) *bound_db = db;
        }
    }
    return {};
}

Error Run(std::span<const double> in_i, std::span<const double> in_q, const Peak_Reducer_Settings& s,
          Peak_Reducer_Result* out) {
    const size_t n = in_i.size();
    // One pool for the whole call when the caller brings none.
    std::optional<Worker_Pool> pool;
    Range_Runner* runner = s.runner;
    if (runner == nullptr && s.threads > 1) runner = &pool.emplace(s.threads);
    std::vector<int32_t> owner;
    if (Error e = Channel_Of_Bins(n, s, &owner)) return e;

    const size_t factor = s.true_peak ? static_cast<size_t>(TRUE_PEAK_OVERSAMPLING) : 1;
    const size_t m = factor * n;
    const size_t fine = static_cast<size_t>(TRUE_PEAK_OVERSAMPLING) * n;
    Transform plan_n, plan_m_storage;
    if (Error e = plan_n.Create(n, s.longest_transform, runner)) return e;
    Transform* plan_m = &plan_n;
    if (m != n) {
        if (Error e = plan_m_storage.Create(m, s.longest_transform, runner)) return e;
        plan_m = &plan_m_storage;
    }

    Peak_Reducer_Result r;
    // The input's spectrum, and its sample and interpolated PAPR.
    Work_Array xr, xi;
    auto copy_of = [](const double* y) {
        return [y](double* v, size_t begin, size_t end) { std::copy(y + begin, y + end, v + begin); };
    };
    Fill_Array(runner, &xr, n, copy_of(in_i.data()));
    Fill_Array(runner, &xi, n, copy_of(in_q.data()));
    r.input_papr_db = Envelope_Papr_Db(in_i, in_q);
    if (!plan_n.Run(xr.data(), xi.data(), true)) return Transform_Failed();
    plan_n.Reorder(&xr, &xi, true);
    Work w;
    // The interpolated PAPR of the samples (ti, tq) with spectrum (sr, si).
    const Interpolation interpolation(n);
    auto true_papr = [&](std::span<const double> ti, std::span<const double> tq, const Work_Array& sr,
                         const Work_Array& si, std::optional<double>* db) -> Error {
        if (w.cr.size() < n) Size_Array(&w.cr, n);  // the turn writes all n first
        if (w.ci.size() < n) Size_Array(&w.ci, n);
        return interpolation.Papr(runner, plan_n, ti, tq, sr, si, w.cr.data(), w.ci.data(), &w.partial, db);
    };
    if (s.measure_true_peak) {
        if (Error e = true_papr(in_i, in_q, xr, xi, &r.input_true_papr_db)) return e;
    }

    const double scale = static_cast<double>(factor);  // m-grid spectrum = factor x padded n-grid one
    std::vector<double> reference2(s.channels.size(), 0.0);
    for (size_t k = 0; k < n; ++k) {
        if (owner[k] >= 0) {
            reference2[static_cast<size_t>(owner[k])] += scale * scale * (xr[k] * xr[k] + xi[k] * xi[k]);
        }
    }
    const Layout layout = Make_Layout(n, s, owner, reference2);
    const size_t free = layout.bin.size();
    Zero_Array(runner, &w.dr, free);
    Zero_Array(runner, &w.di, free);
    // The input's part in the channels.
    auto reference = [&](const double* x) {
        return [&layout, &owner, scale, x](double* v, size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
                const size_t k = layout.bin[j];
                v[j] = owner[k] >= 0 ? scale * x[k] : 0.0;
            }
        };
    };
    Fill_Array(runner, &w.rr, free, reference(xr.data()));
    Fill_Array(runner, &w.ri, free, reference(xi.data()));
    double reference_total = 0.0, input_total = 0.0;
    for (const double e : reference2) reference_total += e;
    for (size_t k = 0; k < n; ++k) input_total += scale * scale * (xr[k] * xr[k] + xi[k] * xi[k]);

    // Where free bin j lies in the grid's spectrum (ascending unless the
    // plan is composed).
    auto grid_position = [&](size_t j) { return plan_m->Position(Grid_Bin(layout.bin[j], n, m)); };
    // The output starts as the input's part in the channels, on the grid.
    Assign(&w.yr, m);
    Assign(&w.yi, m);
    for (size_t j = 0; j < free; ++j) {
        w.yr[plan_m->Position(Grid_Bin(layout.bin[j], n, m))] = w.rr[j];
        w.yi[plan_m->Position(Grid_Bin(layout.bin[j], n, m))] = w.ri[j];
    }
    if (!plan_m->Run(w.yr.data(), w.yi.data(), false)) return Transform_Failed();

    // What the transform's rounding leaves in the channels of an input
    // without power there is no signal to keep.
    if (!(reference_total > 1e-24 * input_total)) {
        r.warnings.emplace_back("the input has no power in the channels: the output is all zero");
    } else {
        // The clip and the direction are written whole before they are
        // read; the last step starts at zero.
        for (Work_Array* v : {&w.cr, &w.ci}) Size_Array(v, m);
        for (Work_Array* v : {&w.vr, &w.vi}) Size_Array(v, free);
        for (Work_Array* v : {&w.sr, &w.si}) Zero_Array(runner, v, m);
        for (Work_Array* v : {&w.pr, &w.pi}) Zero_Array(runner, v, free);
        Fill_Array(runner, &w.tr, m, copy_of(w.yr.data()));
        Fill_Array(runner, &w.ti, m, copy_of(w.yi.data()));
        w.path.resize(layout.regions.size());
        double peak = Peak_Power(runner, w.yr.data(), w.yi.data(), m, &w.partial);
        double correction2 = 0.0;  // energy of the correction
        double budget_total = 0.0;
        for (const Region& region : layout.regions) budget_total += region.radius2;
        // The iterate returned is the one with the lowest PAPR (the mean
        // rises with the correction's energy, so the lowest peak need not be
        // it); it is copied only when a step leaves it for a worse one.
        double best_papr = peak / (reference_total / (static_cast<double>(m) * static_cast<double>(m)));
        bool best_is_current = true;
        Work_Array best;  // output's I, Q, correction's re, im
        double* const parts[4] = {w.yr.data(), w.yi.data(), w.dr.data(), w.di.data()};
        const double* const steps[4] = {w.sr.data(), w.si.data(), w.pr.data(), w.pi.data()};
        w.partial.assign(static_cast<size_t>(Blocks(m)), 0.0);
        for (int32_t it = 0; it < s.max_transform_pairs; ++it) {
            // The first level clips as much as a share of the budgets (in
            // time-domain energy, spectra over m), whatever the length, and
            // at least a few dB; the later ones follow the peak.
            const double mean_now = (reference_total + correction2) / (static_cast<double>(m) * static_cast<double>(m));
            const double level =
                it > 0 ? peak * std::pow(10.0, -Depth(it) / 10.0)
                       : std::min(peak * std::pow(10.0, -kFirstMinDepthDb / 10.0),
                                  Level_For_Excess(runner, w.yr.data(), w.yi.data(), m, peak, mean_now,
                                                   kFirstExcess * budget_total / static_cast<double>(m), &w.magnitudes,
                                                   &w.counts));
            const double amplitude = std::sqrt(level);
            For_Blocks(runner, m, [&](size_t, size_t begin, size_t end) {
                for (size_t k = begin; k < end; ++k) {
                    const double p = w.yr[k] * w.yr[k] + w.yi[k] * w.yi[k];
                    const double g = p > level ? amplitude / std::sqrt(p) - 1.0 : 0.0;
                    w.cr[k] = g * w.yr[k];
                    w.ci[k] = g * w.yi[k];
                }
            });
            if (!plan_m->Run(w.cr.data(), w.ci.data(), true)) return Transform_Failed();
            // The projection of correction + clip onto the budgets, and the
            // largest step along (projection - correction) each region allows.
            // Each region's own largest step; the direction is scaled per
            // region so that every region reaches its boundary at the common
            // largest step (a region with room is not held back by a full one).
            w.reach.assign(layout.regions.size(), kStepCap);
            for (size_t g_index = 0; g_index < layout.regions.size(); ++g_index) {
                const Region& region = layout.regions[g_index];
                const double weight = region.channel ? 1.0 : kAdjacentWeight;
                const bool along = region.channel && region.reference2 > 0.0;
                // <r, v> / <r, r> and <r, d> / <r, r>: the parts along the
                // channel's signal. The direction leaves the correction's
                // own part there as it is (the step would scale it by 1 -
                // mu, and rounding grown that way moves the output's gain).
                const auto dots = Sums_Over<5>(runner, region.bins, &w.partial, [&](size_t j, auto& sum) {
                    const size_t g = plan_m->Position(Grid_Bin(layout.bin[j], n, m));
                    w.vr[j] = w.dr[j] + weight * w.cr[g];
                    w.vi[j] = w.di[j] + weight * w.ci[g];
                    sum[0] += w.rr[j] * w.vr[j] + w.ri[j] * w.vi[j];
                    sum[1] += w.rr[j] * w.vi[j] - w.ri[j] * w.vr[j];
                    sum[2] += w.rr[j] * w.dr[j] + w.ri[j] * w.di[j];
                    sum[3] += w.rr[j] * w.di[j] - w.ri[j] * w.dr[j];
                    sum[4] += w.vr[j] * w.vr[j] + w.vi[j] * w.vi[j];
                });
                const double dot_r = along ? dots[0] / region.reference2 : 0.0;
                const double dot_i = along ? dots[1] / region.reference2 : 0.0;
                const double own_r = along ? dots[2] / region.reference2 : 0.0;
                const double own_i = along ? dots[3] / region.reference2 : 0.0;
                // |v - dot r|^2, in closed form.
                const double vv = std::max(0.0, dots[4] - (dot_r * dot_r + dot_i * dot_i) * region.reference2);
                const double shrink = vv > region.radius2 ? std::sqrt(region.radius2 / vv) : 1.0;
                const auto [a, b, c0] = Sums_Over<3>(runner, region.bins, &w.partial, [&](size_t j, auto& sum) {
                    const double kept_r = (w.vr[j] - (dot_r * w.rr[j] - dot_i * w.ri[j])) * shrink;
                    const double kept_i = (w.vi[j] - (dot_r * w.ri[j] + dot_i * w.rr[j])) * shrink;
                    w.vr[j] = kept_r - (w.dr[j] - (own_r * w.rr[j] - own_i * w.ri[j]));  // the direction
                    w.vi[j] = kept_i - (w.di[j] - (own_r * w.ri[j] + own_i * w.rr[j]));
                    sum[0] += w.vr[j] * w.vr[j] + w.vi[j] * w.vi[j];
                    sum[1] += w.vr[j] * w.dr[j] + w.vi[j] * w.di[j];
                    sum[2] += w.dr[j] * w.dr[j] + w.di[j] * w.di[j];
                });
                if (a > 0.0) {
                    const double room = std::max(0.0, region.radius2 - c0);
                    const double root = (-b + std::sqrt(b * b + a * room)) / a;
                    w.reach[g_index] = std::min(kStepCap, std::max(root, 0.0));
                }
            }
            const double mu_max = *std::max_element(w.reach.begin(), w.reach.end());
            for (size_t g_index = 0; g_index < layout.regions.size() && mu_max > 0.0; ++g_index) {
                const double f = w.reach[g_index] / mu_max;
                if (f == 1.0) continue;
                for (const size_t j : layout.regions[g_index].bins) {
                    w.vr[j] *= f;
                    w.vi[j] *= f;
                }
            }
            // The direction on the grid.
            Spread(
                runner, !plan_m->composed(), m, free, grid_position,
                [&](size_t j) { return std::pair<double, double>{w.vr[j], w.vi[j]}; }, w.cr.data(), w.ci.data());
            if (!plan_m->Run(w.cr.data(), w.ci.data(), false)) return Transform_Failed();
            r.transform_pairs = it + 1;
            // Each share of the last step, searched along its path; the
            // one that leaves the least excess is taken.
            for (size_t g_index = 0; g_index < layout.regions.size(); ++g_index) {
                Region_Path& path = w.path[g_index];
                path = Region_Path{};
                path.radius2 = layout.regions[g_index].radius2;
                const auto sums =
                    Sums_Over<6>(runner, layout.regions[g_index].bins, &w.partial, [&](size_t j, auto& sum) {
                        sum[0] += w.dr[j] * w.dr[j] + w.di[j] * w.di[j];
                        sum[1] += w.dr[j] * w.vr[j] + w.di[j] * w.vi[j];
                        sum[2] += w.dr[j] * w.pr[j] + w.di[j] * w.pi[j];
                        sum[3] += w.vr[j] * w.vr[j] + w.vi[j] * w.vi[j];
                        sum[4] += w.vr[j] * w.pr[j] + w.vi[j] * w.pi[j];
                        sum[5] += w.pr[j] * w.pr[j] + w.pi[j] * w.pi[j];
                    });
                path.dd = sums[0];
                path.dv = sums[1];
                path.ds = sums[2];
                path.vv = sums[3];
                path.vs = sums[4];
                path.ss = sums[5];
            }
            // The samples that can exceed the level on any path (scale <= 1,
            // share <= 1, step <= kSearchCap).
            // Marked per block and gathered in block order, so the list is
            // the same for any thread count.
            w.mark.resize(m);
            const size_t blocks = static_cast<size_t>(Blocks(m));
            w.partial.assign(blocks, 0.0);
            w.counts.assign(blocks + 1, 0);
            For_Blocks(runner, m, [&](size_t b, size_t begin, size_t end) {
                double sum = 0.0;
                size_t count = 0;
                for (size_t k = begin; k < end; ++k) {
                    const double t0 = Modulus_Above(w.tr[k], w.ti[k]);
                    const double e = Modulus_Above(w.yr[k] - w.tr[k], w.yi[k] - w.ti[k]);
                    const double u = Modulus_Above(w.cr[k], w.ci[k]) + Modulus_Above(w.sr[k], w.si[k]);
                    const bool kept = t0 + e + kSearchCap * u > amplitude;
                    w.mark[k] = kept;
                    count += kept;
                    const double p = w.yr[k] * w.yr[k] + w.yi[k] * w.yi[k];
                    if (p > level) {
                        const double over = std::sqrt(p) - amplitude;
                        sum += over * over;
                    }
                }
                w.partial[b] = sum;
                w.counts[b + 1] = count;
            });
            double excess_now = 0.0;
            for (size_t b = 0; b < blocks; ++b) {
                excess_now += w.partial[b];
                w.counts[b + 1] += w.counts[b];
            }
            Path_Samples& samples = w.samples;
            samples.count = w.counts[blocks];
            for (Work_Array* v : {&samples.tr, &samples.ti, &samples.er, &samples.ei, &samples.ur, &samples.ui,
                                  &samples.sr, &samples.si}) {
                v->resize(samples.count);
            }
            For_Blocks(runner, m, [&](size_t b, size_t begin, size_t end) {
                size_t at = w.counts[b];
                for (size_t k = begin; k < end; ++k) {
                    if (!w.mark[k]) continue;
                    samples.tr[at] = w.tr[k];
                    samples.ti[at] = w.ti[k];
                    samples.er[at] = w.yr[k] - w.tr[k];
                    samples.ei[at] = w.yi[k] - w.ti[k];
                    samples.ur[at] = w.cr[k];
                    samples.ui[at] = w.ci[k];
                    samples.sr[at] = w.sr[k];
                    samples.si[at] = w.si[k];
                    ++at;
                }
            });
            double mu = 0.0, beta = 0.0, best_excess = excess_now;
            // The first iteration has no last step to add.
            static_assert(std::size(kMomentum) <= kMaxPathShares && kMomentum[0] == 0.0);
            const size_t shares = it == 0 ? 1 : std::size(kMomentum);
            const auto found =
                Path_Search(runner, samples, w.path, kMomentum, shares, kSearchCap, amplitude, &w.partial);
            for (size_t k = 0; k < shares; ++k) {
                const double share = kMomentum[k];
                const auto [step, excess] = found[k];
                if (excess < best_excess) {
                    best_excess = excess;
                    mu = step;
                    beta = share;
                }
            }
            double new_peak = peak;
            if (mu > 0.0) {
                const double shrink = Path_Scale(w.path, beta, mu);
                w.partial.assign(static_cast<size_t>(Blocks(m)), 0.0);
                For_Blocks(runner, m, [&](size_t b, size_t begin, size_t end) {
                    double top = 0.0;
                    for (size_t k = begin; k < end; ++k) {
                        const double zr = w.tr[k] + shrink * (w.yr[k] - w.tr[k] + mu * (w.cr[k] + beta * w.sr[k]));
                        const double zi = w.ti[k] + shrink * (w.yi[k] - w.ti[k] + mu * (w.ci[k] + beta * w.si[k]));
                        w.sr[k] = zr - w.yr[k];
                        w.si[k] = zi - w.yi[k];
                        w.yr[k] = zr;
                        w.yi[k] = zi;
                        top = std::max(top, zr * zr + zi * zi);
                    }
                    w.partial[b] = top;
                });
                new_peak = *std::max_element(w.partial.begin(), w.partial.end());
                correction2 = 0.0;
                for (const Region& region : layout.regions) {
                    correction2 += Sums_Over<1>(runner, region.bins, &w.partial, [&](size_t j, auto& sum) {
                        const double nr = shrink * (w.dr[j] + mu * (w.vr[j] + beta * w.pr[j]));
                        const double ni = shrink * (w.di[j] + mu * (w.vi[j] + beta * w.pi[j]));
                        w.pr[j] = nr - w.dr[j];
                        w.pi[j] = ni - w.di[j];
                        w.dr[j] = nr;
                        w.di[j] = ni;
                        sum[0] += nr * nr + ni * ni;
                    })[0];
                }
            }
            // Mean power on the grid: the spectra's energy over m^2 (Parseval).
            const double mean = (reference_total + correction2) / (static_cast<double>(m) * static_cast<double>(m));
            r.level_db.push_back(detail::Power_Db(level / mean));
            r.papr_db.push_back(detail::Power_Db(new_peak / mean));
            peak = new_peak;
            if (mu == 0.0) break;  // nothing above the level moves within the budgets
            if (peak / mean < best_papr) {
                best_papr = peak / mean;
                best_is_current = true;
            } else if (best_is_current) {
                // The last iterate is the best: kept as this one less the step.
                Fill_Array(runner, &best, 2 * m + 2 * free, [&](double* x, size_t begin, size_t end) {
                    For_Parts(m, free, begin, end, [&](size_t part, size_t lo, size_t hi, double* at) {
                        const double* now = parts[part];
                        const double* step = steps[part];
                        for (size_t k = lo; k < hi; ++k) at[k - lo] = now[k] - step[k];
                    }, x);
                });
                best_is_current = false;
            }
        }
        if (!best_is_current) {
            For_Blocks(runner, best.size(), [&](size_t, size_t begin, size_t end) {
                For_Parts(m, free, begin, end, [&](size_t part, size_t lo, size_t hi, double* at) {
                    std::copy(at, at + (hi - lo), parts[part] + lo);
                }, best.data());
            });
        }
        double mean_most = reference_total + layout.outside2;
        for (size_t c = 0; c < s.channels.size(); ++c) mean_most += layout.regions[c].radius2;
        mean_most /= static_cast<double>(m) * static_cast<double>(m);
        if (s.measure_bound) {
            if (Error e = Papr_Bound(runner, *plan_m, layout, n, m, w, mean_most, &r.papr_bound_db)) return e;
        }
    }

    // The output's n-point spectrum, its samples and its interpolated PAPR.
    // In the input spectrum's arrays: the report reads the input from the
    // reference (rr, ri) instead.
    Work_Array zr = std::move(xr), zi = std::move(xi);
    Spread(
        runner, true, n, free, [&](size_t j) { return layout.bin[j]; },
        [&](size_t j) { return std::pair<double, double>{(w.rr[j] + w.dr[j]) / scale, (w.ri[j] + w.di[j]) / scale}; },
        zr.data(), zi.data());
    std::vector<double> oi, oq;
    if (m == n) {
        oi = std::move(w.yr);
        oq = std::move(w.yi);
    } else {
        oi.assign(zr.begin(), zr.end());
        oq.assign(zi.begin(), zi.end());
        plan_n.Reorder(&oi, &oq, false);
        if (!plan_n.Run(oi.data(), oq.data(), false)) return Transform_Failed();
    }
    r.output_papr_db = Envelope_Papr_Db(oi, oq);
    if (m == fine && !w.yr.empty()) {  // the grid clipped is the interpolated one
        r.output_true_papr_db = Envelope_Papr_Db(w.yr, w.yi);
    } else if (s.measure_true_peak) {
        if (Error e = true_papr(oi, oq, zr, zi, &r.output_true_papr_db)) return e;
    }

    if (r.papr_bound_db) {
        const std::optional<double> on_grid = s.true_peak ? r.output_true_papr_db : r.output_papr_db;
        if (on_grid) r.bound_distance_db = *on_grid - *r.papr_bound_db;
    }

    // The budgets report, from the spectra: EVM after each channel's best
    // gain, and adjacent over channel power as the quality figures count it.
    std::vector<double> channel_power(s.channels.size(), 0.0);
    for (size_t c = 0; c < s.channels.size(); ++c) {
        // The channel's bins, ascending (its region lists them so).
        const std::vector<size_t>& bins = layout.regions[c].bins;
        double xx = 0, gr = 0, gi = 0, yy = 0;
        // The input's spectrum there, exactly (scale is 1 or a power of 2).
        auto input_r = [&](size_t j) { return w.rr[j] / scale; };
        auto input_i = [&](size_t j) { return w.ri[j] / scale; };
        for (const size_t j : bins) {
            const size_t k = layout.bin[j];
            const double ar = input_r(j), ai = input_i(j);
            xx += ar * ar + ai * ai;
            gr += ar * zr[k] + ai * zi[k];
            gi += ar * zi[k] - ai * zr[k];
            yy += zr[k] * zr[k] + zi[k] * zi[k];
        }
        channel_power[c] = yy;
        Channel_Budget_Report report;
        report.channel = Channel{s.channels[c].centre, s.channels[c].width};
        report.evm_budget_percent = s.channels[c].evm_percent.value_or(s.max_evm_percent);
        if (xx > 0.0) {
            gr /= xx;
            gi /= xx;
            const double fitted = (gr * gr + gi * gi) * xx;
            double error = 0.0;
            for (const size_t j : bins) {
                const size_t k = layout.bin[j];
                const double ar = input_r(j), ai = input_i(j);
                const double er = zr[k] - (gr * ar - gi * ai);
                const double ei = zi[k] - (gr * ai + gi * ar);
                error += er * er + ei * ei;
            }
            report.evm_percent = fitted > 0.0 ? 100.0 * std::sqrt(error / fitted) : 0.0;
        }
        r.channels.push_back(report);
    }
    for (size_t a = 0; a < layout.adjacent.size(); ++a) {
        const Layout::Adjacent& adj = layout.adjacent[a];
        const double power = channel_power[a / 2];
        if (!adj.measured || !(power > 0.0)) continue;
        double sum = 0.0;
        for (const size_t k : adj.bins) sum += zr[k] * zr[k] + zi[k] * zi[k];
        const double coverage = static_cast<double>(adj.bins.size()) / adj.bins_per_width;
        const double adjacent_power = coverage > 0.0 ? sum / coverage : 0.0;
        const double dbc = adjacent_power > 0.0 ? detail::Power_Db(adjacent_power / power) : -300.0;
        (a % 2 == 0 ? r.channels[a / 2].aclr_lower_dbc : r.channels[a / 2].aclr_upper_dbc) = dbc;
    }
    for (const Layout::Piece& piece : layout.pieces) {
        const double limit = piece.share * channel_power[piece.channel];
        if (!(limit > 0.0)) continue;
        double sum = 0.0;
        for (const size_t k : piece.bins) sum += zr[k] * zr[k] + zi[k] * zi[k];
        const double margin = sum > 0.0 ? detail::Power_Db(sum / limit) : -300.0;
        std::optional<double>& worst = r.channels[piece.channel].mask_margin_db;
        worst = std::max(worst.value_or(-300.0), margin);
    }
    r.aclr_allowance_dbc = s.max_aclr_dbc;
    r.i = std::move(oi);
    r.q = std::move(oq);
    *out = std::move(r);
    return {};
}

}  // namespace

Error Reduce_Peaks(std::span<const double> i, std::span<const double> q, const Peak_Reducer_Settings& settings,
                   Peak_Reducer_Result* result) {
    if (Error e = detail::Check_Iq_Lengths(i, q)) return e;
    if (Error e = Check_Settings(i.size(), settings)) return e;
    if (Error e = detail::Check_Iq_Samples(i, q)) return e;
    try {
        return Run(i, q, settings, result);
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory,
                          "no memory for the budget method (about " + std::to_string(PEAK_REDUCER_BYTES_PER_SAMPLE) +
                              " bytes a sample, " + std::to_string(PEAK_REDUCER_TRUE_PEAK_BYTES_PER_SAMPLE) +
                              " with true peaks): reduce the waveform in parts, or use the iterative method, "
                              "which needs less than half as much");
    }
}

}  // namespace oskel::api
