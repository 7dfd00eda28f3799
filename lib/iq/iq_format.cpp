/*
 * Converts one I/Q pair at a time between floats and the raw bytes of four layouts. A name gives
 * the format, the format gives the byte count, and the read and write functions switch on it to
 * choose the byte layout and scale. Multi-byte values are put together and taken apart by shifts,
 * so the result does not depend on the host's byte order. The byte pointers carry no length: the
 * caller must supply iq_sample_bytes(format) bytes.
 */
#include "iq/iq_format.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace skedtone {

namespace {

float clamped(float value)
{
    // NaN is the one value unequal to itself. It has to be caught first, because both comparisons
    // below are false for it and it would reach the rounding unchanged.
    if (value != value) return 0.0f;
    return value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
}

// Rounded to the nearest step of a signed integer of `full_scale`, clamped.
long scaled(float value, float full_scale)
{
    return std::lrintf(clamped(value) * full_scale);
}

// rtl_sdr's unsigned byte: 127.5 either side of its zero.
unsigned char unsigned_byte(float value)
{
    // -1 gives 0 and 1 gives 255. Silence lands on 127.5, between two steps, and becomes 128 in
    // the default rounding mode.
    return static_cast<unsigned char>(std::lrintf(clamped(value) * 127.5f + 127.5f));
}

void put_le16(unsigned char* out, long value)
{
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    out[0] = static_cast<unsigned char>(bits & 0xff);
    out[1] = static_cast<unsigned char>(bits >> 8);
}

void put_le32f(unsigned char* out, float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

float le32f(const unsigned char* bytes)
{
    std::uint32_t bits = 0;
    // Goes from the highest byte down, so bytes[0] ends in the lowest eight bits.
    for (int b = 3; b >= 0; --b) bits = bits << 8 | bytes[b];
    const auto value = std::bit_cast<float>(bits);
    return std::isfinite(value) ? value : 0.0f;
}

}  // namespace

std::optional<IqFormat> iq_format_of(std::string_view name)
{
    if (name == "cu8") return IqFormat::CU8;
    if (name == "cs8") return IqFormat::CS8;
    if (name == "cs16") return IqFormat::CS16;
    if (name == "cf32") return IqFormat::CF32;
    return std::nullopt;
}

std::size_t iq_sample_bytes(IqFormat format)
{
    switch (format) {
    case IqFormat::CU8:
    case IqFormat::CS8: return 2;
    case IqFormat::CS16: return 4;
    case IqFormat::CF32: return 8;
    }
    return 2;
}

std::complex<float> read_iq_sample(IqFormat format, const unsigned char* bytes)
{
    switch (format) {
    // The divisor is 128 although the writer scales by 127.5, so a written 1 (byte 255) reads back
    // as 127.5 / 128, about 0.996.
    case IqFormat::CU8: return {(bytes[0] - 127.5f) / 128.0f, (bytes[1] - 127.5f) / 128.0f};
    case IqFormat::CS8:
        return {static_cast<float>(static_cast<signed char>(bytes[0])) / 128.0f,
                static_cast<float>(static_cast<signed char>(bytes[1])) / 128.0f};
    case IqFormat::CS16: {
        // The cast to 16 bits restores the sign: bytes 00 80 make 0x8000, which is -32768 and
        // reads as -1.0.
        const auto i = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
        const auto q = static_cast<std::int16_t>(bytes[2] | bytes[3] << 8);
        return {static_cast<float>(i) / 32768.0f, static_cast<float>(q) / 32768.0f};
    }
    case IqFormat::CF32: return {le32f(bytes), le32f(bytes + 4)};
    }
    return {};
}

void write_iq_sample(IqFormat format, float i, float q, unsigned char* bytes)
{
    switch (format) {
    case IqFormat::CU8:
        bytes[0] = unsigned_byte(i);
        bytes[1] = unsigned_byte(q);
        break;
    case IqFormat::CS8:
        // A scale of 127 keeps both ends within a signed byte; -128 is read but not written.
        bytes[0] = static_cast<unsigned char>(static_cast<signed char>(scaled(i, 127.0f)));
        bytes[1] = static_cast<unsigned char>(static_cast<signed char>(scaled(q, 127.0f)));
        break;
    case IqFormat::CS16:
        put_le16(bytes, scaled(i, 32767.0f));
        put_le16(bytes + 2, scaled(q, 32767.0f));
        break;
    case IqFormat::CF32:
        put_le32f(bytes, i);
        put_le32f(bytes + 4, q);
        break;
    }
}

}  // namespace skedtone
