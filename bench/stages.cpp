// One micro-benchmark per stage of the encoder chain, so that a slowdown in
// any stage shows on its own.

#include "coding/coding.hpp"
#include "api/skedtone.h"
#include "message/message.hpp"
#include "synth/gfsk.hpp"
#include "synth/transmission.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace skedtone;

// Each capture below passes its text in as the extra argument. Both the result and the payload are
// marked as used, so the compiler cannot drop the packing as dead work.
void encode_message(benchmark::State& state, const char* text)
{
    Payload77 payload;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_message_text(payload, text));
        benchmark::DoNotOptimize(payload);
    }
}
// The four texts differ in shape, so a slowdown in packing one kind of message is not hidden in an
// average over all of them.
BENCHMARK_CAPTURE(encode_message, standard, "CQ Q1ABC FN42");
BENCHMARK_CAPTURE(encode_message, report, "Q1ABC Q9XYZ R-10");
BENCHMARK_CAPTURE(encode_message, nonstandard, "<Q9XYZ> QJ4/Q1ABC RR73");
// These are 13 characters, the most that an FT8 free text holds.
BENCHMARK_CAPTURE(encode_message, free_text, "TNX ALL 73 GL");

// A fixed payload keeps text packing out of the two stages below. The 77 bits fill ten bytes but
// for the last three bits, which stay zero: 0x88 ends in 000.
const Payload77 PAYLOAD = {0x00, 0x00, 0x00, 0x20, 0x56, 0xF1, 0xB4, 0x8A, 0x19, 0x88};

void tones(benchmark::State& state, const Mode& mode)
{
    ToneSequence tones;
    for (auto _ : state) {
        make_tones(mode.id, PAYLOAD, tones);
        benchmark::DoNotOptimize(tones);
    }
}
BENCHMARK_CAPTURE(tones, ft8, FT8_MODE);
BENCHMARK_CAPTURE(tones, ft4, FT4_MODE);

// The tones and the buffer are made before the loop, so only the rendering is timed.
void waveform(benchmark::State& state, const Mode& mode)
{
    ToneSequence tones;
    make_tones(mode.id, PAYLOAD, tones);
    const auto count = static_cast<std::size_t>(mode.tone_count);
    std::vector<float> out(static_cast<std::size_t>(transmission_sample_count(mode)));
    for (auto _ : state) {
        // The sequence has room for either mode, so it is cut to the tones in use: 79 for FT8, 105
        // for FT4.
        render_gfsk_waveform(std::span(tones).first(count), 1500.0f, mode.bandwidth_time, mode.symbol_period,
                             SAMPLE_RATE, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are samples here, which makes the rates of the two modes comparable although their
    // transmissions differ in length.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK_CAPTURE(waveform, ft8, FT8_MODE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(waveform, ft4, FT4_MODE)->Unit(benchmark::kMillisecond);

// Whole transmissions into memory through the library, from the text on:
// items per second are transmissions per second.
void transmission(benchmark::State& state, const Mode& mode)
{
    // The buffer is allocated once and overwritten by each iteration, so the timing leaves out the
    // allocation.
    std::vector<float> out(static_cast<std::size_t>(transmission_sample_count(mode)));
    for (auto _ : state) {
        Payload77 payload;
        encode_message_text(payload, "CQ Q1ABC FN42");
        ToneSequence tones;
        make_tones(mode.id, payload, tones);
        render_gfsk_waveform(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), 1500.0f,
                             mode.bandwidth_time, mode.symbol_period, SAMPLE_RATE, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(transmission, ft8, FT8_MODE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transmission, ft4, FT4_MODE)->Unit(benchmark::kMillisecond);

// The same through the C interface, streamed block by block from a renderer
// in the caller's memory.
void c_transmission(benchmark::State& state, skedtone_mode mode)
{
    // The library says how much memory a renderer takes. Each iteration starts a new renderer in
    // the same bytes, so there is nothing to release in between.
    std::vector<unsigned char> memory(skedtone_renderer_size(mode));
    std::vector<float> out(skedtone_sample_count(mode));
    const std::size_t block = skedtone_block_size(mode);
    for (auto _ : state) {
        uint8_t payload[SKEDTONE_PAYLOAD_BYTES];
        uint8_t tones[SKEDTONE_MAX_TONE_COUNT];
        size_t count = 0;
        skedtone_encode_message_text(payload, sizeof payload, "CQ Q1ABC FN42");
        skedtone_make_tones(mode, payload, sizeof payload, tones, sizeof tones, &count);
        skedtone_renderer* renderer = nullptr;
        skedtone_renderer_start(memory.data(), memory.size(), mode, tones, count, 1500.0f, &renderer);
        size_t written = 0;
        // The result ends this loop, not a sample count: a call that returns anything but
        // SKEDTONE_OK stops it. The offset moves by what was written, so the blocks join without
        // gaps.
        for (std::size_t at = 0; skedtone_renderer_next(renderer, out.data() + at, block, &written) == SKEDTONE_OK;) {
            at += written;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(c_transmission, ft8, SKEDTONE_FT8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(c_transmission, ft4, SKEDTONE_FT4)->Unit(benchmark::kMillisecond);

}  // namespace
