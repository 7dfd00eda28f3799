// Where FT8 and FT4 are found on the air: the dial frequencies stations set
// their upper-sideband receivers to, band by band, and the amateur bands
// themselves. A transmission's radio frequency is its dial plus its audio
// frequency; the segment a skimmer decodes is 200-3000 Hz above the dial.
#pragma once

#include "../mode/mode.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace skedtone {

// Radio frequencies in whole hertz.
using RadioHz = std::int64_t;

struct Band {
    std::string_view name;  // as operators say it: "20m"
    RadioHz low;
    RadioHz high;
};

// The amateur bands from 160 m to 2 m that FT8 and FT4 are used on, by their
// widest allocation across the regions, low to high.
std::span<const Band> amateur_bands();

// The band that holds `hz`, if any.
std::optional<Band> band_of(RadioHz hz);

struct Dial {
    std::string_view band;
    const Mode* mode;
    RadioHz hz;
};

// The dials in common use for both modes on every band from 160 m to 2 m,
// by band, FT8 before FT4.
std::span<const Dial> standard_dials();

// Where a tone `audio_hz` above `dial` is on the air, to the hertz.
inline RadioHz radio_frequency(RadioHz dial, double audio_hz)
{
    return dial + std::llround(audio_hz);
}

// The audio above a dial that a segment holds: what an upper-sideband
// receiver passes, and the band the decoder searches for tone 0 within it.
inline constexpr RadioHz SEGMENT_WIDTH_HZ = 3000;

}  // namespace skedtone
