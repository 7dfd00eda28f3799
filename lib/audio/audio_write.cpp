#include "audio/audio_write.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>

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

// libsndfile writing to bytes in memory.
struct Memory {
    std::string* bytes;
    sf_count_t at = 0;
};

sf_count_t memory_length(void* user)
{
    return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes->size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<Memory*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes->size());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : size;
    m->at = std::max<sf_count_t>(base + offset, 0);
    return m->at;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    const sf_count_t left = std::max<sf_count_t>(static_cast<sf_count_t>(m->bytes->size()) - m->at, 0);
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
    std::memcpy(destination, m->bytes->data() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
}

sf_count_t memory_write(const void* source, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    const auto end = static_cast<std::size_t>(m->at + count);
    if (m->bytes->size() < end) m->bytes->resize(end);
    std::memcpy(m->bytes->data() + m->at, source, static_cast<std::size_t>(count));
    m->at += count;
    return count;
}

sf_count_t memory_tell(void* user)
{
    return static_cast<Memory*>(user)->at;
}

}  // namespace

std::optional<AudioFormat> audio_format_for_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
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
    Memory memory{&bytes};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = named(format).sndfile_format;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_short(file, samples.data(), count) == count;
    if (!written) error = sf_strerror(file);
    if (sf_close(file) != 0 && written) {
        error = "the audio library could not finish the file";
        return false;
    }
    return written;
}

}  // namespace skedtone::audio
