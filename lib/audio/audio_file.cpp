/*
 * Recognises what an input is from its first bytes and reads it, either whole as bounded 16-bit
 * PCM or piece by piece from a descriptor. The recognisers keep no state and look only at the
 * bytes they are given. AudioStream::open asks for an audio header or MPEG frames first, then for
 * known foreign files and text, because raw PCM has no mark of its own and is what remains.
 * Failures come back as values, with errno text added by the caller.
 */
#include "audio/audio_file.hpp"

#include "display/display.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

namespace skedtone::audio {

namespace {

// Reads `file` to its end, but never more than `limit` bytes and one.
// Returns false on a read error.
bool read_bounded(std::FILE* file, std::size_t limit, std::vector<unsigned char>& bytes)
{
    unsigned char block[65536];
    while (bytes.size() <= limit) {
        // The loop condition keeps this difference at 1 or more. The extra byte lets the caller
        // tell input of exactly the limit from longer input.
        const std::size_t wanted = std::min(sizeof block, limit + 1 - bytes.size());
        const std::size_t got = std::fread(block, 1, wanted, file);
        bytes.insert(bytes.end(), block, block + got);
        // A short fread means the end or an error; ferror below tells which.
        if (got < wanted) break;
    }
    return std::ferror(file) == 0;
}

// Little-endian 16-bit samples from an even number of bytes.
std::vector<std::int16_t> pcm_of(const std::vector<unsigned char>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<unsigned>(bytes[2 * i]);
        const auto high = static_cast<unsigned>(bytes[2 * i + 1]);
        // Going through 16 unsigned bits restores the sign: bytes 00 80 make 0x8000, which becomes
        // -32768.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    return samples;
}

}  // namespace

PcmRead read_pcm_samples(std::FILE* file, std::size_t max_samples, std::vector<std::int16_t>& samples)
{
    std::vector<unsigned char> bytes;
    if (!read_bounded(file, 2 * max_samples, bytes)) return PcmRead::ReadFailed;
    // Tested before the odd length: reading stops at 2 * max_samples + 1 bytes, an odd number, so
    // overlong input would otherwise pass for half a sample. `samples` is replaced only on
    // Complete.
    if (bytes.size() > 2 * max_samples) return PcmRead::TooLong;
    if (bytes.size() % 2 != 0) return PcmRead::OddLength;
    samples = pcm_of(bytes);
    return PcmRead::Complete;
}

bool has_audio_header(const unsigned char* bytes, std::size_t size)
{
    // WAV (and RIFX, RF64, Wave64), FLAC, Ogg, AIFF, AU, CAF, NIST SPHERE,
    // AVR, PVF, and MP3 behind an ID3 tag.
    static const char* const MAGIC[] = {"RIFF", "RIFX", "RF64", "riff", "fLaC", "OggS", "FORM",
                                        ".snd", "caff", "NIST", "2BIT", "PVF1", "ID3"};
    return std::any_of(std::begin(MAGIC), std::end(MAGIC), [&](const char* magic) {
        const std::size_t length = std::strlen(magic);
        // The length test comes first so that memcmp stays within a short input.
        return size >= length && std::memcmp(bytes, magic, length) == 0;
    });
}

namespace {

// The length in bytes of the MPEG audio frame whose header `bytes` begins
// with; 0 if it is none.
std::size_t mpeg_frame_bytes(const unsigned char* bytes)
{
    // Eleven set bits mark a frame header. The caller must have at least three bytes here.
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return 0;
    const int version = (bytes[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    // The field counts backwards: 3 is layer I, 1 is layer III, and the reserved 0 gives 4.
    const int layer = 4 - ((bytes[1] >> 1) & 3);
    const int bitrate_index = bytes[2] >> 4;
    const int rate_index = (bytes[2] >> 2) & 3;
    const int padding = (bytes[2] >> 1) & 1;
    // Reserved values are refused before they can index past the tables. Bitrate index 0 leaves
    // the rate open, so no length follows from it.
    if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    static constexpr int KBPS[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    static constexpr int RATES[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int bitrate = 1000 * KBPS[mpeg1 ? 0 : 1][layer - 1][bitrate_index];
    const int rate = RATES[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 1) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
    const int per_frame = layer == 3 && !mpeg1 ? 72 : 144;
    // FF FB 90 is MPEG 1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives 417
    // bytes, or 418 with padding.
    return static_cast<std::size_t>(per_frame * bitrate / rate + padding);
}

}  // namespace

bool may_be_mpeg(const unsigned char* bytes, std::size_t size)
{
    // Three frames in a row, each where the one before ends: raw PCM does
    // not line up so.
    std::size_t at = 0;
    for (int frame = 0; frame < 3; ++frame) {
        // Only the third header has to be present, not its frame's body: with 417-byte frames, 838
        // bytes are enough.
        if (at + 4 > size) return false;
        const std::size_t length = mpeg_frame_bytes(bytes + at);
        if (length < 4) return false;
        at += length;
    }
    return true;
}

std::optional<std::string> not_audio(const unsigned char* bytes, std::size_t size)
{
    struct Kind {
        std::size_t at;
        std::string_view magic;
        const char* name;
    };
    // The program entry's literal is split because E is a hex digit and would join the \x7F
    // escape.
    static constexpr Kind KINDS[] = {
        {4, "ftyp", "an MP4 or M4A file"},   {0, "wvpk", "a WavPack file"},  {0, "MAC ", "a Monkey's Audio file"},
        {0, "\x89PNG", "a PNG image"},       {0, "\xFF\xD8\xFF", "a JPEG image"}, {0, "PK\x03\x04", "a ZIP archive"},
        {0, "\x1F\x8B", "a gzip file"},      {0, "\x7F" "ELF", "a program"},     {0, "%PDF", "a PDF document"},
    };
    for (const Kind& kind : KINDS) {
        if (size >= kind.at + kind.magic.size() && std::memcmp(bytes + kind.at, kind.magic.data(), kind.magic.size()) == 0) {
            return kind.name;
        }
    }
    return std::nullopt;
}

bool looks_like_text(const unsigned char* bytes, std::size_t size)
{
    // Empty input is not text, though all_of would hold for it.
    return size > 0 && std::all_of(bytes, bytes + size, [](unsigned char byte) {
        return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r';
    });
}

long read_when_ready(int fd, void* to, std::size_t count, bool waits, const std::function<bool()>& stopped, int& error)
{
    while (true) {
        // Checked again after every timeout or interruption. A stop, the end and an error all
        // return 0, and `error` is written only on failure, so the caller must clear it
        // beforehand.
        if (stopped()) return 0;
        if (waits) {
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            // Other poll failures fall through to read, which reports its own errno.
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        }
        const ssize_t got = ::read(fd, to, count);
        if (got >= 0) return got;
        if (errno == EINTR || errno == EAGAIN) continue;
        error = errno;
        return 0;
    }
}

std::string input_name(const std::string& path)
{
    return path == "-" ? "standard input" : escape_bytes(path);
}

bool is_recording(const std::string& path)
{
    struct stat status {};
    // Standard input redirected from a regular file counts as a recording; a pipe or terminal does
    // not, nor does a path that stat cannot find.
    const int found = path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
    return found == 0 && S_ISREG(status.st_mode);
}

AudioRead cannot_read(const std::string& path, const std::string& why)
{
    return {AudioProblem::CannotRead, "cannot read " + input_name(path) + ": " + why};
}


}  // namespace skedtone::audio
