/*
 * Turns 16-bit PCM back into a message by undoing the transmit chain step by step. The readers
 * collect the samples, then read_transmission has detect_tones find the strongest tone of each
 * symbol, takes the codeword out of the frame, checks parity and CRC and unpacks the payload. Each
 * step needs the result of the one before, and the first failure ends the reading. The flags and
 * fields set by then show how far it got.
 */
#include "inspect/audio.hpp"

#include "coding/coding.hpp"
#include "message/unpack.hpp"
#include "synth/gfsk.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <numbers>

namespace skedtone::inspect {

namespace {

// A clean symbol puts nearly all of its energy into one tone; noise or a
// wrong base frequency spreads it.
constexpr double MIN_TONE_QUALITY = 0.5;

std::string describe_frequency(float frequency, const Mode& mode)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s at %g Hz", mode.name, static_cast<double>(frequency));
    return text;
}

}  // namespace

// The samples are replaced only once all checks have passed; on failure the caller's vector stays
// as it was. Empty input is complete, with no samples.
PcmRead read_pcm_samples(std::FILE* file, std::size_t max_samples, std::vector<std::int16_t>& samples)
{
    // The extra byte tells a full input from one that is too long: for 600 samples the limit is
    // 1201, so 1200 bytes pass and a 1201st means too long.
    const std::size_t limit = 2 * max_samples + 1;
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(sizeof block, limit - bytes.size());
        const std::size_t got = std::fread(block, 1, wanted, file);
        bytes.insert(bytes.end(), block, block + got);
        if (got < wanted) break;
    }
    // A short read means either end of file or an error, so the error is ruled out first. The
    // length limit is odd, so TooLong must be tested before OddLength or overlong input would be
    // reported as half a sample.
    if (std::ferror(file)) return PcmRead::ReadFailed;
    if (bytes.size() == limit) return PcmRead::TooLong;
    if (bytes.size() % 2 != 0) return PcmRead::OddLength;
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<unsigned>(bytes[2 * i]);
        const auto high = static_cast<unsigned>(bytes[2 * i + 1]);
        // Joining the bytes by hand keeps the result independent of the machine's byte order: FE
        // FF gives 0xFFFE, which is -2.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    return PcmRead::Complete;
}

PcmRead read_pcm_path(const std::string& path, std::size_t max_samples, std::vector<std::int16_t>& samples)
{
    // Standard input is not opened here and so is not closed either.
    if (path == "-") return read_pcm_samples(stdin, max_samples, samples);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return PcmRead::CannotOpen;
    struct stat status;
    // On some systems a directory opens for reading and fails only at the first read, so it is
    // recognised here to get a result of its own.
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return PcmRead::IsDirectory;
    }
    const PcmRead result = read_pcm_samples(file, max_samples, samples);
    // fclose may change errno, which the caller needs to explain ReadFailed.
    const int error_number = errno;
    std::fclose(file);
    errno = error_number;
    return result;
}

std::vector<std::uint8_t> detect_tones(const std::vector<std::int16_t>& samples, float frequency, const Mode& mode,
                                       std::vector<double>& quality)
{
    const std::size_t symbol = static_cast<std::size_t>(gfsk_samples_per_symbol(SAMPLE_RATE, mode.symbol_period));
    // The spacing is one cycle per symbol, 6.25 Hz for FT8's 0.16 s. Neighbouring tones then
    // differ by a whole cycle within a symbol, so a clean tone adds almost nothing to the sums of
    // the others.
    const double spacing = static_cast<double>(SAMPLE_RATE) / static_cast<double>(symbol);
    std::vector<std::uint8_t> tones;
    quality.clear();
    // Only whole symbols are read; a shorter remainder at the end yields no tone.
    for (std::size_t start = 0; start + symbol <= samples.size(); start += symbol) {
        double energy = 0.0;
        for (std::size_t k = start; k < start + symbol; ++k) energy += double(samples[k]) * samples[k];
        int best = 0;
        double best_power = -1.0;
        for (int tone = 0; tone < mode.tone_levels; ++tone) {
            const double omega = 2.0 * std::numbers::pi * (frequency + tone * spacing) / SAMPLE_RATE;
            const std::complex<double> step = std::polar(1.0, -omega);
            // The rotor advances by one multiplication per sample instead of a sine and cosine. It
            // is set afresh for each symbol and tone, so rounding errors cannot build up over the
            // transmission.
            std::complex<double> rotor = std::polar(1.0, -omega * static_cast<double>(start));
            std::complex<double> sum = 0.0;
            for (std::size_t k = start; k < start + symbol; ++k) {
                sum += static_cast<double>(samples[k]) * rotor;
                rotor *= step;
            }
            // The squared magnitude does not depend on the signal's phase, so the phase need not
            // be known.
            const double power = std::norm(sum);
            if (power > best_power) {
                best_power = power;
                best = tone;
            }
        }
        // A silent symbol comes out as tone 0 with quality 0, which read_transmission rejects.
        tones.push_back(static_cast<std::uint8_t>(best));
        // A unit sinusoid over the whole period gives |sum|^2 = (S/2)·energy.
        quality.push_back(energy > 0.0 ? best_power / (0.5 * static_cast<double>(symbol) * energy) : 0.0);
    }
    return tones;
}

AudioReading read_transmission(const std::vector<std::int16_t>& samples, float frequency, const Mode& mode)
{
    AudioReading reading;
    std::vector<double> quality;
    reading.tones = detect_tones(samples, frequency, mode, quality);
    if (reading.tones.size() != static_cast<std::size_t>(mode.tone_count)) {
        reading.error = "the samples are not one " + std::string(mode.name) + " transmission long";
        return reading;
    }
    for (std::size_t j = 0; j < quality.size(); ++j) {
        if (quality[j] < MIN_TONE_QUALITY) {
            // Only the tones before the bad symbol are kept: if symbol 5 is the first below the
            // threshold, tones 0 to 4 remain.
            reading.tones.resize(j);
            char text[160];
            std::snprintf(text, sizeof text, "no clean tone of %s in symbol %zu (%.0f%% of its energy in the best tone)",
                          describe_frequency(frequency, mode).c_str(), j, 100.0 * quality[j]);
            reading.error = text;
            return reading;
        }
    }

    Codeword174 codeword;
    const TonesResult frame = read_tones(mode.id, reading.tones, codeword);
    reading.sync = frame == TonesResult::Ok;
    if (!reading.sync) {
        reading.error = "the sync tones are not those of " + describe_frequency(frequency, mode);
        return reading;
    }

    // The parity bits must be those of the 91 message bits, and the CRC that
    // of the 77 payload bits.
    Payload77 coded;
    const CodewordCheck check = check_codeword(codeword, coded, reading.crc14);
    // A CRC failure still counts as good parity, since the two are reported separately.
    reading.parity = check != CodewordCheck::ParityFails;
    if (!reading.parity) {
        reading.error = "the LDPC parity bits do not match the message bits";
        return reading;
    }
    reading.crc = check == CodewordCheck::Valid;
    if (!reading.crc) {
        reading.error = "the CRC-14 does not match the payload";
        return reading;
    }

    // The sender whitens an FT4 payload before adding CRC and parity, so both are checked on the
    // whitened bits and the whitening comes off only now. It is an XOR, so applying it again
    // restores the payload.
    reading.payload = mode.id == ModeId::FT4 ? whiten_ft4_payload(coded) : coded;
    MessageText text;
    // A failure here leaves all three flags true and the payload filled in; only the error tells
    // that there is no text.
    if (unpack_message(reading.payload, text) != UnpackResult::Unpacked) {
        reading.error = "the payload is a message type that this tool cannot unpack";
        return reading;
    }
    reading.received = text.data();
    return reading;
}

}  // namespace skedtone::inspect
