// One micro-benchmark per stage of the encoder chain, so that a slowdown in
// any stage shows on its own.

#include "coding/coding.hpp"
#include "message/message.hpp"
#include "synth/gfsk.hpp"
#include "synth/mode.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace skedtone;

void encode_message(benchmark::State& state, const char* text)
{
    Payload77 payload;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_message_text(payload, text));
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK_CAPTURE(encode_message, standard, "CQ Q1ABC FN42");
BENCHMARK_CAPTURE(encode_message, report, "Q1ABC Q9XYZ R-10");
BENCHMARK_CAPTURE(encode_message, nonstandard, "<Q9XYZ> QJ4/Q1ABC RR73");
BENCHMARK_CAPTURE(encode_message, free_text, "TNX ALL 73 GL");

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

void waveform(benchmark::State& state, const Mode& mode)
{
    ToneSequence tones;
    make_tones(mode.id, PAYLOAD, tones);
    const auto count = static_cast<std::size_t>(mode.tone_count);
    std::vector<float> out(static_cast<std::size_t>(transmission_sample_count(mode)));
    for (auto _ : state) {
        render_gfsk_waveform(std::span(tones).first(count), 1500.0f, mode.bandwidth_time, mode.symbol_period,
                             SAMPLE_RATE, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK_CAPTURE(waveform, ft8, FT8_MODE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(waveform, ft4, FT4_MODE)->Unit(benchmark::kMillisecond);

}  // namespace
