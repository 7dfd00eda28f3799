// The programs' JSON, written with nlohmann-json: reports keep their keys in
// the order they are set, and texts that are arbitrary bytes stay readable
// and recoverable.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace skedtone {

using JsonObject = nlohmann::ordered_json;

// A text of arbitrary bytes as a JSON string: every byte above 127 stands
// for the code point of the same number (U+0080 to U+00FF), so the output is
// always valid JSON and the bytes can be recovered exactly.
JsonObject json_bytes(std::string_view bytes);

// A number shown to a fixed number of decimals: a whole value is written
// without a fraction ("1500", not "1500.0").
JsonObject json_number(double value);

// `value` in one line, ASCII only: every control character and every code
// point from 0x7F up as \u00XX (\u0009, not \t), followed by a newline.
std::string compact_json_line(const JsonObject& value);

}  // namespace skedtone
