#include "cli/cli.hpp"

#include "display/display.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace skedtone::cli {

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
    try {
        parser.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::fwrite(help.data(), 1, help.size(), stdout);
        return finish_output(0);
    } catch (const CLI::CallForVersion&) {
        std::printf("%s %s\n", parser.get_name().c_str(), SKEDTONE_VERSION);
        return finish_output(0);
    } catch (const CLI::ParseError& error) {
        return usage_error(parser.get_name(), error.what());
    }
    return std::nullopt;
}

int finish_output(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Cannot write to standard output\n");
        return EXIT_IO_FAILED;
    }
    return status;
}

std::string shown_path(const std::string& path)
{
    return path == "-" ? "standard input" : escape_bytes(path);
}

}  // namespace skedtone::cli
