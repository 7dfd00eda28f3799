// What white noise and Rayleigh fading allow an ideal code over 8-FSK (FT8)
// or 4-FSK (FT4) detected symbol by symbol, without the carrier's phase:
// the mutual information between the sent tone and the tones' amplitudes
// (Monte Carlo, sent tone 0, noise of unit power per tone), and the SNR in
// 2500 Hz at which it reaches the bits a data symbol carries (91 bits over
// 58 FT8 or 87 FT4 data symbols). In white noise the tone's amplitude is
// steady; in Rayleigh fading it is complex Gaussian of the same mean
// power, known to the detector (each symbol's fade) or not (each symbol a
// fade of its own, the detector knowing only its mean).
//
//   skedtone-fading-bound
//
// Decoders that follow the phase over several symbols can do better than
// these bounds; the soft decisions over the whole frame do in white noise.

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

enum class Channel { White, RayleighKnown, RayleighUnknown };

// Bits per symbol at `es` (the sent tone's mean energy over the noise's).
double information(int levels, Channel channel, double es, int trials)
{
    std::mt19937_64 random(1);
    std::normal_distribution<double> gaussian(0.0, std::sqrt(0.5));
    double sum = 0.0;
    for (int i = 0; i < trials; ++i) {
        double energy = es;
        if (channel != Channel::White) {
            const double x = gaussian(random), y = gaussian(random);
            energy = es * (x * x + y * y);
        }
        const double amplitude = std::sqrt(energy);
        // Each tone's log-likelihood of being the sent one, and the
        // uncertainty left about tone 0: log2 of the sum of the others'
        // likelihoods over its own.
        double metric[8];
        for (int k = 0; k < levels; ++k) {
            std::complex<double> r(gaussian(random), gaussian(random));
            if (k == 0) r += amplitude;
            metric[k] = channel == Channel::RayleighUnknown ? std::norm(r) * es / (1.0 + es)
                                                            : log_bessel_i0(2.0 * amplitude * std::abs(r));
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
    const char* names[] = {"white noise", "Rayleigh, each fade known", "Rayleigh, fades unknown"};
    for (const Mode& mode : {Mode{"FT8", 8, 0.16, 58}, Mode{"FT4", 4, 0.048, 87}}) {
        const double needed = 91.0 / mode.data_symbols;
        // SNR in 2500 Hz from the symbol's energy over the noise density.
        const double bandwidth_db = 10.0 * std::log10(2500.0 * mode.symbol_seconds);
        for (int c = 0; c < 3; ++c) {
            // Bisection on Es/N0 in dB.
            double low = -5.0, high = 15.0;
            while (high - low > 0.02) {
                const double middle = 0.5 * (low + high);
                (information(mode.levels, static_cast<Channel>(c), std::pow(10.0, middle / 10.0), 200000) < needed
                     ? low
                     : high) = middle;
            }
            const double es_db = 0.5 * (low + high);
            std::printf("%s, %-26s %.2f bits per symbol at Es/N0 %5.2f dB, SNR %6.2f dB in 2500 Hz\n", mode.name,
                        names[c], needed, es_db, es_db - bandwidth_db);
        }
    }
}
