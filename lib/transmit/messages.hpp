// The messages a transmitter sends: each packed and laid out as tones before
// the first transmission, so that a text that cannot be sent is refused at
// once, not when its turn comes.
#pragma once

#include "message/message.hpp"
#include "mode/mode.hpp"
#include "transmit/transmitter.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace skedtone {

// Packs `text` and lays out its tones for `mode` into `message`.
PackResult prepare_message(const Mode& mode, const std::string& text, TxMessage& message);

// A message list as a station keeps one for a QSO: one message a line, in
// the order they go out; blank lines and lines starting with # are skipped,
// as are spaces before and after a message.
struct MessageList {
    std::vector<TxMessage> messages;
    int bad_line = 0;             // the first line that cannot be packed, from 1; 0 when none
    PackResult bad_result = PackResult::Packed;
    std::string bad_text;
};
MessageList read_message_list(const Mode& mode, std::string_view text);

}  // namespace skedtone
