// Showing bytes to people: typed or file-borne text on a terminal, and
// payloads and codewords as hexadecimal. For the programs and their reports;
// nothing here is part of the protocol.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skedtone {

// The text with every byte below 0x20 or above 0x7E written as \xNN, for
// showing typed or file-borne text on a terminal without letting a byte of
// it through raw.
std::string escape_bytes(std::string_view text);

// Bytes as "00 0A FF", as the tools show payloads and codewords.
std::string hex_bytes(const unsigned char* bytes, std::size_t count);

// `text` with its ASCII letters in upper (lower) case, every other byte as
// it is: calls, bands and field names as they are compared.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// `value` rounded to `decimals` places as a line or a JSON field shows it,
// and never -0: a DT of -0.02 s is shown as 0.0, not -0.0.
double shown_value(double value, int decimals);

}  // namespace skedtone
