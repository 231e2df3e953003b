/*
 * Tests cyclic FIR filtering and what is built on it: linear convolution, interpolation by
 * zero-stuffing, symbol interpolation with an optional hold, and decimation of a prototype filter.
 * Filter_Cyclic_Reference sets the definition, and the kernels, the block routine Filter_Valid and
 * the threaded path have to match it in every bit, not just closely. Kernels that the processor
 * lacks are skipped. The interpolators are compared with a tolerance instead, except where zeros
 * and ones or the same path make the result exact.
 */
#include "signal_library/fir_filtering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/worker_pool.h"

namespace oskel {
namespace {

// The same n and seed give the same values within a build, so a failing case can be repeated.
std::vector<double> Random(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

bool Bit_Identical(const std::vector<double>& a, const std::vector<double>& b) {
    // Comparing bytes tells 0.0 from -0.0 and lets NaNs with the same bits count as equal, neither
    // of which == would do.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

constexpr Fir_Kernel kEveryKernel[] = {Fir_Kernel::Automatic, Fir_Kernel::Scalar,    Fir_Kernel::Sse2,
                                       Fir_Kernel::Avx2,      Fir_Kernel::Avx2_Wide, Fir_Kernel::Avx512};

TEST(FilterCyclic, EveryKernelIsBitIdenticalToTheDefinition) {
    struct Case {
        int n, taps;
    };
    // Several cases have more taps than samples, so that an input is used more than once for one
    // output. The largest tap count allowed is 2n + 1, as in 95 with 191 or 20 with 41.
    const Case cases[] = {{1, 1},     {1, 3},      {5, 11},     {7, 4},    {95, 191}, {96, 191},
                          {200, 191}, {1000, 191}, {1003, 190}, {64, 17},  {33, 66},  {4099, 31},
                          {20, 41},   {500, 12},   {500, 13},   {700, 16}, {701, 29}};
    for (const Case& c : cases) {
        const auto x = Random(c.n, 1 + c.n);
        const auto h = Random(c.taps, 2 + c.taps);
        std::vector<double> expected(c.n);
        Filter_Cyclic_Reference(c.n, x.data(), c.taps, h.data(), expected.data());
        for (Fir_Kernel kernel : kEveryKernel) {
            if (!Fir_Kernel_Available(kernel)) continue;
            // An output that a kernel fails to write stays NaN and cannot match the finite
            // expected value.
            std::vector<double> y(c.n, NAN);
            ASSERT_EQ(Filter_Cyclic_Using(kernel, c.n, x.data(), c.taps, h.data(), y.data()), 0);
            EXPECT_TRUE(Bit_Identical(y, expected)) << c.n << " x " << c.taps << " kernel " << static_cast<int>(kernel);
        }
    }
}

// Values that show a changed order of sums, a fused multiply-add, a sum
// started from the first product (-0.0 instead of +0.0), or lanes that
// flush denormals: each interior length around the 8-, 32-, 64-, 128- and
// 176-output steps, with tap counts on both sides of 24, 56 and 88.
TEST(FilterCyclic, FastKernelsKeepEveryBitOnEdgeValuesAndLengths) {
    enum class Values { Mixed_Scales, Huge, Tiny, Signed_Zeros };
    const auto make = [](Values kind, int count, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> v(count);
        for (double& x : v) {
            switch (kind) {
                // Terms of very different sizes: any other order of the
                // sums rounds differently.
                case Values::Mixed_Scales: x = std::ldexp(u(rng), static_cast<int>(rng() % 80) - 40); break;
                // Products and sums that overflow to infinities and NaNs.
                case Values::Huge: x = u(rng) * 1e300; break;
                // With taps of 2^-40 .. 2^40, products and sums in the
                // denormal range.
                case Values::Tiny: x = u(rng) * 1e-300; break;
                // A sum that starts at +0.0 stays +0.0 when -0.0 is added, whereas one that starts
                // from a first product of -0.0 can stay negative. Only the sign bit shows the
                // difference.
                case Values::Signed_Zeros: x = rng() % 2 != 0 ? -0.0 : 0.0; break;
            }
        }
        return v;
    };
    for (const Values kind : {Values::Mixed_Scales, Values::Huge, Values::Tiny, Values::Signed_Zeros}) {
        for (const int taps : {1, 3, 23, 24, 25, 47, 55, 56, 57, 87, 88, 89, 191}) {
            for (const int interior : {1,   7,   8,   9,   31,  32,  33,  63,  64,  65,  127, 128, 129,
                                       135, 175, 176, 177, 191, 255, 256, 257, 351, 352, 353, 1000}) {
                // Of the n outputs, exactly interior have all their taps inside the array; the
                // other taps - 1 wrap round an end. With 24 taps and interior 1, n is 24.
                const int n = interior + taps - 1;
                const auto x = make(kind, n, 11u * n + taps);
                // Huge taps on huge values overflow; every other kind meets
                // taps of mixed scales (signed zeros: products of -0.0).
                const auto h = make(kind == Values::Huge ? Values::Huge : Values::Mixed_Scales, taps, 5u + taps);
                std::vector<double> expected(n);
                Filter_Cyclic_Reference(n, x.data(), taps, h.data(), expected.data());
                for (Fir_Kernel kernel : kEveryKernel) {
                    if (!Fir_Kernel_Available(kernel)) continue;
                    // Filled with 1.0 and not NaN, since the huge values can make the expected
                    // output itself NaN and an unwritten element might then pass.
                    std::vector<double> y(n, 1.0);
                    ASSERT_EQ(Filter_Cyclic_Using(kernel, n, x.data(), taps, h.data(), y.data()), 0);
                    EXPECT_TRUE(Bit_Identical(y, expected)) << "values " << static_cast<int>(kind) << ", " << n << " x "
                                                            << taps << ", kernel " << static_cast<int>(kernel);
                }
            }
        }
    }
}

// Where x and y sit relative to a 64-byte line decides which loads of a
// block straddle two lines and where the vector steps start and end: every
// placement of either array, against the definition. NaNs around x and h
// show any read outside them (a stray tap or input would turn outputs
// into NaN; reads are not otherwise visible when the stray values are
// tiny), NaNs around y any write.
TEST(FilterCyclic, EveryPlacementOfInputAndOutputKeepsEveryBit) {
    struct Case {
        int n, taps;
    };
    // Wrapping only (n below the taps), each block size once or twice with
    // ragged ends, odd and even tap counts, a single tap.
    const Case cases[] = {{100, 191}, {95, 191}, {7, 3},    {9, 1},    {545, 191}, {721, 191}, {263, 88},
                          {351, 89},  {200, 87}, {300, 56}, {250, 55}, {531, 24},  {61, 25},   {1003, 190}};
    constexpr int kLane = 8;  // reals per 64-byte line
    for (const Case& c : cases) {
        const auto source = Random(c.n, 7 + c.n);
        std::vector<double> h_storage(c.taps + 2 * kLane, NAN);
        // Eight NaNs lie on either side of the taps, so a read just outside them spoils the
        // output.
        double* h = h_storage.data() + kLane;
        const auto taps = Random(c.taps, 8 + c.taps);
        std::copy(taps.begin(), taps.end(), h);
        std::vector<double> expected(c.n);
        Filter_Cyclic_Reference(c.n, source.data(), c.taps, h, expected.data());
        // Sixteen spare reals are enough: finding the line start skips at most 7 and the lane adds
        // at most 7, so the n values always end inside the storage.
        std::vector<double> x_storage(c.n + 2 * kLane), y_storage(c.n + 2 * kLane);
        const auto line_start = [](std::vector<double>& storage) {
            const auto address = reinterpret_cast<uintptr_t>(storage.data());
            // Moves forward to the next 64-byte boundary. If the storage begins at lane 2, it
            // skips 8 - 2 = 6 reals; at lane 0 the outer remainder turns 8 into 0.
            return storage.data() + (kLane - address / sizeof(double) % kLane) % kLane;
        };
        for (int x_lane = 0; x_lane < kLane; ++x_lane) {
            // Clears the copy left by the previous placement; otherwise old values beside x would
            // hide a read outside it.
            std::fill(x_storage.begin(), x_storage.end(), NAN);
            double* x = line_start(x_storage) + x_lane;
            std::copy(source.begin(), source.end(), x);
            for (int y_lane = 0; y_lane < kLane; ++y_lane) {
                double* y = line_start(y_storage) + y_lane;
                for (Fir_Kernel kernel : kEveryKernel) {
                    if (!Fir_Kernel_Available(kernel)) continue;
                    // Refilled for each kernel, so that neither the result nor a stray write of
                    // the one before is mistaken for its own.
                    std::fill(y_storage.begin(), y_storage.end(), NAN);
                    ASSERT_EQ(Filter_Cyclic_Using(kernel, c.n, x, c.taps, h, y), 0);
                    EXPECT_EQ(std::memcmp(y, expected.data(), expected.size() * sizeof(double)), 0)
                        << c.n << " x " << c.taps << ", x at lane " << x_lane << ", y at lane " << y_lane << ", kernel "
                        << static_cast<int>(kernel);
                    // Nothing written outside y's n reals.
                    const auto untouched = [](double v) { return std::isnan(v); };
                    // Looks at the storage before y and after its n outputs: both parts must still
                    // hold the NaNs of the fill.
                    EXPECT_TRUE(std::all_of(y_storage.data(), y, untouched) &&
                                std::all_of(y + c.n, y_storage.data() + y_storage.size(), untouched))
                        << c.n << " x " << c.taps << ", y at lane " << y_lane;
                }
            }
        }
    }
}

// Any block of cyclic outputs, its inputs laid out with the indices
// wrapped, comes out of Filter_Valid as the definition has it.
TEST(FilterValid, BlocksOfWrappedInputsGiveTheCyclicOutputs) {
    struct Case {
        int n, taps, first, count;
    };
    const Case cases[] = {{95, 191, 0, 95},     {200, 191, 0, 37},   {200, 191, 150, 50},   {1000, 191, 400, 333},
                          {1000, 191, 968, 32}, {64, 17, 3, 1},      {500, 12, 0, 500},     {500, 13, 490, 10},
                          {4099, 31, 1, 4097},  {33, 66, 5, 33},     {7, 1, 0, 7},          {1003, 190, 100, 64},
                          {1000, 191, 3, 127},  {1000, 191, 0, 128}, {1000, 191, 871, 129}, {700, 23, 9, 263}};
    for (const Case& c : cases) {
        const auto x = Random(c.n, 3 + c.n);
        const auto h = Random(c.taps, 4 + c.taps);
        std::vector<double> expected(c.n);
        Filter_Cyclic_Reference(c.n, x.data(), c.taps, h.data(), expected.data());
        // For an even tap count this rounds down: 66 taps give 32, so an output reads 32 samples
        // before its own index and 33 after it.
        const int half = (c.taps - 1) / 2;
        // Filter_Valid does not wrap, so count outputs need count + taps - 1 inputs laid out in a
        // row. Output t uses span[t] to span[t + taps - 1].
        std::vector<double> span(c.count + c.taps - 1);
        for (size_t t = 0; t < span.size(); ++t)
            span[t] = x[((c.first - half + static_cast<int>(t)) % c.n + c.n) % c.n];
        std::vector<double> y(c.count, NAN);
        Filter_Valid(c.count, span.data(), c.taps, h.data(), y.data());
        std::vector<double> want(c.count);
        // A block may run past the end of the period: with n = 33, first = 5 and count = 33,
        // output 28 is the cyclic output 0.
        for (int t = 0; t < c.count; ++t) want[t] = expected[(c.first + t) % c.n];
        EXPECT_TRUE(Bit_Identical(y, want)) << c.n << " x " << c.taps << " from " << c.first;
    }
}

TEST(FilterCyclic, ThreadCountLeavesEveryBitUnchanged) {
    // Long enough to be split over threads; ranges of any length, ends of
    // the 32-output steps anywhere.
    const int n = 200003;
    const auto x = Random(n, 41);
    const auto h = Random(191, 42);
    std::vector<double> expected(n);
    Filter_Cyclic_Reference(n, x.data(), 191, h.data(), expected.data());
    for (int32_t threads : {1, 2, 3, 8}) {
        // A pool of its own for each thread count. The way the outputs are divided among threads
        // changes with it, but the order of the sums within an output must not.
        Worker_Pool pool(threads);
        std::vector<double> y(n, NAN);
        ASSERT_EQ(Filter_Cyclic_Using(Fir_Kernel::Automatic, n, x.data(), 191, h.data(), y.data(), &pool), 0);
        EXPECT_TRUE(Bit_Identical(y, expected)) << threads << " threads";
    }
}

TEST(FilterCyclic, ReferenceIsTheCentredCyclicSum) {
    const int n = 10;
    const auto x = Random(n, 5);
    const double h[] = {0.5, -1.0, 2.0, 0.25, 3.0};  // odd: centre tap 2 multiplies x[i]
    std::vector<double> y(n);
    ASSERT_EQ(Filter_Cyclic(n, x.data(), 5, h, y.data()), 0);
    for (int i = 0; i < n; ++i) {
        double expected = 0.0;
        // Tap 0 multiplies the sample two ahead and tap 4 the one two behind. For i = 0 and k = 4
        // the index is -2, which wraps to 8.
        for (int k = 0; k < 5; ++k) expected += h[k] * x[((i + 2 - k) % n + n) % n];
        EXPECT_NEAR(y[i], expected, 1e-14);
    }
}

TEST(FilterCyclic, ShiftsAndChecks) {
    const int n = 8;
    const auto x = Random(n, 9);
    std::vector<double> y(n);
    // The last of three taps multiplies x[i - 1], so this delays by one and output 0 is x[7]. With
    // taps of 0 and 1 the products and sums are exact, hence EXPECT_EQ.
    const double delay[] = {0, 0, 1};
    ASSERT_EQ(Filter_Cyclic(n, x.data(), 3, delay, y.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], x[(i + n - 1) % n]);
    const double advance[] = {1, 0, 0};
    ASSERT_EQ(Filter_Cyclic(n, x.data(), 3, advance, y.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], x[(i + 1) % n]);
    const double one[] = {1.0};
    ASSERT_EQ(Filter_Cyclic(n, x.data(), 1, one, y.data()), 0);
    EXPECT_EQ(y, x);

    std::vector<double> taps(191, 0.01), long_x(95, 1.0), long_y(95, 0.0);
    EXPECT_EQ(Filter_Cyclic(95, long_x.data(), 191, taps.data(), long_y.data()), 0);
    // The limit is 2n + 1 taps: 95 samples allow 191, while 94 allow just 189.
    EXPECT_EQ(Filter_Cyclic(94, long_x.data(), 191, taps.data(), long_y.data()), 2);
    EXPECT_EQ(Filter_Cyclic(0, long_x.data(), 1, taps.data(), long_y.data()), 1);
    EXPECT_EQ(Filter_Cyclic(5, long_x.data(), 0, taps.data(), long_y.data()), 2);
    // The checked entry has narrower ranges than the plain one: it refuses 23 samples and 3 taps,
    // and accepts 24 samples with 49 taps, the 2n + 1 limit.
    EXPECT_EQ(Filter_Cyclic_Checked(23, long_x.data(), 5, taps.data(), long_y.data()), 1);
    // The array holds 191 taps, so a count of 762 has to be refused before the taps are read.
    EXPECT_EQ(Filter_Cyclic_Checked(24, long_x.data(), 762, taps.data(), long_y.data()), 2);
    EXPECT_EQ(Filter_Cyclic_Checked(24, long_x.data(), 3, taps.data(), long_y.data()), 2);
    EXPECT_EQ(Filter_Cyclic_Checked(24, long_x.data(), 49, taps.data(), long_y.data()), 0);
}

TEST(ConvolveLinear, DirectSumAndChecks) {
    const double x[] = {1, 2, 3};
    const double h[] = {1, -1};
    double y[4];
    // The result has 3 + 2 - 1 = 4 values: 1, 2 - 1, 3 - 2 and -3.
    ASSERT_EQ(Convolve_Linear(3, x, 2, h, y), 0);
    EXPECT_EQ(y[0], 1);
    EXPECT_EQ(y[1], 1);
    EXPECT_EQ(y[2], 1);
    EXPECT_EQ(y[3], -3);
    EXPECT_EQ(Convolve_Linear(0, x, 2, h, y), 1);
    EXPECT_EQ(Convolve_Linear(3, x, 0, h, y), 2);
}

// Zero-stuffing followed by the plain cyclic filter: the definition that
// the interpolator computes without the zero products.
std::vector<double> Upsample_And_Filter(const std::vector<double>& x, const std::vector<double>& h, int s) {
    const int m = static_cast<int>(x.size()) * s;
    std::vector<double> u(m, 0.0), y(m);
    // The s - 1 places between two inputs stay zero, and the output is s times as long as x.
    for (size_t k = 0; k < x.size(); ++k) u[k * s] = x[k];
    Filter_Cyclic_Reference(m, u.data(), static_cast<int>(h.size()), h.data(), y.data());
    return y;
}

TEST(InterpolateCyclic, EqualsZeroStuffingThenFiltering) {
    // There are 12 * 4 = 48 outputs, so 97 taps is the 2 * 48 + 1 limit of the cyclic filter.
    for (int taps : {1, 4, 33, 64, 97}) {
        const auto x = Random(12, 3);
        const auto h = Random(taps, 4);
        std::vector<double> y(48);
        ASSERT_EQ(Interpolate_Cyclic(12, x.data(), taps, h.data(), 4, y.data()), 0);
        const auto expected = Upsample_And_Filter(x, h, 4);
        for (int i = 0; i < 48; ++i) EXPECT_NEAR(y[i], expected[i], 1e-14) << taps << " " << i;
    }
    const auto x = Random(6, 1);
    const double one[] = {1.0};
    std::vector<double> y(24);
    ASSERT_EQ(Interpolate_Cyclic(6, x.data(), 1, one, 4, y.data()), 0);
    // A single unit tap shows the stuffing itself: the inputs on multiples of 4 and exact zeros
    // between them.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(y[i], i % 4 == 0 ? x[i / 4] : 0.0);
    EXPECT_EQ(Interpolate_Cyclic(0, x.data(), 1, one, 4, y.data()), 1);
    EXPECT_EQ(Interpolate_Cyclic(6, x.data(), 1, one, 3, y.data()), 2);
    // With 24 outputs at most 49 taps fit. The array one has a single tap, so the count must be
    // refused before it is read.
    EXPECT_EQ(Interpolate_Cyclic(6, x.data(), 50, one, 4, y.data()), 3);
    // 2^30 * 4 = 2^32 would wrap to 0 in 32 bits, so the product has to be checked in a wider type
    // or by division.
    EXPECT_EQ(Interpolate_Cyclic(1 << 30, x.data(), 1, one, 4, y.data()), 1) << "K S beyond 32 bits";
}

TEST(InterpolateSymbols, HoldConvolvesWithABoxAndChecksComeInOrder) {
    const auto x = Random(8, 7);
    const auto h = Random(9, 8);
    std::vector<double> y(32), expected(32);
    ASSERT_EQ(Interpolate_Symbols(8, x.data(), 9, h.data(), 4, 0, y.data()), 0);
    ASSERT_EQ(Interpolate_Cyclic(8, x.data(), 9, h.data(), 4, expected.data()), 0);
    // Without the hold both functions must agree exactly, so the vectors are compared with ==.
    EXPECT_EQ(y, expected);
    ASSERT_EQ(Interpolate_Symbols(8, x.data(), 9, h.data(), 4, 1, y.data()), 0);
    // The hold is a box of four taps of 1/4. Convolved with the 9 taps it gives 9 + 4 - 1 = 12,
    // and plain interpolation with those must give the same output.
    std::vector<double> held(12, 0.0);
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 4; ++j) held[i + j] += h[i] * 0.25;
    }
    ASSERT_EQ(Interpolate_Cyclic(8, x.data(), 12, held.data(), 4, expected.data()), 0);
    for (int i = 0; i < 32; ++i) EXPECT_NEAR(y[i], expected[i], 1e-14);

    EXPECT_EQ(Interpolate_Symbols(5, x.data(), 9, h.data(), 4, 0, y.data()), 1);
    // Both the rate 129 and the hold value 7 are out of range; the earlier check decides the
    // status.
    EXPECT_EQ(Interpolate_Symbols(8, x.data(), 9, h.data(), 129, 7, y.data()), 2);
    EXPECT_EQ(Interpolate_Symbols(8, x.data(), 8 * 4 + 2, h.data(), 4, 0, y.data()), 3);
    // Here the tap count is fine but K S = 8388608 is too large. x has 8 symbols, so the call must
    // return before reading them.
    EXPECT_EQ(Interpolate_Symbols(1048576, x.data(), 9, h.data(), 8, 0, y.data()), 4);
    EXPECT_EQ(Interpolate_Symbols(8, x.data(), 9, h.data(), 4, 2, y.data()), 5);
}

TEST(DecimatePrototype, TakesEveryStepThTapAtUnitSum) {
    std::vector<double> prototype(761);
    for (int k = 0; k < 761; ++k) prototype[k] = std::exp(-std::pow((k - 380) / 90.0, 2));
    struct Case {
        int sps, taps;
    };
    // The tap count follows from the 380 taps on either side of the centre: at 32 samples per
    // symbol the step is 4, 380 / 4 = 95, and 2 * 95 + 1 = 191. At 5 the step 128 / 5 is cut to
    // 25, which gives 2 * 15 + 1 = 31.
    for (const Case& c :
         {Case{4, 23}, Case{8, 47}, Case{16, 95}, Case{32, 191}, Case{64, 381}, Case{128, 761}, Case{5, 31}}) {
        // One element more than needed, set to -1, shows a write past the last tap.
        std::vector<double> taps(c.taps + 1, -1.0);
        ASSERT_EQ(Decimate_Prototype(prototype.data(), c.sps, taps.data()), 0);
        EXPECT_EQ(taps[c.taps], -1.0) << "exactly " << c.taps << " taps";
        double sum = 0.0;
        for (int k = 0; k < c.taps; ++k) sum += taps[k];
        EXPECT_NEAR(sum, 1.0, 1e-12);
        const int step = 128 / c.sps, half = (c.taps - 1) / 2;
        // Scaling to unit sum changes the taps but not their ratios, so the ratio of the centre
        // tap to its neighbour shows that the right prototype taps were picked.
        EXPECT_NEAR(taps[half + 1] / taps[half], prototype[380 + step] / prototype[380], 1e-12);
    }
    // Room for a single tap is enough, as both rates are refused and nothing may be written.
    double taps[1];
    EXPECT_EQ(Decimate_Prototype(prototype.data(), 3, taps), 1);
    EXPECT_EQ(Decimate_Prototype(prototype.data(), 129, taps), 1);
}

}  // namespace
}  // namespace oskel
