/*
 * Turns the outcome of reading one recording into a report, and prints that report as labelled
 * text or as compact JSON. make_audio_report encodes the decoded payload again and compares the
 * tones it should have with the tones heard, which gives the counts of sync and corrected symbols.
 * The printers compute no counts of their own: each picks one of three cases, a decoded
 * transmission, a valid frame of an unread type, or an error. The report holds plain pointers to
 * the mode, the decode and the unread frame, so these must outlive it.
 */
#include "inspect/audio_report.hpp"

#include "coding/crc14.hpp"
#include "coding/tones.hpp"
#include "message/layout.hpp"
#include "display/display.hpp"
#include "display/json.hpp"

#include <cmath>

namespace skedtone::inspect {

std::string message_type_name(const Payload77& payload)
{
    const int type = payload_message_type(payload);
    // The subtype divides type 0 alone, so for the other types it is not read and the type number
    // stands by itself.
    return type == 0 ? "0." + std::to_string(payload_subtype(payload)) : std::to_string(type);
}

AudioReport make_audio_report(const std::string& path, const Mode& mode, const Decode* found, const std::string& error,
                              const UnreadFrame* unread)
{
    AudioReport report;
    report.path = path;
    report.mode = &mode;
    report.found = found;
    report.error = error;
    // A decode takes precedence. At most one of the two pointers is set after this, which is why
    // the text printer can test `unread` first.
    report.unread = found == nullptr ? unread : nullptr;
    // Without a decode the counts stay zero and the tone string empty, so look at `found` before
    // using them.
    if (found == nullptr) return report;
    Message91 protected_payload;
    // The CRC covers the payload as the mode codes it, which for FT4 is the whitened form, not the
    // plain one.
    append_crc14(coded_payload(mode.id, found->payload), protected_payload);
    report.crc = crc14_of(protected_payload);
    ToneSequence sent{};
    make_tones(mode.id, found->payload, sent);
    for (std::size_t p = 0; p < found->tones.size(); ++p) {
        report.tones += static_cast<char>('0' + found->tones[p]);
        const int sync = frame_sync_tone(mode.id, static_cast<int>(p));
        // A negative sync tone marks a data symbol. Each symbol counts once, as sync or as data,
        // so the two totals add up to the number of tones.
        if (sync >= 0) {
            ++report.sync_total;
            report.sync_in_place += found->tones[p] == sync;
        } else {
            ++report.data;
            // Counts symbols, not bits: a tone heard as 3 where the payload gives 5 adds one,
            // however many bits differ.
            report.corrected += found->tones[p] != sent[p];
        }
    }
    return report;
}

void print_audio_report_text(const AudioReport& report, std::FILE* out)
{
    const char* mode = report.mode->name;
    std::fprintf(out, "file        %s, %s\n", escape_bytes(report.path).c_str(), mode);
    const Decode* found = report.found;
    if (const UnreadFrame* unread = report.unread) {
        std::fprintf(out, "found       tone 0 at %.2f Hz, DT %+.3f s\n", unread->frequency, unread->dt);
        std::fprintf(out, "parity      all 83 LDPC parity checks hold\n");
        std::fprintf(out, "crc-14      matches\n");
        std::fprintf(out, "payload     %s\n", hex_bytes(unread->payload.data(), unread->payload.size()).c_str());
        std::fprintf(out, "type        %s, a message type skedtone does not read (contest and telemetry messages)\n",
                     message_type_name(unread->payload).c_str());
        std::fprintf(out, "verdict     a valid %s frame of message type %s: no message skedtone reads\n", mode,
                     message_type_name(unread->payload).c_str());
        return;
    }
    if (found == nullptr) {
        std::fprintf(out, "verdict     no valid %s transmission: %s\n", mode, report.error.c_str());
        return;
    }
    const bool osd = found->method == DecodeMethod::OrderedStatistics;
    // std::lround returns a long, hence %+ld: an SNR of -11.6 prints as -12.
    std::fprintf(out,
                 "found       tone 0 at %.2f Hz, DT %+.3f s, SNR %+ld dB (pass %d, %d round%s of belief propagation%s)\n",
                 found->frequency, found->dt, std::lround(found->snr), found->pass, found->iterations,
                 found->iterations == 1 ? "" : "s", osd ? ", then ordered statistics" : "");
    std::fprintf(out, "tones       %s\n", report.tones.c_str());
    if (report.sync_in_place == report.sync_total) {
        std::fprintf(out, "sync        every sync tone in place\n");
    } else {
        std::fprintf(out, "sync        %d of %d sync tones in place\n", report.sync_in_place, report.sync_total);
    }
    std::fprintf(out, "parity      all 83 LDPC parity checks hold (%d of %d data symbols corrected)\n",
                 report.corrected, report.data);
    std::fprintf(out, "crc-14      0x%04X matches\n", report.crc);
    std::fprintf(out, "payload     %s\n", hex_bytes(found->payload.data(), found->payload.size()).c_str());
    std::fprintf(out, "received    \"%s\"\n", found->text.data());
    std::fprintf(out, "verdict     a valid %s transmission\n", mode);
}

void print_audio_report_json(const AudioReport& report, std::FILE* out)
{
    JsonObject json;
    json["file"] = json_bytes(report.path);
    json["mode"] = report.mode->name;
    if (const Decode* found = report.found) {
        // Rounded to the precision the text report prints: 1500.127 Hz becomes 1500.13, and DT
        // keeps three decimals.
        json["frequency"] = json_number(std::round(found->frequency * 100.0) / 100.0);
        json["dt"] = json_number(std::round(found->dt * 1000.0) / 1000.0);
        json["snr"] = std::lround(found->snr);
        json["tones"] = found->tones;
        // This can be false beside a true parity and crc: a sync tone heard wrongly does not undo
        // a decode.
        json["sync"] = report.sync_in_place == report.sync_total;
        json["sync_tones_in_place"] = report.sync_in_place;
        json["corrected_symbols"] = report.corrected;
        json["parity"] = true;
        json["crc"] = true;
        json["payload"] = hex_bytes(found->payload.data(), found->payload.size());
        json["crc14"] = report.crc;
        json["received"] = json_bytes(found->text.data());
    } else if (const UnreadFrame* unread = report.unread) {
        json["frequency"] = json_number(std::round(unread->frequency * 100.0) / 100.0);
        json["dt"] = json_number(std::round(unread->dt * 1000.0) / 1000.0);
        json["parity"] = true;
        json["crc"] = true;
        json["payload"] = hex_bytes(unread->payload.data(), unread->payload.size());
        json["message_type"] = message_type_name(unread->payload);
        json["error"] = "a message type skedtone does not read";
    } else {
        json["sync"] = false;
        json["parity"] = false;
        json["crc"] = false;
        json["error"] = json_bytes(report.error);
    }
    const std::string line = compact_json_line(json);
    // Written by length, not as a format, so a percent sign in a path or message goes out
    // unchanged.
    std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace skedtone::inspect
