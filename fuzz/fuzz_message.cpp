// encode_message_text on arbitrary text, and the tone frames of what it packs.
//
// Checks: the text is packed or refused; a delivered payload keeps bits 77-79 zero and
// does not depend on what the buffer held before; the same text always gives
// the same payload; the FT8 and FT4 tones stay in range and keep their sync.

#include "coding/tones.hpp"
#include "message/dispatch.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The message is a command-line argument: text up to its first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* message = text.c_str();

    skedtone::Payload77 zeros;
    zeros.fill(0x00);
    skedtone::Payload77 ones;
    ones.fill(0xFF);
    const skedtone::PackResult result = skedtone::encode_message_text(zeros, message);
    check(result == skedtone::PackResult::Packed || result == skedtone::PackResult::Refused);
    check(skedtone::encode_message_text(ones, message) == result);
    if (result != skedtone::PackResult::Packed) {
        return 0;
    }
    check((zeros[9] & 0x07) == 0);
    check(zeros == ones);

    std::array<std::uint8_t, skedtone::FT8_TONE_COUNT> ft8;
    skedtone::make_ft8_tones(zeros, ft8);
    for (std::size_t p = 0; p < ft8.size(); ++p) {
        check(ft8[p] < 8);
    }
    for (std::size_t i = 0; i < skedtone::FT8_SYNC.size(); ++i) {
        check(ft8[i] == skedtone::FT8_SYNC[i] && ft8[36 + i] == skedtone::FT8_SYNC[i] &&
              ft8[72 + i] == skedtone::FT8_SYNC[i]);
    }

    std::array<std::uint8_t, skedtone::FT4_TONE_COUNT> ft4;
    skedtone::make_ft4_tones(zeros, ft4);
    for (const auto tone : ft4) {
        check(tone < 4);
    }
    check(ft4.front() == 0 && ft4.back() == 0);
    return 0;
}
