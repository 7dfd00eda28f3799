// What white noise and Rayleigh fading allow an ideal code over 8-FSK (FT8)
// or 4-FSK (FT4) detected symbol by symbol: the mutual information between
// the sent tone and the tones' complex amplitudes (Monte Carlo, sent tone
// 0, noise of unit power per tone), and the SNR in 2500 Hz at which it
// reaches the bits a data symbol carries (91 bits over 58 FT8 or 87 FT4
// data symbols). In white noise the tone's amplitude is steady; in Rayleigh
// fading it is complex Gaussian of the same mean power. The detector knows,
// in turn: the tone's amplitude but not its phase (in fading, each
// symbol's fade); only the fades' mean power (each symbol a fade of its
// own); or amplitude and phase both, as a receiver would that followed the
// carrier perfectly.
//
//   skedtone-fading-bound
//
// A decoder that follows the phase over several symbols can do better than
// the bounds without it (the soft decisions over the whole frame do in
// white noise), but none better than the bound with the phase known, in
// either channel; fading costs the same there as without the phase.

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>

namespace {

double log_bessel_i0(double x)
{
    return x < 700.0 ? std::log(std::cyl_bessel_i(0.0, x)) : x - 0.5 * std::log(2.0 * std::numbers::pi * x);
}

enum class Channel { White, RayleighKnown, RayleighUnknown, WhiteCoherent, RayleighCoherent };
constexpr int CHANNELS = 5;

// Bits per symbol at `es` (the sent tone's mean energy over the noise's).
double information(int levels, Channel channel, double es, int trials)
{
    std::mt19937_64 random(1);
    std::normal_distribution<double> gaussian(0.0, std::sqrt(0.5));
    double sum = 0.0;
    for (int i = 0; i < trials; ++i) {
        std::complex<double> gain = std::sqrt(es);
        if (channel != Channel::White && channel != Channel::WhiteCoherent) {
            const double x = gaussian(random), y = gaussian(random);
            gain *= std::complex<double>(x, y);
        }
        const double amplitude = std::abs(gain);
        const bool coherent = channel == Channel::WhiteCoherent || channel == Channel::RayleighCoherent;
        // Each tone's log-likelihood of being the sent one, and the
        // uncertainty left about tone 0: log2 of the sum of the others'
        // likelihoods over its own.
        double metric[8];
        for (int k = 0; k < levels; ++k) {
            std::complex<double> r(gaussian(random), gaussian(random));
            if (k == 0) r += gain;
            if (coherent) {
                metric[k] = 2.0 * std::real(std::conj(gain) * r);
            } else if (channel == Channel::RayleighUnknown) {
                metric[k] = std::norm(r) * es / (1.0 + es);
            } else {
                metric[k] = log_bessel_i0(2.0 * amplitude * std::abs(r));
            }
        }
        double ratio = 0.0;
        for (int k = 0; k < levels; ++k) ratio += std::exp(metric[k] - metric[0]);
        sum += std::log2(ratio);
    }
    return std::log2(levels) - sum / trials;
}

}  // namespace

int main()
{
    struct Mode {
        const char* name;
        int levels;
        double symbol_seconds;
        int data_symbols;
    };
    const char* names[CHANNELS] = {"white noise", "Rayleigh, each fade known", "Rayleigh, fades unknown",
                                   "white noise, phase known", "Rayleigh, fade and phase known"};
    for (const Mode& mode : {Mode{"FT8", 8, 0.16, 58}, Mode{"FT4", 4, 0.048, 87}}) {
        const double needed = 91.0 / mode.data_symbols;
        // SNR in 2500 Hz from the symbol's energy over the noise density.
        const double bandwidth_db = 10.0 * std::log10(2500.0 * mode.symbol_seconds);
        for (int c = 0; c < CHANNELS; ++c) {
            // Bisection on Es/N0 in dB.
            double low = -5.0, high = 15.0;
            while (high - low > 0.02) {
                const double middle = 0.5 * (low + high);
                (information(mode.levels, static_cast<Channel>(c), std::pow(10.0, middle / 10.0), 200000) < needed
                     ? low
                     : high) = middle;
            }
            const double es_db = 0.5 * (low + high);
            std::printf("%s, %-31s %.2f bits per symbol at Es/N0 %5.2f dB, SNR %6.2f dB in 2500 Hz\n", mode.name,
                        names[c], needed, es_db, es_db - bandwidth_db);
        }
    }
}
