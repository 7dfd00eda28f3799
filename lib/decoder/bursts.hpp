// Bursts of broadband noise (static crashes, a receiver's AGC catching up)
// brought down to the band's own floor before the search. A burst 26 dB over
// the floor for 2 s of a period otherwise dominates every sum over a frame
// that it touches: the sync scores and the frame's coherence count its few
// symbols as if they were the whole frame, and candidates of noise look like
// signals to every later step.
#pragma once

#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"

#include <span>

namespace skedtone::decoder {

// Samples per block of the level's measure (40 ms at RECEIVE_RATE): the
// length of `transform` that level_bursts takes.
inline constexpr int BURST_BLOCK = 480;

// What is left is the floor's level: each half-overlapping Hann block's
// floor (the lower quartile of its powers over the band from `low` to
// `high` Hz and the tones above) against the median of all blocks' floors;
// where a block's floor lies more than BURST_MIN_RISE above it, the block is
// scaled down to it, the gains of neighbouring blocks cross-faded along
// their windows. Noise alone, and any number of signals, leave the samples
// as they are. Returns how many blocks were scaled.
int level_bursts(std::span<float> samples, const Geometry& g, float low, float high, RealTransform& transform);

// A block's floor may rise this far over the period's before it is taken
// for a burst: in white noise, the lower quartile of a block's 115 bins
// scatters by a fifth about its mean, and stayed within 2.2 times the
// period's median in 23,000 blocks (31 periods); 30 FT8 stations 90 Hz
// apart leave every block below it too.
inline constexpr double BURST_MIN_RISE = 3.0;

}  // namespace skedtone::decoder
