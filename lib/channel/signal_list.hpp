// The signals of a simulated receive period as skedtone-sim takes them: one
// "FREQ DT SNR MESSAGE" text each, on the command line or a line of a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skedtone::sim {

// One station's transmission in the period, as a SIGNAL text gives it.
struct Station {
    double frequency = 0.0;  // Hz, tone 0
    double dt = 0.0;         // seconds after the nominal start
    double snr = 0.0;        // dB in 2500 Hz
    std::string message;     // the rest of the text after the three numbers
    std::string origin;      // where it came from, for messages: "SIGNAL 2", "list.txt line 7"
};

// Reads one SIGNAL: three numbers (decimal, in any locale; a leading + is
// allowed) separated by spaces or tabs, then the message, which is the rest
// of the text with the blanks before it left out. Returns an empty string, or
// why the text is no SIGNAL.
std::string parse_signal(std::string_view text, Station& station);

// Reads a list of SIGNALs, one per line; blank lines and lines whose first
// non-blank character is # are skipped, and trailing blanks and carriage
// returns are left out. `name` names the list in messages. Returns an empty
// string, or the first line's problem.
std::string parse_signal_list(std::string_view text, std::string_view name, std::vector<Station>& stations);

}  // namespace skedtone::sim
