// The step-by-step account of a transmission read back from audio: where the
// decoder found it, its tones and sync, what the parity corrected, the CRC
// and the message.
#pragma once

#include "decoder/decoder.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace skedtone::inspect {

struct AudioReport {
    std::string path;               // as given; "-" is standard input
    const Mode* mode = &FT8_MODE;
    const Decode* found = nullptr;  // the transmission reported, or none
    std::string error;              // why none was found
    // With none found: a valid frame of a message type skedtone does not
    // read, if the decoder met one.
    const UnreadFrame* unread = nullptr;
    // Counted from `found` by make_audio_report.
    std::string tones;              // one digit per symbol, sync included
    int sync_in_place = 0;          // sync symbols whose strongest tone is the sync tone
    int sync_total = 0;
    int corrected = 0;              // data symbols whose strongest tone was not the one sent
    int data = 0;
    std::uint16_t crc = 0;          // what the codeword carries: the payload's CRC-14
};

// The report of `found` (may be null, then `error` says why) in `path`.
AudioReport make_audio_report(const std::string& path, const Mode& mode, const Decode* found, const std::string& error,
                              const UnreadFrame* unread = nullptr);

// "0.3" for type 0 subtype 3, "5" for type 5: a frame's message type as
// the protocol numbers it.
std::string message_type_name(const Payload77& payload);

void print_audio_report_text(const AudioReport& report, std::FILE* out);
void print_audio_report_json(const AudioReport& report, std::FILE* out);

}  // namespace skedtone::inspect
