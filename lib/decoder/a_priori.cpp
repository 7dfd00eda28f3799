/*
 * Turns a station's own call and its partner's into two kinds of expectation: payload bits to hold
 * certain during belief propagation, and whole messages with their tones. Both start from the same
 * check of the calls, so a call it refuses yields neither. For a hypothesis, the decoder imposes
 * the bits on the soft decisions before decoding and compares the payload with them afterwards.
 * Whole messages are instead ranked against the tone shares of a received frame, and the caller
 * judges whether the winner stands out.
 */
#include "decoder/a_priori.hpp"

#include "coding/tones.hpp"
#include "message/call_field.hpp"
#include "message/dispatch.hpp"
#include "message/layout.hpp"
#include "message/unpack.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

namespace skedtone::decoder {

namespace {

// A known bit: belief propagation never overturns it.
constexpr float CERTAIN = 1.0e4f;

// The call field of a standard call without a suffix, or -1.
std::int32_t standard_call_field(std::string_view call)
{
    // Zero-filled and given 15 characters at most, so the text handed on as a C string is always
    // terminated.
    std::array<char, 16> text{};
    if (call.empty() || call.size() >= text.size()) return -1;
    for (std::size_t i = 0; i < call.size(); ++i) {
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(call[i])));
    }
    bool suffix = false;
    const std::int32_t field = encode_call_field(text.data(), suffix);
    // A suffixed call is refused because fix_call pins the suffix bit to 0, which would contradict
    // it.
    if (field < 0 || suffix || classify_call_field(static_cast<std::uint32_t>(field)) != CallFieldKind::Standard) {
        return -1;
    }
    return field;
}

// Fixes a field of a standard message (type 1) to `value`, with the message
// type itself.
void fix(Hypothesis& h, const PayloadField& field, std::uint64_t value)
{
    put_payload_bits(h.value, field.first_bit, field.width, value);
    // The mask is as many ones as the field is wide: a width of 3 gives (1 << 3) - 1 = 7.
    put_payload_bits(h.known, field.first_bit, field.width, (std::uint64_t{1} << field.width) - 1);
    put_payload_bits(h.value, MESSAGE_TYPE_FIELD.first_bit, MESSAGE_TYPE_FIELD.width, 1);
    put_payload_bits(h.known, MESSAGE_TYPE_FIELD.first_bit, MESSAGE_TYPE_FIELD.width, 7);
}

// A call in its field, with no /R after it.
void fix_call(Hypothesis& h, const PayloadField& field, const PayloadField& suffix, std::int32_t call)
{
    // The cast needs a call of 0 or more; expect leaves out the -1 that means any call.
    fix(h, field, static_cast<std::uint64_t>(call));
    fix(h, suffix, 0);
}

}  // namespace

std::vector<Hypothesis> a_priori_hypotheses(std::string_view mycall, std::string_view dxcall)
{
    std::vector<Hypothesis> hypotheses;
    const std::int32_t mine = standard_call_field(mycall);
    // Without a usable own call there is no hypothesis at all, not even the one for CQ.
    if (mine < 0) return hypotheses;
    const std::int32_t theirs = standard_call_field(dxcall);
    // A message with these calls (-1: any) first and second.
    const auto expect = [&](std::int32_t first, std::int32_t second) {
        Hypothesis h;
        if (first >= 0) fix_call(h, FIRST_CALL_FIELD, FIRST_SUFFIX_FIELD, first);
        if (second >= 0) fix_call(h, SECOND_CALL_FIELD, SECOND_SUFFIX_FIELD, second);
        hypotheses.push_back(h);
    };
    // The order matters, as the decoder takes the first hypothesis that passes. Two usable calls
    // give four hypotheses, an own call alone gives two.
    if (theirs >= 0) {
        expect(mine, theirs);
        expect(-1, theirs);
    }
    expect(mine, -1);
    expect(CALL_FIELD_CQ, -1);
    return hypotheses;
}

void impose_hypothesis(const Hypothesis& h, ModeId mode, std::span<float, LDPC_CODEWORD_BITS> llr)
{
    // FT4 codes the payload whitened: a known bit is known whitened too.
    const Payload77 coded = coded_payload(mode, h.value);
    // Only payload positions are overwritten. The CRC and parity positions keep what was received,
    // which is what can still refute a wrong guess. Positive means 0: in FT4 a known 0 where the
    // whitening has a 1 becomes -CERTAIN.
    for (int bit = 0; bit < PAYLOAD_BITS; ++bit) {
        if (!get_packed_bit(h.known, bit)) continue;
        llr[static_cast<std::size_t>(bit)] = get_packed_bit(coded, bit) ? -CERTAIN : CERTAIN;
    }
}

bool payload_fits(const Hypothesis& h, const Payload77& payload)
{
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The XOR marks the bits that differ and the mask drops the unknown ones. Payload 0xa5
        // against value 0xa0 fits with known 0xf0, but not with known 0xff, where 0x05 remains.
        if (((payload[i] ^ h.value[i]) & h.known[i]) != 0) return false;
    }
    return true;
}

std::vector<ExpectedMessage> expected_messages(ModeId mode, std::string_view mycall, std::string_view dxcall)
{
    std::vector<ExpectedMessage> messages;
    if (standard_call_field(mycall) < 0 || standard_call_field(dxcall) < 0) return messages;
    std::string calls(mycall);
    calls += ' ';
    calls += dxcall;
    // The texts are compared below with what the unpacker returns, so they must be in the upper
    // case that messages carry.
    for (char& c : calls) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> texts = {calls + " RRR", calls + " RR73", calls + " 73"};
    for (int report = -50; report <= 49; ++report) {
        std::array<char, 8> number{};
        // Always a sign and at least two digits: -5 becomes -05, 0 becomes +00 and 7 becomes +07.
        std::snprintf(number.data(), number.size(), "%+03d", report);
        texts.push_back(calls + " " + number.data());
        texts.push_back(calls + " R" + number.data());
    }
    for (const std::string& text : texts) {
        ExpectedMessage m;
        // Only the reports that read back as sent: the lowest pack as
        // locators.
        MessageText back;
        if (encode_message_text(m.payload, text.c_str()) != PackResult::Packed ||
            unpack_message(m.payload, back) != UnpackResult::Unpacked || text != back.data()) {
            continue;
        }
        // FT8 fills the first 79 entries and leaves the rest of the sequence zero.
        make_tones(mode, m.payload, m.tones);
        messages.push_back(m);
    }
    return messages;
}

MessageSearch search_messages(std::span<const ExpectedMessage> messages, ModeId mode, std::span<const double> shares)
{
    const int count = tone_count(mode);
    const auto levels = frame_gray_map(mode).size();
    std::vector<int> data;
    for (int p = 0; p < count; ++p) {
        // Sync tones are the same for every message and cannot tell them apart, so just the data
        // symbols count: 58 in FT8, 87 in FT4.
        if (frame_sync_tone(mode, p) < 0) data.push_back(p);
    }
    MessageSearch result;
    // Below any real share, so the first message always becomes the best. With a single message
    // the runner-up stays at -1.
    result.share = -1.0;
    result.runner_up = -1.0;
    for (const int p : data) {
        const auto at = static_cast<std::size_t>(p);
        const bool alike = std::all_of(messages.begin(), messages.end(),
                                       [&](const ExpectedMessage& m) { return m.tones[at] == messages[0].tones[at]; });
        if (!alike) continue;
        // Shares lie symbol by symbol: in FT8, tone 5 at position 7 is entry 7 * 8 + 5 = 61.
        result.common_share += shares[at * levels + messages[0].tones[at]];
        ++result.common;
    }
    if (result.common > 0) result.common_share /= result.common;
    // Each message's sum runs over the data symbols in order; four messages
    // are summed side by side, as each sum waits on its last addition.
    // (The last message stands in for those missing from the last four.)
    constexpr std::size_t SIDE_BY_SIDE = 4;
    for (std::size_t first = 0; first < messages.size(); first += SIDE_BY_SIDE) {
        const std::size_t count_here = std::min(SIDE_BY_SIDE, messages.size() - first);
        // With 165 messages the last group starts at 164 and holds one, so all four pointers lead
        // to message 164; the loop over count_here then ignores the three repeated sums.
        const auto tones_of = [&](std::size_t k) { return messages[first + std::min(k, count_here - 1)].tones.data(); };
        const std::uint8_t* t0 = tones_of(0);
        const std::uint8_t* t1 = tones_of(1);
        const std::uint8_t* t2 = tones_of(2);
        const std::uint8_t* t3 = tones_of(3);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (const int p : data) {
            const auto at = static_cast<std::size_t>(p);
            const double* row = shares.data() + at * levels;
            s0 += row[t0[at]];
            s1 += row[t1[at]];
            s2 += row[t2[at]];
            s3 += row[t3[at]];
        }
        const std::array<double, SIDE_BY_SIDE> sums = {s0, s1, s2, s3};
        for (std::size_t k = 0; k < count_here; ++k) {
            const double share = sums[k] / static_cast<double>(data.size());
            // The old best moves down to runner-up: shares 0.20, 0.31, 0.25 end with 0.31 best and
            // 0.25 next. On a tie the earlier message stays best and the runner-up equals it,
            // leaving no margin.
            if (share > result.share) {
                result.runner_up = result.share;
                result.share = share;
                result.best = first + k;
            } else if (share > result.runner_up) {
                result.runner_up = share;
            }
        }
    }
    return result;
}

APriori a_priori_of(ModeId mode, std::string_view mycall, std::string_view dxcall)
{
    return {a_priori_hypotheses(mycall, dxcall), expected_messages(mode, mycall, dxcall)};
}

}  // namespace skedtone::decoder

namespace skedtone {

bool is_a_priori_call(std::string_view call)
{
    return decoder::standard_call_field(call) >= 0;
}

CallsProblem a_priori_calls_problem(std::string_view mycall, std::string_view dxcall)
{
    // Empty means not given and is no error in itself, so it is tested before the call check,
    // which refuses it. A malformed partner's call is reported ahead of a missing own call.
    if (!mycall.empty() && !is_a_priori_call(mycall)) return CallsProblem::BadMycall;
    if (!dxcall.empty() && !is_a_priori_call(dxcall)) return CallsProblem::BadDxcall;
    if (mycall.empty() && !dxcall.empty()) return CallsProblem::DxcallWithoutMycall;
    return CallsProblem::None;
}

}  // namespace skedtone
