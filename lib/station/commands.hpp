// What an operator tells a station, one command a line, as the terminal and
// the web page send them alike:
//
//   cq                  call CQ in our slots and answer whoever calls
//   answer CALL         answer CALL's last CQ (or message to us)
//   halt                stop now: a transmission is cut, the exchange dropped
//   tx-hz HZ            move our transmit frequency (tone 0, 200 to 2500 Hz)
//   slot even|odd       the slots we call CQ in
//   send MESSAGE        MESSAGE, once, in our next slot
//   log                 log the contact under way now, as it stands
//   status              say how the station stands
//   quit                halt and end the station
//
// Words are separated by spaces; the command's own word in any case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skedtone {

enum class CommandKind { Cq, Answer, Halt, TxHz, Slot, Send, Log, Status, Quit };

struct Command {
    CommandKind kind = CommandKind::Status;
    std::string call;   // answer: upper case
    float hz = 0.0f;    // tx-hz
    bool odd = false;   // slot
    std::string text;   // send: the message as typed, spaces at its ends left out
};

struct ParsedCommand {
    std::optional<Command> command;  // nothing for a blank line, or a line that is no command
    std::string error;               // why not, for a line that is no command
};

// The lowest and highest transmit frequency of tone 0 an operator may set.
inline constexpr float MIN_TX_HZ = 200.0f;
inline constexpr float MAX_TX_HZ = 2500.0f;

ParsedCommand parse_command(std::string_view line);

}  // namespace skedtone
