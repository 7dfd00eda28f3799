/*
 * Opens the stream or ALSA device that audio goes to, and empties a regular file as a separate,
 * later step. open records the path and descriptor that truncate works on, so truncate before it
 * does nothing.
 */
#include "transmit/output.hpp"

#include "cli/cli.hpp"
#include "display/display.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skedtone {

OutputProblem AudioOutput::open(const std::string& path, const std::string& device, Clock& clock, int rate,
                                SampleFormat format, std::string& error)
{
    path_ = path;
    if (!path.empty()) {
        if (path == "-") {
            fd = STDOUT_FILENO;
            // No text is put in error here; the result alone tells the caller.
            if (isatty(fd)) return OutputProblem::Terminal;
        } else {
            // Without O_TRUNC, opening leaves the old contents alone.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                error = "cannot write " + cli::shown_path(path);
                return OutputProblem::CannotOpen;
            }
        }
        sink = std::make_unique<StreamSink>(fd, clock, rate, frame_bytes(format));
        return OutputProblem::None;
    }
    const std::string name = device.empty() ? "default" : device;
    std::string why;
    if (open_alsa_sink(name, clock, sink, why) != AlsaResult::Ok) {
        error = "cannot open the ALSA device " + escape_bytes(name) + ": " + why;
        return OutputProblem::CannotOpen;
    }
    return OutputProblem::None;
}

bool AudioOutput::truncate(std::string& error)
{
    struct stat status {};
    // The tests run left to right, so ftruncate is reached only for a regular file other than
    // standard output; output redirected by the shell is left uncut.
    if (fd >= 0 && fd != STDOUT_FILENO && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
        error = "cannot write " + cli::shown_path(path_) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace skedtone
