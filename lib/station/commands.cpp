/*
 * Turns one typed line into a command or a reason for refusing it. parse_command() trims the line,
 * splits off its first word and matches that in lower case; each branch then checks the rest by
 * its own rule. Nothing is carried out here and no state is kept between lines.
 */
#include "station/commands.hpp"

#include "display/display.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace skedtone {

namespace {

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

ParsedCommand refused(std::string why)
{
    return {std::nullopt, std::move(why)};
}

ParsedCommand accepted(Command command)
{
    return {std::move(command), {}};
}

}  // namespace

ParsedCommand parse_command(std::string_view line)
{
    line = trimmed(line);
    // A blank line gives neither command nor error, so callers must test for both.
    if (line.empty()) return {};
    const std::size_t space = line.find_first_of(" \t");
    const std::string word = ascii_lower(line.substr(0, space));
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : trimmed(line.substr(space));
    // For commands without arguments: "halt now" is refused rather than taken as "halt".
    const auto alone = [&](CommandKind kind) {
        if (!rest.empty()) return refused("\"" + word + "\" takes nothing after it");
        Command command;
        command.kind = kind;
        return accepted(command);
    };
    if (word == "cq") return alone(CommandKind::Cq);
    if (word == "halt") return alone(CommandKind::Halt);
    if (word == "log") return alone(CommandKind::Log);
    if (word == "status") return alone(CommandKind::Status);
    if (word == "quit") return alone(CommandKind::Quit);
    if (word == "answer") {
        // Checks for a single word, not for the form of a call; "answer k1abc" gives K1ABC.
        if (rest.empty() || rest.find_first_of(" \t") != std::string_view::npos) {
            return refused("answer takes one call: answer K1ABC");
        }
        Command command;
        command.kind = CommandKind::Answer;
        command.call = ascii_upper(rest);
        return accepted(command);
    }
    if (word == "tx-hz") {
        float hz = 0.0f;
        const auto [end, problem] = std::from_chars(rest.data(), rest.data() + rest.size(), hz);
        // The number must use up the whole rest: "1200 Hz" stops at the space and is refused.
        // from_chars also reads "nan", which would pass both range comparisons, hence isfinite.
        // Both limits are themselves allowed.
        if (rest.empty() || problem != std::errc() || end != rest.data() + rest.size() || !std::isfinite(hz) ||
            hz < MIN_TX_HZ || hz > MAX_TX_HZ) {
            return refused("tx-hz takes a frequency of 200 to 2500 Hz: tx-hz 1200");
        }
        Command command;
        command.kind = CommandKind::TxHz;
        command.hz = hz;
        return accepted(command);
    }
    if (word == "slot") {
        // Lower case here too, so "slot ODD" works; a second word makes the comparison fail.
        const std::string parity = ascii_lower(rest);
        if (parity != "even" && parity != "odd") return refused("slot takes even or odd");
        Command command;
        command.kind = CommandKind::Slot;
        command.odd = parity == "odd";
        return accepted(command);
    }
    if (word == "send") {
        if (rest.empty()) return refused("send takes a message: send TNX 73 GL");
        Command command;
        command.kind = CommandKind::Send;
        // Taken from the line as typed, so its case and inner spaces stay.
        command.text = std::string(rest);
        return accepted(command);
    }
    // The word is quoted in lower case, however it was typed.
    return refused("no such command: \"" + word +
                   "\" (cq, answer CALL, halt, tx-hz HZ, slot even|odd, send MESSAGE, log, status, quit)");
}

}  // namespace skedtone
