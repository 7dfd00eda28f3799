/*
 * Feeds synthetic complex tones to the channelizer and checks the audio it makes for each dial:
 * frequency, level, timing, sideband rejection, separation and independence from block size. Input
 * comes from tone, and channelize takes it through make, push for each block and then finish, so
 * the buffers are complete only after finish. The audio is then compared sample by sample or
 * measured with rms away from its ends. The last tests call the channelizer directly to pin down
 * what it refuses and where a segment still fits the stream.
 */
#include "skim/channelizer.hpp"

#include "mode/mode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace skedtone {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// A complex tone at `rf` Hz in a stream centred on `center`, amplitude
// `level`, its phase `phase` at the first sample.
std::vector<IqSample> tone(double rate, RadioHz center, double rf, double seconds, double level = 0.5,
                           double phase = 0.3)
{
    std::vector<IqSample> iq(static_cast<std::size_t>(rate * seconds));
    const double step = (rf - static_cast<double>(center)) / rate;
    for (std::size_t g = 0; g < iq.size(); ++g) {
        // The turn is computed afresh from g and cut to its fraction, so rounding does not pile up
        // and the angle stays small. At 48000 samples per second and 1500 Hz above the centre,
        // step is 1/32: sample 40 has turned 1.25 times, kept as 0.25. An rf below the centre
        // gives a negative step, and the tone turns the other way.
        const double turn = std::fmod(step * static_cast<double>(g), 1.0);
        iq[g] = static_cast<IqSample>(std::polar(level, TWO_PI * turn + phase));
    }
    return iq;
}

// Every push adds to the same buffers, one for each dial in the order of dials, so the result is
// the audio of the whole stream. The last block is cut to what is left: 48000 samples in blocks of
// 10007 make four full ones and one of 7972.
std::vector<std::vector<float>> channelize(double rate, RadioHz center, const std::vector<RadioHz>& dials,
                                           const std::vector<IqSample>& iq, std::size_t block = 10007)
{
    std::unique_ptr<Channelizer> channelizer;
    std::string error;
    EXPECT_EQ(Channelizer::make(rate, center, dials, channelizer, error), ChannelizerResult::Ok) << error;
    std::vector<std::vector<float>> audio(dials.size());
    for (std::size_t at = 0; at < iq.size(); at += block) {
        const std::span<const IqSample> part(iq.data() + at, std::min(block, iq.size() - at));
        EXPECT_EQ(channelizer->push(part, audio), ChannelizerResult::Ok);
    }
    // The filters still hold audio when the input ends; without this call the tail would be
    // missing and the length checks would fail.
    EXPECT_EQ(channelizer->finish(audio), ChannelizerResult::Ok);
    return audio;
}

// Summed in double, so that thousands of small squares keep their precision. A tone of amplitude A
// gives about A / sqrt(2) over many cycles. The span must not be empty, as the mean divides by its
// size.
double rms(std::span<const float> samples)
{
    double sum = 0.0;
    for (const float x : samples) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// One carrier to be heard: the stream's rate in samples per second, its centre and the dial in Hz,
// and how far the carrier lies above the dial.
struct ToneCase {
    double rate;
    RadioHz center;
    RadioHz dial;
    double audio_hz;
};

class ChannelizerTone : public testing::TestWithParam<ToneCase> {};

// A carrier `audio_hz` above the dial comes out as that audio, at the level
// it had, sample for sample where the input put it: a delay of one sample
// at 12 kHz would be off by 45 degrees at 1500 Hz.
TEST_P(ChannelizerTone, IsHeardAtItsAudioFrequencyAndTime)
{
    const ToneCase c = GetParam();
    const double seconds = 1.0;
    const std::vector<IqSample> iq =
        tone(c.rate, c.center, static_cast<double>(c.dial) + c.audio_hz, seconds, 0.5, 0.3);
    const std::vector<std::vector<float>> audio = channelize(c.rate, c.center, {c.dial}, iq);
    ASSERT_EQ(audio[0].size(), static_cast<std::size_t>(seconds * RECEIVE_RATE));
    double worst = 0.0;
    // Away from the ends, where the filters see the tone begin and stop.
    for (std::size_t n = 600; n + 600 < audio[0].size(); ++n) {
        // The tone starts at phase 0.3 on input sample 0 and is expected at that phase on output
        // sample 0, so a constant delay shows up as an error. The 600 samples skipped at each end
        // are 50 ms.
        const double expected = 0.5 * std::cos(TWO_PI * c.audio_hz * static_cast<double>(n) / RECEIVE_RATE + 0.3);
        worst = std::max(worst, std::abs(audio[0][n] - expected));
    }
    // Since worst is the largest miss, one bad sample is enough to fail. The limit is a thousandth
    // of the tone's level, or 60 dB below it.
    EXPECT_LT(worst, 0.5e-3);
}

// The dials lie at, above and below the centre, so the shift is tried both ways. Most rates are
// whole multiples of 12 kHz, but 2048000 is 170 2/3 times it, which calls for a fractional change
// of rate.
INSTANTIATE_TEST_SUITE_P(Rates, ChannelizerTone,
                         testing::Values(ToneCase{48'000, 14'074'000, 14'074'000, 1500.0},
                                         ToneCase{96'000, 14'077'500, 14'074'000, 200.0},
                                         ToneCase{240'000, 14'077'500, 14'080'000, 3100.0},
                                         ToneCase{240'000, 14'077'500, 14'074'000, 1234.5},
                                         ToneCase{2'048'000, 14'100'000, 14'074'000, 700.0},
                                         ToneCase{2'400'000, 14'000'000, 14'074'000, 2900.0},
                                         ToneCase{2'400'000, 7'100'000, 7'047'500, 450.0}),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                             const ToneCase& c = info.param;
                             // Test names must be unique and hold no dot, so the audio frequency
                             // is written in tenths of a hertz: 1234.5 becomes 12345Tenths.
                             return "At" + std::to_string(static_cast<long>(c.rate)) + "Dial" + std::to_string(c.dial) +
                                    "Audio" + std::to_string(static_cast<int>(c.audio_hz * 10)) + "Tenths";
                         });

// What lies below the dial is the other sideband: an upper-sideband
// receiver does not hear it, nor does a segment, anywhere the decoder
// looks.
TEST(Channelizer, RejectsTheLowerSideband)
{
    const double rate = 240'000;
    const RadioHz center = 14'077'500;
    const RadioHz dial = 14'074'000;
    for (const double below : {200.0, 500.0, 1500.0, 2900.0, 6000.0, 20000.0}) {
        const std::vector<std::vector<float>> audio =
            channelize(rate, center, {dial}, tone(rate, center, static_cast<double>(dial) - below, 0.5, 1.0));
        // Half a second gives 6000 samples, and 1000 are dropped at each end. Heard in full, a
        // tone of level 1.0 would read about -3 dB, so the limit asks for some 82 dB of rejection.
        const std::span<const float> middle = std::span(audio[0]).subspan(1000, 4000);
        EXPECT_LT(20.0 * std::log10(rms(middle)), -85.0) << below << " Hz below the dial";
    }
}

// Segments side by side each hear their own tone alone, and every segment
// gets the same number of samples.
TEST(Channelizer, KeepsSegmentsApart)
{
    const double rate = 240'000;
    const RadioHz center = 14'077'500;
    const std::vector<RadioHz> dials = {14'074'000, 14'080'000, 14'020'000};
    std::vector<IqSample> iq = tone(rate, center, 14'074'000 + 1000.0, 0.5, 0.3);
    const std::vector<IqSample> other = tone(rate, center, 14'080'000 + 2000.0, 0.5, 0.3);
    // Both tones share one stream. The second lies 8 kHz above the first dial and the first 5 kHz
    // below the second dial, so each is foreign to the other's segment.
    for (std::size_t g = 0; g < iq.size(); ++g) iq[g] += other[g];
    const std::vector<std::vector<float>> audio = channelize(rate, center, dials, iq);
    for (const auto& segment : audio) ASSERT_EQ(segment.size(), audio[0].size());
    const auto middle = [&](std::size_t i) { return std::span<const float>(audio[i]).subspan(1000, 4000); };
    EXPECT_NEAR(rms(middle(0)), 0.3 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(rms(middle(1)), 0.3 / std::sqrt(2.0), 1e-3);
    // No tone lies near the third dial, so what is measured here is leakage, held more than 86 dB
    // below the 0.212 of the other two.
    EXPECT_LT(rms(middle(2)), 1e-5);
}

// However the stream is cut into blocks, the audio is the same.
TEST(Channelizer, GivesTheSameAudioForAnyBlocks)
{
    const double rate = 96'000;
    const RadioHz center = 14'077'500;
    const std::vector<IqSample> iq = tone(rate, center, 14'074'000 + 1777.0, 0.7);
    const auto whole = channelize(rate, center, {14'074'000}, iq, iq.size());
    // The 67200 input samples go in singly, in 999s, and as 65536 followed by 1664. Equality is
    // exact, so state carried from one push to the next must not change even the rounding.
    for (const std::size_t block : {1UL, 999UL, 65536UL}) {
        const auto cut = channelize(rate, center, {14'074'000}, iq, block);
        ASSERT_EQ(cut[0].size(), whole[0].size());
        for (std::size_t n = 0; n < whole[0].size(); ++n) ASSERT_EQ(cut[0][n], whole[0][n]) << block << ", sample " << n;
    }
}

TEST(Channelizer, RefusesWhatItCannotChannelize)
{
    struct Case {
        double rate;
        RadioHz center;
        std::vector<RadioHz> dials;
        ChannelizerResult result;
    };
    // The rates lie just outside the accepted range, and NaN must be caught as well. In the last
    // case the first dial fits, yet one dial outside the stream refuses the whole set.
    const std::vector<Case> cases = {
        {47'999, 14'074'000, {14'074'000}, ChannelizerResult::BadRate},
        {10'000'001, 14'074'000, {14'074'000}, ChannelizerResult::BadRate},
        {std::nan(""), 14'074'000, {14'074'000}, ChannelizerResult::BadRate},
        {240'000, 14'077'500, {}, ChannelizerResult::NoSegments},
        // 3 kHz above 14.074 MHz is past the edge of 48 kHz centred 24 kHz below.
        {48'000, 14'050'000, {14'074'000}, ChannelizerResult::OutsideStream},
        {240'000, 14'077'500, {14'074'000, 7'074'000}, ChannelizerResult::OutsideStream},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Channelizer> channelizer;
        std::string error;
        EXPECT_EQ(Channelizer::make(c.rate, c.center, c.dials, channelizer, error), c.result) << c.rate;
        // A refusal leaves the pointer null and gives a reason in error; callers can rely on both.
        EXPECT_EQ(channelizer, nullptr);
        EXPECT_FALSE(error.empty());
    }
    std::unique_ptr<Channelizer> channelizer;
    std::string error;
    const std::vector<RadioHz> dials = {14'074'000, 14'080'000};
    ASSERT_EQ(Channelizer::make(240'000, 14'077'500, dials, channelizer, error), ChannelizerResult::Ok);
    // Two dials need two buffers. With just one, push and finish must both report it rather than
    // write past the end.
    std::vector<std::vector<float>> one(1);
    const std::vector<IqSample> iq(100);
    EXPECT_EQ(channelizer->push(iq, one), ChannelizerResult::BadBuffers);
    EXPECT_EQ(channelizer->finish(one), ChannelizerResult::BadBuffers);
}

TEST(Channelizer, SegmentInStreamIsTheDialsPassband)
{
    // Half of 48 kHz is 24 kHz, so a dial exactly on the lower edge still fits. At the top the
    // passband's 3 kHz must fit as well: 21000 + 3000 is just the edge, and 1 Hz more is out.
    EXPECT_TRUE(segment_in_stream(48'000, 14'074'000, 14'074'000 - 24'000));
    EXPECT_FALSE(segment_in_stream(48'000, 14'074'000, 14'074'000 - 24'001));
    EXPECT_TRUE(segment_in_stream(48'000, 14'074'000, 14'074'000 + 21'000));
    EXPECT_FALSE(segment_in_stream(48'000, 14'074'000, 14'074'000 + 21'001));
}

}  // namespace
}  // namespace skedtone
