// The candidate search: the Costas arrays correlated on a spectrogram finer
// than one tone spacing and one symbol.
#pragma once

#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace skedtone::decoder {

// Power spectra of the period, a quarter symbol apart, each over one symbol
// zero-padded to two: bins half a tone spacing apart.
struct Spectrogram {
    int frames = 0;
    int bins = 0;
    std::vector<float> power;  // frames x bins
    float at(int frame, int bin) const { return power[static_cast<std::size_t>(frame) * bins + bin]; }
};

// The bins a search for tone 0 up to `high` Hz reads: tone 0's highest bin
// and the frame's other tones above it, two bins a tone.
int search_bins(const Geometry& g, float high);

// The first `bins` bins of the spectrogram of `samples` (one period);
// `transform` is of g.nfft points.
Spectrogram spectrogram_of(std::span<const float> samples, const Geometry& g, int bins, RealTransform& transform);

struct Candidate {
    int frame;  // the frame of symbol 0, in quarter symbols from the period's start (may be negative)
    int bin;    // tone 0, in half tone spacings
    float score;
    // The score with every sync tone's power held to SYNC_MAX_RISE times
    // their median: what the later steps go by. A sine sweep or a click
    // crossing a few sync tones lends a candidate of noise the score of a
    // strong signal, which sends its sync tones all alike; the same as
    // `score` where none stands out so.
    float steady_score;
};

// In noise a sync tone's power is exponential: one in 2^8 exceeds eight
// times the median, and fading that strong is as rare.
inline constexpr float SYNC_MAX_RISE = 8.0f;
// The most sync symbols of a mode (FT8's 21, FT4's 16).
inline constexpr std::size_t MAX_SYNC_SYMBOLS = 21;

// The best candidates by their Costas correlation (the sync tones' power
// against the mean power of the frame's other tones at the same symbols,
// about 1 in noise alone), with tone 0 from `low` to `high` Hz and a time
// offset within the mode's window, strongest first, one per signal, within
// `limits`, each scoring at least `threshold`; each with its steady score.
std::vector<Candidate> find_candidates(const Spectrogram& sg, const Geometry& g, float low, float high,
                                       float threshold, CandidateLimits limits);

}  // namespace skedtone::decoder
