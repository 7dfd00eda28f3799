/*
 * Converts SNR and time offset to amplitude and sample index, and mixes rendered tones into a
 * receive period. place_transmission makes the tones and hands them, with the results of
 * first_sample and signal_amplitude, to place_signal, which renders one symbol at a time and adds
 * the part inside the period. Samples are added to what is there, so signals may overlap.
 * quantize_period and peak_magnitude work on the summed samples afterwards.
 */
#include "channel/period.hpp"

#include "synth/pcm.hpp"

#include <algorithm>
#include <cmath>

namespace skedtone {

double signal_amplitude(double snr_db, double noise_sigma, int rate)
{
    // Noise power in the reference bandwidth: sigma² x 2500 / (rate / 2).
    const double noise_power = noise_sigma * noise_sigma * SNR_BANDWIDTH / (static_cast<double>(rate) / 2.0);
    // At 12000 samples per second and sigma 1 the noise power is 2500 / 6000 = 0.417; 0 dB asks
    // for the same signal power, so the amplitude is sqrt(0.833) = 0.913.
    const double signal_power = noise_power * std::pow(10.0, snr_db / 10.0);
    return std::sqrt(2.0 * signal_power);
}

double snr_of(double amplitude, double noise_sigma, int rate)
{
    const double noise_power = noise_sigma * noise_sigma * SNR_BANDWIDTH / (static_cast<double>(rate) / 2.0);
    return 10.0 * std::log10(amplitude * amplitude / 2.0 / noise_power);
}

std::int64_t first_sample(double dt, int rate)
{
    return static_cast<std::int64_t>(std::llround((NOMINAL_START + dt) * static_cast<double>(rate)));
}

std::size_t place_scratch_size(const Mode& mode, int rate)
{
    const std::size_t renderer = gfsk_scratch_size(rate, mode.symbol_period);
    return renderer == 0 ? 0 : renderer + static_cast<std::size_t>(gfsk_samples_per_symbol(rate, mode.symbol_period));
}

PlaceResult place_signal(std::span<float> period, std::int64_t first, std::span<const std::uint8_t> tones,
                         const Mode& mode, float frequency, float amplitude, int rate, std::span<float> scratch)
{
    if (tones.size() != static_cast<std::size_t>(mode.tone_count)) return PlaceResult::BadTones;
    const std::size_t needed = place_scratch_size(mode, rate);
    if (needed == 0 || !std::isfinite(amplitude)) return PlaceResult::BadRenderer;
    if (scratch.size() < needed) return PlaceResult::ScratchTooSmall;
    const auto symbol = static_cast<std::int64_t>(gfsk_samples_per_symbol(rate, mode.symbol_period));
    const std::int64_t length = symbol * static_cast<std::int64_t>(tones.size());
    const auto end = static_cast<std::int64_t>(period.size());
    if (first >= end || first + length <= 0) return PlaceResult::OutsidePeriod;

    GfskRenderer renderer;
    // The renderer keeps the front of the scratch and the block takes the last `symbol` floats,
    // the same two parts that place_scratch_size adds up.
    const std::span<float> block = scratch.subspan(needed - static_cast<std::size_t>(symbol));
    if (gfsk_start(renderer, scratch.first(needed - static_cast<std::size_t>(symbol)), tones, frequency,
                   mode.bandwidth_time, mode.symbol_period, rate) != GfskResult::Ok) {
        return PlaceResult::BadRenderer;
    }
    for (std::int64_t start = first; gfsk_render_block(renderer, block) == GfskResult::Ok; start += symbol) {
        // The part of this block that lies inside the period.
        const std::int64_t from = std::max<std::int64_t>(0, -start);
        // With 1920 samples per symbol and first = -3000, the first block has from = 3000 > to and
        // adds nothing; the second starts at -1080, so its samples 1080 to 1919 land on 0 to 839.
        const std::int64_t to = std::min<std::int64_t>(symbol, end - start);
        for (std::int64_t m = from; m < to; ++m) {
            const float scaled = amplitude * block[static_cast<std::size_t>(m)];
            period[static_cast<std::size_t>(start + m)] += scaled;
        }
        // Later blocks would start at or past the end and add nothing, so stopping here only saves
        // their rendering.
        if (start + symbol >= end) break;
    }
    return PlaceResult::Ok;
}

PlaceResult place_transmission(std::span<float> period, const Payload77& payload, const Mode& mode, double frequency,
                               double dt, double snr, double noise_sigma, int rate, std::span<float> scratch)
{
    ToneSequence tones{};
    // A payload that make_tones refuses also comes back as BadTones, before the period is touched.
    if (make_tones(mode.id, payload, tones) != TonesResult::Ok) return PlaceResult::BadTones;
    return place_signal(period, first_sample(dt, rate), std::span(tones).first(static_cast<std::size_t>(mode.tone_count)),
                        mode, static_cast<float>(frequency), static_cast<float>(signal_amplitude(snr, noise_sigma, rate)),
                        rate, scratch);
}

bool quantize_period(std::span<const float> samples, float gain, std::span<std::int16_t> out)
{
    if (out.size() < samples.size()) return false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float scaled = samples[i] * gain;
        // NaN is the one value unequal to itself; it becomes silence here, because clamp would let
        // it through to lround.
        const float clamped = std::clamp(scaled == scaled ? scaled : 0.0f, -1.0f, 1.0f);
        // 0.5 gives 16383.5 and so 16384; -1 gives -32767, so -32768 does not occur.
        out[i] = static_cast<std::int16_t>(std::lround(clamped * PCM_FULL_SCALE));
    }
    return true;
}

float peak_magnitude(std::span<const float> samples)
{
    float peak = 0.0f;
    for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    return peak;
}

}  // namespace skedtone
