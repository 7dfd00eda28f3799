/* skedtone: FT8 and FT4 encoding, callable from C and from foreign-function
 * interfaces. The same stages as the C++ library, over caller-owned arrays of
 * the sizes named here. */
#ifndef SKEDTONE_H
#define SKEDTONE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SKEDTONE_PAYLOAD_BYTES = 10,     /* the 77-bit payload */
    SKEDTONE_FT8_TONE_COUNT = 79,
    SKEDTONE_FT4_TONE_COUNT = 105,
    SKEDTONE_SAMPLE_RATE = 48000,
    SKEDTONE_MESSAGE_TEXT_BYTES = 48 /* room for an unpacked message */
};

typedef enum { SKEDTONE_FT8 = 0, SKEDTONE_FT4 = 1 } skedtone_mode;

/* Packs a zero-terminated message text. Returns 0 when the payload is filled,
 * 5 when the text cannot be packed. */
int skedtone_encode_message_text(uint8_t payload[SKEDTONE_PAYLOAD_BYTES], const char* text);

/* The tones of one transmission: 79 (FT8) or 105 (FT4) are written. Returns
 * the number written. */
int skedtone_make_tones(skedtone_mode mode, const uint8_t payload[SKEDTONE_PAYLOAD_BYTES], uint8_t* tones);

/* The number of samples of one transmission at 48000 samples per second:
 * 606720 (FT8) or 241920 (FT4). */
int skedtone_sample_count(skedtone_mode mode);

/* Renders the tones of `mode` with tone 0 at `frequency` Hz into `samples`,
 * which holds skedtone_sample_count(mode) floats of amplitude at most 1. */
void skedtone_render(skedtone_mode mode, const uint8_t* tones, float frequency, float* samples);

/* A sample as the 16-bit value that skedtone writes. */
int16_t skedtone_to_pcm(float sample);

/* The message that receivers print for a payload, zero-terminated. Returns 0,
 * or -1 for a message type that skedtone does not produce. */
int skedtone_unpack_message(const uint8_t payload[SKEDTONE_PAYLOAD_BYTES], char text[SKEDTONE_MESSAGE_TEXT_BYTES]);

#ifdef __cplusplus
}
#endif

#endif
