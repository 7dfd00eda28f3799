// The sample formats a transmitter writes: skedtone's 16-bit mono audio at
// 48 kHz for a sound card or a player, or complex baseband for an SDR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace skedtone {

enum class SampleFormat {
    S16Mono,  // 16-bit LE mono, as skedtone writes it (scaled by PCM_SCALE, truncated)
    CS8,      // interleaved I, Q as signed bytes (HackRF's hackrf_transfer -t)
    CS16,     // interleaved I, Q as 16-bit LE
    CF32,     // interleaved I, Q as 32-bit LE floats
};

// "cs8", "cs16" or "cf32": the complex formats.
std::optional<SampleFormat> parse_iq_format(std::string_view text);

// Bytes of one frame: one sample (audio) or one I and Q pair.
std::size_t frame_bytes(SampleFormat format);

inline bool is_complex(SampleFormat format) { return format != SampleFormat::S16Mono; }

// Writes frames into `bytes` (frame_bytes each): for S16Mono the samples in
// `q` through to_pcm, `i` unused; for the complex formats each I and Q pair,
// full scale at magnitude 1 (127, 32767, 1.0), rounded to the nearest step.
// Returns the bytes written, or 0 (nothing written) when `bytes` is short or
// `i` and `q` differ in length.
std::size_t write_frames(SampleFormat format, std::span<const float> i, std::span<const float> q,
                         std::span<std::uint8_t> bytes);

}  // namespace skedtone
