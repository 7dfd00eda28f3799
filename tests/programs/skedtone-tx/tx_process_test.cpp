// skedtone-tx run as a process, against a rigctld with Hamlib's dummy rig
// that each test starts on 127.0.0.1 and reads the key back from with
// rigctl. The runs wait for real FT4 slots: each is bounded (a transmission
// is keyed within 8 s of the start) and ends by itself.

#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <regex>
#include <set>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using skedtone::testing::read_file;
using skedtone::testing::run_program;

// 127.0.0.1:`port` (0: any port, for bind).
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// `fd` bound to a port of its own on 127.0.0.1: that port.
int bind_to_loopback(int fd)
{
    sockaddr_in address = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

bool connect_to_loopback(int fd, int port)
{
    const sockaddr_in address = loopback(port);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A port on 127.0.0.1 that nothing listens on now.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int port = bind_to_loopback(fd);
    close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = connect_to_loopback(fd, port);
    close(fd);
    return connected;
}

// A process started in the background, its standard output to `out` (a
// file, or the write end of a pipe given as a descriptor) and its standard
// error to a file; killed at the end of the test if it is still running.
class Background {
public:
    Background(const std::vector<std::string>& args, int out_fd = -1)
    {
        char err_path[] = "/tmp/skedtone-tx-err-XXXXXX";
        const int err_fd = mkstemp(err_path);
        err_path_ = err_path;
        char out_path[] = "/tmp/skedtone-tx-out-XXXXXX";
        const int file_fd = mkstemp(out_path);
        out_path_ = out_path;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd >= 0 ? out_fd : file_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
        std::vector<std::string> copies = args;
        std::vector<char*> argv;
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(err_fd);
        close(file_fd);
    }
    ~Background()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(err_path_.c_str());
        unlink(out_path_.c_str());
    }
    void signal(int number) const { kill(pid_, number); }
    // The exit status as the shell sees it, or -1 when it has not ended
    // within `limit`.
    int wait(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    bool started() const { return pid_ > 0; }
    std::string err() const { return read_file(err_path_); }
    std::string out() const { return read_file(out_path_); }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string err_path_;
    std::string out_path_;
};

// rigctld with the dummy rig, keyed by command, on a port of its own.
class Rigctld {
public:
    Rigctld()
        : port_(free_port()),
          process_({RIGCTLD_PATH, "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port_)})
    {
        for (int k = 0; k < 200 && !accepts(port_); ++k) std::this_thread::sleep_for(10ms);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // One rigctl command's answer, as it prints it.
    std::string ask(const std::string& command) const
    {
        const auto result = run_program(RIGCTL_PATH, {"-m", "2", "-r", address(), command});
        std::string answer = result.out;
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }
    bool keyed() const { return ask("t") != "0"; }
    // Waits up to `limit` for the key to go down; true when it did.
    bool wait_until_keyed(std::chrono::milliseconds limit) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (keyed()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    int port_;
    Background process_;
};

// Between the program and a rigctld on 127.0.0.1: a radio that has no
// PKTUSB. Every command passes but a mode command for PKTUSB, which is
// answered as rigctld answers a mode the radio lacks (RIG_EINVAL). One
// connection, as Hamlib's NET rigctl model keeps.
class RadioWithoutPktusb {
public:
    explicit RadioWithoutPktusb(int rigctld_port) : listener_(socket(AF_INET, SOCK_STREAM, 0))
    {
        port_ = bind_to_loopback(listener_);
        listen(listener_, 1);
        thread_ = std::thread([this, rigctld_port] { serve(rigctld_port); });
    }
    ~RadioWithoutPktusb()
    {
        shutdown(listener_, SHUT_RDWR);
        quit_ = true;
        thread_.join();
        close(listener_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int refused() const { return refused_; }

private:
    void serve(int rigctld_port)
    {
        pollfd waiting{listener_, POLLIN, 0};
        while (!quit_ && poll(&waiting, 1, 50) == 0) {
        }
        if (quit_) return;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        if (connect_to_loopback(server, rigctld_port)) relay(client, server);
        close(server);
        close(client);
    }
    void relay(int client, int server)
    {
        std::string line;
        char buffer[4096];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!quit_) {
            if (poll(fds, 2, 50) <= 0) continue;
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0 || write(client, buffer, static_cast<std::size_t>(n)) != n) return;
            }
            if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) return;
            line.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
                const std::string command = line.substr(0, end + 1);
                line.erase(0, end + 1);
                const bool sets_mode = command.rfind("M ", 0) == 0 || command.rfind("\\set_mode", 0) == 0;
                if (sets_mode && command.find("PKTUSB") != std::string::npos) {
                    ++refused_;
                    const std::string answer = "RPRT -1\n";
                    if (write(client, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
                } else if (write(server, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
                    return;
                }
            }
        }
    }

    int listener_;
    int port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<int> refused_{0};
    std::thread thread_;
};

const std::string TX = SKEDTONE_TX_PATH;

std::vector<std::string> tx(std::vector<std::string> args)
{
    args.insert(args.begin(), TX);
    return args;
}

// A whole FT4 transmission through rigctld into a file: the dial and USB
// data mode set, the key released at the end, and the file holding
// skedtone's own samples.
TEST(SkedtoneTx, TransmitsThroughRigctldIntoAFile)
{
    const Rigctld rig;
    char path[] = "/tmp/skedtone-tx-audio-XXXXXX";
    close(mkstemp(path));
    Background run(tx({"CQ Q1ABC FN42", "1500", "--ft4", "-o", path, "--rigctld", rig.address(), "--dial",
                       "14080000", "--ptt-tail", "20"}));
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(rig.wait_until_keyed(9s)) << run.err();
    EXPECT_EQ(run.wait(9s), 0) << run.err();
    EXPECT_FALSE(rig.keyed());
    EXPECT_EQ(rig.ask("f"), "14080000");
    EXPECT_EQ(rig.ask("m").substr(0, 7), "PKTUSB\n");
    EXPECT_NE(run.err().find("FT4 \"CQ Q1ABC FN42\""), std::string::npos) << run.err();

    const auto reference = run_program(SKEDTONE_PATH, {"CQ Q1ABC FN42", "1500", "-ft4"});
    const std::string audio = read_file(path);
    unlink(path);
    ASSERT_EQ(reference.status, 0);
    // The transmission, wherever the slot put it in the stream, with
    // silence around it. A late start (when the test began well into a
    // slot) sends the end of it.
    const auto first = static_cast<long>(audio.find_first_not_of('\0'));
    ASSERT_GE(first, 0);
    const std::string tail = reference.out.substr(reference.out.size() - 48000);
    const auto at = static_cast<long>(audio.find(tail));
    ASSERT_GE(at, 0);
    const long end = at + static_cast<long>(tail.size());
    const long nominal = end - static_cast<long>(reference.out.size());  // negative for a late start
    EXPECT_EQ(audio.find_first_not_of('\0', static_cast<std::size_t>(end)), std::string::npos);
    if (first - nominal <= 4) {
        EXPECT_EQ(audio.substr(static_cast<std::size_t>(nominal), reference.out.size()), reference.out);
    } else {
        // Past the rise of a late start, every sample is the encoder's.
        const long from = first + 4 * 288;
        EXPECT_EQ(audio.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from)),
                  reference.out.substr(static_cast<std::size_t>(from - nominal)));
    }
}

// A radio without PKTUSB is put in USB, as the manual page promises, and
// the transmission goes out.
TEST(SkedtoneTx, PutsARadioWithoutPktusbInUsb)
{
    const Rigctld rig;
    const RadioWithoutPktusb radio(rig.port());
    Background run(tx({"CQ Q1ABC FN42", "1500", "--ft4", "-o", "/dev/null", "--rigctld", radio.address(), "--dial",
                       "14080000", "--ptt-tail", "20"}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(12s), 0) << run.err();
    EXPECT_GE(radio.refused(), 1);
    EXPECT_EQ(rig.ask("m").substr(0, 4), "USB\n");
    EXPECT_EQ(rig.ask("f"), "14080000");
    EXPECT_FALSE(rig.keyed());
}

// Through an ALSA device: its null device, which plays nothing and reports
// no delay, is still fed in real time, and the key comes back up.
TEST(SkedtoneTx, PlaysThroughAnAlsaDevice)
{
    const Rigctld rig;
    const auto started = std::chrono::steady_clock::now();
    Background run(tx({"CQ Q1ABC FN42", "1500", "--ft4", "--device", "null", "--rigctld", rig.address()}));
    EXPECT_TRUE(rig.wait_until_keyed(9s)) << run.err();
    const auto keyed = std::chrono::steady_clock::now();
    EXPECT_EQ(run.wait(9s), 0) << run.err();
    // Keyed for the rest of a transmission heard in real time, not written
    // in an instant.
    EXPECT_GT(std::chrono::steady_clock::now() - keyed, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_FALSE(rig.keyed());
}

// SIGINT, SIGTERM and SIGHUP in the middle of a transmission: the key is
// let go at once and the program ends cleanly.
TEST(SkedtoneTx, ReleasesPttOnEachSignal)
{
    for (const auto& [number, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
                                        std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        const Rigctld rig;
        Background run(tx({"CQ Q1ABC FN42", "1500", "--ft4", "-o", "/dev/null", "--rigctld", rig.address()}));
        ASSERT_TRUE(rig.wait_until_keyed(9s)) << run.err();
        run.signal(number);
        EXPECT_EQ(run.wait(3s), 0) << run.err();
        EXPECT_FALSE(rig.keyed());
        EXPECT_NE(run.err().find(std::string("stopped by ") + name + "; PTT released"), std::string::npos)
            << run.err();
    }
}

// A SIGUSR1 from outside changes nothing: Ctrl-C after it still lets go.
TEST(SkedtoneTx, AStraySignalLeavesCtrlCWorking)
{
    const Rigctld rig;
    Background run(tx({"CQ Q1ABC FN42", "1500", "--ft4", "-o", "/dev/null", "--rigctld", rig.address()}));
    ASSERT_TRUE(rig.wait_until_keyed(9s)) << run.err();
    run.signal(SIGUSR1);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(rig.keyed());
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(3s), 0) << run.err();
    EXPECT_FALSE(rig.keyed());
}

// A player that lets the key down: one that stops reading (the pipe fills,
// the audio stops moving, and the watchdog lets go of the key a second
// later), and one that goes away while keyed (what it left in the pipe is
// not taken for audio waiting to be played, which would look like a stall
// and keep the key down for the stall limit; the next write finds no
// reader, EPIPE, not a SIGPIPE that would end the program keyed). Either
// way the key is let go and the run ends with the output's status and why.
TEST(SkedtoneTx, ReleasesPttWhenThePlayerFails)
{
    struct Case {
        const char* name;
        bool reads_then_goes;
        const char* says;
    };
    for (const Case& c : {Case{"stops reading", false, "the audio stopped moving; PTT released"},
                          Case{"goes", true, "cannot write the audio: the reader of the output has gone"}}) {
        SCOPED_TRACE(c.name);
        const Rigctld rig;
        int pipe_fds[2];
        // Neither end left open in the program: the player's end is the only
        // reader there is.
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        Background run(tx({"CQ Q1ABC FN42", "1500", "--ft4", "-o", "-", "--rigctld", rig.address()}), pipe_fds[1]);
        close(pipe_fds[1]);
        // The one that goes takes the audio as it comes until it is told to
        // go, and goes a moment later, what it did not take still in the pipe.
        std::atomic<bool> go{false};
        std::thread player([&] {
            char buffer[4096];
            while (c.reads_then_goes && !go && read(pipe_fds[0], buffer, sizeof buffer) > 0) {
            }
            if (c.reads_then_goes) std::this_thread::sleep_for(300ms);
        });
        const bool keyed = rig.wait_until_keyed(9s);
        std::this_thread::sleep_for(500ms);
        go = true;
        player.join();
        if (c.reads_then_goes) close(pipe_fds[0]);
        EXPECT_TRUE(keyed) << run.err();
        EXPECT_EQ(run.wait(4s), 252) << run.err();
        EXPECT_FALSE(rig.keyed());
        EXPECT_NE(run.err().find(c.says), std::string::npos) << run.err();
        if (!c.reads_then_goes) close(pipe_fds[0]);
    }
}

// Errors that key nothing: each one refused at once, with its status.
TEST(SkedtoneTx, RefusesWhatItCannotSendWithOneLine)
{
    const Rigctld rig;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"CQ Q1ABC FN42", "1500", "--slot", "third"}, 255, "--slot must be even, odd or next"},
        {{"CQ Q1ABC FN42", "1500", "--iq", "cs8", "--rate", "2000000"}, 255, "--iq writes to -o"},
        {{"CQ Q1ABC FN42", "1500", "--ft4", "--iq", "cs8", "--rate", "96100", "-o", "-"}, 255,
         "no whole number of samples a FT4 symbol"},
        {{"CQ Q1ABC FN42", "1500", "--iq", "cf32", "--rate", "96000", "--offset", "47000", "-o", "-"}, 255,
         "outside the stream"},
        // The top rate, a whole number of samples a symbol in both modes, is
        // taken: the options are good, and the message is what is refused.
        {{"NOT A GOOD MESSAGE AT ALL", "1500", "--iq", "cs8", "--rate", "6000000", "-o", "-"}, 254, "cannot pack"},
        {{"NOT A GOOD MESSAGE AT ALL", "1500", "--ft4", "--iq", "cs8", "--rate", "6000000", "-o", "-"}, 254,
         "cannot pack"},
        {{"CQ Q1ABC FN42", "1500", "--dial", "14074000", "-o", "-"}, 255, "--dial tunes a radio"},
        {{"CQ Q1ABC FN42", "1500", "--ptt-lead", "5000", "-o", "-"}, 255, "--ptt-lead must be 0 to 1000 ms"},
        {{"CQ Q1ABC FN42", "1500", "--rig", "1", "--rigctld", rig.address(), "-o", "-"}, 255, "exclude each other"},
        {{"CQ Q1ABC FN42"}, 255, "give MESSAGE and FREQ_HZ"},
        {{"THIS MESSAGE IS FAR TOO LONG", "1500", "-o", "-"}, 254, "cannot pack"},
        {{"CQ Q1ABC FN42", "3000", "-o", "-"}, 253, "frequency out of range"},
        {{"1500", "--messages", "/nonexistent/qso.txt", "-o", "-"}, 252, "cannot read"},
        {{"CQ Q1ABC FN42", "1500", "--rigctld", "127.0.0.1:" + std::to_string(free_port()), "-o", "-"}, 250,
         "cannot open the radio: no rigctld answers at 127.0.0.1:"},
        {{"CQ Q1ABC FN42", "1500", "--rig", "2", "--rig-port", "127.0.0.1:" + std::to_string(free_port()), "-o", "-"},
         250, "(Connection refused)"},
        {{"CQ Q1ABC FN42", "1500", "--rig", "1020", "--rig-port", "/dev/skedtone-no-such-port", "-o", "-"}, 250,
         "cannot open the radio: there is no port /dev/skedtone-no-such-port"},
        {{"CQ Q1ABC FN42", "1500", "--rig", "987654", "-o", "-"}, 250, "cannot open the radio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto result = run_program(TX.c_str(), c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
    EXPECT_FALSE(rig.keyed());
}

// A radio that cannot be reached leaves an existing output as it was: the
// file is cut to nothing only once everything before the first
// transmission has gone well.
TEST(SkedtoneTx, ARigThatCannotBeReachedLeavesTheOutputAsItWas)
{
    char path[] = "/tmp/skedtone-tx-keep-XXXXXX";
    close(mkstemp(path));
    {
        std::FILE* file = std::fopen(path, "wb");
        std::fputs("a recording worth keeping", file);
        std::fclose(file);
    }
    const auto result = run_program(TX.c_str(), {"CQ Q1ABC FN42", "1500", "--ft4", "--rigctld",
                                                 "127.0.0.1:" + std::to_string(free_port()), "-o", path});
    EXPECT_EQ(result.status, 250) << result.err;
    EXPECT_EQ(read_file(path), "a recording worth keeping");
    unlink(path);
}

// Binary audio is never written to a terminal.
TEST(SkedtoneTx, RefusesToWriteAudioToATerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    Background run(tx({"CQ Q1ABC FN42", "1500", "-o", "-"}), terminal);
    EXPECT_EQ(run.wait(5s), 255);
    EXPECT_NE(run.err().find("standard output is a terminal"), std::string::npos) << run.err();
    close(terminal);
    close(master);
}

TEST(SkedtoneTx, RefusesAMessageListByItsBadLine)
{
    char path[] = "/tmp/skedtone-tx-list-XXXXXX";
    const int fd = mkstemp(path);
    const std::string list = "# QSO\nW9XYZ Q1ABC FN42\nTHIS IS NOT A MESSAGE AT ALL\n";
    ASSERT_EQ(write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    close(fd);
    const auto result = run_program(TX.c_str(), {"1500", "--messages", path, "-o", "-"});
    unlink(path);
    EXPECT_EQ(result.status, 254);
    EXPECT_NE(result.err.find(":3: cannot pack message \"THIS IS NOT A MESSAGE AT ALL\" (rc=5)\n"), std::string::npos) << result.err;
}

// Every option --help names is in the manual page, and every one the
// page names is in --help.
TEST(SkedtoneTx, HelpAndManualPageNameTheSameOptions)
{
    const auto help = run_program(TX.c_str(), {"--help"});
    ASSERT_EQ(help.status, 0);
    // The page with roff's \- as the - it prints.
    const std::string page = read_file(SKEDTONE_TX_MANUAL);
    std::string manual;
    for (std::size_t k = 0; k < page.size(); ++k) {
        if (!(page[k] == '\\' && k + 1 < page.size() && page[k + 1] == '-')) manual += page[k];
    }
    const auto options = [](const std::string& text) {
        std::set<std::string> found;
        const std::regex option("(^|[^a-z0-9-])(--?[a-z][a-z0-9-]*)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
            found.insert((*it)[2]);
        }
        return found;
    };
    std::set<std::string> in_help = options(help.out);
    const std::size_t synopsis = manual.find(".SH SYNOPSIS");
    std::set<std::string> in_manual = options(manual.substr(synopsis, manual.find(".SH NEVER") - synopsis));
    // What the page says of other programs' options (aplay's buffer, rigctl's list).
    for (const char* other : {"--buffer-time", "-l", "-t"}) {
        in_help.erase(other);
        in_manual.erase(other);
    }
    EXPECT_EQ(in_help, in_manual);
}

}  // namespace
