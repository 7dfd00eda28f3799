// The two ways of planning a real transform give the same bins: FFTW's own,
// and a complex transform of half the points split into the real input's.

#include "dsp/fftw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace skedtone::dsp {
namespace {

// Sizes: the period's at 12 kHz, the search's, a half transform of odd
// length, the least that is halved, and an odd size (never halved).
TEST(RealTransform, SeldomUsedGivesTheBinsOfTheOftenUsed)
{
    for (const int size : {180000, 3840, 1926, 4, 481}) {
        SCOPED_TRACE(size);
        RealTransform often(size, TransformUse::Often);
        RealTransform seldom(size, TransformUse::Seldom);
        std::mt19937 random(static_cast<unsigned>(size));
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        for (int i = 0; i < size; ++i) {
            // Noise and a tone, so that no bin is all rounding.
            const float x = gauss(random) + 3.0f * static_cast<float>(std::cos(0.37 * i));
            often.in[static_cast<std::size_t>(i)] = x;
            seldom.in[static_cast<std::size_t>(i)] = x;
        }
        // Twice, as a decoder executes it again on the same buffers.
        for (int run = 0; run < 2; ++run) {
            often.execute();
            seldom.execute();
            double worst = 0.0;
            for (int k = 0; k <= size / 2; ++k) {
                const std::complex<double> a(often.out[k][0], often.out[k][1]);
                const std::complex<double> b(seldom.out[k][0], seldom.out[k][1]);
                worst = std::max(worst, std::abs(a - b));
            }
            // Rounding: a few units in the last place of a bin's typical
            // size, sqrt(size).
            EXPECT_LT(worst, 1e-5 * std::sqrt(static_cast<double>(size)) * std::log2(static_cast<double>(size)));
            EXPECT_EQ(seldom.out[0][1], 0.0f);
            if (size % 2 == 0) {
                EXPECT_EQ(seldom.out[size / 2][1], 0.0f);
            }
        }
    }
}

}  // namespace
}  // namespace skedtone::dsp
