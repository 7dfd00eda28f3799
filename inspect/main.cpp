// skedtone-inspect: shows what skedtone sends for a message, and reads a
// transmission back from its audio.

#include "synth/frequency.hpp"
#include "synth/mode.hpp"
#include "inspect/audio.hpp"
#include "inspect/json.hpp"
#include "inspect/report.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace skedtone;

// Exit statuses, as skedtone's: a shell that keeps 8 bits sees 255 to 251.
constexpr int EXIT_USAGE = -1;
constexpr int EXIT_BAD_MESSAGE = -2;
constexpr int EXIT_BAD_FREQUENCY = -3;
constexpr int EXIT_IO_FAILED = -4;
constexpr int EXIT_NOT_A_TRANSMISSION = -5;

constexpr char USAGE[] =
    "Usage: skedtone-inspect [--ft4] [--json] [--] MESSAGE\n"
    "       skedtone-inspect --audio FILE [--ft4] [--json] FREQ_HZ\n";

constexpr char HELP[] =
    "\n"
    "The first form shows what skedtone sends for MESSAGE: the fields, the packer\n"
    "and message type, the payload bit by bit, the CRC-14, the codeword, the tones,\n"
    "the message as receivers print it, and a warning for everything that goes out\n"
    "other than typed (cut, hashed, reinterpreted or dropped). Quote the message:\n"
    "it is one argument.\n"
    "\n"
    "The second form reads one transmission back from FILE (- for standard input),\n"
    "raw 16-bit little-endian mono PCM at 48000 samples per second as skedtone\n"
    "writes it, with tone 0 at FREQ_HZ and the transmission starting at the first\n"
    "sample. It checks the sync tones, the LDPC parity and the CRC, and prints the\n"
    "message. It is meant for clean signals (skedtone's own output, or a loopback\n"
    "recording without time or frequency offset); it is not a weak-signal decoder.\n"
    "\n"
    "Options may stand anywhere; -- ends them.\n"
    "  --ft4         FT4 instead of FT8 (-ft4, as skedtone spells it, works too)\n"
    "  --json        print the same as one JSON object\n"
    "  --audio FILE  read a transmission back from FILE\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 done, 255 usage, 254 message cannot be packed, 253 frequency\n"
    "out of range, 252 file or output cannot be read or written, 251 no valid\n"
    "transmission in FILE.\n";

struct Options {
    bool ft4 = false;
    bool json = false;
    std::string audio;  // the FILE of --audio; empty without it
    std::vector<std::string> positional;
};

int usage_error(const std::string& what)
{
    std::fprintf(stderr, "skedtone-inspect: %s (see --help)\n", escape_bytes(what).c_str());
    return EXIT_USAGE;
}

// Every output goes through the stream's buffer; a failure anywhere, a reader
// that has gone away included, shows here at the latest.
int finish(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Cannot write to standard output\n");
        return EXIT_IO_FAILED;
    }
    return status;
}

int inspect_text(const std::string& message, const Options& options)
{
    const inspect::MessageReport report = inspect::inspect_message(message.c_str(), options.ft4);
    if (options.json) {
        inspect::print_report_json(report, stdout);
    } else {
        inspect::print_report_text(report, stdout);
    }
    if (report.result != PackResult::Packed) {
        std::fprintf(stderr, "Cannot parse message (rc=%d)\n", static_cast<int>(report.result));
        return finish(EXIT_BAD_MESSAGE);
    }
    return finish(0);
}

void print_audio(const std::string& path, float frequency, const Mode& mode, const inspect::AudioReading& reading,
                 bool json)
{
    std::string tones;
    for (const auto tone : reading.tones) tones += static_cast<char>('0' + tone);
    if (json) {
        inspect::JsonWriter out(stdout);
        out.begin_object();
        out.key("file").string(path);
        out.key("mode").string(mode.name);
        out.key("frequency").real(static_cast<double>(frequency));
        out.key("tones").begin_array();
        for (const auto tone : reading.tones) out.number(tone);
        out.end_array();
        out.key("sync").boolean(reading.sync);
        out.key("parity").boolean(reading.parity);
        out.key("crc").boolean(reading.crc);
        if (reading.error.empty()) {
            out.key("payload").string(inspect::hex_bytes(reading.payload.data(), reading.payload.size()));
            out.key("crc14").number(reading.crc14);
            out.key("received").string(reading.received);
        } else {
            out.key("error").string(reading.error);
        }
        out.end_object();
        return;
    }
    std::printf("file        %s, %s at %g Hz\n", escape_bytes(path).c_str(), mode.name, static_cast<double>(frequency));
    std::printf("tones       %s\n", tones.c_str());
    std::printf("sync        %s\n", reading.sync ? "every sync tone in place" : "not found");
    if (reading.sync) std::printf("parity      %s\n", reading.parity ? "all 83 LDPC parity checks hold" : "broken");
    if (reading.parity) std::printf("crc-14      0x%04X %s\n", reading.crc14, reading.crc ? "matches" : "does not match");
    if (!reading.error.empty()) {
        std::printf("verdict     no valid %s transmission: %s\n", mode.name, reading.error.c_str());
        return;
    }
    std::printf("payload     %s\n", inspect::hex_bytes(reading.payload.data(), reading.payload.size()).c_str());
    std::printf("received    \"%s\"\n", reading.received.c_str());
    std::printf("verdict     a valid %s transmission\n", mode.name);
}

int inspect_audio(const Options& options)
{
    const std::string& path = options.audio;
    const std::string shown = path == "-" ? "standard input" : escape_bytes(path);
    const float frequency = read_frequency(options.positional[0].c_str());
    if (!frequency_in_range(frequency)) {
        std::fprintf(stderr, "Frequency out of range (200-2500 Hz)\n");
        return EXIT_BAD_FREQUENCY;
    }
    const Mode& mode = options.ft4 ? FT4_MODE : FT8_MODE;
    const auto expected = static_cast<std::size_t>(transmission_sample_count(mode));

    std::vector<std::int16_t> samples;
    const inspect::PcmRead read = inspect::read_pcm_path(path, expected, samples);
    const int error_number = errno;
    switch (read) {
    case inspect::PcmRead::Complete:
        break;
    case inspect::PcmRead::CannotOpen:
    case inspect::PcmRead::ReadFailed:
        std::fprintf(stderr, "Cannot read %s: %s\n", shown.c_str(), std::strerror(error_number));
        return EXIT_IO_FAILED;
    case inspect::PcmRead::IsDirectory:
        std::fprintf(stderr, "Cannot read %s: it is a directory\n", shown.c_str());
        return EXIT_IO_FAILED;
    case inspect::PcmRead::TooLong:
        std::fprintf(stderr, "%s is longer than one %s transmission (%zu samples, %zu bytes)\n", shown.c_str(),
                     mode.name, expected, 2 * expected);
        return EXIT_NOT_A_TRANSMISSION;
    case inspect::PcmRead::OddLength:
        std::fprintf(stderr, "%s has an odd number of bytes: it is no 16-bit PCM\n", shown.c_str());
        return EXIT_NOT_A_TRANSMISSION;
    }
    if (samples.size() != expected) {
        std::fprintf(stderr, "%s holds %zu samples; one %s transmission is %zu samples (%zu bytes)\n", shown.c_str(),
                     samples.size(), mode.name, expected, 2 * expected);
        return EXIT_NOT_A_TRANSMISSION;
    }

    const inspect::AudioReading reading = inspect::read_transmission(samples, frequency, mode);
    print_audio(path, frequency, mode, reading, options.json);
    if (!reading.error.empty()) {
        std::fprintf(stderr, "No valid %s transmission in %s: %s\n", mode.name, shown.c_str(), reading.error.c_str());
        return finish(EXIT_NOT_A_TRANSMISSION);
    }
    return finish(0);
}

// skedtone spells its switch -ft4; the inspector takes that spelling too.
std::vector<std::string> arguments_for_parser(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (auto& argument : arguments) {
        if (argument == "--") break;
        if (argument == "-ft4") argument = "--ft4";
    }
    // The parser takes its arguments last first.
    std::reverse(arguments.begin(), arguments.end());
    return arguments;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away must show up as a failed write that is reported,
    // not as a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }

    Options options;
    CLI::App parser("skedtone-inspect", "skedtone-inspect");
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-inspect " SKEDTONE_VERSION);
    parser.add_flag("--ft4", options.ft4);
    parser.add_flag("--json", options.json);
    parser.add_option("--audio", options.audio)->type_name("FILE");
    parser.add_option("arguments", options.positional);
    std::vector<std::string> arguments = arguments_for_parser(argc, argv);
    try {
        parser.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::fputs(USAGE, stdout);
        std::fputs(HELP, stdout);
        return finish(0);
    } catch (const CLI::CallForVersion&) {
        std::printf("skedtone-inspect %s\n", SKEDTONE_VERSION);
        return finish(0);
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }

    const bool audio = parser.count("--audio") > 0;
    if (audio) {
        if (options.positional.empty()) return usage_error("--audio FILE needs FREQ_HZ");
        if (options.positional.size() > 1) {
            return usage_error("--audio reads a transmission and takes FREQ_HZ alone, not a MESSAGE too: \"" +
                               options.positional[0] + "\" and \"" + options.positional[1] + "\" given");
        }
        return inspect_audio(options);
    }
    if (options.positional.empty()) return usage_error("no MESSAGE given");
    if (options.positional.size() > 1) {
        return usage_error("one MESSAGE expected, " + std::to_string(options.positional.size()) +
                           " arguments given; quote a message of several words, as \"" + options.positional[0] +
                           " " + options.positional[1] + "\"");
    }
    return inspect_text(options.positional[0], options);
}
