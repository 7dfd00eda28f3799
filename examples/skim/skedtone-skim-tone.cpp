// skedtone-skim-tone: a carrier 1500 Hz above the 20 m FT8 dial, in a
// 240 kHz IQ stream centred 3.5 kHz above it, channelized into that
// segment's audio; prints the frequency the audio holds, by its zero
// crossings, and its level.
//
//     skedtone-skim-tone

#include <skedtone/skim/channelizer.hpp>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

int main()
{
    using namespace skedtone;
    const double rate = 240'000;
    const RadioHz center = 14'077'500;
    const std::vector<RadioHz> dials = {14'074'000};
    std::unique_ptr<Channelizer> channelizer;
    std::string error;
    if (Channelizer::make(rate, center, dials, channelizer, error) != ChannelizerResult::Ok) {
        std::fprintf(stderr, "skedtone-skim-tone: %s\n", error.c_str());
        return 1;
    }
    std::vector<IqSample> iq(static_cast<std::size_t>(rate));
    for (std::size_t g = 0; g < iq.size(); ++g) {
        const double turn = std::fmod((14'074'000.0 + 1500.0 - center) * static_cast<double>(g) / rate, 1.0);
        iq[g] = std::polar(0.5f, static_cast<float>(2.0 * std::numbers::pi * turn));
    }
    std::vector<std::vector<float>> audio(1);
    channelizer->push(iq, audio);
    channelizer->finish(audio);
    int crossings = 0;
    double power = 0.0;
    for (std::size_t n = 1; n < audio[0].size(); ++n) {
        if ((audio[0][n - 1] < 0.0f) != (audio[0][n] < 0.0f)) ++crossings;
        power += audio[0][n] * audio[0][n];
    }
    const double seconds = static_cast<double>(audio[0].size()) / RECEIVE_RATE;
    std::printf("%.0f Hz at %.3f\n", crossings / 2.0 / seconds, std::sqrt(2.0 * power / audio[0].size()));
    return 0;
}
