/*
 * Runs Combine_Carrier over a sine and a cosine frame of n samples and checks its status codes,
 * its cyclic delay and its phase turn. The fixture gives a test fresh arrays, but the calls inside
 * the test share the accumulators, so their order matters.
 */
#include "signal_library/carrier_combination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace oskel {
namespace {

class CombineCarrierFrame : public ::testing::Test {
protected:
    static constexpr int n = CARRIER_FRAME_LENGTH;
    std::vector<double> in_i = std::vector<double>(n), in_q = std::vector<double>(n);
    std::vector<double> acc_i = std::vector<double>(n, 0.0), acc_q = std::vector<double>(n, 0.0);
    void SetUp() override {
        for (int k = 0; k < n; ++k) {
            in_i[k] = std::sin(0.001 * k) + 0.5;
            in_q[k] = std::cos(0.0007 * k);
        }
    }
};

TEST_F(CombineCarrierFrame, CombineCarrierDelaysAndShifts) {
    ASSERT_EQ(Combine_Carrier(n, in_i.data(), in_q.data(), 0, 0, acc_i.data(), acc_q.data()), 0);
    EXPECT_EQ(acc_i[12345], in_i[12345]);
    EXPECT_EQ(Combine_Carrier(n, in_i.data(), in_q.data(), 0, 1, acc_i.data(), acc_q.data()), 4);
    EXPECT_EQ(Combine_Carrier(n, in_i.data(), in_q.data(), 2, 0, acc_i.data(), acc_q.data()), 4);
    EXPECT_EQ(Combine_Carrier(n, in_i.data(), in_q.data(), 4, 1, acc_i.data(), acc_q.data()), 2);
    EXPECT_EQ(Combine_Carrier(n, in_i.data(), in_q.data(), 1, 4, acc_i.data(), acc_q.data()), 3);
    EXPECT_EQ(Combine_Carrier(n + 1, in_i.data(), in_q.data(), 1, 1, acc_i.data(), acc_q.data()), 1);

    // The first call left the input in these arrays; they go back to zero so that the results
    // below can be compared with the shifted input alone.
    std::fill(acc_i.begin(), acc_i.end(), 0.0);
    std::fill(acc_q.begin(), acc_q.end(), 0.0);
    ASSERT_EQ(Combine_Carrier(n, in_i.data(), in_q.data(), 1, 1, acc_i.data(), acc_q.data()), 0);
    const double step = 6.283185307179586 * 5e6 / 153.6e6;
    for (int k : {0, 1, 307200, 307201, 1000000, n - 1}) {
        // The delay is cyclic: k = 307201 reads input 1, while k = 0 wraps round to input n -
        // 307200. The phasor follows the output index k, not m.
        const int m = (k - 307200 + n) % n;
        const std::complex<double> expected = std::complex<double>(in_i[m], in_q[m]) * std::polar(1.0, step * k);
        EXPECT_NEAR(acc_i[k], expected.real(), 1e-8) << k;
        EXPECT_NEAR(acc_q[k], expected.imag(), 1e-8) << k;
    }
    EXPECT_EQ(acc_i[0], in_i[n - 307200]) << "index 0 uses the phasor 1";
}

}  // namespace
}  // namespace oskel
