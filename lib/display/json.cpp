/*
 * Builds JSON values from raw bytes and doubles, and writes a value as a single ASCII line. The
 * two builders only choose a representation; compact_json_line does the serialising and then
 * rewrites the library's short escapes.
 */
#include "display/json.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace skedtone {

JsonObject json_bytes(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Two-byte UTF-8 for U+0080 to U+00FF: 0xE9 gives 0xC3 0xA9. Copying the byte as it is
            // would leave invalid UTF-8, which dump() rejects by throwing.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

JsonObject json_number(double value)
{
    // 2^53: every whole double below it is exactly an integer.
    constexpr double EXACT = 9007199254740992.0;
    // The bound also keeps the cast within int64 range; 2.5 or an infinity stays a double.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < EXACT) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

std::string compact_json_line(const JsonObject& value)
{
    const std::string dumped = value.dump(-1, ' ', true);
    // nlohmann writes five control characters in their short forms; every
    // escape is written the one way, \u00XX, whatever the character.
    std::string line;
    line.reserve(dumped.size() + 1);
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        if (dumped[i] != '\\' || i + 1 == dumped.size()) {
            line += dumped[i];
            continue;
        }
        // The character after a backslash is consumed with it, so an escaped backslash followed by
        // the letter n is not mistaken for a newline escape.
        const char escaped = dumped[++i];
        char code = 0;
        switch (escaped) {
        case 'b': code = '\b'; break;
        case 't': code = '\t'; break;
        case 'n': code = '\n'; break;
        case 'f': code = '\f'; break;
        case 'r': code = '\r'; break;
        default: break;
        }
        if (code != 0) {
            char unicode[8];
            std::snprintf(unicode, sizeof unicode, "\\u%04x", static_cast<unsigned>(code));
            line += unicode;
        } else {
            line += '\\';
            line += escaped;
        }
    }
    line += '\n';
    return line;
}

}  // namespace skedtone
