#include "signal_library/fft.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "support/heap_array.h"

namespace oskel {

namespace {

// The FFT table cache: table_size is non-zero exactly when both tables
// exist and were built for that size. Module state, unguarded: callers
// serialise the routines that reach it. Plain data with no destructor, so
// loading and unloading the library runs none of our code.
struct Fft_Table_Cache {
    double* sinmap;
    int32_t* revmap;
    int32_t table_size;
};

Fft_Table_Cache cache = {nullptr, nullptr, 0};

bool Is_Power_Of_Two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

int32_t Next_Power_Of_Two(int64_t at_least) {
    int64_t p = 1;
    while (p < at_least) p *= 2;
    return static_cast<int32_t>(p);
}

// Rebuilds the cache for n when it holds another size.
bool Ensure_Tables(int32_t n) {
    if (cache.table_size == n) return true;
    Fft_Release_Tables();
    Heap_Array<double> sinmap;
    Heap_Array<int32_t> revmap;
    if (!sinmap.Allocate(static_cast<size_t>(n) + static_cast<size_t>(n / 4))) return false;
    if (!revmap.Allocate(static_cast<size_t>(n))) return false;
    Fft_Build_Sine_Table(n, sinmap.get());
    Fft_Build_Bit_Reversal(n, revmap.get());
    cache.sinmap = sinmap.Detach();
    cache.revmap = revmap.Detach();
    cache.table_size = n;
    return true;
}

// One decimation-in-time stage over one block: the butterflies of the
// stage with the given half span, inside [base, base + block).
void Stage(double* re, double* im, int32_t n, int32_t base, int32_t block, int32_t half, double sign) {
    const double* sinmap = cache.sinmap;
    const int32_t quarter = n / 4;
    const int32_t span = 2 * half;
    const int32_t step = n / span;
    for (int32_t start = base; start < base + block; start += span) {
        double* rp = re + start;
        double* ip = im + start;
        double* rq = rp + half;
        double* iq = ip + half;
        for (int32_t i = 0; i < half; ++i) {
            const int32_t t = i * step;
            const double wr = sinmap[t + quarter];
            const double wi = sign * sinmap[t];
            const double tr = wr * rq[i] + wi * iq[i];
            const double ti = wr * iq[i] - wi * rq[i];
            rq[i] = rp[i] - tr;
            rp[i] = rp[i] + tr;
            iq[i] = ip[i] - ti;
            ip[i] = ip[i] + ti;
        }
    }
}

// Blocks up to this many points (256 KiB of data) run all their stages
// while they are in cache.
constexpr int32_t kCacheBlock = 1 << 14;

// All stages with spans up to block, on the block at base. The butterflies
// of a stage are independent of each other, so finishing each half before
// the stage that joins them computes exactly the same values as the
// stage-by-stage order, with less memory traffic.
void Stages(double* re, double* im, int32_t n, int32_t base, int32_t block, double sign) {
    if (block <= kCacheBlock) {
        for (int32_t half = 1; half < block; half *= 2) Stage(re, im, n, base, block, half, sign);
        return;
    }
    Stages(re, im, n, base, block / 2, sign);
    Stages(re, im, n, base + block / 2, block / 2, sign);
    Stage(re, im, n, base, block, block / 2, sign);
}

// The radix-2 transform proper; n is a power of two >= 4 with tables built.
void Radix2_Core(int32_t n, double* re, double* im, double sign) {
    const int32_t* revmap = cache.revmap;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = revmap[i];
        if (i < j) {
            const double tr = re[i];
            re[i] = re[j];
            re[j] = tr;
            const double ti = im[i];
            im[i] = im[j];
            im[j] = ti;
        }
    }
    Stages(re, im, n, 0, n, sign);
}

// Cyclic convolution of sizes 1 and 2, where the radix-2 transform does
// not apply, by the same steps: forward transforms, product, inverse.
void Cyclic_Convolve_Small(int32_t n, double* a_re, double* a_im, double* b_re, double* b_im) {
    if (n == 2) {
        const double ar0 = a_re[0] + a_re[1], ar1 = a_re[0] - a_re[1];
        const double ai0 = a_im[0] + a_im[1], ai1 = a_im[0] - a_im[1];
        const double br0 = b_re[0] + b_re[1], br1 = b_re[0] - b_re[1];
        const double bi0 = b_im[0] + b_im[1], bi1 = b_im[0] - b_im[1];
        b_re[0] = br0;
        b_re[1] = br1;
        b_im[0] = bi0;
        b_im[1] = bi1;
        const double pr0 = ar0 * br0 - ai0 * bi0, pi0 = ar0 * bi0 + ai0 * br0;
        const double pr1 = ar1 * br1 - ai1 * bi1, pi1 = ar1 * bi1 + ai1 * br1;
        a_re[0] = (pr0 + pr1) / 2.0;
        a_re[1] = (pr0 - pr1) / 2.0;
        a_im[0] = (pi0 + pi1) / 2.0;
        a_im[1] = (pi0 - pi1) / 2.0;
        return;
    }
    const double pr = a_re[0] * b_re[0] - a_im[0] * b_im[0];
    const double pi = a_re[0] * b_im[0] + a_im[0] * b_re[0];
    a_re[0] = pr;
    a_im[0] = pi;
}

// The inverse transform's division of every value by n.
void Divide_By_Count(int32_t n, double* re, double* im) {
    for (int32_t k = 0; k < n; ++k) {
        re[k] /= n;
        im[k] /= n;
    }
}

// Two zero-filled blocks of 2 p reals (real half, then imaginary half).
bool Padded_Pair(int32_t p, Heap_Array<double>& first, Heap_Array<double>& second) {
    return first.Allocate(2 * static_cast<size_t>(p), true) && second.Allocate(2 * static_cast<size_t>(p), true);
}

}  // namespace

int32_t Fft_Release_Tables() {
    Heap_Array<double>::Dispose(cache.sinmap);
    Heap_Array<int32_t>::Dispose(cache.revmap);
    cache.sinmap = nullptr;
    cache.revmap = nullptr;
    cache.table_size = 0;
    return 0;
}

void Fft_Print_Tables() {
    std::printf("sinmap = 0x%p\t revmap = 0x%p\n", static_cast<void*>(cache.sinmap), static_cast<void*>(cache.revmap));
}

int32_t Fft_Table_Size() { return cache.table_size; }
const double* Fft_Sine_Table() { return cache.sinmap; }
const int32_t* Fft_Reversal_Table() { return cache.revmap; }

void Fft_Build_Sine_Table(int32_t n, double* table) {
    const int32_t quarter = n >> 2;
    const int32_t eighth = n >> 3;
    const int32_t half = n >> 1;
    double k2 = std::sin(std::numbers::pi / n);
    double dcs = 2.0 * k2 * k2;
    double dsn = std::sqrt(dcs * (2.0 - dcs));
    k2 = 2.0 * dcs;
    double cs = 1.0;
    double sn = 0.0;
    table[quarter] = cs;
    table[0] = sn;
    for (int32_t i = 1; i < eighth; ++i) {
        cs -= dcs;
        dcs += k2 * cs;
        sn += dsn;
        dsn -= k2 * sn;
        table[i] = sn;
        table[quarter - i] = cs;
    }
    if (eighth != 0) table[eighth] = std::sqrt(0.5);
    for (int32_t i = 0; i < quarter; ++i) table[half - i] = table[i];
    for (int32_t i = 0; i < half + quarter; ++i) table[half + i] = -table[i];
}

void Fft_Build_Bit_Reversal(int32_t n, int32_t* table) {
    int32_t j = 0;
    for (int32_t i = 0;; ++i) {
        table[i] = j;
        if (i + 1 == n) break;
        int32_t k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

int32_t Fft_Transform_Radix2(int32_t n, double* re, double* im, int32_t direction) {
    if (n < 4 || n > 4194304 || !Is_Power_Of_Two(n)) return 1;
    if (direction != FFT_FORWARD && direction != FFT_INVERSE) return 2;
    if (!Ensure_Tables(n)) return -1;
    Radix2_Core(n, re, im, direction == FFT_FORWARD ? 1.0 : -1.0);
    if (direction == FFT_INVERSE) Divide_By_Count(n, re, im);
    return 0;
}

int32_t Fft_Transform_Chirp(int32_t n, double* re, double* im, int32_t direction) {
    if (n < 4 || n > 2097152) return 1;
    if (direction != FFT_FORWARD && direction != FFT_INVERSE) return 2;
    const double phi = direction == FFT_FORWARD ? -std::numbers::pi : std::numbers::pi;
    const int32_t m = Next_Power_Of_Two(2 * static_cast<int64_t>(n));
    Heap_Array<double> w, h, a;
    if (!w.Allocate(2 * static_cast<size_t>(n)) || !h.Allocate(2 * static_cast<size_t>(m)) ||
        !a.Allocate(2 * static_cast<size_t>(m))) {
        return -1;
    }
    double* w_re = w.get();
    double* w_im = w_re + n;
    double* h_re = h.get();
    double* h_im = h_re + m;
    double* a_re = a.get();
    double* a_im = a_re + m;
    // The chirp angle is (phi / n) j^2; j^2 is kept exact in 64 bits and
    // reduced modulo 2 n, its period, so large n lose no accuracy.
    const double unit = phi / n;
    const int64_t period = 2 * static_cast<int64_t>(n);
    int64_t j_squared = 0;  // j^2 mod 2n, advanced by 2j + 1
    for (int32_t j = 0; j < n; ++j) {
        const double theta = unit * static_cast<double>(j_squared);
        w_re[j] = std::cos(theta);
        w_im[j] = std::sin(theta);
        h_re[j] = w_re[j];
        h_im[j] = -w_im[j];
        j_squared = (j_squared + 2 * static_cast<int64_t>(j) + 1) % period;
    }
    for (int32_t j = n; j <= m - n; ++j) h_re[j] = h_im[j] = 0.0;
    for (int32_t j = m - n + 1; j < m; ++j) {
        h_re[j] = h_re[m - j];
        h_im[j] = h_im[m - j];
    }
    for (int32_t j = 0; j < n; ++j) {
        a_re[j] = re[j] * w_re[j] - im[j] * w_im[j];
        a_im[j] = w_re[j] * im[j] + re[j] * w_im[j];
    }
    for (int32_t j = n; j < m; ++j) a_re[j] = a_im[j] = 0.0;
    if (Fft_Cyclic_Convolve(m, a_re, a_im, h_re, h_im) != 0) return -1;
    for (int32_t j = 0; j < n; ++j) {
        re[j] = a_re[j] * w_re[j] - a_im[j] * w_im[j];
        im[j] = w_re[j] * a_im[j] + a_re[j] * w_im[j];
    }
    if (direction == FFT_INVERSE) Divide_By_Count(n, re, im);
    return 0;
}

int32_t Fft_Transform(int32_t n, double* re, double* im, int32_t direction) {
    if (n < 4 || n > 2097152) return 1;
    return Is_Power_Of_Two(n) ? Fft_Transform_Radix2(n, re, im, direction) : Fft_Transform_Chirp(n, re, im, direction);
}

int32_t Fft_Cyclic_Convolve(int32_t n, double* a_re, double* a_im, double* b_re, double* b_im) {
    if (n < 1) return 1;
    if (!Is_Power_Of_Two(n) || n > 4194304) return 2;
    if (n < 4) {
        Cyclic_Convolve_Small(n, a_re, a_im, b_re, b_im);
        return 0;
    }
    if (Fft_Transform_Radix2(n, a_re, a_im, FFT_FORWARD) != 0) return -1;
    if (Fft_Transform_Radix2(n, b_re, b_im, FFT_FORWARD) != 0) return -1;
    for (int32_t i = 0; i < n; ++i) {
        const double re = a_re[i] * b_re[i] - a_im[i] * b_im[i];
        const double im = a_re[i] * b_im[i] + a_im[i] * b_re[i];
        a_re[i] = re;
        a_im[i] = im;
    }
    return Fft_Transform_Radix2(n, a_re, a_im, FFT_INVERSE) != 0 ? -1 : 0;
}

int32_t Fft_Linear_Convolve(int32_t n, const double* x, int32_t m, const double* h, double* y) {
    if (n < 1) return 1;
    if (m < 1) return 2;
    const int64_t total = static_cast<int64_t>(n) + m;
    if (total > 4194304) return 3;
    const int32_t p = Next_Power_Of_Two(total);
    Heap_Array<double> first, second;
    if (!Padded_Pair(p, first, second)) return -1;
    for (int32_t i = 0; i < n; ++i) first[i] = x[i];
    for (int32_t i = 0; i < m; ++i) second[i] = h[i];
    if (Fft_Cyclic_Convolve(p, first.get(), first.get() + p, second.get(), second.get() + p) != 0) return -1;
    for (int64_t i = 0; i < total - 1; ++i) y[i] = first[static_cast<size_t>(i)];
    return 0;
}

int32_t Fft_Periodic_Convolve(int32_t n, const double* x, int32_t m, const double* h, double* y) {
    if (n < 1) return 1;
    if (m < 1) return 2;
    const int32_t half = m / 2;
    const int64_t total = static_cast<int64_t>(n) + m;
    if (half > n || total > 4194304) return 3;
    const int32_t p = Next_Power_Of_Two(total);
    Heap_Array<double> first, second;
    if (!Padded_Pair(p, first, second)) return -1;
    double* e = first.get();
    for (int32_t i = 0; i < half; ++i) e[i] = x[n - half + i];
    for (int32_t i = 0; i < n; ++i) e[half + i] = x[i];
    for (int32_t i = 0; i < half; ++i) e[n + half + i] = x[i];
    for (int32_t i = 0; i < m; ++i) second[i] = h[i];
    if (Fft_Cyclic_Convolve(p, e, e + p, second.get(), second.get() + p) != 0) return -1;
    for (int32_t i = 0; i < n; ++i) y[i] = e[i + 2 * half];
    return 0;
}

int32_t Zero_Real_Array(int32_t n, double* a) {
    if (n < 1 || n > 4194304) return 1;
    for (int32_t i = 0; i < n; ++i) a[i] = 0.0;
    return 0;
}

}  // namespace oskel
