#include "decoder/soft_decisions.hpp"

#include "coding/tones.hpp"
#include "decoder/baseband.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace skedtone::decoder {

void normalize_llrs(std::span<float, LDPC_CODEWORD_BITS> llr, float scale)
{
    double sum = 0.0;
    double squares = 0.0;
    for (const float value : llr) {
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / static_cast<double>(llr.size());
    const double deviation = std::sqrt(std::max(squares / static_cast<double>(llr.size()) - mean * mean, 1e-30));
    for (float& value : llr) value = static_cast<float>(value / deviation * scale);
}

namespace {

// The Gray-coded bits of one symbol from its tones' likelihoods (indexed by
// tone), into llr from `bit` on, which it moves past: the log of the summed
// likelihoods of the values with the bit 0 over those with it 1, clamped to
// +-30 (0 where both halves are alike, none at all included).
void bits_from_likelihoods(const Geometry& g, std::span<const double> likelihood,
                           std::span<float, LDPC_CODEWORD_BITS> llr, std::size_t& bit)
{
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    for (int b = g.bits - 1; b >= 0; --b) {
        double zero = 0.0;
        double one = 0.0;
        for (int v = 0; v < g.levels; ++v) ((v >> b) & 1 ? one : zero) += likelihood[gray[static_cast<std::size_t>(v)]];
        llr[bit++] = zero == one ? 0.0f : static_cast<float>(std::clamp(std::log(zero / one), -30.0, 30.0));
    }
}

// The Gray-coded bits of one symbol from its tones' metrics (indexed by
// tone; the larger, the likelier the tone), into llr from `bit` on, which
// it moves past: by max-log, each bit's best metric with it 0 less its best
// with it 1.
void bits_from_metrics(std::span<const std::uint8_t> gray, int bits, std::span<const float> metric,
                       std::span<float, LDPC_CODEWORD_BITS> llr, std::size_t& bit)
{
    for (int b = bits - 1; b >= 0; --b) {
        float zero = -std::numeric_limits<float>::infinity();
        float one = zero;
        for (std::size_t v = 0; v < gray.size(); ++v) {
            float& half = (v >> b) & 1 ? one : zero;
            half = std::max(half, metric[gray[v]]);
        }
        llr[bit++] = zero - one;
    }
}

}  // namespace

void make_symbol_llrs(const Mode& mode, std::span<const float> amplitudes, float scale,
                      std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const int levels = mode.tone_levels;
    const int bits = frame_bits_per_symbol(mode.id);
    const std::span<const std::uint8_t> gray = frame_gray_map(mode.id);
    std::size_t bit = 0;
    for (int p = 0; p < mode.tone_count && bit < llr.size(); ++p) {
        if (frame_sync_tone(mode.id, p) >= 0) continue;
        bits_from_metrics(gray, bits, amplitudes.subspan(static_cast<std::size_t>(p * levels), static_cast<std::size_t>(levels)),
                          llr, bit);
    }
    normalize_llrs(llr, scale);
}

void make_power_llrs(const Geometry& g, std::span<const float> power, float noise,
                     std::span<float, LDPC_CODEWORD_BITS> llr)
{
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const float* tones = power.data() + static_cast<std::size_t>(p * g.levels);
        float top = 0.0f;
        for (int t = 0; t < g.levels; ++t) top = std::max(top, tones[t]);
        PerTone<double> likelihood{};
        for (int t = 0; t < g.levels; ++t) likelihood[static_cast<std::size_t>(t)] = std::exp((tones[t] - top) / noise);
        bits_from_likelihoods(g, likelihood, llr, bit);
    }
}

namespace {

using Wide = std::complex<double>;

}  // namespace

void make_triple_llrs(const Geometry& g, const AlignedFrame& frame, float scale, std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::vector<Complex>& aligned = frame.tones;
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    // What a neighbour's tone may be: its sync tone, or any; none (0) outside
    // the frame. Eight of them always, a single one repeated, so that the
    // inner loop has a fixed length; returns how many differ.
    struct Choices {
        PerTone<float> re, im;
    };
    const auto choices = [&](int q, Choices& out) {
        const int known = q < 0 || q >= g.count ? -2 : frame_sync_tone(g.mode->id, q);
        for (int t = 0; t < 8; ++t) {
            const int tone = known == -2 ? -1 : known >= 0 ? known : std::min(t, g.levels - 1);
            const Complex value = tone < 0 ? Complex(0.0f, 0.0f) : aligned[static_cast<std::size_t>(q * g.levels + tone)];
            out.re[static_cast<std::size_t>(t)] = value.real();
            out.im[static_cast<std::size_t>(t)] = value.imag();
        }
        return known == -1 ? g.levels : 1;
    };
    Choices before;
    Choices after;
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const int before_count = choices(p - 1, before);
        choices(p + 1, after);
        // The best metric of each tone of this symbol over its neighbours'.
        PerTone<float> best{};
        for (int t = 0; t < g.levels; ++t) {
            const Complex own = aligned[static_cast<std::size_t>(p * g.levels + t)];
            // The largest power, and its amplitude once at the end.
            float top = 0.0f;
            for (int a = 0; a < before_count; ++a) {
                const float re = own.real() + before.re[static_cast<std::size_t>(a)];
                const float im = own.imag() + before.im[static_cast<std::size_t>(a)];
                PerTone<float> power;
                for (std::size_t c = 0; c < 8; ++c) {
                    const float x = re + after.re[c];
                    const float y = im + after.im[c];
                    power[c] = x * x + y * y;
                }
                for (const float value : power) top = std::max(top, value);
            }
            best[static_cast<std::size_t>(t)] = std::sqrt(top);
        }
        bits_from_metrics(gray, g.bits, best, llr, bit);
    }
    normalize_llrs(llr, scale);
}

void make_local_llrs(const Geometry& g, const AlignedFrame& frame, int window, float scale,
                     std::span<float, LDPC_CODEWORD_BITS> llr)
{
    if (window < 1) throw std::invalid_argument("make_local_llrs: a window of at least one symbol");
    const std::vector<Complex>& y = frame.tones;
    const auto levels = static_cast<std::size_t>(g.levels);
    const double noise = frame.noise;
    // What each symbol says of the sent tone: its sync tone, or its tones
    // weighed by their likelihoods.
    std::vector<Wide> says(static_cast<std::size_t>(g.count));
    for (int p = 0; p < g.count; ++p) {
        const Complex* row = y.data() + static_cast<std::size_t>(p) * levels;
        const int sync = frame_sync_tone(g.mode->id, p);
        if (sync >= 0) {
            says[static_cast<std::size_t>(p)] = Wide(row[sync]);
            continue;
        }
        float top = 0.0f;
        for (std::size_t k = 0; k < levels; ++k) top = std::max(top, std::norm(row[k]));
        Wide sum = 0.0;
        double weights = 0.0;
        for (std::size_t k = 0; k < levels; ++k) {
            const double weight = std::exp((std::norm(row[k]) - top) / noise);
            sum += weight * Wide(row[k]);
            weights += weight;
        }
        says[static_cast<std::size_t>(p)] = sum / weights;
    }
    std::vector<double> weight(static_cast<std::size_t>(window) + 1, 0.0);
    for (std::size_t d = 1; d < weight.size(); ++d) {
        weight[d] = d == 1 ? g.parameters->local_nearest : weight[d - 1] * g.parameters->local_decay;
    }
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        Wide reference = 0.0;
        for (int q = std::max(0, p - window); q <= std::min(g.count - 1, p + window); ++q) {
            if (q != p) reference += weight[static_cast<std::size_t>(std::abs(q - p))] * says[static_cast<std::size_t>(q)];
        }
        const Complex* row = y.data() + static_cast<std::size_t>(p) * levels;
        PerTone<float> metric{};
        for (std::size_t k = 0; k < levels; ++k) metric[k] = static_cast<float>(std::abs(Wide(row[k]) + reference));
        bits_from_metrics(gray, g.bits, metric, llr, bit);
    }
    normalize_llrs(llr, scale);
}

void make_coherent_llrs(const Geometry& g, const AlignedFrame& frame, float scale,
                        std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::vector<Complex>& aligned = frame.tones;
    // The sent tone's phase, the same in every symbol: that of its sum over
    // the sync symbols.
    Complex sent(0.0f, 0.0f);
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        sent += aligned[static_cast<std::size_t>(g.sync_positions[i] * g.levels + g.sync_tones[i])];
    }
    const Complex reference = std::conj(sent);
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const Complex* row = aligned.data() + static_cast<std::size_t>(p * g.levels);
        PerTone<float> metric{};
        for (std::size_t t = 0; t < static_cast<std::size_t>(g.levels); ++t) metric[t] = (row[t] * reference).real();
        bits_from_metrics(gray, g.bits, metric, llr, bit);
    }
    normalize_llrs(llr, scale);
}


namespace {

// The frame's symbols as a chain: each symbol's tones depend on its own tone
// and its neighbours' (FT4's smoothing reaches into both), so a symbol's
// template is chosen by a triple of tones (a, b, c), and neighbouring
// triples share a pair.
struct SymbolChain {
    const Geometry& g;
    int count;
    std::size_t levels, pairs, triples;

    explicit SymbolChain(const Geometry& geometry)
        : g(geometry),
          count(geometry.count),
          levels(static_cast<std::size_t>(geometry.levels)),
          pairs(levels * levels),
          triples(pairs * levels)
    {
        if (g.symbol_templates.size() != triples * levels) {
            throw std::invalid_argument("no symbol templates for this mode's geometry");
        }
    }
    // The tone symbol p sends where the frame fixes it, or -1; beside the
    // frame, its end tones continue, as the transmitter renders them.
    int fixed(int p) const { return frame_sync_tone(g.mode->id, std::clamp(p, 0, count - 1)); }
    // What a symbol's tones receive for the triple (a, b, c).
    const Complex* sent(int a, int b, int c) const
    {
        return g.symbol_templates.data() +
               ((static_cast<std::size_t>(a) * levels + static_cast<std::size_t>(b)) * levels + static_cast<std::size_t>(c)) *
                   levels;
    }
};

// The amplitude, from the sync symbols against their templates, averaged
// over the tones of neighbours that carry data.
std::complex<double> template_amplitude(const SymbolChain& chain, const std::vector<Complex>& y)
{
    const std::size_t levels = chain.levels;
    std::complex<double> projection = 0.0;
    double energy = 0.0;
    for (const int p : chain.g.sync_positions) {
        PerTone<std::complex<double>> mean{};
        int choices = 0;
        const int before = chain.fixed(p - 1);
        const int after = chain.fixed(p + 1);
        for (std::size_t a = 0; a < levels; ++a) {
            if (before >= 0 && a != static_cast<std::size_t>(before)) continue;
            for (std::size_t c = 0; c < levels; ++c) {
                if (after >= 0 && c != static_cast<std::size_t>(after)) continue;
                const Complex* e = chain.sent(static_cast<int>(a), chain.fixed(p), static_cast<int>(c));
                for (std::size_t k = 0; k < levels; ++k) mean[k] += std::complex<double>(e[k]);
                ++choices;
            }
        }
        for (std::size_t k = 0; k < levels; ++k) {
            mean[k] /= choices;
            projection += std::conj(mean[k]) * std::complex<double>(y[static_cast<std::size_t>(p) * levels + k]);
            energy += std::norm(mean[k]);
        }
    }
    return projection / energy;
}

// The noise per tone: the frame's mean power per symbol less the signal's,
// over the tones (at least a thousandth of the signal's, for a frame without
// noise).
double noise_per_tone(const SymbolChain& chain, const std::vector<Complex>& y, std::complex<double> amplitude)
{
    double total = 0.0;
    for (const Complex v : y) total += std::norm(v);
    const double signal = std::norm(amplitude);
    return std::max((total / chain.count - signal) / static_cast<double>(chain.levels), 1e-3 * signal + 1e-30);
}

// The likelihood of symbol p's tones under each choice of (a, b, c), over
// the most likely one's (exp(2 Re(s* y) - |s|^2) / noise), [p][triple]:
// none for a choice the frame's sync rules out.
std::vector<double> triple_likelihoods(const SymbolChain& chain, const std::vector<Complex>& y,
                                       std::complex<double> amplitude, double noise)
{
    const std::size_t levels = chain.levels;
    const std::size_t triples = chain.triples;
    // The templates at the measured amplitude, and their energies.
    std::vector<std::complex<double>> expected(triples * levels);
    std::vector<double> expected_energy(triples, 0.0);
    for (std::size_t i = 0; i < triples * levels; ++i) {
        expected[i] = amplitude * std::complex<double>(chain.g.symbol_templates[i]);
        expected_energy[i / levels] += std::norm(expected[i]);
    }
    std::vector<double> likelihood(static_cast<std::size_t>(chain.count) * triples, 0.0);
    for (int p = 0; p < chain.count; ++p) {
        const Complex* row = y.data() + static_cast<std::size_t>(p) * levels;
        double* out = likelihood.data() + static_cast<std::size_t>(p) * triples;
        const int before = chain.fixed(p - 1);
        const int own = chain.fixed(p);
        const int after = chain.fixed(p + 1);
        double top = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < triples; ++i) {
            const auto a = static_cast<int>(i / chain.pairs);
            const auto b = static_cast<int>(i / levels % levels);
            const auto c = static_cast<int>(i % levels);
            if ((before >= 0 && a != before) || (own >= 0 && b != own) || (after >= 0 && c != after)) {
                out[i] = -std::numeric_limits<double>::infinity();
                continue;
            }
            double correlation = 0.0;
            for (std::size_t k = 0; k < levels; ++k) {
                const std::complex<double> e = expected[i * levels + k];
                correlation += e.real() * row[k].real() + e.imag() * row[k].imag();
            }
            out[i] = (2.0 * correlation - expected_energy[i]) / noise;
            top = std::max(top, out[i]);
        }
        for (std::size_t i = 0; i < triples; ++i) out[i] = std::exp(out[i] - top);
    }
    return likelihood;
}

// Scales a step of the forward-backward pass to a sum of 1.
void scale_to_one(double* v, std::size_t pairs)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < pairs; ++i) sum += v[i];
    if (sum > 0.0) {
        for (std::size_t i = 0; i < pairs; ++i) v[i] /= sum;
    }
}

// Forward over the pairs of neighbouring tones: forward[p][(b, c)] weighs
// symbols 0..p with symbol p's tone b and p + 1's c.
std::vector<double> forward_weights(const SymbolChain& chain, const std::vector<double>& likelihood)
{
    const std::size_t levels = chain.levels;
    const std::size_t pairs = chain.pairs;
    std::vector<double> forward(static_cast<std::size_t>(chain.count) * pairs, 0.0);
    const auto first = static_cast<std::size_t>(chain.fixed(0));
    for (std::size_t c = 0; c < levels; ++c) forward[first * levels + c] = likelihood[(first * levels + first) * levels + c];
    scale_to_one(forward.data(), pairs);
    for (int p = 1; p < chain.count; ++p) {
        const double* from = forward.data() + static_cast<std::size_t>(p - 1) * pairs;
        double* to = forward.data() + static_cast<std::size_t>(p) * pairs;
        const double* l = likelihood.data() + static_cast<std::size_t>(p) * chain.triples;
        for (std::size_t a = 0; a < levels; ++a) {
            for (std::size_t b = 0; b < levels; ++b) {
                const double weight = from[a * levels + b];
                if (weight == 0.0) continue;
                for (std::size_t c = 0; c < levels; ++c) to[b * levels + c] += weight * l[(a * levels + b) * levels + c];
            }
        }
        scale_to_one(to, pairs);
    }
    return forward;
}

// Backward: backward[p][(b, c)] weighs symbols p + 1 and on.
std::vector<double> backward_weights(const SymbolChain& chain, const std::vector<double>& likelihood)
{
    const std::size_t levels = chain.levels;
    const std::size_t pairs = chain.pairs;
    const int count = chain.count;
    std::vector<double> backward(static_cast<std::size_t>(count) * pairs, 0.0);
    const auto last = static_cast<std::size_t>(chain.fixed(count - 1));
    backward[static_cast<std::size_t>(count - 1) * pairs + last * levels + last] = 1.0;
    for (int p = count - 2; p >= 0; --p) {
        const double* from = backward.data() + static_cast<std::size_t>(p + 1) * pairs;
        double* to = backward.data() + static_cast<std::size_t>(p) * pairs;
        const double* l = likelihood.data() + static_cast<std::size_t>(p + 1) * chain.triples;
        for (std::size_t a = 0; a < levels; ++a) {
            for (std::size_t b = 0; b < levels; ++b) {
                double sum = 0.0;
                for (std::size_t c = 0; c < levels; ++c) sum += l[(a * levels + b) * levels + c] * from[b * levels + c];
                to[a * levels + b] = sum;
            }
        }
        scale_to_one(to, pairs);
    }
    return backward;
}

}  // namespace

void make_sequence_llrs(const Geometry& g, const AlignedFrame& frame, std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const SymbolChain chain(g);
    const std::vector<Complex>& y = frame.tones;
    const std::complex<double> amplitude = template_amplitude(chain, y);
    const std::vector<double> likelihood = triple_likelihoods(chain, y, amplitude, noise_per_tone(chain, y, amplitude));
    const std::vector<double> forward = forward_weights(chain, likelihood);
    const std::vector<double> backward = backward_weights(chain, likelihood);
    const std::size_t levels = chain.levels;
    std::size_t bit = 0;
    for (int p = 0; p < chain.count && bit < llr.size(); ++p) {
        if (chain.fixed(p) >= 0) continue;
        const double* f = forward.data() + static_cast<std::size_t>(p) * chain.pairs;
        const double* r = backward.data() + static_cast<std::size_t>(p) * chain.pairs;
        PerTone<double> tone{};
        for (std::size_t b = 0; b < levels; ++b) {
            for (std::size_t c = 0; c < levels; ++c) tone[b] += f[b * levels + c] * r[b * levels + c];
        }
        bits_from_likelihoods(g, tone, llr, bit);
    }
}

}  // namespace skedtone::decoder
