/* skedtone's decoder, callable from C: every FT8 or FT4 transmission in a
 * receive period of audio at 12000 samples per second.
 *
 *     skedtone_decoder* decoder = skedtone_decoder_new(SKEDTONE_FT8);
 *     skedtone_decode decodes[SKEDTONE_MAX_DECODES];
 *     size_t count;
 *     skedtone_decoder_decode(decoder, samples, sample_count, 200.0f, 3000.0f,
 *                             decodes, SKEDTONE_MAX_DECODES, &count);
 *     ...
 *     skedtone_decoder_free(decoder);
 *
 * A decoder holds its transforms and buffers, made once and used for any
 * number of periods. One decoder per thread: decoders on different threads
 * may be made, used and freed at the same time. */
#ifndef SKEDTONE_DECODER_H
#define SKEDTONE_DECODER_H

#include "skedtone.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SKEDTONE_RECEIVE_RATE = 12000, /* samples per second of the decoder's input */
    SKEDTONE_MAX_DECODES = 200     /* more than a period of either mode holds */
};

typedef struct skedtone_decoder skedtone_decoder;

/* One decoded transmission. */
typedef struct {
    char message[SKEDTONE_MESSAGE_TEXT_BYTES]; /* as receivers print it, zero-terminated */
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES];   /* the 77 bits as sent */
    double frequency;                          /* Hz, tone 0 */
    double dt;                                 /* s, the start against the nominal 0.5 s into the period */
    double snr;                                /* dB in 2500 Hz */
    int a_priori;                              /* 1: part of the message was taken as known (skedtone_decoder_set_calls) */
} skedtone_decode;

/* A new decoder for `mode`; NULL for an unknown mode or without memory. It
 * takes the time of a few transforms' planning. */
skedtone_decoder* skedtone_decoder_new(skedtone_mode mode);
void skedtone_decoder_free(skedtone_decoder* decoder); /* NULL is ignored */

/* The samples of one receive period of `mode` at SKEDTONE_RECEIVE_RATE
 * (180000 for FT8, 90000 for FT4); 0 for an unknown mode. */
size_t skedtone_period_sample_count(skedtone_mode mode);

/* The start of the period of `mode` that holds `time`, both in microseconds
 * since 1970-01-01 00:00:00 UTC: periods start on the minute and every 15 s
 * (FT8) or 7.5 s (FT4) after it. 0 for an unknown mode. */
int64_t skedtone_period_start(skedtone_mode mode, int64_t time);

/* A stream of samples at SKEDTONE_RECEIVE_RATE cut into the receive periods
 * of a mode, for a program that reads its own sound card or file:
 *
 *     skedtone_cutter* cutter = skedtone_cutter_new(SKEDTONE_FT8, first_sample_time);
 *     while (read a block) {
 *         skedtone_cutter_push(cutter, block, block_count);
 *         while (skedtone_cutter_take(cutter, period, period_capacity, &start, &covered) == SKEDTONE_OK)
 *             decode `period`, which started at `start`;
 *     }
 *     skedtone_cutter_finish(cutter);   then take what is left the same way
 *     skedtone_cutter_free(cutter);
 *
 * A period is handed out as soon as its last sample is in; one the stream
 * covers only in part (its first, its last) is handed out with silence for
 * the rest, and periods the stream does not touch are never handed out. */
typedef struct skedtone_cutter skedtone_cutter;

/* A cutter for `mode` whose first sample is recorded at `first_sample_time`
 * (microseconds since 1970-01-01 00:00:00 UTC); NULL for an unknown mode or
 * without memory. */
skedtone_cutter* skedtone_cutter_new(skedtone_mode mode, int64_t first_sample_time);
void skedtone_cutter_free(skedtone_cutter* cutter); /* NULL is ignored */

/* The `count` samples that follow the last ones; the periods they complete
 * wait in the cutter, in order, to be taken. After skedtone_cutter_finish,
 * SKEDTONE_FINISHED and nothing is pushed. */
skedtone_result skedtone_cutter_push(skedtone_cutter* cutter, const float* samples, size_t count);

/* The end of the stream: the period in progress waits to be taken too. */
skedtone_result skedtone_cutter_finish(skedtone_cutter* cutter);

/* The oldest waiting period, taken: its skedtone_period_sample_count samples
 * into `samples` (room for `capacity`), its start on the grid into *start
 * and into *covered how many of its samples came from the stream (fewer for
 * a period covered in part). SKEDTONE_FINISHED when none waits;
 * SKEDTONE_BUFFER_TOO_SMALL, the period left waiting, when `capacity` is
 * short of it. */
skedtone_result skedtone_cutter_take(skedtone_cutter* cutter, float* samples, size_t capacity, int64_t* start,
                                     size_t* covered);

/* The station's own call and its QSO partner's, each a standard call
 * without /P or /R, or NULL or "" for none (a dxcall needs a mycall): the
 * decoder then also tries the messages such a station expects, taking their
 * known part as certain, on what is left after its passes. Kept for every
 * later decode until set again; SKEDTONE_BAD_CALL leaves them unchanged. */
skedtone_result skedtone_decoder_set_calls(skedtone_decoder* decoder, const char* mycall, const char* dxcall);

/* The seconds each later decode may take (0, the default: no limit), on the
 * steady clock from its start. When they run out, the decode stops after the
 * candidate it is trying and returns what it has, and
 * skedtone_decoder_cut_short says so. SKEDTONE_BAD_BUDGET for a negative
 * number or NaN, which leaves the budget unchanged. */
skedtone_result skedtone_decoder_set_budget(skedtone_decoder* decoder, double seconds);

/* 1 if the decoder's last decode ran out of its budget before its passes
 * were done (it may have missed transmissions the period holds), else 0. */
int skedtone_decoder_cut_short(const skedtone_decoder* decoder);

/* Decodes `count` samples, the period from its first sample (shorter input
 * is taken as followed by silence, longer is cut), with tone 0 from `low` to
 * `high` Hz (0 <= low < high <= 5500, else SKEDTONE_BAD_BAND; skedtone-decode
 * searches 200 to 3000 unless told otherwise, in the same range). The
 * decodes, by frequency, go to
 * `decodes` of `capacity` entries, their number to *decode_count. If more
 * are found than fit, the first `capacity` are written, *decode_count says
 * how many there were, and SKEDTONE_BUFFER_TOO_SMALL is returned. */
skedtone_result skedtone_decoder_decode(skedtone_decoder* decoder, const float* samples, size_t count, float low,
                                        float high, skedtone_decode* decodes, size_t capacity, size_t* decode_count);

/* skedtone_decoder_decode for samples at `rate` samples per second, 8000 to
 * 192000 (else SKEDTONE_BAD_RATE), brought to SKEDTONE_RECEIVE_RATE first
 * with libsoxr's high-quality resampler: 720000 samples of an FT8 period
 * recorded at 48000 Hz, say. */
skedtone_result skedtone_decoder_decode_at(skedtone_decoder* decoder, const float* samples, size_t count, int rate,
                                           float low, float high, skedtone_decode* decodes, size_t capacity,
                                           size_t* decode_count);

#ifdef __cplusplus
}
#endif

#endif
