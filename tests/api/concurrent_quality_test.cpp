// The quality figures and the iterative reducer called from several
// threads at once give the results of one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "oskel/fft.hpp"
#include "oskel/iterative_reducer.hpp"
#include "oskel/quality.hpp"

namespace oskel::api {
namespace {

// Sample k is the pair i[k], q[k], so both vectors must have the same length.
struct Wave {
    std::vector<double> i, q;
};

// The generator is local and seeded by the caller, so the same seed and length rebuild the same
// wave within one build. Each step draws i before q from the one stream.
Wave Noise(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Wave w{std::vector<double>(n), std::vector<double>(n)};
    for (size_t k = 0; k < n; ++k) {
        w.i[k] = normal(rng);
        w.q[k] = normal(rng);
    }
    return w;
}

// An output near the input: scaled, with a little noise of its own.
Wave Distorted(const Wave& in, unsigned seed) {
    // The noise buffer doubles as the result. The seed must differ from the one that made the
    // input: with equal seeds the sum would be 0.9x + 0.05x = 0.95x, a pure scaling with no
    // independent noise.
    Wave noise = Noise(in.i.size(), seed);
    for (size_t k = 0; k < in.i.size(); ++k) {
        noise.i[k] = 0.9 * in.i[k] + 0.05 * noise.i[k];
        noise.q[k] = 0.9 * in.q[k] + 0.05 * noise.q[k];
    }
    return noise;
}

// Both worker threads read the same jobs through const references, so a job must not change once
// they start.
struct Job {
    Wave in, out;
    Quality_Options options;
    Iterative_Settings settings;
};

// One call of each, and what they gave.
struct Outcome {
    Quality quality;
    Iterative_Result reduced;
};

// Each call fills an Outcome of its own, so calls share only the const job. The checks are EXPECT,
// not ASSERT, because a fatal assertion needs a function returning void.
Outcome Run_Both(const Job& job) {
    Outcome o;
    const Error q = Measure_Quality(job.in.i, job.in.q, job.out.i, job.out.q, job.options, &o.quality);
    EXPECT_FALSE(q) << q.message;
    const Error r = Reduce_Papr_Iteratively(job.in.i, job.in.q, job.settings, &o.reduced);
    EXPECT_FALSE(r) << r.message;
    return o;
}

// Comparison is exact, with no tolerance, so a difference in the last bit fails. The length n only
// labels the failing job.
void Expect_Same(const Outcome& a, const Outcome& b, size_t n) {
    EXPECT_EQ(a.quality.evm.rms_percent, b.quality.evm.rms_percent) << n;
    EXPECT_EQ(a.quality.in_band_evm_percent, b.quality.in_band_evm_percent) << n;
    EXPECT_EQ(a.quality.worst_output_aclr_dbc, b.quality.worst_output_aclr_dbc) << n;
    EXPECT_EQ(a.quality.input_psd.density, b.quality.input_psd.density) << n;
    EXPECT_EQ(a.quality.output_psd.density, b.quality.output_psd.density) << n;
    // This must be fatal, since the loop below indexes b by a's channel count.
    ASSERT_EQ(a.quality.channels.size(), b.quality.channels.size());
    for (size_t c = 0; c < a.quality.channels.size(); ++c) {
        EXPECT_EQ(a.quality.channels[c].output_power_db, b.quality.channels[c].output_power_db) << n;
        EXPECT_EQ(a.quality.channels[c].flatness_db, b.quality.channels[c].flatness_db) << n;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(a.quality.channels[c].adjacent[k].output_dbc, b.quality.channels[c].adjacent[k].output_dbc) << n;
        }
    }
    EXPECT_EQ(a.reduced.clip.i, b.reduced.clip.i) << n;
    EXPECT_EQ(a.reduced.clip.q, b.reduced.clip.q) << n;
    EXPECT_EQ(a.reduced.papr_db, b.reduced.papr_db) << n;
    EXPECT_EQ(a.reduced.evm_percent, b.reduced.evm_percent) << n;
}

TEST(ConcurrentQuality, TwoThreadsGetTheResultsOfOne) {
    // Powers of two (whose spectra once shared the signal library's
    // radix-2 tables), a mixed-radix length and a prime one.
    std::vector<Job> jobs;
    for (size_t n : {1024u, 2048u, 1536u, 1999u}) {
        Job job;
        job.in = Noise(n, static_cast<unsigned>(n));
        job.out = Distorted(job.in, static_cast<unsigned>(n) + 1);
        job.options.sampling_freq = 1e6;
        job.options.channels = {{0.0, 2e5}};
        job.options.psd_segment = 256;
        job.settings.sampling_freq = 1e6;
        job.settings.channels = {{0.0, 2e5}};
        job.settings.iterations = 3;
        jobs.push_back(std::move(job));
    }
    std::vector<Outcome> expected;
    // The reference results are finished before any thread starts, so nothing runs beside them.
    for (const Job& job : jobs) expected.push_back(Run_Both(job));

    // Each thread runs every job, starting at a different one, while a
    // third keeps emptying the plan cache under them.
    constexpr int kRounds = 6;
    // Sized before the threads start and never resized; thread t appends only to got[t], so no
    // lock is needed.
    std::vector<std::vector<Outcome>> got(2);
    std::atomic<bool> running{true};
    std::thread releaser([&] {
        while (running.load()) {
            Release_Fft_Plans();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // With four jobs, thread 0 goes 0, 1, 2, 3 and thread 1 goes 1, 2, 3, 0.
                for (size_t j = 0; j < jobs.size(); ++j) got[t].push_back(Run_Both(jobs[(j + t) % jobs.size()]));
            }
        });
    }
    // Workers are joined first so the plan cache is being emptied until their last call. The flag
    // must be cleared before joining the releaser, or that join would never return.
    for (std::thread& thread : threads) thread.join();
    running.store(false);
    releaser.join();
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(got[t].size(), kRounds * jobs.size());
        for (size_t r = 0; r < got[t].size(); ++r) {
            // Undoes the rotated start: for t = 1 and r = 7, (7 % 4 + 1) % 4 = 0, the 1024-sample
            // job.
            const size_t j = (r % jobs.size() + t) % jobs.size();
            Expect_Same(got[t][r], expected[j], jobs[j].in.i.size());
        }
    }
}

}  // namespace
}  // namespace oskel::api
