// skedtone-inspect: shows what skedtone sends for a message, and reads a
// transmission back from its audio.

#include "audio/audio_stream.hpp"
#include "cli/cli.hpp"
#include "decoder/decoder.hpp"
#include "display/display.hpp"
#include "inspect/audio_report.hpp"
#include "inspect/message_report.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace skedtone;

using namespace cli;

// Turns one command line into a report on standard output and an exit status, with complaints on
// standard error. main parses into an Options and lets the presence of --audio choose between two
// paths. Without it, inspect_text packs the message and prints what came of it; with it,
// inspect_audio reads samples, decodes them and reports one decode. Both paths print their report
// before they judge the outcome, so a failed packing or a search that finds nothing still yields a
// full report beside the error line.
constexpr char PROGRAM[] = "skedtone-inspect";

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

struct Options {
    bool ft4 = false;
    bool json = false;
    bool raw = false;
    std::string audio;  // the FILE of --audio; empty without it
    // Holds the MESSAGE in the first form and the optional FREQ_HZ in the second; main checks the
    // count, and inspect_audio checks that the text is a number.
    std::vector<std::string> positional;
};

int inspect_text(const std::string& message, const Options& options)
{
    const inspect::MessageReport report = inspect::inspect_message(message.c_str(), options.ft4);
    if (options.json) {
        inspect::print_report_json(report, stdout);
    } else {
        inspect::print_report_text(report, stdout);
    }
    // Tested only after printing, so a script reading the JSON gets an object even for a message
    // that cannot be packed, and learns of the failure from the exit status.
    if (report.result != PackResult::Packed) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, cannot_pack(escape_bytes(message), report.result).c_str());
        return finish_output(PROGRAM, EXIT_BAD_MESSAGE);
    }
    return finish_output(PROGRAM, 0);
}

int inspect_audio(const Options& options)
{
    const std::string& path = options.audio;
    const std::string shown = shown_path(path);
    const Mode& mode = options.ft4 ? FT4_MODE : FT8_MODE;
    // The default low and high serve twice: as the range FREQ_HZ must lie in, and as the band
    // searched when no frequency is given.
    DecodeOptions search;
    if (!options.positional.empty()) {
        // Near FREQ_HZ: anywhere the decoder searches.
        const std::string& text = options.positional[0];
        double frequency = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frequency);
        // from_chars stops at the first character it cannot use, so the end must be compared too:
        // "1500Hz" parses as 1500 with end at the H, and is refused.
        if (error != std::errc() || end != text.data() + text.size()) {
            return usage_error(PROGRAM, "--audio takes FREQ_HZ, a number, not a MESSAGE: \"" + text + "\"");
        }
        // Written as a negated range test because from_chars also accepts "nan", which compares
        // false with everything and would slip through a plain "below low or above high".
        if (!(frequency >= search.low && frequency <= search.high)) {
            std::fprintf(stderr, "%s: frequency out of range (%g-%g Hz)\n", PROGRAM, static_cast<double>(search.low),
                         static_cast<double>(search.high));
            return EXIT_BAD_FREQUENCY;
        }
        // Narrowed only after the range check and its error text have used the defaults. 1500
        // becomes 1490 to 1510 Hz.
        search.low = static_cast<float>(frequency) - 10.0f;
        search.high = static_cast<float>(frequency) + 10.0f;
    }

    std::vector<float> samples;
    const audio::AudioRead read = audio::read_receive_audio(path, options.raw, mode.receive_period, samples);
    if (read.problem != audio::AudioProblem::None) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, read.message.c_str());
        // CannotRead is the one problem reported as an I/O failure; any other means the file gave
        // no usable audio and counts as no transmission. No report is printed in either case.
        return read.problem == audio::AudioProblem::CannotRead ? EXIT_IO_FAILED : EXIT_NO_TRANSMISSION;
    }
    const DecodeResult result = decode_period(samples, mode, search);
    const std::vector<Decode>& decodes = result.decodes;
    // On equal SNR max_element keeps the first decode, and on an empty list it returns end(),
    // which must not be dereferenced; found is null then.
    const auto strongest = std::max_element(decodes.begin(), decodes.end(),
                                            [](const Decode& a, const Decode& b) { return a.snr < b.snr; });
    char where[120];
    // Filled whether or not anything was found, since the report takes it as well as the error
    // line below. It quotes the band really searched, so 1500 reads as "between 1490 and 1510 Hz".
    std::snprintf(where, sizeof where, "none found with tone 0 between %g and %g Hz", static_cast<double>(search.low),
                  static_cast<double>(search.high));
    const Decode* found = strongest == decodes.end() ? nullptr : &*strongest;
    // Like found, this points into result, which has to stay alive and unchanged for as long as
    // either pointer is used.
    const UnreadFrame* unread = result.unread.empty() ? nullptr : &result.unread.front();
    const inspect::AudioReport report = inspect::make_audio_report(path, mode, found, where, unread);
    if (options.json) {
        inspect::print_audio_report_json(report, stdout);
    } else {
        inspect::print_audio_report_text(report, stdout);
    }
    // Has to come before the plain "nothing found" test, which is true here as well and would hide
    // the more exact explanation. The exit status is the same for both.
    if (found == nullptr && report.unread != nullptr) {
        // The signal is sound: the toolkit cannot read its message.
        std::fprintf(stderr, "%s: %s holds a valid %s frame of message type %s, which skedtone does not read\n", PROGRAM,
                     shown.c_str(), mode.name, inspect::message_type_name(report.unread->payload).c_str());
        return finish_output(PROGRAM, EXIT_NO_TRANSMISSION);
    }
    if (found == nullptr) {
        std::fprintf(stderr, "%s: no valid %s transmission in %s: %s\n", PROGRAM, mode.name, shown.c_str(), where);
        return finish_output(PROGRAM, EXIT_NO_TRANSMISSION);
    }
    return finish_output(PROGRAM, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    ignore_sigpipe();

    // A bare call gets the short usage alone. With options but no message, as in "--json" by
    // itself, the run passes this test and ends at "no MESSAGE given".
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }

    Options options;
    CLI::App parser(PROGRAM, PROGRAM);
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-inspect " SKEDTONE_VERSION);
    parser.add_flag("--ft4", options.ft4);
    parser.add_flag("--json", options.json);
    parser.add_option("--audio", options.audio)->type_name("FILE");
    parser.add_flag("--raw", options.raw);
    parser.add_option("arguments", options.positional);
    // A status that is set ends the run at once with that value; an empty one means options is
    // filled in. The help text is USAGE and HELP joined, so the two must read on from each other.
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), std::string(USAGE) + HELP)) {
        return *status;
    }

    // Counts the option instead of testing the string, so an empty FILE still selects the audio
    // path and its FREQ_HZ is not taken for a MESSAGE.
    const bool audio = parser.count("--audio") > 0;
    if (audio) {
        if (options.positional.size() > 1) {
            return usage_error(PROGRAM, "--audio reads a transmission and takes FREQ_HZ alone, not a MESSAGE too: \"" +
                               options.positional[0] + "\" and \"" + options.positional[1] + "\" given");
        }
        return inspect_audio(options);
    }
    if (options.positional.empty()) return usage_error(PROGRAM, "no MESSAGE given");
    // Catches a forgotten pair of quotes: CQ Q1ABC FN42 typed bare arrives as 3 arguments, and the
    // hint quotes the first two. More than one element is also what makes index 1 valid.
    if (options.positional.size() > 1) {
        return usage_error(PROGRAM, "one MESSAGE expected, " + std::to_string(options.positional.size()) +
                           " arguments given; quote a message of several words, as \"" + options.positional[0] +
                           " " + options.positional[1] + "\"");
    }
    return inspect_text(options.positional[0], options);
}
