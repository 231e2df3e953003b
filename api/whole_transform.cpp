/*
 * Runs a complex transform in place on separate real and imaginary arrays, with a single plan when
 * the length allows and otherwise as column and row transforms joined by twiddle factors. Create
 * chooses between the two and must succeed before Execute, which tells them apart by whether
 * columns_ is set. Forward runs go through Columns and then Rows, inverse runs the other way
 * round. Both spread their work through For_Slots, and Columns also uses column buffers kept in
 * the object, so composed Execute calls on one object must not overlap.
 */
#include "api/whole_transform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "support/range_runner.h"

namespace oskel::api::detail {

namespace {

// Columns gathered a few at a time, so each pass over the waveform reads
// whole cache lines.
constexpr size_t kBatch = 8;

// body(slot, first, last) over `slots` contiguous shares of [0, count), on
// the runner's threads; the first failure in slot order is returned.
template <class Body>
Error For_Slots(Range_Runner* runner, size_t count, size_t slots, const Body& body) {
    // Each slot writes only its own element, so the threads need no lock here.
    std::vector<Error> failed(slots);
    Parallel_For(runner, static_cast<int64_t>(slots), 1, [&](int64_t begin, int64_t end) {
        for (auto slot = static_cast<size_t>(begin); slot < static_cast<size_t>(end); ++slot) {
            // Neighbouring shares meet exactly because one's end is the next one's start by the
            // same formula: 10 items over 4 slots are cut at 0, 2, 5, 7 and 10.
            failed[slot] = body(slot, count * slot / slots, count * (slot + 1) / slots);
        }
    });
    for (Error& e : failed) {
        if (e) return std::move(e);
    }
    return {};
}

}  // namespace

bool Whole_Transform::Split(size_t n, int64_t longest, size_t* n1, size_t* n2) {
    // The floating-point root may be off by rounding, so the two loops move d to the exact integer
    // floor of the square root.
    size_t d = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
    while (d > 1 && d * d > n) --d;
    while ((d + 1) * (d + 1) <= n) ++d;
    // Going down from the root, the first divisor found gives the most even split: 12 with longest
    // 4 starts at 3 and yields 3 by 4.
    for (; d >= 2; --d) {
        if (n % d == 0 && n / d <= static_cast<size_t>(longest)) {
            *n1 = d;
            *n2 = n / d;
            return true;
        }
        // The quotient only grows as d falls, so once it passes longest no smaller divisor can
        // work.
        if (n / d > static_cast<size_t>(longest)) return false;
    }
    return false;
}

size_t Whole_Transform::Nearest_Length(size_t n, int64_t longest, size_t factor) {
    auto fits = [&](size_t length) {
        size_t n1 = 0, n2 = 0;
        return static_cast<int64_t>(length) <= longest || Split(length, longest, &n1, &n2);
    };
    size_t shorter = n;
    while (shorter > 0 && !(fits(shorter) && fits(factor * shorter))) --shorter;
    return shorter;
}

Error Whole_Transform::Create(size_t n, int64_t longest, const std::string& otherwise) {
    n_ = n;
    // columns_ stays null on this path, and rows_ then holds the plan for the full length.
    if (static_cast<int64_t>(n) <= longest) return Cached_Fft_Plan(static_cast<int64_t>(n), &rows_);
    if (!Split(n, longest, &n1_, &n2_)) {
        const size_t shorter = Nearest_Length(n, longest, 1);
        return Setting_Error({{{"iq"},
                               static_cast<double>(n),
                               static_cast<double>(shorter),
                               "the waveform's " + std::to_string(n) + " samples are more than one transform of " +
                                   std::to_string(longest) + " takes and do not split into two factors of at most " +
                                   std::to_string(longest) + ": cut it to " + std::to_string(shorter) +
                                   " samples (or pad it to a length that splits), " + otherwise}},
                             0, Error_Kind::Processing);
    }
    if (Error e = Cached_Fft_Plan(static_cast<int64_t>(n1_), &rows_)) return e;
    if (Error e = Cached_Fft_Plan(static_cast<int64_t>(n2_), &columns_)) return e;
    // exp(-j 2 pi m / n) for m = hi * step + lo, as the product of two
    // short tables, each entry exact to rounding.
    step_ = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const double turn = -2.0 * std::numbers::pi / static_cast<double>(n);
    low_.resize(step_);
    // The largest m is below n, so m / step_ is at most n / step_ and the extra entry keeps it in
    // range. For n = 12 the step is 4, and m = 6 is high_[1] times low_[2].
    high_.resize(n / step_ + 1);
    for (size_t k = 0; k < low_.size(); ++k) low_[k] = std::polar(1.0, turn * static_cast<double>(k));
    for (size_t k = 0; k < high_.size(); ++k) high_[k] = std::polar(1.0, turn * static_cast<double>(k * step_));
    return {};
}

Error Whole_Transform::Execute(std::span<double> re, std::span<double> im, Fft_Direction direction,
                               Range_Runner* runner) {
    if (!columns_) return rows_->Execute(re, im, direction, runner);
    // The inverse undoes the forward steps in reverse order, which is why it can take the bins as
    // the forward run left them. An error part way leaves re and im partly transformed.
    if (direction == Fft_Direction::Forward) {
        if (Error e = Columns(re, im, direction, runner)) return e;
        return Rows(re, im, direction, runner);
    }
    if (Error e = Rows(re, im, direction, runner)) return e;
    return Columns(re, im, direction, runner);
}

Error Whole_Transform::Rows(std::span<double> re, std::span<double> im, Fft_Direction direction,
                            Range_Runner* runner) {
    const size_t slots = std::min(n2_, runner ? static_cast<size_t>(runner->Threads()) : size_t{1});
    return For_Slots(runner, n2_, slots, [&](size_t, size_t first, size_t last) -> Error {
        for (size_t row = first; row < last; ++row) {
            // A row is n1_ adjacent values, so it is transformed where it lies. The plan gets no
            // runner, as the rows themselves are already shared out.
            if (Error e = rows_->Execute(re.subspan(row * n1_, n1_), im.subspan(row * n1_, n1_), direction)) return e;
        }
        return {};
    });
}

Error Whole_Transform::Columns(std::span<double> re, std::span<double> im, Fft_Direction direction,
                               Range_Runner* runner) {
    const bool forward = direction == Fft_Direction::Forward;
    // Rounded up so that a short last batch counts: 20 columns make 3 batches of 8, 8 and 4.
    const size_t batches = (n1_ + kBatch - 1) / kBatch;
    const size_t slots = std::min(batches, runner ? static_cast<size_t>(runner->Threads()) : size_t{1});
    const size_t batch = std::min(kBatch, n1_);
    // The buffers grow only when more slots are needed than before, and later calls reuse them.
    if (slots > slots_) {
        buffer_re_.resize(slots * batch * n2_);
        buffer_im_.resize(slots * batch * n2_);
        slots_ = slots;
    }
    return For_Slots(runner, batches, slots, [&](size_t slot, size_t first_batch, size_t last_batch) -> Error {
        // Indexed by slot and not by thread, so each share has its own region whichever thread
        // runs it.
        double* const buffer_re = buffer_re_.data() + slot * batch * n2_;
        double* const buffer_im = buffer_im_.data() + slot * batch * n2_;
        for (size_t first = first_batch * kBatch; first < std::min(n1_, last_batch * kBatch); first += kBatch) {
            const size_t width = std::min(kBatch, n1_ - first);
            for (size_t k = 0; k < n2_; ++k) {
                for (size_t c = 0; c < width; ++c) {
                    // Column c is spread through the array at a stride of n1_; here it becomes n2_
                    // adjacent values, as the plan needs.
                    buffer_re[c * n2_ + k] = re[first + c + n1_ * k];
                    buffer_im[c * n2_ + k] = im[first + c + n1_ * k];
                }
            }
            for (size_t c = 0; c < width; ++c) {
                double* const col_re = buffer_re + c * n2_;
                double* const col_im = buffer_im + c * n2_;
                // The inverse removes the twiddles before its column transform, mirroring the
                // forward run, which applies them after.
                if (!forward) Twiddle(first + c, col_re, col_im, true);
                if (Error e = columns_->Execute(std::span<double>(col_re, n2_), std::span<double>(col_im, n2_),
                                                direction)) {
                    return e;
                }
                if (forward) Twiddle(first + c, col_re, col_im, false);
            }
            for (size_t k = 0; k < n2_; ++k) {
                for (size_t c = 0; c < width; ++c) {
                    re[first + c + n1_ * k] = buffer_re[c * n2_ + k];
                    im[first + c + n1_ * k] = buffer_im[c * n2_ + k];
                }
            }
        }
        return {};
    });
}

// Multiplies element k of column c by exp(-+j 2 pi c k / n).
void Whole_Transform::Twiddle(size_t c, double* col_re, double* col_im, bool conjugate) const {
    for (size_t k = 0; k < n2_; ++k) {
        // At most (n1_ - 1) * (n2_ - 1), which keeps both table lookups in range.
        const size_t m = c * k;  // below n
        std::complex<double> w = high_[m / step_] * low_[m % step_];
        if (conjugate) w = std::conj(w);
        const double a = col_re[k], b = col_im[k];
        col_re[k] = a * w.real() - b * w.imag();
        col_im[k] = a * w.imag() + b * w.real();
    }
}

}  // namespace oskel::api::detail
