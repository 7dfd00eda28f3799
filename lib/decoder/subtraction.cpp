#include "decoder/subtraction.hpp"

#include "coding/tones.hpp"
#include "synth/gfsk.hpp"
#include "synth/phase.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace skedtone::decoder {

double subtract(std::span<float> samples, const Geometry& g, const Decode& decode, double noise_variance)
{
    ToneSequence sent{};
    make_tones(g.mode->id, decode.payload, sent);
    const std::span<const std::uint8_t> tones = std::span(sent).first(static_cast<std::size_t>(g.count));
    const std::size_t length = static_cast<std::size_t>(g.count) * static_cast<std::size_t>(g.symbol);
    std::vector<float> in_phase(length);
    std::vector<float> quadrature(length);
    std::vector<float> scratch(gfsk_scratch_size(RECEIVE_RATE, g.mode->symbol_period));
    for (int part = 0; part < 2; ++part) {
        GfskRenderer renderer;
        if (gfsk_start(renderer, scratch, tones, static_cast<float>(decode.frequency), g.mode->bandwidth_time,
                       g.mode->symbol_period, RECEIVE_RATE) != GfskResult::Ok) {
            return 0.0;
        }
        // The renderer's phase is the caller's: a quarter turn on, the
        // sine becomes the cosine.
        if (part == 1) renderer.phase = TWO_PI_FLOAT / 4.0f;
        std::vector<float>& out = part == 0 ? in_phase : quadrature;
        for (std::size_t at = 0; gfsk_render_block(renderer, std::span(out).subspan(at)) == GfskResult::Ok;) {
            at += static_cast<std::size_t>(g.symbol);
        }
    }
    const auto first = decode.first_sample;
    const auto s = static_cast<std::int64_t>(g.symbol);
    std::vector<double> model(length, 0.0);
    double power_sum = 0.0;
    double power_weight = 0.0;
    for (int k = 0; k <= g.count; ++k) {
        // The window around the boundary before symbol k.
        double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0, wss = 0.0, wcc = 0.0;
        for (std::int64_t j = (k - 1) * s; j < (k + 1) * s; ++j) {
            if (j < 0 || j >= static_cast<std::int64_t>(length)) continue;
            const std::int64_t at = first + j;
            if (at < 0 || at >= static_cast<std::int64_t>(samples.size())) continue;
            const double w = 1.0 - std::fabs(static_cast<double>(j - k * s)) / static_cast<double>(s);
            const double a = in_phase[static_cast<std::size_t>(j)];
            const double b = quadrature[static_cast<std::size_t>(j)];
            const double x = samples[static_cast<std::size_t>(at)];
            ss += w * a * a;
            sc += w * a * b;
            cc += w * b * b;
            wss += w * w * a * a;
            wcc += w * w * b * b;
            xs += w * x * a;
            xc += w * x * b;
        }
        const double determinant = ss * cc - sc * sc;
        if (determinant <= 1e-12) continue;
        const double alpha = (xs * cc - xc * sc) / determinant;
        const double beta = (xc * ss - xs * sc) / determinant;
        // What noise adds to alpha² + beta² in a weighted fit of two nearly
        // orthogonal waveforms, taken off; windows weigh by their energy.
        const double bias = noise_variance * (wss / (ss * ss) + wcc / (cc * cc));
        power_sum += (ss + cc) * (alpha * alpha + beta * beta - bias);
        power_weight += ss + cc;
        for (std::int64_t j = (k - 1) * s; j < (k + 1) * s; ++j) {
            if (j < 0 || j >= static_cast<std::int64_t>(length)) continue;
            const double w = 1.0 - std::fabs(static_cast<double>(j - k * s)) / static_cast<double>(s);
            model[static_cast<std::size_t>(j)] += w * (alpha * in_phase[static_cast<std::size_t>(j)] +
                                                       beta * quadrature[static_cast<std::size_t>(j)]);
        }
    }
    for (std::size_t j = 0; j < length; ++j) {
        const std::int64_t at = first + static_cast<std::int64_t>(j);
        if (at >= 0 && at < static_cast<std::int64_t>(samples.size())) {
            samples[static_cast<std::size_t>(at)] -= static_cast<float>(model[j]);
        }
    }
    return power_weight > 0.0 ? std::max(power_sum / power_weight, 0.0) : 0.0;
}

}  // namespace skedtone::decoder
