// Samples as the 16-bit PCM that skedtone writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace skedtone {

// Full scale is kept below 32767 so that no sample ever clips.
inline constexpr float PCM_SCALE = 32000.0f;

// One sample as 16-bit PCM: clamped to [-1, 1], scaled by 32000 and
// truncated toward zero. Defined for every float: NaN gives 0 and the
// infinities clamp. Inline: it runs once per sample.
inline std::int16_t to_pcm(float sample)
{
    if (sample != sample) return 0;
    if (sample > 1.0f) sample = 1.0f;
    if (sample < -1.0f) sample = -1.0f;
    const float scaled = sample * PCM_SCALE;
    return static_cast<std::int16_t>(scaled);
}

// Bytes of one sample in a 16-bit little-endian stream.
inline constexpr std::size_t PCM_SAMPLE_BYTES = 2;

// Writes each sample through to_pcm as two bytes, low byte first, into
// `bytes`, which holds PCM_SAMPLE_BYTES per sample. Returns the bytes
// written: 2 x samples.size(), or 0 (and nothing written) when `bytes` is
// too small.
std::size_t write_pcm16le(std::span<const float> samples, std::span<std::uint8_t> bytes);

}  // namespace skedtone
