/*
 * Checks the fast Fourier transform for accuracy, for bit-identical results across data layouts,
 * kernels and thread counts, and for its behaviour on bad input and exhausted memory. Small
 * helpers turn a seeded random signal into a transformed copy, so a test body mostly compares two
 * signals, either by relative RMS against an independent reference or bit by bit against another
 * route through the same code. The last tests exercise the plan cache, which is shared by the
 * whole process, so they empty it before counting and again when done.
 */
#include "oskel/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "api/fft_plans.h"
#include "signal_library/fft.h"
#include "support/heap_array.h"
#include "support/worker_pool.h"
#include "tests/fft_reference.h"

namespace oskel::api {
namespace {

using oskel_test::Direct_Dft;
using oskel_test::Random_Signal;
using oskel_test::Relative_Rms;
using oskel_test::Sampled_Bins_Error;
using oskel_test::Signal;

// A failed Create is recorded as a non-fatal failure and the plan is returned still empty. A later
// Execute on it then reports an error of its own, so the test carries on and the message names the
// length.
Fft_Plan Plan_For(int64_t n) {
    Fft_Plan plan;
    const Error e = Fft_Plan::Create(n, &plan);
    EXPECT_FALSE(e) << n << ": " << e.message;
    return plan;
}

// x transformed on interleaved values.
Signal Interleaved(const Fft_Plan& plan, Signal x, Fft_Direction direction, Range_Runner* runner = nullptr) {
    // Execute works in place. x was taken by value, so the caller's signal stays intact and can
    // serve as the input of the next comparison.
    const Error e = plan.Execute(x, direction, runner);
    EXPECT_FALSE(e) << e.message;
    return x;
}

// x transformed on split parts.
Signal Split(const Fft_Plan& plan, const Signal& x, Fft_Direction direction, Range_Runner* runner = nullptr) {
    // Copies the parts into two separate arrays, transforms those in place and zips them together
    // again, so that the result can be compared directly with that of Interleaved.
    std::vector<double> re(x.size()), im(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        re[k] = x[k].real();
        im[k] = x[k].imag();
    }
    const Error e = plan.Execute(re, im, direction, runner);
    EXPECT_FALSE(e) << e.message;
    Signal y(x.size());
    for (size_t k = 0; k < x.size(); ++k) y[k] = {re[k], im[k]};
    return y;
}

// Stricter than ==, since 0.0 and -0.0 count as different here. The sizes are compared first,
// which keeps memcmp within both buffers.
bool Same_Bits(const Signal& a, const Signal& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

// The signal library's routines, as the plain forms to compare with.
Signal Plain(int32_t (*routine)(int32_t, double*, double*, int32_t), const Signal& x, int32_t direction) {
    // Radix-2 and chirp routines share this signature, so one wrapper serves both. They work in
    // place on split parts and return 0 on success.
    std::vector<double> re(x.size()), im(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        re[k] = x[k].real();
        im[k] = x[k].imag();
    }
    EXPECT_EQ(routine(static_cast<int32_t>(x.size()), re.data(), im.data(), direction), 0);
    Signal y(x.size());
    for (size_t k = 0; k < x.size(); ++k) y[k] = {re[k], im[k]};
    return y;
}

// The inverse is fed the reference DFT and not the computed forward result, so an error in the
// forward transform cannot be cancelled by a matching one in the inverse. The split results carry
// the accuracy checks; the interleaved ones need only match them bit for bit.
TEST(FastFft, EveryLengthUpTo600AgainstTheLongDoubleDftInBothLayouts) {
    // Forward against the DFT; inverse of that DFT back to the input. The
    // plain forms are measured alongside: the fast transform is held to a
    // fixed bound and to the worst the plain forms reach.
    double worst_fast = 0, worst_plain = 0;
    for (int n = 1; n <= 600; ++n) {
        const Fft_Plan plan = Plan_For(n);
        const Signal x = Random_Signal(n, 5000 + n);
        const Signal dft = Direct_Dft(x, true);
        const Signal forward = Split(plan, x, Fft_Direction::Forward);
        const Signal inverse = Split(plan, dft, Fft_Direction::Inverse);
        ASSERT_LT(Relative_Rms(forward, dft), 1e-15) << n;
        ASSERT_LT(Relative_Rms(inverse, x), 1e-15) << n;
        ASSERT_TRUE(Same_Bits(Interleaved(plan, x, Fft_Direction::Forward), forward)) << n;
        ASSERT_TRUE(Same_Bits(Interleaved(plan, dft, Fft_Direction::Inverse), inverse)) << n;
        worst_fast = std::max(worst_fast, Relative_Rms(forward, dft));
        if (n >= 4) {
            // A power of two has a single bit set, so n & (n - 1) clears it to 0: 8 & 7 is 0,
            // while 12 & 11 is 8. The radix-2 routine gets the powers of two, the chirp routine
            // the other lengths.
            const bool power_of_two = (n & (n - 1)) == 0;
            const Signal plain = Plain(power_of_two ? Fft_Transform_Radix2 : Fft_Transform_Chirp, x, FFT_FORWARD);
            worst_plain = std::max(worst_plain, Relative_Rms(plain, dft));
        }
    }
    // A relative bound on top of the fixed one: over the whole range the fast transform's worst
    // error may not exceed the worst of the plain forms, measured against the same DFT.
    EXPECT_LE(worst_fast, worst_plain);
    Fft_Release_Tables();
}

// One length on one kernel of the plan layer, forward and inverse, on
// interleaved values (both orders of the parts) and on split parts.
struct Kernel_Results {
    // All three start from the same x. The inverse is that of x itself, not of forward, so it
    // checks the other direction independently.
    Signal forward, inverse, split_forward;
};

Kernel_Results Run_On_Kernel(int32_t n, ::oskel::Fft_Kernel kernel, const Signal& x) {
    // The leading ::oskel:: picks the plan layer's type; a bare Fft_Plan here would mean the class
    // in oskel::api. The pointer comes from a create function, so the deleter has to be the
    // matching destroy function.
    std::unique_ptr<::oskel::Fft_Plan, void (*)(::oskel::Fft_Plan*)> plan(::oskel::Fft_Plan_Create_On(n, kernel),
                                                                          ::oskel::Fft_Plan_Destroy);
    EXPECT_NE(plan, nullptr) << n;
    // Confirms that the plan runs on the kernel asked for. If it had fallen back to another, the
    // later bit comparison would pass without testing anything.
    EXPECT_EQ(::oskel::Fft_Plan_Kernel(plan.get()), kernel);
    Kernel_Results r{x, x, x};
    // std::complex<double> may be accessed as an array of two doubles, so f points at the real
    // parts and f + 1 at the imaginary parts, each a stride of 2 apart. The split arrays below use
    // a stride of 1.
    double* f = reinterpret_cast<double*>(r.forward.data());
    double* i = reinterpret_cast<double*>(r.inverse.data());
    EXPECT_TRUE(::oskel::Fft_Plan_Execute(plan.get(), f, f + 1, 2, true, nullptr));
    EXPECT_TRUE(::oskel::Fft_Plan_Execute(plan.get(), i, i + 1, 2, false, nullptr));
    std::vector<double> re(x.size()), im(x.size());
    for (size_t k = 0; k < x.size(); ++k) re[k] = x[k].real(), im[k] = x[k].imag();
    EXPECT_TRUE(::oskel::Fft_Plan_Execute(plan.get(), re.data(), im.data(), 1, true, nullptr));
    for (size_t k = 0; k < x.size(); ++k) r.split_forward[k] = {re[k], im[k]};
    return r;
}

TEST(FastFft, EveryKernelGivesTheBaselineBitsAndTheDft) {
    // Lengths whose groups of four or eight lanes fill the matrix and
    // lengths that leave the last group part empty; odd radices alone and
    // mixed; chirp lengths; one long enough for the on-the-fly twiddles;
    // long lengths split with short columns (65536 = 64 x 1024, 229376 =
    // 128 x 1792).
    const int32_t lengths[] = {1,    2,   3,    4,     7,     12,     16,         60,    64,    121,
                               169,  243, 256,  343,   1000,  1001,   1024,       1331,  2197,  4096,
                               5040, 997, 2053, 14336, 15379, 100003, 131072 * 3, 65536, 229376};
    const ::oskel::Fft_Kernel kernels[] = {::oskel::Fft_Kernel::Baseline, ::oskel::Fft_Kernel::Avx2,
                                           ::oskel::Fft_Kernel::Avx512};
    for (int32_t n : lengths) {
        const Signal x = Random_Signal(n, 700 + n);
        const Kernel_Results base = Run_On_Kernel(n, ::oskel::Fft_Kernel::Baseline, x);
        EXPECT_TRUE(Same_Bits(base.forward, base.split_forward)) << n;
        // The direct DFT takes n * n terms: about 25 million at 5040, but over 150 billion at
        // 131072 * 3. Longer signals are therefore checked at sampled bins only, against a looser
        // bound.
        if (n <= 5040) {
            EXPECT_LT(Relative_Rms(base.forward, Direct_Dft(x, true)), 1e-15) << n;
            EXPECT_LT(Relative_Rms(base.inverse, Direct_Dft(x, false)), 1e-15) << n;
        } else {
            EXPECT_LT(Sampled_Bins_Error(x, base.forward), 1e-14) << n;
        }
        for (::oskel::Fft_Kernel kernel : kernels) {
            // Baseline is the reference and is not compared with itself. A kernel that this
            // machine cannot run is skipped without a failure, so what the test covers depends on
            // the processor.
            if (kernel == ::oskel::Fft_Kernel::Baseline || !::oskel::Fft_Kernel_Available(kernel)) continue;
            const Kernel_Results r = Run_On_Kernel(n, kernel, x);
            EXPECT_TRUE(Same_Bits(r.forward, base.forward)) << n << " kernel " << static_cast<int>(kernel);
            EXPECT_TRUE(Same_Bits(r.inverse, base.inverse)) << n << " kernel " << static_cast<int>(kernel);
            // Compared with the interleaved baseline, which was shown above to equal the split
            // one, so this ties kernel and layout together in one check.
            EXPECT_TRUE(Same_Bits(r.split_forward, base.forward)) << n << " kernel " << static_cast<int>(kernel);
        }
    }
}

TEST(FastFft, RoundTripOverEveryLengthUpTo2048) {
    double worst = 0;
    for (int n = 1; n <= 2048; ++n) {
        const Fft_Plan plan = Plan_For(n);
        const Signal x = Random_Signal(n, 9000 + n);
        // The inner call transforms a copy forward and the outer one takes that copy back, leaving
        // x as the reference. Getting x back at its own size also shows that the two directions
        // together carry exactly one factor of 1/n.
        const Signal back = Interleaved(plan, Interleaved(plan, x, Fft_Direction::Forward), Fft_Direction::Inverse);
        worst = std::max(worst, Relative_Rms(back, x));
    }
    EXPECT_LT(worst, 2e-15);
}

TEST(FastFft, ImpulsesAndTones) {
    for (int n : {1, 2, 3, 5, 7, 16, 30, 49, 121, 169, 1001}) {
        const Fft_Plan plan = Plan_For(n);
        Signal impulse(n, 0.0);
        impulse[0] = 1.0;
        // A unit impulse at index 0 has the value 1 in each bin, whatever the length, so no
        // reference transform is needed.
        for (const auto& v : Interleaved(plan, impulse, Fft_Direction::Forward)) {
            EXPECT_NEAR(std::abs(v - std::complex<double>(1.0, 0.0)), 0.0, 4e-15) << n;
        }
        // The inverse carries the factor 1/n, so each value is 1/n. The tolerance shrinks by the
        // same factor, which keeps the check equally strict for n = 1001 and n = 2.
        for (const auto& v : Interleaved(plan, impulse, Fft_Direction::Inverse)) {
            EXPECT_NEAR(std::abs(v - std::complex<double>(1.0 / n, 0.0)), 0.0, 4e-15 / n) << n;
        }
        // An impulse at 1 gives the roots e^(-j 2 pi k / n) (to a few
        // units in the last place: the chirp lengths take three transforms).
        Signal shifted(n, 0.0);
        // Length 1 has no index 1. The impulse then stays at 0 and the expected root below is 1.
        shifted[n > 1 ? 1 : 0] = 1.0;
        const Signal y = Interleaved(plan, shifted, Fft_Direction::Forward);
        for (int k = 0; k < n; ++k) {
            const std::complex<double> root =
                n > 1 ? std::polar(1.0, -2.0 * std::numbers::pi * k / n) : std::complex<double>(1.0, 0.0);
            EXPECT_NEAR(std::abs(y[k] - root), 0.0, 4e-15) << n << " bin " << k;
        }
    }
}

TEST(FastFft, LargeLengthsAtSampledBins) {
    struct Case {
        int n;
        const char* kind;
    };
    const Case cases[] = {
        {1536000, "2^11 3 5^3"},    {2097152, "2^21"},          {4194304, "2^22"}, {122880, "2^13 3 5"},
        {61440, "2^12 3 5"},        {100000, "2^5 5^5"},        {59049, "3^10"},   {1000003, "prime"},
        {2097143, "prime"},         {65537, "prime"},           {14336, "2^11 7"}, {344064, "2^14 3 7"},
        {1002001, "7^2 11^2 13^2"}, {1331 * 1024, "2^10 11^3"}, {15379, "7 13^3"}};
    for (const Case& c : cases) {
        const Fft_Plan plan = Plan_For(c.n);
        const Signal x = Random_Signal(c.n, c.n);
        // A full DFT of 4194304 points would need more than 10^13 terms, so only sampled bins are
        // compared. The kind is used for nothing but the failure message.
        EXPECT_LT(Sampled_Bins_Error(x, Interleaved(plan, x, Fft_Direction::Forward)), 1e-14)
            << c.n << " (" << c.kind << ")";
    }
}

TEST(FastFft, LinearityAndShiftAtLargeSizes) {
    for (int n : {1 << 18, 3 * 5 * (1 << 14), 262147}) {
        const Fft_Plan plan = Plan_For(n);
        const Signal a = Random_Signal(n, 1), b = Random_Signal(n, 2);
        Signal sum(n), shifted(n);
        for (int k = 0; k < n; ++k) {
            // Both properties are checked between outputs of the transform itself, with no
            // reference DFT: the transform of 2a - b must be 2A - B, and a circular shift may only
            // turn the phase of each bin.
            sum[k] = 2.0 * a[k] - b[k];
            shifted[k] = a[(k + 5) % n];
        }
        const Signal fa = Split(plan, a, Fft_Direction::Forward);
        const Signal fb = Split(plan, b, Fft_Direction::Forward);
        const Signal fsum = Split(plan, sum, Fft_Direction::Forward);
        const Signal fshift = Split(plan, shifted, Fft_Direction::Forward);
        Signal expected_sum(n), expected_shift(n);
        for (int k = 0; k < n; ++k) {
            expected_sum[k] = 2.0 * fa[k] - fb[k];
            // Reading a five places ahead multiplies bin k by e^(+j 2 pi 5k / n). The product is
            // reduced modulo n in integers first, so the angle stays below one turn: for n =
            // 262144 and k = 100000, 500000 becomes 237856.
            expected_shift[k] = fa[k] * std::polar(1.0, 2 * std::numbers::pi * ((5LL * k) % n) / n);
        }
        EXPECT_LT(Relative_Rms(fsum, expected_sum), 1e-14) << n;
        EXPECT_LT(Relative_Rms(fshift, expected_shift), 1e-13) << n;
    }
}

TEST(FastFft, AgreesWithThePlainForms) {
    // Doubles from 4 to 65536, which takes the comparison far past the 600 points covered against
    // the direct DFT. The bound has to leave room for the rounding of both methods.
    for (int n = 4; n <= (1 << 16); n *= 2) {
        const Signal x = Random_Signal(n, 11 * n);
        EXPECT_LT(
            Relative_Rms(Split(Plan_For(n), x, Fft_Direction::Forward), Plain(Fft_Transform_Radix2, x, FFT_FORWARD)),
            1e-13)
            << n;
    }
    // None of these lengths is a power of two, so the chirp routine is the counterpart. Comparing
    // the inverse as well shows that both sides scale it alike.
    for (int n : {601, 1000, 1009, 4096 + 3, 30720, 65537}) {
        const Fft_Plan plan = Plan_For(n);
        const Signal x = Random_Signal(n, 13 * n);
        EXPECT_LT(Relative_Rms(Split(plan, x, Fft_Direction::Forward), Plain(Fft_Transform_Chirp, x, FFT_FORWARD)),
                  1e-13)
            << n;
        EXPECT_LT(Relative_Rms(Split(plan, x, Fft_Direction::Inverse), Plain(Fft_Transform_Chirp, x, FFT_INVERSE)),
                  1e-13)
            << n;
    }
    Fft_Release_Tables();
}

TEST(FastFft, BadLengthsAndEmptyPlans) {
    // Covers both sides of the valid range. The last value does not fit in 32 bits, and it needs
    // the int64_t operand because shifting a 32-bit int by 40 is undefined.
    for (int64_t n : {int64_t{0}, int64_t{-1}, FFT_MAX_LENGTH + 1, int64_t{1} << 40}) {
        Fft_Plan plan = Plan_For(8);
        const Error e = Fft_Plan::Create(n, &plan);
        EXPECT_EQ(e.kind, Error_Kind::Bad_Setting) << n;
        EXPECT_EQ(plan.length(), 8) << "a failed Create leaves the plan as it was";
    }
    const Fft_Plan plan = Plan_For(8);
    Signal seven(7, 1.0), eight(8, 1.0);
    EXPECT_EQ(plan.Execute(seven, Fft_Direction::Forward).kind, Error_Kind::Bad_Setting);
    EXPECT_EQ(seven, Signal(7, 1.0)) << "a rejected call changes nothing";
    // re matches the plan's length and im is one longer, so the call can be refused only for im.
    // re must still come back untouched.
    std::vector<double> re(8, 1.0), im(9, 1.0);
    EXPECT_EQ(plan.Execute(re, im, Fft_Direction::Forward).kind, Error_Kind::Bad_Setting);
    EXPECT_EQ(re, std::vector<double>(8, 1.0));

    Fft_Plan empty;
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(empty.bytes(), 0u);
    EXPECT_EQ(empty.Execute(eight, Fft_Direction::Forward).kind, Error_Kind::Bad_Setting);
    // A moved-from plan is empty; the one it moved to works.
    Fft_Plan moved = Plan_For(8);
    Fft_Plan target = std::move(moved);
    EXPECT_EQ(moved.length(), 0);
    // eight still holds ones here, because the empty plan refused it earlier without writing. Bin
    // 0 of the result is the sum of the values, hence 8.
    EXPECT_FALSE(target.Execute(eight, Fft_Direction::Forward));
    EXPECT_EQ(eight[0], std::complex<double>(8.0, 0.0));

    // Thread counts just below and just above the accepted range, 0 and FFT_MAX_THREADS + 1, are
    // both refused. The signal's own length is valid, so only the count can be the cause.
    EXPECT_EQ(Fft(eight, Fft_Direction::Forward, 0).kind, Error_Kind::Bad_Setting);
    EXPECT_EQ(Fft(eight, Fft_Direction::Forward, FFT_MAX_THREADS + 1).kind, Error_Kind::Bad_Setting);
    Signal none;
    EXPECT_EQ(Fft(none, Fft_Direction::Forward).kind, Error_Kind::Bad_Setting);
}

TEST(FastFft, OnePlanOnSeveralThreadsGivesTheSerialResults) {
    // Threads share each plan, on several lengths at once, each thread in
    // its own order: short lengths run in the thread's own workspace, which
    // grows and is reused across plans; 65536 and the chirp length 20011
    // need more than a thread keeps and contend for the plan's (one borrows
    // it, the others take their own). Run this under ThreadSanitizer too.
    const int lengths[] = {4096, 1000, 997, 30720, 65536, 20011, 256};
    // Plans, inputs and expected results are complete before the first thread starts and are only
    // read afterwards. Growing these vectors while threads run would move the elements under them.
    std::vector<Fft_Plan> plans;
    std::vector<Signal> inputs, expected;
    for (int n : lengths) {
        plans.push_back(Plan_For(n));
        inputs.push_back(Random_Signal(n, 3 * n));
        expected.push_back(Split(plans.back(), inputs.back(), Fft_Direction::Forward));
    }
    // Sized up front, so each thread appends only to its own results[t] and no lock is needed.
    std::vector<std::vector<Signal>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < inputs.size(); ++i) {
                    // Each thread starts at a different offset: thread 3 begins with 30720. With
                    // seven lengths thread 7 wraps round to the order of thread 0, but uses the
                    // other layout.
                    const size_t which = (i + t) % inputs.size();
                    const Signal y = t % 2 == 0 ? Split(plans[which], inputs[which], Fft_Direction::Forward)
                                                : Interleaved(plans[which], inputs[which], Fft_Direction::Forward);
                    // Only the last round is kept, in the thread's own visiting order. The check
                    // after the joins therefore looks up the expected result with the same (i + t)
                    // % size.
                    if (round == 19) results[t].push_back(y);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_TRUE(Same_Bits(results[t][i], expected[(i + t) % inputs.size()])) << t;
        }
    }
}

TEST(FastFft, WithoutRoomForAWorkspaceAShortTransformFailsAndChangesNothing) {
    // A thread's first short transform takes the thread's workspace; with
    // memory gone it reports Memory and leaves the values as they were,
    // and succeeds once memory is back. A long plan's first caller runs in
    // the plan's own block and needs no memory.
    const Fft_Plan short_plan = Plan_For(4096), long_plan = Plan_For(65536);
    const Signal x = Random_Signal(4096, 3), y = Random_Signal(65536, 4);
    const Signal x_forward = Interleaved(short_plan, x, Fft_Direction::Forward);
    const Signal y_forward = Interleaved(long_plan, y, Fft_Direction::Forward);
    // The copies are made before the failure hook is set, so the transforms are what runs while
    // allocation fails.
    Signal a = x, b = y, c = x;
    Error short_error, long_error, again_error;
    // A new thread is essential: this one has already run the short plan above and may hold a
    // workspace, in which case the call would need no memory and could not fail.
    std::thread([&] {
        ::oskel::allocation_failure_hook = [](size_t) { return true; };
        short_error = short_plan.Execute(a, Fft_Direction::Forward);
        long_error = long_plan.Execute(b, Fft_Direction::Forward);
        ::oskel::allocation_failure_hook = nullptr;
        again_error = short_plan.Execute(c, Fft_Direction::Forward);
    }).join();
    EXPECT_EQ(short_error.kind, Error_Kind::Memory);
    EXPECT_EQ(a, x);
    EXPECT_FALSE(long_error) << long_error.message;
    EXPECT_TRUE(Same_Bits(b, y_forward));
    EXPECT_FALSE(again_error) << again_error.message;
    EXPECT_TRUE(Same_Bits(c, x_forward));
}

TEST(FastFft, LongTransformsGiveTheSameBitsOnAnyThreadCount) {
    // From 2^18 a mixed-radix length splits its groups over threads, and a
    // chirp length from about 2^17 its inner transform and point-wise steps.
    for (int n : {262144, 307200, 150001}) {
        const Fft_Plan plan = Plan_For(n);
        const Signal x = Random_Signal(n, 17 * n);
        // The references run without a pool. Forward is taken interleaved and inverse split, so
        // both layouts are also compared with pooled runs.
        const Signal forward = Interleaved(plan, x, Fft_Direction::Forward);
        const Signal inverse = Split(plan, x, Fft_Direction::Inverse);
        for (int32_t threads : {2, 3, 8}) {
            Worker_Pool pool(threads);
            EXPECT_TRUE(Same_Bits(Interleaved(plan, x, Fft_Direction::Forward, &pool), forward)) << n << " " << threads;
            EXPECT_TRUE(Same_Bits(Split(plan, x, Fft_Direction::Inverse, &pool), inverse)) << n << " " << threads;
            Signal through_cache = x;
            // This route takes its plan from the cache and a thread count instead of a pool. It
            // must still give the bits of the separately built plan.
            ASSERT_FALSE(Fft(through_cache, Fft_Direction::Forward, threads));
            EXPECT_TRUE(Same_Bits(through_cache, forward)) << n << " " << threads;
        }
    }
    Release_Fft_Plans();
}

TEST(FftPlanCache, KeepsPlansWithinItsBudgetAndReleasesThem) {
    // Earlier tests may have left plans in the shared cache, and the counts below hold only from
    // an empty start.
    Release_Fft_Plans();
    EXPECT_EQ(Fft_Cache_State().plans, 0);
    EXPECT_EQ(Fft_Cache_State().bytes, 0u);
    std::shared_ptr<const Fft_Plan> first, again;
    ASSERT_FALSE(Cached_Fft_Plan(1000, &first));
    ASSERT_FALSE(Cached_Fft_Plan(1000, &again));
    EXPECT_EQ(first.get(), again.get()) << "one length, one kept plan";
    for (int n = 100; n < 112; ++n) {
        Signal x = Random_Signal(n, n);
        ASSERT_FALSE(Fft(x, Fft_Direction::Forward));
        // Fft overwrote x, so the input is generated again from the same seed.
        EXPECT_LT(Relative_Rms(x, Direct_Dft(Random_Signal(n, n), true)), 1e-15) << n;
    }
    // The plan for 1000 plus the twelve lengths 100 to 111.
    EXPECT_EQ(Fft_Cache_State().plans, 13);
    // Each lookup in the lambda hits a kept plan and adds nothing, so it does not matter which
    // argument of EXPECT_EQ is evaluated first.
    EXPECT_EQ(Fft_Cache_State().bytes, [] {
        size_t sum = 0;
        for (int n : {1000, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}) {
            std::shared_ptr<const Fft_Plan> p;
            EXPECT_FALSE(Cached_Fft_Plan(n, &p));
            sum += p->bytes();
        }
        return sum;
    }());

    // A held plan outlives the release.
    Release_Fft_Plans();
    EXPECT_EQ(Fft_Cache_State().plans, 0);
    EXPECT_EQ(Fft_Cache_State().bytes, 0u);
    Signal x = Random_Signal(1000, 4);
    ASSERT_FALSE(first->Execute(x, Fft_Direction::Forward));
    EXPECT_LT(Relative_Rms(x, Direct_Dft(Random_Signal(1000, 4), true)), 1e-15);
}

TEST(FftPlanCache, APlanOverTheBudgetIsNotKeptAndLongOnesMakeRoom) {
    Release_Fft_Plans();
    // A prime near 2^21 goes through the chirp method over 2^22 points:
    // its plan holds far more than the budget.
    std::shared_ptr<const Fft_Plan> huge;
    // The caller still gets a working plan; the cache merely does not keep a reference to it.
    ASSERT_FALSE(Cached_Fft_Plan(2097143, &huge));
    EXPECT_GT(huge->bytes(), FFT_CACHE_BUDGET);
    EXPECT_EQ(Fft_Cache_State().plans, 0);
    huge.reset();
    // Plans of about 16 n bytes each: the oldest go first, the total stays
    // within the budget, the newest is kept.
    const int64_t lengths[] = {1 << 22, 1 << 21, 1536000, 1 << 20, 1 << 22};
    for (int64_t n : lengths) {
        std::shared_ptr<const Fft_Plan> plan;
        ASSERT_FALSE(Cached_Fft_Plan(n, &plan));
        // At 16 n bytes the first three plans take about 64, 32 and 23 MiB. Adding 16 for 2^20
        // pushes out the 64 and leaves about 71; the second 2^22 then pushes out the 32 and leaves
        // about 103.
        EXPECT_LE(Fft_Cache_State().bytes, FFT_CACHE_BUDGET) << n;
        std::shared_ptr<const Fft_Plan> again;
        ASSERT_FALSE(Cached_Fft_Plan(n, &again));
        // plan is still held here, so its address cannot have been reused. Equal pointers
        // therefore prove that the newest plan was kept and not built afresh.
        EXPECT_EQ(plan.get(), again.get()) << n;
    }
    // 2^22 went to make room for 2^20, 2^21 for 2^22 again.
    EXPECT_EQ(Fft_Cache_State().plans, 3);
    Release_Fft_Plans();
    EXPECT_EQ(Fft_Cache_State().bytes, 0u);
}

}  // namespace
}  // namespace oskel::api
