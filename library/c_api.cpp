// The C interface: thin wrappers that give the library's stages C types.

#include "library/skedtone.h"

#include "library/skedtone.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Every value but SKEDTONE_FT4 selects FT8, so a stray integer from a C caller still yields a
// valid mode. skedtone_make_tones tests the mode the same way; the two must agree on the tone
// count.
const skedtone::Mode& mode_of(skedtone_mode mode)
{
    return mode == SKEDTONE_FT4 ? skedtone::FT4_MODE : skedtone::FT8_MODE;
}

// Reads payload.size() bytes, 10 by the assertion below, whatever the caller's array holds.
skedtone::Payload77 payload_of(const uint8_t* bytes)
{
    skedtone::Payload77 payload;
    std::copy_n(bytes, payload.size(), payload.begin());
    return payload;
}

}  // namespace

// The C header repeats these sizes as plain numbers for C callers. Changing one side alone stops
// the build instead of letting a caller's array come out too short.
static_assert(SKEDTONE_PAYLOAD_BYTES == std::tuple_size_v<skedtone::Payload77>);
static_assert(SKEDTONE_FT8_TONE_COUNT == skedtone::FT8_TONE_COUNT);
static_assert(SKEDTONE_FT4_TONE_COUNT == skedtone::FT4_TONE_COUNT);
static_assert(SKEDTONE_SAMPLE_RATE == skedtone::SAMPLE_RATE);
static_assert(SKEDTONE_MESSAGE_TEXT_BYTES == std::tuple_size_v<skedtone::MessageText>);

extern "C" int skedtone_encode_message_text(uint8_t payload[SKEDTONE_PAYLOAD_BYTES], const char* text)
{
    skedtone::Payload77 packed;
    const int result = skedtone::encode_message_text(packed, text);
    // Packing goes through a local payload, so a refused text leaves the caller's array unchanged.
    if (result == 0) std::copy(packed.begin(), packed.end(), payload);
    return result;
}

extern "C" int skedtone_make_tones(skedtone_mode mode, const uint8_t payload[SKEDTONE_PAYLOAD_BYTES], uint8_t* tones)
{
    if (mode == SKEDTONE_FT4) {
        // The pointer carries no length: the span takes it on trust that `tones` has room for 105
        // values.
        skedtone::make_ft4_tones(payload_of(payload), std::span<uint8_t, skedtone::FT4_TONE_COUNT>(tones, skedtone::FT4_TONE_COUNT));
        return skedtone::FT4_TONE_COUNT;
    }
    skedtone::make_ft8_tones(payload_of(payload), std::span<uint8_t, skedtone::FT8_TONE_COUNT>(tones, skedtone::FT8_TONE_COUNT));
    return skedtone::FT8_TONE_COUNT;
}

extern "C" int skedtone_sample_count(skedtone_mode mode)
{
    return skedtone::transmission_sample_count(mode_of(mode));
}

extern "C" void skedtone_render(skedtone_mode mode, const uint8_t* tones, float frequency, float* samples)
{
    const skedtone::Mode& m = mode_of(mode);
    // Both lengths follow from `mode`, which must be the one the tones were made with: 79 FT8
    // tones passed as FT4 would be read as 105.
    skedtone::render_gfsk_waveform(std::span(tones, static_cast<std::size_t>(m.tone_count)), frequency,
                                   m.bandwidth_time, m.symbol_period, skedtone::SAMPLE_RATE,
                                   std::span(samples, static_cast<std::size_t>(skedtone_sample_count(mode))));
}

extern "C" int16_t skedtone_to_pcm(float sample)
{
    return skedtone::to_pcm(sample);
}

extern "C" int skedtone_unpack_message(const uint8_t payload[SKEDTONE_PAYLOAD_BYTES],
                                       char text[SKEDTONE_MESSAGE_TEXT_BYTES])
{
    skedtone::MessageText unpacked;
    const int result = skedtone::unpack_message(payload_of(payload), unpacked);
    // All 48 bytes are copied whatever the result, so `text` needs the full size even when -1
    // comes back.
    std::memcpy(text, unpacked.data(), unpacked.size());
    return result;
}
