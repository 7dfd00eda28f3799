#include "cli/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace skedtone::cli {

namespace {

// Writes every byte to `fd`, through interruptions and short writes.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The path a chain of symbolic links ends at, whether or not that exists:
// a dangling link names the file it would create. At most 40 links, as the
// kernel follows.
bool follow_links(const std::string& path, std::string& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
        if (length < 0) return false;
        link[length] = '\0';
        if (link[0] == '/') {
            target = link;
        } else {
            const std::size_t slash = target.rfind('/');
            target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
    }
    errno = ELOOP;
    return false;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    if (path_ == "-") {
        kind_ = Kind::StandardOutput;
        return;
    }
    if (!follow_links(path_, target_)) {
        fail(std::strerror(errno));
        return;
    }
    struct stat status;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool keep_owner = false;
    if (stat(target_.c_str(), &status) == 0) {
        if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
            kind_ = Kind::WriteThrough;
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            fail(std::strerror(EISDIR));
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            fail("not a regular file, character device or FIFO");
            return;
        }
        // Replacing a file needs the right to write it, as writing it would.
        if (access(target_.c_str(), W_OK) != 0) {
            fail(std::strerror(errno));
            return;
        }
        mode = status.st_mode & 07777;
        owner = status.st_uid;
        group = status.st_gid;
        keep_owner = true;
    } else if (errno != ENOENT) {
        fail(std::strerror(errno));
        return;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    temporary_ = target_ + ".partial-XXXXXX";
    fd_ = mkstemp(temporary_.data());
    if (fd_ < 0) {
        fail(std::strerror(errno));
        return;
    }
    // mkstemp makes the file private: it gets the mode the file had, or the
    // usual mode of a new file.
    fchmod(fd_, mode);
    // The replaced file keeps its owner where the process may give it away
    // (as root); otherwise the new file is the process's, as any it writes.
    if (keep_owner && fchown(fd_, owner, group) != 0) {
        fchmod(fd_, mode);
    }
    kind_ = Kind::Replace;
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) close(fd_);
    if (kind_ == Kind::Replace && !committed_) unlink(temporary_.c_str());
}

bool OutputFile::fail(const std::string& why)
{
    error_ = why;
    if (kind_ == Kind::Replace && fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        unlink(temporary_.c_str());
    }
    kind_ = Kind::Refused;
    return false;
}

bool OutputFile::stage(std::string_view bytes)
{
    switch (kind_) {
    case Kind::Refused: return false;
    case Kind::Replace:
        if (!write_all(fd_, bytes)) return fail(std::strerror(errno));
        return true;
    case Kind::WriteThrough:
    case Kind::StandardOutput: staged_.assign(bytes); return true;
    }
    return false;
}

bool OutputFile::commit()
{
    switch (kind_) {
    case Kind::Refused: return false;
    case Kind::Replace: {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) return fail(std::strerror(errno));
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(std::strerror(errno));
        committed_ = true;
        return true;
    }
    case Kind::StandardOutput:
        if (!write_all(STDOUT_FILENO, staged_)) return fail(std::strerror(errno));
        return true;
    case Kind::WriteThrough: {
        const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return fail(std::strerror(errno));
        const bool written = write_all(fd, staged_);
        const int write_error = errno;
        if (close(fd) != 0 && written) return fail(std::strerror(errno));
        if (!written) return fail(std::strerror(write_error));
        return true;
    }
    }
    return false;
}

}  // namespace skedtone::cli
