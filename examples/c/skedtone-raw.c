/* skedtone-raw "MESSAGE" FREQ_HZ [-ft4] > out.pcm
 *
 * A C consumer of the skedtone library: the same raw 16-bit PCM that the
 * skedtone program writes, through the C interface. */

#include <skedtone.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES];
    uint8_t tones[SKEDTONE_FT4_TONE_COUNT];
    char received[SKEDTONE_MESSAGE_TEXT_BYTES];

    if (argc < 3) {
        fprintf(stderr, "Usage: skedtone-raw \"MESSAGE\" FREQ_HZ [-ft4] > out.pcm\n");
        return 2;
    }
    const skedtone_mode mode = argc > 3 && strcmp(argv[3], "-ft4") == 0 ? SKEDTONE_FT4 : SKEDTONE_FT8;
    if (skedtone_encode_message_text(payload, argv[1]) != 0) {
        fprintf(stderr, "Cannot pack \"%s\"\n", argv[1]);
        return 2;
    }
    skedtone_make_tones(mode, payload, tones);

    const int count = skedtone_sample_count(mode);
    float* samples = malloc(sizeof(float) * (size_t)count);
    if (samples == NULL) return 1;
    skedtone_render(mode, tones, (float)atof(argv[2]), samples);
    for (int i = 0; i < count; ++i) {
        const uint16_t value = (uint16_t)skedtone_to_pcm(samples[i]);
        putchar(value & 0xFF);
        putchar(value >> 8);
    }
    free(samples);

    skedtone_unpack_message(payload, received);
    fprintf(stderr, "sent \"%s\" as %d samples\n", received, count);
    return fflush(stdout) == 0 ? 0 : 1;
}
