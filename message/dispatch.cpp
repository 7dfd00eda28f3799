#include "message/dispatch.hpp"

#include "message/call_field.hpp"
#include "message/free_text.hpp"
#include "message/nonstandard.hpp"
#include "message/standard.hpp"
#include "message/text.hpp"

#include <algorithm>
#include <array>

namespace skedtone {

const char* take_field(std::span<char> field, const char* position)
{
    std::fill(field.begin(), field.end(), '\0');
    const std::size_t keep = field.size() - 1;
    std::size_t length = 0;
    while (position[length] != '\0' && !is_blank(position[length])) {
        if (length < keep) {
            field[length] = position[length];
        }
        ++length;
    }
    position += length;
    while (is_blank(*position)) {
        ++position;
    }
    return position;
}

int encode_message_text(Payload77& payload, const char* text)
{
    // The first two fields hold a call of up to 11 characters; the third is
    // longer so that an over-long word there is still recognisably cut.
    std::array<char, 12> first{};
    std::array<char, 12> second{};
    std::array<char, 20> third{};

    const char* position = text;
    if (has_prefix(text, "CQ ")) {
        // "CQ DX", "CQ 123" and the like form one field with their modifier;
        // any other word after "CQ " is the second field.
        first[0] = 'C';
        first[1] = 'Q';
        position = text + 3;
        if (encode_cq_modifier(text) >= 0) {
            first[2] = ' ';
            position = take_field(std::span(first).subspan(3), position);
        }
    } else {
        position = take_field(first, position);
    }
    position = take_field(second, position);
    position = take_field(third, position);

    if (*position != '\0') {
        return encode_free_text(payload, text);
    }
    if (encode_type1_message(payload, first.data(), second.data(), third.data()) == 0) {
        return 0;
    }
    if (encode_type4_message(payload, first.data(), second.data(), third.data()) == 0) {
        return 0;
    }
    return encode_free_text(payload, text);
}

}  // namespace skedtone
