#include "audio/audio_stream.hpp"

#include "display/display.hpp"
#include "dsp/resample.hpp"
#include "mode/mode.hpp"
#include "synth/pcm.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

namespace skedtone::audio {

namespace {

constexpr std::size_t PEEK_BYTES = 4096;


// The input's bytes: a file, a pipe or a device. Libsndfile reads a file, or
// a stream it takes in order, through it; a stream keeps the bytes read
// ahead to recognise it.
struct Source {
    int fd = -1;
    bool owned = false;
    bool seekable = false;
    const std::atomic<bool>* stop = nullptr;
    std::atomic<bool> closing = false;  // the reader is gone: stop waiting
    std::vector<unsigned char> ahead;  // a stream's first bytes, read to recognise it; given again as its start
    sf_count_t position = 0;
    std::atomic<int> error = 0;  // errno of a failed read

    ~Source()
    {
        if (owned && fd >= 0) ::close(fd);
    }

    bool stopped() const { return closing || (stop != nullptr && stop->load()); }

    // Up to `count` bytes from the file itself; 0 at its end, on an error, or
    // once stopped. A stream that may be stopped is waited on a tenth of a
    // second at a time, so that a stop is seen whichever thread took the
    // signal.
    sf_count_t read_file(void* to, sf_count_t count)
    {
        int failed = 0;
        const long got = read_when_ready(fd, to, static_cast<std::size_t>(count), !seekable, [this] { return stopped(); }, failed);
        if (failed != 0) error = failed;
        return got;
    }

    // Up to `count` bytes as libsndfile reads a file: short only at its end.
    // A stream gives the bytes it read ahead first, as its start.
    sf_count_t read(void* to, sf_count_t count)
    {
        auto* bytes = static_cast<unsigned char*>(to);
        sf_count_t done = 0;
        if (!seekable && position < static_cast<sf_count_t>(ahead.size())) {
            done = std::min<sf_count_t>(count, static_cast<sf_count_t>(ahead.size()) - position);
            std::memcpy(bytes, ahead.data() + position, static_cast<std::size_t>(done));
        }
        while (done < count) {
            const sf_count_t got = read_file(bytes + done, count - done);
            if (got == 0) break;
            done += got;
        }
        position += done;
        return done;
    }

    // Whatever the input has now, up to `count` bytes, waiting only for the
    // first: what a live stream delivers as it comes. The bytes read ahead
    // come first.
    sf_count_t read_some(void* to, sf_count_t count)
    {
        const auto left_ahead = static_cast<sf_count_t>(ahead.size()) - position;
        if (!seekable && left_ahead > 0) return read(to, std::min(count, left_ahead));
        const sf_count_t got = read_file(to, count);
        position += got;
        return got;
    }

    // A stream goes back only within what it read ahead, and forward by
    // reading.
    sf_count_t seek(sf_count_t offset, int whence)
    {
        if (seekable) {
            const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
            if (at < 0) return -1;
            position = at;
            return position;
        }
        const sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position + offset : -1;
        if (target < 0 || (target < position && target > static_cast<sf_count_t>(ahead.size()))) return -1;
        if (target <= position) {
            position = target;
            return position;
        }
        unsigned char skip[4096];
        while (position < target) {
            if (read(skip, std::min<sf_count_t>(sizeof skip, target - position)) == 0) return -1;
        }
        return position;
    }

    // A stream's length is unknown: as long as it may be.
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

AudioRead no_period(std::string why)
{
    return {AudioProblem::NoPeriod, std::move(why)};
}

}  // namespace

struct AudioStream::State {
    std::string path;
    Source source;
    // A stream with an audio header goes to libsndfile through a pipe of
    // our own, so that libsndfile reads it as the stream it is (it never
    // seeks a pipe) and still sees the bytes read ahead to recognise it.
    std::thread pump;
    SNDFILE* file = nullptr;  // null for raw PCM
    std::unique_ptr<StreamResampler> resampler;
    bool flushed = false;
    int rate = SAMPLE_RATE;
    int channels = 1;
    int channel = 1;
    RawFormat format = RawFormat::S16LE;
    std::optional<UtcMicros> origination;
    double seconds_missing = 0.0;
    std::uint64_t frames_read = 0;
    std::vector<unsigned char> partial;  // raw bytes short of a whole sample
    std::vector<float> frames;

    ~State()
    {
        source.closing = true;
        if (file != nullptr) sf_close(file);
        if (pump.joinable()) pump.join();
    }

    // Starts the pump: the bytes read ahead, then the rest of the stream,
    // into a new pipe, whose reading end it returns (-1 on failure).
    int start_pump()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
        pump = std::thread([this, to = ends[1]] {
            const auto write_all = [&](const unsigned char* bytes, std::size_t count) {
                while (count > 0) {
                    const ssize_t put = ::write(to, bytes, count);
                    if (put < 0 && errno == EINTR) continue;
                    if (put <= 0) return false;  // the reader is gone
                    bytes += put;
                    count -= static_cast<std::size_t>(put);
                }
                return true;
            };
            unsigned char block[65536];
            bool open = write_all(source.ahead.data(), source.ahead.size());
            while (open) {
                const sf_count_t got = source.read_file(block, sizeof block);
                open = got > 0 && write_all(block, static_cast<std::size_t>(got));
            }
            ::close(to);
        });
        return ends[0];
    }

    std::size_t sample_bytes() const { return format == RawFormat::S16LE ? 2 : 4; }

    // The next block of one channel at the input's rate; false at the end.
    // A sample that is not a number, or infinite (a float file or stream
    // may hold them), is taken as silence: the decoder's arithmetic is for
    // sound.
    bool read_input(std::vector<float>& out, AudioRead& problem)
    {
        const bool more = read_block(out, problem);
        frames_read += out.size();
        for (float& sample : out) {
            if (!std::isfinite(sample)) sample = 0.0f;
        }
        return more;
    }

    bool read_block(std::vector<float>& out, AudioRead& problem)
    {
        out.clear();
        const auto block = static_cast<std::size_t>(std::max(rate / 10, 1));
        if (file != nullptr) {
            frames.resize(block * static_cast<std::size_t>(channels));
            const sf_count_t got = sf_readf_float(file, frames.data(), static_cast<sf_count_t>(block));
            for (sf_count_t i = 0; i < got; ++i) {
                out.push_back(frames[static_cast<std::size_t>(i * channels + channel - 1)]);
            }
            if (got <= 0 && source.error != 0) problem = cannot_read(path, std::strerror(source.error));
            return got > 0;
        }
        const std::size_t width = sample_bytes();
        // A read may bring only part of a sample (a pipe gives what its
        // writer wrote): reading goes on until a whole sample is had, so
        // that an empty block means the end.
        std::vector<unsigned char> bytes(partial);
        while (bytes.size() < width) {
            const std::size_t had = bytes.size();
            bytes.resize(block * width);
            const sf_count_t got = source.read_some(bytes.data() + had, static_cast<sf_count_t>(bytes.size() - had));
            bytes.resize(had + static_cast<std::size_t>(got));
            if (got > 0) continue;
            if (source.error != 0) {
                problem = cannot_read(path, std::strerror(source.error));
            } else if (!bytes.empty()) {
                problem = no_period(input_name(path) + " ends in part of a sample: it is not whole " +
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

std::optional<RawFormat> raw_format_of(std::string_view name)
{
    if (name == "s16le") return RawFormat::S16LE;
    if (name == "f32le") return RawFormat::F32LE;
    return std::nullopt;
}

AudioStream::AudioStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioStream::~AudioStream() = default;

std::uint64_t AudioStream::frames_read() const
{
    return state_->frames_read;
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

double AudioStream::seconds_missing() const
{
    return state_->seconds_missing;
}

namespace {

std::uint32_t little_endian_32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The bytes a RIFF WAVE file's data chunk says it holds past what the file
// holds, found by walking its chunks from the start of `fd`; 0 where it
// holds them all, is no RIFF WAVE file, or leaves its length open (near
// 4 GiB, as writers into a pipe put it).
std::uint64_t wav_bytes_missing(int fd, std::uint64_t file_size)
{
    unsigned char header[12];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return 0;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return 0;
    std::uint64_t at = 12;
    for (int chunks = 0; chunks < 64 && at + 8 <= file_size; ++chunks) {
        unsigned char chunk[8];
        if (::pread(fd, chunk, sizeof chunk, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof chunk)) return 0;
        const std::uint32_t size = little_endian_32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (size >= 0x7FFF0000u) return 0;
            const std::uint64_t held = file_size - (at + 8);
            return size > held ? size - held : 0;
        }
        at += 8 + size + (size & 1);
    }
    return 0;
}

// The recording's start from a WAV's broadcast extension, in UTC.
std::optional<UtcMicros> origination_of(SNDFILE* file)
{
    SF_BROADCAST_INFO bext{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) != SF_TRUE) return std::nullopt;
    // Fixed-width fields, "yyyy-mm-dd" and "hh:mm:ss", with no room for a
    // terminating NUL.
    const std::string date(bext.origination_date, sizeof bext.origination_date);
    const std::string time(bext.origination_time, sizeof bext.origination_time);
    int year, month, day, hour, minute, second;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3) return std::nullopt;
    if (std::sscanf(time.c_str(), "%2d:%2d:%2d", &hour, &minute, &second) != 3) return std::nullopt;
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
        if (source.fd < 0) return cannot_read(path, std::strerror(errno));
    }
    struct stat status;
    if (::fstat(source.fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        return cannot_read(path, "it is a directory");
    }
    source.seekable = S_ISREG(status.st_mode) && ::lseek(source.fd, 0, SEEK_CUR) >= 0;
    const off_t begin = source.seekable ? ::lseek(source.fd, 0, SEEK_CUR) : 0;

    // The first bytes tell an audio file from raw PCM and from text.
    unsigned char peek[PEEK_BYTES];
    const sf_count_t peeked = source.read(peek, sizeof peek);
    if (source.error != 0) return cannot_read(path, std::strerror(source.error));
    if (source.seekable) {
        if (source.seek(begin, SEEK_SET) < 0) return cannot_read(path, std::strerror(errno));
    } else {
        source.ahead.assign(peek, peek + peeked);
    }
    source.position = 0;
    const auto size = static_cast<std::size_t>(peeked);

    const bool mpeg = !settings.raw && ((size >= 3 && std::memcmp(peek, "ID3", 3) == 0) || may_be_mpeg(peek, size));
    if (mpeg && !source.seekable) {
        // libsndfile's MP3 reading of a pipe reads past its own buffer.
        return no_period(input_name(path) + " is MP3, which is read from a file only: give its name, or convert it to "
                         "WAV or FLAC");
    }
    if (!settings.raw && (has_audio_header(peek, size) || mpeg)) {
        SF_INFO info{};
        // FLAC's decoder reads in order and takes a stream as it comes;
        // libsndfile's own reading of a pipe loses its sync.
        const bool in_order = std::memcmp(peek, "fLaC", 4) == 0;
        if (source.seekable || in_order) {
            state->file = sf_open_virtual(&source_io, SFM_READ, &info, &source);
        } else {
            const int piped = state->start_pump();
            if (piped < 0) return cannot_read(path, std::strerror(errno));
            state->file = sf_open_fd(piped, SFM_READ, &info, SF_TRUE);
            if (state->file == nullptr) ::close(piped);
        }
        if (state->file == nullptr) {
            return no_period(input_name(path) + " is no audio file libsndfile can read: " + sf_strerror(nullptr));
        }
        state->rate = info.samplerate;
        state->channels = info.channels;
        state->origination = origination_of(state->file);
        if (source.seekable && begin == 0 && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            const int sample_bytes = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 ? 1
                                     : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 3
                                     : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 2
                                     : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE ? 8
                                                                                             : 4;
            const std::uint64_t missing = wav_bytes_missing(source.fd, static_cast<std::uint64_t>(status.st_size));
            state->seconds_missing =
                static_cast<double>(missing) / (static_cast<double>(sample_bytes) * info.channels * info.samplerate);
        }
    }
    if (state->file == nullptr) {
        if (size == 0) return no_period(input_name(path) + " holds no samples");
        if (!settings.raw) {
            if (const std::optional<std::string> other = not_audio(peek, size)) {
                return no_period(input_name(path) + " is " + *other + ", not audio libsndfile reads");
            }
            if (looks_like_text(peek, size)) return no_period(input_name(path) + " holds text, not audio");
        }
        state->format = settings.format;
        state->rate = settings.rate != 0 ? settings.rate : SAMPLE_RATE;
        if (source.seekable && (status.st_size - begin) % static_cast<off_t>(state->sample_bytes()) != 0) {
            return no_period(input_name(path) + " has a number of bytes that is no whole number of samples: it is neither an "
                             "audio file nor " + (state->format == RawFormat::S16LE ? "16-bit" : "32-bit float") + " PCM");
        }
    }
    if (state->rate < MIN_STREAM_RATE || state->rate > MAX_STREAM_RATE) {
        return no_period(input_name(path) + " is sampled at " + std::to_string(state->rate) + " Hz; the decoder reads " +
                         std::to_string(MIN_STREAM_RATE) + " to " + std::to_string(MAX_STREAM_RATE) + " Hz");
    }
    state->channel = settings.channel == 0 ? 1 : settings.channel;
    if (state->channel > state->channels) {
        return no_period(input_name(path) + " has " + std::to_string(state->channels) + (state->channels == 1 ? " channel" : " channels") +
                         "; there is no channel " + std::to_string(state->channel));
    }
    std::string error;
    if (StreamResampler::open(state->rate, state->resampler, error) != ResampleResult::Ok) {
        return {AudioProblem::CannotRead, "cannot resample: " + error};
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
    std::string error;
    // Until the resampler gives something, or has given all it held back.
    while (samples.empty() && !s.flushed) {
        const bool more = s.read_input(input, problem);
        if (problem.problem != AudioProblem::None) return problem;
        const ResampleResult resampled = more ? s.resampler->push(input, samples, error) : s.resampler->flush(samples, error);
        if (resampled != ResampleResult::Ok) return {AudioProblem::CannotRead, "cannot resample: " + error};
        if (!more && samples.empty()) s.flushed = true;
    }
    return {};
}

int AudioStream::rate() const
{
    return state_->rate;
}

AudioRead read_receive_audio(const std::string& path, bool raw, double max_seconds, std::vector<float>& samples)
{
    samples.clear();
    StreamSettings settings;
    settings.raw = raw;
    settings.rate = raw ? SAMPLE_RATE : 0;
    std::unique_ptr<AudioStream> stream;
    AudioRead read = AudioStream::open(path, settings, stream);
    if (read.problem != AudioProblem::None) return read;
    // Reading stops a block past the period: longer input is refused,
    // never decoded in part.
    const auto limit = static_cast<std::uint64_t>(std::llround(max_seconds * stream->rate()));
    std::vector<float> block;
    while (read.problem == AudioProblem::None) {
        read = stream->read(block);
        if (block.empty()) break;
        // A float file's samples may be anything: full scale is -1 to 1, as
        // a 16-bit file's would be clipped to.
        for (const float sample : block) samples.push_back(std::clamp(sample, -1.0f, 1.0f));
        if (stream->frames_read() > limit) {
            char text[200];
            std::snprintf(text, sizeof text, "%s is longer than one receive period (%g s)", input_name(path).c_str(),
                          max_seconds);
            read = no_period(text);
        }
    }
    if (read.problem == AudioProblem::None && stream->frames_read() == 0) read = no_period(input_name(path) + " holds no samples");
    if (read.problem != AudioProblem::None) samples.clear();
    return read;
}

}  // namespace skedtone::audio
