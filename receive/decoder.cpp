#include "receive/decoder.hpp"

#include "channel/period.hpp"
#include "synth/gfsk.hpp"
#include "synth/phase.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>

namespace skedtone {

namespace {

using Complex = std::complex<float>;

// FFTW's buffers and plans, released with their owner.
struct FftwFree {
    void operator()(void* memory) const { fftwf_free(memory); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

template <typename T>
FftwBuffer<T> fftw_buffer(std::size_t count)
{
    return FftwBuffer<T>(static_cast<T*>(fftwf_malloc(sizeof(T) * std::max<std::size_t>(count, 1))));
}

struct PlanDestroy {
    void operator()(fftwf_plan_s* plan) const { fftwf_destroy_plan(plan); }
};
using Plan = std::unique_ptr<fftwf_plan_s, PlanDestroy>;

// Scales soft decisions to a standard deviation of `scale`.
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

// What the decoder derives from the mode at RECEIVE_RATE.
struct Geometry {
    const Mode* mode;
    int symbol;              // S, samples per symbol
    double spacing;          // Hz between tones
    int levels;              // tones
    int count;               // symbols per frame
    int bits;                // codeword bits per data symbol
    std::size_t period;      // samples of a receive period
    int hop;                 // spectrogram step, a quarter symbol
    int nfft;                // spectrogram transform, two symbols: bins half a tone apart
    int baseband_symbol;     // samples per symbol in the baseband
    double baseband_rate;    // its sample rate
    std::size_t baseband;    // its samples over the period
    double dt_min, dt_max;   // the time offsets searched
    std::vector<int> sync_positions;
    std::vector<int> sync_tones;
};

Geometry geometry_of(const Mode& mode)
{
    Geometry g;
    g.mode = &mode;
    g.symbol = gfsk_samples_per_symbol(RECEIVE_RATE, mode.symbol_period);
    g.spacing = static_cast<double>(RECEIVE_RATE) / g.symbol;
    g.levels = mode.tone_levels;
    g.count = mode.tone_count;
    g.bits = frame_bits_per_symbol(mode.id);
    g.period = period_sample_count(mode, RECEIVE_RATE);
    g.hop = g.symbol / 4;
    g.nfft = 2 * g.symbol;
    g.baseband_symbol = mode.id == ModeId::FT8 ? 32 : 16;
    g.baseband_rate = g.spacing * g.baseband_symbol;
    g.baseband = g.period * static_cast<std::size_t>(g.baseband_symbol) / static_cast<std::size_t>(g.symbol);
    // -2 to +2.5 s for FT8, the same number of symbols for FT4.
    const double symbols_scale = mode.symbol_period / FT8_MODE.symbol_period;
    g.dt_min = -2.0 * symbols_scale;
    g.dt_max = 2.5 * symbols_scale;
    for (int p = 0; p < g.count; ++p) {
        const int tone = frame_sync_tone(mode.id, p);
        if (tone >= 0) {
            g.sync_positions.push_back(p);
            g.sync_tones.push_back(tone);
        }
    }
    return g;
}

// Power spectra of the period, a quarter symbol apart, each over one symbol
// zero-padded to two: bins half a tone spacing apart.
struct Spectrogram {
    int frames = 0;
    int bins = 0;
    std::vector<float> power;  // frames x bins
    float at(int frame, int bin) const { return power[static_cast<std::size_t>(frame) * bins + bin]; }
};

Spectrogram spectrogram_of(std::span<const float> samples, const Geometry& g, int bins)
{
    Spectrogram sg;
    sg.bins = std::min(bins, g.nfft / 2 + 1);
    sg.frames = static_cast<int>((samples.size() - static_cast<std::size_t>(g.symbol)) / static_cast<std::size_t>(g.hop)) + 1;
    sg.power.assign(static_cast<std::size_t>(sg.frames) * static_cast<std::size_t>(sg.bins), 0.0f);
    auto in = fftw_buffer<float>(static_cast<std::size_t>(g.nfft));
    auto out = fftw_buffer<fftwf_complex>(static_cast<std::size_t>(g.nfft / 2 + 1));
    const Plan plan(fftwf_plan_dft_r2c_1d(g.nfft, in.get(), out.get(), FFTW_ESTIMATE));
    for (int j = 0; j < sg.frames; ++j) {
        const float* from = samples.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(g.hop);
        std::copy(from, from + g.symbol, in.get());
        std::fill(in.get() + g.symbol, in.get() + g.nfft, 0.0f);
        fftwf_execute(plan.get());
        float* row = sg.power.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(sg.bins);
        for (int b = 0; b < sg.bins; ++b) row[b] = out[b][0] * out[b][0] + out[b][1] * out[b][1];
    }
    return sg;
}

struct Candidate {
    int frame;  // the frame of symbol 0, in quarter symbols from the period's start (may be negative)
    int bin;    // tone 0, in half tone spacings
    float score;
};

// The Costas correlation: the sync tones' power against the mean power of
// the frame's other tones at the same symbols. About 1 in noise alone.
float sync_score(const Spectrogram& sg, const Geometry& g, int frame0, int bin0)
{
    double on = 0.0;
    double all = 0.0;
    int used = 0;
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        const int frame = frame0 + 4 * g.sync_positions[i];
        if (frame < 0 || frame >= sg.frames) continue;
        on += sg.at(frame, bin0 + 2 * g.sync_tones[i]);
        for (int t = 0; t < g.levels; ++t) all += sg.at(frame, bin0 + 2 * t);
        ++used;
    }
    if (used < static_cast<int>(g.sync_positions.size()) / 3) return 0.0f;
    const double off = (all - on) / (g.levels - 1);
    return off > 0.0 ? static_cast<float>(on / off) : 0.0f;
}

std::vector<Candidate> find_candidates(const Spectrogram& sg, const Geometry& g, const DecodeOptions& options,
                                       std::size_t limit, float threshold)
{
    const double bin_width = g.spacing / 2.0;
    const int bin_low = std::max(1, static_cast<int>(std::ceil(options.low / bin_width)));
    const int bin_high = std::min(static_cast<int>(std::floor(options.high / bin_width)), sg.bins - 2 * g.levels);
    const int frame_low = static_cast<int>(std::ceil((NOMINAL_START + g.dt_min) * RECEIVE_RATE / g.hop));
    const int frame_high = static_cast<int>(std::floor((NOMINAL_START + g.dt_max) * RECEIVE_RATE / g.hop));
    std::vector<Candidate> all;
    for (int bin = bin_low; bin <= bin_high; ++bin) {
        // The two best times at this frequency, apart by more than a symbol.
        Candidate best{0, bin, 0.0f};
        Candidate second{0, bin, 0.0f};
        for (int frame = frame_low; frame <= frame_high; ++frame) {
            const float score = sync_score(sg, g, frame, bin);
            if (score > best.score) {
                if (std::abs(frame - best.frame) > 4) second = best;
                best = {frame, bin, score};
            } else if (score > second.score && std::abs(frame - best.frame) > 4) {
                second = {frame, bin, score};
            }
        }
        if (best.score >= threshold) all.push_back(best);
        if (second.score >= threshold) all.push_back(second);
    }
    std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // One candidate per signal: neighbours within a bin and a symbol go.
    std::vector<Candidate> kept;
    for (const Candidate& c : all) {
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) {
            return std::abs(k.bin - c.bin) <= 1 && std::abs(k.frame - c.frame) <= 4;
        });
        if (!near) kept.push_back(c);
        if (kept.size() == limit) break;
    }
    return kept;
}

// The whole period's spectrum, from which each candidate's narrow baseband
// is cut.
struct PeriodSpectrum {
    std::size_t size = 0;
    FftwBuffer<fftwf_complex> bins;
};

PeriodSpectrum spectrum_of(std::span<const float> samples, const Geometry& g)
{
    PeriodSpectrum spectrum;
    spectrum.size = g.period;
    auto in = fftw_buffer<float>(g.period);
    spectrum.bins = fftw_buffer<fftwf_complex>(g.period / 2 + 1);
    std::copy(samples.begin(), samples.end(), in.get());
    std::fill(in.get() + samples.size(), in.get() + g.period, 0.0f);
    const Plan plan(fftwf_plan_dft_r2c_1d(static_cast<int>(g.period), in.get(), spectrum.bins.get(), FFTW_ESTIMATE));
    fftwf_execute(plan.get());
    return spectrum;
}

// The complex baseband of the band around one signal: the bin nearest to
// `center` at 0 Hz (its frequency goes to `actual`), sampled at the
// geometry's baseband rate from the period's start.
std::vector<Complex> baseband_of(const PeriodSpectrum& spectrum, const Geometry& g, double center, const Plan& plan,
                                 fftwf_complex* buffer, double& actual)
{
    const double df = static_cast<double>(RECEIVE_RATE) / static_cast<double>(g.period);
    const auto k0 = static_cast<std::int64_t>(std::llround(center / df));
    actual = static_cast<double>(k0) * df;
    const auto below = static_cast<std::int64_t>(std::llround(1.5 * g.spacing / df));
    const auto above = static_cast<std::int64_t>(std::llround((g.levels + 0.5) * g.spacing / df));
    const auto n = static_cast<std::int64_t>(g.baseband);
    for (std::int64_t i = 0; i < n; ++i) {
        buffer[i][0] = 0.0f;
        buffer[i][1] = 0.0f;
    }
    const auto last = static_cast<std::int64_t>(g.period / 2);
    for (std::int64_t m = -below; m <= above; ++m) {
        const std::int64_t k = k0 + m;
        if (k < 0 || k > last) continue;
        // A gentle taper over the outermost quarter tone on either side.
        const double edge = std::min(static_cast<double>(m + below), static_cast<double>(above - m)) * df /
                            (0.25 * g.spacing);
        const float weight = edge >= 1.0 ? 1.0f : static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * edge));
        const std::int64_t at = (m % n + n) % n;
        buffer[at][0] = weight * spectrum.bins[k][0];
        buffer[at][1] = weight * spectrum.bins[k][1];
    }
    fftwf_execute_dft(plan.get(), buffer, buffer);
    std::vector<Complex> z(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) z[static_cast<std::size_t>(i)] = Complex(buffer[i][0], buffer[i][1]);
    return z;
}

// Tone amplitudes of every symbol of a frame starting at baseband sample
// `start`, with the band's 0 Hz at `offset` Hz below tone 0.
struct Demodulated {
    std::vector<Complex> tones;  // count x levels
    double sync_power = 0.0;
};

void tone_rotors(const Geometry& g, double offset, std::vector<Complex>& rotors)
{
    rotors.resize(static_cast<std::size_t>(g.levels * g.baseband_symbol));
    for (int t = 0; t < g.levels; ++t) {
        const double f = t * g.spacing + offset;
        for (int i = 0; i < g.baseband_symbol; ++i) {
            const double angle = -2.0 * std::numbers::pi * f * i / g.baseband_rate;
            rotors[static_cast<std::size_t>(t * g.baseband_symbol + i)] =
                Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
    }
}

Complex tone_of_symbol(const std::vector<Complex>& z, const Geometry& g, std::int64_t start, int tone,
                       const std::vector<Complex>& rotors)
{
    Complex sum = 0.0f;
    const Complex* rotor = rotors.data() + tone * g.baseband_symbol;
    for (int i = 0; i < g.baseband_symbol; ++i) {
        const std::int64_t n = start + i;
        if (n < 0 || n >= static_cast<std::int64_t>(z.size())) continue;
        sum += z[static_cast<std::size_t>(n)] * rotor[i];
    }
    return sum;
}

double sync_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t start,
                  const std::vector<Complex>& rotors)
{
    double power = 0.0;
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        power += std::norm(tone_of_symbol(z, g, start + static_cast<std::int64_t>(g.sync_positions[i]) * g.baseband_symbol,
                                          g.sync_tones[i], rotors));
    }
    return power;
}

Demodulated demodulate(const std::vector<Complex>& z, const Geometry& g, std::int64_t start, double offset)
{
    std::vector<Complex> rotors;
    tone_rotors(g, offset, rotors);
    Demodulated d;
    d.tones.resize(static_cast<std::size_t>(g.count * g.levels));
    for (int p = 0; p < g.count; ++p) {
        for (int t = 0; t < g.levels; ++t) {
            d.tones[static_cast<std::size_t>(p * g.levels + t)] =
                tone_of_symbol(z, g, start + static_cast<std::int64_t>(p) * g.baseband_symbol, t, rotors);
        }
    }
    return d;
}

// The vertex of the parabola through three equally spaced values, as an
// offset from the middle one in steps; 0 when they bend the wrong way.
double parabola_peak(double left, double middle, double right)
{
    const double curvature = left - 2.0 * middle + right;
    if (curvature >= 0.0) return 0.0;
    return std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
}

// Log-likelihood ratios from the tones' powers over the noise power per
// tone: the log of the summed likelihoods of the values with the bit 0 over
// those with it 1.
void power_llrs(const Geometry& g, std::span<const float> power, float noise,
                std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const float* tones = power.data() + static_cast<std::size_t>(p * g.levels);
        float top = 0.0f;
        for (int v = 0; v < g.levels; ++v) top = std::max(top, tones[gray[static_cast<std::size_t>(v)]]);
        for (int b = g.bits - 1; b >= 0; --b) {
            double zero = 0.0;
            double one = 0.0;
            for (int v = 0; v < g.levels; ++v) {
                const double likelihood = std::exp((tones[gray[static_cast<std::size_t>(v)]] - top) / noise);
                ((v >> b) & 1 ? one : zero) += likelihood;
            }
            llr[bit++] = static_cast<float>(std::clamp(std::log(zero / one), -30.0, 30.0));
        }
    }
}

// Log-likelihood ratios from three symbols at a time. With modulation index
// 1 the phase of the sent tone, referred to absolute time, is the same in
// every symbol, so a symbol's tone and its neighbours' add coherently: the
// metric of a hypothesis (the tones before, here and after) is the
// magnitude of their sum, and each bit takes the best hypothesis of either
// value (max-log). A sync neighbour's tone is known. Normalized like
// symbol_llrs.
void pair_llrs(const Geometry& g, const std::vector<Complex>& tones, std::int64_t begin, double offset, float scale,
               std::span<float, LDPC_CODEWORD_BITS> llr)
{
    // The relative DFTs referred to absolute baseband time.
    std::vector<Complex> absolute(tones.size());
    for (int p = 0; p < g.count; ++p) {
        const double at = static_cast<double>(begin + static_cast<std::int64_t>(p) * g.baseband_symbol);
        for (int t = 0; t < g.levels; ++t) {
            const double angle = -2.0 * std::numbers::pi * (t * g.spacing + offset) * at / g.baseband_rate;
            absolute[static_cast<std::size_t>(p * g.levels + t)] =
                tones[static_cast<std::size_t>(p * g.levels + t)] *
                Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
    }
    // The sent tone's phase still turns with the tone number (the frame's
    // start lies between baseband samples): its slope is measured on the
    // sync symbols, whose tones are known, and taken out.
    std::vector<Complex> per_tone(static_cast<std::size_t>(g.levels), Complex(0.0f, 0.0f));
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        per_tone[static_cast<std::size_t>(g.sync_tones[i])] +=
            absolute[static_cast<std::size_t>(g.sync_positions[i] * g.levels + g.sync_tones[i])];
    }
    Complex turn(0.0f, 0.0f);
    for (int t = 0; t + 1 < g.levels; ++t) {
        turn += per_tone[static_cast<std::size_t>(t + 1)] * std::conj(per_tone[static_cast<std::size_t>(t)]);
    }
    const double slope = std::arg(turn);
    for (int p = 0; p < g.count; ++p) {
        for (int t = 0; t < g.levels; ++t) {
            absolute[static_cast<std::size_t>(p * g.levels + t)] *=
                Complex(static_cast<float>(std::cos(-slope * t)), static_cast<float>(std::sin(-slope * t)));
        }
    }
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    // The tones a neighbour may have: its sync tone, or any; none outside
    // the frame.
    const auto choices = [&](int q, std::vector<int>& tones) {
        tones.clear();
        if (q < 0 || q >= g.count) {
            tones.push_back(-1);
            return;
        }
        const int known = frame_sync_tone(g.mode->id, q);
        if (known >= 0) {
            tones.push_back(known);
            return;
        }
        for (int t = 0; t < g.levels; ++t) tones.push_back(t);
    };
    const auto at = [&](int q, int t) {
        return t < 0 ? Complex(0.0f, 0.0f) : absolute[static_cast<std::size_t>(q * g.levels + t)];
    };
    std::vector<int> before;
    std::vector<int> after;
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        choices(p - 1, before);
        choices(p + 1, after);
        // The best metric of each tone of this symbol over its neighbours'.
        std::array<float, 8> best{};
        for (int v = 0; v < g.levels; ++v) {
            const int tone = gray[static_cast<std::size_t>(v)];
            const Complex own = at(p, tone);
            float top = 0.0f;
            for (const int a : before) {
                const Complex two = own + at(p - 1, a);
                for (const int c : after) top = std::max(top, std::abs(two + at(p + 1, c)));
            }
            best[static_cast<std::size_t>(v)] = top;
        }
        for (int b = g.bits - 1; b >= 0; --b) {
            float zero = 0.0f;
            float one = 0.0f;
            for (int v = 0; v < g.levels; ++v) {
                float& half = (v >> b) & 1 ? one : zero;
                half = std::max(half, best[static_cast<std::size_t>(v)]);
            }
            llr[bit++] = zero - one;
        }
    }
    normalize_llrs(llr, scale);
}


// The soft decisions' spread after normalization, and the rounds of belief
// propagation: tuned on simulated periods (bench/sensitivity).
constexpr float LLR_SCALE = 4.0f;
constexpr int BP_ITERATIONS = 40;
// Ordered statistics find a codeword near any soft decisions, noise's
// included; only a candidate with clear sync and a codeword close to its
// soft decisions is taken (on simulated periods: true decodes up to about
// 47, noise's from about 31 but then with weak sync).
constexpr float OSD_MIN_SYNC = 3.0f;
constexpr float OSD_MAX_DISCREPANCY = 45.0f;
constexpr int OSD_PAIR_DEPTH = 20;
constexpr double OSD_MIN_AGREEMENT = 0.4;

bool payload_is_sensible(const Payload77& payload, MessageText& text)
{
    if (unpack_message(payload, text) != UnpackResult::Unpacked) return false;
    // An empty text is the all-zero payload, which noise can bias towards.
    return text[0] != '\0';
}

// Demodulates the frame at baseband sample `begin` with tone 0 `offset` Hz
// above the band's centre `center`, and tries to decode it. `start` is the
// refined, fractional start for the report.
std::optional<Decode> decode_at(const std::vector<Complex>& z, const Geometry& g, const Candidate& c,
                                std::int64_t begin, double offset, double start, double center, bool allow_osd)
{
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    const Demodulated d = demodulate(z, g, begin, offset);
    std::vector<float> amplitude(d.tones.size());
    std::vector<float> power(d.tones.size());
    for (std::size_t i = 0; i < d.tones.size(); ++i) {
        power[i] = std::norm(d.tones[i]);
        amplitude[i] = std::sqrt(power[i]);
    }
    // The hard decision: the strongest tone of every symbol.
    std::vector<std::uint8_t> hard(static_cast<std::size_t>(g.count));
    for (int p = 0; p < g.count; ++p) {
        const float* row = power.data() + static_cast<std::size_t>(p * g.levels);
        hard[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(std::max_element(row, row + g.levels) - row);
    }
    // The noise power per tone: the median over every tone of the frame
    // (most of them carry none of the signal).
    std::vector<float> sorted = power;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const float median = std::max(sorted[sorted.size() / 2], 1e-30f);

    // The decode of a codeword that passed, unless its CRC or its message
    // does not.
    const auto accept = [&](const Codeword174& codeword, int iterations) -> std::optional<Decode> {
        Payload77 coded;
        std::uint16_t crc = 0;
        if (check_codeword(codeword, coded, crc) != CodewordCheck::Valid) return std::nullopt;
        Decode decode;
        decode.payload = g.mode->id == ModeId::FT4 ? whiten_ft4_payload(coded) : coded;
        if (!payload_is_sensible(decode.payload, decode.text)) return std::nullopt;
        decode.codeword = codeword;
        decode.crc = crc;
        decode.iterations = iterations;
        decode.sync = c.score;
        decode.frequency = center + offset;
        decode.first_sample = std::llround(start * samples_per_baseband);
        decode.dt = static_cast<double>(decode.first_sample) / RECEIVE_RATE - NOMINAL_START;
        decode.tones = hard;
        // SNR: the sent tones' power over the noise per tone, taken to
        // 2500 Hz from the tone spacing, the noise bandwidth of one tone.
        // The tones next to the sent one take some of its energy in the
        // smoothed transitions and are left out of the noise.
        ToneSequence sent{};
        lay_out_tones(g.mode->id, codeword, sent);
        double signal = 0.0;
        double noise = 0.0;
        int noise_count = 0;
        for (int p = 0; p < g.count; ++p) {
            for (int t = 0; t < g.levels; ++t) {
                const double value = power[static_cast<std::size_t>(p * g.levels + t)];
                if (t == sent[static_cast<std::size_t>(p)]) {
                    signal += value;
                } else if (std::abs(t - sent[static_cast<std::size_t>(p)]) > 1) {
                    noise += value;
                    ++noise_count;
                }
            }
        }
        signal /= g.count;
        noise = noise_count > 0 ? noise / noise_count : median;
        const double ratio = std::max((signal - noise) / noise, 1e-3);
        decode.snr = 10.0 * std::log10(ratio) - 10.0 * std::log10(SNR_BANDWIDTH / g.spacing);
        return decode;
    };

    // Belief propagation on three kinds of soft decisions in turn: per
    // symbol by max-log, from the tones' powers relative to the mean noise
    // power (which for an exponential distribution lies above the median by
    // a factor 1 / ln 2), and over three symbols at a time.
    std::array<float, LDPC_CODEWORD_BITS> llr{};
    Codeword174 codeword;
    for (int kind = 0; kind < 3; ++kind) {
        if (kind == 0) symbol_llrs(*g.mode, amplitude, LLR_SCALE, llr);
        if (kind == 1) power_llrs(g, power, median / std::numbers::ln2_v<float>, llr);
        if (kind == 2) pair_llrs(g, d.tones, begin, offset, LLR_SCALE, llr);
        const LdpcDecoding ldpc = decode_ldpc(llr, codeword, BP_ITERATIONS);
        if (!ldpc.converged) continue;
        if (auto decode = accept(codeword, ldpc.iterations)) return decode;
    }

    // Last, ordered statistics, for a candidate whose sync stands out,
    // accepted only close to its soft decisions (noise alone lies much
    // further from every codeword) and with the codeword's tones the
    // strongest in enough of its data symbols, which a codeword found in
    // noise is not. On the soft decisions that did best for each mode on
    // simulated periods: three-symbol ones for FT4, single-symbol for FT8.
    if (!allow_osd || c.score < OSD_MIN_SYNC) return std::nullopt;
    if (g.mode->id == ModeId::FT4) {
        pair_llrs(g, d.tones, begin, offset, LLR_SCALE, llr);
    } else {
        symbol_llrs(*g.mode, amplitude, LLR_SCALE, llr);
    }
    const OsdDecoding osd = decode_osd(llr, codeword, OSD_PAIR_DEPTH);
    if (!osd.found || osd.discrepancy > OSD_MAX_DISCREPANCY) return std::nullopt;
    ToneSequence sent{};
    lay_out_tones(g.mode->id, codeword, sent);
    int agree = 0;
    int data = 0;
    for (int p = 0; p < g.count; ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        agree += hard[static_cast<std::size_t>(p)] == sent[static_cast<std::size_t>(p)];
        ++data;
    }
    if (agree < OSD_MIN_AGREEMENT * data) return std::nullopt;
    return accept(codeword, 0);
}

std::optional<Decode> try_candidate(const PeriodSpectrum& spectrum, const Geometry& g, const Candidate& c,
                                    const Plan& plan, fftwf_complex* buffer, bool allow_osd)
{
    double f0 = 0.0;
    const std::vector<Complex> z = baseband_of(spectrum, g, c.bin * g.spacing / 2.0, plan, buffer, f0);
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    const auto coarse_start = static_cast<std::int64_t>(std::llround(c.frame * g.hop / samples_per_baseband));

    // Refine time and frequency on the sync symbols: a grid of one
    // baseband sample and an eighth of FT8's 6.25 Hz tone (a sixteenth of
    // FT4's 20.8 Hz), then a parabola through the best.
    const int steps = g.mode->id == ModeId::FT8 ? 8 : 16;
    const double step_hz = g.spacing / steps;
    double best_power = -1.0;
    int best_offset = 0;
    std::int64_t best_start = coarse_start;
    std::vector<Complex> rotors;
    // Coarse: every other step of frequency and time; then the neighbours
    // of the best.
    const auto search = [&](int k_low, int k_high, int k_step, std::int64_t s_low, std::int64_t s_high, int s_step) {
        for (int k = k_low; k <= k_high; k += k_step) {
            tone_rotors(g, k * step_hz, rotors);
            for (std::int64_t s = s_low; s <= s_high; s += s_step) {
                const double power = sync_power(z, g, s, rotors);
                if (power > best_power) {
                    best_power = power;
                    best_offset = k;
                    best_start = s;
                }
            }
        }
    };
    search(-steps / 2 - 2, steps / 2 + 2, 2, coarse_start - g.baseband_symbol / 2, coarse_start + g.baseband_symbol / 2, 2);
    search(best_offset - 1, best_offset + 1, 1, best_start - 1, best_start + 1, 1);
    tone_rotors(g, (best_offset - 1) * step_hz, rotors);
    const double left_f = sync_power(z, g, best_start, rotors);
    tone_rotors(g, (best_offset + 1) * step_hz, rotors);
    const double right_f = sync_power(z, g, best_start, rotors);
    const double offset = (best_offset + parabola_peak(left_f, best_power, right_f)) * step_hz;
    tone_rotors(g, offset, rotors);
    const double early = sync_power(z, g, best_start - 1, rotors);
    const double on_time = sync_power(z, g, best_start, rotors);
    const double late = sync_power(z, g, best_start + 1, rotors);
    const double start = static_cast<double>(best_start) + parabola_peak(early, on_time, late);

    // The refined point first; in the last pass, for a candidate whose sync
    // stands out, its neighbours a baseband sample away too, as the
    // refinement can miss by that much in noise.
    const bool neighbours = allow_osd && c.score >= 2.5f;
    for (const int shift : {0, -1, 1}) {
        if (shift != 0 && !neighbours) break;
        if (auto decode = decode_at(z, g, c, best_start + shift, offset, start + shift, f0, allow_osd)) return decode;
    }
    return std::nullopt;
}

// Renders a decoded signal again with the encoder's synthesizer and takes it
// out of the samples: its amplitude and phase fitted by least squares over
// windows of two symbols, overlapping by one with triangular weights, so
// that a small error of frequency or a slow fade is followed.
void subtract(std::span<float> samples, const Geometry& g, const Decode& decode)
{
    ToneSequence sent{};
    make_tones(g.mode->id, decode.payload, sent);
    const std::span<const std::uint8_t> tones = std::span(sent).first(static_cast<std::size_t>(g.count));
    const std::size_t length = static_cast<std::size_t>(g.count) * static_cast<std::size_t>(g.symbol);
    std::vector<float> in_phase(length);
    std::vector<float> quadrature(length);
    std::vector<float> scratch(gfsk_scratch_size(RECEIVE_RATE, g.mode->symbol_period));
    for (int part = 0; part < 2; ++part) {
        GfskRenderer renderer;
        if (gfsk_start(renderer, scratch, tones, static_cast<float>(decode.frequency), g.mode->bandwidth_time,
                       g.mode->symbol_period, RECEIVE_RATE) != GfskResult::Ok) {
            return;
        }
        // The renderer's phase is the caller's: a quarter turn on, the
        // sine becomes the cosine.
        if (part == 1) renderer.phase = TWO_PI_FLOAT / 4.0f;
        std::vector<float>& out = part == 0 ? in_phase : quadrature;
        for (std::size_t at = 0; gfsk_render_block(renderer, std::span(out).subspan(at)) == GfskResult::Ok;) {
            at += static_cast<std::size_t>(g.symbol);
        }
    }
    const auto first = decode.first_sample;
    const auto s = static_cast<std::int64_t>(g.symbol);
    std::vector<double> model(length, 0.0);
    for (int k = 0; k <= g.count; ++k) {
        // The window around the boundary before symbol k.
        double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;
        for (std::int64_t j = (k - 1) * s; j < (k + 1) * s; ++j) {
            if (j < 0 || j >= static_cast<std::int64_t>(length)) continue;
            const std::int64_t at = first + j;
            if (at < 0 || at >= static_cast<std::int64_t>(samples.size())) continue;
            const double w = 1.0 - std::fabs(static_cast<double>(j - k * s)) / static_cast<double>(s);
            const double a = in_phase[static_cast<std::size_t>(j)];
            const double b = quadrature[static_cast<std::size_t>(j)];
            const double x = samples[static_cast<std::size_t>(at)];
            ss += w * a * a;
            sc += w * a * b;
            cc += w * b * b;
            xs += w * x * a;
            xc += w * x * b;
        }
        const double determinant = ss * cc - sc * sc;
        if (determinant <= 1e-12) continue;
        const double alpha = (xs * cc - xc * sc) / determinant;
        const double beta = (xc * ss - xs * sc) / determinant;
        for (std::int64_t j = (k - 1) * s; j < (k + 1) * s; ++j) {
            if (j < 0 || j >= static_cast<std::int64_t>(length)) continue;
            const double w = 1.0 - std::fabs(static_cast<double>(j - k * s)) / static_cast<double>(s);
            model[static_cast<std::size_t>(j)] += w * (alpha * in_phase[static_cast<std::size_t>(j)] +
                                                       beta * quadrature[static_cast<std::size_t>(j)]);
        }
    }
    for (std::size_t j = 0; j < length; ++j) {
        const std::int64_t at = first + static_cast<std::int64_t>(j);
        if (at >= 0 && at < static_cast<std::int64_t>(samples.size())) {
            samples[static_cast<std::size_t>(at)] -= static_cast<float>(model[j]);
        }
    }
}

}  // namespace

void symbol_llrs(const Mode& mode, std::span<const float> amplitudes, float scale,
                 std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const int levels = mode.tone_levels;
    const int bits = frame_bits_per_symbol(mode.id);
    const std::span<const std::uint8_t> gray = frame_gray_map(mode.id);
    std::size_t bit = 0;
    for (int p = 0; p < mode.tone_count && bit < llr.size(); ++p) {
        if (frame_sync_tone(mode.id, p) >= 0) continue;
        const float* tones = amplitudes.data() + static_cast<std::size_t>(p * levels);
        for (int b = bits - 1; b >= 0; --b) {
            float zero = 0.0f;
            float one = 0.0f;
            for (int v = 0; v < levels; ++v) {
                const float value = tones[gray[static_cast<std::size_t>(v)]];
                float& half = (v >> b) & 1 ? one : zero;
                half = std::max(half, value);
            }
            llr[bit++] = zero - one;
        }
    }
    normalize_llrs(llr, scale);
}

std::vector<Decode> decode_period(std::span<const float> input, const Mode& mode, const DecodeOptions& options)
{
    const Geometry g = geometry_of(mode);
    std::vector<float> samples(g.period, 0.0f);
    std::copy_n(input.begin(), std::min(input.size(), g.period), samples.begin());

    std::vector<Decode> decodes;
    auto buffer = fftw_buffer<fftwf_complex>(g.baseband);
    const Plan inverse(fftwf_plan_dft_1d(static_cast<int>(g.baseband), buffer.get(), buffer.get(), FFTW_BACKWARD,
                                         FFTW_ESTIMATE));
    const int bins = static_cast<int>(std::ceil((options.high + (g.levels + 1) * g.spacing) / (g.spacing / 2.0))) + 2;
    const std::size_t limit = mode.id == ModeId::FT8 ? 160 : 120;
    // Candidates that failed, with the pass: tried again only where a
    // subtraction has changed the signal since.
    std::vector<std::pair<Candidate, int>> failed;
    std::vector<std::pair<double, int>> subtracted;  // frequency, pass
    const double reach = (g.levels + 2) * g.spacing;
    const auto changed_since = [&](const Candidate& c, int pass) {
        const double f = c.bin * g.spacing / 2.0;
        return std::any_of(subtracted.begin(), subtracted.end(), [&](const auto& s) {
            return s.second >= pass && std::fabs(s.first - f) < reach;
        });
    };
    // What is left of a strong signal beside and around it can look like
    // sync, and ordered statistics would find a codeword in it.
    const auto near_decoded = [&](const Candidate& c) {
        const double f = c.bin * g.spacing / 2.0;
        return std::any_of(decodes.begin(), decodes.end(), [&](const Decode& d) { return std::fabs(d.frequency - f) < reach; });
    };
    // Belief propagation alone while it finds signals to take out; then,
    // on what is left, once more with ordered statistics too, which is
    // safe only when strong signals no longer leave traces beside them.
    const int last = options.passes + 1;
    for (int pass = 1; pass <= last; ++pass) {
        const bool osd = pass == last;
        const Spectrogram sg = spectrogram_of(samples, g, bins);
        const std::vector<Candidate> candidates = find_candidates(sg, g, options, limit, 1.4f);
        const PeriodSpectrum spectrum = spectrum_of(samples, g);
        std::vector<Decode> found;
        for (const Candidate& c : candidates) {
            if (!osd) {
                const bool tried = std::any_of(failed.begin(), failed.end(), [&](const auto& f) {
                    return std::abs(f.first.bin - c.bin) <= 1 && std::abs(f.first.frame - c.frame) <= 2 &&
                           !changed_since(c, f.second);
                });
                if (tried) continue;
            } else if (c.score < OSD_MIN_SYNC || near_decoded(c)) {
                continue;
            }
            std::optional<Decode> decoded = try_candidate(spectrum, g, c, inverse, buffer.get(), osd);
            if (!decoded) {
                failed.push_back({c, pass});
                continue;
            }
            // The same signal found twice; the same message from another
            // frequency or time is another station's.
            const auto same = [&](const Decode& d) {
                return d.payload == decoded->payload && std::fabs(d.frequency - decoded->frequency) < 2.0 * g.spacing &&
                       std::fabs(d.dt - decoded->dt) < 4.0 * g.mode->symbol_period;
            };
            if (std::any_of(decodes.begin(), decodes.end(), same) || std::any_of(found.begin(), found.end(), same)) continue;
            decoded->pass = pass;
            found.push_back(std::move(*decoded));
        }
        for (const Decode& d : found) {
            subtract(samples, g, d);
            subtracted.push_back({d.frequency, pass});
        }
        decodes.insert(decodes.end(), found.begin(), found.end());
        if (found.empty() && pass < last) pass = last - 1;
    }
    std::sort(decodes.begin(), decodes.end(), [](const Decode& a, const Decode& b) { return a.frequency < b.frequency; });
    return decodes;
}

}  // namespace skedtone
