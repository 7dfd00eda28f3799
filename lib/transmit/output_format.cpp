/*
 * Gives each sample format its frame size and writes frames in it, an empty format standing for
 * 16-bit mono audio.
 */
#include "transmit/output_format.hpp"

#include "synth/pcm.hpp"

namespace skedtone {

std::optional<IqFormat> transmit_iq_format(std::string_view name)
{
    const std::optional<IqFormat> format = iq_format_of(name);
    // Empty here means no format to transmit in, yet the same value as a SampleFormat means audio,
    // so a caller must test for it first.
    return format == IqFormat::CU8 ? std::nullopt : format;
}

std::size_t frame_bytes(SampleFormat format)
{
    return format ? iq_sample_bytes(*format) : 2;
}

std::size_t write_frames(SampleFormat format, std::span<const float> i, std::span<const float> q,
                         std::span<std::uint8_t> bytes)
{
    const std::size_t frames = q.size();
    const std::size_t size = frames * frame_bytes(format);
    if (bytes.size() < size) return 0;
    if (!format) return write_pcm16le(q, bytes);
    // Checked only past the audio return, since audio may pass an empty i.
    if (i.size() != frames) return 0;
    const std::size_t step = iq_sample_bytes(*format);
    for (std::size_t k = 0; k < frames; ++k) write_iq_sample(*format, i[k], q[k], bytes.data() + k * step);
    return size;
}

}  // namespace skedtone
