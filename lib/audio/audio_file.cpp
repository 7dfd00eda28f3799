#include "audio/audio_file.hpp"

#include "audio/memory_file.hpp"
#include "dsp/resample.hpp"

#include "mode/mode.hpp"
#include "synth/pcm.hpp"
#include "display/display.hpp"

#include <sndfile.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
        const std::size_t wanted = std::min(sizeof block, limit + 1 - bytes.size());
        const std::size_t got = std::fread(block, 1, wanted, file);
        bytes.insert(bytes.end(), block, block + got);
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
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    return samples;
}

}  // namespace

PcmRead read_pcm_samples(std::FILE* file, std::size_t max_samples, std::vector<std::int16_t>& samples)
{
    std::vector<unsigned char> bytes;
    if (!read_bounded(file, 2 * max_samples, bytes)) return PcmRead::ReadFailed;
    if (bytes.size() > 2 * max_samples) return PcmRead::TooLong;
    if (bytes.size() % 2 != 0) return PcmRead::OddLength;
    samples = pcm_of(bytes);
    return PcmRead::Complete;
}

namespace {



// 48000 Hz to 12000 Hz.
AudioRead decimate(std::vector<float>& samples)
{
    std::vector<float> out;
    std::string error;
    if (resample_to_receive_rate(samples, SAMPLE_RATE, out, error) != ResampleResult::Ok) {
        return {AudioProblem::CannotRead, "cannot resample: " + error};
    }
    samples = std::move(out);
    return {};
}

AudioRead too_long(const std::string& path, double max_seconds)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s is longer than one receive period (%g s)", input_name(path).c_str(), max_seconds);
    return {AudioProblem::NoPeriod, text};
}


AudioRead no_period(std::string why)
{
    return {AudioProblem::NoPeriod, std::move(why)};
}

AudioRead no_samples(const std::string& path)
{
    return no_period(input_name(path) + " holds no samples");
}


// Reads the whole input, but never more than `limit` bytes and one.
AudioRead read_bytes(const std::string& path, std::size_t limit, std::vector<unsigned char>& bytes)
{
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) return cannot_read(path, std::strerror(errno));
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        if (file != stdin) std::fclose(file);
        return cannot_read(path, "it is a directory");
    }
    const bool failed = !read_bounded(file, limit, bytes);
    const int error_number = errno;
    if (file != stdin) std::fclose(file);
    if (failed) return cannot_read(path, std::strerror(error_number));
    return {};
}

AudioRead read_sndfile(const std::string& path, std::vector<unsigned char>& bytes, double max_seconds,
                       std::vector<float>& samples)
{
    MemoryFile memory{&bytes};
    SF_INFO info{};
    SNDFILE* file = open_memory_file(memory, SFM_READ, info);
    if (file == nullptr) return no_period(input_name(path) + " is no audio file libsndfile can read: " + sf_strerror(nullptr));
    AudioRead error;
    if (info.channels != 1) {
        error = no_period(input_name(path) + " has " + std::to_string(info.channels) + " channels; the decoder reads mono");
    } else if (info.samplerate != RECEIVE_RATE && info.samplerate != SAMPLE_RATE) {
        error = no_period(input_name(path) + " is sampled at " + std::to_string(info.samplerate) +
                          " Hz; the decoder reads 12000 or 48000 Hz");
    } else {
        const auto limit = static_cast<std::size_t>(std::llround(max_seconds * info.samplerate));
        constexpr std::size_t BLOCK = 4096;
        std::vector<float> block(BLOCK);
        while (true) {
            const sf_count_t got = sf_read_float(file, block.data(), static_cast<sf_count_t>(BLOCK));
            if (got <= 0) break;
            // Samples of a float file, or of an MPEG decoder fed a corrupt
            // frame, may be anything: full scale is -1 to 1, as a 16-bit
            // file's would be clipped to, and what is no number is silence.
            for (sf_count_t i = 0; i < got; ++i) {
                const float x = block[static_cast<std::size_t>(i)];
                samples.push_back(std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f);
            }
            if (samples.size() > limit) {
                error = too_long(path, max_seconds);
                break;
            }
        }
        if (error.problem == AudioProblem::None && samples.empty()) error = no_samples(path);
        if (error.problem == AudioProblem::None && info.samplerate == SAMPLE_RATE) error = decimate(samples);
    }
    sf_close(file);
    return error;
}

}  // namespace

bool has_audio_header(const unsigned char* bytes, std::size_t size)
{
    // WAV (and RIFX, RF64, Wave64), FLAC, Ogg, AIFF, AU, CAF, NIST SPHERE,
    // AVR, PVF, and MP3 behind an ID3 tag.
    static const char* const MAGIC[] = {"RIFF", "RIFX", "RF64", "riff", "fLaC", "OggS", "FORM",
                                        ".snd", "caff", "NIST", "2BIT", "PVF1", "ID3"};
    return std::any_of(std::begin(MAGIC), std::end(MAGIC), [&](const char* magic) {
        const std::size_t length = std::strlen(magic);
        return size >= length && std::memcmp(bytes, magic, length) == 0;
    });
}

namespace {

// The length in bytes of the MPEG audio frame whose header `bytes` begins
// with; 0 if it is none.
std::size_t mpeg_frame_bytes(const unsigned char* bytes)
{
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return 0;
    const int version = (bytes[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    const int layer = 4 - ((bytes[1] >> 1) & 3);
    const int bitrate_index = bytes[2] >> 4;
    const int rate_index = (bytes[2] >> 2) & 3;
    const int padding = (bytes[2] >> 1) & 1;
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
    return static_cast<std::size_t>(per_frame * bitrate / rate + padding);
}

}  // namespace

bool may_be_mpeg(const unsigned char* bytes, std::size_t size)
{
    // Three frames in a row, each where the one before ends: raw PCM does
    // not line up so.
    std::size_t at = 0;
    for (int frame = 0; frame < 3; ++frame) {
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
    return size > 0 && std::all_of(bytes, bytes + size, [](unsigned char byte) {
        return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r';
    });
}

long read_when_ready(int fd, void* to, std::size_t count, bool waits, const std::function<bool()>& stopped, int& error)
{
    while (true) {
        if (stopped()) return 0;
        if (waits) {
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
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
    const int found = path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
    return found == 0 && S_ISREG(status.st_mode);
}

AudioRead cannot_read(const std::string& path, const std::string& why)
{
    return {AudioProblem::CannotRead, "cannot read " + input_name(path) + ": " + why};
}

AudioRead read_receive_audio(const std::string& path, bool raw, double max_seconds, std::vector<float>& samples)
{
    samples.clear();
    // Raw PCM is one period of 16-bit samples at 48000 Hz. An audio file may
    // hold the period in samples of up to 8 bytes (64-bit floats) at 48000
    // Hz, behind up to 64 KiB of header and metadata: reading stops past
    // that, and a file cut there is refused, never decoded in part.
    const auto raw_limit = static_cast<std::size_t>(2.0 * SAMPLE_RATE * max_seconds);
    const auto file_limit = static_cast<std::size_t>(8.0 * SAMPLE_RATE * max_seconds) + 65536;
    std::vector<unsigned char> bytes;
    AudioRead result = read_bytes(path, raw ? raw_limit : file_limit, bytes);
    if (result.problem != AudioProblem::None) return result;
    const bool as_file = !raw && (has_audio_header(bytes.data(), bytes.size()) || may_be_mpeg(bytes.data(), bytes.size()));
    const std::optional<std::string> other = raw || as_file ? std::nullopt : not_audio(bytes.data(), bytes.size());
    if (as_file) {
        result = bytes.size() > file_limit ? too_long(path, max_seconds) : read_sndfile(path, bytes, max_seconds, samples);
    } else if (other) {
        result = no_period(input_name(path) + " is " + *other + ", not audio libsndfile reads");
    } else if (bytes.empty()) {
        result = no_samples(path);
    } else if (!raw && looks_like_text(bytes.data(), bytes.size())) {
        result = no_period(input_name(path) + " holds text, not audio");
    } else if (bytes.size() > raw_limit) {
        result = too_long(path, max_seconds);
    } else if (bytes.size() % 2 != 0) {
        result = no_period(input_name(path) + " has an odd number of bytes: it is neither an audio file nor 16-bit PCM");
    } else {
        for (const std::int16_t value : pcm_of(bytes)) samples.push_back(static_cast<float>(value) / PCM_READ_SCALE);
        result = decimate(samples);
    }
    if (result.problem != AudioProblem::None) samples.clear();
    return result;
}

}  // namespace skedtone::audio
