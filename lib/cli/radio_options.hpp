// The options of a program that keys a radio, as skedtone-tx and
// skedtone-station both take them: the audio output (--device or -o, and a
// player's --latency), the rig (--rig with --rig-port, or --rigctld), the
// dial and PTT's lead and tail.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace skedtone::cli {

struct RadioOptions {
    std::string device;
    std::string output;
    int latency_ms = 0;
    int rig_model = 0;
    std::string rig_port;
    std::string rigctld;
    double dial = 0.0;
    int ptt_lead_ms = 50;
    int ptt_tail_ms = 50;

    void add_to(CLI::App& parser);
    // The first of the options given that do not go together: an output two
    // ways, a rig two ways, a port with no model. Empty when they fit.
    std::string clash(const CLI::App& parser) const;
    // The first of PTT's lead and tail and the latency out of range.
    std::string timing_problem() const;
    // Whether a rig is named, and the dial when one is given.
    bool rig_named(const CLI::App& parser) const;
    std::optional<double> dial_given(const CLI::App& parser) const;
};

}  // namespace skedtone::cli
