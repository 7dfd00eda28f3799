// The phase alignment of a frame's tones: the frequency error, drift and
// start the sync symbols measure, taken out of every tone, and how far the
// whole frame then stands out of its noise as one coherent signal.
#pragma once

#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"

#include <vector>

namespace skedtone::decoder {

// A frame's tones with the sent tone's phase made the same in every symbol.
// With modulation index 1 it is, once the phase that tone 0's frequency
// accrues from symbol to symbol is taken out, but for two terms the sync
// symbols measure: the frame's start lies between baseband samples, which
// turns the phase with the tone number; and its frequency is known only to
// a fraction of the spacing, which turns it from symbol to symbol (half a
// hertz turns an FT8 tone by a quarter of a cycle over three symbols; a
// tenth puts its Costas arrays, 36 symbols apart, half a cycle out of
// step); in FT8, what the candidate's drift search left over bends it too.
// Only the sync tones summed coherently over the whole frame measure the
// frequency and the drift that finely.
struct AlignedFrame {
    std::vector<Complex> tones;  // count x levels, turned back by both
    // The noise's mean power per tone: most tones carry none of the
    // signal, and an exponential distribution's mean lies above its median
    // by 1 / ln 2.
    double noise = 0.0;
    // The power of the sync tones' coherent sum over what noise gives it
    // on average: about 1 to 6 in noise; a signal that keeps its phase
    // through the frame adds its sync symbols' SNR times their number.
    double coherence = 0.0;
    // The same over the whole frame: the sync tones and every data symbol's
    // strongest tone, summed coherently, over what noise gives such a sum.
    double frame_coherence = 0.0;
    // That sum's power over what it would be if every term kept one phase:
    // 1 for a coherent signal, about 1 / count for any sound whose phase
    // wanders, however strong (FT8 read as FT4).
    double frame_consistency = 0.0;
};

// `tones`: count x levels complex tone amplitudes, as demodulated with tone
// 0 `offset` Hz above the band's 0 Hz.
AlignedFrame align_phases(const Geometry& g, const std::vector<Complex>& tones, double offset);

}  // namespace skedtone::decoder
