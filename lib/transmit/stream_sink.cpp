#include "transmit/sink.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>

namespace skedtone {

namespace {

bool is_fifo(int fd)
{
    struct stat info{};
    return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

// A file is read at the stream's rate exactly; a pipe's reader at its own
// pace, which the bytes it has not taken tell, and at most 1% faster.
StreamSink::StreamSink(int fd, Clock& clock, int rate, std::size_t frame_bytes)
    : fd_(fd), clock_(&clock), rate_(rate), frame_bytes_(frame_bytes), pipe_(is_fifo(fd)), pacing_(rate, pipe_ ? 1 : 0)
{
    if (pipe_) {
        const auto quarter_second = static_cast<long>(rate) / 4 * static_cast<long>(frame_bytes);
        if (fcntl(fd, F_GETPIPE_SZ) < quarter_second) fcntl(fd, F_SETPIPE_SZ, std::min(quarter_second, 1L << 20));
        const int capacity = fcntl(fd, F_GETPIPE_SZ);
        pipe_capacity_ = capacity > 0 ? capacity : 65536;
        flags_ = fcntl(fd, F_GETFL);
        if (flags_ >= 0) fcntl(fd, F_SETFL, flags_ | O_NONBLOCK);
    }
}

StreamSink::~StreamSink()
{
    // The descriptor is the shell's too (standard output): whoever writes
    // to the pipe next gets it back as it was.
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
}

bool StreamSink::write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (cancelled_) {
            error_ = "the output stopped taking audio";
            return false;
        }
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd wait{fd_, POLLOUT, 0};
                poll(&wait, 1, 20);
                continue;
            }
            error_ = errno == EPIPE ? "the reader of the output has gone" : std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    pacing_.wrote(static_cast<std::int64_t>(bytes.size() / frame_bytes_), clock_->now());
    return true;
}

std::int64_t StreamSink::pending_frames()
{
    const std::int64_t paced = pacing_.pending(clock_->now());
    if (!pipe_) return paced;
    // A reader that has gone leaves what it did not take in the pipe: taken
    // as waiting, it would look like a reader that stalled. Nothing is
    // waiting for it, and the next write says it has gone.
    pollfd reader{fd_, 0, 0};
    if (poll(&reader, 1, 0) == 1 && (reader.revents & POLLERR) != 0) return 0;
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0) queued = 0;
    return std::max(paced, queued / static_cast<std::int64_t>(frame_bytes_));
}

std::int64_t StreamSink::capacity_frames()
{
    if (pipe_) return pipe_capacity_ / static_cast<std::int64_t>(frame_bytes_);
    return std::numeric_limits<std::int64_t>::max();
}

}  // namespace skedtone
