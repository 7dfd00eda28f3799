// skedtone-decode: the receiver. Cuts audio of any length, from files or a
// live stream, into receive periods on the UTC grid and prints every FT8 or
// FT4 transmission decoded in each, period by period, in time order.

#include "audio/audio_stream.hpp"
#include "cli/cli.hpp"
#include "decoder/decoder.hpp"
#include "decoder/period_queue.hpp"
#include "display/display.hpp"
#include "periods/periods.hpp"
#include "receiver/decode_line.hpp"
#include "receiver/receiver.hpp"
#include "receiver/shown.hpp"
#include "bands/bands.hpp"
#include "reporting/reporting_options.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace skedtone;
using namespace cli;

constexpr char PROGRAM[] = "skedtone-decode";

// The ranges and defaults in this text are written by hand; the options registered in main carry
// no descriptions of their own. A limit or default changed there, such as the 8000 to 192000 Hz of
// --rate, has to be changed here as well.
constexpr char HELP[] =
    "Usage: skedtone-decode [FILE ...] [--ft4] [--start TIME] [--live] [--rate HZ]\n"
    "                       [--format s16le|f32le] [--channel N] [--jobs N]\n"
    "                       [--json|--jsonl] [--low HZ] [--high HZ] [--raw]\n"
    "                       [--mycall CALL [--dxcall CALL]] [--budget SECONDS]\n"
    "                       [--dial HZ [--report CALL GRID [--report-to HOST:PORT]\n"
    "                       [--antenna TEXT]] [--spots FILE]]\n"
    "\n"
    "Decodes every FT8 (or FT4) transmission in audio of any length: cuts it into\n"
    "receive periods on the UTC grid (FT8 every 15 s from the minute, FT4 every\n"
    "7.5 s) and decodes each. FILEs are decoded in turn; - reads standard input\n"
    "as a stream (the default, but not from a terminal). WAV, FLAC and whatever\n"
    "libsndfile reads, at 8000 to 192000 Hz, mono or not; raw PCM with --rate;\n"
    "input with no audio header is skedtone's raw output, 16-bit PCM at 48000 Hz.\n"
    "A period the audio covers in part is decoded from what is there.\n"
    "\n"
    "One line per message, period by period, each period's by frequency: the\n"
    "period's UTC time HHMMSS, SNR in dB in 2500 Hz, DT in seconds from the\n"
    "nominal start 0.5 s into the period, the frequency of tone 0 in Hz, the mode\n"
    "mark (~ FT8, + FT4) and the message as receivers print it; \"(a priori)\"\n"
    "after it when the decode took part of the message as known (--mycall).\n"
    "\n"
    "  --ft4          FT4 instead of FT8 (-ft4 works too)\n"
    "  --start TIME   the UTC time of each FILE's first sample: 2026-12-16T17:30:07.5Z\n"
    "                 or HHMMSS[.s] today. Default: a WAV's broadcast-extension\n"
    "                 origination time, else 00:00:00 (1970-01-01)\n"
    "  --live         one stream, its first sample at the time it arrives; each\n"
    "                 period printed as soon as its last sample is in; a stall\n"
    "                 leaves a gap. End of input or Ctrl-C decodes the last period\n"
    "  --rate HZ      the input is raw PCM at HZ (8000 to 192000)\n"
    "  --format F     raw PCM's samples: s16le (default) or f32le\n"
    "  --channel N    the channel decoded, from 1 (default 1)\n"
    "  --jobs N       periods decoded at once (default: the number of cores)\n"
    "  --json         one array of objects for input of one period\n"
    "  --jsonl        one object per line: time, mode, message, freq, dt, snr,\n"
    "                 payload, partial, ...; written period by period\n"
    "  --raw          raw PCM whatever the input begins with (48000 Hz s16le\n"
    "                 unless --rate and --format say otherwise)\n"
    "  --low HZ       the lowest frequency of tone 0 searched (default 200)\n"
    "  --high HZ      the highest (default 3000); both from 0 to 5500\n"
    "  --mycall CALL  your own standard call: also try, on what is left, the\n"
    "                 messages a station in a QSO expects (to CALL, CQ), taking\n"
    "                 their known part as certain; such decodes are marked\n"
    "  --dxcall CALL  your QSO partner's standard call: also messages from it,\n"
    "                 and its reports, RRR, RR73 and 73 to you, down to about\n"
    "                 -24 dB (FT8)\n"
    "  --budget SECONDS  the most time each period's decode may take; when it\n"
    "                 runs out, what was found is printed and the period is\n"
    "                 marked cut short (JSON \"cut_short\": true, a note on\n"
    "                 standard error). Default: none; with --live, the time\n"
    "                 left before the next period is due\n"
    "  --dial HZ      the radio's dial frequency: JSON gives each decode's dial,\n"
    "                 band and rf (the radio frequency of tone 0)\n"
    "  --report CALL GRID  report what is heard to the reception report network\n"
    "                 as station CALL at locator GRID (off by default; needs\n"
    "                 --dial): each sender heard in full, at most once in 5\n"
    "                 minutes on a band and mode, in a datagram every 5 minutes\n"
    "                 or so; what is not yet sent goes out on exit (end of input,\n"
    "                 Ctrl-C, SIGTERM)\n"
    "  --report-to HOST:PORT  the collector (default report.pskreporter.info:4739)\n"
    "  --antenna TEXT the antenna, as the report names it (at most 64 characters)\n"
    "  --spots FILE   the spot store, an SQLite database of every sender heard\n"
    "                 (needs --dial); default with --report:\n"
    "                 ~/.local/share/skedtone/spots.sqlite\n"
    "\n"
    "Exit status: 0 every input was read (with or without decodes), 255 usage,\n"
    "252 an input or standard output cannot be read or written (or the spot\n"
    "store cannot be opened), 251 an input\n"
    "holds no audio (no samples, text, a rate or channel not there, part of a\n"
    "sample at its end), or --json was given more than one period, 249 the system\n"
    "gave no more memory or threads (--jobs too many for its limits).\n";

// A file name that is no UTF-8 is shown with its odd bytes replaced.
constexpr auto JSON_REPLACE = nlohmann::ordered_json::error_handler_t::replace;

// Set by Ctrl-C, or when standard output can no longer be written (its
// reader has gone): the stream ends as at the end of its input.
std::atomic<bool> output_failed = false;

// Lines and JsonLines are written out period by period. Json gathers its objects into one array
// printed at the end of the run, and so admits one period over all inputs together.
enum class Output { Lines, Json, JsonLines };

// An ordered_json keeps its keys in the order they were put in, so starting from "file" places it
// ahead of what decode_json adds. Without a dial frequency no tuning is passed on.
nlohmann::ordered_json json_of(const CutPeriod& period, const ShownDecode& shown, const Mode& mode, bool cut_short,
                               const std::string& file, std::optional<RadioHz> dial)
{
    nlohmann::ordered_json object = {{"file", file}};
    const std::optional<Tuning> tuning = dial ? std::optional(Tuning{*dial, std::nullopt}) : std::nullopt;
    object.update(decode_json(period.start, period.partial(), shown, mode, cut_short, tuning));
    return object;
}

// Filled by main once the options have passed their checks, and only read by read_input. The
// reporter is borrowed: main's `reporting` owns it and outlives each read, and the pointer is null
// when there is no reporter.
struct Settings {
    Output output = Output::Lines;
    bool live = false;
    ReceiverSettings receiver;
    std::optional<RadioHz> dial;
    SpotReporter* reporter = nullptr;
    bool reports_to_network = false;  // --report, not only --spots
};

// Reads one input to its end, handing its periods to `queue` tagged with
// `file`, its number among the inputs (what JSON objects give as "file").
// Returns the exit status for it; `periods` counts the periods cut so far.
int read_input(const std::string& path, PeriodQueue::Tag file, const Settings& settings, PeriodQueue& queue,
               std::size_t& periods)
{
    std::unique_ptr<Receiver> receiver;
    const audio::AudioRead opened = Receiver::open(path, settings.receiver, receiver);
    // Only an input that cannot be read counts as an I/O failure; any other problem means that it
    // holds no audio to decode. The same rule serves for problems on opening and for those met
    // later while reading.
    const auto status_of = [](const audio::AudioRead& read) {
        return read.problem == audio::AudioProblem::CannotRead ? EXIT_IO_FAILED : EXIT_NO_TRANSMISSION;
    };
    if (opened.problem != audio::AudioProblem::None) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, opened.message.c_str());
        return status_of(opened);
    }
    // A recording's times come from its header or --start, so they are checked against the clock
    // before its periods may be reported to the network. This happens before the input's first
    // period is submitted. A live stream takes its times from the clock and --spots alone sends
    // nothing out, so both skip the check.
    if (settings.reports_to_network && !settings.live) {
        const std::optional<UtcMicros> start = receiver->timed() ? std::optional(receiver->start()) : std::nullopt;
        const std::string problem = report_time_problem(audio::input_name(path), start, utc_now());
        if (!problem.empty()) return usage_error(PROGRAM, problem);
    }
    // This refers to the stream inside `receiver` and is valid only as long as that lives; the
    // sample count is read through it again after the loop.
    const audio::AudioStream& stream = *receiver->stream();
    if (stream.seconds_missing() > 0.0) {
        std::fprintf(stderr, "%s: %s ends %.1f s before its header says: the recording was cut short, and what it "
                     "holds is decoded\n", PROGRAM, audio::input_name(path).c_str(), stream.seconds_missing());
    }
    if (stream.channels() > 1) {
        std::fprintf(stderr, "%s: %s has %d channels; decoding channel %d\n", PROGRAM, audio::input_name(path).c_str(),
                     stream.channels(), stream.channel());
    }
    // Said once, with the first period: a file refused has no times.
    bool untimed = !receiver->timed();
    std::vector<CutPeriod> done;
    // Moves the periods in `done` to the queue, or returns false at the second period of a --json
    // run. With two periods waiting, the first makes the count 1 and is submitted, the second
    // makes it 2 and is refused. `done` is then not cleared and the count stays above 1, so a
    // later call that finds a period there refuses at once, before it could submit one already
    // moved from.
    const auto hand_on = [&] {
        for (CutPeriod& period : done) {
            if (++periods > 1 && settings.output == Output::Json) return false;
            if (untimed) {
                std::fprintf(stderr, "%s: %s tells no time (no --start, no broadcast extension); its periods are timed from "
                             "00:00:00\n", PROGRAM, audio::input_name(path).c_str());
                untimed = false;
            }
            queue.submit(std::move(period), *settings.receiver.mode, file);
        }
        done.clear();
        return true;
    };
    // What was read before a problem is decoded all the same, then the
    // problem is told.
    while (!output_failed && receiver->read(done) && hand_on()) {
        // Runs on each pass whether or not the pass completed a period, so the reporter gets its
        // turn while audio keeps coming even if nothing is being decoded.
        if (settings.reporter != nullptr) settings.reporter->poll();
    }
    // The loop ends with the last period still open, usually covered only in part. finish puts it
    // into `done`, and the hand_on below submits it like the others.
    receiver->finish(done);
    if (!hand_on()) {
        std::fprintf(stderr, "%s: %s holds more than one receive period; --jsonl prints one object per decode\n",
                     PROGRAM, audio::input_name(path).c_str());
        return EXIT_NO_TRANSMISSION;
    }
    // The queue is drained first so that the decodes of what was read before the problem are
    // printed ahead of the message about it.
    if (receiver->problem().problem != audio::AudioProblem::None) {
        queue.drain();
        std::fprintf(stderr, "%s: %s\n", PROGRAM, receiver->problem().message.c_str());
        return status_of(receiver->problem());
    }
    // Tested after the reader's own problem, so that an input that failed before its first sample
    // is reported with its cause and not as merely empty.
    if (stream.frames_read() == 0) {
        std::fprintf(stderr, "%s: %s holds no samples\n", PROGRAM, audio::input_name(path).c_str());
        return EXIT_NO_TRANSMISSION;
    }
    return 0;
}

}  // namespace

// Checks all options before any input is opened, then starts the reporting, then reads the inputs
// one after the other through read_input. The queue decodes their periods on up to `jobs` threads
// and passes the results to `deliver`, which prints them and feeds the reporter. The JSON array
// and the hint about the other mode come last, when all deliveries are over.
int main(int argc, char** argv)
{
    // By default a write to a pipe whose reader has gone kills the process with SIGPIPE. With the
    // signal ignored the write fails instead, and `deliver` can see that and end the run in order.
    ignore_sigpipe();

    std::vector<std::string> paths;
    bool ft4 = false;
    bool json = false;
    bool jsonl = false;
    bool raw = false;
    std::string start;
    std::string format = "s16le";
    // Here and for the channel, 0 means that the option was not given. The checks below therefore
    // ask parser.count whether it was, so that a typed --channel 0 is refused and not taken for
    // the default.
    int rate = 0;
    int channel = 0;
    // hardware_concurrency may return 0 when the number of cores is unknown; the maximum keeps at
    // least one job.
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Settings settings;
    DecodeOptions options;
    double dial = 0.0;
    ReportingOptions report;
    report.software = "skedtone-decode " SKEDTONE_VERSION;
    CLI::App parser(PROGRAM, PROGRAM);
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-decode " SKEDTONE_VERSION);
    parser.add_option("file", paths);
    parser.add_flag("--ft4", ft4);
    parser.add_option("--start", start)->type_name("TIME");
    parser.add_flag("--live", settings.live);
    parser.add_option("--rate", rate)->type_name("HZ");
    parser.add_option("--format", format)->type_name("F");
    parser.add_option("--channel", channel)->type_name("N");
    parser.add_option("--jobs", jobs)->type_name("N");
    parser.add_flag("--json", json);
    parser.add_flag("--jsonl", jsonl);
    parser.add_flag("--raw", raw);
    parser.add_option("--low", options.low)->type_name("HZ");
    parser.add_option("--high", options.high)->type_name("HZ");
    parser.add_option("--mycall", options.mycall)->type_name("CALL");
    parser.add_option("--dxcall", options.dxcall)->type_name("CALL");
    parser.add_option("--budget", options.budget)->type_name("SECONDS");
    parser.add_option("--dial", dial)->type_name("HZ");
    report.add_to(parser);
    // A status comes back when the run ends here, as for --help or a faulty command line;
    // otherwise the variables registered above are filled.
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), HELP)) return *status;
    if (paths.empty()) {
        // Standard input by default, but not a terminal: a user who typed
        // the command alone waits for nothing.
        if (isatty(STDIN_FILENO)) return usage_error(PROGRAM, "no FILE given, and standard input is a terminal");
        paths.push_back("-");
    }
    // The two limits are checked as a pair, so one option alone can fail against the other's
    // default: --low 3500 is refused because the highest stays at 3000.
    if (!is_decodable_band(options.low, options.high)) {
        return usage_error(PROGRAM, "--low and --high must satisfy 0 <= low < high <= 5500 Hz");
    }
    if (json && jsonl) return usage_error(PROGRAM, "--json and --jsonl exclude each other");
    if (const std::string problem = calls_option_problem(options.mycall, options.dxcall); !problem.empty()) {
        return usage_error(PROGRAM, problem);
    }
    if (parser.count("--rate") != 0 && !audio::is_stream_rate(rate)) {
        return usage_error(PROGRAM, "--rate must be 8000 to 192000 Hz");
    }
    // Parsed even when --format is absent: the default text s16le then gives the value that is
    // dereferenced further down.
    const std::optional<audio::RawFormat> raw_format = audio::raw_format_of(format);
    if (!raw_format) return usage_error(PROGRAM, "--format must be s16le or f32le");
    if (parser.count("--channel") != 0 && channel < 1) return usage_error(PROGRAM, "--channel counts from 1");
    if (jobs < 1 || jobs > 256) return usage_error(PROGRAM, "--jobs must be 1 to 256");
    // The range is written as a negated "is inside" test so that NaN is refused too: both
    // comparisons are false for it, which makes the negation true. The upper limit is one day.
    if (parser.count("--budget") != 0 && !(options.budget > 0.0 && options.budget <= 86400.0)) {
        return usage_error(PROGRAM, "--budget must be more than 0 and at most 86400 seconds");
    }
    if (settings.live && paths.size() != 1) return usage_error(PROGRAM, "--live reads one stream");
    if (settings.live && audio::is_recording(paths[0])) {
        return usage_error(PROGRAM, "--live places audio by the time it arrives, and " + audio::input_name(paths[0]) +
                                        " is a file, read at once: leave out --live to decode it as a recording");
    }
    if (settings.live && !start.empty()) return usage_error(PROGRAM, "--live takes the time from the clock, not --start");
    if (!start.empty()) {
        settings.receiver.start = parse_utc_time(start, utc_now());
        if (!settings.receiver.start) {
            return usage_error(PROGRAM, "--start must be a UTC time: 2026-12-16T17:30:07.5Z or HHMMSS[.s]");
        }
    }
    if (parser.count("--dial") != 0) {
        settings.dial = dial_hz(dial);
        if (!settings.dial) return usage_error(PROGRAM, "--dial must be a whole number of Hz above 0");
    }
    if (const std::string problem = report.dial_problem(parser, settings.dial.has_value()); !problem.empty()) {
        return usage_error(PROGRAM, problem);
    }
    // Declared outside the try block that holds the queue, so it outlives the queue and with it
    // the last delivery that may call the reporter.
    Reporting reporting;
    if (const std::optional<int> status = start_reporting(PROGRAM, report, reporting)) return *status;
    settings.reporter = reporting.reporter.get();
    settings.reports_to_network = !report.report.empty();
    settings.receiver.mode = ft4 ? &FT4_MODE : &FT8_MODE;
    if (settings.live) settings.receiver.live_clock = &wall_clock();
    settings.output = json ? Output::Json : jsonl ? Output::JsonLines : Output::Lines;
    // --rate or --format says the input is raw PCM.
    settings.receiver.stream.raw = raw || parser.count("--rate") != 0 || parser.count("--format") != 0;
    settings.receiver.stream.rate = rate;
    settings.receiver.stream.format = *raw_format;
    settings.receiver.stream.channel = channel;
    if (reporting) {
        // The last spots go out however the input ends.
        stop_input_on({SIGINT, SIGTERM});
    } else if (settings.live) {
        // Without reporting, a live stream turns Ctrl-C into the end of its input so that the last
        // period is still decoded. For a recording the signal keeps its default action and ends
        // the program at once.
        stop_input_on({SIGINT});
    }
    // One flag stops the reading for two reasons: a signal caught as arranged above, or `deliver`
    // finding that standard output can no longer be written.
    settings.receiver.stream.stop = &input_stop();

    const Mode& mode = *settings.receiver.mode;
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    HeardCalls heard;  // delivered one period at a time, in order
    bool reporting_failed = false;
    std::size_t decoded = 0;
    // Called by the queue for one period at a time, in order, which lets it use `heard`,
    // `decoded`, `array` and standard output without a lock. It captures these by reference, so
    // they are declared before the queue and outside its block. The tag is the input's index in
    // `paths`, as passed to read_input.
    const auto deliver = [&](const CutPeriod& period, const DecodeResult& decodes, PeriodQueue::Tag tag) {
        const std::string& file = paths[static_cast<std::size_t>(tag)];
        // Counted before the test for failed output, since the total later decides whether the
        // hint about the other mode is given.
        decoded += decodes.size();
        if (output_failed) return;
        std::vector<Spot> spots;
        for (const ShownDecode& shown : show_period(period.start, decodes, heard)) {
            const Decode& d = shown.decode;
            if (settings.dial) {
                if (std::optional<Spot> spot = spot_of(period.start, *settings.dial, mode, d, shown.text.data())) {
                    spots.push_back(std::move(*spot));
                }
            }
            switch (settings.output) {
            case Output::Lines:
                std::printf("%s\n", decode_line(period.start, d, shown.text.data(), mode).c_str());
                break;
            case Output::JsonLines:
                // An indent of -1 puts the whole object on one line, as JSON lines need. The
                // replacing handler matters for file names: the library's default is to throw on a
                // string that is not valid UTF-8.
                std::printf("%s\n", json_of(period, shown, mode, decodes.cut_short, file, settings.dial).dump(-1, ' ', false, JSON_REPLACE).c_str());
                break;
            case Output::Json:
                array.push_back(json_of(period, shown, mode, decodes.cut_short, file, settings.dial));
                break;
            }
        }
        // Flushing after each period lets a reader on a pipe see live decodes at once, and it
        // brings a write error to light now that might otherwise stay hidden in the buffer. ferror
        // also catches a printf that failed earlier in this period.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            // Nothing more can be shown: the input is read no further, and
            // the program ends with the write failure.
            output_failed = true;
            input_stop() = true;
            return;
        }
        if (decodes.cut_short) {
            std::fprintf(stderr, "%s: the period at %s was cut short: its budget ran out, and weaker transmissions may be missing\n",
                         PROGRAM, iso_time(period.start).c_str());
        }
        std::string refused;
        // After the first refusal the flag keeps hear from being called again in this run, so the
        // message appears once and the decoding goes on without the reporter.
        if (reporting && !reporting_failed && !reporting.reporter->hear(spots, refused)) {
            std::fprintf(stderr, "%s: the spot store refused a period's spots: %s; they are neither kept nor reported\n",
                         PROGRAM, refused.c_str());
            reporting_failed = true;
        }
    };

    int status = 0;
    // Counted over all inputs, not for each: under --json two files of one period each are refused
    // at the second file, just as one file of two periods is.
    std::size_t periods = 0;
    try {
        PeriodQueue queue(mode, options, jobs, PeriodQueue::TaggedDeliver(deliver));
        if (settings.live && parser.count("--budget") == 0) {
            // Each period may take until the next one is due: its length,
            // less what has passed since its last sample came in.
            const std::int64_t length = period_length_micros(mode);
            // The length is captured by value because the queue keeps this function after the
            // enclosing block, and the variable in it, are gone. For FT8 it is 15000000
            // microseconds: a period from 12:00:15 is complete at 12:00:30, and if its decode
            // begins at 12:00:31, about 14 s remain until the next one is due at 12:00:45.
            queue.set_budget([length](const CutPeriod& period) {
                return live_budget(period.start + length, length, utc_now());
            });
        }
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const int result = read_input(paths[k], k, settings, queue, periods);
            // A failed input does not stop those after it, and a later success does not clear its
            // status. When several fail, the last failure gives the exit status.
            if (result != 0) status = result;
            // Once a --json run has met its second period, each period of the remaining files
            // would be refused too, so they are not opened.
            if (result == EXIT_NO_TRANSMISSION && settings.output == Output::Json && periods > 1) break;
        }
        // All deliveries have to be over before the reporter finishes, because they are what hands
        // it spots. The array and the count of decodes are complete from here on as well.
        queue.drain();
        // Every spot not yet sent goes out in a last datagram.
        if (reporting) reporting.reporter->finish();
    } catch (const std::exception& error) {
        // Threads that cannot be started, memory that cannot be had: what
        // was decoded so far is out, and the rest cannot be.
        std::fprintf(stderr, "%s: cannot go on decoding: %s\n", PROGRAM, error.what());
        return finish_output(PROGRAM, EXIT_NO_RESOURCES);
    }
    // An input without decodes still prints an empty array, so that the reader gets valid JSON.
    // After a second period nothing is printed here, as the array would hold only part of the
    // input.
    if (settings.output == Output::Json && !(periods > 1)) std::printf("%s\n", array.dump(2, ' ', false, JSON_REPLACE).c_str());
    // Nothing found: where the other mode's signals are plain in the
    // first half minute, say so.
    if (status == 0 && decoded == 0 && !output_failed && !settings.live) {
        // Comparing addresses is enough, since the mode pointer was set to one of these two
        // constants.
        const Mode& other = &mode == &FT4_MODE ? FT8_MODE : FT4_MODE;
        if (holds_transmissions(paths[0], settings.receiver, other, 30.0)) {
            std::fprintf(stderr, "%s: %s: the audio holds %s signals: try %s\n", PROGRAM,
                         audio::input_name(paths[0]).c_str(), other.name, &other == &FT4_MODE ? "--ft4" : "without --ft4");
        }
    }
    return finish_output(PROGRAM, status);
}
