// Renders the FT8 signals of a signal list at 12000 Hz through the library,
// each into a buffer of its own, and nothing else: what skedtone-sim's
// period costs beyond its signals is measured against this (bench/run).
//
//   skedtone-render-signals LIST

#include "coding/coding.hpp"
#include "message/message.hpp"
#include "channel/signal_list.hpp"
#include "synth/synth.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace skedtone;
    if (argc < 2) {
        std::fprintf(stderr, "Usage: skedtone-render-signals LIST\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    std::ostringstream text;
    text << list.rdbuf();
    std::vector<sim::Station> stations;
    if (!sim::parse_signal_list(text.str(), argv[1], stations).empty()) return 1;
    const int rate = 12000;
    const Mode& mode = FT8_MODE;
    std::vector<float> out(static_cast<std::size_t>(mode.tone_count) *
                           static_cast<std::size_t>(gfsk_samples_per_symbol(rate, mode.symbol_period)));
    double fold = 0.0;
    int count = 0;
    for (const sim::Station& station : stations) {
        Payload77 payload;
        if (encode_message_text(payload, station.message.c_str()) != PackResult::Packed) return 1;
        ToneSequence tones{};
        make_tones(mode.id, payload, tones);
        render_gfsk_waveform(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)),
                             static_cast<float>(station.frequency), mode.bandwidth_time, mode.symbol_period, rate, out);
        fold += out[out.size() / 2];
        ++count;
    }
    std::printf("%d signals rendered (%g)\n", count, fold);
    return 0;
}
