/*
 * Builds one receive period in two passes. place_stations first checks, codes and times every
 * station into a local list; simulate_period then renders that list into a float buffer, adds the
 * noise, and scales and quantizes the sum to 16 bits. A clock error sends the signals through a
 * second, longer buffer before the noise goes in. The settings' one seed drives both the noise and
 * each station's fading. The caller's period is written only after the last check that can refuse.
 */
#include "channel/simulation.hpp"

#include "channel/period.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "synth/synth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

namespace skedtone::sim {

namespace {

SimulationOutcome refused(SimulationResult result, std::size_t station, std::string message)
{
    return {result, station, std::move(message)};
}

// Each station checked, coded and placed in time, or why not.
SimulationOutcome place_stations(const std::vector<Station>& stations, const SimulationSettings& s,
                                 std::vector<PlacedStation>& placed)
{
    const Mode& mode = *s.mode;
    // A symbol is a whole number of samples, so the tone spacing follows from it: 1920 samples at
    // 12000 per second give 6.25 Hz.
    const int symbol = gfsk_samples_per_symbol(s.rate, mode.symbol_period);
    const double spacing = static_cast<double>(s.rate) / symbol;
    const std::int64_t duration = static_cast<std::int64_t>(mode.tone_count) * symbol;
    const double nyquist = s.rate / 2.0;
    const std::size_t length = period_sample_count(mode, s.rate);
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const Station& station = stations[i];
        // One spacing above the highest tone, since tones count from 0: eight levels 6.25 Hz apart
        // from 1500 Hz end at 1543.75, and top is 1550.
        const double top = station.frequency + mode.tone_levels * spacing;
        char text[200];
        // Written as a negated range so that a NaN, which fails every comparison, is refused too.
        if (!(station.frequency > 0.0 && top < nyquist)) {
            std::snprintf(text, sizeof text, "%s: FREQ %g Hz puts the signal (%g to %g Hz) outside 0 to %g Hz",
                          station.origin.c_str(), station.frequency, station.frequency, top, nyquist);
            return refused(SimulationResult::BadStation, i, text);
        }
        if (!(std::fabs(station.snr) <= 60.0)) {
            std::snprintf(text, sizeof text, "%s: SNR %g dB is outside -60 to +60 dB", station.origin.c_str(), station.snr);
            return refused(SimulationResult::BadStation, i, text);
        }
        PlacedStation p;
        p.station = station;
        if (encode_message_text(p.payload, station.message.c_str()) != PackResult::Packed) {
            return refused(SimulationResult::CannotPack, i, station.origin + ": " + cannot_pack(station.message));
        }
        ToneSequence tones{};
        make_tones(mode.id, p.payload, tones);
        p.tones.assign(tones.begin(), tones.begin() + mode.tone_count);
        // The text is unpacked from the payload, not copied from the station, so the truth shows
        // what the coded bits really carry.
        MessageText received;
        unpack_message(p.payload, received);
        p.received = received.data();
        p.amplitude = signal_amplitude(station.snr, NOISE_SIGMA, s.rate);
        // (A DT beyond a million seconds, or not a number, is outside too.)
        const bool counted = std::fabs(station.dt) < 1e6;
        // Converted only when in range: turning a NaN or a huge double into a 64-bit integer is
        // undefined.
        if (counted) p.first_sample = first_sample(station.dt, s.rate);
        // One sample inside the period is enough. With a duration of 151680 samples, a start at
        // -151679 is accepted and one at -151680 refused.
        if (!counted || p.first_sample >= static_cast<std::int64_t>(length) || p.first_sample + duration <= 0) {
            std::snprintf(text, sizeof text, "%s: DT %g s puts the whole signal outside the %g s period",
                          station.origin.c_str(), station.dt, mode.receive_period);
            return refused(SimulationResult::BadStation, i, text);
        }
        placed.push_back(std::move(p));
    }
    return {};
}

}  // namespace

SimulationOutcome simulate_period(const std::vector<Station>& stations, const SimulationSettings& s,
                                  SimulatedPeriod& out)
{
    // The mode is compared by address, so a copy of a known mode is refused as well.
    if (s.mode == nullptr || find_mode(s.mode->id) != s.mode) return refused(SimulationResult::BadSettings, 0, "no such mode");
    if (std::find(std::begin(SIMULATION_RATES), std::end(SIMULATION_RATES), s.rate) == std::end(SIMULATION_RATES)) {
        return refused(SimulationResult::BadSettings, 0, "the rate is 12000 or 48000, not " + std::to_string(s.rate));
    }
    if (!(std::fabs(s.clock_ppm) <= 10000.0)) {
        return refused(SimulationResult::BadSettings, 0, "the clock must be off by -10000 to 10000 ppm");
    }
    if (stations.size() > MAX_STATIONS) {
        return refused(SimulationResult::BadSettings, 0,
                       std::to_string(stations.size()) + " signals given; a period takes at most " + std::to_string(MAX_STATIONS));
    }
    std::vector<PlacedStation> placed;
    if (const SimulationOutcome outcome = place_stations(stations, s, placed); outcome.result != SimulationResult::Ok) {
        return outcome;
    }

    const Mode& mode = *s.mode;
    const std::size_t length = period_sample_count(mode, s.rate);
    std::vector<float> period(length, 0.0f);
    // Each call starts a new generator from the seed, so the noise does not depend on the stations
    // or the clock.
    const auto add_noise = [&] {
        if (!s.noise) return;
        NoiseSource noise;
        start_noise(noise, s.seed);
        add_gaussian_noise(noise, period, NOISE_SIGMA);
    };
    // The receiver's clock acts on what the air brings, not on its own noise.
    std::vector<float> air(s.clock_ppm != 0.0 ? length + length / 50 : 0, 0.0f);
    // The air is 2% longer than the period because a fast clock reads past the period's length: at
    // -10000 ppm, 180000 samples reach to about 181818 of the air's 183600.
    std::span<float> signals = s.clock_ppm != 0.0 ? std::span<float>(air) : std::span<float>(period);
    if (s.clock_ppm == 0.0) add_noise();
    // Each signal goes in at the amplitude and first sample the truth
    // records (a steady one as place_signal places it).
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const PlacedStation& p = placed[i];
        // The fading seed depends on the station's index, so reordering the stations changes how
        // each one fades.
        NoiseSource fading;
        start_noise(fading, fading_seed(s.seed, i));
        const PlaceResult result =
            place_propagated_signal(signals, p.first_sample, p.tones, mode, static_cast<float>(p.station.frequency),
                                    static_cast<float>(p.amplitude), s.rate, s.propagation, fading);
        if (result != PlaceResult::Ok) {
            return refused(SimulationResult::BadStation, i,
                           p.station.origin + ": cannot be placed (" + std::to_string(static_cast<int>(result)) + ")");
        }
    }
    if (s.clock_ppm != 0.0) {
        record_with_clock_error(air, s.clock_ppm, period);
        // The noise is the receiver's own, added to what it recorded.
        std::vector<float> recorded = period;
        // Cleared so that the noise is drawn into an empty buffer and the recorded signals go on
        // top, in the same order as without a clock error.
        std::fill(period.begin(), period.end(), 0.0f);
        add_noise();
        for (std::size_t j = 0; j < period.size(); ++j) period[j] += recorded[j];
    }

    // Nothing clips: a period that would is scaled down whole, which keeps
    // every SNR.
    out.peak = peak_magnitude(period);
    // A peak of 1.25 gives a gain of 0.8; a quiet or silent period keeps 1 and is never raised.
    out.gain = out.peak > 1.0f ? 1.0f / out.peak : 1.0f;
    // Sized first, because quantize_period writes nothing into an output that is too short.
    out.pcm.resize(period.size());
    quantize_period(period, out.gain, out.pcm);
    out.stations = std::move(placed);
    return {};
}

}  // namespace skedtone::sim
