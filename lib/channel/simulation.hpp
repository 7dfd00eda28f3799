// One simulated receive period as skedtone-sim writes it: every station's
// transmission coded, placed at its frequency, time offset and level,
// through the air's propagation and the receiver's clock, in the receiver's
// white Gaussian noise, and quantized to 16 bits without clipping. The
// same settings give the same samples on every machine with the same maths
// library.
#pragma once

#include "channel/noise.hpp"
#include "channel/propagation.hpp"
#include "channel/signal_list.hpp"
#include "message/payload.hpp"
#include "mode/mode.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace skedtone::sim {

// The noise's standard deviation per sample, in full scale: its power sits
// about 34 dB below a full-scale sine whatever the rate, so that weak
// signals stay well above the 16-bit steps and strong ones below clipping.
inline constexpr double NOISE_SIGMA = 0.02;

// The rates a period is simulated at, and the most stations it takes.
inline constexpr int SIMULATION_RATES[] = {12000, 48000};
inline constexpr std::size_t MAX_STATIONS = 10000;

struct SimulationSettings {
    const Mode* mode = &FT8_MODE;
    int rate = RECEIVE_RATE;  // one of SIMULATION_RATES
    std::uint64_t seed = DEFAULT_NOISE_SEED;
    bool noise = true;         // false: the signals alone, each at the level it would have
    Propagation propagation{};  // for every station
    double clock_ppm = 0.0;    // the receiver's sample clock runs this slow (negative: fast), -10000 to 10000
};

// One station as placed: what the period's truth records.
struct PlacedStation {
    Station station;
    Payload77 payload{};
    std::vector<std::uint8_t> tones;  // the whole frame
    std::string received;             // the message as receivers print it
    double amplitude = 0.0;           // of the steady signal, before the period's gain
    std::int64_t first_sample = 0;
};

struct SimulatedPeriod {
    std::vector<std::int16_t> pcm;  // the whole period
    float gain = 1.0f;              // applied to everything, below 1 where the signals would have clipped
    float peak = 0.0f;              // the largest magnitude before the gain, full scale 1
    std::vector<PlacedStation> stations;
};

enum class SimulationResult {
    Ok,
    BadSettings,  // a rate, clock or mode the simulator does not take
    BadStation,   // a frequency, SNR or time offset that puts a signal outside what the period holds
    CannotPack,   // a message that cannot be packed
};

struct SimulationOutcome {
    SimulationResult result = SimulationResult::Ok;
    std::size_t station = 0;  // the station refused, for BadStation and CannotPack
    std::string message;      // why, in one line, naming the station by its origin
};

// Every station is checked and coded before anything is rendered; on a
// refusal `period` is left as it was.
SimulationOutcome simulate_period(const std::vector<Station>& stations, const SimulationSettings& settings,
                                  SimulatedPeriod& period);

}  // namespace skedtone::sim
