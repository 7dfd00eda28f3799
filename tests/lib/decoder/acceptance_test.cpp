// Ordered statistics accepted on evidence: on soft decisions of noise alone
// (3000 frames, a fixed seed), a codeword passes the CRC in about 1.7% of
// frames, as one of 282 candidates passes it by chance one time in 2^14;
// the decoder takes one only when it is also the closest of all by a
// margin, which noise does with a probability below 2^-14 a frame: 0.18
// expected here. More than 2 would happen by chance once in a thousand runs.

#include "coding/codeword.hpp"
#include "coding/ldpc_osd.hpp"
#include "coding/tones.hpp"
#include "decoder/acceptance.hpp"
#include "decoder/geometry.hpp"
#include "message/call_field.hpp"
#include "message/dispatch.hpp"
#include "message/layout.hpp"
#include "message/standard.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>
#include <random>

namespace skedtone {
namespace {

TEST(Acceptance, OrderedStatisticsOnNoiseAloneAreRefused)
{
    std::mt19937_64 random(2026);
    std::normal_distribution<float> noise(0.0f, 4.0f);  // the decoder's spread of soft decisions
    int passed_crc = 0;
    int accepted = 0;
    for (int frame = 0; frame < 3000; ++frame) {
        std::array<float, LDPC_CODEWORD_BITS> llr{};
        for (float& value : llr) value = noise(random);
        Codeword174 codeword;
        const OsdDecoding osd = decode_osd(llr, codeword, 20);
        passed_crc += osd.found;
        accepted += decoder::osd_is_evidence(osd);
    }
    EXPECT_GE(passed_crc, 20) << "the CRC lottery this guards against";
    EXPECT_LE(accepted, 2);
}

// Ordered statistics' codeword is evidence only as the closest of all it
// tried, 2.5 ahead of the next and at most 45 from the soft decisions:
// each just either side of its threshold, the others well past theirs.
TEST(Acceptance, OrderedStatisticsAreEvidenceOnlyPastEveryThreshold)
{
    const auto osd = [](bool found, float discrepancy, float best, float runner_up) {
        OsdDecoding o;
        o.found = found;
        o.discrepancy = discrepancy;
        o.best_discrepancy = best;
        o.runner_up_discrepancy = runner_up;
        return o;
    };
    const struct {
        const char* what;
        OsdDecoding osd;
        bool evidence;
    } cases[] = {
        {"clear", osd(true, 20.0f, 20.0f, 30.0f), true},
        {"no codeword passed the CRC", osd(false, 20.0f, 20.0f, 30.0f), false},
        {"margin 2.5", osd(true, 20.0f, 20.0f, 22.5f), true},
        {"margin 2.49", osd(true, 20.0f, 20.0f, 22.49f), false},
        {"discrepancy 45", osd(true, 45.0f, 45.0f, 55.0f), true},
        {"discrepancy 45.01", osd(true, 45.01f, 45.01f, 55.0f), false},
        {"another codeword, failing the CRC, closer", osd(true, 20.0f, 19.99f, 30.0f), false},
    };
    for (const auto& c : cases) EXPECT_EQ(decoder::osd_is_evidence(c.osd), c.evidence) << c.what;
}

Payload77 packed(const char* text)
{
    Payload77 payload{};
    EXPECT_EQ(encode_message_text(payload, text), PackResult::Packed) << text;
    return payload;
}

// Plausible: what stations send. Not: what noise makes of the same fields.
TEST(Acceptance, OnlyMessagesAStationSendsArePlausible)
{
    Payload77 far_report = packed("Q1ABC Q9XYZ +05");
    put_field(far_report, GRID_FIELD, GRID_LIMIT + 35 + 236);
    Payload77 cq_second = packed("Q1ABC Q9XYZ FN42");
    put_field(cq_second, SECOND_CALL_FIELD, CALL_FIELD_CQ);
    Payload77 unused_call = packed("Q1ABC Q9XYZ FN42");
    put_field(unused_call, FIRST_CALL_FIELD, FIRST_UNUSED_CALL);
    const std::pair<std::string, Payload77> cases[] = {
        {"CQ Q1ABC FN42", packed("CQ Q1ABC FN42")},
        {"Q1ABC Q9XYZ R-10", packed("Q1ABC Q9XYZ R-10")},
        {"Q9XYZ Q1ABC/R RR73", packed("Q9XYZ Q1ABC/R RR73")},
        {"QRZ QJ4/Q1ABC", packed("QRZ QJ4/Q1ABC")},
        {"CQ QJ4/Q1ABC", packed("CQ QJ4/Q1ABC")},
        {"CQ Q1ABC/MM", packed("CQ Q1ABC/MM")},
        {"CQ 3DA0XYZ", packed("CQ 3DA0XYZ")},
        {"<Q9XYZ> KH1/KH7Z RRR", packed("<Q9XYZ> KH1/KH7Z RRR")},
        {"<Q9XYZ> QB1000XYZ 73", packed("<Q9XYZ> QB1000XYZ 73")},
        {"not: eleven characters of anything (noise in FT4, completed by ordered statistics)",
         packed("<Q1ABC> 0LT4PKXJMWW")},
        {"not: a suffix of five", packed("<Q1ABC> Q1ABCDE")},
        {"not: no digit", packed("<Q1ABC> QJ/QABC")},
        {"TNX ALL 73 GL", packed("TNX ALL 73 GL")},
        {"not: a report of +236", far_report},
        {"not: CQ as the second call", cq_second},
        {"not: an unused call value", unused_call},
        {"not: a compound call ending in /", packed("CQ QJ4/")},
        {"not: free text of punctuation", packed("??..//..")},
    };
    for (const auto& [what, payload] : cases) {
        EXPECT_EQ(decoder::is_plausible_message(payload), what.rfind("not:", 0) != 0) << what;
    }
}

// Ordered statistics' decode is taken only with both its evidence and a
// message a station sends: either alone refuses it.
TEST(Acceptance, OrderedStatisticsNeedEvidenceAndAPlausibleMessage)
{
    OsdDecoding clear;
    clear.found = true;
    clear.discrepancy = clear.best_discrepancy = 20.0f;
    clear.runner_up_discrepancy = 30.0f;
    OsdDecoding close = clear;
    close.runner_up_discrepancy = 21.0f;
    Payload77 far_report = packed("Q1ABC Q9XYZ +05");
    put_field(far_report, GRID_FIELD, GRID_LIMIT + 35 + 236);
    const struct {
        const char* what;
        OsdDecoding osd;
        Payload77 payload;
        bool accepted;
    } cases[] = {
        {"evidence and a report", clear, packed("Q1ABC Q9XYZ R-10"), true},
        {"evidence, and a report of +236", clear, far_report, false},
        {"a report, and a runner-up close behind", close, packed("Q1ABC Q9XYZ R-10"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(decoder::ordered_statistics_accepted(c.osd, c.payload), c.accepted) << c.what;
}

// The searched message stands out only with its share 8 deviations of
// noise over noise's, 1.5 ahead of the next, and the calls' symbols 4 over
// noise's on their own: each just either side of its threshold, the others
// well past theirs.
TEST(Acceptance, ASearchedMessageStandsOutOnlyPastEveryThreshold)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        const decoder::NoiseShare noise = decoder::noise_share_of(g);
        EXPECT_DOUBLE_EQ(noise.mean, 1.0 / mode->tone_levels);
        constexpr int COMMON = 19;  // the calls' symbols
        const double common_sigma = noise.sigma * std::sqrt(noise.data / COMMON);
        struct Case {
            double share_sigmas, lead_sigmas, common_sigmas;
            bool stands_out;
        };
        const Case cases[] = {
            {12.0, 3.0, 6.0, true},   {8.01, 3.0, 6.0, true},  {7.99, 3.0, 6.0, false},
            {12.0, 1.51, 6.0, true},  {12.0, 1.49, 6.0, false}, {12.0, 3.0, 4.01, true},
            {12.0, 3.0, 3.99, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.share_sigmas) + " / " + std::to_string(c.lead_sigmas) + " / " +
                         std::to_string(c.common_sigmas));
            decoder::MessageSearch best;
            best.share = noise.mean + c.share_sigmas * noise.sigma;
            best.runner_up = best.share - c.lead_sigmas * noise.sigma;
            best.common = COMMON;
            best.common_share = noise.mean + c.common_sigmas * common_sigma;
            EXPECT_EQ(decoder::search_stands_out(g, best), c.stands_out);
        }
    }
}

// A codeword completed under a hypothesis stands out only with its tones'
// share 6 deviations of noise over noise's, and the tones it does not use
// within 4 deviations of what noise leaves there: each just either side,
// the other well inside.
TEST(Acceptance, AHypothesisStandsOutOnlyPastBothThresholds)
{
    Codeword174 codeword;
    encode_codeword(packed("K1ABC W9XYZ R-19"), codeword);
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        const decoder::NoiseShare noise = decoder::noise_share_of(g);
        const decoder::OtherTonesNoise& others = g.parameters->other_tones_noise;
        ToneSequence sent{};
        lay_out_tones(mode->id, codeword, sent);
        struct Case {
            double share_sigmas, other_sigmas;
            bool stands_out;
        };
        for (const Case& c : {Case{8.0, 0.0, true}, Case{6.01, 0.0, true}, Case{5.99, 0.0, false},
                              Case{8.0, 3.99, true}, Case{8.0, 4.01, false}}) {
            SCOPED_TRACE(std::to_string(c.share_sigmas) + " / " + std::to_string(c.other_sigmas));
            // Each symbol: the sent tone's share, the next tone's the
            // strongest of the rest, the others equal.
            const double sent_share = noise.mean + c.share_sigmas * noise.sigma;
            const double next_share = others.mean + c.other_sigmas * others.spread;
            const auto levels = static_cast<std::size_t>(mode->tone_levels);
            std::vector<double> shares(static_cast<std::size_t>(mode->tone_count) * levels);
            for (std::size_t p = 0; p < static_cast<std::size_t>(mode->tone_count); ++p) {
                const std::size_t tone = sent[p];
                for (std::size_t t = 0; t < levels; ++t) {
                    shares[p * levels + t] = (1.0 - sent_share - next_share) / static_cast<double>(levels - 2);
                }
                shares[p * levels + tone] = sent_share;
                shares[p * levels + (tone + 1) % levels] = next_share;
            }
            EXPECT_EQ(decoder::hypothesis_stands_out(g, shares, codeword), c.stands_out);
        }
    }
}

// The whole frame's coherence, which sends a candidate through the grid of
// positions around it (and FT4's through ordered statistics), is measured
// against the frame's noise, and only where its terms keep one phase: a
// burst of a tone over a few symbols of digital silence (a second of audio
// in a live stream's period) is no measure, nor is the same burst in noise,
// however strong, as the rest of the frame does not line up with it; a
// frame's tones in noise are; a steady tone through the whole frame is not,
// as it holds one tone where a codeword's spread over them all.
TEST(Acceptance, TheWholeFramesCoherenceIsMeasuredOnlyAgainstNoiseWhereItsPhaseHoldsAndItsTonesSpread)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const decoder::Geometry g = decoder::geometry_of(*mode);
        decoder::FramePosition at;
        at.begin = 2 * g.baseband_symbol;
        at.start = static_cast<double>(at.begin);
        at.offset = 2.0 * g.spacing;
        const auto tone_over = [&](int symbols, float amplitude) {
            std::vector<decoder::Complex> z(static_cast<std::size_t>((g.count + 4) * g.baseband_symbol));
            for (int n = 0; n < symbols * g.baseband_symbol; ++n) {
                z[static_cast<std::size_t>(at.begin + n)] = std::polar(
                    amplitude, static_cast<float>(2.0 * std::numbers::pi * at.offset * n / g.baseband_rate));
            }
            return z;
        };
        const auto in_noise = [](std::vector<decoder::Complex> z) {
            std::mt19937_64 random(7);
            std::normal_distribution<float> noise(0.0f, 0.1f);
            for (decoder::Complex& v : z) v += decoder::Complex(noise(random), noise(random));
            return z;
        };
        const auto coherence_of = [&](const std::vector<decoder::Complex>& z) {
            const decoder::FrameDecoding d =
                decoder::decode_frame(z, g, 2.0f, at, decoder::FrameAttempt::BeliefPropagation, decoder::APriori{});
            EXPECT_FALSE(d.decode);
            return d.frame_coherence;
        };
        // A frame's sync tones in place and its data tones spread over the
        // tones at random (no codeword), keeping one phase from symbol to
        // symbol.
        const auto frame_over = [&](float amplitude) {
            std::vector<decoder::Complex> z(static_cast<std::size_t>((g.count + 4) * g.baseband_symbol));
            std::mt19937 random(11);
            double phase = 0.0;
            for (int p = 0; p < g.count; ++p) {
                const int sync = frame_sync_tone(mode->id, p);
                const int tone = sync >= 0 ? sync : static_cast<int>(random() % static_cast<unsigned>(g.levels));
                for (int n = 0; n < g.baseband_symbol; ++n) {
                    z[static_cast<std::size_t>(at.begin + p * g.baseband_symbol + n)] = std::polar(amplitude, static_cast<float>(phase));
                    phase += 2.0 * std::numbers::pi * (at.offset + tone * g.spacing) / g.baseband_rate;
                }
            }
            return z;
        };
        EXPECT_EQ(coherence_of(tone_over(8, 1.0f)), 0.0) << "a burst in digital silence";
        EXPECT_EQ(coherence_of(in_noise(tone_over(8, 10.0f))), 0.0) << "a strong burst in noise";
        EXPECT_GE(coherence_of(in_noise(frame_over(0.1f))), g.parameters->grid_min_frame_coherence)
            << "a frame's tones in noise";
        // A steady line keeps its phase too, but holds one tone.
        EXPECT_EQ(coherence_of(in_noise(tone_over(g.count, 0.1f))), 0.0) << "a steady tone through the frame in noise";
    }
}

}  // namespace
}  // namespace skedtone
