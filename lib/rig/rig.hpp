// The radio's control: its dial, its mode and its transmitter's key (PTT).
//
// A transmitter left keyed jams the frequency and can harm the radio, so
// every user of a Rig releases PTT on every way out (as Transmitter does),
// and the implementations make the release safe to call from another thread
// while the owner is busy elsewhere: a watchdog or a signal can always
// unkey.
#pragma once

#include <string>

namespace skedtone {

enum class RigResult {
    Ok,
    CannotOpen,  // no such model, or the radio or rigctld cannot be reached
    Refused,     // the radio answered a command with an error
};

class Rig {
public:
    virtual ~Rig() = default;
    // Tunes the dial (the suppressed carrier of the upper sideband), in Hz.
    virtual RigResult set_dial(double hz) = 0;
    // The dial as the radio reports it, in Hz: what a log records.
    virtual RigResult dial(double& hz) = 0;
    // An upper-sideband data mode (USB where the radio has none).
    virtual RigResult set_data_mode() = 0;
    // Keys or releases the transmitter. Safe from any thread.
    virtual RigResult set_ptt(bool on) = 0;
    // The transmitter's key as the radio reports it.
    virtual RigResult ptt(bool& on) = 0;
    // What the last failure was, in the radio's words.
    virtual std::string error() const = 0;
};

}  // namespace skedtone
