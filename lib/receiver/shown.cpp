/*
 * Turns a period's decodes into text for people and into JSON for programs. Show_period runs
 * first, filling the caller's table of heard calls and returning one ShownDecode per decode, in
 * order; decode_json then writes each of these as an object. The heard table carries over between
 * periods.
 */
#include "receiver/shown.hpp"

#include "display/display.hpp"

#include <cmath>

namespace skedtone {

std::vector<ShownDecode> show_period(UtcMicros period, const DecodeResult& decodes, HeardCalls& heard)
{
    // Every call of the period first: a message may carry hashed a call that
    // another message of the same period carries in full.
    for (const Decode& d : decodes) heard.hear(d.payload, period);
    std::vector<ShownDecode> shown;
    shown.reserve(decodes.size());
    for (const Decode& d : decodes) {
        ShownDecode s{d};
        // The text unpacked with the heard calls wins; otherwise the decoder's own text stands, so
        // no decode is dropped.
        if (unpack_message_with(d.payload, heard, s.text, s.from_table) != UnpackResult::Unpacked) s.text = d.text;
        shown.push_back(std::move(s));
    }
    return shown;
}

JsonObject decode_json(UtcMicros period, bool partial, const ShownDecode& shown, const Mode& mode, bool cut_short,
                       const std::optional<Tuning>& tuning)
{
    const Decode& d = shown.decode;
    JsonObject object = {
        {"time", iso_time(period)},
        {"mode", mode.name},
        {"message", shown.text.data()},
        {"freq", std::round(d.frequency * 10.0) / 10.0},
        {"dt", shown_value(d.dt, 2)},
        {"snr", static_cast<int>(std::lround(d.snr))},
        {"payload", hex_bytes(d.payload.data(), d.payload.size())},
        {"partial", partial},
        {"sync", std::round(static_cast<double>(d.sync) * 10.0) / 10.0},
        {"pass", d.pass},
        {"a priori", d.a_priori},
        {"cut_short", cut_short},
        {"call_from_table", shown.from_table},
    };
    if (tuning) {
        const RadioHz rf = radio_frequency(tuning->dial, d.frequency);
        std::optional<std::string_view> band = tuning->band;
        // An empty band name counts as given: it skips the lookup and is written as null.
        if (!band) {
            if (const std::optional<Band> holding = band_of(rf)) band = holding->name;
        }
        object["dial"] = tuning->dial;
        object["band"] = band && !band->empty() ? JsonObject(std::string(*band)) : JsonObject(nullptr);
        object["rf"] = rf;
    }
    return object;
}

}  // namespace skedtone
