// One micro-benchmark per stage of the encoder chain, so that a slowdown in
// any stage shows on its own.

#include "coding/coding.hpp"
#include "message/message.hpp"
#include "synth/gfsk.hpp"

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

void tones(benchmark::State& state, bool ft4)
{
    ToneSequence tones;
    for (auto _ : state) {
        if (ft4) {
            make_ft4_tones(PAYLOAD, tones);
        } else {
            make_ft8_tones(PAYLOAD, std::span(tones).first<FT8_TONE_COUNT>());
        }
        benchmark::DoNotOptimize(tones);
    }
}
BENCHMARK_CAPTURE(tones, ft8, false);
BENCHMARK_CAPTURE(tones, ft4, true);

void waveform(benchmark::State& state, bool ft4)
{
    ToneSequence tones;
    std::size_t count = FT8_TONE_COUNT;
    if (ft4) {
        make_ft4_tones(PAYLOAD, tones);
        count = FT4_TONE_COUNT;
    } else {
        make_ft8_tones(PAYLOAD, std::span(tones).first<FT8_TONE_COUNT>());
    }
    const float period = ft4 ? 0.048f : 0.16f;
    const float bt = ft4 ? 1.0f : 2.0f;
    std::vector<float> out(count * static_cast<std::size_t>(gfsk_samples_per_symbol(48000, period)));
    for (auto _ : state) {
        render_gfsk_waveform(std::span(tones).first(count), 1500.0f, bt, period, 48000, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK_CAPTURE(waveform, ft8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(waveform, ft4, true)->Unit(benchmark::kMillisecond);

}  // namespace
