// What the audio readers share: how reading ended, how input is told from
// its first bytes, how it is named, and reading a stream as it comes; and
// reading bounded raw 16-bit PCM. The readers themselves are in
// audio_stream.hpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace skedtone::audio {

// How reading 16-bit PCM from a stream ended.
enum class PcmRead {
    Complete,     // every sample is in, no more than the limit
    ReadFailed,   // errno tells why
    TooLong,      // more than the limit: reading stopped one byte past it
    OddLength,    // half a sample at the end
};

// Reads little-endian 16-bit samples from `file` until its end, but never
// more than 2 x max_samples + 1 bytes, so that an endless stream, a device
// or a huge file costs no more memory than the longest accepted input.
PcmRead read_pcm_samples(std::FILE* file, std::size_t max_samples, std::vector<std::int16_t>& samples);

// How reading audio ended: well, or why not.
enum class AudioProblem {
    None,
    CannotRead,  // the file cannot be opened or read, or is a directory
    NoPeriod,    // it is read, but holds no receive period: too long, odd bytes, rate, channels, no samples, text
};

struct AudioRead {
    AudioProblem problem = AudioProblem::None;
    std::string message;  // what is wrong, in one line
};


// How the readers tell what input is, from its first bytes.
// Whether they begin as a file libsndfile reads by its header.
bool has_audio_header(const unsigned char* bytes, std::size_t size);
// Whether they begin an MPEG audio stream (MP3) without a tag: three
// frame headers, each where the frame before ends. (Raw PCM can begin
// with a frame sync, -1 as 16-bit PCM among others, but does not line up.)
bool may_be_mpeg(const unsigned char* bytes, std::size_t size);
// What they are where they begin as a well-known file that is not audio
// libsndfile reads (an MP4, a picture, an archive): "an MP4 or M4A file".
std::optional<std::string> not_audio(const unsigned char* bytes, std::size_t size);
// Whether they are text, not samples: every one printable ASCII or white
// space. 16-bit PCM of any sound, silence included, has bytes outside that.
bool looks_like_text(const unsigned char* bytes, std::size_t size);
// How messages name an input: "standard input" for "-", else the path with
// its unprintable bytes escaped.
std::string input_name(const std::string& path);
// Whether `path` ("-": standard input) is a regular file: a recording,
// read as fast as it can be, never live audio that arrives as it is heard.
bool is_recording(const std::string& path);
// Up to `count` bytes from `fd` as soon as there are some: 0 at its end,
// once `stopped` says so, or on an error (its errno in `error`). A stream
// (`waits`) is waited on a tenth of a second at a time, so that a stop is
// seen whichever thread took the signal.
long read_when_ready(int fd, void* to, std::size_t count, bool waits, const std::function<bool()>& stopped, int& error);

// "cannot read NAME: WHY", as a CannotRead problem.
AudioRead cannot_read(const std::string& path, const std::string& why);

}  // namespace skedtone::audio
