#include "decoder/acceptance.hpp"

#include "coding/codeword.hpp"
#include "coding/ldpc_decode.hpp"
#include "coding/ldpc_osd.hpp"
#include "coding/tones.hpp"
#include "message/call_field.hpp"
#include "message/layout.hpp"
#include "message/standard.hpp"
#include "decoder/baseband.hpp"
#include "decoder/soft_decisions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string_view>

namespace skedtone::decoder {

namespace {

// The soft decisions' spread after normalization, and the rounds of belief
// propagation: tuned on simulated periods (bench/sensitivity). Of the
// frames belief propagation solves near the threshold, about 1 in 60 take
// more than 25 rounds, and none of those gave a decode that the other soft
// decisions or ordered statistics did not (white noise and moderate
// fading, both modes). Frames of noise that keep most checks satisfied run
// every round: 40 rounds cost a fifth more of a period's instructions.
constexpr float LLR_SCALE = 4.0f;
constexpr int BP_ITERATIONS = 25;
// Ordered statistics try every single and, among this many least reliable
// positions of the information set, every pair of flips: 282 codewords, of
// which noise makes one pass the CRC-14 about 1.7% of the time. A codeword
// that the signal carries is the closest to the soft decisions of all 282,
// by a clear margin; one that passes the CRC by chance is the closest only
// once in 2^14, and then rarely by that margin. So a decode is taken only
// when its codeword is the closest of all, this far ahead of the next
// (measured on simulated periods: true decodes 3 to 19 ahead, the closest
// codewords of noise about 1 apart), and no further from the soft decisions
// than this. (Asking too that the codeword's tones be the strongest in 60%
// of the data symbols cost 17 of 1,440 FT8 decodes at -21 to -23 dB and 9
// FT4 ones at -18 and -19, and four transmissions cut short, and refused
// no false decode in 4,000 periods of noise, 60 busy ones and 3,260
// hostile inputs: it went.)
constexpr int OSD_PAIR_DEPTH = 20;
constexpr float OSD_MIN_MARGIN = 2.5f;
constexpr float OSD_MAX_DISCREPANCY = 45.0f;

// The frame's tones as the acceptance reads them.
struct FrameTones {
    std::vector<Complex> tones;        // count x levels, complex
    std::vector<float> amplitude;      // their magnitudes
    std::vector<float> power;          // their powers
    std::vector<std::uint8_t> hard;    // the strongest tone of every symbol
    float median = 0.0f;               // the median power over every tone of the frame
};

FrameTones frame_tones(const std::vector<Complex>& z, const Geometry& g, const FramePosition& at)
{
    FrameTones f;
    f.tones = demodulate(z, g, at.begin, at.offset);
    f.amplitude.resize(f.tones.size());
    f.power.resize(f.tones.size());
    for (std::size_t i = 0; i < f.tones.size(); ++i) {
        f.power[i] = std::norm(f.tones[i]);
        f.amplitude[i] = std::sqrt(f.power[i]);
    }
    f.hard.resize(static_cast<std::size_t>(g.count));
    for (int p = 0; p < g.count; ++p) {
        const float* row = f.power.data() + static_cast<std::size_t>(p * g.levels);
        f.hard[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(std::max_element(row, row + g.levels) - row);
    }
    // The noise power per tone: most tones of the frame carry none of the
    // signal.
    std::vector<float> sorted = f.power;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    f.median = std::max(sorted[sorted.size() / 2], 1e-30f);
    return f;
}

bool payload_is_sensible(const Payload77& payload, MessageText& text)
{
    if (unpack_message(payload, text) != UnpackResult::Unpacked) return false;
    // An empty text is the all-zero payload, which noise can bias towards.
    return text[0] != '\0';
}

// The decode's start, to the sample, from its fractional start in baseband
// samples, and its DT.
void place_start(const Geometry& g, double baseband_start, Decode& decode)
{
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    decode.first_sample = std::llround(baseband_start * samples_per_baseband);
    decode.dt = dt_of(decode.first_sample);
}

// The decode of a codeword that passed, unless its CRC or its message does
// not.
std::optional<Decode> accept(const Geometry& g, const FrameTones& f, const FramePosition& at, float sync_score,
                             const Codeword174& codeword, DecodeMethod method, int iterations)
{
    Payload77 coded;
    std::uint16_t crc = 0;
    if (check_codeword(codeword, coded, crc) != CodewordCheck::Valid) return std::nullopt;
    Decode decode;
    decode.payload = coded_payload(g.mode->id, coded);
    if (!payload_is_sensible(decode.payload, decode.text)) return std::nullopt;
    decode.method = method;
    decode.iterations = iterations;
    decode.sync = sync_score;
    decode.frequency = at.center + at.offset;
    place_start(g, at.start, decode);
    decode.tones = f.hard;
    return decode;
}

// Whether `part` is shaped as the ITU forms amateur calls: a prefix of one
// to three letters and digits, then digits (one, or up to four on special
// occasions), then up to four letters and digits ending in a letter:
// K1ABC, 3DA0XYZ, KH7Z, GB1000XYZ.
bool is_amateur_call_shape(std::string_view part)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    for (std::size_t prefix = 1; prefix <= 3 && prefix < part.size(); ++prefix) {
        std::size_t end = prefix;
        while (end < part.size() && digit(part[end])) ++end;
        const std::size_t digits = end - prefix;
        const std::size_t suffix = part.size() - end;
        if (digits >= 1 && digits <= 4 && suffix >= 1 && suffix <= 4 && letter(part.back()) &&
            std::all_of(part.begin(), part.end(), [&](char c) { return digit(c) || letter(c); })) {
            return true;
        }
    }
    return false;
}

// Whether a compound or long call is well formed: no empty part around a
// slash, and one part shaped as a call (PJ4/K1ABC, K1ABC/MM, 3DA0XYZ). Noise
// that ordered statistics completes to a type 4 message reads as eleven
// characters of anything: 0LT4PKXJMWW.
bool is_well_formed_call(std::string_view call)
{
    while (!call.empty() && call.front() == ' ') call.remove_prefix(1);
    while (!call.empty() && call.back() == ' ') call.remove_suffix(1);
    if (call.empty() || call.front() == '/' || call.back() == '/' || call.find("//") != std::string_view::npos) {
        return false;
    }
    for (std::size_t from = 0; from <= call.size();) {
        const std::size_t slash = std::min(call.find('/', from), call.size());
        if (is_amateur_call_shape(call.substr(from, slash - from))) return true;
        from = slash + 1;
    }
    return false;
}

void make_llrs(SoftDecisionKind kind, const Geometry& g, const FrameTones& f, const AlignedFrame& aligned,
               std::span<float, LDPC_CODEWORD_BITS> llr)
{
    switch (kind) {
    case SoftDecisionKind::Symbol: make_symbol_llrs(*g.mode, f.amplitude, LLR_SCALE, llr); return;
    // The mean noise power of an exponential distribution lies above its
    // median by a factor 1 / ln 2.
    case SoftDecisionKind::Power: make_power_llrs(g, f.power, f.median / std::numbers::ln2_v<float>, llr); return;
    case SoftDecisionKind::Triple: make_triple_llrs(g, aligned, LLR_SCALE, llr); return;
    case SoftDecisionKind::Local: make_local_llrs(g, aligned, g.parameters->local_window, LLR_SCALE, llr); return;
    case SoftDecisionKind::Adjacent: make_local_llrs(g, aligned, 1, LLR_SCALE, llr); return;
    case SoftDecisionKind::Coherent: make_coherent_llrs(g, aligned, LLR_SCALE, llr); return;
    case SoftDecisionKind::Sequence: make_sequence_llrs(g, aligned, llr); return;
    }
}

// A decode's frequency and start measured again on all its tones, for the
// report and for a subtraction that leaves as little as it can.
Decode refined_on_tones(const std::vector<Complex>& z, const Geometry& g, const FramePosition& at, Decode decode)
{
    ToneSequence sent{};
    make_tones(g.mode->id, decode.payload, sent);
    const Refinement refined = refine_on_tones(z, g, {at.begin, at.offset, at.start},
                                               std::span(sent).first(static_cast<std::size_t>(g.count)));
    decode.frequency = at.center + refined.offset;
    place_start(g, refined.start, decode);
    return decode;
}

// The mean over the frame's data symbols of `per_symbol(position, the
// codeword's tone there)`.
template <class PerSymbol>
double mean_over_data_symbols(const Geometry& g, const Codeword174& codeword, PerSymbol per_symbol)
{
    ToneSequence sent{};
    lay_out_tones(g.mode->id, codeword, sent);
    double sum = 0.0;
    int data = 0;
    for (int p = 0; p < g.count; ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        sum += per_symbol(p, static_cast<int>(sent[static_cast<std::size_t>(p)]));
        ++data;
    }
    return data > 0 ? sum / data : 0.0;
}

// Whether the frame holds noise (NOISE_MIN_FLOOR).
bool holds_noise(const FrameTones& f)
{
    return f.median >= NOISE_MIN_FLOOR * *std::max_element(f.power.begin(), f.power.end());
}

// How far the data symbols' strongest tones are from spreading evenly over
// the tones: Pearson's chi-square against that, with levels - 1 degrees of
// freedom. A codeword's tones spread over all of them, as noise's do (about
// levels - 1), while steady lines (carriers, their intermodulation) hold
// the tones they lie on symbol after symbol: two of FT4's four give about
// 87.
double tone_unevenness(const Geometry& g, const FrameTones& f)
{
    PerTone<int> strongest{};
    int data = 0;
    for (int p = 0; p < g.count; ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        ++strongest[f.hard[static_cast<std::size_t>(p)]];
        ++data;
    }
    if (data == 0) return 0.0;
    const double even = static_cast<double>(data) / g.levels;
    double chi_square = 0.0;
    for (int t = 0; t < g.levels; ++t) {
        const double off = strongest[static_cast<std::size_t>(t)] - even;
        chi_square += off * off / even;
    }
    return chi_square;
}

// Whether every symbol of the frame within the period holds some power:
// not where the input ends early or falls silent. (Symbols before the
// period's start or after its end, as of a station that began before the
// receiver, hold no power for any message, and weigh for none.)
bool holds_power_throughout(const Geometry& g, const FrameTones& f, std::int64_t begin, std::size_t baseband)
{
    std::vector<float> totals;
    for (int p = 0; p < g.count; ++p) {
        const std::int64_t first = begin + static_cast<std::int64_t>(p) * g.baseband_symbol;
        if (first < 0 || first + g.baseband_symbol > static_cast<std::int64_t>(baseband)) continue;
        const auto row = f.power.begin() + static_cast<std::ptrdiff_t>(p * g.levels);
        totals.push_back(std::accumulate(row, row + g.levels, 0.0f));
    }
    if (totals.empty()) return false;
    std::vector<float> sorted = totals;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const float least = A_PRIORI_MIN_SYMBOL_POWER * sorted[sorted.size() / 2];
    return std::all_of(totals.begin(), totals.end(), [&](float total) { return total >= least && total > 0.0f; });
}

// The codeword as a frame of a message type skedtone does not read, where
// its CRC holds, its type is one, and the frame bears it out beyond what a
// CRC alone says: every sync tone in place. (A frame's CRC holds for one try
// in 16384, and a candidate is tried many ways: a signal looked for 65 Hz
// off its tone 0 gave a "valid" frame of type 5, its sync tones astray.)
std::optional<UnreadFrame> unread_frame(const Geometry& g, const FrameTones& f, const FramePosition& at,
                                        const Codeword174& codeword)
{
    Payload77 coded;
    std::uint16_t crc = 0;
    if (check_codeword(codeword, coded, crc) != CodewordCheck::Valid) return std::nullopt;
    for (int p = 0; p < g.count; ++p) {
        const int sync = frame_sync_tone(g.mode->id, p);
        if (sync >= 0 && f.hard[static_cast<std::size_t>(p)] != sync) return std::nullopt;
    }
    UnreadFrame frame;
    frame.payload = coded_payload(g.mode->id, coded);
    MessageText text;
    if (unpack_message(frame.payload, text) != UnpackResult::UnknownType) return std::nullopt;
    frame.frequency = at.center + at.offset;
    Decode placed;
    place_start(g, at.start, placed);
    frame.dt = placed.dt;
    return frame;
}

// What the frame decodes to by itself: belief propagation on each kind of
// soft decisions in turn and, on the last chance, ordered statistics.
// `unread`: a frame belief propagation gave of a type not read.
std::optional<Decode> decode_plain(const Geometry& g, const FrameTones& f, const AlignedFrame& aligned,
                                   float sync_score, const FramePosition& at, FrameAttempt attempt,
                                   double frame_coherence, std::optional<UnreadFrame>& unread)
{
    std::array<float, LDPC_CODEWORD_BITS> llr{};
    Codeword174 codeword;
    const SoftDecisionKind whole_frame = g.parameters->whole_frame_decisions;
    for (const SoftDecisionKind kind : {SoftDecisionKind::Power, SoftDecisionKind::Triple, whole_frame}) {
        if (kind == whole_frame && aligned.coherence < g.parameters->coherent_min) continue;
        if (kind != whole_frame && attempt == FrameAttempt::WholeFrame) continue;
        make_llrs(kind, g, f, aligned, llr);
        const LdpcDecoding ldpc = decode_ldpc(llr, codeword, BP_ITERATIONS);
        if (!ldpc.converged) continue;
        if (auto decode = accept(g, f, at, sync_score, codeword, DecodeMethod::BeliefPropagation, ldpc.iterations)) {
            return decode;
        }
        if (!unread) unread = unread_frame(g, f, at, codeword);
    }

    if (attempt != FrameAttempt::LastChance) return std::nullopt;
    // Then ordered statistics, for a candidate whose sync stands out,
    // accepted only on evidence that noise does not give: the codeword the
    // closest of all by a margin, its tones the strongest in most data
    // symbols, and a message a station sends. Where the frame's phase
    // holds, they start from the soft decisions over the whole frame first;
    // then, as it may hold over a few symbols only (in fading), from the
    // mode's others in turn.
    if (sync_score < OSD_MIN_SYNC && frame_coherence < g.parameters->osd_frame_coherence_min) return std::nullopt;
    const std::size_t others = g.parameters->osd_decision_count;
    for (std::size_t i = 0; i <= others; ++i) {
        if (i == 0 && aligned.coherence < g.parameters->osd_coherent_min) continue;
        const SoftDecisionKind kind = i == 0 ? whole_frame : g.parameters->osd_decisions[i - 1];
        make_llrs(kind, g, f, aligned, llr);
        // Power soft decisions are log-likelihoods, spread as wide as the
        // signal is strong; the evidence asked of ordered statistics is set
        // on soft decisions of a fixed spread.
        if (kind == SoftDecisionKind::Power) normalize_llrs(llr, LLR_SCALE);
        const OsdDecoding osd = decode_osd(llr, codeword, OSD_PAIR_DEPTH);
        if (!osd.found) continue;
        std::optional<Decode> decode = accept(g, f, at, sync_score, codeword, DecodeMethod::OrderedStatistics, 0);
        if (decode && ordered_statistics_accepted(osd, decode->payload)) return decode;
    }
    return std::nullopt;
}

// The best of the QSO's whole messages where the frame was found and around
// it (a weak signal's position can be off by a quarter of a tone or of a
// symbol), which no CRC checks: it must stand out of the noise as no frame
// of noise does, and ahead of the next. The search steps a quarter of a
// tone and of a symbol either way (SEARCH_COARSE_STRIDE), then a step, half
// and a quarter of one around the best so far, while the best reaches
// SEARCH_REFINE_MIN_SIGMAS (FT8, 600 signals at -24 dB: 327 decoded, where
// eighths alone give 306 and eighths around the neighbouring samples too
// 328 at twice the cost; FT4, 600 at -19.5 dB: 332 with eighths and
// refinement, as with this).
std::optional<Decode> search_expected_messages(const std::vector<Complex>& z, const Geometry& g, const FrameTones& f,
                                               float sync_score, const FramePosition& at,
                                               std::span<const ExpectedMessage> messages, FramePosition& found_at,
                                               double& share)
{
    MessageSearch best;
    FramePosition best_at = at;
    FrameTones best_tones;
    // The frame `step_f` and `step_t` search steps from `from`.
    const auto consider = [&](const FramePosition& from, double step_f, double step_t) {
        FramePosition around = from;
        around.offset += step_f * g.spacing / (4.0 * SEARCH_STEPS);
        const auto shift = static_cast<std::int64_t>(std::lround(step_t * g.baseband_symbol / (4 * SEARCH_STEPS)));
        around.begin += shift;
        around.start += shift;
        FrameTones tones = step_f == 0 && shift == 0 && &from == &at ? f : frame_tones(z, g, around);
        const MessageSearch search = search_messages(messages, g.mode->id, tone_shares(g, tones.power));
        if (search.share > best.share) {
            best = search;
            best_at = around;
            best_tones = std::move(tones);
        }
    };
    for (int step_f = -SEARCH_STEPS; step_f <= SEARCH_STEPS; step_f += SEARCH_COARSE_STRIDE) {
        for (int step_t = -SEARCH_STEPS; step_t <= SEARCH_STEPS; step_t += SEARCH_COARSE_STRIDE) {
            consider(at, step_f, step_t);
        }
    }
    const NoiseShare noise = noise_share_of(g);
    for (const double fraction : {1.0, 0.5, 0.25}) {
        if (best.share < noise.mean + SEARCH_REFINE_MIN_SIGMAS * noise.sigma) break;
        const FramePosition coarse = best_at;
        for (const double step_f : {-fraction, 0.0, fraction}) {
            for (const double step_t : {-fraction, 0.0, fraction}) {
                if (step_f != 0.0 || step_t != 0.0) consider(coarse, step_f, step_t);
            }
        }
    }
    if (!search_stands_out(g, best)) return std::nullopt;
    const Payload77& payload = messages[best.best].payload;
    Codeword174 codeword;
    encode_codeword(coded_payload(g.mode->id, payload), codeword);
    if (!only_noise_besides(g, tone_shares(g, best_tones.power), codeword)) return std::nullopt;
    std::optional<Decode> decode = accept(g, best_tones, best_at, sync_score, codeword, DecodeMethod::MessageSearch, 0);
    if (decode) {
        found_at = best_at;
        share = best.share;
    }
    return decode;
}

// With the known bits of each hypothesis certain in turn, belief
// propagation finds the rest, and the parity and the CRC-14 must hold
// across both; a frame of noise can still be fitted where the unknown bits
// are free, so its tones must stand out too (hypothesis_stands_out).
// The known bits hold the checks among them, so that noise fails fewer of
// the rest: a hypothesis whose soft decisions still fail more than
// HYPOTHESIS_STALL_CHECKS after a dozen rounds is given up there (of
// frames of noise that reached a dozen rounds, 70% failed more; FT8
// signals at -23 to -26 dB that converged after a dozen rounds failed 10
// at most then).
constexpr int HYPOTHESIS_STALL_CHECKS = 12;
std::optional<Decode> decode_hypotheses(const Geometry& g, const FrameTones& f, const AlignedFrame& aligned,
                                        float sync_score, const FramePosition& at,
                                        std::span<const Hypothesis> hypotheses)
{
    const std::vector<double> shares = tone_shares(g, f.power);
    std::array<float, LDPC_CODEWORD_BITS> channel{};
    make_llrs(g.parameters->a_priori_decisions, g, f, aligned, channel);
    Codeword174 codeword;
    for (const Hypothesis& h : hypotheses) {
        std::array<float, LDPC_CODEWORD_BITS> llr = channel;
        impose_hypothesis(h, g.mode->id, llr);
        const LdpcDecoding ldpc = decode_ldpc(llr, codeword, BP_ITERATIONS, HYPOTHESIS_STALL_CHECKS);
        if (!ldpc.converged || !hypothesis_stands_out(g, shares, codeword)) continue;
        std::optional<Decode> decode = accept(g, f, at, sync_score, codeword, DecodeMethod::BeliefPropagation,
                                              ldpc.iterations);
        if (decode && payload_fits(h, decode->payload)) return decode;
    }
    return std::nullopt;
}

std::optional<Decode> decode_frame_tones(const std::vector<Complex>& z, const Geometry& g, float sync_score,
                                         const FramePosition& at, FrameAttempt attempt, const APriori& expected,
                                         FramePosition& found_at, FrameDecoding& result)
{
    found_at = at;
    const FrameTones f = frame_tones(z, g, at);
    const AlignedFrame aligned = align_phases(g, f.tones, at.offset);
    // Against the frame's own noise; where it holds none, any trace of a
    // click or of a step in digital silence stands out a billion times
    // over (and a second of it in a silent period sent 800 candidates
    // through the grid around their positions). Nor does a frame whose
    // terms wander in phase (FRAME_MIN_CONSISTENCY), or whose tones stay
    // as steady lines' do (frame_max_tone_unevenness).
    const bool noisy = holds_noise(f);
    const bool framed = noisy && aligned.frame_consistency >= FRAME_MIN_CONSISTENCY &&
                        tone_unevenness(g, f) <= g.parameters->frame_max_tone_unevenness;
    result.frame_coherence = framed ? aligned.frame_coherence : 0.0;
    const bool a_priori = attempt == FrameAttempt::ExpectedMessages || attempt == FrameAttempt::Hypotheses;
    if (!a_priori) return decode_plain(g, f, aligned, sync_score, at, attempt, result.frame_coherence, result.unread);
    // A frame without noise (a clean pipe, digital silence) has nothing weak
    // to find, and there the shares measure rounding, not noise.
    if (!noisy || !holds_power_throughout(g, f, at.begin, z.size())) return std::nullopt;
    std::optional<Decode> decode;
    if (attempt == FrameAttempt::ExpectedMessages && !expected.messages.empty()) {
        decode = search_expected_messages(z, g, f, sync_score, at, expected.messages, found_at, result.share);
    }
    if (attempt == FrameAttempt::Hypotheses) decode = decode_hypotheses(g, f, aligned, sync_score, at, expected.hypotheses);
    if (decode) decode->a_priori = true;
    return decode;
}

}  // namespace

NoiseShare noise_share_of(const Geometry& g)
{
    const double levels = g.levels;
    const double data = g.count - static_cast<double>(g.sync_positions.size());
    return {1.0 / levels, std::sqrt((levels - 1.0) / (levels * levels * (levels + 1.0)) / data), data};
}

bool only_noise_besides(const Geometry& g, std::span<const double> shares, const Codeword174& codeword)
{
    const OtherTonesNoise& noise = g.parameters->other_tones_noise;
    return other_tones_share(g, shares, codeword) <= noise.mean + A_PRIORI_MAX_OTHER_SIGMAS * noise.spread;
}

bool hypothesis_stands_out(const Geometry& g, std::span<const double> shares, const Codeword174& codeword)
{
    const NoiseShare noise = noise_share_of(g);
    return tone_share(g, shares, codeword) >= noise.mean + A_PRIORI_MIN_SHARE_SIGMAS * noise.sigma &&
           only_noise_besides(g, shares, codeword);
}

bool search_stands_out(const Geometry& g, const MessageSearch& best)
{
    const NoiseShare noise = noise_share_of(g);
    const double common_sigma = noise.sigma * std::sqrt(noise.data / std::max(best.common, 1));
    return best.share >= noise.mean + SEARCH_MIN_SHARE_SIGMAS * noise.sigma &&
           best.share - best.runner_up >= SEARCH_MIN_MARGIN_SIGMAS * noise.sigma &&
           best.common_share >= noise.mean + SEARCH_MIN_COMMON_SIGMAS * common_sigma;
}

bool is_plausible_message(const Payload77& payload)
{
    const int type = payload_message_type(payload);
    if (type == 1 || type == 2) {
        for (const PayloadField* field : {&FIRST_CALL_FIELD, &SECOND_CALL_FIELD}) {
            const CallFieldKind kind = classify_call_field(static_cast<std::uint32_t>(get_field(payload, *field)));
            if (kind == CallFieldKind::Unused) return false;
            const bool first_only = kind != CallFieldKind::Standard && kind != CallFieldKind::Hashed;
            if (first_only && field == &SECOND_CALL_FIELD) return false;
        }
        const auto grid = static_cast<int>(get_field(payload, GRID_FIELD));
        const int report = grid - (GRID_LIMIT + 35);
        const bool acknowledgement = get_field(payload, R_FLAG_FIELD) == 0 && grid > GRID_LIMIT && grid <= GRID_LIMIT + 4;
        return grid < GRID_LIMIT || acknowledgement || (report >= -50 && report <= 49);
    }
    if (type == 4) return is_well_formed_call(unpack_full_call(get_field(payload, FULL_CALL_FIELD)).data());
    if (type == 0 && payload_subtype(payload) == 0) {
        const MessageText text = unpack_free_text(payload);
        int words = 0;
        int marks = 0;
        for (const char c : std::string_view(text.data())) {
            if (c == ' ') continue;
            ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ? words : marks) += 1;
        }
        return words > 0 && marks <= words;
    }
    return false;
}

std::vector<double> tone_shares(const Geometry& g, std::span<const float> power)
{
    const auto levels = static_cast<std::size_t>(g.levels);
    const auto count = static_cast<std::size_t>(g.count);
    std::vector<float> column(count);
    PerTone<float> median{};
    for (std::size_t j = 0; j < levels; ++j) {
        for (std::size_t p = 0; p < count; ++p) column[p] = power[p * levels + j];
        std::nth_element(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(count / 2), column.end());
        median[j] = std::max(column[count / 2], 1e-30f);
    }
    std::vector<double> shares(count * levels, 0.0);
    for (std::size_t p = 0; p < count; ++p) {
        double total = 0.0;
        for (std::size_t j = 0; j < levels; ++j) total += power[p * levels + j] / median[j];
        if (total <= 0.0) continue;
        for (std::size_t j = 0; j < levels; ++j) shares[p * levels + j] = power[p * levels + j] / median[j] / total;
    }
    return shares;
}

double other_tones_share(const Geometry& g, std::span<const double> shares, const Codeword174& codeword)
{
    return mean_over_data_symbols(g, codeword, [&](int p, int sent) {
        double strongest = 0.0;
        for (int t = 0; t < g.levels; ++t) {
            if (t != sent) strongest = std::max(strongest, shares[static_cast<std::size_t>(p * g.levels + t)]);
        }
        return strongest;
    });
}

double tone_share(const Geometry& g, std::span<const double> shares, const Codeword174& codeword)
{
    return mean_over_data_symbols(
        g, codeword, [&](int p, int sent) { return shares[static_cast<std::size_t>(p * g.levels + sent)]; });
}

bool osd_is_evidence(const OsdDecoding& osd)
{
    return osd.found && osd.discrepancy <= OSD_MAX_DISCREPANCY && osd.discrepancy <= osd.best_discrepancy &&
           osd.runner_up_discrepancy - osd.discrepancy >= OSD_MIN_MARGIN;
}

bool ordered_statistics_accepted(const OsdDecoding& osd, const Payload77& payload)
{
    return osd_is_evidence(osd) && is_plausible_message(payload);
}

FrameDecoding decode_frame(const std::vector<Complex>& z, const Geometry& g, float sync_score, const FramePosition& at,
                           FrameAttempt attempt, const APriori& expected)
{
    FramePosition found_at;
    FrameDecoding result;
    result.decode = decode_frame_tones(z, g, sync_score, at, attempt, expected, found_at, result);
    if (result.decode) result.decode = refined_on_tones(z, g, found_at, std::move(*result.decode));
    return result;
}

}  // namespace skedtone::decoder
