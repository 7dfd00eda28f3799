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

// A radio's dial as the programs take it: a whole number of hertz above 0,
// up to 1 THz. Nothing for anything else.
std::optional<RadioHz> dial_hz(double hz);

// A frequency or a sample rate as the SDR world types it: hertz, or with
// the suffix k, M or G ("14.0775M", "2.4M", "240k"), a decimal point
// whatever the locale. Exact wherever the value is a whole number of hertz.
// Nothing for anything else, or for a value that is not above 0.
std::optional<double> hz_of_text(std::string_view text);

// "HZ:MODE", as "14074000:ft8" or "14.074M:ft8": a dial of that mode, its
// band named where it lies in one. Nothing for anything else, or for a
// dial that is no whole number of hertz.
std::optional<Dial> dial_of_text(std::string_view text);

// The audio above a dial that a segment holds: what an upper-sideband
// receiver passes, and the band the decoder searches for tone 0 within it.
inline constexpr RadioHz SEGMENT_WIDTH_HZ = 3000;

}  // namespace skedtone
