/*
 * Chooses an audio format from a file name and encodes 16-bit mono samples as a complete file of
 * that format in memory. One table ties extension, enum value and libsndfile format code together,
 * and both the name lookup and the encoder work from it. The encoder has libsndfile write into a
 * byte vector through open_memory_file, then copies the result out once the handle is closed.
 */
#include "audio/audio_write.hpp"

#include "audio/memory_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace skedtone::audio {

namespace {

struct Named {
    const char* extension;
    AudioFormat format;
    int sndfile_format;
};

constexpr Named FORMATS[] = {
    {".wav", AudioFormat::Wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {".flac", AudioFormat::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {".ogg", AudioFormat::Ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {".opus", AudioFormat::Opus, SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {".raw", AudioFormat::Raw, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
};

const Named& named(AudioFormat format)
{
    // The result is dereferenced with no check for the end, so each AudioFormat value needs its
    // row in FORMATS.
    return *std::find_if(std::begin(FORMATS), std::end(FORMATS), [&](const Named& n) { return n.format == format; });
}

// Whether this libsndfile writes the format at all.
bool writable(int sndfile_format)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = sndfile_format;
    return sf_format_check(&info) != 0;
}

}  // namespace

std::optional<AudioFormat> audio_format_for_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A dot that starts the name is no extension: "/tmp/.wav" leaves ".wav" with the dot at 0 and
    // gets the WAV default.
    if (dot == std::string::npos || dot == 0) return AudioFormat::Wav;
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Named& n : FORMATS) {
        if (extension == n.extension) {
            if (!writable(n.sndfile_format)) return std::nullopt;
            return n.format;
        }
    }
    return std::nullopt;
}

std::string writable_extensions()
{
    std::string list;
    for (const Named& n : FORMATS) {
        if (!writable(n.sndfile_format)) continue;
        if (!list.empty()) list += ", ";
        list += n.extension;
    }
    return list;
}

bool encode_audio(std::span<const std::int16_t> samples, int rate, AudioFormat format, std::string& bytes,
                  std::string& error)
{
    bytes.clear();
    std::vector<unsigned char> built;
    MemoryFile memory{&built, true};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = named(format).sndfile_format;
    SNDFILE* file = open_memory_file(memory, SFM_WRITE, info);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_short(file, samples.data(), count) == count;
    if (!written) error = sf_strerror(file);
    // Closing lets libsndfile finish the file, so `built` is copied only afterwards. An error from
    // the write is kept over one from the close.
    if (sf_close(file) != 0 && written) {
        error = "the audio library could not finish the file";
        return false;
    }
    bytes.assign(built.begin(), built.end());
    return written;
}

}  // namespace skedtone::audio
