#include "decoder/geometry.hpp"

#include "coding/tones.hpp"
#include "decoder/fftw.hpp"
#include "synth/gfsk.hpp"

#include <cmath>
#include <complex>
#include <numbers>

namespace skedtone::decoder {

namespace {

// Fine samples per symbol the templates are integrated over.
constexpr std::size_t TEMPLATE_SAMPLES = 128;

std::vector<Complex> symbol_templates_of(const Mode& mode)
{
    const std::size_t s = TEMPLATE_SAMPLES;
    std::vector<float> pulse(3 * s);
    gfsk_smoothing_pulse(pulse, s, mode.bandwidth_time);
    // Each pulse's area is one symbol; what is left of the previous one,
    // after this symbol's start, has yet to turn its phase.
    double left_before = 0.0;
    for (std::size_t m = 2 * s; m < 3 * s; ++m) left_before += pulse[m];
    left_before /= static_cast<double>(s);
    const int levels = mode.tone_levels;
    // A tone d numbers above another, against it at each fine sample's
    // middle, d from -(levels - 1) up.
    std::vector<std::complex<double>> tone_turn(static_cast<std::size_t>(2 * levels - 1) * s);
    for (int d = -(levels - 1); d < levels; ++d) {
        for (std::size_t m = 0; m < s; ++m) {
            const double t = (static_cast<double>(m) + 0.5) / static_cast<double>(s);
            tone_turn[static_cast<std::size_t>(d + levels - 1) * s + m] = std::polar(1.0, 2.0 * std::numbers::pi * d * t);
        }
    }
    std::vector<Complex> templates(static_cast<std::size_t>(levels * levels * levels * levels));
    std::vector<std::complex<double>> bent(s);
    std::size_t at = 0;
    for (int a = 0; a < levels; ++a) {
        for (int b = 0; b < levels; ++b) {
            for (int c = 0; c < levels; ++c) {
                // The phase against a steady tone b, in cycles, at each fine
                // sample's middle: the tones before and after pull the
                // frequency by their pulses' tails.
                double cycles = -(a - b) * left_before;
                for (std::size_t m = 0; m < s; ++m) {
                    const double deviation = (a - b) * pulse[2 * s + m] + (c - b) * pulse[m];
                    bent[m] = std::polar(1.0, 2.0 * std::numbers::pi * (cycles + 0.5 * deviation / static_cast<double>(s)));
                    cycles += deviation / static_cast<double>(s);
                }
                for (int k = 0; k < levels; ++k) {
                    const std::complex<double>* turn = tone_turn.data() + static_cast<std::size_t>(b - k + levels - 1) * s;
                    std::complex<double> sum = 0.0;
                    for (std::size_t m = 0; m < s; ++m) sum += bent[m] * turn[m];
                    templates[at++] = Complex(sum / static_cast<double>(s));
                }
            }
        }
    }
    return templates;
}

}  // namespace

Geometry geometry_of(const Mode& mode)
{
    Geometry g;
    g.mode = &mode;
    g.parameters = &decoder_parameters(mode.id);
    g.symbol = gfsk_samples_per_symbol(RECEIVE_RATE, mode.symbol_period);
    g.spacing = static_cast<double>(RECEIVE_RATE) / g.symbol;
    g.levels = mode.tone_levels;
    g.count = mode.tone_count;
    g.bits = frame_bits_per_symbol(mode.id);
    g.period = period_sample_count(mode, RECEIVE_RATE);
    g.hop = g.symbol / 4;
    g.nfft = 2 * g.symbol;
    g.baseband_symbol = g.parameters->baseband_symbol;
    g.baseband_rate = g.spacing * g.baseband_symbol;
    g.baseband = g.period * static_cast<std::size_t>(g.baseband_symbol) / static_cast<std::size_t>(g.symbol);
    for (int p = 0; p < g.count; ++p) {
        const int tone = frame_sync_tone(mode.id, p);
        if (tone >= 0) {
            g.sync_positions.push_back(p);
            g.sync_tones.push_back(tone);
        }
    }
    if (g.parameters->whole_frame_decisions == SoftDecisionKind::Sequence ||
        g.parameters->a_priori_decisions == SoftDecisionKind::Sequence) {
        g.symbol_templates = symbol_templates_of(mode);
    }
    return g;
}

}  // namespace skedtone::decoder
