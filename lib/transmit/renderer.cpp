/*
 * Renders a transmission one symbol per block. start copies the tones, sizes the buffers and
 * passes over the symbols before a late start; each render then makes the next symbol's samples
 * and converts them to output frames. render needs a start that returned Ok.
 */
#include "transmit/renderer.hpp"

#include <algorithm>

namespace skedtone {

GfskResult TransmissionRenderer::start(const Mode& mode, std::span<const std::uint8_t> tones,
                                       const OutputSettings& output, int first_symbol)
{
    renderer_ = GfskRenderer{};
    output_ = output;
    rise_ = false;
    if (tones.size() != static_cast<std::size_t>(mode.tone_count)) return GfskResult::NoTones;
    std::copy(tones.begin(), tones.end(), tones_.begin());
    scratch_.resize(gfsk_scratch_size(output.rate, mode.symbol_period));
    // The renderer is given the copy in tones_, so the caller's tones need not outlive this call.
    const GfskResult started = gfsk_start(renderer_, scratch_, std::span(tones_).first(tones.size()),
                                          output.frequency, mode.bandwidth_time, mode.symbol_period, output.rate);
    if (started != GfskResult::Ok) return started;
    sine_.resize(renderer_.symbol);
    if (is_complex(output.format)) cosine_.resize(renderer_.symbol);
    // The condition does the work: first_symbol 3 skips symbols 0, 1 and 2, and the loop ends
    // early if a skip fails.
    for (int k = 0; k < first_symbol && gfsk_skip_block(renderer_) == GfskResult::Ok; ++k) {
    }
    rise_ = first_symbol > 0;
    return GfskResult::Ok;
}

std::size_t TransmissionRenderer::render(std::span<std::uint8_t> bytes)
{
    // Tested before rendering, so a short buffer uses up no symbol and the same one can be asked
    // for again.
    if (bytes.size() < block_bytes()) return 0;
    const bool complex = is_complex(output_.format);
    const GfskResult rendered =
        complex ? gfsk_render_block_iq(renderer_, sine_, cosine_) : gfsk_render_block(renderer_, sine_);
    if (rendered != GfskResult::Ok) return 0;
    if (rise_) {
        // The frame's own rise, R = S / 8 samples of it, at this symbol's start.
        for (std::size_t k = 0; k < renderer_.ramp.size(); ++k) {
            // For FT8 at 48 kHz a symbol is 7680 samples, so the first 960 are scaled.
            sine_[k] *= renderer_.ramp[k];
            if (complex) cosine_[k] *= renderer_.ramp[k];
        }
        rise_ = false;
    }
    return write_frames(output_.format, complex ? std::span<const float>(cosine_) : std::span<const float>(),
                        sine_, bytes);
}

}  // namespace skedtone
