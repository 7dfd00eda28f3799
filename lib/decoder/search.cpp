#include "decoder/search.hpp"

#include "decoder/fftw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace skedtone::decoder {

Spectrogram spectrogram_of(std::span<const float> samples, const Geometry& g, int bins, RealTransform& transform)
{
    Spectrogram sg;
    sg.bins = std::min(bins, g.nfft / 2 + 1);
    const auto symbol = static_cast<std::size_t>(g.symbol);
    sg.frames = samples.size() < symbol ? 0 : static_cast<int>((samples.size() - symbol) / static_cast<std::size_t>(g.hop)) + 1;
    sg.power.assign(static_cast<std::size_t>(sg.frames) * static_cast<std::size_t>(sg.bins), 0.0f);
    float* const in = transform.in.get();
    const fftwf_complex* const out = transform.out.get();
    for (int j = 0; j < sg.frames; ++j) {
        const float* from = samples.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(g.hop);
        std::copy(from, from + g.symbol, in);
        std::fill(in + g.symbol, in + g.nfft, 0.0f);
        transform.execute();
        float* row = sg.power.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(sg.bins);
        for (int b = 0; b < sg.bins; ++b) row[b] = out[b][0] * out[b][0] + out[b][1] * out[b][1];
    }
    return sg;
}

namespace {

// The summed power of the mode's tones at every frame and tone 0 bin: what
// the Costas correlation compares its sync tones with, at each sync symbol.
std::vector<float> tone_sums(const Spectrogram& sg, const Geometry& g, int last_bin)
{
    const auto bins = static_cast<std::size_t>(last_bin + 1);
    std::vector<float> sums(static_cast<std::size_t>(sg.frames) * bins, 0.0f);
    for (int frame = 0; frame < sg.frames; ++frame) {
        // Tone by tone over all bins at once, each sum in the tones' order.
        float* const row = sums.data() + static_cast<std::size_t>(frame) * bins;
        for (int t = 0; t < g.levels; ++t) {
            const float* power = &sg.power[static_cast<std::size_t>(frame) * static_cast<std::size_t>(sg.bins) +
                                           static_cast<std::size_t>(2 * t)];
            for (std::size_t bin = 0; bin < bins; ++bin) row[bin] += power[bin];
        }
    }
    return sums;
}

// The Costas correlation at every frame from `frame_low` and every bin from
// `bin_low`, `bins` of them (frame-major): the sync tones' power against the
// mean power of the frame's other tones at the same symbols, about 1 in
// noise alone; 0 where fewer than a third of the sync symbols lie within
// the period. One frame at a time over all bins at once.
std::vector<float> sync_scores(const Spectrogram& sg, const Geometry& g, int frame_low, int frames, int bin_low,
                               int bins, const std::vector<float>& sums, int last_bin)
{
    std::vector<float> scores(static_cast<std::size_t>(frames) * static_cast<std::size_t>(bins), 0.0f);
    std::vector<float> on(static_cast<std::size_t>(bins));
    std::vector<float> all(static_cast<std::size_t>(bins));
    const auto sum_bins = static_cast<std::size_t>(last_bin + 1);
    for (int f = 0; f < frames; ++f) {
        std::fill(on.begin(), on.end(), 0.0f);
        std::fill(all.begin(), all.end(), 0.0f);
        int used = 0;
        for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
            const int frame = frame_low + f + 4 * g.sync_positions[i];
            if (frame < 0 || frame >= sg.frames) continue;
            const float* power = &sg.power[static_cast<std::size_t>(frame) * static_cast<std::size_t>(sg.bins) +
                                           static_cast<std::size_t>(bin_low + 2 * g.sync_tones[i])];
            const float* sum = &sums[static_cast<std::size_t>(frame) * sum_bins + static_cast<std::size_t>(bin_low)];
            for (std::size_t b = 0; b < on.size(); ++b) {
                on[b] += power[b];
                all[b] += sum[b];
            }
            ++used;
        }
        if (used < static_cast<int>(g.sync_positions.size()) / 3) continue;
        float* row = scores.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(bins);
        for (std::size_t b = 0; b < on.size(); ++b) {
            const float off = (all[b] - on[b]) / static_cast<float>(g.levels - 1);
            row[b] = off > 0.0f ? on[b] / off : 0.0f;
        }
    }
    return scores;
}

// The candidate's score again with every sync tone's power held to
// SYNC_MAX_RISE times their median; the other tones as they were.
float steady_score_of(const Spectrogram& sg, const Geometry& g, const Candidate& c, const std::vector<float>& sums,
                      int last_bin)
{
    const auto sum_bins = static_cast<std::size_t>(last_bin + 1);
    std::array<float, MAX_SYNC_SYMBOLS> on{};
    std::array<float, MAX_SYNC_SYMBOLS> sorted{};
    std::size_t used = 0;
    float all = 0.0f;
    for (std::size_t i = 0; i < g.sync_positions.size() && used < on.size(); ++i) {
        const int frame = c.frame + 4 * g.sync_positions[i];
        if (frame < 0 || frame >= sg.frames) continue;
        on[used++] = sg.at(frame, c.bin + 2 * g.sync_tones[i]);
        all += sums[static_cast<std::size_t>(frame) * sum_bins + static_cast<std::size_t>(c.bin)];
    }
    if (used == 0) return c.score;
    std::copy(on.begin(), on.begin() + static_cast<std::ptrdiff_t>(used), sorted.begin());
    const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(used);
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(used / 2);
    std::nth_element(sorted.begin(), middle, end);
    const float most = SYNC_MAX_RISE * *middle;
    if (*std::max_element(middle, end) <= most) return c.score;
    float kept = 0.0f;
    float total = 0.0f;
    for (std::size_t i = 0; i < used; ++i) {
        kept += std::min(on[i], most);
        total += on[i];
    }
    const float off = (all - total) / static_cast<float>(g.levels - 1);
    return off > 0.0f ? std::min(c.score, kept / off) : 0.0f;
}

}  // namespace

namespace {

// Tone 0's highest bin for a search up to `high` Hz.
int highest_bin(const Geometry& g, float high)
{
    return static_cast<int>(std::floor(high / (g.spacing / 2.0)));
}

}  // namespace

int search_bins(const Geometry& g, float high)
{
    return highest_bin(g, high) + 2 * g.levels;
}

std::vector<Candidate> find_candidates(const Spectrogram& sg, const Geometry& g, float low, float high,
                                       float threshold, CandidateLimits limits)
{
    constexpr int MAX_TIMES_PER_BIN = 8;
    const auto times = static_cast<std::size_t>(std::clamp(limits.times_per_bin, 1, MAX_TIMES_PER_BIN));
    // Within a symbol: four frames of a quarter symbol.
    const auto near_in_time = [](const Candidate& a, const Candidate& b) { return std::abs(a.frame - b.frame) <= 4; };
    const double bin_width = g.spacing / 2.0;
    const int bin_low = std::max(1, static_cast<int>(std::ceil(low / bin_width)));
    const int bin_high = std::min(highest_bin(g, high), sg.bins - 2 * g.levels);
    const int frame_low = static_cast<int>(std::ceil((NOMINAL_START + g.parameters->dt_min) * RECEIVE_RATE / g.hop));
    const int frame_high = static_cast<int>(std::floor((NOMINAL_START + g.parameters->dt_max) * RECEIVE_RATE / g.hop));
    std::vector<Candidate> all;
    const std::vector<float> sums = tone_sums(sg, g, std::max(bin_high, 0));
    const int frames = std::max(frame_high - frame_low + 1, 0);
    const int bins = std::max(bin_high - bin_low + 1, 0);
    const std::vector<float> scores = sync_scores(sg, g, frame_low, frames, bin_low, bins, sums, std::max(bin_high, 0));
    for (int bin = bin_low; bin <= bin_high; ++bin) {
        // The best times at this frequency, best first: a time within a
        // symbol of a better one is that one's signal, and takes the place
        // of worse ones within a symbol of it.
        std::array<Candidate, MAX_TIMES_PER_BIN> best{};
        std::size_t kept_here = 0;
        for (int frame = frame_low; frame <= frame_high; ++frame) {
            const Candidate c{frame, bin,
                              scores[static_cast<std::size_t>(frame - frame_low) * static_cast<std::size_t>(bins) +
                                     static_cast<std::size_t>(bin - bin_low)],
                              0.0f};
            // Below the threshold, or no better than every time kept: the
            // times kept stay as they are.
            if (c.score < threshold || (kept_here == times && c.score <= best[times - 1].score)) continue;
            const auto first = best.begin();
            const auto last = first + static_cast<std::ptrdiff_t>(kept_here);
            const auto rank = std::find_if(first, last, [&](const Candidate& k) { return k.score < c.score; });
            const auto near = [&](const Candidate& k) { return near_in_time(k, c); };
            if (std::any_of(first, rank, near)) continue;
            kept_here = static_cast<std::size_t>(std::remove_if(rank, last, near) - first);
            const auto at = static_cast<std::size_t>(rank - first);
            if (at == times) continue;
            if (kept_here == times) --kept_here;  // the worst makes room
            std::move_backward(first + static_cast<std::ptrdiff_t>(at), first + static_cast<std::ptrdiff_t>(kept_here),
                               first + static_cast<std::ptrdiff_t>(kept_here + 1));
            best[at] = c;
            ++kept_here;
        }
        all.insert(all.end(), best.begin(), best.begin() + static_cast<std::ptrdiff_t>(kept_here));
    }
    std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // One candidate per signal: neighbours within a bin and a symbol go.
    std::vector<Candidate> kept;
    for (const Candidate& c : all) {
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) {
            return std::abs(k.bin - c.bin) <= 1 && near_in_time(k, c);
        });
        if (!near) kept.push_back(c);
        if (kept.size() == limits.limit) break;
    }
    for (Candidate& c : kept) c.steady_score = steady_score_of(sg, g, c, sums, std::max(bin_high, 0));
    return kept;
}

}  // namespace skedtone::decoder
