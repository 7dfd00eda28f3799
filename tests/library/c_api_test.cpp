// The C interface gives the same results as the C++ stages it wraps.

#include "library/skedtone.h"
#include "library/skedtone.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One payload feeds every stage: the text packed through the C call is turned into tones and
// samples in both modes, then unpacked to the text again. Each C result is held against fixed
// values or the C++ function given the same input, so a mismatch shows at the stage that causes
// it.
TEST(CInterface, PacksCodesRendersAndUnpacksLikeTheLibrary)
{
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES];
    ASSERT_EQ(skedtone_encode_message_text(payload, "CQ Q1ABC FN42"), 0);
    const skedtone::Payload77 expected = {0x00, 0x00, 0x00, 0x20, 0x56, 0xF1, 0xB4, 0x8A, 0x19, 0x88};
    EXPECT_EQ(std::memcmp(payload, expected.data(), expected.size()), 0);

    for (const skedtone_mode mode : {SKEDTONE_FT8, SKEDTONE_FT4}) {
        const skedtone::Mode& m = mode == SKEDTONE_FT4 ? skedtone::FT4_MODE : skedtone::FT8_MODE;
        // Sized for FT4, the longer sequence, plus one guard byte. The 0xEE fill exposes a write
        // past the mode's own tone count, which for FT8 would still land inside the array.
        uint8_t tones[SKEDTONE_FT4_TONE_COUNT + 1];
        std::memset(tones, 0xEE, sizeof tones);
        ASSERT_EQ(skedtone_make_tones(mode, payload, tones), m.tone_count);
        EXPECT_EQ(tones[m.tone_count], 0xEE);
        skedtone::ToneSequence reference{};
        if (mode == SKEDTONE_FT4) {
            skedtone::make_ft4_tones(expected, reference);
        } else {
            skedtone::make_ft8_tones(expected, std::span(reference).first<skedtone::FT8_TONE_COUNT>());
        }
        EXPECT_EQ(std::memcmp(tones, reference.data(), static_cast<std::size_t>(m.tone_count)), 0);

        const int count = skedtone_sample_count(mode);
        ASSERT_EQ(count, skedtone::transmission_sample_count(m));
        std::vector<float> samples(static_cast<std::size_t>(count));
        std::vector<float> library(samples.size());
        skedtone_render(mode, tones, 1234.5f, samples.data());
        skedtone::render_gfsk_waveform(std::span(reference).first(static_cast<std::size_t>(m.tone_count)), 1234.5f,
                                       m.bandwidth_time, m.symbol_period, skedtone::SAMPLE_RATE, library);
        EXPECT_EQ(std::memcmp(samples.data(), library.data(), samples.size() * sizeof(float)), 0);
    }

    char text[SKEDTONE_MESSAGE_TEXT_BYTES];
    ASSERT_EQ(skedtone_unpack_message(payload, text), 0);
    EXPECT_STREQ(text, "CQ Q1ABC FN42");
    // Full scale is 32000, and louder input is clamped to it. The fraction is dropped, not
    // rounded: -0.99999 * 32000 is about -31999.68 and gives -31999.
    EXPECT_EQ(skedtone_to_pcm(1.5f), 32000);
    EXPECT_EQ(skedtone_to_pcm(-0.99999f), -31999);
}

TEST(CInterface, RefusalLeavesThePayloadUntouched)
{
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES];
    // A known fill, so that bytes written before the text is refused would show.
    std::memset(payload, 0x5A, sizeof payload);
    EXPECT_EQ(skedtone_encode_message_text(payload, "hello"), 5);
    for (const uint8_t byte : payload) EXPECT_EQ(byte, 0x5A);
}

}  // namespace
