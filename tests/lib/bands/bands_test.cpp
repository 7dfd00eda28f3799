/*
 * Checks that typed text becomes an exact frequency, or a dial with mode and band, and is refused
 * with an empty optional otherwise. A bare number may keep a fraction of a hertz, while a dial
 * must be whole hertz, whether it comes as text or as a double.
 */
#include "bands/bands.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <optional>

namespace skedtone {
namespace {

// Frequencies and rates as rtl_sdr users type them, exact to the hertz.
TEST(Dials, ReadHertzAsTheSdrWorldTypesThem)
{
    struct Case {
        const char* text;
        // Compared exactly, without tolerance: 1.0000001M must give the very double written as
        // 1'000'000.1.
        std::optional<double> hz;
    } cases[] = {
        {"14077500", 14'077'500.0},
        {"14.0775M", 14'077'500.0},
        {"14.0775000M", 14'077'500.0},
        {"2.4M", 2'400'000.0},
        {"240k", 240'000.0},
        {"240K", 240'000.0},
        {"0.24M", 240'000.0},
        {".5M", 500'000.0},
        {"1.2G", 1'200'000'000.0},
        {"144.174M", 144'174'000.0},
        {"48000", 48'000.0},
        {"2400000.5", 2'400'000.5},
        {"1.0000001M", 1'000'000.1},
        {"", std::nullopt},
        {"M", std::nullopt},
        {".", std::nullopt},
        {"0", std::nullopt},
        {"0.0M", std::nullopt},
        {"-14M", std::nullopt},
        {"14,0775M", std::nullopt},
        {"14.07.75M", std::nullopt},
        {"14m", std::nullopt},
        {"14 M", std::nullopt},
        {"1e6", std::nullopt},
        {"9999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hz_of_text(c.text), c.hz) << c.text;
    }
}

TEST(Dials, ReadADialAndItsMode)
{
    const std::optional<Dial> ft8 = dial_of_text("14074000:ft8");
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(ft8);
    EXPECT_EQ(ft8->hz, 14'074'000);
    EXPECT_EQ(ft8->mode, &FT8_MODE);
    EXPECT_EQ(ft8->band, "20m");
    const std::optional<Dial> ft4 = dial_of_text("7.0475M:FT4");
    ASSERT_TRUE(ft4);
    EXPECT_EQ(ft4->hz, 7'047'500);
    EXPECT_EQ(ft4->mode, &FT4_MODE);
    // A frequency in no known band is still a valid dial; only its band name stays empty.
    const std::optional<Dial> outside = dial_of_text("12000000:ft8");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->band, "");
    EXPECT_TRUE(dial_of_text("999999999999:ft8"));
    // 14074000.5 is a valid frequency but no dial, and 1000000000001 is one hertz past the limit.
    for (const char* bad : {"14074000", "14074000:", ":ft8", "14074000:ft2", "14074000.5:ft8", "abc:ft8",
                            "1000000000001:ft8", "1.5G:ft8x"}) {
        EXPECT_FALSE(dial_of_text(bad)) << bad;
    }
    // The programs' --dial: the same rule for a number.
    EXPECT_EQ(dial_hz(14'074'000.0), 14'074'000);
    EXPECT_EQ(dial_hz(1e12), 1'000'000'000'000);
    // A double holds 1e12 + 1 exactly, so this probes the first whole hertz beyond the limit
    // accepted above.
    const double bad_dials[] = {0.0, -14074000.0, 14074000.5, 1e12 + 1.0, NAN, INFINITY};
    for (const double bad : bad_dials) EXPECT_FALSE(dial_hz(bad)) << bad;
}

}  // namespace
}  // namespace skedtone
