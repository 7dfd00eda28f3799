// Gaussian-smoothed continuous-phase FSK, as FT8 and FT4 send their tones.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace skedtone {

// Samples per symbol for a sample rate and a symbol period in seconds:
// rate x period + 0.5, each step in single precision, truncated.
int gfsk_samples_per_symbol(int rate, float period);

// Renders `tones` as tones.size() x S samples of unit amplitude into `out`,
// which must hold exactly that many. Tone 0 sounds at `f0` Hz; each tone
// number above it adds rate / S Hz (modulation index 1). The frequency moves
// between tones along a Gaussian path with bandwidth-time product `bt`, and
// the signal rises and falls over an eighth of a symbol at both ends.
// The caller guarantees at least one tone and a period of at least one sample.
void render_gfsk_waveform(std::span<const std::uint8_t> tones, float f0, float bt, float period, int rate,
                          std::span<float> out);

// Receives one symbol period of samples; returns false to stop the rendering.
using GfskBlockSink = std::function<bool(std::span<const float> block)>;

// Renders the same samples as render_gfsk_waveform, one symbol period (S
// samples) at a time, handing each block to `sink` in order. Needs memory for
// a few symbols only, whatever the length of the sequence. Returns false when
// the sink stopped it.
bool stream_gfsk_waveform(std::span<const std::uint8_t> tones, float f0, float bt, float period, int rate,
                          const GfskBlockSink& sink);

}  // namespace skedtone
