// White Gaussian noise that is the same on every machine with the same maths
// library: std::mt19937_64, whose output the C++ standard fixes bit for bit,
// seeded with the caller's seed, and the Box-Muller transform of our own in
// double precision (the distributions of <random> differ between standard
// libraries, so none of them is used).
#pragma once

#include <cstdint>
#include <random>
#include <span>

namespace skedtone {

// The seed a receive period's noise gets when none is given.
inline constexpr std::uint64_t DEFAULT_NOISE_SEED = 1;

// The generator's state, owned by the caller: about 2.5 kB.
struct NoiseSource {
    std::mt19937_64 engine;
    bool has_spare = false;  // Box-Muller makes values in pairs
    double spare = 0.0;
};

void start_noise(NoiseSource& source, std::uint64_t seed);

// The next standard normal value: two uniform doubles u1, u2 of 53 bits each
// from the engine, then sqrt(-2 ln(1 - u1)) times cos(2π u2), and times
// sin(2π u2) for the value after it.
double next_gaussian(NoiseSource& source);

// Adds sigma times the next samples.size() standard normal values to the
// samples, in order.
void add_gaussian_noise(NoiseSource& source, std::span<float> samples, double sigma);

}  // namespace skedtone
