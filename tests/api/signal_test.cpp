// The signal routines and real blocks of the in-memory API, as the tool and
// the Python module reach them.
#include "oskel/signal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "oskel/real_block.hpp"

namespace {

using oskel::api::Pn_Generator_Of;

TEST(SignalApi, PnGeneratorsAreMaximalLengthAndOnlyForTheirOrders) {
    // A maximal-length register of order r repeats after 2^r - 1 bits and
    // holds 2^(r-1) ones in each period (2^(r-1) - 1 when its output is
    // inverted, as order 15's is).
    struct Case {
        int32_t order;
        bool inverted;
    };
    for (const auto [order, inverted] : {Case{7, false}, Case{9, false}, Case{11, false}, Case{15, true}}) {
        const oskel::api::Pn_Generator generate = Pn_Generator_Of(order);
        ASSERT_NE(generate, nullptr) << order;
        const int32_t period = (1 << order) - 1;
        std::vector<int32_t> bits(2 * static_cast<size_t>(period));
        int32_t state = period;
        ASSERT_EQ(generate(2 * period, &state, bits.data()), 0) << order;
        int32_t ones = 0;
        for (int32_t k = 0; k < period; ++k) {
            ASSERT_EQ(bits[k], bits[k + period]) << order << " at " << k;
            ones += bits[k];
        }
        EXPECT_EQ(ones, (1 << (order - 1)) - (inverted ? 1 : 0)) << order;
        EXPECT_EQ(generate(5, &state, bits.data()), 1) << order;
    }
    for (const int32_t order : {19, 20, 23}) EXPECT_NE(Pn_Generator_Of(order), nullptr) << order;
    for (const int32_t order : {0, 1, 8, 16, 24, -7}) EXPECT_EQ(Pn_Generator_Of(order), nullptr) << order;
}

TEST(SignalApi, RealBlocksReportSizesThatOverflow) {
    oskel::api::Real_Block block;
    ASSERT_TRUE(block.Allocate(1000, 2));
    EXPECT_EQ(block.size(), 2000u);
    block.get()[1999] = 1.0;
    // A failed allocation leaves the block empty.
    const size_t most = std::numeric_limits<size_t>::max();
    EXPECT_FALSE(block.Allocate(most / 2 + 1, 2));
    EXPECT_EQ(block.get(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_FALSE(block.Allocate(most / 8 + 1));
    ASSERT_TRUE(block.Allocate(0));
    EXPECT_NE(block.get(), nullptr);
}

}  // namespace
