// The receive audio's waterfall, as a station's page draws it: a row of the
// spectrum from `low` to `high` Hz four times a second, each bin a level
// from 0 to 255 over the row's own noise floor (its median), 8 levels a
// dB, so that a signal 10 dB over the noise is at 120 whatever the gain.
#pragma once

#include "display/json.hpp"
#include "dsp/spectrum.hpp"
#include "periods/periods.hpp"

#include <span>
#include <vector>

namespace skedtone {

class Waterfall {
public:
    static constexpr int ROWS_PER_SECOND = 4;

    Waterfall(float low = 200.0f, float high = 3000.0f);
    // Samples at RECEIVE_RATE as they arrive at `now`; each row completed
    // is added to `rows` as an event {"event": "spectrum", "time", "low",
    // "high", "bins": [...]}.
    void push(std::span<const float> samples, UtcMicros now, std::vector<JsonObject>& rows);

private:
    float low_;
    float high_;
    dsp::HannSpectrum spectrum_;
    std::vector<float> pending_;
    std::vector<double> power_;
    std::size_t taken_ = 0;  // samples of the row so far
};

}  // namespace skedtone
