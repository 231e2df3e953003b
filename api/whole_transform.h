// The discrete Fourier transform of a whole waveform for both peak
// reducers (iterative_reducer.cpp, peak_reducer.cpp): one plan up to the
// longest length a plan is given, and beyond it the n = n1 n2 composition
// of two shorter plans (n2-point transforms down the columns, twiddles,
// n1-point transforms along the rows). The composition leaves the bins in
// transposed order: position p of a transformed array holds bin Bin(p),
// and the inverse takes them in that order, so no transpose is needed.
// Forward unscaled, inverse divided by n, as the plans are.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "oskel/error.hpp"
#include "oskel/fft.hpp"

namespace oskel {
class Range_Runner;
}

namespace oskel::api::detail {

class Whole_Transform {
public:
    // The split of n into n1 <= n2 <= longest closest to its square root;
    // false when there is none.
    static bool Split(size_t n, int64_t longest, size_t* n1, size_t* n2);

    // The longest length of at most n that is one plan or splits, and
    // whose `factor` multiple does too (0 when there is none): what to cut
    // a waveform to.
    static size_t Nearest_Length(size_t n, int64_t longest, size_t factor);

    // n >= 1, longest >= 2. Processing (field "iq", the count and the
    // nearest length that works as limit): n is beyond longest and does
    // not split; the text ends with `otherwise`, the way that takes the
    // length as it is. Memory: no room for the plans or tables.
    Error Create(size_t n, int64_t longest, const std::string& otherwise);

    size_t size() const { return n_; }
    bool composed() const { return columns_ != nullptr; }

    size_t Bin(size_t p) const { return columns_ ? p / n1_ + n2_ * (p % n1_) : p; }
    // The position that holds bin b: the inverse of Bin.
    size_t Position(size_t b) const { return columns_ ? (b % n2_) * n1_ + b / n2_ : b; }

    // re and im (size() values each) in place. The rows and column batches
    // (or one plan's long passes) run on the runner's threads when one is
    // given; every value is computed as one thread computes it, so the bits
    // do not depend on the count. Memory: no workspace to be had.
    Error Execute(std::span<double> re, std::span<double> im, Fft_Direction direction,
                  Range_Runner* runner = nullptr);

private:
    Error Rows(std::span<double> re, std::span<double> im, Fft_Direction direction, Range_Runner* runner);
    Error Columns(std::span<double> re, std::span<double> im, Fft_Direction direction, Range_Runner* runner);
    void Twiddle(size_t c, double* col_re, double* col_im, bool conjugate) const;

    size_t n_ = 0, n1_ = 0, n2_ = 0, step_ = 1;
    std::shared_ptr<const Fft_Plan> rows_, columns_;
    std::vector<std::complex<double>> low_, high_;
    // One batch of columns per thread slot.
    std::vector<double> buffer_re_, buffer_im_;
    size_t slots_ = 0;
};

}  // namespace oskel::api::detail
