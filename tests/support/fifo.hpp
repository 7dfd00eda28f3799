// A stream for a reader under test: bytes written into a FIFO by a thread of
// their own, which then closes it, as a pipe's writer would.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace skedtone::testing {

// Makes the FIFO at `path`, writes `bytes` into it while `read(path)` reads
// it, and returns what `read` returned; the FIFO is removed.
template <class Read>
auto read_through_fifo(const std::string& path, const std::string& bytes, Read read)
{
    std::remove(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        if (fd >= 0) ::close(fd);
    });
    auto result = read(path);
    writer.join();
    std::remove(path.c_str());
    return result;
}

}  // namespace skedtone::testing
