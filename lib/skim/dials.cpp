/*
 * Answers band and dial lookups from two constant tables built at compile time. The full tables go
 * out as spans over that static storage, so a caller may keep one for the life of the program,
 * while a lookup by frequency hands back a copy of the matching band, or nothing. Only the band
 * name, spelled out in both, ties a dial row to its band row.
 */
#include "skim/dials.hpp"

#include <algorithm>
#include <array>

namespace skedtone {

namespace {

// Edges are in hertz and the ranges do not overlap, so at most one row matches a frequency; a new
// row must keep that.
constexpr std::array BANDS = {
    Band{"160m", 1'800'000, 2'000'000},     Band{"80m", 3'500'000, 4'000'000},
    Band{"60m", 5'250'000, 5'450'000},      Band{"40m", 7'000'000, 7'300'000},
    Band{"30m", 10'100'000, 10'150'000},    Band{"20m", 14'000'000, 14'350'000},
    Band{"17m", 18'068'000, 18'168'000},    Band{"15m", 21'000'000, 21'450'000},
    Band{"12m", 24'890'000, 24'990'000},    Band{"10m", 28'000'000, 29'700'000},
    Band{"6m", 50'000'000, 54'000'000},     Band{"2m", 144'000'000, 148'000'000},
};

// 160 m has no FT4 segment of its own in common use: FT4 there shares FT8's
// dial, and each mode's decoder finds its own transmissions in it.
constexpr std::array DIALS = {
    Dial{"160m", &FT8_MODE, 1'840'000},   Dial{"160m", &FT4_MODE, 1'840'000},
    Dial{"80m", &FT8_MODE, 3'573'000},    Dial{"80m", &FT4_MODE, 3'575'000},
    Dial{"60m", &FT8_MODE, 5'357'000},
    Dial{"40m", &FT8_MODE, 7'074'000},    Dial{"40m", &FT4_MODE, 7'047'500},
    Dial{"30m", &FT8_MODE, 10'136'000},   Dial{"30m", &FT4_MODE, 10'140'000},
    Dial{"20m", &FT8_MODE, 14'074'000},   Dial{"20m", &FT4_MODE, 14'080'000},
    Dial{"17m", &FT8_MODE, 18'100'000},   Dial{"17m", &FT4_MODE, 18'104'000},
    Dial{"15m", &FT8_MODE, 21'074'000},   Dial{"15m", &FT4_MODE, 21'140'000},
    Dial{"12m", &FT8_MODE, 24'915'000},   Dial{"12m", &FT4_MODE, 24'919'000},
    Dial{"10m", &FT8_MODE, 28'074'000},   Dial{"10m", &FT4_MODE, 28'180'000},
    Dial{"6m", &FT8_MODE, 50'313'000},    Dial{"6m", &FT4_MODE, 50'318'000},
    Dial{"2m", &FT8_MODE, 144'174'000},   Dial{"2m", &FT4_MODE, 144'170'000},
};

}  // namespace

std::span<const Band> amateur_bands()
{
    return BANDS;
}

// Both edges count as inside: 14350000 still gives 20m, while 14350001 lies in the gap before 17m
// and gives nullopt.
std::optional<Band> band_of(RadioHz hz)
{
    const auto* found = std::find_if(BANDS.begin(), BANDS.end(), [hz](const Band& b) { return hz >= b.low && hz <= b.high; });
    if (found == BANDS.end()) return std::nullopt;
    return *found;
}

std::span<const Dial> standard_dials()
{
    return DIALS;
}

}  // namespace skedtone
