// The audio round trip: what skedtone renders reads back as the tones the
// coder built and the message that was sent.

#include "inspect/audio.hpp"

#include "coding/coding.hpp"
#include "message/message.hpp"
#include "support/process.hpp"
#include "synth/gfsk.hpp"

#include <gtest/gtest.h>

#include <random>

namespace skedtone::inspect {
namespace {

std::vector<std::int16_t> render_pcm(std::span<const std::uint8_t> tones, float frequency, const Mode& mode)
{
    std::vector<std::int16_t> pcm;
    stream_gfsk_waveform(tones, frequency, mode.bandwidth_time, mode.symbol_period, SAMPLE_RATE,
                         [&](std::span<const float> block) {
                             for (const float sample : block) pcm.push_back(to_pcm(sample));
                             return true;
                         });
    return pcm;
}

std::vector<std::uint8_t> tones_for(const Payload77& payload, const Mode& mode)
{
    ToneSequence tones{};
    if (mode.tone_count == FT4_TONE_COUNT) {
        make_ft4_tones(payload, tones);
    } else {
        make_ft8_tones(payload, std::span(tones).first<FT8_TONE_COUNT>());
    }
    return {tones.begin(), tones.begin() + mode.tone_count};
}

TEST(AudioRoundTrip, RandomPayloadsReadBackInBothModesAcrossTheBand)
{
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> band(MIN_FREQUENCY, MAX_FREQUENCY);
    for (int round = 0; round < 24; ++round) {
        Payload77 payload;
        for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
        // Any bits, but of a message type that can be unpacked.
        const std::uint8_t types[] = {0x00, 0x08, 0x10, 0x20};
        payload[8] &= round % 4 == 0 ? 0xFE : 0xFF;
        payload[9] = static_cast<std::uint8_t>((payload[9] & 0xC0) | types[round % 4]);
        if (round % 4 == 0) payload[9] &= 0x3F;

        const Mode& mode = round % 2 == 0 ? FT8_MODE : FT4_MODE;
        const float frequency = round == 0 ? MIN_FREQUENCY : round == 1 ? MAX_FREQUENCY : band(random);
        const auto tones = tones_for(payload, mode);
        const AudioReading reading = read_transmission(render_pcm(tones, frequency, mode), frequency, mode);
        SCOPED_TRACE(std::string(mode.name) + " at " + std::to_string(frequency) + " Hz, round " + std::to_string(round));
        ASSERT_EQ(reading.error, "");
        EXPECT_EQ(reading.tones, tones);
        EXPECT_EQ(reading.payload, payload);
        MessageText text;
        ASSERT_EQ(unpack_message(payload, text), 0);
        EXPECT_EQ(reading.received, text.data());
    }
}

TEST(AudioRoundTrip, SkedtoneOutputReadsBackAsTheMessageSent)
{
    struct Case {
        const char* message;
        const char* frequency;
        bool ft4;
        const char* received;
    };
    const Case cases[] = {
        {"CQ Q1ABC FN42", "1500", false, "CQ Q1ABC FN42"},
        {"Q1ABC Q9XYZ R-10", "200", true, "Q1ABC Q9XYZ R-10"},
        {"<Q9XYZ> QJ4/Q1ABC RR73", "2500", false, "<...> QJ4/Q1ABC RR73"},
        {"TNX ALL 73 GL", "987.65", true, "TNX ALL 73 GL"},
        {"Q1ABC/P Q9XYZ +05", "2222", false, "Q1ABC/P Q9XYZ +05"},
    };
    for (const auto& tc : cases) {
        std::vector<std::string> args = {tc.message, tc.frequency};
        if (tc.ft4) args.push_back("-ft4");
        const auto run = testing::run_program(SKEDTONE_PATH, args);
        ASSERT_EQ(run.status, 0) << tc.message;
        const auto pcm = testing::samples_of(run.out);
        const Mode& mode = tc.ft4 ? FT4_MODE : FT8_MODE;
        const AudioReading reading = read_transmission(pcm, read_frequency(tc.frequency), mode);
        EXPECT_EQ(reading.error, "") << tc.message;
        EXPECT_EQ(reading.received, tc.received) << tc.message;

        Payload77 payload;
        ASSERT_EQ(encode_message_text(payload, tc.message), 0);
        EXPECT_EQ(reading.tones, tones_for(payload, mode)) << tc.message;
    }
}

TEST(AudioRoundTrip, RefusesWhatIsNoCleanTransmission)
{
    Payload77 payload{};
    encode_message_text(payload, "CQ Q1ABC FN42");
    const auto tones = tones_for(payload, FT8_MODE);
    const auto pcm = render_pcm(tones, 1500.0f, FT8_MODE);

    // A wrong base frequency: no clean tone at all.
    EXPECT_NE(read_transmission(pcm, 2000.0f, FT8_MODE).error.find("no clean tone"), std::string::npos);
    // Too short to hold a transmission.
    EXPECT_NE(read_transmission(std::vector<std::int16_t>(pcm.begin(), pcm.end() - 1), 1500.0f, FT8_MODE)
                  .error.find("not one FT8 transmission long"),
              std::string::npos);
    // Silence.
    EXPECT_NE(read_transmission(std::vector<std::int16_t>(pcm.size()), 1500.0f, FT8_MODE).error, "");

    // A sync tone changed: every tone is clean, but the frame is not there.
    auto no_sync = tones;
    no_sync[37] = static_cast<std::uint8_t>((no_sync[37] + 1) % 8);
    EXPECT_NE(read_transmission(render_pcm(no_sync, 1500.0f, FT8_MODE), 1500.0f, FT8_MODE).error.find("sync"),
              std::string::npos);

    // One data tone changed: sync holds, the parity check fails.
    auto broken = tones;
    broken[20] = static_cast<std::uint8_t>((broken[20] + 1) % 8);
    EXPECT_NE(read_transmission(render_pcm(broken, 1500.0f, FT8_MODE), 1500.0f, FT8_MODE).error.find("parity"),
              std::string::npos);
}

}  // namespace
}  // namespace skedtone::inspect
