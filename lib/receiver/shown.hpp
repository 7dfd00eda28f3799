// The last steps of receiving a period, the same in every program that
// decodes: the calls its decodes carry in full are heard (so that a call
// heard once is shown by name where later messages carry it hashed), each
// message is shown with the calls heard so far, the decoder's own text where
// it cannot be, and each decode is written as one JSON object.
#pragma once

#include "bands/bands.hpp"
#include "decoder/decoder.hpp"
#include "display/json.hpp"
#include "message/heard_calls.hpp"
#include "periods/periods.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skedtone {

// A decode as shown.
struct ShownDecode {
    Decode decode;
    MessageText text{};       // the message, hashed calls heard in full filled in
    bool from_table = false;  // one was
};

// Hears the calls of a period's `decodes` (heard at `period`) into `heard`,
// then shows each decode with every call heard in this period or before.
// Periods go in in time order, one receiver's `heard` each.
std::vector<ShownDecode> show_period(UtcMicros period, const DecodeResult& decodes, HeardCalls& heard);

// Where a receiver was tuned: its dial, and the band it names for its decodes
// (where none is given, the band that holds each decode's radio frequency).
struct Tuning {
    RadioHz dial = 0;
    std::optional<std::string_view> band;
};

// One decode as the programs write it in JSON: time, mode, message, freq,
// dt, snr (whole dB, as the log line and the spot network give it),
// payload, partial, sync, pass, "a priori", cut_short, call_from_table,
// and with a tuning, dial, band (null outside the bands) and rf.
JsonObject decode_json(UtcMicros period, bool partial, const ShownDecode& shown, const Mode& mode, bool cut_short,
                       const std::optional<Tuning>& tuning);

}  // namespace skedtone
