// A transmitting program's audio output as its user names it: -o PATH (a
// file, a FIFO, or "-" for standard output, never a terminal), or an ALSA
// device. A regular file is cut to nothing only when truncate() is called,
// once the radio is ready, so that a rig that cannot be reached leaves an
// existing file as it was.
#pragma once

#include "periods/clock.hpp"
#include "transmit/output_format.hpp"
#include "transmit/sink.hpp"

#include <memory>
#include <string>

namespace skedtone {

enum class OutputProblem {
    None,
    Terminal,    // standard output is a terminal
    CannotOpen,  // the path or the device cannot be opened (`error` says why)
};

struct AudioOutput {
    std::unique_ptr<AudioSink> sink;
    int fd = -1;  // the stream's, for -o

    // Opens `path` when it is not empty, else the ALSA `device` ("default"
    // when empty), for frames of `format` at `rate`.
    OutputProblem open(const std::string& path, const std::string& device, Clock& clock, int rate,
                       SampleFormat format, std::string& error);
    // Cuts a regular file to nothing; true for anything else.
    bool truncate(std::string& error);

private:
    std::string path_;
};

}  // namespace skedtone
