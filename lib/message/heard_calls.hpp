// The calls a receiver has heard in full, kept by the protocol's hash of
// each, so that a later message that carries only a call's hash shows the
// call by name, in angle brackets, as "<QJ4/Q1ABC> Q9XYZ RR73".
#pragma once

#include "payload.hpp"
#include "unpack.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace skedtone {

class HeardCalls {
public:
    // How long a call is remembered after it was last heard: a day.
    static constexpr std::int64_t KEPT_MICROS = 24LL * 3600 * 1'000'000;

    // Every call that `payload` carries in full (standard calls, without a
    // /R or /P, and a nonstandard call), heard at `when` (microseconds since
    // 1970, UTC); calls not heard for a day before it are forgotten.
    void hear(const Payload77& payload, std::int64_t when);

    // The call whose `bits`-bit hash (22, 12 or 10) is `hash`, if one was
    // heard; the most recently heard of those that share a short hash.
    std::optional<std::string> call_of(std::uint32_t hash, int bits) const;

    std::size_t size() const { return calls_.size(); }

private:
    struct Heard {
        std::string call;
        std::int64_t when;
    };
    std::map<std::uint32_t, Heard> calls_;  // by the 22-bit hash
};

// The message as unpack_message prints it, each hashed call that `calls`
// holds shown as "<CALL>" in place of "<...>"; `filled` says whether one
// was.
UnpackResult unpack_message_with(const Payload77& payload, const HeardCalls& calls, MessageText& text, bool& filled);

}  // namespace skedtone
