// Reads a clean transmission back from the PCM that skedtone writes.
//
// This is no weak-signal decoder: it expects the transmission to start at
// sample 0 at the given base frequency, without noise worth the name, as in
// skedtone's own output or a loopback recording of it.
#pragma once

#include "message/payload.hpp"
#include "synth/mode.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace skedtone::inspect {

// How reading 16-bit PCM from a file or stream ended.
enum class PcmRead {
    Complete,     // every sample is in, no more than the limit
    CannotOpen,   // errno tells why
    IsDirectory,
    ReadFailed,   // errno tells why
    TooLong,      // more than the limit: reading stopped one byte past it
    OddLength,    // half a sample at the end
};

// Reads little-endian 16-bit samples from `file` until its end, but never
// more than 2 x max_samples + 1 bytes, so that an endless stream, a device
// or a huge file costs no more memory than the longest accepted input.
PcmRead read_pcm_samples(std::FILE* file, std::size_t max_samples, std::vector<std::int16_t>& samples);

// The same for the file at `path`, or standard input for "-".
PcmRead read_pcm_path(const std::string& path, std::size_t max_samples, std::vector<std::int16_t>& samples);

struct AudioReading {
    std::vector<std::uint8_t> tones;  // as many as were read before a failure
    bool sync = false;
    bool parity = false;
    bool crc = false;
    Payload77 payload{};               // FT4: already un-whitened
    std::uint16_t crc14 = 0;
    std::string received;              // the message as receivers print it
    std::string error;                 // why this is no valid transmission; empty when it is
};

// Reads tones, sync, parity, CRC and message from one transmission of `mode`
// with tone 0 at `frequency`. The samples must be exactly one transmission
// long; anything that does not check out ends the reading with `error` set.
AudioReading read_transmission(const std::vector<std::int16_t>& samples, float frequency, const Mode& mode);

// The tone in each symbol period: the one of the mode's tones whose
// frequency correlates best with it. `quality` gets, per symbol, the share of
// the period's energy that this tone explains (about 1 for a clean signal).
std::vector<std::uint8_t> detect_tones(const std::vector<std::int16_t>& samples, float frequency, const Mode& mode,
                                       std::vector<double>& quality);

}  // namespace skedtone::inspect
