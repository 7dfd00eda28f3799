// The kinds of soft decisions, on small tone matrices whose strongest
// tones carry known bits.

#include "channel/channel.hpp"
#include "coding/codeword.hpp"
#include "coding/tones.hpp"
#include "decoder/baseband.hpp"
#include "decoder/geometry.hpp"
#include "decoder/soft_decisions.hpp"
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace skedtone {
namespace {

// The Gray values a frame's data symbols carry in these tests, in order.
std::vector<int> test_values(const Mode& mode)
{
    std::vector<int> values;
    for (int p = 0, data = 0; p < mode.tone_count; ++p) {
        if (frame_sync_tone(mode.id, p) < 0) values.push_back((data++ * 5 + 3) % mode.tone_levels);
    }
    return values;
}

// Whether every soft decision has the sign of its bit (negative: 1).
::testing::AssertionResult signs_follow(const Mode& mode, const std::array<float, LDPC_CODEWORD_BITS>& llr)
{
    const std::vector<int> values = test_values(mode);
    const auto bits = static_cast<std::size_t>(frame_bits_per_symbol(mode.id));
    for (std::size_t i = 0; i < llr.size(); ++i) {
        const int value = values[i / bits];
        const int bit = (value >> (bits - 1 - i % bits)) & 1;
        if ((llr[i] < 0.0f) != (bit == 1)) return ::testing::AssertionFailure() << "bit " << i << ": " << llr[i];
    }
    return ::testing::AssertionSuccess();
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
        const std::vector<int> values = test_values(*mode);
        for (int p = 0, data = 0; p < mode->tone_count; ++p) {
            if (frame_sync_tone(mode->id, p) >= 0) continue;
            const int value = values[static_cast<std::size_t>(data++)];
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

// From powers over the noise: the signs as the Gray map gives them, the
// magnitude growing with the strongest tone's lead and clamped at 30.
TEST(SoftDecisions, FromPowersFollowTheGrayMapAndTheLead)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        const std::span<const std::uint8_t> gray = frame_gray_map(mode->id);
        const std::vector<int> values = test_values(*mode);
        std::array<float, LDPC_CODEWORD_BITS> weak{};
        std::array<float, LDPC_CODEWORD_BITS> strong{};
        for (const float lead : {2.0f, 200.0f}) {
            std::vector<float> power(static_cast<std::size_t>(mode->tone_count * mode->tone_levels), 1.0f);
            for (int p = 0, data = 0; p < mode->tone_count; ++p) {
                if (frame_sync_tone(mode->id, p) >= 0) continue;
                const int value = values[static_cast<std::size_t>(data++)];
                power[static_cast<std::size_t>(p * mode->tone_levels + gray[static_cast<std::size_t>(value)])] = 1.0f + lead;
            }
            decoder::make_power_llrs(g, power, 1.0f, lead < 10.0f ? weak : strong);
        }
        EXPECT_TRUE(signs_follow(*mode, weak));
        EXPECT_TRUE(signs_follow(*mode, strong));
        for (std::size_t i = 0; i < weak.size(); ++i) {
            EXPECT_LT(std::fabs(weak[i]), std::fabs(strong[i])) << "bit " << i;
            EXPECT_LE(std::fabs(strong[i]), 30.0f) << "bit " << i;
        }
    }
}

// A frame's tones: every tone of every symbol at `noise` with a phase of
// its own, the sent tone at `sent` with phase 0 in every symbol; then every
// tone turned as a frame is that starts between baseband samples (`slope`,
// radians per tone) and has its tone 0 `hz` above the frequency it is
// demodulated at, and drifts by `drift` Hz per period.
std::vector<decoder::Complex> frame_of(const decoder::Geometry& g, float noise, float sent, double slope, double hz,
                                      double drift = 0.0)
{
    const Mode& mode = *g.mode;
    const std::span<const std::uint8_t> gray = frame_gray_map(mode.id);
    const std::vector<int> values = test_values(mode);
    std::vector<decoder::Complex> tones(static_cast<std::size_t>(mode.tone_count * mode.tone_levels));
    for (std::size_t i = 0; i < tones.size(); ++i) tones[i] = std::polar(noise, 2.4f * static_cast<float>(i % 7) + 0.9f);
    const double symbol_seconds = g.baseband_symbol / g.baseband_rate;
    for (int p = 0, data = 0; p < mode.tone_count; ++p) {
        const int known = frame_sync_tone(mode.id, p);
        const int tone = known >= 0 ? known : gray[static_cast<std::size_t>(values[static_cast<std::size_t>(data++)])];
        tones[static_cast<std::size_t>(p * mode.tone_levels + tone)] = sent;
        for (int t = 0; t < mode.tone_levels; ++t) {
            // A drift of `drift` Hz per period about the frame's middle.
            const double from_middle = (p - 0.5 * (mode.tone_count - 1)) * symbol_seconds;
            const double bend = std::numbers::pi * drift / mode.receive_period * from_middle * from_middle;
            tones[static_cast<std::size_t>(p * mode.tone_levels + t)] *=
                std::polar(1.0f, static_cast<float>(slope * t + 2.0 * std::numbers::pi * hz * p * symbol_seconds + bend));
        }
    }
    return tones;
}

// Over three symbols and over the whole frame: a symbol whose own tone is
// too weak to tell is read from the phase it shares with the other symbols,
// which noise does not have; even when the frame's start turns the phase
// with the tone, and its frequency from symbol to symbol by more than a
// tenth of the spacing (FT8: 0.7 Hz, a third of a cycle over three symbols;
// FT4 2.5 Hz), on top of tone 0's own frequency (`offset`).
TEST(SoftDecisions, OverSeveralSymbolsAddTheSentTonesCoherently)
{
    struct Case {
        double slope, hz, offset, drift;
    };
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        const decoder::Geometry g = decoder::geometry_of(*mode);
        const double error = mode->id == ModeId::FT8 ? 0.7 : 2.5;
        std::vector<Case> cases = {{0.0, 0.0, 0.0, 0.0}, {2.0, error, 0.0, 0.0}, {-1.1, -error, 3.1, 0.0}};
        // FT8 drifts measurably: what the candidate's search leaves over, a
        // hertz per period, turns its phase by 8 radians at the frame's ends.
        if (mode->id == ModeId::FT8) cases.push_back({0.4, 0.3, 0.0, -1.0});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode->name) + " slope " + std::to_string(c.slope) + " error " + std::to_string(c.hz) +
                         " Hz, offset " + std::to_string(c.offset) + " Hz, drift " + std::to_string(c.drift));
            const std::vector<decoder::Complex> tones = frame_of(g, 1.0f, 1.5f, c.slope, c.hz + c.offset, c.drift);
            const decoder::AlignedFrame aligned = decoder::align_phases(g, tones, c.offset);
            std::array<float, LDPC_CODEWORD_BITS> llr{};
            decoder::make_triple_llrs(g, aligned, 4.0f, llr);
            EXPECT_TRUE(signs_follow(*mode, llr)) << "over three symbols";
            decoder::make_coherent_llrs(g, aligned, 4.0f, llr);
            EXPECT_TRUE(signs_follow(*mode, llr)) << "over the frame";
        }
    }
}

// In fading the sent tone's phase wanders over the frame, as no frequency
// or drift turns it (here three radians either way, and back, over the
// frame): the soft decisions over the whole frame lose it, while the local
// ones follow it from the neighbours, whose likely tones make the
// reference; so they read a symbol right even where another tone, out of
// that phase, is stronger than the sent one (every fourth data symbol here),
// which each symbol's powers alone cannot.
TEST(SoftDecisions, LocallyTheyFollowAPhaseThatWanders)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        std::vector<decoder::Complex> tones = frame_of(g, 1.0f, 1.5f, 0.0, 0.0);
        const std::span<const std::uint8_t> gray = frame_gray_map(mode->id);
        const std::vector<int> values = test_values(*mode);
        for (int p = 0, data = 0; p < mode->tone_count; ++p) {
            if (frame_sync_tone(mode->id, p) >= 0 || data++ % 4 != 1) continue;
            const int sent = gray[static_cast<std::size_t>(values[static_cast<std::size_t>(data - 1)])];
            const int other = (sent + 1) % mode->tone_levels;
            tones[static_cast<std::size_t>(p * mode->tone_levels + other)] = decoder::Complex(0.0f, 1.7f);
        }
        std::vector<float> powers(tones.size());
        for (std::size_t i = 0; i < tones.size(); ++i) powers[i] = std::norm(tones[i]);
        for (int p = 0; p < mode->tone_count; ++p) {
            const double wander = 3.0 * std::sin(2.0 * std::numbers::pi * p / mode->tone_count);
            for (int t = 0; t < mode->tone_levels; ++t) {
                tones[static_cast<std::size_t>(p * mode->tone_levels + t)] *= std::polar(1.0f, static_cast<float>(wander));
            }
        }
        const decoder::AlignedFrame aligned = decoder::align_phases(g, tones, 0.0);
        std::array<float, LDPC_CODEWORD_BITS> llr{};
        decoder::make_local_llrs(g, aligned, g.parameters->local_window, 4.0f, llr);
        EXPECT_TRUE(signs_follow(*mode, llr)) << "locally";

        decoder::make_coherent_llrs(g, aligned, 4.0f, llr);
        EXPECT_FALSE(signs_follow(*mode, llr)) << "the fixture must lose the whole frame's phase";
        decoder::make_power_llrs(g, powers, 1.0f, llr);
        EXPECT_FALSE(signs_follow(*mode, llr)) << "the fixture must mislead each symbol's powers";
    }
}

// Where fading turns the phase within a few symbols (here 1.5 radians
// either way four times over the frame, up to half a radian a symbol), the
// reference of three symbols either way has lost it, as have the three
// symbols' own; the adjacent symbols alone still hold it, and read the
// symbols right where another tone is stronger.
TEST(SoftDecisions, AgainstTheAdjacentSymbolsTheyFollowAPhaseThatTurnsFast)
{
    const decoder::Geometry g = decoder::geometry_of(FT8_MODE);
    std::vector<decoder::Complex> tones = frame_of(g, 1.0f, 1.5f, 0.0, 0.0);
    const std::span<const std::uint8_t> gray = frame_gray_map(ModeId::FT8);
    const std::vector<int> values = test_values(FT8_MODE);
    for (int p = 0, data = 0; p < FT8_MODE.tone_count; ++p) {
        if (frame_sync_tone(ModeId::FT8, p) >= 0 || data++ % 4 != 1) continue;
        const int sent = gray[static_cast<std::size_t>(values[static_cast<std::size_t>(data - 1)])];
        tones[static_cast<std::size_t>(p * FT8_MODE.tone_levels + (sent + 1) % FT8_MODE.tone_levels)] =
            decoder::Complex(0.0f, 1.5f);
    }
    for (int p = 0; p < FT8_MODE.tone_count; ++p) {
        const double wander = 1.5 * std::sin(2.0 * std::numbers::pi * 4.0 * p / FT8_MODE.tone_count);
        for (int t = 0; t < FT8_MODE.tone_levels; ++t) {
            tones[static_cast<std::size_t>(p * FT8_MODE.tone_levels + t)] *= std::polar(1.0f, static_cast<float>(wander));
        }
    }
    const decoder::AlignedFrame aligned = decoder::align_phases(g, tones, 0.0);
    std::array<float, LDPC_CODEWORD_BITS> llr{};
    decoder::make_local_llrs(g, aligned, 1, 4.0f, llr);
    EXPECT_TRUE(signs_follow(FT8_MODE, llr)) << "against the adjacent symbols";
    decoder::make_local_llrs(g, aligned, g.parameters->local_window, 4.0f, llr);
    EXPECT_FALSE(signs_follow(FT8_MODE, llr)) << "against three symbols either way";
    decoder::make_triple_llrs(g, aligned, 4.0f, llr);
    EXPECT_FALSE(signs_follow(FT8_MODE, llr)) << "over three symbols";
    EXPECT_THROW(decoder::make_local_llrs(g, aligned, 0, 4.0f, llr), std::invalid_argument);
}

// Over the whole frame, only the part of a tone in the sent tone's phase
// counts: tones stronger than the sent one but in quadrature with it do not
// mislead, where amplitudes alone would.
TEST(SoftDecisions, CoherentlyOnlyThePhaseOfTheSentToneCounts)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        const std::vector<int> values = test_values(*mode);
        const std::span<const std::uint8_t> gray = frame_gray_map(mode->id);
        std::vector<decoder::Complex> tones(static_cast<std::size_t>(mode->tone_count * mode->tone_levels));
        std::vector<float> amplitudes(tones.size());
        for (int p = 0, data = 0; p < mode->tone_count; ++p) {
            const int known = frame_sync_tone(mode->id, p);
            const int sent = known >= 0 ? known : gray[static_cast<std::size_t>(values[static_cast<std::size_t>(data++)])];
            for (int t = 0; t < mode->tone_levels; ++t) {
                const auto i = static_cast<std::size_t>(p * mode->tone_levels + t);
                tones[i] = t == sent ? decoder::Complex(1.0f, 0.0f) : decoder::Complex(0.0f, (p + t) % 2 ? 2.0f : -2.0f);
                amplitudes[i] = std::abs(tones[i]);
            }
        }
        std::array<float, LDPC_CODEWORD_BITS> llr{};
        decoder::make_coherent_llrs(g, decoder::align_phases(g, tones, 0.0), 4.0f, llr);
        EXPECT_TRUE(signs_follow(*mode, llr));
        decoder::make_symbol_llrs(*mode, amplitudes, 4.0f, llr);
        EXPECT_FALSE(signs_follow(*mode, llr)) << "the fixture must mislead amplitudes";
    }
}

// The sync blocks, a block period apart, sum alike at frequencies a whole
// cycle per block period apart; between them, the data symbols tell which
// one the frame has. Here the sync tones hold still (0 Hz) while the data
// symbols turn as a frame 1/(block period) Hz off does: the soft decisions
// over the whole frame follow the data only once the frame is aligned at
// that frequency.
TEST(SoftDecisions, TheDataSymbolsTellTheFrequencyTheSyncBlocksCannot)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        const double symbol_seconds = g.baseband_symbol / g.baseband_rate;
        // FT8's Costas arrays are 36 symbols apart; FT4's blocks, with its
        // tone-0 ends, have their middles 100 symbols apart over three.
        const double alias_hz = mode->id == ModeId::FT8 ? 1.0 / (36 * symbol_seconds) : 3.0 / (100 * symbol_seconds);
        std::vector<decoder::Complex> tones = frame_of(g, 0.3f, 1.5f, 0.0, 0.0);
        for (int p = 0; p < mode->tone_count; ++p) {
            if (frame_sync_tone(mode->id, p) >= 0) continue;
            for (int t = 0; t < mode->tone_levels; ++t) {
                tones[static_cast<std::size_t>(p * mode->tone_levels + t)] *=
                    std::polar(1.0f, static_cast<float>(2.0 * std::numbers::pi * alias_hz * p * symbol_seconds));
            }
        }
        std::array<float, LDPC_CODEWORD_BITS> llr{};
        const decoder::AlignedFrame aligned = decoder::align_phases(g, tones, 0.0);
        decoder::make_coherent_llrs(g, aligned, 4.0f, llr);
        EXPECT_TRUE(signs_follow(*mode, llr));
        if (mode->id == ModeId::FT4) {
            decoder::make_sequence_llrs(g, aligned, llr);
            EXPECT_TRUE(signs_follow(*mode, llr)) << "over the tone sequence";
        }
    }
}

// The whole frame's coherence tells an FT4 signal at -18 dB (its data
// symbols' strongest tones mostly its own) from noise by far, where its 16
// sync symbols alone barely do: every frame of noise stays below half the
// ordered statistics' threshold, every frame of the signal above it.
TEST(SoftDecisions, TheWholeFramesCoherenceStandsOutOfNoiseWhereTheSyncDoesNot)
{
    const decoder::Geometry g = decoder::geometry_of(FT4_MODE);
    const double threshold = g.parameters->osd_frame_coherence_min;
    // A tone of noise has a mean power of 1; at -18 dB in 2500 Hz a symbol
    // of 48 ms holds 10^(-18/10) x 2500 x 0.048 = 1.9 times that.
    const float amplitude = static_cast<float>(std::sqrt(std::pow(10.0, -1.8) * 2500.0 * 0.048));
    std::mt19937_64 random(7);
    std::normal_distribution<float> gaussian(0.0f, std::sqrt(0.5f));
    const std::vector<int> values = test_values(FT4_MODE);
    const std::span<const std::uint8_t> gray = frame_gray_map(ModeId::FT4);
    double noise_most = 0.0;
    double signal_least = std::numeric_limits<double>::infinity();
    double sync_noise_most = 0.0;  // the same from the sync tones alone
    double sync_signal_least = std::numeric_limits<double>::infinity();
    for (int trial = 0; trial < 40; ++trial) {
        for (const bool with_signal : {false, true}) {
            std::vector<decoder::Complex> tones(static_cast<std::size_t>(g.count * g.levels));
            for (decoder::Complex& tone : tones) tone = {gaussian(random), gaussian(random)};
            if (with_signal) {
                const float phase = 0.37f * static_cast<float>(trial);
                for (int p = 0, data = 0; p < g.count; ++p) {
                    const int known = frame_sync_tone(ModeId::FT4, p);
                    const int sent = known >= 0 ? known : gray[static_cast<std::size_t>(values[static_cast<std::size_t>(data++)])];
                    tones[static_cast<std::size_t>(p * g.levels + sent)] += std::polar(amplitude, phase);
                }
            }
            const decoder::AlignedFrame aligned = decoder::align_phases(g, tones, 0.0);
            if (with_signal) {
                signal_least = std::min(signal_least, aligned.frame_coherence);
                sync_signal_least = std::min(sync_signal_least, aligned.coherence);
            } else {
                noise_most = std::max(noise_most, aligned.frame_coherence);
                sync_noise_most = std::max(sync_noise_most, aligned.coherence);
            }
        }
    }
    EXPECT_LT(noise_most, threshold / 2);
    EXPECT_GT(signal_least, threshold);
    EXPECT_GT(signal_least / noise_most, 3.0 * sync_signal_least / sync_noise_most);
}

// An FT4 symbol's tones, as a noise-free transmission sends them: its
// neighbours' tones pull its frequency at both ends, so that part of its
// power lies in their tones and its own turns with them. The templates
// hold most of that: the aligned frame differs from them by a fraction of
// what it differs from the sent tone alone, and the soft decisions over
// the tone sequence give every bit.
TEST(SoftDecisions, TheTemplatesHoldWhatEachFt4SymbolSendsBetweenItsNeighbours)
{
    const Mode& mode = FT4_MODE;
    const decoder::Geometry g = decoder::geometry_of(mode);
    ASSERT_EQ(g.parameters->whole_frame_decisions, decoder::SoftDecisionKind::Sequence);
    Payload77 payload;
    ASSERT_EQ(encode_message_text(payload, "Q9XYZ Q1ABC R-12"), PackResult::Packed);
    std::vector<float> period(g.period, 0.0f);
    std::vector<float> scratch(place_scratch_size(mode, RECEIVE_RATE));
    const double frequency = 1234.56;
    ASSERT_EQ(place_transmission(period, payload, mode, frequency, 0.37, 0.0, 0.02, RECEIVE_RATE, scratch),
              PlaceResult::Ok);
    ToneSequence sent{};
    make_tones(mode.id, payload, sent);
    decoder::RealTransform whole(static_cast<int>(g.period));
    decoder::InverseTransform inverse(static_cast<int>(g.baseband));
    double center = 0.0;
    const std::vector<decoder::Complex> z =
        decoder::baseband_of(decoder::spectrum_of(period, g, whole), g, frequency, inverse, center);
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    const auto start = std::llround(static_cast<double>(first_sample(0.37, RECEIVE_RATE)) / samples_per_baseband);
    const decoder::Refinement at = decoder::refine_on_strongest(z, g, decoder::refine(z, g, start));
    const decoder::AlignedFrame aligned = decoder::align_phases(g, decoder::demodulate(z, g, at.begin, at.offset), at.offset);

    // What each symbol sends as the templates have it, and as its tone alone.
    const auto levels = static_cast<std::size_t>(g.levels);
    const auto tone = [&](int p) { return static_cast<std::size_t>(sent[static_cast<std::size_t>(std::clamp(p, 0, g.count - 1))]); };
    std::complex<double> projection = 0.0;
    double energy = 0.0;
    for (int p = 0; p < g.count; ++p) {
        projection += std::complex<double>(aligned.tones[static_cast<std::size_t>(p) * levels + tone(p)]);
        energy += 1.0;
    }
    const std::complex<double> amplitude = projection / energy;
    // The frame's ends, which rise and fall, aside.
    double off_templates = 0.0;
    double off_tone = 0.0;
    for (int p = 1; p + 1 < g.count; ++p) {
        const decoder::Complex* e =
            g.symbol_templates.data() + ((tone(p - 1) * levels + tone(p)) * levels + tone(p + 1)) * levels;
        for (std::size_t k = 0; k < levels; ++k) {
            const std::complex<double> y(aligned.tones[static_cast<std::size_t>(p) * levels + k]);
            off_templates += std::norm(y - amplitude * std::complex<double>(e[k]));
            off_tone += std::norm(y - (k == tone(p) ? amplitude : 0.0));
        }
    }
    // (the rest: the baseband's few samples per symbol and its band edges)
    EXPECT_LT(off_templates, 0.35 * off_tone);
    EXPECT_LT(off_templates, 0.005 * g.count * std::norm(amplitude));

    std::array<float, LDPC_CODEWORD_BITS> llr{};
    decoder::make_sequence_llrs(g, aligned, llr);
    Codeword174 codeword;
    ASSERT_EQ(read_tones(mode.id, std::span(sent).first(static_cast<std::size_t>(g.count)), codeword), TonesResult::Ok);
    for (std::size_t i = 0; i < llr.size(); ++i) {
        EXPECT_EQ(llr[i] < 0.0f, get_packed_bit(codeword, static_cast<int>(i))) << "bit " << i;
    }
}

}  // namespace
}  // namespace skedtone
