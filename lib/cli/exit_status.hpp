// The exit statuses every program uses. Negative, as skedtone has always
// returned them: a shell that keeps 8 bits sees 255 to 249.
#pragma once

namespace skedtone::cli {

inline constexpr int EXIT_USAGE = -1;            // the command line is wrong
inline constexpr int EXIT_BAD_MESSAGE = -2;      // a message cannot be packed
inline constexpr int EXIT_BAD_FREQUENCY = -3;    // a frequency is out of range
inline constexpr int EXIT_IO_FAILED = -4;        // a file or standard output cannot be read or written
inline constexpr int EXIT_NO_TRANSMISSION = -5;  // the input holds no receive period or transmission
inline constexpr int EXIT_RIG_FAILED = -6;       // the radio cannot be reached, or refuses a command
inline constexpr int EXIT_NO_RESOURCES = -7;     // the system gave no more memory or threads

}  // namespace skedtone::cli
