// Taking a decoded signal out of the period: the frequency measured again
// where the decode's own measure missed.

#include "channel/channel.hpp"
#include "coding/tones.hpp"
#include "decoder/subtraction.hpp"
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace skedtone {
namespace {

// A decode placed a quarter of the spacing and more off, as a neighbour in
// a busy FT4 band pulled one (5.4 Hz): the subtraction finds the signal's
// frequency and takes it out, the fitted amplitude that of the signal.
TEST(Subtraction, FindsTheFrequencyADecodeMissedByAQuarterOfTheSpacing)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        constexpr double NOISE = 0.02;
        constexpr double SNR = -10.0;
        const double frequency = 1962.8;
        std::vector<float> period(g.period, 0.0f);
        NoiseSource noise;
        start_noise(noise, 7);
        add_gaussian_noise(noise, period, NOISE);
        Decode decode;
        ASSERT_EQ(encode_message_text(decode.payload, "CQ Q9XYZ GG87"), PackResult::Packed);
        std::vector<float> scratch(place_scratch_size(*mode, RECEIVE_RATE));
        ASSERT_EQ(place_transmission(period, decode.payload, *mode, frequency, 0.3, SNR, NOISE, RECEIVE_RATE, scratch),
                  PlaceResult::Ok);
        decode.frequency = frequency - 0.26 * g.spacing;
        decode.first_sample = first_sample(0.3, RECEIVE_RATE);
        decode.drift = 0.0;

        decoder::SubtractionScratch memory;
        const decoder::SubtractionFit fit = decoder::subtract(period, g, decode, NOISE * NOISE, memory);
        EXPECT_NEAR(fit.frequency, frequency, 0.05);
        const double amplitude = signal_amplitude(SNR, NOISE, RECEIVE_RATE);
        // The rendering's power is half its amplitude squared.
        EXPECT_NEAR(10.0 * std::log10(fit.amplitude_squared / (amplitude * amplitude)), 0.0, 0.5);
    }
}

}  // namespace
}  // namespace skedtone
