#include "api/fft_plans.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "support/cpu_features.h"
#include "support/heap_array.h"
#include "support/huge_pages.h"
#include "support/range_runner.h"

// The lane vectors below never cross a non-inlined call of another unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace oskel {

namespace {

// A transform of length L runs on V independent lanes at once: element e
// of lane l sits at base + e * stride + l, so every arithmetic step is one
// vector operation over the lanes and the butterflies need no shuffle.
// One register of each kernel's instruction set: two lanes for the base
// set, four for AVX2, eight for AVX-512 (whose 32 registers hold a radix-5
// butterfly of eight lanes). Each lane computes the same operations in the
// same order whatever V is, so every kernel gives the same bits.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Lanes8 __attribute__((vector_size(64)));

#define OSKEL_FFT_INLINE inline __attribute__((always_inline))

template <class Vec>
OSKEL_FFT_INLINE Vec Load(const double* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class Vec>
OSKEL_FFT_INLINE void Store(double* p, const Vec& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class Vec>
constexpr ptrdiff_t Lane_Count = static_cast<ptrdiff_t>(sizeof(Vec) / sizeof(double));

constexpr int kMaxStages = 24;  // 4194304 = 4^11 needs 11

// The stages of one length: self-sorting (Stockham) decimation in
// frequency, each stage reading one array and writing another.
struct Batch {
    int32_t length;
    int32_t count;
    int32_t radix[kMaxStages];
    int32_t m[kMaxStages];       // the stage's sub-length divided by its radix
    int32_t s[kMaxStages];       // the product of the earlier radices
    size_t twiddle[kMaxStages];  // first twiddle of the stage in the plan's table
};

struct View {
    const double* re;
    const double* im;
    ptrdiff_t stride;
};

// One stage's operands. The butterflies take them as a copy in locals:
// the vector stores may alias anything, and fields read through a
// reference would be reloaded after each of them.
struct Pass {
    const double* xr;
    const double* xi;
    ptrdiff_t xs;
    double* yr;
    double* yi;
    ptrdiff_t ys;
    ptrdiff_t m;
    ptrdiff_t s;
    const double* wr;  // twiddle j * (radix - 1) + r - 1 = e^(-j 2 pi j r / (radix m))
    const double* wi;
};

// Lane vectors rearranged by exact moves: a square block transposed, and
// the parts of interleaved values split and joined.
template <class Vec>
OSKEL_FFT_INLINE void Transpose(Vec* v) {
    if constexpr (Lane_Count<Vec> == 2) {
        const Vec t0 = __builtin_shufflevector(v[0], v[1], 0, 2);
        v[1] = __builtin_shufflevector(v[0], v[1], 1, 3);
        v[0] = t0;
    } else if constexpr (Lane_Count<Vec> == 4) {
        const Vec t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
        const Vec t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
        const Vec t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
        const Vec t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
        v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
        // Unrolled whole, so that t, u and v stay in registers (as loops
        // they went through the stack at every step).
        Vec t[8], u[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
            t[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 4) {
#pragma GCC unroll 2
            for (int j = 0; j < 2; ++j) {
                u[i + j] = __builtin_shufflevector(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                u[i + j + 2] = __builtin_shufflevector(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        }
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            v[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            v[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

// The lanes' values from 2 V interleaved parts at p: even and odd ones.
template <class Vec>
OSKEL_FFT_INLINE void Split_Parts(const double* p, Vec* even, Vec* odd) {
    const Vec a = Load<Vec>(p), b = Load<Vec>(p + Lane_Count<Vec>);
    if constexpr (Lane_Count<Vec> == 2) {
        *even = __builtin_shufflevector(a, b, 0, 2);
        *odd = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (Lane_Count<Vec> == 4) {
        *even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        *odd = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    } else {
        *even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        *odd = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
}

template <class Vec>
OSKEL_FFT_INLINE void Join_Parts(double* p, const Vec& even, const Vec& odd) {
    if constexpr (Lane_Count<Vec> == 2) {
        Store<Vec>(p, __builtin_shufflevector(even, odd, 0, 2));
        Store<Vec>(p + 2, __builtin_shufflevector(even, odd, 1, 3));
    } else if constexpr (Lane_Count<Vec> == 4) {
        Store<Vec>(p, __builtin_shufflevector(even, odd, 0, 4, 1, 5));
        Store<Vec>(p + 4, __builtin_shufflevector(even, odd, 2, 6, 3, 7));
    } else {
        Store<Vec>(p, __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11));
        Store<Vec>(p + 8, __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15));
    }
}

// Where a stage's inputs come from and its outputs go: split parts at re,
// im, or interleaved parts from re (the lower address; element e at
// re + 2 e), in their own order or exchanged (the inverse runs on
// exchanged parts).
enum Layout { Layout_Split, Layout_Joined, Layout_Joined_Swapped };

template <class Vec, int In>
OSKEL_FFT_INLINE void Get(const double* xr, const double* xi, ptrdiff_t in, Vec* r, Vec* i) {
    if constexpr (In == Layout_Split) {
        *r = Load<Vec>(xr + in);
        *i = Load<Vec>(xi + in);
    } else {
        (void)xi;
        if constexpr (In == Layout_Joined) {
            Split_Parts<Vec>(xr + 2 * in, r, i);
        } else {
            Split_Parts<Vec>(xr + 2 * in, i, r);
        }
    }
}

template <class Vec, int Out>
OSKEL_FFT_INLINE void Put(double* yr, double* yi, ptrdiff_t out, const Vec& r, const Vec& i) {
    if constexpr (Out == Layout_Split) {
        Store<Vec>(yr + out, r);
        Store<Vec>(yi + out, i);
    } else {
        (void)yi;
        if constexpr (Out == Layout_Joined) {
            Join_Parts<Vec>(yr + 2 * out, r, i);
        } else {
            Join_Parts<Vec>(yr + 2 * out, i, r);
        }
    }
}

// A butterfly's output times its twiddle; the first twiddle of every
// stage (j = 0) is 1, and those outputs are stored as they are.
template <class Vec, bool Twiddled, int Out>
OSKEL_FFT_INLINE void Twiddle_Store(double* yr, double* yi, ptrdiff_t out, const Vec& dr, const Vec& di, double wr,
                                    double wi) {
    if constexpr (Twiddled) {
        Put<Vec, Out>(yr, yi, out, dr * wr - di * wi, dr * wi + di * wr);
    } else {
        (void)wr;
        (void)wi;
        Put<Vec, Out>(yr, yi, out, dr, di);
    }
}

// One stage: the butterflies of j = 0 without twiddles, then the rest.
template <class Butterfly, int In, int Out>
OSKEL_FFT_INLINE void Run_Stage(const Pass& a) {
    Butterfly::template Run<false, In, Out>(a, 0);
    for (ptrdiff_t j = 1; j < a.m; ++j) Butterfly::template Run<true, In, Out>(a, j);
}

template <class Vec>
struct Radix2 {
    template <bool Twiddled, int In, int Out>
    static OSKEL_FFT_INLINE void Run(const Pass& a, ptrdiff_t j) {
        const auto [xr, xi, xs, yr, yi, ys, m, s, w_re, w_im] = a;  // a copy in locals: see Pass
        const ptrdiff_t in_step = s * m * xs;
        const ptrdiff_t out_step = s * ys;
        const double w1r = w_re[j], w1i = w_im[j];
        for (ptrdiff_t q = 0; q < s; ++q) {
            const ptrdiff_t in = (q + s * j) * xs;
            const ptrdiff_t out = (q + s * 2 * j) * ys;
            Vec a0r, a0i;
            Get<Vec, In>(xr, xi, in, &a0r, &a0i);
            Vec a1r, a1i;
            Get<Vec, In>(xr, xi, in + in_step, &a1r, &a1i);
            Put<Vec, Out>(yr, yi, out, a0r + a1r, a0i + a1i);
            Twiddle_Store<Vec, Twiddled, Out>(yr, yi, out + out_step, a0r - a1r, a0i - a1i, w1r, w1i);
        }
    }
};

template <class Vec>
struct Radix4 {
    template <bool Twiddled, int In, int Out>
    static OSKEL_FFT_INLINE void Run(const Pass& a, ptrdiff_t j) {
        const auto [xr, xi, xs, yr, yi, ys, m, s, w_re, w_im] = a;  // a copy in locals: see Pass
        const ptrdiff_t in_step = s * m * xs;
        const ptrdiff_t out_step = s * ys;
        const double w1r = w_re[3 * j], w1i = w_im[3 * j];
        const double w2r = w_re[3 * j + 1], w2i = w_im[3 * j + 1];
        const double w3r = w_re[3 * j + 2], w3i = w_im[3 * j + 2];
        for (ptrdiff_t q = 0; q < s; ++q) {
            const ptrdiff_t in = (q + s * j) * xs;
            const ptrdiff_t out = (q + s * 4 * j) * ys;
            Vec a0r, a0i;
            Get<Vec, In>(xr, xi, in, &a0r, &a0i);
            Vec a1r, a1i;
            Get<Vec, In>(xr, xi, in + in_step, &a1r, &a1i);
            Vec a2r, a2i;
            Get<Vec, In>(xr, xi, in + 2 * in_step, &a2r, &a2i);
            Vec a3r, a3i;
            Get<Vec, In>(xr, xi, in + 3 * in_step, &a3r, &a3i);
            const Vec er = a0r + a2r, ei = a0i + a2i;
            const Vec fr = a0r - a2r, fi = a0i - a2i;
            const Vec gr = a1r + a3r, gi = a1i + a3i;
            const Vec hr = a1r - a3r, hi = a1i - a3i;
            Put<Vec, Out>(yr, yi, out, er + gr, ei + gi);
            Twiddle_Store<Vec, Twiddled, Out>(yr, yi, out + out_step, fr + hi, fi - hr, w1r, w1i);
            Twiddle_Store<Vec, Twiddled, Out>(yr, yi, out + 2 * out_step, er - gr, ei - gi, w2r, w2i);
            Twiddle_Store<Vec, Twiddled, Out>(yr, yi, out + 3 * out_step, fr - hi, fi + hr, w3r, w3i);
        }
    }
};

// cos and sin of 2 pi k / P for k = 1 ... (P - 1) / 2, correctly rounded.
template <int P>
struct Odd_Roots;
template <>
struct Odd_Roots<3> {
    static constexpr double c[] = {-0.5};
    static constexpr double s[] = {0.86602540378443864676};
};
template <>
struct Odd_Roots<5> {
    static constexpr double c[] = {0.30901699437494742410, -0.80901699437494742410};
    static constexpr double s[] = {0.95105651629515357212, 0.58778525229247312917};
};
template <>
struct Odd_Roots<7> {
    static constexpr double c[] = {0.6234898018587335, -0.2225209339563144, -0.9009688679024191};
    static constexpr double s[] = {0.7818314824680298, 0.9749279121818236, 0.4338837391175581};
};
template <>
struct Odd_Roots<11> {
    static constexpr double c[] = {0.8412535328311812, 0.41541501300188644, -0.14231483827328514, -0.6548607339452851,
                                   -0.9594929736144974};
    static constexpr double s[] = {0.5406408174555976, 0.9096319953545183, 0.9898214418809327, 0.7557495743542583,
                                   0.28173255684142967};
};
template <>
struct Odd_Roots<13> {
    static constexpr double c[] = {0.8854560256532099,  0.5680647467311558,  0.12053668025532305,
                                   -0.3546048870425356, -0.7485107481711011, -0.970941817426052};
    static constexpr double s[] = {0.46472317204376856, 0.8229838658936564, 0.992708874098054,
                                   0.9350162426854148,  0.6631226582407952, 0.23931566428755777};
};

// cos and sin of 2 pi i / P for any i, from the first half.
template <int P>
constexpr double Odd_Cos(int i) {
    i %= P;
    if (i == 0) return 1.0;
    return i <= P / 2 ? Odd_Roots<P>::c[i - 1] : Odd_Roots<P>::c[P - i - 1];
}
template <int P>
constexpr double Odd_Sin(int i) {
    i %= P;
    if (i == 0) return 0.0;
    return i <= P / 2 ? Odd_Roots<P>::s[i - 1] : -Odd_Roots<P>::s[P - i - 1];
}

// A butterfly of odd prime radix P: the sums and
// differences of the mirrored inputs t_k = a_k + a_(P-k), d_k = a_k -
// a_(P-k), then for each output pair m, P - m the real combination
// a_0 + sum t_k cos(2 pi m k / P) and the imaginary one
// sum d_k sin(2 pi m k / P).
template <class Vec, int P>
struct Radix_Odd {
    template <bool Twiddled, int In, int Out>
    static OSKEL_FFT_INLINE void Run(const Pass& a, ptrdiff_t j) {
        const auto [xr, xi, xs, yr, yi, ys, m, s, w_re, w_im] = a;  // a copy in locals: see Pass
        constexpr int H = P / 2;
        const ptrdiff_t in_step = s * m * xs;
        const ptrdiff_t out_step = s * ys;
        double wr[P - 1], wi[P - 1];
        for (int r = 0; r < P - 1; ++r) {
            wr[r] = w_re[(P - 1) * j + r];
            wi[r] = w_im[(P - 1) * j + r];
        }
        for (ptrdiff_t q = 0; q < s; ++q) {
            const ptrdiff_t in = (q + s * j) * xs;
            const ptrdiff_t out = (q + s * P * j) * ys;
            Vec a0r, a0i;
            Get<Vec, In>(xr, xi, in, &a0r, &a0i);
            Vec tr[H], ti[H], dr[H], di[H];
            Vec sum_r = a0r, sum_i = a0i;
            for (int k = 1; k <= H; ++k) {
                Vec ar, ai;
            Get<Vec, In>(xr, xi, in + k * in_step, &ar, &ai);
                Vec br, bi;
            Get<Vec, In>(xr, xi, in + (P - k) * in_step, &br, &bi);
                tr[k - 1] = ar + br;
                ti[k - 1] = ai + bi;
                dr[k - 1] = ar - br;
                di[k - 1] = ai - bi;
                sum_r += tr[k - 1];
                sum_i += ti[k - 1];
            }
            Put<Vec, Out>(yr, yi, out, sum_r, sum_i);
            for (int h = 1; h <= H; ++h) {
                Vec mr = a0r, mi = a0i, nr = dr[0] * Odd_Sin<P>(h), ni = di[0] * Odd_Sin<P>(h);
                for (int k = 1; k <= H; ++k) {
                    mr += tr[k - 1] * Odd_Cos<P>(h * k);
                    mi += ti[k - 1] * Odd_Cos<P>(h * k);
                }
                for (int k = 2; k <= H; ++k) {
                    nr += dr[k - 1] * Odd_Sin<P>(h * k);
                    ni += di[k - 1] * Odd_Sin<P>(h * k);
                }
                Twiddle_Store<Vec, Twiddled, Out>(yr, yi, out + h * out_step, mr + ni, mi - nr, wr[h - 1], wi[h - 1]);
                Twiddle_Store<Vec, Twiddled, Out>(yr, yi, out + (P - h) * out_step, mr - ni, mi + nr, wr[P - h - 1],
                                             wi[P - h - 1]);
            }
        }
    }
};

// Odd radices by one name each, for the kernel macro below.
template <class Vec>
using Radix3 = Radix_Odd<Vec, 3>;
template <class Vec>
using Radix5 = Radix_Odd<Vec, 5>;
template <class Vec>
using Radix7 = Radix_Odd<Vec, 7>;
template <class Vec>
using Radix11 = Radix_Odd<Vec, 11>;
template <class Vec>
using Radix13 = Radix_Odd<Vec, 13>;

// A stage on the given layouts; interleaved parts are only ever read by a
// first stage whose output is split, or written by a last stage whose
// input is.
template <class Butterfly>
OSKEL_FFT_INLINE void Run_Stage_On(const Pass& a, int in, int out) {
    if (in == Layout_Joined) {
        Run_Stage<Butterfly, Layout_Joined, Layout_Split>(a);
    } else if (in == Layout_Joined_Swapped) {
        Run_Stage<Butterfly, Layout_Joined_Swapped, Layout_Split>(a);
    } else if (out == Layout_Joined) {
        Run_Stage<Butterfly, Layout_Split, Layout_Joined>(a);
    } else if (out == Layout_Joined_Swapped) {
        Run_Stage<Butterfly, Layout_Split, Layout_Joined_Swapped>(a);
    } else {
        Run_Stage<Butterfly, Layout_Split, Layout_Split>(a);
    }
}

// Runs every stage of b on the lanes of src, laid out as src_mode says
// (interleaved only when b has a stage). The last stage writes to dst
// when one is given, as dst_mode says; otherwise the result stays in one
// of the two lane buffers (or in src when the length is 1) and its view
// is returned.
// Runs one stage on the layouts given; each kernel has one, out of line,
// so that the stage loops are compiled once per kernel rather than at
// every batch.
typedef void (*Stage_Function)(int32_t radix, const Pass& a, int in, int out);

template <class Vec, Stage_Function Stage>
OSKEL_FFT_INLINE View Run_Batch(const Batch& b, const double* tw_re, const double* tw_im, View src,
                                double* const buf_re[2], double* const buf_im[2], double* dst_re, double* dst_im,
                                ptrdiff_t dst_stride, int dst_mode = Layout_Split, int src_mode = Layout_Split) {
    constexpr ptrdiff_t V = Lane_Count<Vec>;
    View cur = src;
    for (int32_t k = 0; k < b.count; ++k) {
        const bool last = k == b.count - 1;
        double* yr = last && dst_re != nullptr ? dst_re : buf_re[k & 1];
        double* yi = last && dst_re != nullptr ? dst_im : buf_im[k & 1];
        const ptrdiff_t ys = last && dst_re != nullptr ? dst_stride : V;
        const Pass a{
            cur.re, cur.im, cur.stride, yr, yi, ys, b.m[k], b.s[k], tw_re + b.twiddle[k], tw_im + b.twiddle[k]};
        Stage(b.radix[k], a, k == 0 ? src_mode : Layout_Split,
                          last && dst_re != nullptr ? dst_mode : Layout_Split);
        cur = View{yr, yi, ys};
    }
    if (b.count == 0 && dst_re != nullptr) {
        const Vec r = Load<Vec>(src.re), i = Load<Vec>(src.im);
        if (dst_mode == Layout_Split) {
            Put<Vec, Layout_Split>(dst_re, dst_im, 0, r, i);
        } else {
            Put<Vec, Layout_Joined>(dst_re, dst_im, 0, dst_mode == Layout_Joined ? r : i, dst_mode == Layout_Joined ? i : r);
        }
        cur = View{dst_re, dst_im, dst_stride};
    }
    return cur;
}

// The n-th roots of unity of a plan, e^(-j 2 pi t / n), as the product of
// two tables: high[t >> shift] low[t & mask], exact where t & mask is 0.
struct Root_Tables {
    const double* high_re;
    const double* high_im;
    const double* low_re;
    const double* low_im;
    int32_t shift;
    int64_t mask;
    void Root(int64_t t, double* re, double* im) const {
        const int64_t hi = t >> shift, lo = t & mask;
        *re = high_re[hi] * low_re[lo] - high_im[hi] * low_im[lo];
        *im = high_re[hi] * low_im[lo] + high_im[hi] * low_re[lo];
    }
};

}  // namespace

struct Fft_Plan {
    int32_t n = 0;
    Fft_Kernel kernel = Fft_Kernel::Baseline;
    // Mixed radix, n = n1 n2 (n1 <= n2). The passes run on groups of
    // `lanes` columns, then of `lanes` rows; a last group that the matrix
    // does not fill runs on zeros in its empty lanes, which are dropped.
    int32_t lanes = 4;
    int32_t n1 = 1, n2 = 1;
    int32_t slots = 1;     // sets of lane buffers in the workspace: threads that may share a transform
    size_t tile_size = 0;  // reals per part of the twiddled matrix, its rows rounded up to whole groups
    Batch first{}, second{};
    Heap_Array<double> tables;
    const double* tw_re = nullptr;
    const double* tw_im = nullptr;
    Root_Tables roots{};
    // For lengths up to kFullTwiddleLength, the products high * low of
    // every column twiddle, in the order the column groups use them
    // (group, row, lane); null above it, where the twiddle of column
    // c = b + l and row k1, b a multiple of kTwiddleBlock and l below it,
    // is formed as e^(-j 2 pi b k1 / n), one root per block and row, times
    // e^(-j 2 pi l k1 / n) from the table below (row, l): the same product
    // whatever the kernel's lane count.
    const double* full_re = nullptr;
    const double* full_im = nullptr;
    const double* lane_re = nullptr;
    const double* lane_im = nullptr;
    // Chirp method over the mixed-radix length m >= 2 n - 1.
    Fft_Plan* inner = nullptr;
    int32_t m = 0;
    Heap_Array<double> chirp;  // w re, w im (n each), kernel spectrum re, im (m each)
    // Scratch of work_size reals per call; the plan holds a block of it
    // only above kThreadWorkspace, lent to one caller at a time.
    size_t work_size = 0;
    Heap_Array<double> work;
    std::atomic<bool> busy{false};

    ~Fft_Plan() { delete inner; }
};

namespace {

// e^(-j 2 pi k / count), reduced to the first octant so that the values
// at multiples of count / 4 are exact. The octant's angle
// phi = (pi / 2) num / count is carried as hi + lo to about 2^-100 (the
// products' errors recovered by fused multiply-adds), and the sine and
// cosine of hi corrected by lo to first order (lo^2 lies far below the
// last place), so each value is within about one unit in the last place
// at the cost of one double sine and cosine.
void Unit_Root(int64_t k, int64_t count, double* re, double* im) {
    k %= count;
    const int64_t four_k = 4 * k;
    const int64_t quadrant = four_k / count;
    const int64_t rest = four_k - quadrant * count;  // angle = (pi / 2)(quadrant + rest / count)
    const bool low_half = 2 * rest <= count;
    const double num = static_cast<double>(low_half ? rest : count - rest);
    const double den = static_cast<double>(count);        // both exact: count < 2^53
    constexpr double quarter_hi = 1.5707963267948966;     // pi / 2 rounded
    constexpr double quarter_lo = 6.123233995736766e-17;  // pi / 2 - quarter_hi
    const double x = num / den;
    const double x_lo = std::fma(-x, den, num) / den;
    const double phi = quarter_hi * x;
    const double phi_lo = std::fma(quarter_hi, x, -phi) + (quarter_hi * x_lo + quarter_lo * x);
    const double s0 = std::sin(phi), c0 = std::cos(phi);
    const double sin_phi = s0 + c0 * phi_lo, cos_phi = c0 - s0 * phi_lo;
    const double c = low_half ? cos_phi : sin_phi;
    const double s = low_half ? sin_phi : cos_phi;
    double r, i;
    switch (quadrant) {
        case 0: r = c, i = s; break;
        case 1: r = -s, i = c; break;
        case 2: r = -c, i = -s; break;
        default: r = s, i = -c; break;
    }
    *re = r;
    *im = -i;
}

// Radices for a smooth length, fours first (one two for an odd power;
// radix-8 stages run slower here, their butterflies spill).
int32_t Radices(int32_t length, int32_t* radix) {
    int32_t count = 0;
    while (length % 4 == 0) radix[count++] = 4, length /= 4;
    while (length % 2 == 0) radix[count++] = 2, length /= 2;
    while (length % 3 == 0) radix[count++] = 3, length /= 3;
    while (length % 5 == 0) radix[count++] = 5, length /= 5;
    for (int32_t p : {7, 11, 13}) {
        while (length % p == 0) radix[count++] = p, length /= p;
    }
    return count;
}

size_t Batch_Twiddle_Count(int32_t length) {
    int32_t radix[kMaxStages];
    const int32_t count = Radices(length, radix);
    size_t total = 0;
    int32_t len = length;
    for (int32_t k = 0; k < count; ++k) {
        total += static_cast<size_t>(len / radix[k]) * static_cast<size_t>(radix[k] - 1);
        len /= radix[k];
    }
    return total;
}

// Lays out the stages of one length and writes their twiddles at offset.
// The twiddles are roots of the length, which divides the plan's n.
void Build_Batch(int32_t length, const Root_Tables& roots, int64_t n, Batch& b, double* tw_re, double* tw_im,
                 size_t& offset) {
    b.length = length;
    b.count = Radices(length, b.radix);
    int32_t len = length;
    int32_t s = 1;
    for (int32_t k = 0; k < b.count; ++k) {
        const int32_t p = b.radix[k];
        const int32_t m = len / p;
        b.m[k] = m;
        b.s[k] = s;
        b.twiddle[k] = offset;
        for (int32_t j = 0; j < m; ++j) {
            for (int32_t r = 1; r < p; ++r) {
                const int64_t t = static_cast<int64_t>(j) * r % len * (n / len);
                roots.Root(t, tw_re + offset, tw_im + offset);
                ++offset;
            }
        }
        len = m;
        s *= p;
    }
}

// The baseline runs on the two lanes of the base instruction set (four
// emulated ones would go through memory).
int32_t Lanes_Of(Fft_Kernel kernel) {
    switch (kernel) {
        case Fft_Kernel::Avx512: return 8;
        case Fft_Kernel::Avx2: return 4;
        default: return 2;
    }
}

int64_t Round_Up(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// From this length on, the values and the tile together outgrow a core's
// second-level cache. Among the cheapest splits of such a length the one
// with the largest n1 <= kShortColumns is taken: its column lane buffers
// (two of n1 vectors of eight lanes, 256 n1 bytes) stay in the first-level
// cache while the long rows stream through the second (0.75 to 0.8 times
// the time of the square split at 65536 and 229376).
constexpr int32_t kLongLength = 1 << 16;
constexpr int64_t kShortColumns = 128;

// The split n = n1 n2 (n1 <= n2) that moves the fewest values: its area
// in groups of lanes times its passes (the stages of both factors and the
// two of the four-step order), the more balanced one among equals (but see
// kLongLength). Below kLongLength the groups are counted as eight lanes,
// the widest kernel's, whose padding there weighs most (11 x 91 pads to
// 16 x 96, 13 x 77 to 16 x 80: 0.85 times the time at 1001); from it on
// as four. n1 stays within a factor 16 of n2 while the
// factors allow, so that a group's buffers stay in cache. The split does
// not depend on the lane count of the kernel, so that every kernel
// computes the same values.
void Choose_Split(int32_t n, int32_t* n1, int32_t* n2) {
    int64_t best = 1, best_cost = -1, short_columns = 0;
    bool best_balanced = false;
    const int64_t group = n < kLongLength ? 8 : 4;
    for (int64_t d = 1; d * d <= n; ++d) {
        if (n % d != 0) continue;
        int32_t radix[kMaxStages];
        const int64_t passes =
            Radices(static_cast<int32_t>(d), radix) + Radices(static_cast<int32_t>(n / d), radix) + 2;
        const int64_t cost = Round_Up(d, group) * Round_Up(n / d, group) * passes;
        const bool balanced = 16 * d * d >= n;
        const bool better =
            best_cost < 0 || (balanced && !best_balanced) || (balanced == best_balanced && cost < best_cost);
        if (better) short_columns = 0;
        if (better || (balanced == best_balanced && cost == best_cost)) {
            best = d;
            best_cost = cost;
            best_balanced = balanced;
            if (d <= kShortColumns) short_columns = d;
        }
    }
    if (n >= kLongLength && short_columns != 0) best = short_columns;
    *n1 = static_cast<int32_t>(best);
    *n2 = static_cast<int32_t>(n / best);
}

// Lengths from this one on split their groups over threads.
constexpr int32_t kThreadedLength = 1 << 18;
constexpr int32_t kMaxSlots = 8;

int32_t Slots_For(int32_t n) { return n >= kThreadedLength ? kMaxSlots : 1; }

// Up to this length (1 MiB of twiddles) the column twiddles are tabulated;
// above it they are formed per block of this many columns (the widest
// lane count, a multiple of every other).
constexpr int32_t kFullTwiddleLength = 1 << 16;
constexpr size_t kTwiddleBlock = 8;

size_t Lane_Block_Size(int32_t n1, int32_t n2, int32_t lanes) {
    return static_cast<size_t>(n1 > n2 ? n1 : n2) * static_cast<size_t>(lanes);
}

size_t Tile_Size(int32_t n1, int32_t n2, int32_t lanes) {
    return static_cast<size_t>(Round_Up(n1, lanes)) * static_cast<size_t>(n2);
}

size_t Smooth_Work_Size(int32_t n1, int32_t n2, int32_t lanes) {
    const size_t slots = static_cast<size_t>(Slots_For(n1 * n2));
    return 2 * Tile_Size(n1, n2, lanes) + 4 * Lane_Block_Size(n1, n2, lanes) * slots;
}

// A transform's scratch of work_size reals. Up to kThreadWorkspace reals
// (1 MiB: every smooth length below about 50000, every chirp length below
// about 16000) it is the calling thread's own block, kept from call to
// call whatever plan the thread runs, so a short transform shares nothing
// with other threads and touches no atomic. A longer transform borrows
// the plan's block (one caller at a time; its pages are touched once, not
// per call) and a second caller meanwhile takes one of its own for the
// call.
constexpr size_t kThreadWorkspace = size_t{1} << 17;

struct Thread_Workspace {
    Heap_Array<double> block;
    bool in_use = false;  // a call of this thread has it
};

Thread_Workspace& This_Threads_Workspace() {
    thread_local Thread_Workspace workspace;
    return workspace;
}

class Workspace {
public:
    explicit Workspace(Fft_Plan& plan) : plan_(plan) {
        if (plan.work_size <= kThreadWorkspace) {
            Thread_Workspace& mine = This_Threads_Workspace();
            if (!mine.in_use && (mine.block.size() >= plan.work_size || mine.block.Allocate(plan.work_size))) {
                mine.in_use = true;
                thread_ = &mine;
                data_ = mine.block.get();
                return;
            }
        } else {
            bool expected = false;
            if (plan.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
                lent_ = true;
                data_ = plan.work.get();
                return;
            }
        }
        if (own_.Allocate(plan.work_size)) data_ = own_.get();
    }
    ~Workspace() {
        if (lent_) plan_.busy.store(false, std::memory_order_release);
        if (thread_ != nullptr) thread_->in_use = false;
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    double* get() const { return data_; }

private:
    Fft_Plan& plan_;
    Heap_Array<double> own_;
    Thread_Workspace* thread_ = nullptr;
    double* data_ = nullptr;
    bool lent_ = false;
};

// A mixed-radix plan; a workspace of its own only when asked and longer
// than a thread keeps (a chirp plan lends its own to the plan inside it).
Fft_Plan* Create_Smooth(int32_t n, bool with_workspace, Fft_Kernel kernel) {
    Fft_Plan* plan = new (std::nothrow) Fft_Plan;
    if (plan == nullptr) return nullptr;
    plan->n = n;
    plan->kernel = kernel;
    plan->lanes = Lanes_Of(kernel);
    plan->slots = Slots_For(n);
    Choose_Split(n, &plan->n1, &plan->n2);
    const int32_t lanes = plan->lanes, n1 = plan->n1, n2 = plan->n2;
    plan->tile_size = Tile_Size(n1, n2, lanes);
    int32_t shift = 0;
    while ((int64_t{1} << (2 * shift)) < n) ++shift;
    const size_t low_count = size_t{1} << shift;
    const size_t high_count = (static_cast<size_t>(n) >> shift) + 1;
    const size_t tw_count = Batch_Twiddle_Count(n1) + Batch_Twiddle_Count(n2);
    const size_t padded_columns = static_cast<size_t>(Round_Up(n2, lanes));
    const size_t full_count = n <= kFullTwiddleLength ? padded_columns * static_cast<size_t>(n1) : 0;
    const size_t lane_count = full_count == 0 ? static_cast<size_t>(n1) * kTwiddleBlock : 0;
    const size_t total = 2 * (tw_count + low_count + high_count + full_count + lane_count);
    plan->work_size = Smooth_Work_Size(n1, n2, lanes);
    const bool own_workspace = with_workspace && plan->work_size > kThreadWorkspace;
    if (!plan->tables.Allocate(total) || (own_workspace && !plan->work.Allocate(plan->work_size))) {
        delete plan;
        return nullptr;
    }
    Advise_Huge_Pages(plan->work.get(), plan->work.size() * sizeof(double));
    double* t = plan->tables.get();
    double* low_re = t;
    double* low_im = low_re + low_count;
    double* high_re = low_im + low_count;
    double* high_im = high_re + high_count;
    for (size_t k = 0; k < low_count; ++k) Unit_Root(static_cast<int64_t>(k), n, low_re + k, low_im + k);
    for (size_t k = 0; k < high_count; ++k) Unit_Root(static_cast<int64_t>(k << shift), n, high_re + k, high_im + k);
    const Root_Tables roots{high_re, high_im, low_re, low_im, shift, (int64_t{1} << shift) - 1};
    plan->roots = roots;
    double* tw_re = high_im + high_count;
    double* tw_im = tw_re + tw_count;
    size_t offset = 0;
    Build_Batch(n1, roots, n, plan->first, tw_re, tw_im, offset);
    Build_Batch(n2, roots, n, plan->second, tw_re, tw_im, offset);
    plan->tw_re = tw_re;
    plan->tw_im = tw_im;
    if (full_count != 0) {
        double* full_re = tw_im + tw_count;
        double* full_im = full_re + full_count;
        for (size_t column = 0; column < padded_columns; ++column) {
            const size_t c0 = column / static_cast<size_t>(lanes) * static_cast<size_t>(lanes);
            const size_t l = column - c0;
            // index = column k1 mod n, advanced row by row.
            int64_t index = 0;
            for (int32_t k1 = 0; k1 < n1; ++k1) {
                const size_t e =
                    c0 * static_cast<size_t>(n1) + static_cast<size_t>(k1) * static_cast<size_t>(lanes) + l;
                roots.Root(index, full_re + e, full_im + e);
                index += static_cast<int64_t>(column);
                while (index >= n) index -= n;
            }
        }
        plan->full_re = full_re;
        plan->full_im = full_im;
    } else {
        double* lane_re = tw_im + tw_count;
        double* lane_im = lane_re + lane_count;
        for (int32_t k1 = 0; k1 < n1; ++k1) {
            for (int32_t l = 0; l < static_cast<int32_t>(kTwiddleBlock); ++l) {
                const size_t e = static_cast<size_t>(k1) * kTwiddleBlock + static_cast<size_t>(l);
                roots.Root(static_cast<int64_t>(k1) * l % n, lane_re + e, lane_im + e);
            }
        }
        plan->lane_re = lane_re;
        plan->lane_im = lane_im;
    }
    return plan;
}

// The four-step order: transforms of length n1 down the n2 columns of x
// (seen as n1 rows of n2), each times e^(-j 2 pi column row / n), written
// as tiles so that each group of lanes rows is contiguous; then transforms
// of length n2 along the rows, each result landing in its final place
// X[k1 + n1 k2]. Every read and write moves whole lane vectors. The column
// groups are independent of each other, and so are the row groups: ranges
// of them go to separate threads, each with lane buffers of its own, and
// every value is computed the same way whatever the split.
//
// Element k of the values is at re[k step], im[k step]; step 2 means
// interleaved parts, im = re + 1 or (for the inverse) re = im + 1.
template <class Vec, Stage_Function Stage>
OSKEL_FFT_INLINE void Column_Groups(const Fft_Plan& p, const double* re, const double* im, ptrdiff_t step, double* work,
                                    double* lanes, ptrdiff_t first, ptrdiff_t last) {
    constexpr ptrdiff_t V = Lane_Count<Vec>;
    const ptrdiff_t n1 = p.n1, n2 = p.n2, n = p.n;
    double* s_re = work;
    double* s_im = work + p.tile_size;
    const ptrdiff_t lane_block = static_cast<ptrdiff_t>(Lane_Block_Size(p.n1, p.n2, p.lanes));
    double* const buf_re[2] = {lanes, lanes + 2 * lane_block};
    double* const buf_im[2] = {lanes + lane_block, lanes + 3 * lane_block};
    const bool swapped = im < re;
    const double* parts = swapped ? im : re;
    // Locals, which the vector stores (that may alias anything) cannot reach.
    const double* const full_re = p.full_re;
    const double* const full_im = p.full_im;
    const double* const lane_re = p.lane_re;
    const double* const lane_im = p.lane_im;
    const Root_Tables roots = p.roots;
    for (ptrdiff_t c0 = first * V; c0 < last * V; c0 += V) {
        const ptrdiff_t filled = n2 - c0 < V ? n2 - c0 : V;
        View src{re + c0, im + c0, n2};
        int src_mode = Layout_Split;
        if (filled < V) {
            // The last columns, with zeros in the lanes past the matrix.
            for (ptrdiff_t row = 0; row < n1; ++row) {
                for (ptrdiff_t l = 0; l < V; ++l) {
                    const bool inside = l < filled;
                    buf_re[1][row * V + l] = inside ? re[(row * n2 + c0 + l) * step] : 0.0;
                    buf_im[1][row * V + l] = inside ? im[(row * n2 + c0 + l) * step] : 0.0;
                }
            }
            src = View{buf_re[1], buf_im[1], V};
        } else if (step != 1 && p.first.count == 0) {
            // Interleaved parts of a column of one row.
            Vec even, odd;
            Split_Parts<Vec>(parts + 2 * c0, &even, &odd);
            Store<Vec>(buf_re[1], swapped ? odd : even);
            Store<Vec>(buf_im[1], swapped ? even : odd);
            src = View{buf_re[1], buf_im[1], V};
        } else if (step != 1) {
            // Interleaved parts: the first stage splits them as it reads.
            src = View{parts + 2 * c0, nullptr, n2};
            src_mode = swapped ? Layout_Joined_Swapped : Layout_Joined;
        }
        const View r =
            Run_Batch<Vec, Stage>(p.first, p.tw_re, p.tw_im, src, buf_re, buf_im, nullptr, nullptr, 0, Layout_Split, src_mode);
        const ptrdiff_t block = c0 / static_cast<ptrdiff_t>(kTwiddleBlock) * static_cast<ptrdiff_t>(kTwiddleBlock);
        const double* const group_re = lane_re != nullptr ? lane_re + (c0 - block) : nullptr;
        const double* const group_im = lane_im != nullptr ? lane_im + (c0 - block) : nullptr;
        int64_t t = 0;  // block k1 mod n
        for (ptrdiff_t k0 = 0; k0 < n1; k0 += V) {
            // V rows of the group twiddled, then turned so that each
            // column's V rows are one vector of its tile.
            Vec yr[V], yi[V];
#pragma GCC unroll 8
            for (ptrdiff_t i = 0; i < V; ++i) {
                const ptrdiff_t k1 = k0 + i;
                if (k1 >= n1) {
                    yr[i] = yi[i] = Vec{};
                    continue;
                }
                Vec wr, wi;
                if (full_re != nullptr) {
                    wr = Load<Vec>(full_re + c0 * n1 + k1 * V);
                    wi = Load<Vec>(full_im + c0 * n1 + k1 * V);
                } else {
                    double gr, gi;
                    roots.Root(t, &gr, &gi);
                    t += block;
                    if (t >= n) t -= n;
                    const ptrdiff_t e = k1 * static_cast<ptrdiff_t>(kTwiddleBlock);
                    const Vec lr = Load<Vec>(group_re + e), li = Load<Vec>(group_im + e);
                    wr = lr * gr - li * gi;
                    wi = lr * gi + li * gr;
                }
                const Vec vr = Load<Vec>(r.re + k1 * r.stride), vi = Load<Vec>(r.im + k1 * r.stride);
                yr[i] = vr * wr - vi * wi;
                yi[i] = vr * wi + vi * wr;
            }
            Transpose<Vec>(yr);
            Transpose<Vec>(yi);
            const ptrdiff_t tile = (k0 / V) * n2 * V + c0 * V;
            // A whole group as a fixed count of vector stores (a count known
            // only at run time became a call to memcpy).
            if (filled == V) {
#pragma GCC unroll 8
                for (ptrdiff_t l = 0; l < V; ++l) {
                    Store<Vec>(s_re + tile + l * V, yr[l]);
                    Store<Vec>(s_im + tile + l * V, yi[l]);
                }
            } else {
                for (ptrdiff_t l = 0; l < filled; ++l) {
                    Store<Vec>(s_re + tile + l * V, yr[l]);
                    Store<Vec>(s_im + tile + l * V, yi[l]);
                }
            }
        }
    }
}

template <class Vec, Stage_Function Stage>
OSKEL_FFT_INLINE void Row_Groups(const Fft_Plan& p, double* re, double* im, ptrdiff_t step, const double* work,
                                 double* lanes, ptrdiff_t first, ptrdiff_t last) {
    constexpr ptrdiff_t V = Lane_Count<Vec>;
    const ptrdiff_t n1 = p.n1, n2 = p.n2;
    const double* s_re = work;
    const double* s_im = work + p.tile_size;
    const ptrdiff_t lane_block = static_cast<ptrdiff_t>(Lane_Block_Size(p.n1, p.n2, p.lanes));
    double* const buf_re[2] = {lanes, lanes + 2 * lane_block};
    double* const buf_im[2] = {lanes + lane_block, lanes + 3 * lane_block};
    const bool swapped = im < re;
    double* parts = swapped ? im : re;
    for (ptrdiff_t g = first; g < last; ++g) {
        const ptrdiff_t k0 = g * V;
        const ptrdiff_t filled = n1 - k0 < V ? n1 - k0 : V;
        const View src{s_re + g * n2 * V, s_im + g * n2 * V, V};
        if (step == 1 && filled == V) {
            Run_Batch<Vec, Stage>(p.second, p.tw_re, p.tw_im, src, buf_re, buf_im, re + k0, im + k0, n1);
            continue;
        }
        if (filled == V) {
            // Interleaved: the last stage joins the parts as it stores them.
            Run_Batch<Vec, Stage>(p.second, p.tw_re, p.tw_im, src, buf_re, buf_im, parts + 2 * k0, nullptr, n1,
                           swapped ? Layout_Joined_Swapped : Layout_Joined);
            continue;
        }
        // Partly filled: the last stage stays in a lane buffer, stored from
        // there.
        const View r = Run_Batch<Vec, Stage>(p.second, p.tw_re, p.tw_im, src, buf_re, buf_im, nullptr, nullptr, 0);
        for (ptrdiff_t k2 = 0; k2 < n2; ++k2) {
            for (ptrdiff_t l = 0; l < filled; ++l) {
                re[(k0 + l + k2 * n1) * step] = r.re[k2 * r.stride + l];
                im[(k0 + l + k2 * n1) * step] = r.im[k2 * r.stride + l];
            }
        }
    }
}

// x[k] times scale for k in [begin, end), the vector width of the kernel.
template <class Vec>
OSKEL_FFT_INLINE void Scale_Range(double* x, int64_t begin, int64_t end, double scale) {
    constexpr int64_t V = Lane_Count<Vec>;
    Vec f;
    for (int64_t l = 0; l < V; ++l) f[l] = scale;
    int64_t k = begin;
    for (; k + V <= end; k += V) Store<Vec>(x + k, Load<Vec>(x + k) * f);
    for (; k < end; ++k) x[k] *= scale;
}

typedef void (*Column_Kernel)(const Fft_Plan&, const double*, const double*, ptrdiff_t, double*, double*, ptrdiff_t,
                              ptrdiff_t);
typedef void (*Row_Kernel)(const Fft_Plan&, double*, double*, ptrdiff_t, const double*, double*, ptrdiff_t, ptrdiff_t);
typedef void (*Scale_Kernel)(double*, int64_t, int64_t, double);

// Each radix's stages are a function of their own: in one function for
// all of them the register allocator kept the inputs of the radix-4
// butterflies on the stack (a store and a reload per input).
#define OSKEL_FFT_RADIX(suffix, Vec, attributes, Butterfly)                                                     \
    attributes __attribute__((noinline)) void Butterfly##_##suffix(const Pass& a, int in, int out) {           \
        Run_Stage_On<Butterfly<Vec>>(a, in, out);                                                              \
    }

#define OSKEL_FFT_KERNELS(suffix, Vec, attributes)                                                               \
    OSKEL_FFT_RADIX(suffix, Vec, attributes, Radix2)                                                             \
    OSKEL_FFT_RADIX(suffix, Vec, attributes, Radix3)                                                             \
    OSKEL_FFT_RADIX(suffix, Vec, attributes, Radix4)                                                             \
    OSKEL_FFT_RADIX(suffix, Vec, attributes, Radix5)                                                             \
    OSKEL_FFT_RADIX(suffix, Vec, attributes, Radix7)                                                             \
    OSKEL_FFT_RADIX(suffix, Vec, attributes, Radix11)                                                            \
    OSKEL_FFT_RADIX(suffix, Vec, attributes, Radix13)                                                            \
    attributes void Stage_##suffix(int32_t radix, const Pass& a, int in, int out) {                              \
        switch (radix) {                                                                                         \
            case 2: Radix2_##suffix(a, in, out); break;                                                          \
            case 3: Radix3_##suffix(a, in, out); break;                                                          \
            case 4: Radix4_##suffix(a, in, out); break;                                                          \
            case 5: Radix5_##suffix(a, in, out); break;                                                          \
            case 7: Radix7_##suffix(a, in, out); break;                                                          \
            case 11: Radix11_##suffix(a, in, out); break;                                                        \
            default: Radix13_##suffix(a, in, out); break;                                                        \
        }                                                                                                        \
    }                                                                                                            \
    attributes void Columns_##suffix(const Fft_Plan& p, const double* re, const double* im, ptrdiff_t step,      \
                                     double* work, double* lanes, ptrdiff_t first, ptrdiff_t last) {             \
        Column_Groups<Vec, Stage_##suffix>(p, re, im, step, work, lanes, first, last);                           \
    }                                                                                                            \
    attributes void Rows_##suffix(const Fft_Plan& p, double* re, double* im, ptrdiff_t step, const double* work, \
                                  double* lanes, ptrdiff_t first, ptrdiff_t last) {                              \
        Row_Groups<Vec, Stage_##suffix>(p, re, im, step, work, lanes, first, last);                              \
    }                                                                                                            \
    attributes void Scale_##suffix(double* x, int64_t begin, int64_t end, double scale) {                        \
        Scale_Range<Vec>(x, begin, end, scale);                                                                  \
    }

OSKEL_FFT_KERNELS(Baseline, Lanes2, )
#if defined(__x86_64__)
OSKEL_FFT_KERNELS(Avx2, Lanes4, __attribute__((target("avx2"))))
OSKEL_FFT_KERNELS(Avx512, Lanes8, __attribute__((target("avx512f"))))
#endif
#undef OSKEL_FFT_KERNELS
#undef OSKEL_FFT_RADIX

// The passes of one instruction set.
struct Kernel_Set {
    Column_Kernel columns;
    Row_Kernel rows;
    Scale_Kernel scale;
};

Kernel_Set Kernels_Of(Fft_Kernel kernel) {
#if defined(__x86_64__)
    if (kernel == Fft_Kernel::Avx2) return {Columns_Avx2, Rows_Avx2, Scale_Avx2};
    if (kernel == Fft_Kernel::Avx512) return {Columns_Avx512, Rows_Avx512, Scale_Avx512};
#endif
    (void)kernel;
    return {Columns_Baseline, Rows_Baseline, Scale_Baseline};
}

// The forward transform of a smooth plan, element k of the input and the
// output at re[k step] and im[k step], its groups split over up to p.slots
// threads of the runner (one set of lane buffers each in the workspace).
void Run_Smooth(const Fft_Plan& p, double* re, double* im, ptrdiff_t step, double* work, Range_Runner* runner) {
    const Kernel_Set kernels = Kernels_Of(p.kernel);
    const Column_Kernel columns = kernels.columns;
    const Row_Kernel rows = kernels.rows;
    const ptrdiff_t column_groups = (p.n2 + p.lanes - 1) / p.lanes, row_groups = (p.n1 + p.lanes - 1) / p.lanes;
    double* const lanes = work + 2 * static_cast<ptrdiff_t>(p.tile_size);
    const ptrdiff_t lane_set = 4 * static_cast<ptrdiff_t>(Lane_Block_Size(p.n1, p.n2, p.lanes));
    int32_t slots = p.slots > 1 && runner != nullptr ? runner->Threads() : 1;
    if (slots > p.slots) slots = p.slots;
    if (slots <= 1) {
        columns(p, re, im, step, work, lanes, 0, column_groups);
        rows(p, re, im, step, work, lanes, 0, row_groups);
        return;
    }
    // Slot s takes the groups [s G / slots, (s + 1) G / slots).
    Parallel_For(runner, slots, 1, [&](int64_t first, int64_t last) {
        for (int64_t s = first; s < last; ++s) {
            columns(p, re, im, step, work, lanes + s * lane_set, column_groups * s / slots,
                    column_groups * (s + 1) / slots);
        }
    });
    Parallel_For(runner, slots, 1, [&](int64_t first, int64_t last) {
        for (int64_t s = first; s < last; ++s) {
            rows(p, re, im, step, work, lanes + s * lane_set, row_groups * s / slots, row_groups * (s + 1) / slots);
        }
    });
}

// The point-wise steps of long transforms run in ranges of at least this
// many elements; each value is the same product whichever thread forms it.
int64_t Pointwise_Range(int64_t count) { return count < kThreadedLength ? count : kThreadedLength / kMaxSlots; }

// The forward chirp transform: X[k] = w[k] sum_j (x[j] w[j]) conj(w[k - j])
// with w[j] = e^(-j pi j^2 / n), the sum a cyclic convolution of length m
// done with two mixed-radix transforms and the kernel's cached spectrum
// (already divided by m). x[j] is at re[j step], im[j step].
template <ptrdiff_t Step>
void Run_Chirp(const Fft_Plan& p, double* re, double* im, double* work, Range_Runner* runner) {
    const ptrdiff_t n = p.n, m = p.m;
    const double* w_re = p.chirp.get();
    const double* w_im = w_re + n;
    const double* k_re = w_im + n;
    const double* k_im = k_re + m;
    double* a_re = work;
    double* a_im = work + m;
    double* inner_work = work + 2 * m;
    Parallel_For(runner, m, Pointwise_Range(m), [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) {
            if (j < n) {
                const double xr = re[j * Step], xi = im[j * Step];
                a_re[j] = xr * w_re[j] - xi * w_im[j];
                a_im[j] = xr * w_im[j] + xi * w_re[j];
            } else {
                a_re[j] = a_im[j] = 0.0;
            }
        }
    });
    Run_Smooth(*p.inner, a_re, a_im, 1, inner_work, runner);
    Parallel_For(runner, m, Pointwise_Range(m), [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) {
            const double r = a_re[k] * k_re[k] - a_im[k] * k_im[k];
            const double i = a_re[k] * k_im[k] + a_im[k] * k_re[k];
            a_re[k] = r;
            a_im[k] = i;
        }
    });
    Run_Smooth(*p.inner, a_im, a_re, 1, inner_work, runner);  // unscaled inverse: parts exchanged
    Parallel_For(runner, n, Pointwise_Range(n), [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) {
            re[j * Step] = a_re[j] * w_re[j] - a_im[j] * w_im[j];
            im[j * Step] = a_re[j] * w_im[j] + a_im[j] * w_re[j];
        }
    });
}

// The smallest 2^a 3^b 5^c >= target with 64 dividing it (whole lanes).
int32_t Chirp_Length(int64_t target) {
    int64_t best = 64;
    while (best < target) best *= 2;
    for (int64_t p2 = 64; p2 < 2 * target; p2 *= 2) {
        for (int64_t p3 = p2; p3 < 2 * target; p3 *= 3) {
            for (int64_t p5 = p3; p5 < 2 * target; p5 *= 5) {
                if (p5 >= target && p5 < best) best = p5;
            }
        }
    }
    return static_cast<int32_t>(best);
}

Fft_Plan* Create_Chirp(int32_t n, Fft_Kernel kernel) {
    const int32_t m = Chirp_Length(2 * static_cast<int64_t>(n) - 1);
    Fft_Plan* plan = new (std::nothrow) Fft_Plan;
    if (plan == nullptr) return nullptr;
    plan->n = n;
    plan->m = m;
    plan->kernel = kernel;
    plan->inner = Create_Smooth(m, false, kernel);
    plan->work_size = 2 * static_cast<size_t>(m) + (plan->inner != nullptr ? plan->inner->work_size : 0);
    if (plan->inner == nullptr || !plan->chirp.Allocate(2 * static_cast<size_t>(n) + 2 * static_cast<size_t>(m)) ||
        (plan->work_size > kThreadWorkspace && !plan->work.Allocate(plan->work_size))) {
        delete plan;
        return nullptr;
    }
    Advise_Huge_Pages(plan->work.get(), plan->work.size() * sizeof(double));
    Advise_Huge_Pages(plan->chirp.get(), plan->chirp.size() * sizeof(double));
    double* w_re = plan->chirp.get();
    double* w_im = w_re + n;
    double* k_re = w_im + n;
    double* k_im = k_re + m;
    // w[j] = e^(-j 2 pi (j^2 mod 2n) / 2n); j^2 kept exact by a recurrence.
    const int64_t period = 2 * static_cast<int64_t>(n);
    int64_t j_squared = 0;
    for (int32_t j = 0; j < n; ++j) {
        Unit_Root(j_squared, period, w_re + j, w_im + j);
        j_squared = (j_squared + 2 * static_cast<int64_t>(j) + 1) % period;
    }
    for (int32_t d = 0; d < m; ++d) k_re[d] = k_im[d] = 0.0;
    for (int32_t d = 0; d < n; ++d) {
        k_re[d] = w_re[d] / m;
        k_im[d] = -w_im[d] / m;
        if (d > 0) {
            k_re[m - d] = k_re[d];
            k_im[m - d] = k_im[d];
        }
    }
    {
        const Workspace work(*plan);
        if (work.get() != nullptr) {
            Run_Smooth(*plan->inner, k_re, k_im, 1, work.get(), nullptr);
            return plan;
        }
    }
    delete plan;
    return nullptr;
}

}  // namespace

bool Fft_Is_Smooth_Length(int64_t n) {
    if (n < 1) return false;
    for (int64_t p : {2, 3, 5, 7, 11, 13}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

bool Fft_Plan_Splits_Passes(int32_t n) {
    if (n < 1) return false;
    const int64_t inner = Fft_Is_Smooth_Length(n) ? n : Chirp_Length(2 * static_cast<int64_t>(n) - 1);
    return inner >= kThreadedLength;
}

bool Fft_Kernel_Available(Fft_Kernel kernel) {
    switch (kernel) {
        case Fft_Kernel::Baseline: return true;
#if defined(__x86_64__)
        case Fft_Kernel::Avx2: return Cpu_Has_Avx2();
        case Fft_Kernel::Avx512: return Cpu_Has_Avx512f();
#endif
        default: return false;
    }
}

Fft_Kernel Fft_Fastest_Kernel() {
    if (Fft_Kernel_Available(Fft_Kernel::Avx512)) return Fft_Kernel::Avx512;
    return Fft_Kernel_Available(Fft_Kernel::Avx2) ? Fft_Kernel::Avx2 : Fft_Kernel::Baseline;
}

Fft_Plan* Fft_Plan_Create_On(int32_t n, Fft_Kernel kernel) {
    if (n < 1 || n > 4194304 || !Fft_Kernel_Available(kernel)) return nullptr;
    return Fft_Is_Smooth_Length(n) ? Create_Smooth(n, true, kernel) : Create_Chirp(n, kernel);
}

Fft_Plan* Fft_Plan_Create(int32_t n) { return Fft_Plan_Create_On(n, Fft_Fastest_Kernel()); }

Fft_Kernel Fft_Plan_Kernel(const Fft_Plan* plan) { return plan->kernel; }

void Fft_Plan_Destroy(Fft_Plan* plan) { delete plan; }

int32_t Fft_Plan_Length(const Fft_Plan* plan) { return plan->n; }

size_t Fft_Plan_Bytes(const Fft_Plan* plan) {
    size_t bytes = sizeof(Fft_Plan) + sizeof(double) * (plan->tables.size() + plan->chirp.size() + plan->work.size());
    if (plan->inner != nullptr) bytes += Fft_Plan_Bytes(plan->inner);
    return bytes;
}

bool Fft_Plan_Execute(Fft_Plan* plan, double* re, double* im, ptrdiff_t step, bool forward, Range_Runner* runner) {
    Workspace work(*plan);
    if (work.get() == nullptr) return false;
    // The inverse is the forward transform with the parts exchanged.
    double* a = forward ? re : im;
    double* b = forward ? im : re;
    if (plan->inner != nullptr) {
        if (step == 1) {
            Run_Chirp<1>(*plan, a, b, work.get(), runner);
        } else {
            Run_Chirp<2>(*plan, a, b, work.get(), runner);
        }
    } else {
        Run_Smooth(*plan, a, b, step, work.get(), runner);
    }
    if (!forward) {
        // Times 1 / n over the parts as one contiguous array (step 2: the
        // interleaved parts, from the lower address).
        const int64_t n = plan->n;
        const double scale = 1.0 / static_cast<double>(n);
        double* parts[2] = {re, im};
        if (step == 2) parts[0] = re < im ? re : im;
        const int64_t count = step == 2 ? 2 * n : n;
        const Scale_Kernel times = Kernels_Of(plan->kernel).scale;
        for (double* part : parts) {
            Parallel_For(runner, count, Pointwise_Range(count),
                         [part, scale, times](int64_t begin, int64_t end) { times(part, begin, end, scale); });
            if (step == 2) break;
        }
    }
    return true;
}

}  // namespace oskel
