// One transmission as the frames a transmitter writes: the GFSK rendering of
// a message's tones at the output's rate and format, a symbol at a time, from
// its first symbol or, when it starts late, from a later one.
#pragma once

#include "coding/tones.hpp"
#include "mode/mode.hpp"
#include "synth/gfsk.hpp"
#include "transmit/output_format.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace skedtone {

struct OutputSettings {
    SampleFormat format = AUDIO_S16_MONO;
    int rate = SAMPLE_RATE;
    // Tone 0 in Hz from the stream's zero: the audio frequency, or for
    // complex baseband its offset from the centre (negative: below it).
    float frequency = 1500.0f;
};

// Owns its renderer's scratch, sized for the rate, and the tones it renders:
// reused from one transmission to the next.
class TransmissionRenderer {
public:
    // Prepares `tones` (mode.tone_count of them) from `first_symbol` on. The
    // symbols before it are passed over exactly as if they had been sent, so
    // that the rest are the very samples of the whole transmission; a late
    // start rises over the same raised-cosine ramp as the frame's own start,
    // so that it keys on without a click.
    GfskResult start(const Mode& mode, std::span<const std::uint8_t> tones, const OutputSettings& output,
                     int first_symbol);

    // What render writes: the frames of one symbol.
    std::size_t block_bytes() const { return renderer_.symbol * frame_bytes(output_.format); }

    // The next symbol's frames into `bytes` (at least block_bytes). Returns
    // the bytes written: 0 once every symbol is out, or for a short buffer.
    std::size_t render(std::span<std::uint8_t> bytes);

private:
    OutputSettings output_;
    ToneSequence tones_{};
    GfskRenderer renderer_;
    std::vector<float> scratch_;
    std::vector<float> sine_;
    std::vector<float> cosine_;
    bool rise_ = false;  // the next block is a late start's first
};

}  // namespace skedtone
