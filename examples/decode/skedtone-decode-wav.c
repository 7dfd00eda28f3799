/* skedtone-decode-wav: decodes one receive period from a WAV file through
 * the installed library's C interface. The WAV must be mono at 12000 Hz,
 * as skedtone-sim writes it (sox in.wav -r 12000 -c 1 out.wav converts
 * others); libsndfile reads it.
 *
 *     skedtone-decode-wav period.wav [ft4]
 */
#include <skedtone/skedtone_decoder.h>

#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: skedtone-decode-wav FILE.wav [ft4]\n");
        return 2;
    }
    const skedtone_mode mode = argc > 2 && strcmp(argv[2], "ft4") == 0 ? SKEDTONE_FT4 : SKEDTONE_FT8;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == NULL) {
        fprintf(stderr, "skedtone-decode-wav: %s: %s\n", argv[1], sf_strerror(NULL));
        return 1;
    }
    if (info.channels != 1 || info.samplerate != SKEDTONE_RECEIVE_RATE) {
        fprintf(stderr, "skedtone-decode-wav: %s is not mono at 12000 Hz\n", argv[1]);
        sf_close(file);
        return 1;
    }
    const size_t period = skedtone_period_sample_count(mode);
    float* samples = calloc(period, sizeof *samples);
    const sf_count_t count = samples != NULL ? sf_read_float(file, samples, (sf_count_t)period) : 0;
    sf_close(file);

    skedtone_decoder* decoder = skedtone_decoder_new(mode);
    skedtone_decode decodes[SKEDTONE_MAX_DECODES];
    size_t found = 0;
    const skedtone_result result =
        decoder != NULL ? skedtone_decoder_decode(decoder, samples, (size_t)count, 200.0f, 3000.0f, decodes,
                                                  SKEDTONE_MAX_DECODES, &found)
                        : SKEDTONE_NO_MEMORY;
    if (result != SKEDTONE_OK) {
        fprintf(stderr, "skedtone-decode-wav: %s\n", skedtone_result_text(result));
    } else {
        for (size_t i = 0; i < found; ++i) {
            printf("%3.0f %4.1f %4.0f %s\n", decodes[i].snr, decodes[i].dt, decodes[i].frequency, decodes[i].message);
        }
    }
    skedtone_decoder_free(decoder);
    free(samples);
    return result == SKEDTONE_OK ? 0 : 1;
}
