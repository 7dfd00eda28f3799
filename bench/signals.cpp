// Renders the FT8 signals of a signal list at 12000 Hz through the library,
// each into a buffer of its own, and nothing else: what skedtone-sim's
// period costs beyond its signals is measured against this (bench/run).
//
//   skedtone-render-signals LIST

#include "coding/coding.hpp"
#include "message/message.hpp"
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
    std::string line;
    const int rate = 12000;
    const Mode& mode = FT8_MODE;
    std::vector<float> out(static_cast<std::size_t>(mode.tone_count) *
                           static_cast<std::size_t>(gfsk_samples_per_symbol(rate, mode.symbol_period)));
    double fold = 0.0;
    int count = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double frequency = 0.0;
        double dt = 0.0;
        double snr = 0.0;
        fields >> frequency >> dt >> snr;
        std::string message;
        std::getline(fields >> std::ws, message);
        Payload77 payload;
        if (encode_message_text(payload, message.c_str()) != PackResult::Packed) return 1;
        ToneSequence tones{};
        make_tones(mode.id, payload, tones);
        render_gfsk_waveform(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)),
                             static_cast<float>(frequency), mode.bandwidth_time, mode.symbol_period, rate, out);
        fold += out[out.size() / 2];
        ++count;
    }
    std::printf("%d signals rendered (%g)\n", count, fold);
    return 0;
}
