#include "decoder/acceptance.hpp"

#include "coding/codeword.hpp"
#include "coding/ldpc_decode.hpp"
#include "coding/ldpc_osd.hpp"
#include "coding/tones.hpp"
#include "decoder/baseband.hpp"
#include "decoder/soft_decisions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace skedtone::decoder {

namespace {

// The soft decisions' spread after normalization, and the rounds of belief
// propagation: tuned on simulated periods (bench/sensitivity).
constexpr float LLR_SCALE = 4.0f;
constexpr int BP_ITERATIONS = 40;
// Ordered statistics are accepted only close to the soft decisions (on
// simulated periods: true decodes up to about 47, noise's from about 31 but
// then with weak sync), searching pairs among this many least reliable
// positions of the information set, and with the codeword's tones the
// strongest in at least this share of the data symbols.
constexpr float OSD_MAX_DISCREPANCY = 45.0f;
constexpr int OSD_PAIR_DEPTH = 20;
constexpr double OSD_MIN_AGREEMENT = 0.4;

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

// The sent tones' power over the noise per tone, taken to 2500 Hz from the
// tone spacing, the noise bandwidth of one tone. The tones next to the sent
// one take some of its energy in the smoothed transitions and are left out
// of the noise.
double estimate_snr(const Geometry& g, const FrameTones& f, const Codeword174& codeword)
{
    ToneSequence sent{};
    lay_out_tones(g.mode->id, codeword, sent);
    double signal = 0.0;
    double noise = 0.0;
    int noise_count = 0;
    for (int p = 0; p < g.count; ++p) {
        for (int t = 0; t < g.levels; ++t) {
            const double value = f.power[static_cast<std::size_t>(p * g.levels + t)];
            if (t == sent[static_cast<std::size_t>(p)]) {
                signal += value;
            } else if (std::abs(t - sent[static_cast<std::size_t>(p)]) > 1) {
                noise += value;
                ++noise_count;
            }
        }
    }
    signal /= g.count;
    noise = noise_count > 0 ? noise / noise_count : f.median;
    const double ratio = std::max((signal - noise) / noise, 1e-3);
    return 10.0 * std::log10(ratio) - 10.0 * std::log10(SNR_BANDWIDTH / g.spacing);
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
    decode.payload = g.mode->id == ModeId::FT4 ? whiten_ft4_payload(coded) : coded;
    if (!payload_is_sensible(decode.payload, decode.text)) return std::nullopt;
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    decode.codeword = codeword;
    decode.crc = crc;
    decode.method = method;
    decode.iterations = iterations;
    decode.sync = sync_score;
    decode.frequency = at.center + at.offset;
    decode.first_sample = std::llround(at.start * samples_per_baseband);
    decode.dt = static_cast<double>(decode.first_sample) / RECEIVE_RATE - NOMINAL_START;
    decode.tones = f.hard;
    decode.snr = estimate_snr(g, f, codeword);
    return decode;
}

// Whether a codeword found by ordered statistics has its tones the strongest
// in enough of the data symbols, which a codeword found in noise has not.
bool tones_agree(const Geometry& g, const FrameTones& f, const Codeword174& codeword)
{
    ToneSequence sent{};
    lay_out_tones(g.mode->id, codeword, sent);
    int agree = 0;
    int data = 0;
    for (int p = 0; p < g.count; ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        agree += f.hard[static_cast<std::size_t>(p)] == sent[static_cast<std::size_t>(p)];
        ++data;
    }
    return agree >= OSD_MIN_AGREEMENT * data;
}

void make_llrs(SoftDecisionKind kind, const Geometry& g, const FrameTones& f, const FramePosition& at,
               std::span<float, LDPC_CODEWORD_BITS> llr)
{
    switch (kind) {
    case SoftDecisionKind::Symbol: make_symbol_llrs(*g.mode, f.amplitude, LLR_SCALE, llr); return;
    // The mean noise power of an exponential distribution lies above its
    // median by a factor 1 / ln 2.
    case SoftDecisionKind::Power: make_power_llrs(g, f.power, f.median / std::numbers::ln2_v<float>, llr); return;
    case SoftDecisionKind::Triple: make_triple_llrs(g, f.tones, at.begin, at.offset, LLR_SCALE, llr); return;
    }
}

}  // namespace

std::optional<Decode> decode_frame(const std::vector<Complex>& z, const Geometry& g, float sync_score,
                                   const FramePosition& at, bool allow_osd)
{
    const FrameTones f = frame_tones(z, g, at);
    std::array<float, LDPC_CODEWORD_BITS> llr{};
    Codeword174 codeword;
    for (const SoftDecisionKind kind : {SoftDecisionKind::Symbol, SoftDecisionKind::Power, SoftDecisionKind::Triple}) {
        make_llrs(kind, g, f, at, llr);
        const LdpcDecoding ldpc = decode_ldpc(llr, codeword, BP_ITERATIONS);
        if (!ldpc.converged) continue;
        if (auto decode = accept(g, f, at, sync_score, codeword, DecodeMethod::BeliefPropagation, ldpc.iterations)) {
            return decode;
        }
    }

    // Last, ordered statistics, for a candidate whose sync stands out,
    // accepted only close to its soft decisions (noise alone lies much
    // further from every codeword) and with the codeword's tones the
    // strongest in enough of its data symbols.
    if (!allow_osd || sync_score < OSD_MIN_SYNC) return std::nullopt;
    make_llrs(g.parameters->osd_decisions, g, f, at, llr);
    const OsdDecoding osd = decode_osd(llr, codeword, OSD_PAIR_DEPTH);
    if (!osd.found || osd.discrepancy > OSD_MAX_DISCREPANCY) return std::nullopt;
    if (!tones_agree(g, f, codeword)) return std::nullopt;
    return accept(g, f, at, sync_score, codeword, DecodeMethod::OrderedStatistics, 0);
}

}  // namespace skedtone::decoder
