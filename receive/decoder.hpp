// The receiving half of FT8 and FT4: finds every transmission in a receive
// period, demodulates and decodes it, and subtracts what it decoded so that
// weaker signals beneath come through.
//
// The search correlates the Costas arrays on a spectrogram finer than one
// tone spacing and one symbol; each candidate is mixed down to a narrow
// complex baseband, where its time and frequency are refined and every
// symbol's tone amplitudes taken. Soft decisions for the Gray-coded bits go
// to belief propagation on the sparse parity checks, then the CRC-14.
// Decoded signals are rendered again with the encoder's own synthesizer and
// subtracted before the next pass.
#pragma once

#include "../coding/coding.hpp"
#include "../message/unpack.hpp"
#include "../synth/mode.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace skedtone {

// The decoder reads 12000 samples per second.
inline constexpr int RECEIVE_RATE = 12000;

struct DecodeOptions {
    float low = 200.0f;    // lowest frequency of tone 0, Hz
    float high = 3000.0f;  // highest
    int passes = 3;        // searches, each after subtracting what the last decoded
};

struct Decode {
    Payload77 payload{};      // as sent (FT4: the whitening undone)
    MessageText text{};       // as receivers print it
    double frequency = 0.0;   // Hz, tone 0
    double dt = 0.0;          // s, the start against the nominal 0.5 s into the period
    double snr = 0.0;         // dB in 2500 Hz
    std::int64_t first_sample = 0;  // at RECEIVE_RATE
    // What a step-by-step report shows.
    std::vector<std::uint8_t> tones;  // the hard decision of every symbol, sync included
    Codeword174 codeword{};           // as decoded (FT4: of the whitened payload)
    std::uint16_t crc = 0;
    int iterations = 0;               // of belief propagation
    float sync = 0.0f;                // the candidate's sync score
    int pass = 0;                     // 1 for the first search
};

// Every transmission of `mode` in `samples` (one receive period at
// RECEIVE_RATE, its first sample the start of the period; shorter input is
// taken as followed by silence), sorted by frequency. Time offsets from -2 to
// +2.5 s are searched for FT8, the same in symbols for FT4.
std::vector<Decode> decode_period(std::span<const float> samples, const Mode& mode, const DecodeOptions& options);

// Log-likelihood ratios (positive: bit 0) of the data bits of one frame from
// the tone amplitudes of its symbols (`amplitudes`: tone_count x tone_levels,
// symbol-major), by max-log over the symbol values of each bit's two halves,
// normalized to a standard deviation of `scale`. For tests and tools.
void symbol_llrs(const Mode& mode, std::span<const float> amplitudes, float scale,
                 std::span<float, LDPC_CODEWORD_BITS> llr);

}  // namespace skedtone
