/*
 * Handles what a command-line program shares with its surroundings: signals, arguments, bounded
 * input and checked output. The arguments go from arguments_of to parse_command_line, which
 * returns either a status to exit with or nothing, and then the program carries on. The stop flag
 * is the one piece of shared state, set from the signal handler and read through input_stop.
 */
#include "cli/cli.hpp"

#include "display/display.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace skedtone::cli {

namespace {

std::atomic<bool> stopped = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

// Only stores the flag; the interrupted code has to look at it.
extern "C" void on_stop_signal(int)
{
    stopped = true;
}

}  // namespace

std::atomic<bool>& input_stop()
{
    return stopped;
}

void stop_input_on(std::initializer_list<int> signals)
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the blocked read returns
    for (const int signal : signals) sigaction(signal, &action, nullptr);
}

void ignore_sigpipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

int usage_error(std::string_view program, std::string_view what)
{
    std::fprintf(stderr, "%.*s: %s (see --help)\n", static_cast<int>(program.size()), program.data(),
                 escape_bytes(what).c_str());
    return EXIT_USAGE;
}

std::vector<std::string> arguments_of(int argc, char** argv)
{
    // Needs argc to be at least 1, as the copy starts after the program's name.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (auto& argument : arguments) {
        if (argument == "--") break;
        if (argument == "-ft4") argument = "--ft4";
    }
    std::reverse(arguments.begin(), arguments.end());
    return arguments;
}

std::optional<int> parse_command_line(CLI::App& parser, std::vector<std::string> arguments, std::string_view help)
{
    // Help and version are thrown as kinds of ParseError, so their handlers must come before the
    // general one.
    try {
        parser.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::fwrite(help.data(), 1, help.size(), stdout);
        return finish_output(parser.get_name(), 0);
    } catch (const CLI::CallForVersion&) {
        std::printf("%s %s\n", parser.get_name().c_str(), SKEDTONE_VERSION);
        return finish_output(parser.get_name(), 0);
    } catch (const CLI::ParseError& error) {
        return usage_error(parser.get_name(), error.what());
    }
    return std::nullopt;
}

int finish_output(std::string_view program, int status)
{
    // fflush reports the bytes still buffered, ferror a write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%.*s: cannot write to standard output\n", static_cast<int>(program.size()), program.data());
        return EXIT_IO_FAILED;
    }
    return status;
}

BoundedRead read_bounded(const std::string& path, std::size_t limit, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) return BoundedRead::Failed;
    struct stat status;
    // Opening a directory for reading can succeed, so it is caught here, before the first read.
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        if (file != stdin) std::fclose(file);
        errno = EISDIR;
        return BoundedRead::Failed;
    }
    char block[65536];
    while (bytes.size() <= limit) {
        // Asks for one byte beyond the limit to tell full from too long: with a limit of 10, an
        // 11th byte means TooLong.
        const std::size_t wanted = std::min(sizeof block, limit + 1 - bytes.size());
        const std::size_t got = std::fread(block, 1, wanted, file);
        bytes.append(block, got);
        if (got < wanted) break;
    }
    const bool failed = std::ferror(file) != 0;
    // Kept because fclose may overwrite the errno the caller reads.
    const int error_number = errno;
    if (file != stdin) std::fclose(file);
    errno = error_number;
    if (failed) return BoundedRead::Failed;
    return bytes.size() > limit ? BoundedRead::TooLong : BoundedRead::Complete;
}

std::string shown_path(const std::string& path)
{
    return path == "-" ? "standard input" : escape_bytes(path);
}

}  // namespace skedtone::cli
