// The programs' audio reader on arbitrary bytes: the bounded PCM reader, and
// the reader of whole receive periods (WAV, FLAC or raw) with its limit.
//
// The first byte picks FT8's or FT4's period and whether the rest is read as
// raw PCM regardless of any header. Checks: the PCM reader never returns more
// samples than its limit and refuses an odd length; the period reader either
// gives at most one period of finite samples in full scale or says why not,
// in one line.

#include "audio/audio_file.hpp"
#include "audio/audio_stream.hpp"

#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace skedtone::audio;
    if (size < 1) return 0;
    const bool ft4 = (data[0] & 1) != 0;
    const bool raw = (data[0] & 2) != 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);

    const std::size_t limit = 600;
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file != nullptr) {
        std::vector<std::int16_t> samples;
        const PcmRead result = read_pcm_samples(file, limit, samples);
        fclose(file);
        if (result == PcmRead::Complete && samples.size() > limit) std::abort();
        if ((result == PcmRead::OddLength) != (bytes.size() % 2 != 0 && bytes.size() <= 2 * limit)) std::abort();
        if ((result == PcmRead::TooLong) != (bytes.size() > 2 * limit)) std::abort();
    }

    // The period reader takes a path: the bytes go through a file.
    char path[] = "/tmp/skedtone-fuzz-audio-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (written) {
        const double seconds = ft4 ? 7.5 : 15.0;
        std::vector<float> samples;
        const AudioRead read = read_receive_audio(path, raw, seconds, samples);
        if (read.problem == AudioProblem::None) {
            if (samples.size() > static_cast<std::size_t>(seconds * 12000) + 1) std::abort();
            for (const float sample : samples) {
                if (!std::isfinite(sample) || std::fabs(sample) > 2.0f) std::abort();
            }
        } else if (read.message.empty() || read.message.find('\n') != std::string::npos || !samples.empty()) {
            std::abort();
        }
    }
    unlink(path);
    return 0;
}
