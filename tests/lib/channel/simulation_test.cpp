// A simulated period's refusals: each named, told in one line, and leaving
// the caller's period as it was.

#include "channel/simulation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skedtone::sim {
namespace {

// Frequency in Hz, DT in seconds, SNR in dB; the label is the same for every station, so no
// expectation may rely on it to tell two apart.
Station station(double frequency, double dt, double snr, const std::string& message)
{
    return {frequency, dt, snr, message, "SIGNAL 1"};
}

TEST(Simulation, RefusesWhatThePeriodCannotHoldByName)
{
    const Station good = station(1500.0, 0.1, -10.0, "CQ Q1ABC FN42");
    // Settings not named in a row keep their defaults, so each row has one reason to be refused.
    // For DT -13.2 s the signal would start at 0.5 - 13.2 = -12.7 s and, lasting 12.64 s, end
    // before the period begins; for DT 15 s it would start at 15.5 s, after the end.
    const struct {
        const char* what;
        std::vector<Station> stations;
        SimulationSettings settings;
        SimulationResult result;
        const char* told;
    } cases[] = {
        {"a rate not simulated", {good}, {.rate = 44100}, SimulationResult::BadSettings, "12000 or 48000"},
        {"a clock too far off", {good}, {.clock_ppm = 10001.0}, SimulationResult::BadSettings, "ppm"},
        {"no mode", {good}, {.mode = nullptr}, SimulationResult::BadSettings, "mode"},
        {"tone 0 at 0 Hz", {station(0.0, 0.0, 0.0, "CQ Q1ABC FN42")}, {}, SimulationResult::BadStation, "FREQ 0 Hz"},
        {"the top tone past Nyquist", {station(5990.0, 0.0, 0.0, "CQ Q1ABC FN42")}, {}, SimulationResult::BadStation, "outside 0 to 6000 Hz"},
        {"an SNR past 60 dB", {station(1500.0, 0.0, 61.0, "CQ Q1ABC FN42")}, {}, SimulationResult::BadStation, "SNR 61 dB"},
        {"a DT past the period", {station(1500.0, 15.0, 0.0, "CQ Q1ABC FN42")}, {}, SimulationResult::BadStation, "DT 15 s"},
        {"a DT before it", {station(1500.0, -13.2, 0.0, "CQ Q1ABC FN42")}, {.mode = &FT8_MODE}, SimulationResult::BadStation, "DT -13.2 s"},
        {"an unpackable message", {good, station(900.0, 0.0, 0.0, "CQ Q1ABC FN42 EXTRA WORDS HERE")}, {},
         SimulationResult::CannotPack, "cannot pack"},
    };
    for (const auto& c : cases) {
        SimulatedPeriod period;
        // Marker samples: a refusal that cleared, resized or partly filled the period would show,
        // even when a good station precedes the bad one.
        period.pcm = {1, 2, 3};
        const SimulationOutcome outcome = simulate_period(c.stations, c.settings, period);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        // Only a telling fragment is sought, so the wording around it may change.
        EXPECT_NE(outcome.message.find(c.told), std::string::npos) << c.what << ": " << outcome.message;
        EXPECT_EQ(period.pcm, (std::vector<std::int16_t>{1, 2, 3})) << c.what;
    }
    // The station the refusals were built around passes with default settings: 15 s at 12000 Hz
    // gives 180000 samples, and DT 0.1 s counts from the nominal start at 0.5 s.
    SimulatedPeriod period;
    ASSERT_EQ(simulate_period({good}, {}, period).result, SimulationResult::Ok);
    EXPECT_EQ(period.pcm.size(), 180000u);
    ASSERT_EQ(period.stations.size(), 1u);
    EXPECT_EQ(period.stations[0].received, "CQ Q1ABC FN42");
    EXPECT_EQ(period.stations[0].first_sample, 7200);  // 0.6 s at 12000 Hz
}

}  // namespace
}  // namespace skedtone::sim
