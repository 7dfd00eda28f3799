// Reading an SDR's complex IQ stream block by block, from a file or a pipe:
// the raw interleaved formats SDR programs write (rtl_sdr's unsigned 8-bit,
// signed 8-bit, 16-bit and 32-bit float, little-endian), or a sound file of
// two channels, I left and Q right, as SDR programs record, its rate from
// its header. Memory stays the same however long the input.
#pragma once

#include "channelizer.hpp"
#include "iq/iq_format.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skedtone {

struct IqStreamSettings {
    // Raw samples of this format; without it, the input must be a sound
    // file of two channels.
    std::optional<IqFormat> format;
    // Raw samples' rate, which they need; a sound file's must agree if given.
    double rate = 0.0;
    // Set (by a signal handler, or another thread) to end the stream: a read
    // that is waiting ends it, as the end of the input would.
    const std::atomic<bool>* stop = nullptr;
};

enum class IqProblem {
    None,
    CannotRead,  // the input cannot be opened or read
    NotIq,       // not two channels, the wrong rate, or part of a sample at its end
};

struct IqRead {
    IqProblem problem = IqProblem::None;
    std::string message;
};

class IqStream {
public:
    // Opens `path` ("-": standard input) and reads as far as its header.
    static IqRead open(const std::string& path, const IqStreamSettings& settings, std::unique_ptr<IqStream>& stream);
    ~IqStream();
    IqStream(const IqStream&) = delete;
    IqStream& operator=(const IqStream&) = delete;

    // The next samples, in full scale (-1 to 1): a block of no more than
    // about a twentieth of a second, as soon as it is there. Empty at the end
    // of the input. Part of a sample at the end is told once every whole
    // sample before it has been read.
    IqRead read(std::vector<IqSample>& samples);

    double rate() const;
    std::uint64_t samples_read() const;

    struct State;

private:
    explicit IqStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace skedtone
