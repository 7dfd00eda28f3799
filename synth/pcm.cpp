/*
 * Serializes float samples to little-endian PCM bytes, the same on any host because the two bytes
 * are split by value.
 */
#include "synth/pcm.hpp"

namespace skedtone {

std::size_t write_pcm16le(std::span<const float> samples, std::span<std::uint8_t> bytes)
{
    const std::size_t needed = PCM_SAMPLE_BYTES * samples.size();
    if (bytes.size() < needed) return 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // -1.0f becomes -32000, which is 0x8300 as unsigned bits, so the bytes are 00 83.
        const auto bits = static_cast<std::uint16_t>(to_pcm(samples[i]));
        bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xFFu);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    return needed;
}

}  // namespace skedtone
