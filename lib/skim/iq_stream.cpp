/*
 * Opens an IQ input and hands it out in blocks of complex samples. A given raw format sends each
 * read through a byte buffer that carries an incomplete sample over to the next read; without one,
 * libsndfile reads the header and then float frames. Both ways share the descriptor, the stop
 * flag, the running count and the ended mark, and once that mark is set no more input is read.
 */
#include "skim/iq_stream.hpp"

#include "audio/audio_file.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace skedtone {

struct IqStream::State {
    std::string path;
    int fd = -1;
    // Stays false for standard input, which the destructor then leaves open.
    bool owned = false;
    bool seekable = false;
    const std::atomic<bool>* stop = nullptr;
    std::optional<IqFormat> format;
    SNDFILE* file = nullptr;
    double rate = 0.0;
    std::size_t block = 0;            // samples a read gives at most
    std::vector<unsigned char> bytes;  // raw bytes read, a partial sample last
    std::vector<float> frames;        // a sound file's interleaved frames
    std::uint64_t read_so_far = 0;
    bool ended = false;
    std::size_t partial = 0;  // bytes short of a whole sample at the end

    // The sound file is closed first because it works through fd. sf_open_fd was told, by its last
    // argument of 0, not to close the descriptor, so that falls to this object.
    ~State()
    {
        if (file != nullptr) sf_close(file);
        if (owned && fd >= 0) ::close(fd);
    }

    bool stopped() const { return stop != nullptr && stop->load(); }

    ssize_t read_some(unsigned char* to, std::size_t count, int& error)
    {
        return audio::read_when_ready(fd, to, count, !seekable, [this] { return stopped(); }, error);
    }
};

IqStream::IqStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
IqStream::~IqStream() = default;

double IqStream::rate() const
{
    return state_->rate;
}

std::uint64_t IqStream::samples_read() const
{
    return state_->read_so_far;
}

IqRead IqStream::open(const std::string& path, const IqStreamSettings& settings, std::unique_ptr<IqStream>& stream)
{
    // Cleared first, so that any failure below leaves the caller with null; the early returns also
    // destroy the state, which closes what was opened so far.
    stream.reset();
    auto state = std::make_unique<State>();
    State& s = *state;
    s.path = path;
    s.stop = settings.stop;
    s.format = settings.format;
    const std::string name = audio::input_name(path);
    if (path == "-") {
        s.fd = STDIN_FILENO;
    } else {
        s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (s.fd < 0) return {IqProblem::CannotRead, "cannot read " + name + ": " + std::strerror(errno)};
        s.owned = true;
    }
    struct stat status {};
    const bool known = ::fstat(s.fd, &status) == 0;
    if (known && S_ISDIR(status.st_mode)) return {IqProblem::CannotRead, "cannot read " + name + ": it is a directory"};
    s.seekable = known && S_ISREG(status.st_mode);
    if (s.format) {
        s.rate = settings.rate;
    } else {
        SF_INFO info{};
        s.file = sf_open_fd(s.fd, SFM_READ, &info, 0);
        if (s.file == nullptr) {
            return {IqProblem::NotIq, name + " is no sound file libsndfile reads (" + sf_strerror(nullptr) +
                                          "); raw samples need --format (cu8, cs8, cs16 or cf32)"};
        }
        if (info.channels != 2) {
            return {IqProblem::NotIq, name + " has " + std::to_string(info.channels) +
                                          (info.channels == 1 ? " channel" : " channels") +
                                          "; IQ needs 2, I left and Q right"};
        }
        if (settings.rate > 0.0 && settings.rate != info.samplerate) {
            return {IqProblem::NotIq, name + " is sampled at " + std::to_string(info.samplerate) + " Hz, not the " +
                                          std::to_string(static_cast<long long>(settings.rate)) + " Hz given"};
        }
        s.rate = info.samplerate;
    }
    // A raw stream's rate comes straight from the settings, so one left at the default of 0 is
    // refused here.
    if (!(s.rate >= MIN_IQ_RATE && s.rate <= MAX_IQ_RATE)) {
        return {IqProblem::NotIq, name + " is sampled at " + std::to_string(static_cast<long long>(s.rate)) +
                                      " Hz; the skimmer reads 48000 to 10000000 samples a second"};
    }
    // About 50 ms of samples: 2000000 a second gives 100000. At 48000 the quotient of 2400 is
    // raised to 4096, so the slowest streams get longer blocks, some 85 ms.
    s.block = std::clamp<std::size_t>(static_cast<std::size_t>(s.rate / 20.0), 4096, 1 << 19);
    stream.reset(new IqStream(std::move(state)));
    return {};
}

IqRead IqStream::read(std::vector<IqSample>& samples)
{
    State& s = *state_;
    samples.clear();
    if (s.ended) {
        if (s.partial == 0) return {};
        // Swapped for zero so that the leftover is told once; later calls give a plain end.
        const std::size_t partial = std::exchange(s.partial, 0);
        return {IqProblem::NotIq, audio::input_name(s.path) + " ends with " + std::to_string(partial) +
                                      (partial == 1 ? " byte" : " bytes") + " short of a whole sample"};
    }
    if (s.file != nullptr) {
        s.frames.resize(2 * s.block);
        // A stop request counts as nothing read. It is looked at only between blocks here, so a
        // read under way finishes first.
        const sf_count_t got = s.stopped() ? 0 : sf_readf_float(s.file, s.frames.data(), static_cast<sf_count_t>(s.block));
        if (got <= 0) {
            s.ended = true;
            if (sf_error(s.file) != SF_ERR_NO_ERROR) {
                return {IqProblem::CannotRead, "cannot read " + audio::input_name(s.path) + ": " + sf_strerror(s.file)};
            }
            return {};
        }
        for (sf_count_t i = 0; i < got; ++i) {
            const float re = s.frames[static_cast<std::size_t>(2 * i)];
            const float im = s.frames[static_cast<std::size_t>(2 * i + 1)];
            // NaN or infinity becomes zero, since one such value would spread through a whole
            // transform of the samples.
            samples.emplace_back(std::isfinite(re) ? re : 0.0f, std::isfinite(im) ? im : 0.0f);
        }
        s.read_so_far += static_cast<std::uint64_t>(got);
        return {};
    }
    const std::size_t size = iq_sample_bytes(*s.format);
    // A pipe may give less than a sample at a time: read on until a whole
    // one is in.
    while (samples.empty()) {
        const std::size_t kept = s.bytes.size();
        s.bytes.resize(kept + s.block * size);
        int error = 0;
        // Asking for a block less the kept bytes caps the buffer at one block, so a call gives at
        // most s.block samples. What is kept is less than one sample, so the request stays above
        // zero.
        const ssize_t got = s.read_some(s.bytes.data() + kept, s.block * size - kept, error);
        s.bytes.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got <= 0) {
            s.ended = true;
            s.partial = s.bytes.size();
            if (error != 0) {
                return {IqProblem::CannotRead, "cannot read " + audio::input_name(s.path) + ": " + std::strerror(error)};
            }
            // Goes one level deep at most: ended is now set, so this call tells of the leftover
            // bytes or gives the plain end.
            return read(samples);
        }
        const std::size_t whole = s.bytes.size() / size;
        samples.resize(whole);
        for (std::size_t i = 0; i < whole; ++i) samples[i] = read_iq_sample(*s.format, s.bytes.data() + i * size);
        // With 4-byte samples, 10 bytes in the buffer give 2 whole samples and leave 2 bytes at
        // the front for the next read to complete.
        s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(whole * size));
        s.read_so_far += whole;
    }
    return {};
}

}  // namespace skedtone
