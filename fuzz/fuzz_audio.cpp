// The inspector's audio reader on arbitrary bytes: the PCM reader with its
// length limit, then the read-back of a transmission.
//
// The first byte picks the mode and whether the rest is repeated to the
// length of one transmission (so that the tone, sync, parity and CRC checks
// see every input the fuzzer tries); the next two give the frequency. Checks:
// the reader never returns more samples than its limit, refuses an odd
// length, and a reading either passes every check or says why not.

#include "inspect/audio.hpp"

#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const bool ft4 = (data[0] & 1) != 0;
    const bool tile = (data[0] & 2) != 0;
    const float frequency = 200.0f + static_cast<float>((data[1] << 8 | data[2]) % 2301);
    const skedtone::Mode& mode = ft4 ? skedtone::FT4_MODE : skedtone::FT8_MODE;
    const auto limit = static_cast<std::size_t>(skedtone::transmission_sample_count(mode));

    std::vector<std::uint8_t> bytes(data + 3, data + size);
    if (tile && !bytes.empty()) {
        bytes.resize(2 * limit);
        for (std::size_t i = size - 3; i < bytes.size(); ++i) bytes[i] = bytes[i - (size - 3)];
    }
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr) return 0;  // fmemopen refuses an empty buffer
    std::vector<std::int16_t> samples;
    const skedtone::inspect::PcmRead result = skedtone::inspect::read_pcm_samples(file, limit, samples);
    fclose(file);

    using skedtone::inspect::PcmRead;
    if (result == PcmRead::Complete && samples.size() > limit) std::abort();
    if ((result == PcmRead::OddLength) != (bytes.size() % 2 != 0 && bytes.size() <= 2 * limit)) std::abort();
    if ((result == PcmRead::TooLong) != (bytes.size() > 2 * limit)) std::abort();
    if (result != PcmRead::Complete || samples.size() != limit) return 0;

    const skedtone::inspect::AudioReading reading = skedtone::inspect::read_transmission(samples, frequency, mode);
    const bool valid = reading.sync && reading.parity && reading.crc;
    if (valid != reading.error.empty() && reading.error.find("message type") == std::string::npos) std::abort();
    return 0;
}
