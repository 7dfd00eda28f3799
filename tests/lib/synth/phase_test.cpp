// The phase wrap that replaces fmodf in the renderer's inner loop.

#include "synth/phase.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace skedtone {
namespace {

TEST(PhaseWrap, EqualsFmodfOverEveryFloatAPhaseStepCanReach)
{
    // From 2π up to 2π plus the largest step of either mode's top tone at
    // 2500 Hz (FT4: tone 3, 2562.5 Hz), with room to spare; below 2π both
    // sides give x itself.
    const float largest_step = static_cast<float>(2.0 * std::numbers::pi * 2600.0 / 48000.0);
    const float end = TWO_PI_FLOAT + largest_step;
    long checked = 0;
    for (float x = TWO_PI_FLOAT; x <= end; x = std::nextafter(x, INFINITY), ++checked) {
        ASSERT_EQ(wrap_phase(x), fmodf(x, TWO_PI_FLOAT)) << x;
    }
    EXPECT_GT(checked, 500000);
    EXPECT_LT(checked, 1000000);
    for (float x = 0.0f; x < TWO_PI_FLOAT; x += 0.001f) {
        ASSERT_EQ(wrap_phase(x), fmodf(x, TWO_PI_FLOAT)) << x;
    }
}

}  // namespace
}  // namespace skedtone
