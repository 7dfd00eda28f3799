// Byte arrays written the way the protocol's examples print them: "00 0A FF".
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace skedtone::testing {

// Turns byte arrays into spaced upper-case hex text and back, so that tests can compare bytes as
// readable strings.
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
        if (i > 0) text += ' ';
        text += byte;
    }
    return text;
}

template <std::size_t N>
std::array<std::uint8_t, N> from_hex(const std::string& text)
{
    std::array<std::uint8_t, N> bytes{};
    std::istringstream in(text);
    for (auto& byte : bytes) {
        unsigned value = 0;
        in >> std::hex >> value;
        // Keeps the low eight bits, so 1FF gives FF. Once the text runs out, value stays 0 and the
        // remaining bytes are zero.
        byte = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

}  // namespace skedtone::testing
