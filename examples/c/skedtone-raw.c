/* skedtone-raw "MESSAGE" FREQ_HZ [-ft4] > out.pcm
 *
 * A C consumer of the skedtone library: the same raw 16-bit PCM that the
 * skedtone program writes, through the C interface, streamed one symbol
 * period at a time from a renderer in memory of its own. */

#include <skedtone/skedtone.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reports to stderr because stdout carries the samples. It returns the exit status, so that main
   can report and leave in one statement. */
static int fail(const char* what, skedtone_result result)
{
    fprintf(stderr, "%s: %s\n", what, skedtone_result_text(result));
    return 2;
}

int main(int argc, char** argv)
{
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES];
    uint8_t tones[SKEDTONE_MAX_TONE_COUNT];
    char received[SKEDTONE_MESSAGE_TEXT_BYTES];
    size_t tone_count = 0;
    skedtone_result result;

    if (argc < 3) {
        fprintf(stderr, "Usage: skedtone-raw \"MESSAGE\" FREQ_HZ [-ft4] > out.pcm\n");
        return 2;
    }
    /* Only an exact -ft4 selects FT4; any other third argument leaves FT8. The sizes below depend
       on this choice. */
    const skedtone_mode mode = argc > 3 && strcmp(argv[3], "-ft4") == 0 ? SKEDTONE_FT4 : SKEDTONE_FT8;
    if ((result = skedtone_encode_message_text(payload, sizeof payload, argv[1])) != SKEDTONE_OK) {
        return fail(argv[1], result);
    }
    if ((result = skedtone_make_tones(mode, payload, sizeof payload, tones, sizeof tones, &tone_count)) != SKEDTONE_OK) {
        return fail("tones", result);
    }

    const size_t size = skedtone_renderer_size(mode);
    const size_t block_size = skedtone_block_size(mode);
    void* memory = malloc(size);
    float* block = malloc(sizeof(float) * block_size);
    if (memory == NULL || block == NULL) return 1;
    skedtone_renderer* renderer = NULL;
    /* The renderer is built inside the memory passed in, so that block must outlive the last call
       on it. atof reads text that is no number as 0. */
    result = skedtone_renderer_start(memory, size, mode, tones, tone_count, (float)atof(argv[2]), &renderer);
    if (result != SKEDTONE_OK) return fail(argv[2], result);

    size_t written = 0;
    size_t samples = 0;
    while ((result = skedtone_renderer_next(renderer, block, block_size, &written)) == SKEDTONE_OK) {
        for (size_t i = 0; i < written; ++i) {
            /* The unsigned value makes the split into bytes well defined, low byte first on any
               machine: -2 becomes 0xFFFE and goes out as FE FF. */
            const uint16_t value = (uint16_t)skedtone_to_pcm(block[i]);
            putchar(value & 0xFF);
            putchar(value >> 8);
        }
        samples += written;
    }
    free(block);
    free(memory);
    /* The loop ends on any result but SKEDTONE_OK, so the normal end has to be told from a failure
       here. */
    if (result != SKEDTONE_FINISHED) return fail("rendering", result);

    /* Unpacking the payload shows the message as it was really packed, which may differ from the
       argument. */
    skedtone_unpack_message(payload, sizeof payload, received, sizeof received);
    fprintf(stderr, "sent \"%s\" as %zu samples\n", received, samples);
    /* The last samples may still sit in the stdio buffer, and a failure to write them shows only
       here. */
    return fflush(stdout) == 0 ? 0 : 1;
}
