// The sample formats a transmitter writes: skedtone's 16-bit mono audio at
// 48 kHz for a sound card or a player, or complex baseband for an SDR in one
// of the IQ formats.
#pragma once

#include "iq/iq_format.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace skedtone {

// Complex baseband in its IQ format, or (none) 16-bit LE mono audio as
// skedtone writes it (scaled by PCM_SCALE, truncated).
using SampleFormat = std::optional<IqFormat>;
inline constexpr SampleFormat AUDIO_S16_MONO = std::nullopt;

// The IQ formats SDRs transmit from, by name: "cs8", "cs16" or "cf32".
// rtl_sdr's unsigned bytes ("cu8") are a receiver's alone.
std::optional<IqFormat> transmit_iq_format(std::string_view name);

// Bytes of one frame: one sample (audio) or one I and Q pair.
std::size_t frame_bytes(SampleFormat format);

inline bool is_complex(SampleFormat format) { return format.has_value(); }

// Writes frames into `bytes` (frame_bytes each): for audio the samples in
// `q` through to_pcm, `i` unused; for complex baseband each I and Q pair
// through write_iq_sample. Returns the bytes written, or 0 (nothing written)
// when `bytes` is short or `i` and `q` differ in length.
std::size_t write_frames(SampleFormat format, std::span<const float> i, std::span<const float> q,
                         std::span<std::uint8_t> bytes);

}  // namespace skedtone
