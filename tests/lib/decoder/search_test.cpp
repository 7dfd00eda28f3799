// The candidate search on a spectrogram made by hand: FT4 frames whose sync
// tones stand out by known amounts at one frequency bin.

#include "decoder/geometry.hpp"
#include "decoder/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace skedtone {
namespace {

// Frames of symbol 0 at one bin, each frame's sync tones `power` over the
// spectrogram's floor of 1 (its score 1 + power). No two share a frame of
// sync symbols, so each scores exactly that; times between them that line
// up with a part of their sync symbols score less than any of them.
struct Placed {
    int frame;
    float power;
};

decoder::Spectrogram spectrogram_with(const decoder::Geometry& g, int bin, const std::vector<Placed>& placed)
{
    decoder::Spectrogram sg;
    sg.frames = static_cast<int>(g.period / static_cast<std::size_t>(g.hop));
    sg.bins = 64;
    sg.power.assign(static_cast<std::size_t>(sg.frames * sg.bins), 1.0f);
    for (const Placed& p : placed) {
        for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
            const int frame = p.frame + 4 * g.sync_positions[i];
            sg.power[static_cast<std::size_t>(frame * sg.bins + bin + 2 * g.sync_tones[i])] += p.power;
        }
    }
    return sg;
}

// Input shorter than a symbol holds no spectrum to search, and gives no
// candidates; from a symbol on, a frame a hop.
TEST(Search, InputShorterThanASymbolHasNoFrames)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        const decoder::Geometry g = decoder::geometry_of(*mode);
        decoder::RealTransform transform(g.nfft);
        for (const int size : {0, 1, g.symbol - 1, g.symbol, g.symbol + g.hop}) {
            SCOPED_TRACE(std::string(mode->name) + ", " + std::to_string(size) + " samples");
            const std::vector<float> samples(static_cast<std::size_t>(size), 0.5f);
            const decoder::Spectrogram sg = decoder::spectrogram_of(samples, g, 100, transform);
            EXPECT_EQ(sg.frames, size < g.symbol ? 0 : 1 + (size - g.symbol) / g.hop);
            EXPECT_EQ(sg.power.size(), static_cast<std::size_t>(sg.frames) * static_cast<std::size_t>(sg.bins));
            if (size < g.symbol) {
                EXPECT_TRUE(decoder::find_candidates(sg, g, 200.0f, 3000.0f, 1.4f, {100, 2}).empty());
            }
        }
    }
}

// At one frequency the search keeps the best few times, strongest first: a
// time within a symbol (four frames) of a better one is that one's signal,
// whether it comes before it or after; then the strongest candidates of all
// up to the limit.
TEST(Search, KeepsTheBestTimesOfEachBinASymbolApart)
{
    const decoder::Geometry g = decoder::geometry_of(FT4_MODE);
    const int bin = 20;
    const decoder::Spectrogram sg = spectrogram_with(
        g, bin, {{0, 9.0f}, {2, 6.0f}, {41, 7.0f}, {83, 5.0f}, {125, 4.0f}, {160, 2.0f}, {163, 8.5f}});
    struct Case {
        decoder::CandidateLimits limits;
        std::vector<int> frames;
    };
    for (const Case& c : {Case{{100, 2}, {0, 163}}, Case{{100, 4}, {0, 163, 41, 83}},
                          Case{{100, 5}, {0, 163, 41, 83, 125}}, Case{{3, 5}, {0, 163, 41}}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limits.limit) + ", times " + std::to_string(c.limits.times_per_bin));
        const float low = static_cast<float>((bin - 1) * g.spacing / 2.0);
        const float high = static_cast<float>((bin + 1) * g.spacing / 2.0);
        const std::vector<decoder::Candidate> found = decoder::find_candidates(sg, g, low, high, 1.4f, c.limits);
        std::vector<int> frames;
        for (const decoder::Candidate& candidate : found) {
            EXPECT_EQ(candidate.bin, bin);
            frames.push_back(candidate.frame);
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                                   [](const decoder::Candidate& a, const decoder::Candidate& b) { return a.score > b.score; }));
    }
}

}  // namespace
}  // namespace skedtone
