// Decoding with what a station in a QSO already knows: its own call and,
// once it has one, its partner's. Each hypothesis fixes some payload bits
// (the calls in their fields and the message type); belief propagation
// decodes the rest as usual, with the known bits certain, and the CRC-14
// and the parity then check the guess against what was received. The
// QSO's own few messages, which differ only in the report, are tried whole.
#pragma once

#include "coding/ldpc.hpp"
#include "coding/tones.hpp"
#include "decoder/decoder.hpp"
#include "message/payload.hpp"
#include "mode/mode.hpp"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace skedtone::decoder {

// A message the decoder may expect: the payload bits it fixes.
struct Hypothesis {
    Payload77 known{};  // a 1 for every bit that is known
    Payload77 value{};  // their values, as the message is packed (FT4: before whitening)
};

// What a station expects, most specific first: with `dxcall`, messages from
// it to `mycall` (reports, RRR, RR73, 73 and locators: only the last 16 bits
// unknown), then anything `dxcall` sends; with `mycall`, anything sent to
// it; and any CQ. Nothing without `mycall`. Both must pass
// is_a_priori_call.
std::vector<Hypothesis> a_priori_hypotheses(std::string_view mycall, std::string_view dxcall);

// `llr` with the known bits of `h` made certain, for a frame of `mode`.
void impose_hypothesis(const Hypothesis& h, ModeId mode, std::span<float, LDPC_CODEWORD_BITS> llr);

// Whether a payload agrees with every known bit of `h`.
bool payload_fits(const Hypothesis& h, const Payload77& payload);

// A whole message a station expects, and its tones in `mode`.
struct ExpectedMessage {
    Payload77 payload{};
    ToneSequence tones{};
};

// The messages of a QSO with `dxcall` that carry nothing more than a signal
// report: `mycall` `dxcall` with each report that reads back as sent (-30
// to +49, and -35) with and without R, RRR, RR73 and 73. Empty without both
// calls.
std::vector<ExpectedMessage> expected_messages(ModeId mode, std::string_view mycall, std::string_view dxcall);

// The best of `messages` for a frame: the one whose tones hold the largest
// share of the data symbols' power.
struct MessageSearch {
    std::size_t best = 0;       // its index
    double share = 0.0;         // its mean share over the data symbols
    double runner_up = 0.0;     // the next message's
    // The mean share over the data symbols that every message has alike
    // (the calls'), and their number: the choice of the best does not bias
    // it, so in noise it stays 1 / levels.
    double common_share = 0.0;
    int common = 0;
};

// `shares`: the share of its symbol's power each tone holds, count x
// levels, as tone_shares makes them. `messages` must not be empty.
MessageSearch search_messages(std::span<const ExpectedMessage> messages, ModeId mode, std::span<const double> shares);

// All a decoder expects from one station's QSO.
struct APriori {
    std::vector<Hypothesis> hypotheses;     // tried by belief propagation
    std::vector<ExpectedMessage> messages;  // searched whole, before the hypotheses
    bool empty() const { return hypotheses.empty() && messages.empty(); }
};

APriori a_priori_of(ModeId mode, std::string_view mycall, std::string_view dxcall);

}  // namespace skedtone::decoder
