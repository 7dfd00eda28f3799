// Reading audio of any length as a stream, at RECEIVE_RATE: WAV, FLAC and
// whatever else libsndfile reads, at any rate from 8000 to 192000 Hz and any
// number of channels, or raw PCM; from a file, a pipe or a device. Memory
// stays the same however long the input: nothing is read ahead but a block.
// Support for the programs; the protocol's own knowledge is in the library.
#pragma once

#include "audio/audio_file.hpp"
#include "dsp/resample.hpp"
#include "periods/periods.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace skedtone::audio {

enum class RawFormat { S16LE, F32LE };

// "s16le" or "f32le", as --format names them.
std::optional<RawFormat> raw_format_of(std::string_view name);

// The rates a stream may have: those the decoder's resampler takes.
inline constexpr int MIN_STREAM_RATE = MIN_INPUT_RATE;
inline constexpr int MAX_STREAM_RATE = MAX_INPUT_RATE;
inline bool is_stream_rate(int rate) { return rate >= MIN_STREAM_RATE && rate <= MAX_STREAM_RATE; }

struct StreamSettings {
    // Raw PCM of `format` at `rate`, whatever the input begins with. Without
    // it, input with no audio header is taken as skedtone's raw output:
    // 16-bit PCM at 48000 Hz.
    bool raw = false;
    int rate = 0;
    RawFormat format = RawFormat::S16LE;
    int channel = 0;  // from 1; 0 the first
    // Set (by a signal handler, or by another thread) to end the stream: a
    // read that is waiting ends it, as the end of the input would. A
    // lock-free atomic, which a handler may set and any thread read.
    const std::atomic<bool>* stop = nullptr;
};

class AudioStream {
public:
    // Opens `path` ("-": standard input) and reads as far as its header.
    static AudioRead open(const std::string& path, const StreamSettings& settings, std::unique_ptr<AudioStream>& stream);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // The next samples at RECEIVE_RATE, in full scale, into `samples`: a
    // block of no more than about a tenth of a second of input, as soon as
    // it is there. Empty at the end of the input. A read error, or half a
    // sample at the end, is a problem.
    AudioRead read(std::vector<float>& samples);

    // Frames read from the input so far, at its own rate.
    std::uint64_t frames_read() const;
    // The input's own rate, in Hz.
    int rate() const;
    int channels() const;
    int channel() const;  // the channel read, from 1
    // When the first sample was recorded, from a WAV's broadcast extension.
    std::optional<UtcMicros> origination() const;
    // Seconds of audio a WAV file's header promises past the file's end (a
    // recording cut short: a full disk, a copy interrupted); 0 for a whole
    // one, a stream, or a header that leaves its length open.
    double seconds_missing() const;

    struct State;

private:
    explicit AudioStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// One receive period's audio at 12000 samples per second, as the decoder
// reads it, read through an AudioStream: any file libsndfile knows by its
// header, at any rate the stream takes, its first channel; anything else
// but text, or everything with `raw`, as skedtone's raw 16-bit PCM at 48000
// Hz. "-" reads standard input. At most `max_seconds` are accepted: longer
// input is refused after reading no more than that and one block, never
// decoded in part. Input with no samples (empty, a header alone) or that is
// text holds no period. Samples are in full scale, clipped to -1 to 1.
AudioRead read_receive_audio(const std::string& path, bool raw, double max_seconds, std::vector<float>& samples);

}  // namespace skedtone::audio
