// The modes' timing, the length of a transmission and the PCM conversion.

#include "synth/transmission.hpp"
#include "synth/pcm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace skedtone {
namespace {

// The tone counts follow from each row: 606720 / 7680 = 79 for FT8 and 241920 / 2304 = 105 for
// FT4.
TEST(Mode, TransmissionLengthIsTonesTimesSamplesPerSymbol)
{
    struct Case {
        // A reference, so that &c.mode below is the address of the mode object itself; a copied
        // Mode would fail the pointer comparison with find_mode.
        const Mode& mode;
        int samples_per_symbol;
        int samples;
    };
    for (const Case& c : {Case{FT8_MODE, 7680, 606720}, Case{FT4_MODE, 2304, 241920}}) {
        EXPECT_EQ(samples_per_symbol(c.mode), c.samples_per_symbol) << c.mode.name;
        EXPECT_EQ(transmission_sample_count(c.mode), c.samples) << c.mode.name;
        // The same count as tones x period x 48000 + 0.5 in single precision,
        // the way the summary line has always counted it.
        const float seconds = static_cast<float>(c.mode.tone_count) * c.mode.symbol_period;
        const float rounded = seconds * static_cast<float>(SAMPLE_RATE) + 0.5f;
        EXPECT_EQ(static_cast<int>(rounded), c.samples) << c.mode.name;
        EXPECT_EQ(find_mode(c.mode.id), &c.mode);
    }
    EXPECT_EQ(find_mode(static_cast<ModeId>(2)), nullptr);
}

TEST(Pcm, ClampsScalesAndTruncatesEveryFloat)
{
    const float max = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Scaling is by 32000 and cuts toward zero: 0.99999 x 32000 = 31999.68 gives 31999, where
    // rounding would give 32000. Infinities clamp like large finite values, but NaN of either sign
    // must come out as 0.
    const std::pair<float, std::int16_t> cases[] = {
        {0.0f, 0},          {-0.0f, 0},         {1.0f, 32000},      {-1.0f, -32000},   {1.5f, 32000},
        {-7.0f, -32000},    {0.5f, 16000},      {0.99999f, 31999},  {-0.99999f, -31999}, {1.0f / 32000.0f, 1},
        {tiny, 0},          {max, 32000},       {-max, -32000},     {INFINITY, 32000},  {-INFINITY, -32000},
        {NAN, 0},           {-NAN, 0},
    };
    for (const auto& [sample, pcm] : cases) {
        EXPECT_EQ(to_pcm(sample), pcm) << sample;
    }
}

// The block conversion against to_pcm sample by sample: within full scale,
// and with one sample outside at every position of a vector and of the tail.
TEST(Pcm, BlockConversionMatchesToPcm)
{
    // 37 is no multiple of 4, 8 or 16, so a vector loop of such a width leaves a tail to convert
    // (2 x 16 + 5).
    std::vector<float> samples(37);
    std::uint32_t state = 5;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        // Read as signed and divided by 2^31, the fixed sequence spreads over -1 to 1 and stays
        // within full scale.
        sample = static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
    }
    samples[0] = 1.0f;
    samples[1] = -1.0f;
    samples[2] = -0.0f;
    const auto check = [](const std::vector<float>& input, const char* what) {
        std::vector<std::uint8_t> bytes(2 * input.size());
        ASSERT_EQ(write_pcm16le(input, bytes), bytes.size()) << what;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const auto expected = static_cast<std::uint16_t>(to_pcm(input[i]));
            ASSERT_EQ(bytes[2 * i] | bytes[2 * i + 1] << 8, expected) << what << ", sample " << i;
        }
    };
    check(samples, "within full scale");
    // 1.0000001f is the first float above 1, the narrowest way to be outside.
    for (const float outside : {1.0000001f, -1.5f, NAN, INFINITY, -INFINITY, 3e38f}) {
        for (std::size_t position = 0; position < samples.size(); ++position) {
            std::vector<float> input = samples;
            input[position] = outside;
            check(input, "one sample outside");
        }
    }
}

TEST(Pcm, WritesLittleEndianPairsOrNothing)
{
    const std::vector<float> samples = {0.0f, 1.0f, -1.0f, 0.25f};
    std::vector<std::uint8_t> bytes(9, 0xEE);
    ASSERT_EQ(write_pcm16le(samples, bytes), 8u);
    // 32000 is 0x7D00, -32000 is 0x8300 and 8000 is 0x1F40, low byte first. The ninth byte must
    // keep its 0xEE: nothing is written past the samples.
    const std::vector<std::uint8_t> expected = {0x00, 0x00, 0x00, 0x7D, 0x00, 0x83, 0x40, 0x1F, 0xEE};
    EXPECT_EQ(bytes, expected);
    // One byte short of the 8 needed: not even the three samples that would fit are written.
    std::vector<std::uint8_t> short_bytes(7, 0xEE);
    EXPECT_EQ(write_pcm16le(samples, short_bytes), 0u);
    EXPECT_EQ(short_bytes, std::vector<std::uint8_t>(7, 0xEE));
}

}  // namespace
}  // namespace skedtone
