/*
 * Turns bytes into printable text, changes the case of ASCII letters and rounds numbers for
 * display, each function building its result from its arguments alone, with one shared table of
 * hex digits.
 */
#include "display/display.hpp"

#include <cmath>

namespace skedtone {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

}  // namespace

std::string escape_bytes(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Tested as unsigned, since a plain char may be negative above 0x7F. Byte 0xC3 gives high
        // half 12 and low half 3, so it is written \xC3.
        if (byte < 0x20 || byte > 0x7E) {
            escaped += "\\x";
            escaped += HEX[byte >> 4];
            escaped += HEX[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string hex_bytes(const unsigned char* bytes, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0x0F];
    }
    return text;
}

double shown_value(double value, int decimals)
{
    // With one decimal, 1.26 becomes 12.6, rounds to 13 and returns as 1.3.
    const double scale = std::pow(10.0, decimals);
    // Adding +0.0 turns a -0.0 into +0.0 and leaves every other value as
    // it is.
    return std::round(value * scale) / scale + 0.0;
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Compared by range, so the locale has no say.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace skedtone
