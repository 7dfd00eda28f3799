#include "decoder/geometry.hpp"

#include "coding/tones.hpp"
#include "synth/gfsk.hpp"

namespace skedtone::decoder {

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
    return g;
}

}  // namespace skedtone::decoder
