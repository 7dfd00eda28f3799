/*
 * Answers band and dial questions from two constant tables and turns typed frequencies into
 * numbers. The tables are compiled in, so the spans and names handed out stay valid for the whole
 * run and nothing is shared that can change. Typed text goes through a chain: dial_of_text splits
 * it, hz_of_text reads the number, dial_hz accepts only whole hertz, and band_of names the band. A
 * step that cannot accept its input returns nothing, which ends the chain, except that a dial
 * outside the bands is still a dial.
 */
#include "bands/bands.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace skedtone {

namespace {

// The ranges must not overlap: band_of takes the first that matches.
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

std::optional<Band> band_of(RadioHz hz)
{
    // Both edges belong to the band: 14350000 is still 20m, 14350001 is in none.
    const auto* found = std::find_if(BANDS.begin(), BANDS.end(), [hz](const Band& b) { return hz >= b.low && hz <= b.high; });
    if (found == BANDS.end()) return std::nullopt;
    return *found;
}

std::span<const Dial> standard_dials()
{
    return DIALS;
}

std::optional<double> hz_of_text(std::string_view text)
{
    std::int64_t scale_digits = 0;
    if (!text.empty()) {
        // A small m is not a suffix; it stays in the text and fails the digit check.
        switch (text.back()) {
        case 'k':
        case 'K': scale_digits = 3; break;
        case 'M': scale_digits = 6; break;
        case 'G': scale_digits = 9; break;
        default: break;
        }
        if (scale_digits > 0) text.remove_suffix(1);
    }
    // The digits as one integer and the count after the point: 14.0775M is
    // 140775 with 4 decimals, times 10^6, and so exactly 14077500.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // One side of the point may be empty, so "5." and ".5M" pass, but "." or a bare "M" does not.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Signs, spaces and a second point fail here. Fifteen digits fit the integer and stay below
    // 2^53, so the conversion to double is exact.
    if (!digits(whole) || !digits(fraction) || whole.size() + fraction.size() > 15) return std::nullopt;
    std::int64_t number = 0;
    for (const char c : whole) number = number * 10 + (c - '0');
    for (const char c : fraction) number = number * 10 + (c - '0');
    std::int64_t exponent = scale_digits - static_cast<std::int64_t>(fraction.size());
    for (; exponent > 0; --exponent) {
        // Checked before multiplying, as 15 digits with G can pass the 64-bit range.
        if (number > std::numeric_limits<std::int64_t>::max() / 10) return std::nullopt;
        number *= 10;
    }
    double hz = static_cast<double>(number);
    // More decimals than the suffix covers: "1.5" is 15 with exponent -1, giving 1.5.
    for (; exponent < 0; ++exponent) hz /= 10.0;
    if (!(hz > 0.0)) return std::nullopt;
    return hz;
}

std::optional<RadioHz> dial_hz(double hz)
{
    // Written as a negated range so that NaN is refused too; the bound also keeps the cast within
    // range.
    if (!(hz > 0.0 && hz <= 1e12) || hz != std::floor(hz)) return std::nullopt;
    return static_cast<RadioHz>(hz);
}

std::optional<Dial> dial_of_text(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<double> hz = hz_of_text(text.substr(0, colon));
    const std::optional<RadioHz> dial = hz ? dial_hz(*hz) : std::nullopt;
    if (!dial) return std::nullopt;
    const Mode* mode = find_mode(text.substr(colon + 1));
    if (mode == nullptr) return std::nullopt;
    const std::optional<Band> band = band_of(*dial);
    // Outside every band the name is left empty.
    return Dial{band ? band->name : std::string_view(), mode, *dial};
}

}  // namespace skedtone
