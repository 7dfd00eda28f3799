#include "synth/pcm.hpp"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skedtone {

namespace {

// Whether all `count` samples lie in [-1, 1], where to_pcm needs no clamp and
// is a product and a truncation alone: |x| <= 1 exactly when the bits
// without the sign are at most those of 1.0f (a NaN's are above them).
bool within_full_scale(std::uint32_t bits)
{
    return (bits & 0x7FFFFFFFu) <= 0x3F800000u;
}

// Converts `count` samples to little-endian 16-bit PCM at `out`; returns
// false, with `out` unspecified, when some sample lies outside [-1, 1].
bool convert_within_full_scale(const float* samples, std::uint8_t* out, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight samples at a time: the same product and truncation in vector
    // registers, and a mask of the samples outside. The saturating pack
    // changes nothing for values within +-32000.
    const __m128 scale = _mm_set1_ps(PCM_SCALE);
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i one = _mm_set1_epi32(0x3F800000);
    __m128i outside = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128 low = _mm_loadu_ps(samples + i);
        const __m128 high = _mm_loadu_ps(samples + i + 4);
        outside = _mm_or_si128(outside, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(low), magnitude), one));
        outside = _mm_or_si128(outside, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(high), magnitude), one));
        const __m128i low_values = _mm_cvttps_epi32(_mm_mul_ps(low, scale));
        const __m128i high_values = _mm_cvttps_epi32(_mm_mul_ps(high, scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(low_values, high_values));
    }
    if (_mm_movemask_epi8(outside) != 0) return false;
#endif
    for (; i < count; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(samples[i]);
        if (!within_full_scale(bits)) return false;
        const float scaled = samples[i] * PCM_SCALE;
        const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
        out[2 * i] = static_cast<std::uint8_t>(value & 0xFFu);
        out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    return true;
}

}  // namespace

std::size_t write_pcm16le(std::span<const float> samples, std::span<std::uint8_t> bytes)
{
    const std::size_t needed = PCM_SAMPLE_BYTES * samples.size();
    if (bytes.size() < needed) return 0;
    if (convert_within_full_scale(samples.data(), bytes.data(), samples.size())) return needed;
    // Some sample needs the clamp, or is NaN: every sample the slow way.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<std::uint16_t>(to_pcm(samples[i]));
        bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFFu);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    return needed;
}

}  // namespace skedtone
