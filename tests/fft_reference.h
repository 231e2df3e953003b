// Independent references for the transform tests: random complex signals,
// the direct DFT in long double, and bins of long transforms summed
// directly, all with exact integer indices (m k mod n).
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace oskel_test {

using Signal = std::vector<std::complex<double>>;

inline Signal Random_Signal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    Signal s(n);
    for (auto& v : s) v = {g(rng), g(rng)};
    return s;
}

// The direct DFT in long double, forward unscaled or inverse divided by n,
// with the roots tabulated once: e^(-+j 2 pi t / n) for t < n.
inline Signal Direct_Dft(const Signal& x, bool forward) {
    const int n = static_cast<int>(x.size());
    const long double sign = forward ? -1.0L : 1.0L;
    std::vector<std::complex<long double>> roots(n);
    for (int t = 0; t < n; ++t) roots[t] = std::polar(1.0L, sign * 2.0L * std::numbers::pi_v<long double> * t / n);
    Signal y(n);
    for (int k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        int t = 0;  // m k mod n
        for (int m = 0; m < n; ++m) {
            sum += std::complex<long double>(x[m].real(), x[m].imag()) * roots[t];
            t += k;
            if (t >= n) t -= n;
        }
        if (!forward) sum /= static_cast<long double>(n);
        y[k] = {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
    }
    return y;
}

inline double Relative_Rms(const Signal& a, const Signal& b) {
    double num = 0, den = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        num += std::norm(a[k] - b[k]);
        den += std::norm(b[k]);
    }
    return std::sqrt(num / den);
}

// The relative RMS error of y, the forward transform of x, at a few bins
// (1, n/3, n-1), each summed directly in long double with roots from two
// exact-index tables: for lengths too long for a whole DFT.
inline double Sampled_Bins_Error(const Signal& x, const Signal& y) {
    const int n = static_cast<int>(x.size());
    const int block = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const auto root = [n](long long t) {
        return std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(t) / n);
    };
    std::vector<std::complex<long double>> low(block), high(n / block + 1);
    for (int t = 0; t < block; ++t) low[t] = root(t);
    for (size_t h = 0; h < high.size(); ++h) high[h] = root(static_cast<long long>(h) * block);
    double num = 0, den = 0;
    for (int k : {1, n / 3, n - 1}) {
        std::complex<long double> sum = 0;
        long long t = 0;
        for (int m = 0; m < n; ++m) {
            sum += std::complex<long double>(x[m].real(), x[m].imag()) * high[t / block] * low[t % block];
            t += k;
            if (t >= n) t -= n;
        }
        num += std::norm(std::complex<double>(static_cast<double>(sum.real()), static_cast<double>(sum.imag())) - y[k]);
        den += static_cast<double>(std::norm(sum));
    }
    return std::sqrt(num / den);
}

}  // namespace oskel_test
