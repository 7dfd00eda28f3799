// The decoder on receive periods built the way skedtone-sim builds them.

#include "channel/channel.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "decoder/decoder.hpp"
#include "decoder/soft_decisions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace skedtone {
namespace {

constexpr double NOISE = 0.02;

struct Station {
    const char* message;
    double frequency;
    double dt;
    double snr;
};

std::vector<float> period_of(const Mode& mode, const std::vector<Station>& stations, std::uint64_t seed)
{
    std::vector<float> period(period_sample_count(mode, RECEIVE_RATE), 0.0f);
    NoiseSource source;
    start_noise(source, seed);
    add_gaussian_noise(source, period, NOISE);
    std::vector<float> scratch(place_scratch_size(mode, RECEIVE_RATE));
    for (const Station& s : stations) {
        Payload77 payload;
        EXPECT_EQ(encode_message_text(payload, s.message), PackResult::Packed) << s.message;
        EXPECT_EQ(place_transmission(period, payload, mode, s.frequency, s.dt, s.snr, NOISE, RECEIVE_RATE, scratch),
                  PlaceResult::Ok);
    }
    return period;
}

const Decode* find(const std::vector<Decode>& decodes, const char* text)
{
    for (const Decode& d : decodes) {
        if (std::strcmp(d.text.data(), text) == 0) return &d;
    }
    return nullptr;
}

// Soft decisions from tone amplitudes: each bit's sign is that of the Gray
// value of the strongest tone, and the spread is normalized.
TEST(Demodulation, SoftDecisionsFollowTheGrayMapAndAreNormalized)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const std::span<const std::uint8_t> gray = frame_gray_map(mode->id);
        const int bits = frame_bits_per_symbol(mode->id);
        std::vector<float> amplitudes(static_cast<std::size_t>(mode->tone_count * mode->tone_levels), 1.0f);
        std::vector<int> values;
        for (int p = 0, data = 0; p < mode->tone_count; ++p) {
            if (frame_sync_tone(mode->id, p) >= 0) continue;
            const int value = (data++ * 5 + 3) % mode->tone_levels;
            values.push_back(value);
            amplitudes[static_cast<std::size_t>(p * mode->tone_levels + gray[static_cast<std::size_t>(value)])] = 3.0f;
        }
        std::array<float, LDPC_CODEWORD_BITS> llr{};
        decoder::make_symbol_llrs(*mode, amplitudes, 2.0f, llr);
        double squares = 0.0;
        for (std::size_t i = 0; i < llr.size(); ++i) {
            const int value = values[i / static_cast<std::size_t>(bits)];
            const int bit = (value >> (bits - 1 - static_cast<int>(i % static_cast<std::size_t>(bits)))) & 1;
            EXPECT_EQ(llr[i] < 0.0f, bit == 1) << "bit " << i;
            squares += llr[i] * llr[i];
        }
        EXPECT_NEAR(std::sqrt(squares / static_cast<double>(llr.size())), 2.0, 0.01);
    }
}

// Round trips at a few SNRs, with fixed seeds; looser than the benchmark,
// which measures the rates over many periods.
TEST(Decoder, DecodesSimulatedPeriodsOfBothModes)
{
    struct Case {
        const Mode& mode;
        double snr;
    };
    for (const Case& c : {Case{FT8_MODE, -8.0}, Case{FT8_MODE, -16.0}, Case{FT4_MODE, -6.0}, Case{FT4_MODE, -12.0}}) {
        SCOPED_TRACE(std::string(c.mode.name) + " at " + std::to_string(c.snr) + " dB");
        const std::vector<Station> stations = {
            {"CQ Q1ABC FN42", 612.5, 0.2, c.snr},
            {"Q9XYZ Q1ABC -15", 1433.0, -0.1, c.snr},
            {"<Q9XYZ> QJ4/Q1ABC RR73", 2291.7, 0.4, c.snr},
        };
        const auto decodes = decode_period(period_of(c.mode, stations, 11), c.mode, DecodeOptions{});
        ASSERT_EQ(decodes.size(), 3u);
        const char* received[] = {"CQ Q1ABC FN42", "Q9XYZ Q1ABC -15", "<...> QJ4/Q1ABC RR73"};
        for (std::size_t i = 0; i < 3; ++i) {
            const Decode& d = decodes[i];  // sorted by frequency
            EXPECT_STREQ(d.text.data(), received[i]);
            EXPECT_NEAR(d.frequency, stations[i].frequency, 1.5);
            EXPECT_NEAR(d.dt, stations[i].dt, 0.05);
            EXPECT_NEAR(d.snr, c.snr, 3.0);
            EXPECT_EQ(d.tones.size(), static_cast<std::size_t>(c.mode.tone_count));
        }
    }
}

// Anywhere in time and frequency: early, late, cut by the period's start,
// between the bins.
TEST(Decoder, FindsSignalsAtAnyOffset)
{
    const std::vector<Station> stations = {
        {"CQ Q1ABC FN42", 203.3, -1.9, -10.0},
        {"Q1ABC Q9XYZ R-10", 977.77, 2.4, -10.0},
        {"TNX ALL 73 GL", 1704.2, -0.73, -10.0},
        {"CQ DX Q2DEF JN58", 2950.6, 1.05, -10.0},
    };
    const auto decodes = decode_period(period_of(FT8_MODE, stations, 5), FT8_MODE, DecodeOptions{});
    for (const Station& s : stations) {
        const Decode* d = find(decodes, s.message);
        ASSERT_NE(d, nullptr) << s.message;
        EXPECT_NEAR(d->frequency, s.frequency, 1.0) << s.message;
        EXPECT_NEAR(d->dt, s.dt, 0.03) << s.message;
    }
    EXPECT_EQ(decodes.size(), stations.size());

    // --low and --high bound the search.
    DecodeOptions narrow;
    narrow.low = 900.0f;
    narrow.high = 1800.0f;
    const auto bounded = decode_period(period_of(FT8_MODE, stations, 5), FT8_MODE, narrow);
    ASSERT_EQ(bounded.size(), 2u);
    EXPECT_STREQ(bounded[0].text.data(), "Q1ABC Q9XYZ R-10");
}

// A weak signal 30 Hz from a strong one decodes once the strong one is
// subtracted.
TEST(Decoder, SubtractionUncoversAWeakSignalBesideAStrongOne)
{
    const std::vector<Station> stations = {
        {"CQ Q1ABC FN42", 1500.0, 0.1, 10.0},
        {"Q9XYZ Q1ABC R-12", 1530.0, 0.3, -12.0},
    };
    const auto decodes = decode_period(period_of(FT8_MODE, stations, 3), FT8_MODE, DecodeOptions{});
    const Decode* weak = find(decodes, "Q9XYZ Q1ABC R-12");
    ASSERT_NE(weak, nullptr);
    EXPECT_GT(weak->pass, 1) << "found only after the strong signal was taken out";
    ASSERT_NE(find(decodes, "CQ Q1ABC FN42"), nullptr);
    EXPECT_EQ(decodes.size(), 2u);
}

TEST(Decoder, FindsNothingInNoiseOrSilence)
{
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        EXPECT_TRUE(decode_period(period_of(FT8_MODE, {}, seed), FT8_MODE, DecodeOptions{}).empty()) << seed;
        EXPECT_TRUE(decode_period(period_of(FT4_MODE, {}, seed), FT4_MODE, DecodeOptions{}).empty()) << seed;
    }
    EXPECT_TRUE(decode_period(std::vector<float>(), FT8_MODE, DecodeOptions{}).empty());
    EXPECT_TRUE(decode_period(std::vector<float>(1000, 0.0f), FT4_MODE, DecodeOptions{}).empty());
}

}  // namespace
}  // namespace skedtone
