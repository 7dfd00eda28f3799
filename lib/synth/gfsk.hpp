// Gaussian-smoothed continuous-phase FSK, as FT8 and FT4 send their tones.
//
// A rendering runs one symbol period (S samples) at a time through a
// renderer state and scratch memory that the caller owns:
//
//   std::vector<float> scratch(gfsk_scratch_size(rate, period));
//   GfskRenderer renderer;
//   gfsk_start(renderer, scratch, tones, f0, bt, period, rate);
//   while (gfsk_render_block(renderer, block) == GfskResult::Ok) { /* use S samples */ }
//
// render_gfsk_waveform does the same into one buffer for the whole sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace skedtone {

// Samples per symbol for a sample rate and a symbol period in seconds:
// rate x period + 0.5, each step in single precision, truncated. 0 when that
// is no count from 1 to 2^24 (a period that is not positive, or a NaN).
int gfsk_samples_per_symbol(int rate, float period);

enum class GfskResult {
    Ok,
    Finished,        // gfsk_render_block: every block has been rendered
    NoTones,         // the tone sequence is empty
    BadTiming,       // rate or period give no samples per symbol, or the sequence is too long to count
    BadFrequency,    // f0 or bt is not finite
    ScratchTooSmall, // less scratch than gfsk_scratch_size
    OutputTooSmall,  // less room than one block (or, for render_gfsk_waveform, the whole sequence)
};

// The floats of scratch memory that a rendering at this rate and period
// needs: the smoothing pulse (3S), the phase steps of one block (S) and the
// envelope ramp (S / 8). 0 where gfsk_samples_per_symbol is 0.
std::size_t gfsk_scratch_size(int rate, float period);

// What one rendering keeps from block to block. Filled by gfsk_start; the
// tones and the scratch memory must outlive it. Plain data: copying it
// copies the position, not the scratch.
struct GfskRenderer {
    std::span<const std::uint8_t> tones;
    std::size_t symbol = 0;       // S, samples per symbol and per block
    std::size_t length = 0;       // N·S, samples of the whole sequence
    float tone_step = 0.0f;       // phase step of one tone number, radians per sample
    float base_step = 0.0f;       // phase step of f0
    bool steps_within_one_turn = false;  // every phase step in [0, 2π): the wrap needs no fmodf
    std::span<float> pulse;       // 3S: the smoothed frequency pulse of one symbol
    std::span<float> steps;       // S: the phase steps of the block being rendered
    std::span<float> ramp;        // S / 8: the raised-cosine envelope of both ends
    std::size_t next_block = 0;   // the symbol period that gfsk_render_block renders next
    float phase = 0.0f;           // the phase of the next sample
};

// Prepares a rendering of `tones`: tone 0 sounds at `f0` Hz and each tone
// number above it adds rate / S Hz (modulation index 1). The frequency moves
// between tones along a Gaussian path with bandwidth-time product `bt`, and
// the signal rises and falls over an eighth of a symbol at both ends. Every
// tone value is used as it is. On any result but Ok, `renderer` renders
// nothing.
GfskResult gfsk_start(GfskRenderer& renderer, std::span<float> scratch, std::span<const std::uint8_t> tones, float f0,
                      float bt, float period, int rate);

// Renders the next symbol period into the first S samples of `block`, of unit
// amplitude. Returns Finished, writing nothing, once all tones.size() blocks
// are out, and OutputTooSmall when `block` holds fewer than S samples.
GfskResult gfsk_render_block(GfskRenderer& renderer, std::span<float> block);

// The same block as gfsk_render_block, into `sine`, and its quadrature (the
// cosine of the same phase) into `cosine`: the pair a receiver fits a signal's
// amplitude and phase with, at a fraction of the cost of a sine per sample.
// Not the encoder's samples: within a block the phase is exact where the
// encoder's is rounded to a float at every sample, which parts them by up to
// a few ten-thousandths (each block starts from the encoder's phase).
GfskResult gfsk_render_block_quadrature(GfskRenderer& renderer, std::span<float> sine, std::span<float> cosine);

// The same block as gfsk_render_block, bit for bit, into `sine`, and the
// cosine of every sample's phase into `cosine`: the complex baseband
// cos + j·sin of the same signal, for a transmitter that takes I and Q. A
// negative f0 puts the signal below the centre.
GfskResult gfsk_render_block_iq(GfskRenderer& renderer, std::span<float> sine, std::span<float> cosine);

// Moves past the next block without rendering it, leaving the phase where
// gfsk_render_block would: a transmission that starts at a later symbol
// sends exactly the samples it would have sent there. Finished once all
// blocks are past.
GfskResult gfsk_skip_block(GfskRenderer& renderer);

// The smoothing pulse alone, for tools and tests: pulse.size() entries of
// the frequency pulse of one symbol of `symbol` samples, three symbols long
// and centred on entry 1.5·symbol, 0.5 at the symbol boundaries.
void gfsk_smoothing_pulse(std::span<float> pulse, std::size_t symbol, float bt);

// Renders the whole sequence into the first tones.size() x S samples of
// `out`, with scratch memory of its own (about 130 kB for FT8 at 48 kHz).
GfskResult render_gfsk_waveform(std::span<const std::uint8_t> tones, float f0, float bt, float period, int rate,
                                std::span<float> out);

}  // namespace skedtone
