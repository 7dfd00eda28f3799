// Taking a decoded signal out of the period: the frequency measured again
// where the decode's own measure missed.

#include "channel/channel.hpp"
#include "coding/tones.hpp"
#include "decoder/subtraction.hpp"
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace skedtone {
namespace {

// A decode at the signal's frequency, or placed a quarter of the spacing
// and more off, as a neighbour in a busy FT4 band pulled one (5.4 Hz): the
// subtraction finds the signal's frequency, not an alias of it half the
// spacing away (fits over two symbols alias there), and takes it out, the
// fitted amplitude that of the signal. So too for a steady FT4 signal
// decoded at a drift rate it does not have, as the last chance tries a few.
TEST(Subtraction, FindsTheSignalsFrequencyNotAnAlias)
{
    struct Case {
        const Mode& mode;
        double snr;
        double off;    // of the spacing
        double drift;  // Hz per period, the decode's; the signal is steady
    };
    const std::vector<Case> cases = {
        {FT8_MODE, -10.0, 0.26, 0.0}, {FT8_MODE, -10.0, -0.26, 0.0}, {FT8_MODE, -18.0, 0.0, 0.0},
        {FT4_MODE, -10.0, 0.26, 0.0}, {FT4_MODE, -10.0, -0.26, 0.0}, {FT4_MODE, -14.0, 0.0, 0.0},
        {FT4_MODE, -14.0, 0.0, 4.0},  {FT4_MODE, -14.0, 0.1, -2.0},
    };
    for (const Case& c : cases) {
        const decoder::Geometry g = decoder::geometry_of(c.mode);
        for (std::uint64_t seed = 7; seed < 23; ++seed) {
            SCOPED_TRACE(std::string(c.mode.name) + " at " + std::to_string(c.snr) + " dB, " + std::to_string(c.off) +
                         " of the spacing off, at " + std::to_string(c.drift) + " Hz per period, seed " +
                         std::to_string(seed));
            constexpr double NOISE = 0.02;
            const double frequency = 1962.8;
            std::vector<float> period(g.period, 0.0f);
            NoiseSource noise;
            start_noise(noise, seed);
            add_gaussian_noise(noise, period, NOISE);
            Decode decode;
            ASSERT_EQ(encode_message_text(decode.payload, "CQ Q9XYZ GG87"), PackResult::Packed);
            std::vector<float> scratch(place_scratch_size(c.mode, RECEIVE_RATE));
            ASSERT_EQ(place_transmission(period, decode.payload, c.mode, frequency, 0.3, c.snr, NOISE, RECEIVE_RATE, scratch),
                      PlaceResult::Ok);
            decode.frequency = frequency + c.off * g.spacing;
            decode.first_sample = first_sample(0.3, RECEIVE_RATE);
            decode.drift = c.drift;

            decoder::SubtractionScratch memory;
            const decoder::SubtractionFit fit = decoder::subtract(period, g, decode, NOISE * NOISE, memory);
            EXPECT_NEAR(fit.frequency, frequency, 0.05);
            const double amplitude = signal_amplitude(c.snr, NOISE, RECEIVE_RATE);
            EXPECT_NEAR(10.0 * std::log10(fit.amplitude_squared / (amplitude * amplitude)), 0.0, 1.0);
            EXPECT_EQ(fit.drift, 0.0);
        }
    }
}

}  // namespace
}  // namespace skedtone
