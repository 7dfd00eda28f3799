// A Rig through Hamlib: any radio it has a model for, on a serial or network
// port, or a rigctld over TCP (its model "NET rigctl", number 2).
#pragma once

#include "rig/rig.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace skedtone {

class HamlibRig final : public Rig {
public:
    // Opens the radio of Hamlib model `model` on `port` (a device such as
    // /dev/ttyUSB0, or host:port; empty: the model's default), or a running
    // rigctld at `port` ("HOST:PORT") with RIGCTLD_MODEL. CannotOpen, with
    // `error` saying why in the user's terms, when it cannot.
    static RigResult open(int model, const std::string& port, std::unique_ptr<HamlibRig>& rig, std::string& error);
    // Releases PTT, then closes the radio.
    ~HamlibRig() override;
    HamlibRig(const HamlibRig&) = delete;
    HamlibRig& operator=(const HamlibRig&) = delete;

    RigResult set_dial(double hz) override;
    RigResult dial(double& hz) override;
    RigResult set_data_mode() override;
    RigResult set_ptt(bool on) override;
    RigResult ptt(bool& on) override;
    std::string error() const override;

    // Hamlib's own model numbers: 1, the dummy rig that needs no radio.
    static constexpr int DUMMY_MODEL = 1;
    static constexpr int RIGCTLD_MODEL = 2;

    // The radio as a program's user names it: a Hamlib `model` on `port`,
    // or a rigctld at `rigctld` (HOST:PORT) when that is not empty; its dial
    // tuned to `dial` where one is given, and an upper-sideband data mode
    // set. When any of it fails, no rig, and `error` says what: CannotOpen,
    // "cannot open the radio: ..."; Refused, "the radio refuses the dial
    // frequency: ..." or "the radio refuses USB data mode: ...".
    static RigResult connect(int model, const std::string& port, const std::string& rigctld, std::optional<double> dial,
                             std::unique_ptr<HamlibRig>& rig, std::string& error);

private:
    HamlibRig(int model, const std::string& port);
    RigResult check(int code);

    struct Handle;
    std::unique_ptr<Handle> handle_;
    mutable std::mutex mutex_;  // Hamlib's handle is not for two threads at once
    RigResult open_result_ = RigResult::CannotOpen;
    std::string error_;
};

}  // namespace skedtone
