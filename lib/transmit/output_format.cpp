/*
 * Turns float samples into the bytes of an output format, low byte first whatever the host's
 * order. write_frames checks the sizes by frame_bytes, hands mono audio to write_pcm16le and packs
 * complex pairs itself: through scaled for the integer formats, bit for bit for cf32. Nothing is
 * kept between calls.
 */
#include "transmit/output_format.hpp"

#include "synth/pcm.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace skedtone {

namespace {

// Rounded to the nearest step of a signed integer of `full_scale`, clamped:
// a complex sample of magnitude 1 never wraps.
long scaled(float value, float full_scale)
{
    // Only NaN differs from itself. It would pass both comparisons of the clamp, and lrintf has no
    // defined result for it, so it becomes zero.
    if (value != value) return 0;
    const float clamped = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
    return std::lrintf(clamped * full_scale);
}

void put_le16(std::uint8_t* out, long value)
{
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    out[0] = static_cast<std::uint8_t>(bits & 0xff);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
}

void put_le32f(std::uint8_t* out, float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Shifts take the bytes from low to high: 1.0f, 0x3f800000, goes out as 00 00 80 3f.
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

}  // namespace

std::optional<SampleFormat> parse_iq_format(std::string_view text)
{
    if (text == "cs8") return SampleFormat::CS8;
    if (text == "cs16") return SampleFormat::CS16;
    if (text == "cf32") return SampleFormat::CF32;
    return std::nullopt;
}

std::size_t frame_bytes(SampleFormat format)
{
    switch (format) {
    case SampleFormat::S16Mono: return 2;
    case SampleFormat::CS8: return 2;
    case SampleFormat::CS16: return 4;
    case SampleFormat::CF32: return 8;
    }
    return 0;
}

std::size_t write_frames(SampleFormat format, std::span<const float> i, std::span<const float> q,
                         std::span<std::uint8_t> bytes)
{
    const std::size_t frames = q.size();
    const std::size_t size = frames * frame_bytes(format);
    if (bytes.size() < size) return 0;
    // Mono leaves before the length check below, so its `i` may be empty.
    if (format == SampleFormat::S16Mono) return write_pcm16le(q, bytes);
    if (i.size() != frames) return 0;
    std::uint8_t* out = bytes.data();
    for (std::size_t k = 0; k < frames; ++k) {
        switch (format) {
        case SampleFormat::CS8:
            // In the default rounding mode ties go to even: 0.5 gives 63.5, written as 64. The
            // clamp keeps -1 at -127, so -128 never appears.
            out[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(scaled(i[k], 127.0f)));
            out[1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(scaled(q[k], 127.0f)));
            out += 2;
            break;
        case SampleFormat::CS16:
            put_le16(out, scaled(i[k], 32767.0f));
            put_le16(out + 2, scaled(q[k], 32767.0f));
            out += 4;
            break;
        case SampleFormat::CF32:
            put_le32f(out, i[k]);
            put_le32f(out + 4, q[k]);
            out += 8;
            break;
        case SampleFormat::S16Mono: break;
        }
    }
    return size;
}

}  // namespace skedtone
