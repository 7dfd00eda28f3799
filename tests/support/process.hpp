// Runs a built program as a process: arguments in; stdout bytes, stderr text
// and exit status out.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace skedtone::testing {

// Where the program's standard output goes: a file, a full device, nowhere
// (closed), a pipe whose reader takes 100 bytes and goes away, or a pipe
// whose reader is gone before the program starts.
enum class Stdout { File, DevFull, Closed, PipeReaderQuits, PipeReaderGone };

struct ProcessResult {
    int status = -1;  // exit status as the shell sees it, 0-255
    std::string out;
    std::string err;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Standard input comes from the file at `stdin_path`, or /dev/null.
inline ProcessResult run_program(const char* path, const std::vector<std::string>& args, Stdout target = Stdout::File,
                                 const std::string& stdin_path = "/dev/null")
{
    char out_path[] = "/tmp/skedtone-out-XXXXXX";
    char err_path[] = "/tmp/skedtone-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    int pipe_fds[2] = {-1, -1};
    const bool piped = target == Stdout::PipeReaderQuits || target == Stdout::PipeReaderGone;
    if (piped && pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "no pipe";
    }
    if (target == Stdout::PipeReaderGone) {
        close(pipe_fds[0]);
        pipe_fds[0] = -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (target) {
    case Stdout::File: posix_spawn_file_actions_adddup2(&actions, out_fd, 1); break;
    case Stdout::DevFull: posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0); break;
    case Stdout::Closed: posix_spawn_file_actions_addclose(&actions, 1); break;
    case Stdout::PipeReaderQuits:
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        break;
    case Stdout::PipeReaderGone: posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1); break;
    }
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

    std::vector<char*> argv;
    std::string program = path;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    ProcessResult run;
    pid_t pid = 0;
    if (posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ) == 0) {
        if (target == Stdout::PipeReaderQuits) {
            close(pipe_fds[1]);
            char head[100];
            std::size_t got = 0;
            while (got < sizeof head) {
                const ssize_t n = read(pipe_fds[0], head + got, sizeof head - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            run.out.assign(head, got);
            close(pipe_fds[0]);
        }
        if (target == Stdout::PipeReaderGone) close(pipe_fds[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    if (!piped) run.out = read_file(out_path);
    run.err = read_file(err_path);
    unlink(out_path);
    unlink(err_path);
    return run;
}

// The 16-bit little-endian samples of a program's raw PCM output.
inline std::vector<std::int16_t> samples_of(const std::string& pcm)
{
    std::vector<std::int16_t> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<unsigned char>(pcm[2 * i]);
        const auto high = static_cast<unsigned char>(pcm[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(low | (high << 8));
    }
    return samples;
}

}  // namespace skedtone::testing
