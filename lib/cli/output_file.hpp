// Where a program writes a file it was asked for, without harming what the
// path names: a regular file is replaced whole, with its permissions, only
// once everything is ready; a character device or a FIFO is written
// through; a symbolic link is followed to what it names; "-" is standard
// output; a directory or anything else is refused.
#pragma once

#include <string>
#include <string_view>

namespace skedtone::cli {

class OutputFile {
public:
    // Looks at `path` and, for a regular or new file, makes the temporary
    // file beside it that takes the bytes. error() says what went wrong.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Empty when the path can be written, otherwise why not in a few words
    // ("Is a directory", "Permission denied").
    const std::string& error() const { return error_; }
    // Whether the bytes go to standard output.
    bool is_standard_output() const { return kind_ == Kind::StandardOutput; }

    // Stages the whole content: a regular or new file gets it in its
    // temporary file; a device, a FIFO or standard output get it in commit().
    bool stage(std::string_view bytes);
    // Puts the content in place: renames the temporary file over the path,
    // or writes the bytes straight through. False, with error(), on failure.
    bool commit();

private:
    enum class Kind { Replace, WriteThrough, StandardOutput, Refused };

    bool fail(const std::string& why);

    std::string path_;       // as given
    std::string target_;     // the path with every symbolic link followed
    std::string temporary_;  // beside the target, for Replace
    std::string staged_;     // for WriteThrough and StandardOutput
    Kind kind_ = Kind::Refused;
    int fd_ = -1;
    bool committed_ = false;
    std::string error_;
};

}  // namespace skedtone::cli
