#include "channel/noise.hpp"

#include <cmath>
#include <numbers>

namespace skedtone {

namespace {

// A uniform double in [0, 1) from the top 53 bits of the engine's output.
double next_uniform(std::mt19937_64& engine)
{
    return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

}  // namespace

void start_noise(NoiseSource& source, std::uint64_t seed)
{
    source.engine.seed(seed);
    source.has_spare = false;
    source.spare = 0.0;
}

double next_gaussian(NoiseSource& source)
{
    if (source.has_spare) {
        source.has_spare = false;
        return source.spare;
    }
    // 1 - u1 lies in (0, 1], so the logarithm is finite.
    const double u1 = next_uniform(source.engine);
    const double u2 = next_uniform(source.engine);
    const double radius = std::sqrt(-2.0 * std::log(1.0 - u1));
    const double angle = 2.0 * std::numbers::pi * u2;
    source.spare = radius * std::sin(angle);
    source.has_spare = true;
    return radius * std::cos(angle);
}

void add_gaussian_noise(NoiseSource& source, std::span<float> samples, double sigma)
{
    for (float& sample : samples) {
        const double noise = sigma * next_gaussian(source);
        sample = static_cast<float>(static_cast<double>(sample) + noise);
    }
}

}  // namespace skedtone
