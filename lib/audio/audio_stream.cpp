#include "audio/audio_stream.hpp"

#include "display/display.hpp"
#include "mode/mode.hpp"
#include "synth/pcm.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

namespace skedtone::audio {

namespace {

constexpr std::size_t PEEK_BYTES = 4096;
// Bytes of a stream kept from its start, so that libsndfile may go back
// within its header.
constexpr std::size_t HEADER_ZONE = 1 << 16;

std::string named(const std::string& path)
{
    return path == "-" ? "standard input" : escape_bytes(path);
}

// The input's bytes: a file, a pipe or a device, with what was read ahead of
// libsndfile kept for it.
struct Source {
    int fd = -1;
    bool owned = false;
    bool seekable = false;
    const volatile std::sig_atomic_t* stop = nullptr;
    std::vector<unsigned char> kept;  // the stream's first bytes (not seekable)
    sf_count_t position = 0;
    int error = 0;  // errno of a failed read

    ~Source()
    {
        if (owned && fd >= 0) ::close(fd);
    }

    // Up to `count` bytes from the file itself; 0 at its end or on an error.
    sf_count_t read_file(void* to, sf_count_t count)
    {
        while (true) {
            const ssize_t got = ::read(fd, to, static_cast<std::size_t>(count));
            if (got >= 0) return got;
            if (errno == EINTR && !(stop != nullptr && *stop)) continue;
            if (errno != EINTR) error = errno;
            return 0;
        }
    }

    // As many of `count` bytes as the input holds, short only at its end.
    sf_count_t read(void* to, sf_count_t count)
    {
        auto* bytes = static_cast<unsigned char*>(to);
        sf_count_t done = 0;
        if (!seekable && position < static_cast<sf_count_t>(kept.size())) {
            done = std::min<sf_count_t>(count, static_cast<sf_count_t>(kept.size()) - position);
            std::memcpy(bytes, kept.data() + position, static_cast<std::size_t>(done));
        }
        while (done < count) {
            const sf_count_t got = read_file(bytes + done, count - done);
            if (got == 0) break;
            if (!seekable && position + done < static_cast<sf_count_t>(HEADER_ZONE)) {
                const auto keep = std::min<sf_count_t>(got, static_cast<sf_count_t>(HEADER_ZONE) - position - done);
                if (position + done == static_cast<sf_count_t>(kept.size())) {
                    kept.insert(kept.end(), bytes + done, bytes + done + keep);
                }
            }
            done += got;
        }
        position += done;
        return done;
    }

    // Whatever the input has now, up to `count` bytes, waiting only for the
    // first: what a live stream delivers as it comes.
    sf_count_t read_some(void* to, sf_count_t count)
    {
        if (!seekable && position < static_cast<sf_count_t>(kept.size())) return read(to, count);
        const sf_count_t got = read_file(to, count);
        position += got;
        return got;
    }

    sf_count_t seek(sf_count_t offset, int whence)
    {
        sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position + offset : -1;
        if (seekable) {
            const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
            if (at < 0) return -1;
            position = at;
            return position;
        }
        // A stream goes back only within what it kept, and forward by reading.
        if (target < 0) return -1;
        if (target <= static_cast<sf_count_t>(kept.size())) {
            position = target;
            return position;
        }
        if (position < static_cast<sf_count_t>(kept.size())) position = static_cast<sf_count_t>(kept.size());
        unsigned char skip[4096];
        while (position < target) {
            const sf_count_t got = read(skip, std::min<sf_count_t>(sizeof skip, target - position));
            if (got == 0) return -1;
        }
        return position;
    }

    sf_count_t length() const
    {
        struct stat status;
        if (seekable && ::fstat(fd, &status) == 0) return status.st_size;
        return std::numeric_limits<sf_count_t>::max() / 2;
    }
};

Source& source_of(void* user)
{
    return *static_cast<Source*>(user);
}

SF_VIRTUAL_IO source_io{
    [](void* user) { return source_of(user).length(); },
    [](sf_count_t offset, int whence, void* user) { return source_of(user).seek(offset, whence); },
    [](void* to, sf_count_t count, void* user) { return source_of(user).read(to, count); },
    [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [](void* user) { return source_of(user).position; },
};

bool has_audio_header(const unsigned char* bytes, std::size_t size)
{
    static const char* const MAGIC[] = {"RIFF", "RIFX", "RF64", "fLaC", "OggS", "FORM", ".snd"};
    return size >= 4 && std::any_of(std::begin(MAGIC), std::end(MAGIC),
                                    [&](const char* magic) { return std::memcmp(bytes, magic, 4) == 0; });
}

bool looks_like_text(const unsigned char* bytes, std::size_t size)
{
    return size > 0 && std::all_of(bytes, bytes + size, [](unsigned char byte) {
        return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r';
    });
}

AudioRead no_period(std::string why)
{
    return {AudioProblem::NoPeriod, std::move(why)};
}

}  // namespace

struct AudioStream::State {
    std::string path;
    Source source;
    SNDFILE* file = nullptr;  // null for raw PCM
    soxr_t resampler = nullptr;
    bool flushed = false;
    int rate = SAMPLE_RATE;
    int channels = 1;
    int channel = 1;
    RawFormat format = RawFormat::S16LE;
    std::optional<UtcMicros> origination;
    std::vector<unsigned char> partial;  // raw bytes short of a whole sample
    std::vector<float> frames;
    std::vector<float> resampled;

    ~State()
    {
        if (file != nullptr) sf_close(file);
        if (resampler != nullptr) soxr_delete(resampler);
    }

    std::size_t sample_bytes() const { return format == RawFormat::S16LE ? 2 : 4; }

    // The next block of one channel at the input's rate; false at the end.
    bool read_input(std::vector<float>& out, AudioRead& problem)
    {
        out.clear();
        const auto block = static_cast<std::size_t>(std::max(rate / 10, 1));
        if (file != nullptr) {
            frames.resize(block * static_cast<std::size_t>(channels));
            const sf_count_t got = sf_readf_float(file, frames.data(), static_cast<sf_count_t>(block));
            for (sf_count_t i = 0; i < got; ++i) {
                out.push_back(frames[static_cast<std::size_t>(i * channels + channel - 1)]);
            }
            if (got <= 0 && source.error != 0) problem = {AudioProblem::CannotRead, "cannot read " + named(path) + ": " + std::strerror(source.error)};
            return got > 0;
        }
        const std::size_t width = sample_bytes();
        std::vector<unsigned char> bytes(partial);
        const std::size_t had = bytes.size();
        bytes.resize(block * width);
        const sf_count_t got = source.read_some(bytes.data() + had, static_cast<sf_count_t>(bytes.size() - had));
        bytes.resize(had + static_cast<std::size_t>(got));
        if (got == 0) {
            if (source.error != 0) {
                problem = {AudioProblem::CannotRead, "cannot read " + named(path) + ": " + std::strerror(source.error)};
            } else if (!bytes.empty()) {
                problem = no_period(named(path) + " ends in part of a sample: it is not whole " +
                                    (format == RawFormat::S16LE ? "16-bit" : "32-bit float") + " PCM");
            }
            return false;
        }
        const std::size_t whole = bytes.size() / width * width;
        partial.assign(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end());
        for (std::size_t i = 0; i < whole; i += width) {
            if (format == RawFormat::S16LE) {
                const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
                out.push_back(static_cast<float>(value) / PCM_READ_SCALE);
            } else {
                const std::uint32_t bits = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                           (static_cast<std::uint32_t>(bytes[i + 3]) << 24);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                out.push_back(value);
            }
        }
        return true;
    }
};

AudioStream::AudioStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioStream::~AudioStream() = default;

int AudioStream::rate() const
{
    return state_->rate;
}

int AudioStream::channels() const
{
    return state_->channels;
}

int AudioStream::channel() const
{
    return state_->channel;
}

std::optional<UtcMicros> AudioStream::origination() const
{
    return state_->origination;
}

namespace {

// The recording's start from a WAV's broadcast extension, in UTC.
std::optional<UtcMicros> origination_of(SNDFILE* file)
{
    SF_BROADCAST_INFO bext{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) != SF_TRUE) return std::nullopt;
    int year, month, day, hour, minute, second;
    if (std::sscanf(bext.origination_date, "%4d-%2d-%2d", &year, &month, &day) != 3) return std::nullopt;
    if (std::sscanf(bext.origination_time, "%2d:%2d:%2d", &hour, &minute, &second) != 3) return std::nullopt;
    return utc_of(year, month, day, hour, minute, second);
}

}  // namespace

AudioRead AudioStream::open(const std::string& path, const StreamSettings& settings, std::unique_ptr<AudioStream>& stream)
{
    auto state = std::make_unique<State>();
    state->path = path;
    Source& source = state->source;
    source.stop = settings.stop;
    if (path == "-") {
        source.fd = STDIN_FILENO;
    } else {
        source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        source.owned = true;
        if (source.fd < 0) return {AudioProblem::CannotRead, "cannot read " + named(path) + ": " + std::strerror(errno)};
    }
    struct stat status;
    if (::fstat(source.fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        return {AudioProblem::CannotRead, "cannot read " + named(path) + ": it is a directory"};
    }
    source.seekable = S_ISREG(status.st_mode) && ::lseek(source.fd, 0, SEEK_CUR) >= 0;
    const off_t begin = source.seekable ? ::lseek(source.fd, 0, SEEK_CUR) : 0;

    // The first bytes tell an audio file from raw PCM and from text.
    unsigned char peek[PEEK_BYTES];
    const sf_count_t peeked = source.read(peek, sizeof peek);
    if (source.error != 0) return {AudioProblem::CannotRead, "cannot read " + named(path) + ": " + std::strerror(source.error)};
    if (source.seekable) source.seek(begin, SEEK_SET);
    source.position = 0;
    const auto size = static_cast<std::size_t>(peeked);

    if (!settings.raw && has_audio_header(peek, size)) {
        SF_INFO info{};
        state->file = sf_open_virtual(&source_io, SFM_READ, &info, &source);
        if (state->file == nullptr) {
            return no_period(named(path) + " is no audio file libsndfile can read: " + sf_strerror(nullptr));
        }
        state->rate = info.samplerate;
        state->channels = info.channels;
        state->origination = origination_of(state->file);
    } else {
        if (size == 0) return no_period(named(path) + " holds no samples");
        if (!settings.raw && looks_like_text(peek, size)) return no_period(named(path) + " holds text, not audio");
        state->format = settings.format;
        state->rate = settings.rate != 0 ? settings.rate : SAMPLE_RATE;
        if (source.seekable && (status.st_size - begin) % static_cast<off_t>(state->sample_bytes()) != 0) {
            return no_period(named(path) + " has a number of bytes that is no whole number of samples: it is neither an "
                             "audio file nor " + (state->format == RawFormat::S16LE ? "16-bit" : "32-bit float") + " PCM");
        }
    }
    if (state->rate < MIN_STREAM_RATE || state->rate > MAX_STREAM_RATE) {
        return no_period(named(path) + " is sampled at " + std::to_string(state->rate) + " Hz; the decoder reads " +
                         std::to_string(MIN_STREAM_RATE) + " to " + std::to_string(MAX_STREAM_RATE) + " Hz");
    }
    state->channel = settings.channel == 0 ? 1 : settings.channel;
    if (state->channel > state->channels) {
        return no_period(named(path) + " has " + std::to_string(state->channels) + (state->channels == 1 ? " channel" : " channels") +
                         "; there is no channel " + std::to_string(state->channel));
    }
    if (state->rate != RECEIVE_RATE) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        state->resampler = soxr_create(state->rate, RECEIVE_RATE, 1, &error, &io, &quality, nullptr);
        if (error != nullptr) return {AudioProblem::CannotRead, std::string("cannot resample: ") + error};
    }
    stream.reset(new AudioStream(std::move(state)));
    return {};
}

AudioRead AudioStream::read(std::vector<float>& samples)
{
    State& s = *state_;
    samples.clear();
    AudioRead problem;
    std::vector<float> input;
    while (samples.empty()) {
        const bool more = s.read_input(input, problem);
        if (problem.problem != AudioProblem::None) return problem;
        if (s.resampler == nullptr) {
            samples = std::move(input);
            return {};
        }
        if (!more && s.flushed) return {};
        // The resampler's output for this input, and all it holds back once
        // the input ends.
        const std::size_t room = input.size() * RECEIVE_RATE / static_cast<std::size_t>(s.rate) + 1024;
        s.resampled.resize(room);
        std::size_t used = 0;
        std::size_t written = 0;
        const soxr_error_t error = more ? soxr_process(s.resampler, input.data(), input.size(), &used,
                                                       s.resampled.data(), room, &written)
                                        : soxr_process(s.resampler, nullptr, 0, nullptr, s.resampled.data(), room, &written);
        if (error != nullptr) return {AudioProblem::CannotRead, std::string("cannot resample: ") + error};
        samples.assign(s.resampled.begin(), s.resampled.begin() + static_cast<std::ptrdiff_t>(written));
        if (!more) {
            if (written == 0) s.flushed = true;
            return {};
        }
    }
    return {};
}

}  // namespace skedtone::audio
