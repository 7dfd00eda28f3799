// The C interface: the library's stages with C types, every argument
// checked before the C++ side sees it.

#include "api/skedtone.h"

#include "api/skedtone.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// Puts a C boundary around the C++ stages: text is packed into a payload, a payload becomes tones,
// and tones become samples, either all at once or a block at a time. Handlers validate modes,
// pointers and sizes first, then call the C++ side and translate its result enums into C result
// codes. The block renderer keeps its state in memory the caller supplies, so start must succeed
// before next is called. The assertions here tie the C constants to the C++ ones, which lets the
// size checks below stand in for the C++ array sizes.
static_assert(SKEDTONE_PAYLOAD_BYTES == std::tuple_size_v<skedtone::Payload77>);
static_assert(SKEDTONE_FT8_TONE_COUNT == skedtone::FT8_TONE_COUNT);
static_assert(SKEDTONE_FT4_TONE_COUNT == skedtone::FT4_TONE_COUNT);
static_assert(SKEDTONE_MAX_TONE_COUNT == std::tuple_size_v<skedtone::ToneSequence>);
static_assert(SKEDTONE_SAMPLE_RATE == skedtone::SAMPLE_RATE);
static_assert(SKEDTONE_MESSAGE_TEXT_BYTES == std::tuple_size_v<skedtone::MessageText>);
// mode_of casts the C enum straight to ModeId, so the numeric values must agree.
static_assert(static_cast<int>(SKEDTONE_FT8) == static_cast<int>(skedtone::ModeId::FT8));
static_assert(static_cast<int>(SKEDTONE_FT4) == static_cast<int>(skedtone::ModeId::FT4));

namespace {

// Marks memory that skedtone_renderer_start has set up.
constexpr std::uint32_t RENDERER_MARK = 0x534B4454u;

}  // namespace

// The state of a C renderer, at the start of the caller's memory (aligned up),
// followed by the renderer's scratch floats.
struct skedtone_renderer {
    // Stays zero until skedtone_renderer_start has fully succeeded; skedtone_renderer_next refuses
    // a state without the expected value.
    std::uint32_t mark;
    // A copy of the tones, sized for the longest mode; a shorter mode uses only its first
    // tone_count entries.
    skedtone::ToneSequence tones;
    skedtone::GfskRenderer gfsk;
};

namespace {

// The mode of a C value, or nullptr: the enum may hold any int a caller
// passed.
const skedtone::Mode* mode_of(skedtone_mode mode)
{
    // Any other integer is turned away before the cast, so callers need only test for nullptr.
    if (mode != SKEDTONE_FT8 && mode != SKEDTONE_FT4) return nullptr;
    return skedtone::find_mode(static_cast<skedtone::ModeId>(mode));
}

// Reads exactly the payload's fixed size from `bytes`; callers must already have ruled out NULL
// and a shorter buffer. Further bytes in a larger buffer are ignored.
skedtone::Payload77 payload_of(const uint8_t* bytes)
{
    skedtone::Payload77 payload;
    std::copy_n(bytes, payload.size(), payload.begin());
    return payload;
}

// The renderer's arguments, as skedtone_render and skedtone_renderer_start
// take them.
skedtone_result check_rendering(const skedtone::Mode* mode, const uint8_t* tones, size_t tone_count, float frequency)
{
    // The mode comes first because the tests after it read its tone count and levels. When several
    // arguments are bad, this order decides which code the caller sees.
    if (mode == nullptr) return SKEDTONE_BAD_MODE;
    if (tones == nullptr) return SKEDTONE_NULL_POINTER;
    if (tone_count != static_cast<size_t>(mode->tone_count)) return SKEDTONE_BAD_TONES;
    for (size_t i = 0; i < tone_count; ++i) {
        // Tones count from 0, so a mode with 4 levels accepts 0 to 3 and refuses 4.
        if (tones[i] >= mode->tone_levels) return SKEDTONE_BAD_TONES;
    }
    if (!skedtone::frequency_in_range(frequency)) return SKEDTONE_BAD_FREQUENCY;
    return SKEDTONE_OK;
}

size_t scratch_floats(const skedtone::Mode& mode)
{
    return skedtone::gfsk_scratch_size(skedtone::SAMPLE_RATE, mode.symbol_period);
}

// Room for the state and its scratch at any alignment of the caller's memory.
constexpr size_t RENDERER_SLACK = alignof(skedtone_renderer) - 1;

}  // namespace

extern "C" const char* skedtone_result_text(skedtone_result result)
{
    switch (result) {
    case SKEDTONE_OK: return "done";
    case SKEDTONE_FINISHED: return "every block has been rendered";
    case SKEDTONE_NULL_POINTER: return "a required pointer is NULL";
    case SKEDTONE_BAD_MODE: return "no such mode";
    case SKEDTONE_BUFFER_TOO_SMALL: return "a buffer is too small";
    case SKEDTONE_BAD_FREQUENCY: return "frequency out of range (200-2500 Hz)";
    case SKEDTONE_MESSAGE_REFUSED: return "the message cannot be packed";
    case SKEDTONE_UNKNOWN_MESSAGE_TYPE: return "a message type that skedtone does not produce";
    case SKEDTONE_BAD_TONES: return "not the tones of the mode";
    case SKEDTONE_BAD_RENDERER: return "not a started renderer";
    case SKEDTONE_BAD_BAND: return "band out of range (0 <= low < high <= 5500 Hz)";
    case SKEDTONE_NO_MEMORY: return "out of memory";
    case SKEDTONE_BAD_CALL: return "not a standard call without /P or /R";
    case SKEDTONE_BAD_BUDGET: return "a time budget must be 0 or more seconds";
    case SKEDTONE_INTERNAL_ERROR: return "internal error (please report it)";
    case SKEDTONE_BAD_RATE: return "sample rate out of range (8000-192000 Hz)";
    }
    // Reached only by a value that matches no case, since a C caller can pass any integer. Leaving
    // out a default label lets compilers warn when a new result code has no text.
    return "unknown result";
}

extern "C" size_t skedtone_tone_count(skedtone_mode mode)
{
    const skedtone::Mode* m = mode_of(mode);
    // Zero marks an unknown mode, as in the other size queries, because these functions have no
    // result code to return.
    return m == nullptr ? 0 : static_cast<size_t>(m->tone_count);
}

extern "C" size_t skedtone_sample_count(skedtone_mode mode)
{
    const skedtone::Mode* m = mode_of(mode);
    return m == nullptr ? 0 : static_cast<size_t>(skedtone::transmission_sample_count(*m));
}

extern "C" size_t skedtone_block_size(skedtone_mode mode)
{
    const skedtone::Mode* m = mode_of(mode);
    return m == nullptr ? 0 : static_cast<size_t>(skedtone::samples_per_symbol(*m));
}

extern "C" skedtone_result skedtone_encode_message_text(uint8_t* payload, size_t payload_size, const char* text)
{
    if (payload == nullptr || text == nullptr) return SKEDTONE_NULL_POINTER;
    if (payload_size < SKEDTONE_PAYLOAD_BYTES) return SKEDTONE_BUFFER_TOO_SMALL;
    // Packing goes into a local payload, so a refused message leaves the caller's buffer
    // untouched.
    skedtone::Payload77 packed;
    if (skedtone::encode_message_text(packed, text) != skedtone::PackResult::Packed) return SKEDTONE_MESSAGE_REFUSED;
    std::copy(packed.begin(), packed.end(), payload);
    return SKEDTONE_OK;
}

extern "C" skedtone_result skedtone_make_tones(skedtone_mode mode, const uint8_t* payload, size_t payload_size,
                                               uint8_t* tones, size_t capacity, size_t* tone_count)
{
    const skedtone::Mode* m = mode_of(mode);
    if (m == nullptr) return SKEDTONE_BAD_MODE;
    if (payload == nullptr || tones == nullptr) return SKEDTONE_NULL_POINTER;
    if (payload_size < SKEDTONE_PAYLOAD_BYTES) return SKEDTONE_BUFFER_TOO_SMALL;
    // The span carries the caller's capacity, leaving the room check to make_tones; any failure it
    // reports comes back as a buffer that is too small.
    if (skedtone::make_tones(m->id, payload_of(payload), std::span(tones, capacity)) != skedtone::TonesResult::Ok) {
        return SKEDTONE_BUFFER_TOO_SMALL;
    }
    // The count is optional and is written only on success.
    if (tone_count != nullptr) *tone_count = static_cast<size_t>(m->tone_count);
    return SKEDTONE_OK;
}

extern "C" skedtone_result skedtone_render(skedtone_mode mode, const uint8_t* tones, size_t tone_count, float frequency,
                                           float* samples, size_t capacity)
{
    const skedtone::Mode* m = mode_of(mode);
    const skedtone_result checked = check_rendering(m, tones, tone_count, frequency);
    if (checked != SKEDTONE_OK) return checked;
    if (samples == nullptr) return SKEDTONE_NULL_POINTER;
    // The mode has passed check_rendering by now, so this size cannot be the zero that stands for
    // an unknown mode.
    if (capacity < skedtone_sample_count(mode)) return SKEDTONE_BUFFER_TOO_SMALL;
    const skedtone::GfskResult result =
        skedtone::render_gfsk_waveform(std::span(tones, tone_count), frequency, m->bandwidth_time, m->symbol_period,
                                       skedtone::SAMPLE_RATE, std::span(samples, capacity));
    return result == skedtone::GfskResult::Ok ? SKEDTONE_OK : SKEDTONE_BUFFER_TOO_SMALL;
}

extern "C" size_t skedtone_renderer_size(skedtone_mode mode)
{
    const skedtone::Mode* m = mode_of(mode);
    if (m == nullptr) return 0;
    // The slack covers the worst misalignment: with an alignment of 8, memory starting one byte
    // past a boundary loses 7 bytes before the state can begin. Start relies on this same sum.
    return RENDERER_SLACK + sizeof(skedtone_renderer) + sizeof(float) * scratch_floats(*m);
}

extern "C" skedtone_result skedtone_renderer_start(void* memory, size_t size, skedtone_mode mode, const uint8_t* tones,
                                                   size_t tone_count, float frequency, skedtone_renderer** renderer)
{
    // Cleared before any check, so every failure leaves the caller with a NULL handle rather than
    // a stale one.
    if (renderer != nullptr) *renderer = nullptr;
    const skedtone::Mode* m = mode_of(mode);
    const skedtone_result checked = check_rendering(m, tones, tone_count, frequency);
    if (checked != SKEDTONE_OK) return checked;
    if (memory == nullptr || renderer == nullptr) return SKEDTONE_NULL_POINTER;
    if (size < skedtone_renderer_size(mode)) return SKEDTONE_BUFFER_TOO_SMALL;

    void* aligned = memory;
    std::size_t space = size;
    // Moves `aligned` up to the next suitable address. The result needs no test because the size
    // check above already includes the slack.
    std::align(alignof(skedtone_renderer), sizeof(skedtone_renderer), aligned, space);
    // Placement new allocates nothing: the state lives in the caller's memory, which must outlast
    // the renderer. The empty braces zero the mark.
    auto* state = new (aligned) skedtone_renderer{};
    // The renderer is started on this copy, not on the caller's array.
    std::copy_n(tones, tone_count, state->tones.begin());
    // The scratch floats follow the state; its size is a multiple of its
    // alignment, which is at least that of a float.
    static_assert(sizeof(skedtone_renderer) % alignof(float) == 0);
    // `state + 1` is the first byte past the state, where the room counted by
    // skedtone_renderer_size for scratch begins.
    const std::span scratch(reinterpret_cast<float*>(state + 1), scratch_floats(*m));
    if (skedtone::gfsk_start(state->gfsk, scratch, std::span(state->tones).first(tone_count), frequency,
                             m->bandwidth_time, m->symbol_period, skedtone::SAMPLE_RATE) != skedtone::GfskResult::Ok) {
        return SKEDTONE_BAD_TONES;
    }
    // Set last, so a failed gfsk_start leaves a state that skedtone_renderer_next rejects.
    state->mark = RENDERER_MARK;
    *renderer = state;
    return SKEDTONE_OK;
}

extern "C" skedtone_result skedtone_renderer_next(skedtone_renderer* renderer, float* block, size_t capacity,
                                                  size_t* written)
{
    // Zeroed first, so it stays 0 on every outcome except a rendered block, including the finished
    // one.
    if (written != nullptr) *written = 0;
    if (renderer == nullptr || block == nullptr) return SKEDTONE_NULL_POINTER;
    if (renderer->mark != RENDERER_MARK) return SKEDTONE_BAD_RENDERER;
    // The renderer state advances inside this call; the switch only translates its outcome.
    // SKEDTONE_FINISHED is the normal end of a caller's loop, not an error.
    switch (skedtone::gfsk_render_block(renderer->gfsk, std::span(block, capacity))) {
    case skedtone::GfskResult::Ok:
        if (written != nullptr) *written = renderer->gfsk.symbol;
        return SKEDTONE_OK;
    case skedtone::GfskResult::Finished: return SKEDTONE_FINISHED;
    case skedtone::GfskResult::OutputTooSmall: return SKEDTONE_BUFFER_TOO_SMALL;
    default: return SKEDTONE_BAD_RENDERER;
    }
}

extern "C" int16_t skedtone_to_pcm(float sample)
{
    return skedtone::to_pcm(sample);
}

extern "C" skedtone_result skedtone_unpack_message(const uint8_t* payload, size_t payload_size, char* text,
                                                   size_t capacity)
{
    if (payload == nullptr || text == nullptr) return SKEDTONE_NULL_POINTER;
    if (payload_size < SKEDTONE_PAYLOAD_BYTES) return SKEDTONE_BUFFER_TOO_SMALL;
    // The full fixed text size is required however short the message is, because the copy below
    // always writes the whole array.
    if (capacity < SKEDTONE_MESSAGE_TEXT_BYTES) return SKEDTONE_BUFFER_TOO_SMALL;
    skedtone::MessageText unpacked;
    const skedtone::UnpackResult result = skedtone::unpack_message(payload_of(payload), unpacked);
    // The text is copied before the result is judged, so the buffer is overwritten even when the
    // message type is unknown.
    std::memcpy(text, unpacked.data(), unpacked.size());
    return result == skedtone::UnpackResult::Unpacked ? SKEDTONE_OK : SKEDTONE_UNKNOWN_MESSAGE_TYPE;
}
