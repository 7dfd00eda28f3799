// From the period to a frame's position: a noise-free transmission placed
// at a known frequency and start, measured again.

#include "channel/channel.hpp"
#include "coding/tones.hpp"
#include "decoder/baseband.hpp"
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace skedtone {
namespace {

// A noise-free transmission placed at a known frequency and start, and its
// baseband around it.
struct PlacedFrame {
    decoder::Geometry g{};
    double frequency = 1234.56;
    double start = 0.0;  // the frame's first baseband sample, fractional
    double center = 0.0;
    std::vector<decoder::Complex> z{};
    ToneSequence tones{};
};

PlacedFrame placed_frame(const Mode& mode)
{
    PlacedFrame f{decoder::geometry_of(mode)};
    const decoder::Geometry& g = f.g;
    Payload77 payload;
    EXPECT_EQ(encode_message_text(payload, "Q9XYZ Q1ABC R-12"), PackResult::Packed);
    const double dt = 0.37;
    std::vector<float> period(g.period, 0.0f);
    std::vector<float> scratch(place_scratch_size(mode, RECEIVE_RATE));
    EXPECT_EQ(place_transmission(period, payload, mode, f.frequency, dt, 0.0, 0.02, RECEIVE_RATE, scratch),
              PlaceResult::Ok);
    make_tones(mode.id, payload, f.tones);
    decoder::RealTransform whole(static_cast<int>(g.period));
    decoder::InverseTransform inverse(static_cast<int>(g.baseband));
    f.z = decoder::baseband_of(decoder::spectrum_of(period, g, whole), g, f.frequency - 3.0, inverse, f.center);
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    f.start = static_cast<double>(first_sample(dt, RECEIVE_RATE)) / samples_per_baseband;
    return f;
}

// Before a frame is decoded, its sync tones and every data symbol's
// strongest tone take it back from as far as the mode's steps reach, to
// within half a step of its frequency and a sample of its start (their power
// peaks half a sample after it, between two starts).
TEST(Baseband, EverySymbolPlacesAFrameAgainBeforeItIsDecoded)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const PlacedFrame f = placed_frame(*mode);
        const decoder::DecoderParameters& p = *f.g.parameters;
        const double step = f.g.spacing / p.strongest_divisions;
        for (const int direction : {-1, 1}) {
            SCOPED_TRACE(direction);
            decoder::Refinement from;
            from.begin = std::llround(f.start) + direction * p.strongest_shift;
            from.start = f.start + direction * p.strongest_shift;
            from.offset = f.frequency - f.center + direction * p.strongest_steps * step;
            const decoder::Refinement refined = decoder::refine_on_strongest(f.z, f.g, from);
            EXPECT_NEAR(f.center + refined.offset, f.frequency, 0.5 * step);
            EXPECT_NEAR(refined.start, f.start, 1.0);
            EXPECT_EQ(refined.begin - from.begin, std::llround(refined.start - from.start));
        }
    }
}

// Once a frame is decoded, its known tones place it again even where the
// sync symbols left it an eighth of a symbol and a fifth of the spacing
// away, as soft decisions measured over the whole frame decode it there.
TEST(Baseband, KnownTonesPlaceAFrameFarFromWhereItsSyncPutIt)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const PlacedFrame f = placed_frame(*mode);
        decoder::Refinement from;
        from.begin = std::llround(f.start) + f.g.baseband_symbol / 8;
        from.offset = f.frequency - f.center - 0.2 * f.g.spacing;
        const decoder::Refinement refined = decoder::refine_on_tones(
            f.z, f.g, from, std::span(f.tones).first(static_cast<std::size_t>(f.g.count)));
        EXPECT_NEAR(f.center + refined.offset, f.frequency, 0.01 * f.g.spacing);
        EXPECT_NEAR(refined.start, f.start, 0.5);
    }
}

// A frame drifting 4 Hz per period, noise-free: turned back by each of
// FT8's drift rates, its sync tones and every data symbol's strongest tone
// hold the most power at that rate; clearly more than without a drift or
// turned the wrong way, barely more (2%) than at 2 Hz per period, which is
// why the last chance tries every rate after the measured one.
TEST(Baseband, TheWholeFrameMeasuresADrift)
{
    const decoder::Geometry g = decoder::geometry_of(FT8_MODE);
    Payload77 payload;
    ASSERT_EQ(encode_message_text(payload, "Q9XYZ Q1ABC R-12"), PackResult::Packed);
    ToneSequence tones{};
    make_tones(FT8_MODE.id, payload, tones);
    Propagation propagation;
    propagation.drift = 4.0;
    NoiseSource unused;
    start_noise(unused, 1);
    const double frequency = 1234.56;
    const double dt = 0.37;
    std::vector<float> period(g.period, 0.0f);
    ASSERT_EQ(place_propagated_signal(period, first_sample(dt, RECEIVE_RATE),
                                      std::span(tones).first(static_cast<std::size_t>(g.count)), FT8_MODE,
                                      static_cast<float>(frequency), 0.02f, RECEIVE_RATE, propagation, unused),
              PlaceResult::Ok);
    decoder::RealTransform whole(static_cast<int>(g.period));
    decoder::InverseTransform inverse(static_cast<int>(g.baseband));
    double center = 0.0;
    const std::vector<decoder::Complex> z =
        decoder::baseband_of(decoder::spectrum_of(period, g, whole), g, frequency - 3.0, inverse, center);
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    const std::int64_t begin = std::llround(static_cast<double>(first_sample(dt, RECEIVE_RATE)) / samples_per_baseband);
    std::vector<decoder::Complex> scratch;
    const auto power_at = [&](double drift) {
        return decoder::drifted_strongest_power(z, g, begin, frequency - center, drift, scratch);
    };
    const double at_drift = power_at(4.0);
    for (const double other : {-4.0, -2.0, 0.0, 2.0}) {
        SCOPED_TRACE(other);
        EXPECT_GT(at_drift, (other <= 0.0 ? 1.05 : 1.0) * power_at(other));
    }
}

}  // namespace
}  // namespace skedtone
