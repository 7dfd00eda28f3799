// From the period to a frame's position: a noise-free transmission placed
// at a known frequency and start, measured again.

#include "channel/channel.hpp"
#include "coding/tones.hpp"
#include "decoder/baseband.hpp"
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace skedtone {
namespace {

// Once a frame is decoded, its known tones place it again even where the
// sync symbols left it an eighth of a symbol and a fifth of the spacing
// away, as soft decisions measured over the whole frame decode it there.
TEST(Baseband, KnownTonesPlaceAFrameFarFromWhereItsSyncPutIt)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        Payload77 payload;
        ASSERT_EQ(encode_message_text(payload, "Q9XYZ Q1ABC R-12"), PackResult::Packed);
        const double frequency = 1234.56;
        const double dt = 0.37;
        std::vector<float> period(g.period, 0.0f);
        std::vector<float> scratch(place_scratch_size(*mode, RECEIVE_RATE));
        ASSERT_EQ(place_transmission(period, payload, *mode, frequency, dt, 0.0, 0.02, RECEIVE_RATE, scratch),
                  PlaceResult::Ok);
        ToneSequence tones{};
        make_tones(mode->id, payload, tones);

        decoder::RealTransform whole(static_cast<int>(g.period));
        decoder::InverseTransform inverse(static_cast<int>(g.baseband));
        double center = 0.0;
        const std::vector<decoder::Complex> z =
            decoder::baseband_of(decoder::spectrum_of(period, g, whole), g, frequency - 3.0, inverse, center);
        const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
        const double start = static_cast<double>(first_sample(dt, RECEIVE_RATE)) / samples_per_baseband;

        decoder::Refinement from;
        from.begin = std::llround(start) + g.baseband_symbol / 8;
        from.offset = frequency - center - 0.2 * g.spacing;
        const decoder::Refinement refined = decoder::refine_on_tones(
            z, g, from, std::span(tones).first(static_cast<std::size_t>(g.count)));
        EXPECT_NEAR(center + refined.offset, frequency, 0.01 * g.spacing);
        EXPECT_NEAR(refined.start, start, 0.5);
    }
}

}  // namespace
}  // namespace skedtone
