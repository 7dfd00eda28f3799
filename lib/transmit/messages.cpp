/*
 * Turns text into messages ready to send. prepare_message packs one text and lays out its tones;
 * read_message_list runs it on each line that holds a message and gives up at the first one
 * refused.
 */
#include "transmit/messages.hpp"

#include "coding/tones.hpp"

namespace skedtone {

PackResult prepare_message(const Mode& mode, const std::string& text, TxMessage& message)
{
    Payload77 payload{};
    const PackResult packed = encode_message_text(payload, text.c_str());
    // Nothing in message has been touched yet, so a refused text leaves it as the caller had it.
    if (packed != PackResult::Packed) return packed;
    message.text = text;
    message.read_as = read_otherwise(text.c_str());
    message.tones = ToneSequence{};
    make_tones(mode.id, payload, std::span(message.tones).first(static_cast<std::size_t>(mode.tone_count)));
    return PackResult::Packed;
}

MessageList read_message_list(const Mode& mode, std::string_view text)
{
    MessageList list;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // With no newline left, text becomes empty and the loop ends; a newline at the very end
        // starts no further line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        TxMessage message;
        const PackResult packed = prepare_message(mode, std::string(line), message);
        if (packed != PackResult::Packed) {
            list.bad_line = number;
            list.bad_result = packed;
            list.bad_text = std::string(line);
            // A list is all or nothing: messages already packed from earlier lines are dropped.
            list.messages.clear();
            return list;
        }
        list.messages.push_back(std::move(message));
    }
    return list;
}

}  // namespace skedtone
