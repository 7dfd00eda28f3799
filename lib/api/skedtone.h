/* skedtone: FT8 and FT4 encoding, callable from C and from foreign-function
 * interfaces. The same stages as the C++ library, over caller-owned arrays.
 *
 * Every function takes the size of each buffer it writes, checks its
 * arguments and returns a skedtone_result: a NULL pointer, a short buffer, an
 * unknown mode or a frequency outside 200-2500 Hz is reported, never a crash.
 * Optional outputs (the counts) may be NULL. Nothing keeps state between
 * calls but a renderer, which lives in memory the caller provides. */
#ifndef SKEDTONE_H
#define SKEDTONE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SKEDTONE_PAYLOAD_BYTES = 10,     /* the 77-bit payload */
    SKEDTONE_FT8_TONE_COUNT = 79,
    SKEDTONE_FT4_TONE_COUNT = 105,
    SKEDTONE_MAX_TONE_COUNT = 105,   /* room for the tones of either mode */
    SKEDTONE_SAMPLE_RATE = 48000,
    SKEDTONE_MESSAGE_TEXT_BYTES = 48 /* room for an unpacked message */
};

typedef enum { SKEDTONE_FT8 = 0, SKEDTONE_FT4 = 1 } skedtone_mode;

typedef enum {
    SKEDTONE_OK = 0,
    SKEDTONE_FINISHED = 1,               /* the renderer has written every block */
    SKEDTONE_NULL_POINTER = -1,          /* a required pointer is NULL */
    SKEDTONE_BAD_MODE = -2,              /* the mode is neither SKEDTONE_FT8 nor SKEDTONE_FT4 */
    SKEDTONE_BUFFER_TOO_SMALL = -3,      /* a buffer is smaller than the call needs */
    SKEDTONE_BAD_FREQUENCY = -4,         /* not within 200-2500 Hz (NaN and the infinities included) */
    SKEDTONE_MESSAGE_REFUSED = -5,       /* the text cannot be packed */
    SKEDTONE_UNKNOWN_MESSAGE_TYPE = -6,  /* a payload of a type skedtone does not produce */
    SKEDTONE_BAD_TONES = -7,             /* not the mode's number of tones, or a tone above its highest */
    SKEDTONE_BAD_RENDERER = -8,          /* not a renderer that skedtone_renderer_start has started */
    SKEDTONE_BAD_BAND = -9,              /* a decoder's band is not 0 <= low < high <= 5500 Hz */
    SKEDTONE_NO_MEMORY = -10,            /* memory ran out */
    SKEDTONE_BAD_CALL = -11,             /* not a standard call without /P or /R */
    SKEDTONE_BAD_BUDGET = -12,           /* a decoder's time budget is negative or not a number */
    SKEDTONE_INTERNAL_ERROR = -13,       /* the library failed in a way it does not foresee: a fault to report */
    SKEDTONE_BAD_RATE = -14              /* a sample rate outside 8000-192000 Hz */
} skedtone_result;

/* A short English description of a result, for messages to the user. */
const char* skedtone_result_text(skedtone_result result);

/* The number of tones (79 or 105), the samples of one transmission at 48000
 * samples per second (606720 or 241920) and the samples per symbol, which is
 * the size of a renderer's block (7680 or 2304); 0 for an unknown mode. */
size_t skedtone_tone_count(skedtone_mode mode);
size_t skedtone_sample_count(skedtone_mode mode);
size_t skedtone_block_size(skedtone_mode mode);

/* Packs a zero-terminated message text into the payload, which holds
 * payload_size >= SKEDTONE_PAYLOAD_BYTES bytes. On SKEDTONE_MESSAGE_REFUSED
 * the payload is left as it was. */
skedtone_result skedtone_encode_message_text(uint8_t* payload, size_t payload_size, const char* text);

/* The tones of one transmission of `mode` into `tones`, which holds
 * `capacity` bytes (SKEDTONE_MAX_TONE_COUNT is always enough); their number
 * goes to *tone_count. */
skedtone_result skedtone_make_tones(skedtone_mode mode, const uint8_t* payload, size_t payload_size, uint8_t* tones,
                                    size_t capacity, size_t* tone_count);

/* Renders the tone_count tones of `mode` (exactly the mode's number) with
 * tone 0 at `frequency` Hz into `samples`, which holds `capacity` >=
 * skedtone_sample_count(mode) floats of amplitude at most 1. */
skedtone_result skedtone_render(skedtone_mode mode, const uint8_t* tones, size_t tone_count, float frequency,
                                float* samples, size_t capacity);

/* Streaming: the same samples one block (one symbol period) at a time, with
 * every byte of state in memory the caller provides, of any alignment:
 *
 *     size_t size = skedtone_renderer_size(mode);
 *     void* memory = malloc(size);
 *     skedtone_renderer* renderer;
 *     skedtone_renderer_start(memory, size, mode, tones, count, 1500.0f, &renderer);
 *     while (skedtone_renderer_next(renderer, block, block_capacity, &written) == SKEDTONE_OK) ...
 *
 * The tones are copied; the memory must not be moved while the renderer is
 * in use. skedtone_renderer_next returns SKEDTONE_FINISHED, writing nothing,
 * after the last block. */
typedef struct skedtone_renderer skedtone_renderer;

size_t skedtone_renderer_size(skedtone_mode mode); /* 0 for an unknown mode */
skedtone_result skedtone_renderer_start(void* memory, size_t size, skedtone_mode mode, const uint8_t* tones,
                                        size_t tone_count, float frequency, skedtone_renderer** renderer);
skedtone_result skedtone_renderer_next(skedtone_renderer* renderer, float* block, size_t capacity, size_t* written);

/* A sample as the 16-bit value that skedtone writes: clamped to [-1, 1] and
 * scaled by 32000, truncated; NaN gives 0. */
int16_t skedtone_to_pcm(float sample);

/* The message that receivers print for a payload, zero-terminated, into
 * `text` of `capacity` >= SKEDTONE_MESSAGE_TEXT_BYTES bytes. */
skedtone_result skedtone_unpack_message(const uint8_t* payload, size_t payload_size, char* text, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
