#include "decoder/baseband.hpp"

#include "coding/tones.hpp"
#include "decoder/lanes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace skedtone::decoder {

double parabola_peak(double left, double middle, double right)
{
    const double curvature = left - 2.0 * middle + right;
    if (curvature >= 0.0) return 0.0;
    return std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
}

PeriodSpectrum spectrum_of(std::span<const float> samples, const Geometry& g, RealTransform& transform)
{
    std::copy(samples.begin(), samples.end(), transform.in.get());
    std::fill(transform.in.get() + samples.size(), transform.in.get() + g.period, 0.0f);
    transform.execute();
    return {g.period, transform.out.get()};
}

std::vector<Complex> baseband_of(const PeriodSpectrum& spectrum, const Geometry& g, double center,
                                 InverseTransform& transform, double& actual)
{
    fftwf_complex* const buffer = transform.data.get();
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
    transform.execute();
    std::vector<Complex> z(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) z[static_cast<std::size_t>(i)] = Complex(buffer[i][0], buffer[i][1]);
    return z;
}

void tone_rotors(const Geometry& g, double offset, std::vector<Complex>& rotors)
{
    // Tone t turns by t whole cycles over a symbol: its rotor is the
    // offset's times a root of unity of the symbol's length, each in double
    // precision and each from the one before (a sine and cosine per sample
    // cost more than the rest of the refinement), a symbol's few steps
    // leaving them within 1e-14 of a sine and cosine's.
    const auto n = static_cast<std::size_t>(g.baseband_symbol);
    std::vector<std::complex<double>> roots(n);
    std::vector<std::complex<double>> turn(n);
    const std::complex<double> root = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(n));
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * offset / g.baseband_rate);
    roots[0] = turn[0] = 1.0;
    for (std::size_t i = 1; i < n; ++i) {
        roots[i] = times(roots[i - 1], root);
        turn[i] = times(turn[i - 1], step);
    }
    rotors.resize(static_cast<std::size_t>(g.levels) * n);
    for (std::size_t t = 0; t < static_cast<std::size_t>(g.levels); ++t) {
        for (std::size_t i = 0; i < n; ++i) rotors[t * n + i] = Complex(times(turn[i], roots[(t * i) % n]));
    }
}

Complex tone_of_symbol(const std::vector<Complex>& z, const Geometry& g, std::int64_t start, int tone,
                       const std::vector<Complex>& rotors)
{
    const Complex* rotor = rotors.data() + tone * g.baseband_symbol;
    const auto first = static_cast<int>(std::clamp<std::int64_t>(-start, 0, g.baseband_symbol));
    const auto end = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(z.size()) - start, first, g.baseband_symbol));
    // Two samples at a time as vectors of their real and imaginary parts:
    // the products of like parts (whose differences make the real part) and
    // of crossed parts (whose sums make the imaginary part).
    // (The symbol's samples from z's, as the symbol may start before z.)
    const float* x = reinterpret_cast<const float*>(z.data());
    const float* r = reinterpret_cast<const float*>(rotor);
    FourFloats like{};
    FourFloats crossed{};
    int i = first;
    for (; i + 2 <= end; i += 2) {
        const FourFloats sample = four_at(x + 2 * (start + i));
        const FourFloats turn = four_at(r + 2 * i);
        const FourFloats swapped = {turn[1], turn[0], turn[3], turn[2]};
        like += sample * turn;
        crossed += sample * swapped;
    }
    float re = like[0] - like[1] + like[2] - like[3];
    float im = crossed[0] + crossed[1] + crossed[2] + crossed[3];
    for (; i < end; ++i) {
        const Complex v = z[static_cast<std::size_t>(start + i)];
        re += v.real() * rotor[i].real() - v.imag() * rotor[i].imag();
        im += v.real() * rotor[i].imag() + v.imag() * rotor[i].real();
    }
    return {re, im};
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

std::vector<Complex> demodulate(const std::vector<Complex>& z, const Geometry& g, std::int64_t start, double offset)
{
    std::vector<Complex> rotors;
    tone_rotors(g, offset, rotors);
    // The rotors sample-major, real and imaginary parts apart, so that each
    // sample is taken to every tone at once; each tone's sum is still
    // taken over the samples in order, as tone_of_symbol takes it.
    constexpr std::size_t MOST = 8;
    const auto levels = static_cast<std::size_t>(g.levels);
    const auto length = static_cast<std::size_t>(g.baseband_symbol);
    std::vector<float> rotor_re(length * MOST, 0.0f);
    std::vector<float> rotor_im(length * MOST, 0.0f);
    for (std::size_t t = 0; t < levels; ++t) {
        for (std::size_t i = 0; i < length; ++i) {
            rotor_re[i * MOST + t] = rotors[t * length + i].real();
            rotor_im[i * MOST + t] = rotors[t * length + i].imag();
        }
    }
    std::vector<Complex> tones(static_cast<std::size_t>(g.count) * levels);
    for (int p = 0; p < g.count; ++p) {
        const std::int64_t symbol = start + static_cast<std::int64_t>(p) * g.baseband_symbol;
        const auto first = static_cast<std::size_t>(std::clamp<std::int64_t>(-symbol, 0, g.baseband_symbol));
        const auto end = static_cast<std::size_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(z.size()) - symbol, static_cast<std::int64_t>(first), g.baseband_symbol));
        std::array<float, MOST> re{};
        std::array<float, MOST> im{};
        for (std::size_t i = first; i < end; ++i) {
            const Complex x = z[static_cast<std::size_t>(symbol + static_cast<std::int64_t>(i))];
            const float* const r = &rotor_re[i * MOST];
            const float* const q = &rotor_im[i * MOST];
            for (std::size_t t = 0; t < MOST; ++t) {
                re[t] += x.real() * r[t] - x.imag() * q[t];
                im[t] += x.real() * q[t] + x.imag() * r[t];
            }
        }
        for (std::size_t t = 0; t < levels; ++t) tones[static_cast<std::size_t>(p) * levels + t] = {re[t], im[t]};
    }
    return tones;
}

void undrift(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin, double drift,
             std::vector<Complex>& turned)
{
    turned.resize(z.size());
    // The phase -pi sweep t^2, t from the middle, one sample at a time: each
    // step turns by a rotor that itself turns by a constant.
    const double sweep = drift / g.mode->receive_period;  // Hz per second
    const double dt = 1.0 / g.baseband_rate;
    const double t0 = -(static_cast<double>(begin) + 0.5 * g.count * g.baseband_symbol) * dt;
    std::complex<double> phase = std::polar(1.0, -std::numbers::pi * sweep * t0 * t0);
    std::complex<double> step = std::polar(1.0, -std::numbers::pi * sweep * (2.0 * t0 * dt + dt * dt));
    const std::complex<double> turn = std::polar(1.0, -std::numbers::pi * sweep * 2.0 * dt * dt);
    for (std::size_t n = 0; n < z.size(); ++n) {
        turned[n] = Complex(std::complex<double>(z[n]) * phase);
        phase *= step;
        step *= turn;
    }
}

double drifted_sync_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin, double offset,
                          double drift)
{
    const double sweep = drift / g.mode->receive_period;
    const double middle = static_cast<double>(begin) + 0.5 * g.count * g.baseband_symbol;
    double power = 0.0;
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        const std::int64_t start = begin + static_cast<std::int64_t>(g.sync_positions[i]) * g.baseband_symbol;
        // Over one symbol the drift is a frequency offset: its value at the
        // symbol's middle.
        const double centre = (static_cast<double>(start) + 0.5 * g.baseband_symbol - middle) / g.baseband_rate;
        const double f = g.sync_tones[i] * g.spacing + offset + sweep * centre;
        const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * f / g.baseband_rate);
        std::complex<double> rotor = 1.0;
        std::complex<double> sum = 0.0;
        for (int j = 0; j < g.baseband_symbol; ++j, rotor *= turn) {
            const std::int64_t n = start + j;
            if (n < 0 || n >= static_cast<std::int64_t>(z.size())) continue;
            sum += std::complex<double>(z[static_cast<std::size_t>(n)]) * rotor;
        }
        power += std::norm(sum);
    }
    return power;
}

namespace {

// sync_power at every start from `first` to `last` (inclusive) in steps of
// `step`, with tone 0 `offset` Hz above the band's 0 Hz: each sync symbol's
// tone at every start at once, as differences of one running sum of the
// baseband turned down by the tone's frequency (a symbol's tone is the sum
// over its samples; its power does not depend on where the turning
// started).
std::vector<double> sync_powers(const std::vector<Complex>& z, const Geometry& g, double offset, std::int64_t first,
                                std::int64_t last, std::int64_t step)
{
    const auto starts = static_cast<std::size_t>((last - first) / step + 1);
    std::vector<double> powers(starts, 0.0);
    const std::int64_t span = last - first + g.baseband_symbol;
    std::vector<std::complex<double>> running(static_cast<std::size_t>(span) + 1);
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        const std::int64_t from = first + static_cast<std::int64_t>(g.sync_positions[i]) * g.baseband_symbol;
        const double omega = -2.0 * std::numbers::pi * (g.sync_tones[i] * g.spacing + offset) / g.baseband_rate;
        const std::complex<double> turn = std::polar(1.0, omega);
        std::complex<double> rotor = std::polar(1.0, omega * static_cast<double>(from));
        running[0] = 0.0;
        for (std::int64_t j = 0; j < span; ++j) {
            const std::int64_t n = from + j;
            std::complex<double> term = 0.0;
            if (n >= 0 && n < static_cast<std::int64_t>(z.size())) {
                term = times(std::complex<double>(z[static_cast<std::size_t>(n)]), rotor);
            }
            running[static_cast<std::size_t>(j) + 1] = running[static_cast<std::size_t>(j)] + term;
            rotor = times(rotor, turn);
        }
        for (std::size_t k = 0; k < starts; ++k) {
            const auto at = static_cast<std::size_t>(static_cast<std::int64_t>(k) * step);
            powers[k] += std::norm(running[at + static_cast<std::size_t>(g.baseband_symbol)] - running[at]);
        }
    }
    return powers;
}

// The frame's fractional start, in baseband samples, from the power
// `power_at(start)` of a frame starting at `best` and a sample either way:
// the parabola's vertex, less half a sample. A symbol's tone is summed over
// its baseband samples begin to begin + S - 1, centred half a sample before
// the middle of the symbol, so the start that fits best lies half a sample
// after the frame's own.
template <class PowerAt>
double fractional_start(std::int64_t best, PowerAt power_at)
{
    const double early = power_at(best - 1);
    const double on_time = power_at(best);
    const double late = power_at(best + 1);
    return static_cast<double>(best) + parabola_peak(early, on_time, late) - 0.5;
}

}  // namespace

Refinement refine(const std::vector<Complex>& z, const Geometry& g, std::int64_t coarse_start)
{
    const int steps = g.parameters->refine_steps;
    const double step_hz = g.spacing / steps;
    double best_power = -1.0;
    int best_offset = 0;
    std::int64_t best_start = coarse_start;
    std::vector<Complex> rotors;
    // The neighbours of the best: a step of frequency and a sample either way.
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
    // Coarse: running sums give every start of one frequency at once.
    const std::int64_t first = coarse_start - g.baseband_symbol / 2;
    const std::int64_t last = coarse_start + g.baseband_symbol / 2;
    for (int k = -steps / 2 - 2; k <= steps / 2 + 2; k += 2) {
        const std::vector<double> powers = sync_powers(z, g, k * step_hz, first, last, 2);
        for (std::size_t i = 0; i < powers.size(); ++i) {
            if (powers[i] > best_power) {
                best_power = powers[i];
                best_offset = k;
                best_start = first + 2 * static_cast<std::int64_t>(i);
            }
        }
    }
    // The fine search's powers are measured the same way as the coarse's
    // best, which it must beat.
    tone_rotors(g, best_offset * step_hz, rotors);
    best_power = sync_power(z, g, best_start, rotors);
    search(best_offset - 1, best_offset + 1, 1, best_start - 1, best_start + 1, 1);
    tone_rotors(g, (best_offset - 1) * step_hz, rotors);
    const double left_f = sync_power(z, g, best_start, rotors);
    tone_rotors(g, (best_offset + 1) * step_hz, rotors);
    const double right_f = sync_power(z, g, best_start, rotors);
    Refinement refined;
    refined.begin = best_start;
    refined.offset = (best_offset + parabola_peak(left_f, best_power, right_f)) * step_hz;
    tone_rotors(g, refined.offset, rotors);
    refined.start = fractional_start(best_start, [&](std::int64_t s) { return sync_power(z, g, s, rotors); });
    return refined;
}

namespace {

// The power of the known tones over every symbol of a frame.
double known_tone_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin,
                        std::span<const std::uint8_t> tones, const std::vector<Complex>& rotors)
{
    double power = 0.0;
    for (int p = 0; p < g.count; ++p) {
        power += std::norm(tone_of_symbol(z, g, begin + static_cast<std::int64_t>(p) * g.baseband_symbol,
                                          tones[static_cast<std::size_t>(p)], rotors));
    }
    return power;
}

// The power of the sync tones and of the strongest tone of every data
// symbol over a frame.
double strongest_tone_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin, double offset)
{
    const std::vector<Complex> tones = demodulate(z, g, begin, offset);
    double power = 0.0;
    for (int p = 0; p < g.count; ++p) {
        const Complex* row = tones.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(g.levels);
        const int sync = frame_sync_tone(g.mode->id, p);
        if (sync >= 0) {
            power += std::norm(row[sync]);
            continue;
        }
        float strongest = 0.0f;
        for (int t = 0; t < g.levels; ++t) strongest = std::max(strongest, std::norm(row[t]));
        power += strongest;
    }
    return power;
}

}  // namespace

double drifted_strongest_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin, double offset,
                               double drift, std::vector<Complex>& scratch)
{
    if (drift == 0.0) return strongest_tone_power(z, g, begin, offset);
    undrift(z, g, begin, drift, scratch);
    return strongest_tone_power(scratch, g, begin, offset);
}

Refinement refine_on_strongest(const std::vector<Complex>& z, const Geometry& g, const Refinement& from)
{
    const DecoderParameters& p = *g.parameters;
    const double step = g.spacing / p.strongest_divisions;
    Refinement refined = from;
    double best = -1.0;
    for (int k = -p.strongest_steps; k <= p.strongest_steps; ++k) {
        for (int n = -p.strongest_shift; n <= p.strongest_shift; ++n) {
            const double power = strongest_tone_power(z, g, from.begin + n, from.offset + k * step);
            if (power > best) {
                best = power;
                refined.offset = from.offset + k * step;
                refined.begin = from.begin + n;
                refined.start = from.start + n;
            }
        }
    }
    return refined;
}

Refinement refine_on_tones(const std::vector<Complex>& z, const Geometry& g, const Refinement& from,
                           std::span<const std::uint8_t> tones)
{
    std::vector<Complex> rotors;
    Refinement refined = from;
    // First the best start within an eighth of a symbol either way, and of
    // sixteenths of the spacing a quarter of it either way: soft decisions
    // that measure the phase over the whole frame decode frames that far
    // from where the sync symbols' power put them.
    double best = -1.0;
    const int reach = g.baseband_symbol / 8;
    for (int k = -4; k <= 4; ++k) {
        const double offset = from.offset + k * g.spacing / 16.0;
        tone_rotors(g, offset, rotors);
        for (int n = -reach; n <= reach; ++n) {
            const double power = known_tone_power(z, g, from.begin + n, tones, rotors);
            if (power > best) {
                best = power;
                refined.offset = offset;
                refined.begin = from.begin + n;
            }
        }
    }
    // Then an eighth of the spacing twice, and finer.
    const auto power_at = [&](double offset) {
        tone_rotors(g, offset, rotors);
        return known_tone_power(z, g, refined.begin, tones, rotors);
    };
    for (const double step : {g.spacing / 8.0, g.spacing / 8.0, g.spacing / 32.0, g.spacing / 128.0}) {
        const double left = power_at(refined.offset - step);
        const double middle = power_at(refined.offset);
        const double right = power_at(refined.offset + step);
        refined.offset += parabola_peak(left, middle, right) * step;
    }
    tone_rotors(g, refined.offset, rotors);
    refined.start =
        fractional_start(refined.begin, [&](std::int64_t s) { return known_tone_power(z, g, s, tones, rotors); });
    return refined;
}

}  // namespace skedtone::decoder
