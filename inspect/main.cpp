// skedtone-inspect: shows what skedtone sends for a message, and reads a
// transmission back from its audio.

#include "synth/frequency.hpp"
#include "synth/mode.hpp"
#include "audio/audio_file.hpp"
#include "inspect/json.hpp"
#include "inspect/report.hpp"
#include "receive/decoder.hpp"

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
// A shell keeps the low 8 bits of a status, so -2 arrives as 254 and -5 as 251. The help text
// lists the shell's numbers and has to change together with these constants.
constexpr int EXIT_BAD_MESSAGE = -2;
constexpr int EXIT_BAD_FREQUENCY = -3;
constexpr int EXIT_IO_FAILED = -4;
constexpr int EXIT_NOT_A_TRANSMISSION = -5;

// Printed alone on standard error when there are no arguments, and in front of HELP for --help,
// which is why HELP starts with an empty line.
constexpr char USAGE[] =
    "Usage: skedtone-inspect [--ft4] [--json] [--] MESSAGE\n"
    "       skedtone-inspect --audio FILE [--ft4] [--json] [--raw] [FREQ_HZ]\n";

constexpr char HELP[] =
    "\n"
    "The first form shows what skedtone sends for MESSAGE: the fields, the packer\n"
    "and message type, the payload bit by bit, the CRC-14, the codeword, the tones,\n"
    "the message as receivers print it, and a warning for everything that goes out\n"
    "other than typed (cut, hashed, reinterpreted or dropped). Quote the message:\n"
    "it is one argument.\n"
    "\n"
    "The second form finds a transmission in FILE (- for standard input) with the\n"
    "decoder of skedtone-decode, wherever it lies in one receive period and at\n"
    "whatever frequency (near FREQ_HZ when given), and reports it step by step:\n"
    "where it was found, the tones, the sync, the LDPC parity, the CRC and the\n"
    "message. FILE is WAV or FLAC at 12000 or 48000 Hz, or skedtone's raw 16-bit\n"
    "PCM at 48000 Hz (recognised by the lack of an audio header, or forced by\n"
    "--raw). The strongest transmission found is reported.\n"
    "\n"
    "Options may stand anywhere; -- ends them.\n"
    "  --ft4         FT4 instead of FT8 (-ft4, as skedtone spells it, works too)\n"
    "  --json        print the same as one JSON object\n"
    "  --audio FILE  find a transmission in FILE\n"
    "  --raw         FILE is raw 16-bit PCM at 48000 Hz, whatever it looks like\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 done, 255 usage, 254 message cannot be packed, 253 frequency\n"
    "out of range, 252 file or output cannot be read or written, 251 no valid\n"
    "transmission found in FILE.\n";

// Filled by the parser in main. Which form of the command applies is not stored here: positional
// holds the MESSAGE in the first form and the optional FREQ_HZ in the second, and main limits it
// to one entry before either form runs.
struct Options {
    bool ft4 = false;
    bool json = false;
    bool raw = false;
    std::string audio;  // the FILE of --audio; empty without it
    std::vector<std::string> positional;
};

// The text can quote arguments as typed, so it is escaped to keep control bytes off the terminal.
// Callers return the result directly, without finish, because nothing has gone to standard output
// by then.
int usage_error(const std::string& what)
{
    std::fprintf(stderr, "skedtone-inspect: %s (see --help)\n", escape_bytes(what).c_str());
    return EXIT_USAGE;
}

// Every output goes through the stream's buffer; a failure anywhere, a reader
// that has gone away included, shows here at the latest.
int finish(int status)
{
    // Both tests are needed: fflush reports a failure of the data still in the buffer, while
    // ferror remembers an earlier write that failed even if this last flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Cannot write to standard output\n");
        // Replaces the caller's status, so lost output outranks a refused message or an audio file
        // without a transmission.
        return EXIT_IO_FAILED;
    }
    return status;
}

// Prints the report before looking at the result, so a message that cannot be packed still gets
// its report on standard output, next to the short line on standard error and status 254.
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

// The step-by-step report of the strongest transmission the decoder found.
void print_audio(const std::string& path, const Mode& mode, const Decode* found, const std::string& error, bool json)
{
    // The tallies below are taken once, ahead of the choice of output form, so that JSON and text
    // report the same numbers. Without a decode they stay empty and zero, and neither form prints
    // them.
    std::string tones;
    int sync_in_place = 0;
    int sync_total = 0;
    int corrected = 0;
    int data = 0;
    if (found != nullptr) {
        ToneSequence sent{};
        // Encodes the decoded payload again to get the tones of an undisturbed transmission. A
        // data symbol whose received tone differs from this one is counted as corrected.
        make_tones(mode.id, found->payload, sent);
        for (std::size_t p = 0; p < found->tones.size(); ++p) {
            tones += static_cast<char>('0' + found->tones[p]);
            const int sync = frame_sync_tone(mode.id, static_cast<int>(p));
            // A negative value marks a position that carries data, otherwise it is the tone
            // expected there. Each position thus counts either for sync or for data, never for
            // both.
            if (sync >= 0) {
                ++sync_total;
                sync_in_place += found->tones[p] == sync;
            } else {
                ++data;
                corrected += found->tones[p] != sent[p];
            }
        }
    }
    // Strings are handed over as they are, since JsonWriter does its own escaping; running them
    // through escape_bytes as well would change the values a reader gets back.
    if (json) {
        inspect::JsonWriter out(stdout);
        out.begin_object();
        out.key("file").string(path);
        out.key("mode").string(mode.name);
        if (found != nullptr) {
            // Rounded to hundredths of a hertz, and the time below to milliseconds: 1234.5678
            // becomes 123456.78, then 123457, and is written as 1234.57.
            out.key("frequency").real(std::round(found->frequency * 100.0) / 100.0);
            out.key("dt").real(std::round(found->dt * 1000.0) / 1000.0);
            out.key("snr").number(std::lround(found->snr));
            out.key("tones").begin_array();
            for (const auto tone : found->tones) out.number(tone);
            out.end_array();
            // True only if every sync tone is right. A reported decode may have some of them
            // wrong, so the count follows under its own key.
            out.key("sync").boolean(sync_in_place == sync_total);
            out.key("sync_tones_in_place").number(sync_in_place);
            out.key("corrected_symbols").number(corrected);
            // Parity and CRC are constants here, as in the text form below: nothing in this
            // function checks them. They hold only as long as decode_period returns no candidate
            // that fails either one.
            out.key("parity").boolean(true);
            out.key("crc").boolean(true);
            out.key("payload").string(hex_bytes(found->payload.data(), found->payload.size()));
            out.key("crc14").number(found->crc);
            out.key("received").string(found->text.data());
        } else {
            out.key("sync").boolean(false);
            out.key("parity").boolean(false);
            out.key("crc").boolean(false);
            out.key("error").string(error);
        }
        out.end_object();
        return;
    }
    std::printf("file        %s, %s\n", escape_bytes(path).c_str(), mode.name);
    if (found == nullptr) {
        std::printf("verdict     no valid %s transmission: %s\n", mode.name, error.c_str());
        return;
    }
    // Zero iterations is the mark of a decode by ordered statistics, so that case reads "0 rounds
    // of belief propagation, then ordered statistics"; the plural s is left out for exactly one
    // round.
    std::printf("found       tone 0 at %.2f Hz, DT %+.3f s, SNR %+ld dB (pass %d, %d round%s of belief propagation%s)\n",
                found->frequency, found->dt, std::lround(found->snr), found->pass, found->iterations, found->iterations == 1 ? "" : "s",
                found->iterations == 0 ? ", then ordered statistics" : "");
    std::printf("tones       %s\n", tones.c_str());
    if (sync_in_place == sync_total) {
        std::printf("sync        every sync tone in place\n");
    } else {
        std::printf("sync        %d of %d sync tones in place\n", sync_in_place, sync_total);
    }
    std::printf("parity      all 83 LDPC parity checks hold (%d of %d data symbols corrected)\n", corrected, data);
    std::printf("crc-14      0x%04X matches\n", found->crc);
    std::printf("payload     %s\n", hex_bytes(found->payload.data(), found->payload.size()).c_str());
    std::printf("received    \"%s\"\n", found->text.data());
    std::printf("verdict     a valid %s transmission\n", mode.name);
}

// Checks the frequency before it touches the file, so a bad FREQ_HZ is refused without reading any
// audio. The early returns skip finish because nothing has been written to standard output yet.
int inspect_audio(const Options& options)
{
    const std::string& path = options.audio;
    // For the message on standard error only; print_audio gets the path as given and escapes it in
    // the way its output form needs.
    const std::string shown = path == "-" ? "standard input" : escape_bytes(path);
    const Mode& mode = options.ft4 ? FT4_MODE : FT8_MODE;
    // Without FREQ_HZ the limits keep the defaults of DecodeOptions.
    DecodeOptions search;
    if (!options.positional.empty()) {
        const float frequency = read_frequency(options.positional[0].c_str());
        if (!frequency_in_range(frequency)) {
            // The limits in this text are written by hand, while frequency_in_range decides, so
            // the two have to be changed together.
            std::fprintf(stderr, "Frequency out of range (200-2500 Hz)\n");
            return EXIT_BAD_FREQUENCY;
        }
        // Searches 10 Hz to each side: 1000 gives 990 to 1010. The range check covers the
        // frequency itself and not these edges, so 200 searches from 190.
        search.low = frequency - 10.0f;
        search.high = frequency + 10.0f;
    }

    std::vector<float> samples;
    const audio::AudioRead read = audio::read_receive_audio(path, options.raw, mode.receive_period, samples);
    if (read.problem != audio::AudioProblem::None) {
        std::fprintf(stderr, "%s\n", read.message.c_str());
        // Only a file that cannot be read counts as an I/O failure; every other problem with the
        // audio ends with the same status as audio in which nothing was found.
        return read.problem == audio::AudioProblem::CannotRead ? EXIT_IO_FAILED : EXIT_NOT_A_TRANSMISSION;
    }
    const std::vector<Decode> decodes = decode_period(samples, mode, search);
    // With equal SNR the earlier decode wins, because max_element keeps the first of several
    // largest. For an empty list it returns end(), which must not be dereferenced and becomes a
    // null pointer below.
    const auto strongest = std::max_element(decodes.begin(), decodes.end(),
                                            [](const Decode& a, const Decode& b) { return a.snr < b.snr; });
    char where[120];
    // Built from the limits really used, whether defaults or narrowed, and shared by the report
    // and the line on standard error.
    std::snprintf(where, sizeof where, "none found with tone 0 between %g and %g Hz", static_cast<double>(search.low),
                  static_cast<double>(search.high));
    // Points into decodes, which therefore has to stay alive and unchanged until the report is
    // printed.
    const Decode* found = strongest == decodes.end() ? nullptr : &*strongest;
    print_audio(path, mode, found, where, options.json);
    if (found == nullptr) {
        std::fprintf(stderr, "No valid %s transmission in %s: %s\n", mode.name, shown.c_str(), where);
        return finish(EXIT_NOT_A_TRANSMISSION);
    }
    return finish(0);
}

// skedtone spells its switch -ft4; the inspector takes that spelling too.
std::vector<std::string> arguments_for_parser(int argc, char** argv)
{
    // Leaves out the program name. main has already returned if there are no arguments, so argv +
    // 1 is within the array.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (auto& argument : arguments) {
        // What follows -- is message text and has to stay as typed: in "-- -ft4" the second word
        // is the MESSAGE, not the switch.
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

    // Has to come before arguments_for_parser, which counts on at least the program name being
    // there.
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
    parser.add_flag("--raw", options.raw);
    // Takes any number of words, so that the checks after parsing can explain a wrong count in
    // terms of MESSAGE and FREQ_HZ.
    parser.add_option("arguments", options.positional);
    std::vector<std::string> arguments = arguments_for_parser(argc, argv);
    try {
        // The parser reports --help and --version by throwing. Both exception types derive from
        // ParseError, so their handlers must stand before the general one, or a request for help
        // would end as a usage error.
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

    // Asks whether the option was given instead of testing options.audio, so the choice of form
    // does not depend on the value of FILE.
    const bool audio = parser.count("--audio") > 0;
    if (audio) {
        if (options.positional.size() > 1) {
            return usage_error("--audio reads a transmission and takes FREQ_HZ alone, not a MESSAGE too: \"" +
                               options.positional[0] + "\" and \"" + options.positional[1] + "\" given");
        }
        return inspect_audio(options);
    }
    if (options.positional.empty()) return usage_error("no MESSAGE given");
    // Several words nearly always mean missing quotes, so the error shows the first two joined as
    // they should have been typed.
    if (options.positional.size() > 1) {
        return usage_error("one MESSAGE expected, " + std::to_string(options.positional.size()) +
                           " arguments given; quote a message of several words, as \"" + options.positional[0] +
                           " " + options.positional[1] + "\"");
    }
    return inspect_text(options.positional[0], options);
}
