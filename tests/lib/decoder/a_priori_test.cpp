// What a station in a QSO expects: the calls it accepts, the hypotheses'
// known bits, and the search of its whole expected messages.

#include "coding/codeword.hpp"
#include "coding/tones.hpp"
#include "decoder/a_priori.hpp"
#include "decoder/acceptance.hpp"
#include "decoder/geometry.hpp"
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace skedtone::decoder {
namespace {

Payload77 packed(const char* text)
{
    Payload77 payload{};
    EXPECT_EQ(encode_message_text(payload, text), PackResult::Packed) << text;
    return payload;
}

TEST(APriori, TakesStandardCallsOnly)
{
    for (const char* call : {"K1ABC", "k1abc", "Q9XYZ", "W1A"}) EXPECT_TRUE(is_a_priori_call(call)) << call;
    for (const char* call : {"", "CQ", "K1ABC/P", "K1ABC/R", "QJ4/Q1ABC", "<K1ABC>", "K1ABCDEFG", "DE", "HELLO"}) {
        EXPECT_FALSE(is_a_priori_call(call)) << call;
    }
}

// Each hypothesis fixes exactly the bits of the messages it stands for:
// with both calls, messages to MYCALL from DXCALL, anything from DXCALL,
// anything to MYCALL, any CQ, in that order.
TEST(APriori, HypothesesFitTheMessagesTheyStandFor)
{
    const std::vector<Hypothesis> both = a_priori_hypotheses("K1ABC", "w9xyz");
    ASSERT_EQ(both.size(), 4u);
    struct Case {
        const char* message;
        std::array<bool, 4> fits;
    };
    const Case cases[] = {
        {"K1ABC W9XYZ -15", {true, true, true, false}},
        {"K1ABC W9XYZ FN42", {true, true, true, false}},
        {"K1ABC W9XYZ RR73", {true, true, true, false}},
        {"Q1ABC W9XYZ R-07", {false, true, false, false}},
        {"K1ABC Q1ABC FN42", {false, false, true, false}},
        {"CQ W9XYZ EM12", {false, true, false, true}},
        {"CQ Q1ABC FN42", {false, false, false, true}},
        {"K1ABC/R W9XYZ -15", {false, true, false, false}},
        {"CQ DX Q1ABC FN42", {false, false, false, false}},
        {"TNX ALL 73 GL", {false, false, false, false}},
    };
    for (const Case& c : cases) {
        for (std::size_t h = 0; h < both.size(); ++h) {
            EXPECT_EQ(payload_fits(both[h], packed(c.message)), c.fits[h]) << c.message << ", hypothesis " << h;
        }
    }
    const std::vector<Hypothesis> mine = a_priori_hypotheses("K1ABC", "");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_TRUE(payload_fits(mine[0], packed("K1ABC Q1ABC FN42")));
    EXPECT_TRUE(payload_fits(mine[1], packed("CQ Q1ABC FN42")));
    EXPECT_TRUE(a_priori_hypotheses("", "W9XYZ").empty());
    EXPECT_TRUE(a_priori_hypotheses("K1ABC/P", "").empty());
}

// The known bits go in as certain, with the sign of the bit the frame
// carries: FT4's whitened, FT8's as packed. The others stay as they were.
TEST(APriori, ImposedBitsAreTheOnesTheFrameCarries)
{
    const Hypothesis h = a_priori_hypotheses("K1ABC", "W9XYZ")[0];
    const Payload77 payload = packed("K1ABC W9XYZ R-07");
    for (const ModeId mode : {ModeId::FT8, ModeId::FT4}) {
        Codeword174 sent;
        encode_codeword(coded_payload(mode, payload), sent);
        std::array<float, LDPC_CODEWORD_BITS> llr;
        llr.fill(0.5f);
        impose_hypothesis(h, mode, llr);
        int known = 0;
        for (int bit = 0; bit < LDPC_CODEWORD_BITS; ++bit) {
            const float value = llr[static_cast<std::size_t>(bit)];
            if (value == 0.5f) continue;
            ++known;
            EXPECT_EQ(value < 0.0f, get_packed_bit(sent, bit)) << "bit " << bit;
            EXPECT_GT(std::fabs(value), 1000.0f);
        }
        EXPECT_EQ(known, 61) << "two calls, their suffix flags and the message type";
    }
}

TEST(APriori, ExpectedMessagesAreTheReportsAndTheEnds)
{
    const std::vector<ExpectedMessage> messages = expected_messages(ModeId::FT8, "K1ABC", "W9XYZ");
    std::vector<std::string> texts;
    for (const ExpectedMessage& m : messages) {
        MessageText text;
        ASSERT_EQ(unpack_message(m.payload, text), UnpackResult::Unpacked);
        texts.push_back(text.data());
        ToneSequence tones{};
        make_tones(ModeId::FT8, m.payload, tones);
        EXPECT_EQ(tones, m.tones) << text.data();
    }
    for (const char* text : {"K1ABC W9XYZ RRR", "K1ABC W9XYZ RR73", "K1ABC W9XYZ 73", "K1ABC W9XYZ -24",
                             "K1ABC W9XYZ R-24", "K1ABC W9XYZ +05", "K1ABC W9XYZ R+49", "K1ABC W9XYZ -30"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << "each message once";
    EXPECT_TRUE(expected_messages(ModeId::FT8, "K1ABC", "").empty());
}

// On tone shares where one message's tones stand out, the search finds it,
// ahead of every other; and tone_share agrees with the search.
TEST(APriori, SearchFindsTheMessageWhoseTonesStandOut)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        const Geometry g = geometry_of(*mode);
        const std::vector<ExpectedMessage> messages = expected_messages(mode->id, "K1ABC", "W9XYZ");
        const std::size_t sent = 57;
        std::mt19937_64 random(5);
        std::exponential_distribution<float> noise(1.0f);
        std::vector<float> power(static_cast<std::size_t>(g.count * g.levels));
        for (float& p : power) p = noise(random);
        for (int p = 0; p < g.count; ++p) power[static_cast<std::size_t>(p * g.levels) + messages[sent].tones[static_cast<std::size_t>(p)]] += 2.0f;
        const std::vector<double> shares = tone_shares(g, power);
        const MessageSearch search = search_messages(messages, mode->id, shares);
        EXPECT_EQ(search.best, sent) << mode->name;
        EXPECT_GT(search.share - search.runner_up, 0.05) << mode->name;
        Codeword174 codeword;
        encode_codeword(coded_payload(mode->id, messages[sent].payload), codeword);
        EXPECT_NEAR(tone_share(g, shares, codeword), search.share, 1e-12) << mode->name;
    }
}

// The runner-up is the best of the others, wherever it stands in the list.
// Here two near-identical reports both stand out of the noise, -13 (met
// first) a little less than -12: the runner-up is -13's share. A search
// that lost the best so far when a better one came would show a margin far
// wider than the truth, and take a wrong report for a sure one.
TEST(APriori, RunnerUpIsTheBestOfTheOthers)
{
    const Geometry g = geometry_of(FT8_MODE);
    const std::vector<ExpectedMessage> messages = expected_messages(ModeId::FT8, "K1ABC", "W9XYZ");
    const auto index_of = [&](const char* text) {
        for (std::size_t k = 0; k < messages.size(); ++k) {
            MessageText shown;
            if (unpack_message(messages[k].payload, shown) == UnpackResult::Unpacked && std::string(shown.data()) == text) {
                return k;
            }
        }
        ADD_FAILURE() << text;
        return std::size_t{0};
    };
    const std::size_t sent = index_of("K1ABC W9XYZ -12");
    const std::size_t near = index_of("K1ABC W9XYZ -13");
    ASSERT_LT(near, sent);
    std::mt19937_64 random(11);
    std::exponential_distribution<float> noise(1.0f);
    std::vector<float> power(static_cast<std::size_t>(g.count * g.levels));
    for (float& p : power) p = noise(random);
    for (const auto& [k, rise] : {std::pair{sent, 3.0f}, std::pair{near, 2.0f}}) {
        for (int p = 0; p < g.count; ++p) {
            power[static_cast<std::size_t>(p * g.levels) + messages[k].tones[static_cast<std::size_t>(p)]] += rise;
        }
    }
    const std::vector<double> shares = tone_shares(g, power);
    const MessageSearch search = search_messages(messages, ModeId::FT8, shares);
    ASSERT_EQ(search.best, sent);
    double others = -1.0;
    std::size_t second = 0;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        if (k == sent) continue;
        Codeword174 codeword;
        encode_codeword(coded_payload(ModeId::FT8, messages[k].payload), codeword);
        const double share = tone_share(g, shares, codeword);
        if (share > others) {
            others = share;
            second = k;
        }
    }
    EXPECT_EQ(second, near);
    EXPECT_NEAR(search.runner_up, others, 1e-12);
}

// Noise's share is 1 / levels whatever its level, and a steady carrier on
// one tone does not raise it: each tone is measured against its own median.
TEST(APriori, ToneSharesOfNoiseAndACarrier)
{
    const Geometry g = geometry_of(FT8_MODE);
    const std::vector<ExpectedMessage> messages = expected_messages(ModeId::FT8, "K1ABC", "W9XYZ");
    std::mt19937_64 random(9);
    std::exponential_distribution<float> noise(1.0f);
    double sum = 0.0;
    const int frames = 200;
    for (int frame = 0; frame < frames; ++frame) {
        std::vector<float> power(static_cast<std::size_t>(g.count * g.levels));
        for (float& p : power) p = 1e-6f * noise(random);
        for (int p = 0; p < g.count; ++p) power[static_cast<std::size_t>(p * g.levels + 3)] += 1e-3f;  // a carrier
        sum += search_messages(std::span(messages).first(1), ModeId::FT8, tone_shares(g, power)).share;
    }
    EXPECT_NEAR(sum / frames, 1.0 / g.levels, 0.01);
}

}  // namespace
}  // namespace skedtone::decoder
