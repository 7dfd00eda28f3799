// The conventions the programs share: exit statuses (exit_status.hpp), usage
// errors, help and version, a reader that goes away, and names shown safely. Support for the
// programs; nothing here is part of the protocol.
#pragma once

#include "cli/exit_status.hpp"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skedtone::cli {

// A reader that goes away must show up as a failed write that is reported,
// not as a silent death by SIGPIPE. Called first thing in main.
void ignore_sigpipe();

// The flag that ends a program's input as its end would: set by the signals
// stop_input_on names, or by the program itself (its standard output gone).
// A stream's read that is waiting returns, and what came is decoded.
std::atomic<bool>& input_stop();
// `signals` set input_stop, without restarting the read they interrupt.
void stop_input_on(std::initializer_list<int> signals);

// "PROGRAM: WHAT (see --help)" on standard error, WHAT escaped; EXIT_USAGE.
int usage_error(std::string_view program, std::string_view what);

// The arguments after the program's name, as CLI11 takes them (last first).
// skedtone spells its FT4 switch -ft4; the programs that take --ft4 take that
// spelling too, up to a "--".
std::vector<std::string> arguments_of(int argc, char** argv);

// Parses `arguments` (from arguments_of) into `parser`. Nothing more to do
// for the caller when the result holds a status: --help printed `help`,
// --version printed "NAME VERSION", or the line was refused with a usage
// error. The parser's help flag must be -h,--help and its version flag
// --version.
std::optional<int> parse_command_line(CLI::App& parser, std::vector<std::string> arguments, std::string_view help);

// Flushes standard output: `status` when everything written went out,
// otherwise "PROGRAM: cannot write to standard output" and EXIT_IO_FAILED. Every
// output goes through the stream's buffer, so a failure anywhere, a reader
// that has gone away included, shows here at the latest.
int finish_output(std::string_view program, int status);

// How reading a whole input of bounded size ended.
enum class BoundedRead {
    Complete,  // every byte is in
    TooLong,   // more than the limit: reading stopped one byte past it
    Failed,    // cannot open or read it, or it is a directory; errno tells why
};

// Reads `path` ("-": standard input) whole into `bytes`, but never more than
// `limit` bytes and one, so that /dev/zero or an endless pipe costs no more
// memory than the longest input accepted.
BoundedRead read_bounded(const std::string& path, std::size_t limit, std::string& bytes);

// A path as messages show it: "standard input" for "-", escaped otherwise.
std::string shown_path(const std::string& path);

}  // namespace skedtone::cli
