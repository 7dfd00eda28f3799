// Samples as the 16-bit PCM that skedtone writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace skedtone {

// Full scale, three ways, each for its job:
// - A transmission goes out at 32000, truncated toward zero: kept below
//   32767 so that no sample ever clips. It is part of the output's
//   definition; changing it changes every sample on the air.
inline constexpr float PCM_SCALE = 32000.0f;
// - A simulated receive period is a recording: its samples in [-1, 1] use
//   the whole symmetric range of 16 bits and are rounded to the nearest step.
inline constexpr float PCM_FULL_SCALE = 32767.0f;
// - Reading 16-bit PCM divides by 32768, as libsndfile does, so that raw PCM
//   and a WAV of the same samples read as the same floats in [-1, 1).
inline constexpr float PCM_READ_SCALE = 32768.0f;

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
