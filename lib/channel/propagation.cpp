/*
 * Sends a rendered transmission through a fading, drifting channel, and resamples a recording as
 * an inexact clock would. place_propagated_signal renders the whole transmission twice, a quarter
 * turn apart, so that the complex gains of PathGain can scale and turn it; it then sums the paths,
 * sets the mean power and adds the result to the period last. With neither paths nor drift it
 * leaves the work to place_signal. The fading comes from the caller's NoiseSource, so the order of
 * draws decides the result.
 */
#include "channel/propagation.hpp"

#include "synth/phase.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace skedtone {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// A path's complex gain as a sum of sinusoids: SINUSOIDS Doppler shifts
// drawn from the Gaussian spectrum, each with a random phase, of equal
// amplitude. Its value is close to complex Gaussian, its spectrum the
// Doppler spectrum, its mean power 1.
constexpr int SINUSOIDS = 64;

struct PathGain {
    std::vector<double> frequency, phase;

    PathGain(double spread, NoiseSource& source)
    {
        // The spread is two standard deviations wide: 1 Hz gives shifts with a sigma of 0.5 Hz. A
        // spread of 0 makes every shift 0, and the gain a random constant.
        const double sigma = spread / 2.0;
        for (int i = 0; i < SINUSOIDS; ++i) {
            frequency.push_back(sigma * next_gaussian(source));
            // Two independent normals of equal variance point in a uniformly random direction.
            // They are drawn in separate statements because the order in which function arguments
            // are evaluated is unspecified, and swapping them would change the phases for a given
            // seed.
            const double x = next_gaussian(source);
            const double y = next_gaussian(source);
            phase.push_back(std::atan2(y, x));
        }
    }

    // The gain at each of `count` samples at `rate` from time 0: each
    // sinusoid a phasor turned by its step every sample (in double
    // precision, a turn's error stays near 1e-11 over a period).
    std::vector<std::complex<double>> over(std::int64_t count, int rate) const
    {
        std::vector<std::complex<double>> gain(static_cast<std::size_t>(count), 0.0);
        // 64 sinusoids of amplitude 1/8 each carry a power of 1/64, which sums to a mean power of
        // 1.
        const double scale = 1.0 / std::sqrt(static_cast<double>(frequency.size()));
        for (std::size_t i = 0; i < frequency.size(); ++i) {
            std::complex<double> phasor = std::polar(scale, phase[i]);
            const std::complex<double> step = std::polar(1.0, TWO_PI * frequency[i] / rate);
            for (auto& g : gain) {
                g += phasor;
                phasor *= step;
            }
        }
        return gain;
    }
};

}  // namespace

std::optional<Propagation> propagation_preset(std::string_view name)
{
    if (name == "good") return Propagation{2, 0.1, 0.5e-3, 0.0};
    if (name == "moderate") return Propagation{2, 0.5, 1e-3, 0.0};
    if (name == "poor") return Propagation{2, 1.0, 2e-3, 0.0};
    if (name == "flutter") return Propagation{2, 10.0, 0.5e-3, 0.0};
    constexpr std::string_view RAYLEIGH = "rayleigh:";
    if (name.substr(0, RAYLEIGH.size()) == RAYLEIGH) {
        const std::string number(name.substr(RAYLEIGH.size()));
        char* end = nullptr;
        const double spread = std::strtod(number.c_str(), &end);
        // The whole text must be used up, so "rayleigh:1x" and "rayleigh:" give nothing; NaN fails
        // both comparisons.
        if (!number.empty() && end == number.c_str() + number.size() && spread > 0.0 && spread <= 50.0) {
            return Propagation{1, spread, 0.0, 0.0};
        }
    }
    return std::nullopt;
}

std::uint64_t fading_seed(std::uint64_t seed, std::size_t index)
{
    // splitmix64 of the seed and the index: streams far apart.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (static_cast<std::uint64_t>(index) + 1);
    // Each step maps 64-bit values one to one (xor with a right shift, product with an odd
    // constant), so under one seed two indices never get the same result.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

PlaceResult place_propagated_signal(std::span<float> period, std::int64_t first, std::span<const std::uint8_t> tones,
                                    const Mode& mode, float frequency, float amplitude, int rate,
                                    const Propagation& propagation, NoiseSource& fading)
{
    if (propagation.paths == 0 && propagation.drift == 0.0) {
        // For a rate without samples per symbol this scratch is empty, and place_signal refuses
        // the rate itself. Nothing is drawn from `fading` on this path.
        std::vector<float> scratch(place_scratch_size(mode, rate));
        return place_signal(period, first, tones, mode, frequency, amplitude, rate, scratch);
    }
    if (tones.size() != static_cast<std::size_t>(mode.tone_count)) return PlaceResult::BadTones;
    const std::size_t needed = gfsk_scratch_size(rate, mode.symbol_period);
    // The ranges are tested as negated conditions so that a NaN, which fails every comparison, is
    // refused too.
    if (needed == 0 || !std::isfinite(amplitude) || propagation.paths < 0 || propagation.paths > 2 ||
        !(propagation.delay >= 0.0 && propagation.delay < 1.0) || !std::isfinite(propagation.drift) ||
        !(propagation.doppler_spread >= 0.0 && propagation.doppler_spread <= 50.0)) {
        return PlaceResult::BadRenderer;
    }
    const auto symbol = static_cast<std::int64_t>(gfsk_samples_per_symbol(rate, mode.symbol_period));
    const std::int64_t length = symbol * static_cast<std::int64_t>(tones.size());
    const auto end = static_cast<std::int64_t>(period.size());
    if (first >= end || first + length <= 0) return PlaceResult::OutsidePeriod;

    // The transmission in phase (the renderer's sine) and in quadrature.
    std::vector<float> in_phase(static_cast<std::size_t>(length)), quadrature(static_cast<std::size_t>(length));
    std::vector<float> scratch(needed);
    for (int part = 0; part < 2; ++part) {
        GfskRenderer renderer;
        if (gfsk_start(renderer, scratch, tones, frequency, mode.bandwidth_time, mode.symbol_period, rate) !=
            GfskResult::Ok) {
            return PlaceResult::BadRenderer;
        }
        // A quarter turn ahead, the renderer's sine becomes the cosine, the quadrature part.
        if (part == 1) renderer.phase = TWO_PI_FLOAT / 4.0f;
        std::vector<float>& out = part == 0 ? in_phase : quadrature;
        for (std::int64_t at = 0; gfsk_render_block(renderer, std::span(out).subspan(static_cast<std::size_t>(at))) ==
                                  GfskResult::Ok;) {
            at += symbol;
        }
    }

    // Each path's gain, and the drift's turn, over the transmission; the
    // signal is Im(gain x (Q + i I)) = Re(gain) I + Im(gain) Q.
    std::vector<std::vector<std::complex<double>>> paths;
    // Every refusal has returned by now, so a refused signal leaves `fading` where it was. Each
    // path draws 3 x 64 = 192 normals, the first path's before the second's.
    for (int p = 0; p < propagation.paths; ++p) paths.push_back(PathGain(propagation.doppler_spread, fading).over(length, rate));
    const auto delay = static_cast<std::int64_t>(std::llround(propagation.delay * rate));
    const double middle = 0.5 * static_cast<double>(length) / rate;
    const double sweep = propagation.drift / mode.receive_period;  // Hz per second
    const std::int64_t span = length + (propagation.paths == 2 ? delay : 0);
    std::vector<double> faded(static_cast<std::size_t>(span), 0.0);
    // Two paths are each weighted by 0.707, so that together they have the mean power of one.
    const double path_weight = paths.empty() ? 1.0 : 1.0 / std::sqrt(static_cast<double>(paths.size()));
    for (std::size_t p = 0; p < std::max<std::size_t>(paths.size(), 1); ++p) {
        const std::int64_t shift = p == 1 ? delay : 0;
        for (std::int64_t j = 0; j < length; ++j) {
            const double t = static_cast<double>(j) / rate;
            std::complex<double> gain = paths.empty() ? 1.0 : paths[p][static_cast<std::size_t>(j)] * path_weight;
            // The phase is quadratic in time, so the frequency shift, its slope, is sweep x (t -
            // middle). A drift of 3 Hz over a 15 s receive period is 0.2 Hz per second: -1 Hz 5 s
            // before the middle, +1 Hz 5 s after it.
            gain *= std::polar(1.0, TWO_PI * 0.5 * sweep * (t - middle) * (t - middle));
            faded[static_cast<std::size_t>(j + shift)] +=
                gain.real() * in_phase[static_cast<std::size_t>(j)] + gain.imag() * quadrature[static_cast<std::size_t>(j)];
        }
    }
    // The mean power over the transmission, against a steady signal's.
    double power = 0.0, steady = 0.0;
    for (std::int64_t j = 0; j < span; ++j) power += faded[static_cast<std::size_t>(j)] * faded[static_cast<std::size_t>(j)];
    for (std::int64_t j = 0; j < length; ++j) {
        steady += static_cast<double>(in_phase[static_cast<std::size_t>(j)]) * in_phase[static_cast<std::size_t>(j)];
    }
    // The drawn gains miss a mean power of 1 by chance, and this takes that out: if fading left
    // half the steady energy, the factor is sqrt(2). It is measured over the whole transmission,
    // including what the period's edges cut off.
    const double scale = power > 0.0 ? amplitude * std::sqrt(steady / power) : 0.0;
    for (std::int64_t j = std::max<std::int64_t>(0, -first); j < span && first + j < end; ++j) {
        period[static_cast<std::size_t>(first + j)] += static_cast<float>(scale * faded[static_cast<std::size_t>(j)]);
    }
    return PlaceResult::Ok;
}

void record_with_clock_error(std::span<const float> air, double ppm, std::span<float> out)
{
    constexpr int HALF = 16;  // taps either side
    const double stretch = 1.0 + ppm * 1e-6;
    const auto size = static_cast<std::int64_t>(air.size());
    for (std::size_t n = 0; n < out.size(); ++n) {
        // At +100 ppm, out[10001] is read at x = 10000: what happens at air sample 10000 shows up
        // one sample late.
        const double x = static_cast<double>(n) / stretch;
        const auto centre = static_cast<std::int64_t>(std::floor(x));
        double sum = 0.0;
        // The taps run from centre - 15 to centre + 16, so d stays within -16 to 16, where the
        // window falls to 0. At a whole x the tap at `centre` has weight 1 and the others
        // practically 0.
        for (std::int64_t k = centre - HALF + 1; k <= centre + HALF; ++k) {
            // Taps beyond either end of `air` count as silence, so `out` may run past it.
            if (k < 0 || k >= size) continue;
            const double d = x - static_cast<double>(k);
            const double sinc = d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / HALF);  // Hann over the taps
            sum += air[static_cast<std::size_t>(k)] * sinc * window;
        }
        out[n] = static_cast<float>(sum);
    }
}

}  // namespace skedtone
