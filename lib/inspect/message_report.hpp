// What happens to a message on its way to the air, and how receivers read it.
#pragma once

#include "coding/coding.hpp"
#include "message/changes.hpp"
#include "message/message.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace skedtone::inspect {

// One named bit field of a payload, with its value and what it means.
struct DescribedField {
    std::string name;
    int first_bit;
    int width;
    // Decimal: the 58-bit full call and the 71-bit text number exceed what
    // a JSON number holds exactly.
    std::string value;
    std::string meaning;  // may be empty
};

// One way in which what goes on the air differs from what was typed.
struct Warning {
    std::string kind;  // a stable identifier, e.g. "hashed-call" (message_change_name)
    std::string text;  // one line for the operator
};

struct MessageReport {
    std::string message;
    bool ft4 = false;
    DispatchRecord record;
    PackResult result = PackResult::Packed;  // encode_message_text's result
    // The rest counts only when result is 0.
    Payload77 payload{};
    int message_type = 0;
    int subtype = 0;  // message type 0 only
    std::vector<DescribedField> fields;
    std::uint16_t crc14 = 0;
    Codeword174 codeword{};
    std::vector<std::uint8_t> tones;
    std::string received;  // the message as receivers print it
    std::vector<Warning> warnings;
};

// Packs, codes and unpacks `message` with the encoder's own code and explains
// the outcome.
MessageReport inspect_message(const char* message, bool ft4);

// The named bit fields of a payload of any type skedtone produces.
std::vector<DescribedField> describe_payload(const Payload77& payload);

// "packer name, message type N" for the report.
std::string packer_description(const MessageReport& report);

void print_report_text(const MessageReport& report, std::FILE* out);
void print_report_json(const MessageReport& report, std::FILE* out);


}  // namespace skedtone::inspect
