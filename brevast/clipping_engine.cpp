#include "brevast/clipping_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "brevast/avx512_intrinsics.h"
#include "brevast/band_shift.h"
#include "signal_library/fir_filtering.h"
#include "signal_library/offset_binary.h"
#include "support/checked_arithmetic.h"
#include "support/cpu_features.h"
#include "support/range_runner.h"

namespace oskel {

namespace {

// Per-sample passes run in ranges of at least this many samples per thread.
constexpr int64_t kMinRange = 65536;

inline double Envelope_Of(double i, double q) { return std::sqrt(i * i + q * q); }

// The sample i + jq of envelope e with its phase kept and its envelope
// made shaped. With the phase p = atan2(q, i), cos p and sin p are i / e
// and q / e; the quotients give the same values within a few ulps at a
// fraction of the cost of three transcendental calls. A zero envelope keeps
// the literal form.
inline void Keep_Phase(double i, double q, double e, double shaped, double* out_i, double* out_q) {
    if (e > 0.0) {
        *out_i = i / e * shaped;
        *out_q = q / e * shaped;
    } else {
        const double phase = std::atan2(q, i);
        *out_i = std::cos(phase) * shaped;
        *out_q = std::sin(phase) * shaped;
    }
}

}  // namespace

void Compute_Envelope(int32_t n, const double* i_values, const double* q_values, double* envelope,
                      Range_Runner* runner) {
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) envelope[k] = Envelope_Of(i_values[k], q_values[k]);
    });
}

Envelope_Stats Envelope_Statistics(int32_t n, const double* v) {
    Envelope_Stats s{0.0, 0.0, 0.0};
    for (int32_t k = 0; k < n; ++k) {
        const double a = std::fabs(v[k]);
        if (a > s.peak) s.peak = a;
        s.sum_of_squares += v[k] * v[k];
    }
    s.crest = s.peak / std::sqrt(s.sum_of_squares / n);
    return s;
}

void Clip_Components(int32_t n, const double* envelope, const double* in_i, const double* in_q, double* out_i,
                     double* out_q, double clip_ratio) {
    const double threshold = clip_ratio * Envelope_Statistics(n, envelope).peak;
    auto limit = [threshold](double v) {
        if (std::fabs(v) <= threshold) return v;
        return v > 0.0 ? threshold : -threshold;
    };
    for (int32_t k = 0; k < n; ++k) {
        out_i[k] = limit(in_i[k]);
        out_q[k] = limit(in_q[k]);
    }
}

void Clip_Envelope(int32_t n, const double* envelope, double* clipped, double clip_ratio) {
    const double threshold = clip_ratio * Envelope_Statistics(n, envelope).peak;
    for (int32_t k = 0; k < n; ++k) clipped[k] = envelope[k] <= threshold ? envelope[k] : threshold;
}

int32_t Filter_Shaping(int32_t n, const double* in, double* out, const double* taps) {
    return Filter_Cyclic(n, in, CLIP_FILTER_TAPS, taps, out);
}

double Knee_Scale(double clipped_power, double filtered_power, double peak, double clipped_crest, double clip_ratio) {
    const double t = clipped_power / filtered_power * clipped_crest / peak / clip_ratio / clip_ratio;
    const double s = clip_ratio - (1.0 - clip_ratio) * t;
    return s * (KNEE_HEADROOM * clip_ratio);
}

int32_t Quantise_Envelope_Index(double* position, const double* envelope, int32_t* index, int32_t n, double* half_range,
                                int32_t bits) {
    if (bits < 1 || bits > 31) return 1;
    if (n < 1) return 0;
    double half = *half_range;
    double mid = 0.0;
    if (std::fabs(half) < 1e-18) {
        double hi = envelope[0];
        double lo = envelope[0];
        for (int32_t k = 1; k < n; ++k) {
            if (envelope[k] > hi) hi = envelope[k];
            if (envelope[k] < lo) lo = envelope[k];
        }
        half = 0.5 * (hi - lo);
        *half_range = half;
        mid = 0.5 * (hi + lo);
    }
    for (int32_t k = 0; k < n; ++k) {
        position[k] = (envelope[k] - mid) / (half + 1e-10);
        if (!(position[k] >= -1.0 && position[k] <= 1.0)) return 1;
    }
    Unit_Range_To_Codes(position, index, n, bits);
    return 0;
}

namespace {

// The gain curve: 1 up to the knee, then half a cosine down to nearly 0 at
// the last entry, in ranges on the runner's threads (each entry its own
// value). A knee that is not finite (only an all-zero envelope gives one)
// leaves the table at 1.
void Fill_Gain_Table(double* table, double scale, Range_Runner* runner) {
    const double knee_real = std::trunc(GAIN_TABLE_SIZE * scale);
    if (!std::isfinite(knee_real) || knee_real >= GAIN_TABLE_SIZE) {
        for (int32_t k = 0; k < GAIN_TABLE_SIZE; ++k) table[k] = 1.0;
        return;
    }
    // Far below the table the curve is already at its floor; pinning the
    // knee there keeps the integer differences exact and in range.
    const int64_t knee = knee_real < -4503599627370496.0 ? -4503599627370496LL : static_cast<int64_t>(knee_real);
    const double span = static_cast<double>(GAIN_TABLE_SIZE - knee);
    Parallel_For(runner, GAIN_TABLE_SIZE, 16384, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) {
            table[k] = k < knee ? 1.0 : 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(k - knee) / span));
        }
    });
}

// What the engine needs of the input envelope in one pass: its peak
// (largest |e| by ">" from 0.0, as Envelope_Statistics finds it) and its
// extremes from e[0] (the automatic range of Quantise_Envelope_Index), over
// the runner's threads. With every envelope finite these are the values of
// one serial pass; a NaN or infinite envelope fails the gain curve
// whatever they are.
struct Envelope_Scan {
    double peak, hi, lo;

    // Takes in the scan of more samples of the same envelope.
    void Merge(const Envelope_Scan& part) {
        if (part.peak > peak) peak = part.peak;
        if (part.hi > hi) hi = part.hi;
        if (part.lo < lo) lo = part.lo;
    }
};

// The scan of samples [begin, end), begin < end, one at a time.
Envelope_Scan Scan_Range(int64_t begin, int64_t end, const double* in_i, const double* in_q) {
    const double e0 = Envelope_Of(in_i[begin], in_q[begin]);
    Envelope_Scan s{0.0, e0, e0};
    for (int64_t k = begin; k < end; ++k) {
        const double v = Envelope_Of(in_i[k], in_q[k]);
        const double a = std::fabs(v);
        if (a > s.peak) s.peak = a;
        if (v > s.hi) s.hi = v;
        if (v < s.lo) s.lo = v;
    }
    return s;
}

#if defined(__x86_64__)
#define OSKEL_AVX512 __attribute__((target("avx512f")))

// The largest lane by ">" from start (a NaN lane never taken).
OSKEL_AVX512 double Lane_Maximum(__m512d v, double start) {
    double lanes[8];
    _mm512_storeu_pd(lanes, v);
    for (double x : lanes) start = x > start ? x : start;
    return start;
}

OSKEL_AVX512 double Lane_Minimum(__m512d v, double start) {
    double lanes[8];
    _mm512_storeu_pd(lanes, v);
    for (double x : lanes) start = x < start ? x : start;
    return start;
}

// sqrt(i^2 + q^2) of eight samples, rounded at each step as Envelope_Of.
OSKEL_AVX512 inline __m512d Envelope_Of8(__m512d i, __m512d q) {
    return _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(i, i), _mm512_mul_pd(q, q)));
}

// Scan_Range eight samples at a time. vmaxpd (a, b) is a > b ? a : b and
// vminpd a < b ? a : b, the scalar comparisons; maxima and minima come out
// the same in any order of lanes.
OSKEL_AVX512 Envelope_Scan Scan_Range_Avx512(int64_t begin, int64_t end, const double* in_i, const double* in_q) {
    const double e0 = Envelope_Of(in_i[begin], in_q[begin]);
    __m512d peak = _mm512_setzero_pd(), hi = _mm512_set1_pd(e0), lo = hi;
    int64_t k = begin;
    for (; k + 8 <= end; k += 8) {
        const __m512d e = Envelope_Of8(_mm512_loadu_pd(in_i + k), _mm512_loadu_pd(in_q + k));
        peak = _mm512_max_pd(_mm512_abs_pd(e), peak);
        hi = _mm512_max_pd(e, hi);
        lo = _mm512_min_pd(e, lo);
    }
    Envelope_Scan s{Lane_Maximum(peak, 0.0), Lane_Maximum(hi, e0), Lane_Minimum(lo, e0)};
    // The rest starts its extremes from a member of the range: harmless.
    if (k < end) s.Merge(Scan_Range(k, end, in_i, in_q));
    return s;
}
#endif

// Samples from_i + j from_q turned by u[j] and s[j] into to_i, to_q
// (which may be the same arrays), j < count.
void Turn_Run(int64_t count, const double* u, const double* s, const double* from_i, const double* from_q,
              double* to_i, double* to_q) {
    for (int64_t j = 0; j < count; ++j) {
        double i = from_i[j], q = from_q[j];
        Turn(u[j], s[j], &i, &q);
        to_i[j] = i;
        to_q[j] = q;
    }
}

#if defined(__x86_64__)
// Turn_Run eight samples at a time: the same products and sums (no fused
// multiply-add).
OSKEL_AVX512 void Turn_Run_Avx512(int64_t count, const double* u, const double* s, const double* from_i,
                                  const double* from_q, double* to_i, double* to_q) {
    int64_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m512d cu = _mm512_loadu_pd(u + j), sv = _mm512_loadu_pd(s + j);
        const __m512d i = _mm512_loadu_pd(from_i + j), q = _mm512_loadu_pd(from_q + j);
        _mm512_storeu_pd(to_i + j, _mm512_sub_pd(_mm512_mul_pd(i, cu), _mm512_mul_pd(q, sv)));
        _mm512_storeu_pd(to_q + j, _mm512_add_pd(_mm512_mul_pd(q, cu), _mm512_mul_pd(i, sv)));
    }
    _mm256_zeroupper();
    Turn_Run(count - j, u + j, s + j, from_i + j, from_q + j, to_i + j, to_q + j);
}
#endif

// The engine's input as its passes read it: the feed's samples, each
// turned by the cosine and sine kept at its index when there are kept ones
// (as the band shift turns it), in runs through buffers of the reader's
// caller, or straight from the feed's arrays when nothing is turned.
constexpr int64_t kReadRun = 512;

struct Input_View {
    const double* i;
    const double* q;
};

class Input_Reader {
public:
    Input_Reader(const Sample_Feed& feed, const double* cos_kept, const double* sin_kept, bool vector)
        : feed_(feed), cos_(cos_kept), sin_(sin_kept), vector_(vector) {
        if (!feed.Arrays(&i_, &q_)) i_ = q_ = nullptr;
    }

    // Samples [first, first + count) into i_values and q_values.
    void Read_Into(int64_t first, int64_t count, double* i_values, double* q_values) const {
        const double* from_i = i_ != nullptr ? i_ + first : i_values;
        const double* from_q = q_ != nullptr ? q_ + first : q_values;
        if (i_ == nullptr) feed_.Read(first, count, i_values, q_values);
        if (cos_ == nullptr) {
            if (i_ != nullptr) Array_Feed(i_, q_).Read(first, count, i_values, q_values);
            return;
        }
#if defined(__x86_64__)
        if (vector_) {
            Turn_Run_Avx512(count, cos_ + first, sin_ + first, from_i, from_q, i_values, q_values);
            return;
        }
#endif
        Turn_Run(count, cos_ + first, sin_ + first, from_i, from_q, i_values, q_values);
    }

    // A hint that samples [first, first + count) (within the n) come next:
    // the feed's, and the kept values.
    void Prefetch(int64_t first, int64_t count) const {
        Prefetch_Feed(first, count);
        if (cos_ != nullptr) Array_Feed(cos_, sin_).Prefetch(first, count);
    }
    void Prefetch_Feed(int64_t first, int64_t count) const {
        if (i_ != nullptr) {
            Array_Feed(i_, q_).Prefetch(first, count);
        } else {
            feed_.Prefetch(first, count);
        }
    }

    // Samples [first, first + count), count <= kReadRun: the feed's own
    // arrays when they hold them as read, else i_run and q_run filled.
    Input_View View(int64_t first, int64_t count, double* i_run, double* q_run) const {
        if (i_ != nullptr && cos_ == nullptr) return Input_View{i_ + first, q_ + first};
        Read_Into(first, count, i_run, q_run);
        return Input_View{i_run, q_run};
    }

private:
    const Sample_Feed& feed_;
    const double* cos_;
    const double* sin_;
    bool vector_;
    const double* i_ = nullptr;
    const double* q_ = nullptr;
};

// The kept values a turned input's first pass makes as it goes: into
// cos_kept and sin_kept by maker, or none.
struct Kept_Values {
    const Turn_Maker* maker;
    double* cos_kept;
    double* sin_kept;
};

// The scan of samples [begin, end), begin < end, a run at a time.
Envelope_Scan Scan_Runs(int64_t begin, int64_t end, const Input_Reader& in, bool vector, const Kept_Values& kept) {
    double i_run[kReadRun], q_run[kReadRun];
    Envelope_Scan s{};
    for (int64_t first = begin; first < end; first += kReadRun) {
        const int64_t count = end - first < kReadRun ? end - first : kReadRun;
        // The next run is asked for while this one's kept values are made.
        if (kept.maker != nullptr && first + count < end) {
            in.Prefetch_Feed(first + count, end - first - count < kReadRun ? end - first - count : kReadRun);
        }
        if (kept.maker != nullptr) kept.maker->Make(first, count, kept.cos_kept, kept.sin_kept);
        const Input_View v = in.View(first, count, i_run, q_run);
#if defined(__x86_64__)
        const Envelope_Scan part = vector ? Scan_Range_Avx512(0, count, v.i, v.q) : Scan_Range(0, count, v.i, v.q);
#else
        (void)vector;
        const Envelope_Scan part = Scan_Range(0, count, v.i, v.q);
#endif
        if (first == begin) {
            s = part;
        } else {
            s.Merge(part);
        }
    }
    return s;
}

Envelope_Scan Scan_Envelope(int32_t n, const Input_Reader& in, Range_Runner* runner, bool vector,
                            const Kept_Values& kept = Kept_Values{}) {
    constexpr int64_t kMaxRanges = 64;
    Envelope_Scan part[kMaxRanges];
    int64_t ranges = runner != nullptr ? runner->Threads() : 1;
    if (ranges < 1) ranges = 1;
    if (ranges > kMaxRanges) ranges = kMaxRanges;
    const int64_t size = n / ranges + 1 > kMinRange ? n / ranges + 1 : kMinRange;
    const int64_t used = (n + size - 1) / size;
    Parallel_For(runner, used, 1, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            const int64_t begin = r * size;
            const int64_t end = begin + size < n ? begin + size : n;
            part[r] = Scan_Runs(begin, end, in, vector, kept);
        }
    });
    Envelope_Scan scan = part[0];
    for (int64_t r = 1; r < used; ++r) scan.Merge(part[r]);
    return scan;
}

// Clip_Envelope at the threshold from the peak already known, and the
// statistics of the clipped envelope in the same serial pass.
Envelope_Stats Clip_And_Measure(int32_t n, const double* in_i, const double* in_q, double* clipped, double threshold) {
    Envelope_Stats s{0.0, 0.0, 0.0};
    for (int32_t k = 0; k < n; ++k) {
        const double e = Envelope_Of(in_i[k], in_q[k]);
        const double v = e <= threshold ? e : threshold;
        clipped[k] = v;
        const double a = std::fabs(v);
        if (a > s.peak) s.peak = a;
        s.sum_of_squares += v * v;
    }
    s.crest = s.peak / std::sqrt(s.sum_of_squares / n);
    return s;
}

// Apply_Gain_Curve fused into one pass over the samples: each sample's
// envelope, table index (the automatic range from hi and lo, position,
// + 1, x 0.5, x 65535, truncation) and output are formed with exactly the
// steps of Apply_Gain_Curve and Quantise_Envelope_Index. False when a
// position falls outside -1 .. 1 or is NaN (the outputs are then
// incomplete, as with the separate steps).
struct Shape_Curve {
    double mid, divisor, top;
    const double* table;
};

Shape_Curve Curve_Of(double hi, double lo, const double* table) {
    const double half = 0.5 * (hi - lo);
    return Shape_Curve{0.5 * (hi + lo), half + 1e-10, std::pow(2.0, 16) - 1.0, table};
}

// Samples [begin, end) one at a time.
bool Shape_Range(int64_t begin, int64_t end, const double* in_i, const double* in_q, const Shape_Curve& c,
                 double* out_i, double* out_q) {
    for (int64_t k = begin; k < end; ++k) {
        const double e = Envelope_Of(in_i[k], in_q[k]);
        double position = (e - c.mid) / c.divisor;
        if (!(position >= -1.0 && position <= 1.0)) return false;
        position += 1.0;
        position *= 0.5;
        position *= c.top;
        Keep_Phase(in_i[k], in_q[k], e, c.table[static_cast<int32_t>(position)] * e, &out_i[k], &out_q[k]);
    }
    return true;
}

#if defined(__x86_64__)
// Shape_Range eight samples at a time, every operation the scalar one
// (divisions and square roots are correctly rounded in both); eight with
// a zero envelope or a position outside the range go one at a time.
OSKEL_AVX512 bool Shape_Range_Avx512(int64_t begin, int64_t end, const double* in_i, const double* in_q,
                                     const Shape_Curve& c, double* out_i, double* out_q) {
    const __m512d mid = _mm512_set1_pd(c.mid), divisor = _mm512_set1_pd(c.divisor), top = _mm512_set1_pd(c.top);
    const __m512d one = _mm512_set1_pd(1.0), minus_one = _mm512_set1_pd(-1.0), half = _mm512_set1_pd(0.5);
    const __m512d zero = _mm512_setzero_pd();
    int64_t k = begin;
    for (; k + 8 <= end; k += 8) {
        const __m512d i = _mm512_loadu_pd(in_i + k), q = _mm512_loadu_pd(in_q + k);
        const __m512d e = Envelope_Of8(i, q);
        __m512d position = _mm512_div_pd(_mm512_sub_pd(e, mid), divisor);
        const __mmask8 usual = static_cast<__mmask8>(_mm512_cmp_pd_mask(position, minus_one, _CMP_GE_OQ) &
                                                     _mm512_cmp_pd_mask(position, one, _CMP_LE_OQ) &
                                                     _mm512_cmp_pd_mask(e, zero, _CMP_GT_OQ));
        if (usual != 0xFF) {
            if (!Shape_Range(k, k + 8, in_i, in_q, c, out_i, out_q)) return false;
            continue;
        }
        position = _mm512_mul_pd(_mm512_mul_pd(_mm512_add_pd(position, one), half), top);
        const __m512d gain = _mm512_i32gather_pd(_mm512_cvttpd_epi32(position), c.table, 8);
        const __m512d shaped = _mm512_mul_pd(gain, e);
        _mm512_storeu_pd(out_i + k, _mm512_mul_pd(_mm512_div_pd(i, e), shaped));
        _mm512_storeu_pd(out_q + k, _mm512_mul_pd(_mm512_div_pd(q, e), shaped));
    }
    return Shape_Range(k, end, in_i, in_q, c, out_i, out_q);
}
#endif

bool Shape_Samples(int32_t n, const double* in_i, const double* in_q, double hi, double lo, const double* table,
                   double* out_i, double* out_q, Range_Runner* runner, bool vector) {
    const Shape_Curve curve = Curve_Of(hi, lo, table);
    std::atomic<bool> outside{false};
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
#if defined(__x86_64__)
        if (vector) {
            if (!Shape_Range_Avx512(begin, end, in_i, in_q, curve, out_i, out_q))
                outside.store(true, std::memory_order_relaxed);
            return;
        }
#endif
        if (!Shape_Range(begin, end, in_i, in_q, curve, out_i, out_q)) outside.store(true, std::memory_order_relaxed);
    });
    return !outside.load();
}

}  // namespace

int32_t Apply_Gain_Curve(int32_t n, const double* in_i, const double* in_q, double* out_i, double* out_q, double scale,
                         const Gain_Region& region) {
    Fill_Gain_Table(region.gain_table, scale, nullptr);
    double* const envelope = region.envelope_scratch;
    for (int32_t k = 0; k < n; ++k) envelope[k] = std::sqrt(in_i[k] * in_i[k] + in_q[k] * in_q[k]);
    double half_range = 0.0;
    if (Quantise_Envelope_Index(region.position, envelope, region.gain_index, n, &half_range, 16) != 0) return 1;
    // Each sample keeps its phase and takes the envelope g |x|, so the
    // phase array is not needed.
    for (int32_t k = 0; k < n; ++k) {
        const double e = envelope[k];
        Keep_Phase(in_i[k], in_q[k], e, region.gain_table[region.gain_index[k]] * e, &out_i[k], &out_q[k]);
    }
    return 0;
}

namespace {

// The lean engine works through blocks of outputs small enough to stay in
// the caches; each slot of the scratch holds two spans of a block's
// filter inputs (with the filter's reach on both sides), then two blocks
// of outputs.
constexpr int32_t kLeanBlock = 4096;
constexpr int32_t kHalfTaps = (CLIP_FILTER_TAPS - 1) / 2;

int32_t Lean_Block(int32_t n) { return n < kLeanBlock ? (n > 1 ? n : 1) : kLeanBlock; }
size_t Span_Reals(int32_t block) { return static_cast<size_t>(block) + CLIP_FILTER_TAPS - 1; }
size_t Slot_Reals(int32_t block) { return 2 * Span_Reals(block) + 2 * static_cast<size_t>(block); }
// The first span of a slot, and its output block which (0 or 1).
double* Slot_Span(double* scratch, int32_t block, int64_t slot) {
    return scratch + static_cast<size_t>(slot) * Slot_Reals(block);
}
double* Slot_Output(double* scratch, int32_t block, int64_t slot, int32_t which) {
    return Slot_Span(scratch, block, slot) + 2 * Span_Reals(block) + static_cast<size_t>(which) * block;
}

// Fills span[0, count) with the values of the samples (start + t) mod n,
// start anywhere: fill(first, run, into) writes the values of samples
// [first, first + run) into into[0, run), for each run that does not wrap.
template <class Fill>
void Wrapped_Span(int32_t n, int64_t start, int64_t count, double* span, const Fill& fill) {
    int64_t index = (start % n + n) % n;
    for (int64_t t = 0; t < count;) {
        const int64_t run = count - t < n - index ? count - t : n - index;
        fill(index, run, span + t);
        t += run;
        index = 0;
    }
}

// The clipped envelope of samples [first, first + count) into into.
void Clipped_Run(const double* in_i, const double* in_q, int64_t first, int64_t count, double threshold, double* into) {
    for (int64_t j = 0; j < count; ++j) {
        const double e = Envelope_Of(in_i[first + j], in_q[first + j]);
        into[j] = e <= threshold ? e : threshold;
    }
}

bool Outside(double v, double limit) { return !(std::fabs(v) <= limit); }

// Stores output sample k, first turned back by the angle kept in its place
// when the band was centred; true when a component lies outside the limit.
bool Store_Output(double i, double q, bool turn_back, int64_t k, double* out_i, double* out_q, double limit) {
    if (turn_back) Turn_Back(out_i[k], out_q[k], &i, &q);
    out_i[k] = i;
    out_q[k] = q;
    return Outside(i, limit) || Outside(q, limit);
}

// The filtered block fi, fq stored as outputs b0 .. b0 + count - 1, their
// peaks added to peaks when given; true when a component lies outside the
// limit.
bool Store_Block(const double* fi, const double* fq, int32_t count, bool turn_back, int64_t b0, double* out_i,
                 double* out_q, double limit, Power_Peaks* peaks) {
    bool seen = false;
    for (int32_t t = 0; t < count; ++t) {
        if (Store_Output(fi[t], fq[t], turn_back, b0 + t, out_i, out_q, limit)) seen = true;
    }
    if (peaks != nullptr) {
        for (int64_t k = b0; k < b0 + count; ++k) peaks->Add(out_i[k], out_q[k]);
    }
    return seen;
}

#if defined(__x86_64__)
// Clipped_Run eight samples at a time: vminpd (e, t) is e < t ? e : t,
// the same value as e <= t ? e : t (also for a NaN e).
OSKEL_AVX512 void Clipped_Run_Avx512(const double* in_i, const double* in_q, int64_t first, int64_t count,
                                     double threshold, double* into) {
    const __m512d t = _mm512_set1_pd(threshold);
    int64_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m512d e = Envelope_Of8(_mm512_loadu_pd(in_i + first + j), _mm512_loadu_pd(in_q + first + j));
        _mm512_storeu_pd(into + j, _mm512_min_pd(e, t));
    }
    Clipped_Run(in_i, in_q, first + j, count - j, threshold, into + j);
}

// Store_Block eight outputs at a time: the same products and sums per
// sample (no fused multiply-add), the peaks as lane maxima merged by ">".
OSKEL_AVX512 bool Store_Block_Avx512(const double* fi, const double* fq, int32_t count, bool turn_back, int64_t b0,
                                     double* out_i, double* out_q, double limit, Power_Peaks* peaks) {
    const __m512d bound = _mm512_set1_pd(limit);
    __m512d peak_ii = _mm512_setzero_pd(), peak_qq = peak_ii, peak_p = peak_ii, peak_ai = peak_ii, peak_aq = peak_ii;
    __mmask8 inside = 0xFF;
    int32_t t = 0;
    for (; t + 8 <= count; t += 8) {
        double* const oi = out_i + b0 + t;
        double* const oq = out_q + b0 + t;
        __m512d i = _mm512_loadu_pd(fi + t), q = _mm512_loadu_pd(fq + t);
        if (turn_back) {
            const __m512d u = _mm512_loadu_pd(oi), v = _mm512_loadu_pd(oq);
            const __m512d turned_i = _mm512_add_pd(_mm512_mul_pd(i, u), _mm512_mul_pd(q, v));
            q = _mm512_sub_pd(_mm512_mul_pd(q, u), _mm512_mul_pd(i, v));
            i = turned_i;
        }
        _mm512_storeu_pd(oi, i);
        _mm512_storeu_pd(oq, q);
        const __m512d ai = _mm512_abs_pd(i), aq = _mm512_abs_pd(q);
        inside = static_cast<__mmask8>(inside & _mm512_cmp_pd_mask(ai, bound, _CMP_LE_OQ) &
                                       _mm512_cmp_pd_mask(aq, bound, _CMP_LE_OQ));
        if (peaks != nullptr) {
            const __m512d ii = _mm512_mul_pd(i, i), qq = _mm512_mul_pd(q, q);
            peak_ii = _mm512_max_pd(ii, peak_ii);
            peak_qq = _mm512_max_pd(qq, peak_qq);
            peak_p = _mm512_max_pd(_mm512_add_pd(ii, qq), peak_p);
            peak_ai = _mm512_max_pd(ai, peak_ai);
            peak_aq = _mm512_max_pd(aq, peak_aq);
        }
    }
    if (peaks != nullptr) {
        peaks->in_phase_power = Lane_Maximum(peak_ii, peaks->in_phase_power);
        peaks->quadrature_power = Lane_Maximum(peak_qq, peaks->quadrature_power);
        peaks->power = Lane_Maximum(peak_p, peaks->power);
        peaks->in_phase_magnitude = Lane_Maximum(peak_ai, peaks->in_phase_magnitude);
        peaks->quadrature_magnitude = Lane_Maximum(peak_aq, peaks->quadrature_magnitude);
    }
    // The scalar code after this runs slowly while the upper halves of the
    // vector registers are in use, and GCC does not always clear them here.
    _mm256_zeroupper();
    const bool rest = Store_Block(fi + t, fq + t, count - t, turn_back, b0 + t, out_i, out_q, limit, peaks);
    return inside != 0xFF || rest;
}
#endif

// The peaks (by ">" from what they hold) and sums of squares of count
// values of a and of b added to sa and sb, each in order (two chains side
// by side).
void Add_Squares(const double* a, const double* b, int64_t count, Envelope_Stats* sa, Envelope_Stats* sb) {
    double peak_a = sa->peak, sum_a = sa->sum_of_squares, peak_b = sb->peak, sum_b = sb->sum_of_squares;
    for (int64_t t = 0; t < count; ++t) {
        const double x = std::fabs(a[t]), y = std::fabs(b[t]);
        if (x > peak_a) peak_a = x;
        sum_a += a[t] * a[t];
        if (y > peak_b) peak_b = y;
        sum_b += b[t] * b[t];
    }
    *sa = Envelope_Stats{peak_a, sum_a, 0.0};
    *sb = Envelope_Stats{peak_b, sum_b, 0.0};
}

// While a block is filtered, the input of the next one (from b1, with
// the filter's reach) is asked for: the filter leaves the memory idle,
// and the next block's reads then find it in the caches.
void Prefetch_Next(const Input_Reader& in, int32_t n, int64_t b1, int64_t size) {
    const int64_t end = b1 + size + kHalfTaps < n ? b1 + size + kHalfTaps : n;
    if (b1 < end) in.Prefetch(b1, end - b1);
}

// The clipped envelope of the input and its filtered form, a block at a
// time.
struct Clipped_Blocks {
    int32_t n;
    const Input_Reader& in;
    double threshold;
    const double* taps;
    bool vector;

    // The clipped envelope of samples [first, first + count) into into.
    void Clip(int64_t first, int64_t count, double* into) const {
        double i_run[kReadRun], q_run[kReadRun];
        for (int64_t t = 0; t < count; t += kReadRun) {
            const int64_t part = count - t < kReadRun ? count - t : kReadRun;
            const Input_View v = in.View(first + t, part, i_run, q_run);
#if defined(__x86_64__)
            if (vector) {
                Clipped_Run_Avx512(v.i, v.q, 0, part, threshold, into + t);
                continue;
            }
#endif
            Clipped_Run(v.i, v.q, 0, part, threshold, into + t);
        }
    }

    // Block [b0, b0 + size) (shorter at the end): its clipped envelope
    // with the filter's reach on both sides into span (size +
    // CLIP_FILTER_TAPS - 1 reals, the block's own values from span +
    // kHalfTaps on), its filtered form into out.
    void Make(int64_t b0, int64_t size, double* span, double* out) const {
        const int64_t b1 = b0 + size < n ? b0 + size : n;
        Wrapped_Span(n, b0 - kHalfTaps, b1 - b0 + CLIP_FILTER_TAPS - 1, span,
                     [this](int64_t first, int64_t run, double* into) { Clip(first, run, into); });
        Prefetch_Next(in, n, b1, size);
        Filter_Valid(static_cast<int32_t>(b1 - b0), span, CLIP_FILTER_TAPS, taps, out);
    }
};

// One wait of a thread that spins on another: a pause at first, then
// the processor given up (the thread it waits for may have lost its own).
void Pause(int32_t spins) {
    if (spins < 1024) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

void Spin_Until(const std::atomic<int64_t>& value, int64_t target) {
    for (int32_t spins = 0; value.load(std::memory_order_acquire) < target; ++spins) Pause(spins);
}

// The sums of the clipped envelope and of its filtered form on roles >= 2
// threads of the runner, in sample order: the others make the filtered
// blocks in the order of their tickets into a ring of 2 roles entries (two
// per slot of the scratch, after the spans the makers use), and the caller
// takes each block as it comes (making the next ones itself while it
// waits), forms its clipped envelope again from the samples and adds
// both, which frees the entry. The same values, added in the same order,
// as the rounds on one thread.
void Pipelined_Envelope_Sums(const Clipped_Blocks& source, int32_t size, int64_t blocks, int64_t roles,
                             double* scratch, Range_Runner* runner, Envelope_Stats* clipped,
                             Envelope_Stats* filtered) {
    constexpr int64_t kMaxEntries = 128;
    const int64_t entries = 2 * roles < kMaxEntries ? 2 * roles : kMaxEntries;
    auto entry = [&](int64_t e) { return Slot_Output(scratch, size, e / 2, static_cast<int32_t>(e % 2)); };
    // ready[e]: 1 + the block last made in entry e; added: blocks added.
    std::atomic<int64_t> ready[kMaxEntries];
    for (std::atomic<int64_t>& r : ready) r.store(0, std::memory_order_relaxed);
    std::atomic<int64_t> added{0}, ticket{0};
    const int32_t n = source.n;
    Parallel_For(runner, roles, 1, [&](int64_t first, int64_t last) {
        for (int64_t role = first; role < last; ++role) {
            if (role == 0) {
                constexpr int64_t kRun = 1024;
                double run[kRun];
                double* const span = Slot_Span(scratch, size, 0);
                for (int64_t b = 0; b < blocks; ++b) {
                    // While block b is not there, the caller makes the next
                    // block itself when that block's entry is free.
                    for (int32_t spins = 0; ready[b % entries].load(std::memory_order_acquire) < b + 1;) {
                        int64_t t = ticket.load(std::memory_order_relaxed);
                        if (t < blocks && t < b + entries && ticket.compare_exchange_weak(t, t + 1)) {
                            source.Make(t * size, size, span, entry(t % entries));
                            ready[t % entries].store(t + 1, std::memory_order_release);
                        } else {
                            Pause(spins++);
                        }
                    }
                    const double* const values = entry(b % entries);
                    const int64_t b0 = b * size;
                    const int64_t count = (b0 + size < n ? b0 + size : n) - b0;
                    for (int64_t t = 0; t < count; t += kRun) {
                        const int64_t part = count - t < kRun ? count - t : kRun;
                        source.Clip(b0 + t, part, run);
                        Add_Squares(run, values + t, part, clipped, filtered);
                    }
                    added.store(b + 1, std::memory_order_release);
                }
            } else {
                double* const span = Slot_Span(scratch, size, role);
                for (int64_t b = ticket.fetch_add(1); b < blocks; b = ticket.fetch_add(1)) {
                    // The entry's last block must have been added.
                    Spin_Until(added, b - entries + 1);
                    source.Make(b * size, size, span, entry(b % entries));
                    ready[b % entries].store(b + 1, std::memory_order_release);
                }
            }
        }
    });
}

// The turned samples around each range's first sample, kept before the
// last pass writes outputs over the kept cosines and sines there: window w
// holds samples (start[w] + t) mod n, t < kEdge, in-phase then quadrature.
// The reach that a range's blocks read of their neighbours lies in them.
constexpr int64_t kEdge = CLIP_FILTER_TAPS - 1;
constexpr int64_t kMaxSlots = 64;

struct Range_Edges {
    int32_t n;
    int64_t windows;
    int64_t start[kMaxSlots];
    double* values;

    double* Window(int64_t w) const { return values + static_cast<size_t>(w) * 2 * kEdge; }

    // Keeps the window of each range start (given as samples), read from in.
    void Keep(const Input_Reader& in, const int64_t* range_start, int64_t count) {
        windows = count;
        for (int64_t w = 0; w < count; ++w) {
            start[w] = ((range_start[w] - kHalfTaps) % n + n) % n;
            double* const into = Window(w);
            Wrapped_Span(n, start[w], kEdge, into,
                         [&](int64_t first, int64_t run, double* to) { in.Read_Into(first, run, to, to + kEdge); });
        }
    }

    // Samples [first, first + count) (first + count <= n) into i_values
    // and q_values: from a window where one holds them, else from in.
    void Read(const Input_Reader& in, int64_t first, int64_t count, double* i_values, double* q_values) const {
        for (int64_t j = first; j < first + count;) {
            int64_t stop = first + count;
            int64_t held = -1, offset = 0;
            for (int64_t w = 0; w < windows && held < 0; ++w) {
                const int64_t o = j >= start[w] ? j - start[w] : j - start[w] + n;
                if (o < kEdge) {
                    held = w;
                    offset = o;
                    if (j + kEdge - o < stop) stop = j + kEdge - o;
                } else if (j + n - o < stop) {
                    stop = j + n - o;  // where the window begins
                }
            }
            const int64_t t = j - first;
            if (held >= 0) {
                const double* const window = Window(held);
                for (int64_t k = 0; k < stop - j; ++k) {
                    i_values[t + k] = window[offset + k];
                    q_values[t + k] = window[kEdge + offset + k];
                }
            } else {
                in.Read_Into(j, stop - j, i_values + t, q_values + t);
            }
            j = stop;
        }
    }
};

// Clip_And_Filter_Lean on input, each sample turned first by the kept
// cosine and sine in out_i and out_q when turn_input, each output turned
// back by them when turn_back.
int32_t Run_Lean(const Lean_Engine_Block& block, int32_t n, double clip_ratio, const Sample_Feed& input,
                 bool turn_input, double* out_i, double* out_q, int32_t clip_mode, bool turn_back, double limit,
                 bool* within_limit, const Turn_Maker* maker) {
    *within_limit = false;
    if (n < 1) return clip_mode == 0 ? 0 : 1;
    std::atomic<bool> outside{false};
#if defined(__x86_64__)
    const bool vector = block.kernel == Engine_Kernel::Automatic && Cpu_Has_Avx512f();
#else
    const bool vector = false;
#endif
    const Input_Reader in(input, turn_input ? out_i : nullptr, turn_input ? out_q : nullptr, vector);
    const Kept_Values kept{turn_input ? maker : nullptr, out_i, out_q};
    if (clip_mode == 0) {
        const double threshold = clip_ratio * Scan_Envelope(n, in, block.runner, vector, kept).peak;
        auto limited = [threshold](double v) {
            if (std::fabs(v) <= threshold) return v;
            return v > 0.0 ? threshold : -threshold;
        };
        Parallel_For(block.runner, n, kMinRange, [&](int64_t begin, int64_t end) {
            bool seen = false;
            double i_run[kReadRun], q_run[kReadRun];
            for (int64_t first = begin; first < end; first += kReadRun) {
                const int64_t count = end - first < kReadRun ? end - first : kReadRun;
                // Read before any of the run's kept values is written over.
                const Input_View v = in.View(first, count, i_run, q_run);
                for (int64_t t = 0; t < count; ++t) {
                    if (Store_Output(limited(v.i[t]), limited(v.q[t]), turn_back, first + t, out_i, out_q, limit))
                        seen = true;
                }
            }
            if (seen) outside.store(true, std::memory_order_relaxed);
        });
        *within_limit = !outside.load();
        return 0;
    }
    // The shaping filter refuses a waveform shorter than half its length.
    if (CLIP_FILTER_TAPS > 2 * int64_t{n} + 1) return 1;

    const Envelope_Scan scan = Scan_Envelope(n, in, block.runner, vector, kept);
    const double threshold = clip_ratio * scan.peak;
    const int32_t size = Lean_Block(n);
    const int64_t blocks = (n + size - 1) / size;
    const int64_t slots = block.slots < 1 ? 1 : block.slots;

    // The clipped envelope and its filtered form only feed their
    // statistics, summed in sample order as one serial pass would: on
    // two or more threads in a pipeline (Pipelined_Envelope_Sums), else
    // made block by block (a round of blocks over the slots) and summed on
    // this thread after each round.
    Envelope_Stats clipped{0.0, 0.0, 0.0}, filtered{0.0, 0.0, 0.0};
    const Clipped_Blocks source{n, in, threshold, block.taps, vector};
    const int64_t roles = block.runner != nullptr && block.runner->Threads() < slots ? block.runner->Threads() : slots;
    const bool pipelined = block.runner != nullptr && roles >= 2 && blocks >= 2;
    if (pipelined) Pipelined_Envelope_Sums(source, size, blocks, roles, block.scratch, block.runner, &clipped, &filtered);
    for (int64_t round = 0; round < blocks && !pipelined; round += slots) {
        const int64_t in_round = blocks - round < slots ? blocks - round : slots;
        auto make = [&](int64_t slot) {
            source.Make((round + slot) * size, size, Slot_Span(block.scratch, size, slot),
                        Slot_Output(block.scratch, size, slot, 0));
        };
        if (in_round == 1) {
            make(0);
        } else {
            Parallel_For(block.runner, in_round, 1, [&](int64_t first, int64_t last) {
                for (int64_t slot = first; slot < last; ++slot) make(slot);
            });
        }
        for (int64_t slot = 0; slot < in_round; ++slot) {
            const int64_t b0 = (round + slot) * size;
            const int64_t count = (b0 + size < n ? b0 + size : n) - b0;
            Add_Squares(Slot_Span(block.scratch, size, slot) + kHalfTaps, Slot_Output(block.scratch, size, slot, 0),
                        count, &clipped, &filtered);
        }
    }
    clipped.crest = clipped.peak / std::sqrt(clipped.sum_of_squares / n);
    const double scale =
        Knee_Scale(clipped.sum_of_squares, filtered.sum_of_squares, scan.peak, clipped.crest, clip_ratio);
    Fill_Gain_Table(block.gain_table, scale, block.runner);

    // The gain curve and both filters block by block: each block's shaped
    // samples (with the filter's reach) formed into the spans, filtered,
    // turned back and checked while they are in the caches. A block takes
    // the reach it shares with the block before from that block's span;
    // a range's first block shapes its reach again, to the same values.
    const Shape_Curve curve = Curve_Of(scan.hi, scan.lo, block.gain_table);
    std::atomic<bool> unshaped{false};
    const int64_t used = std::min({blocks, slots, kMaxSlots});
    // Turned samples are made from the kept values that the outputs
    // replace: those of the reach across each range's edges are kept
    // first (a single block reads all it needs before it writes).
    Range_Edges edges{n, 0, {}, block.scratch + static_cast<size_t>(slots) * Slot_Reals(size)};
    const bool guarded = turn_input && blocks > 1;
    if (guarded) {
        int64_t range_start[kMaxSlots];
        for (int64_t slot = 0; slot < used; ++slot) range_start[slot] = blocks * slot / used * size;
        edges.Keep(in, range_start, used);
    }
    Power_Peaks slot_peaks[kMaxSlots];
    // More slots than partial peaks are measured in a pass of their own.
    const bool peaks_per_slot = block.output_peaks != nullptr && used <= kMaxSlots;
    Parallel_For(block.runner, used, 1, [&](int64_t first, int64_t last) {
        bool seen = false;
        for (int64_t slot = first; slot < last; ++slot) {
            Power_Peaks& peaks = slot_peaks[peaks_per_slot ? slot : 0];
            double* const span_i = Slot_Span(block.scratch, size, slot);
            double* const span_q = span_i + Span_Reals(size);
            double* const fi = Slot_Output(block.scratch, size, slot, 0);
            double* const fq = Slot_Output(block.scratch, size, slot, 1);
            const int64_t first_block = blocks * slot / used;
            for (int64_t b = first_block; b < blocks * (slot + 1) / used; ++b) {
                const int32_t b0 = static_cast<int32_t>(b * size);
                const int32_t b1 = b0 + size < n ? b0 + size : n;
                bool shaped = true;
                auto shape = [&](int64_t from, int64_t run, double* into) {
                    double* const into_q = span_q + (into - span_i);
                    double i_run[kReadRun], q_run[kReadRun];
                    for (int64_t t = 0; t < run; t += kReadRun) {
                        const int64_t part = run - t < kReadRun ? run - t : kReadRun;
                        Input_View v{i_run, q_run};
                        if (guarded) {
                            edges.Read(in, from + t, part, i_run, q_run);
                        } else {
                            v = in.View(from + t, part, i_run, q_run);
                        }
#if defined(__x86_64__)
                        if (vector) {
                            shaped = Shape_Range_Avx512(0, part, v.i, v.q, curve, into + t, into_q + t) && shaped;
                            continue;
                        }
#endif
                        shaped = Shape_Range(0, part, v.i, v.q, curve, into + t, into_q + t) && shaped;
                    }
                };
                if (b > first_block) {
                    // The block before was whole: its span ends with this
                    // block's first kEdge values.
                    for (int64_t t = 0; t < kEdge; ++t) {
                        span_i[t] = span_i[size + t];
                        span_q[t] = span_q[size + t];
                    }
                    Wrapped_Span(n, int64_t{b0} + kHalfTaps, int64_t{b1 - b0}, span_i + kEdge, shape);
                } else {
                    Wrapped_Span(n, int64_t{b0} - kHalfTaps, int64_t{b1 - b0} + kEdge, span_i, shape);
                }
                if (!shaped) {
                    unshaped.store(true, std::memory_order_relaxed);
                    break;
                }
                Prefetch_Next(in, n, b1, size);
                Filter_Valid(b1 - b0, span_i, CLIP_FILTER_TAPS, block.taps, fi);
                Filter_Valid(b1 - b0, span_q, CLIP_FILTER_TAPS, block.taps, fq);
                Power_Peaks* const add_to = peaks_per_slot ? &peaks : nullptr;
#if defined(__x86_64__)
                if (vector) {
                    if (Store_Block_Avx512(fi, fq, b1 - b0, turn_back, b0, out_i, out_q, limit, add_to)) seen = true;
                    continue;
                }
#endif
                if (Store_Block(fi, fq, b1 - b0, turn_back, b0, out_i, out_q, limit, add_to)) seen = true;
            }
        }
        if (seen) outside.store(true, std::memory_order_relaxed);
    });
    if (unshaped.load()) return 1;
    *within_limit = !outside.load();
    if (peaks_per_slot) {
        Power_Peaks peaks;
        for (int64_t slot = 0; slot < used; ++slot) peaks.Merge(slot_peaks[slot]);
        *block.output_peaks = peaks;
    } else if (block.output_peaks != nullptr) {
        *block.output_peaks = Measure_Power_Peaks(n, out_i, out_q, block.runner);
    }
    return 0;
}

}  // namespace

size_t Lean_Scratch_Reals(int32_t n, int32_t slots) {
    const size_t used = static_cast<size_t>(slots > 0 ? slots : 1);
    return used * Slot_Reals(Lean_Block(n)) + used * 2 * kEdge;
}

bool Array_Feed::Arrays(const double** i_values, const double** q_values) const {
    *i_values = i_;
    *q_values = q_;
    return true;
}

void Array_Feed::Prefetch(int64_t first, int64_t count) const {
    Prefetch_Bytes(i_ + first, static_cast<size_t>(count) * sizeof(double));
    Prefetch_Bytes(q_ + first, static_cast<size_t>(count) * sizeof(double));
}

void Array_Feed::Read(int64_t first, int64_t count, double* i_values, double* q_values) const {
    for (int64_t k = 0; k < count; ++k) {
        i_values[k] = i_[first + k];
        q_values[k] = q_[first + k];
    }
}

int32_t Clip_And_Filter_Lean(const Lean_Engine_Block& block, int32_t n, double clip_ratio, const double* in_i,
                             const double* in_q, double* out_i, double* out_q, int32_t clip_mode, bool turn_back,
                             double limit, bool* within_limit) {
    return Run_Lean(block, n, clip_ratio, Array_Feed(in_i, in_q), false, out_i, out_q, clip_mode, turn_back, limit,
                    within_limit, nullptr);
}

int32_t Clip_And_Filter_Lean(const Lean_Engine_Block& block, int32_t n, double clip_ratio, const Sample_Feed& input,
                             double* out_i, double* out_q, int32_t clip_mode, bool turn, double limit,
                             bool* within_limit, const Turn_Maker* maker) {
    return Run_Lean(block, n, clip_ratio, input, turn, out_i, out_q, clip_mode, turn, limit, within_limit, maker);
}

Spare_Arrays Spare_Work_Arrays(void* work_area, int32_t n) {
    const Gain_Region gain = Layout_Gain_Region(work_area, n);
    return Spare_Arrays{gain.phase, Layout_Filter_Region(gain.end, n).clipped};
}

int32_t Clip_And_Filter(void* work_area, int32_t n, double clip_ratio, const double* in_i, const double* in_q,
                        double* out_i, double* out_q, int32_t clip_mode) {
    const Gain_Region gain = Layout_Gain_Region(work_area, n);
    const Filter_Region filter = Layout_Filter_Region(gain.end, n);
    if (clip_mode == 0) {
        Compute_Envelope(n, in_i, in_q, filter.envelope, nullptr);
        Clip_Components(n, filter.envelope, in_i, in_q, out_i, out_q, clip_ratio);
        return 0;
    }
    // The shaping filter refuses an empty waveform.
    if (n < 1) return 1;

    // The steps of mode 1 on fewer arrays: each pass forms the envelope
    // afresh from the samples (the same values every time) instead of
    // keeping it, the clipped and filtered envelopes live in the envelope
    // position and envelope scratch arrays until the shaped samples
    // replace them, and the output filters read those and write the
    // outputs directly. The envelope, phase, clipped, filtered and gain
    // index arrays stay untouched. Every value is computed as by the
    // separate steps.
    const Array_Feed feed(in_i, in_q);
    const Envelope_Scan input = Scan_Envelope(n, Input_Reader(feed, nullptr, nullptr, false), nullptr, false);
    double* const clipped = gain.position;
    double* const filtered = gain.envelope_scratch;
    const Envelope_Stats clipped_stats = Clip_And_Measure(n, in_i, in_q, clipped, clip_ratio * input.peak);
    // The filter refuses waveforms shorter than half its length; its
    // output would then be stale memory, so the pass fails instead.
    if (Filter_Shaping(n, clipped, filtered, filter.taps) != 0) return 1;
    const Envelope_Stats filtered_stats = Envelope_Statistics(n, filtered);
    const double scale = Knee_Scale(clipped_stats.sum_of_squares, filtered_stats.sum_of_squares, input.peak,
                                    clipped_stats.crest, clip_ratio);
    Fill_Gain_Table(gain.gain_table, scale, nullptr);
    double* const shaped_i = gain.envelope_scratch;
    double* const shaped_q = gain.position;
    if (!Shape_Samples(n, in_i, in_q, input.hi, input.lo, gain.gain_table, shaped_i, shaped_q, nullptr, false))
        return 1;
    Filter_Shaping(n, shaped_i, out_i, filter.taps);
    Filter_Shaping(n, shaped_q, out_q, filter.taps);
    return 0;
}

}  // namespace oskel
