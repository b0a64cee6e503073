/*
 * Covers the rounding that turns a host's float into an option index, and the parameter table's
 * contents as a host sees them. The expected defaults are in host units, such as 80 for a blur of
 * 0.8, and their order is the parameter index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "params/ParamTable.h"

namespace corvane {
namespace {

// 0.5 must give 1, which rounding to even would not. 3e9 does not fit in 32 bits, so the limit has
// to apply before the conversion to an integer.
TEST(NearestOptionIndex, RoundsHalfAwayFromZeroThenLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        int32_t count;
        int32_t expected;
    } cases[] = {
        {0.0f, 3, 0},   {0.49f, 3, 0},  {0.5f, 3, 1},  {1.5f, 3, 2},    {2.5f, 3, 2},     {7.0f, 4, 3},
        {-0.7f, 4, 0},  {-0.4f, 4, 0},  {9.0f, 10, 9}, {1e30f, 10, 9},  {-1e30f, 10, 0},  {inf, 4, 3},
        {-inf, 4, 0},   {nan, 4, 0},    {-nan, 10, 0}, {3e9f, 3, 2},    {-3e9f, 3, 0},    {1.0f, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearestOptionIndex(c.value, c.count), c.expected) << "value " << c.value << " count " << c.count;
}

TEST(ParamTable, DefaultsAndOptionCountsMatchTheHostView) {
    ParamValues values;
    LoadParamDefaults(values);
    const float expected[kNumTableParams] = {0, 80, 100, 100, 0, 0, 0, 0, 1, 0, 0, 0, 25, 50, 1};
    for (int i = 0; i < kNumTableParams; ++i) EXPECT_EQ(values[i], expected[i]) << "index " << i;

    EXPECT_EQ(GetParamTable().size(), 15u);
    EXPECT_EQ(GetParamDescriptor(kParamBgScaleMode).options.size(), 3u);
    EXPECT_EQ(GetParamDescriptor(kParamAnimType).options.size(), 10u);
    EXPECT_EQ(GetParamDescriptor(kParamAnimEase).options.size(), 4u);
    EXPECT_EQ(&GetParamTable(), &GetParamTable()) << "the table is built once";
}

}  // namespace
}  // namespace corvane
