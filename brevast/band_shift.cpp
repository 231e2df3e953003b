#include "brevast/band_shift.h"

#include <algorithm>
#include <numbers>

#include "brevast/exact_sine_cosine.h"
#include "support/range_runner.h"

namespace oskel {

namespace {

double Angular_Step(double f, double fs) { return 2.0 * std::numbers::pi * f / fs; }

// Each sample's angle comes from its own index, so ranges of samples can
// go to a runner's threads with every value unchanged.
constexpr int64_t kMinRange = 32768;

constexpr int64_t kBlock = 256;

// The cosines and sines of the angles w k of samples k in [start, start +
// count), count <= kBlock: std::cos and std::sin of them bit for bit
// (Sine_Cosine).
void Angles_Of(double w, int64_t start, int64_t count, double* cosines, double* sines) {
    double angles[kBlock];
    for (int64_t j = 0; j < count; ++j) angles[j] = w * static_cast<double>(start + j);
    Sine_Cosine(count, angles, sines, cosines);
}

// Calls turn(k, cos theta, sin theta) for each sample k of [begin, end),
// theta = w k, a block of samples at a time.
template <typename Turn>
void For_Each_Angle(double w, int64_t begin, int64_t end, Turn turn) {
    double cosines[kBlock], sines[kBlock];
    for (int64_t start = begin; start < end; start += kBlock) {
        const int64_t count = std::min(kBlock, end - start);
        Angles_Of(w, start, count, cosines, sines);
        for (int64_t j = 0; j < count; ++j) turn(start + j, cosines[j], sines[j]);
    }
}

}  // namespace

int32_t Shift_Frequency(int32_t n, double* i_values, double* q_values, double f, double fs, Range_Runner* runner) {
    const double w = Angular_Step(f, fs);
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
        For_Each_Angle(w, begin, end, [&](int64_t k, double u, double v) { Turn(u, v, &i_values[k], &q_values[k]); });
    });
    return 0;
}

int32_t Shift_Frequency_Keeping(int32_t n, double* i_values, double* q_values, double f, double fs, double* cos_kept,
                                double* sin_kept, Range_Runner* runner) {
    const double w = Angular_Step(f, fs);
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
        For_Each_Angle(w, begin, end, [&](int64_t k, double u, double v) {
            cos_kept[k] = u;
            sin_kept[k] = v;
            Turn(u, v, &i_values[k], &q_values[k]);
        });
    });
    return 0;
}

int32_t Keep_Shift_Angles(int32_t n, double f, double fs, double* cos_kept, double* sin_kept, Range_Runner* runner) {
    Parallel_For(runner, n, kMinRange,
                 [&](int64_t begin, int64_t end) { Keep_Shift_Angles_Of(begin, end - begin, f, fs, cos_kept, sin_kept); });
    return 0;
}

void Keep_Shift_Angles_Of(int64_t first, int64_t count, double f, double fs, double* cos_kept, double* sin_kept) {
    const double w = Angular_Step(f, fs);
    for (int64_t start = first; start < first + count; start += kBlock) {
        Angles_Of(w, start, std::min(kBlock, first + count - start), cos_kept + start, sin_kept + start);
    }
}

int32_t Shift_Frequency_Back(int32_t n, double* i_values, double* q_values, const double* cos_kept,
                             const double* sin_kept, Range_Runner* runner) {
    // With u = cos(-theta) = cos theta and v = sin(-theta) = -sin theta,
    // I u - Q v = I u + Q sin theta and Q u + I v = Q u - I sin theta,
    // exactly.
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) {
            Turn_Back(cos_kept[k], sin_kept[k], &i_values[k], &q_values[k]);
        }
    });
    return 0;
}

int32_t Convert_To_IF(int32_t n, double* i_values, double* q_values, double f, double fs, Range_Runner* runner) {
    const double w = Angular_Step(f, fs);
    Parallel_For(runner, n, kMinRange, [&](int64_t begin, int64_t end) {
        For_Each_Angle(w, begin, end, [&](int64_t k, double u, double v) {
            i_values[k] = i_values[k] * u - q_values[k] * v;
            q_values[k] = 0.0;
        });
    });
    return 0;
}

}  // namespace oskel
