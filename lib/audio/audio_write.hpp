// Writing 16-bit mono audio as a file in memory, in the format a file name's
// extension asks for, through libsndfile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace skedtone::audio {

enum class AudioFormat {
    Wav,   // 16-bit PCM WAV
    Flac,  // 16-bit FLAC
    Ogg,   // Ogg Vorbis
    Opus,  // Ogg Opus
    Raw,   // raw 16-bit little-endian PCM, as skedtone writes
};

// The format that `path`'s extension names, case-insensitively: .wav, .flac,
// .ogg, .opus or .raw; WAV for a path without an extension (a device, a FIFO,
// "-"). Nothing for any other extension, or for a format this libsndfile
// cannot write (Ogg and Opus need a libsndfile built with them).
std::optional<AudioFormat> audio_format_for_path(const std::string& path);

// The extensions audio_format_for_path takes, for messages: ".wav, .flac, ...".
std::string writable_extensions();

// The whole file of `samples` at `rate` in `format`, as bytes; false, with
// `error` set, when libsndfile refuses (an Opus file at a rate Opus lacks).
bool encode_audio(std::span<const std::int16_t> samples, int rate, AudioFormat format, std::string& bytes,
                  std::string& error);

}  // namespace skedtone::audio
