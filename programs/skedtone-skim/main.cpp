// skedtone-skim: the skimmer. Reads an SDR's IQ stream, channelizes every
// FT8 and FT4 segment in it at once, and prints every transmission decoded
// in each at its radio frequency, period by period, in time order.

#include "audio/audio_file.hpp"
#include "cli/cli.hpp"
#include "decoder/decoder.hpp"
#include "decoder/period_queue.hpp"
#include "display/display.hpp"
#include "periods/periods.hpp"
#include "receiver/receiver.hpp"
#include "receiver/shown.hpp"
#include "skim/skim_line.hpp"
#include "skim/skimmer.hpp"
#include "reporting/reporting_options.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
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

// Turns command-line text into skimmer settings, opens the IQ stream, then moves cut periods from
// the skimmer through a decode queue to standard output. The main loop reads periods and submits
// them with a tag; the queue hands results back to deliver, which prints them, gathers spots and
// settles both at the end of a batch. Two flags tie the sides together: a failed write sets
// output_failed and the input's stop flag, so the loop ends as it would at the end of input. The
// order at the end matters: finish the skimmer, submit what it gives, drain the queue, then finish
// the reporter.
constexpr char PROGRAM[] = "skedtone-skim";

// Plain text, tied to nothing: the limits and defaults told here are enforced in main or by
// constants elsewhere, so a change there has to be made here too, as with the 48000 to 10000000 of
// --rate.
constexpr char HELP[] =
    "Usage: skedtone-skim [FILE|-] --center HZ --rate HZ [--format cu8|cs8|cs16|cf32]\n"
    "                     [--dial HZ:MODE ...] [--start TIME | --live] [--jobs N]\n"
    "                     [--jsonl] [--mycall CALL [--dxcall CALL]]\n"
    "                     [--report CALL GRID [--report-to HOST:PORT] [--antenna TEXT]]\n"
    "                     [--spots FILE]\n"
    "\n"
    "Decodes every FT8 and FT4 segment in an SDR's complex IQ stream at once: each\n"
    "is heard as an upper-sideband receiver on its dial would hear it, 200-3000 Hz\n"
    "above the dial, cut into receive periods on the UTC grid (FT8 every 15 s from\n"
    "the minute, FT4 every 7.5 s) and decoded in its mode. FILE, or - (standard\n"
    "input, the default, but not from a terminal), holds interleaved I and Q\n"
    "samples of --format, or is a sound file of two channels (I left, Q right),\n"
    "its rate from its header.\n"
    "\n"
    "One line per message, in time order, each period's segments flushed as the\n"
    "last of them is decoded: the date and the period's UTC time HHMMSS, SNR in\n"
    "dB in 2500 Hz, DT in seconds from the nominal start 0.5 s into the period,\n"
    "the radio frequency of tone 0 in Hz, the mode mark (~ FT8, + FT4) and the\n"
    "message as receivers print it; \"(a priori)\" after it when the decode took\n"
    "part of the message as known (--mycall).\n"
    "\n"
    "  --center HZ    the radio frequency at the stream's centre (0 Hz of its\n"
    "                 baseband): 14077500, or with a suffix k, M or G: 14.0775M\n"
    "  --rate HZ      samples a second, 48000 to 10000000 (2400000, 2.4M, 240k);\n"
    "                 a sound file's rate is its header's, which --rate must then\n"
    "                 agree with\n"
    "  --format F     raw samples: cu8 (rtl_sdr's unsigned 8-bit), cs8, cs16\n"
    "                 (16-bit little-endian) or cf32 (32-bit float little-endian);\n"
    "                 without it, the input must be a sound file\n"
    "  --dial HZ:MODE a segment to skim, its dial in Hz (or 14.074M) and ft8 or\n"
    "                 ft4, as many as wanted (--dial 14074000:ft8 --dial\n"
    "                 14080000:ft4). Default: every standard FT8 and FT4 dial\n"
    "                 from 160 m to 2 m that the stream holds\n"
    "  --start TIME   the UTC time of the first sample: 2026-12-16T17:30:07.5Z or\n"
    "                 HHMMSS[.s] today. Default: 00:00:00 (1970-01-01)\n"
    "  --live         the stream's first sample at the time it arrives; each\n"
    "                 period printed as soon as it is decoded; a stall leaves a\n"
    "                 gap. End of input or Ctrl-C decodes what is there\n"
    "  --jobs N       periods decoded at once (default: the number of cores)\n"
    "  --jsonl        one object per line: time, mode, dial, band, rf, freq, snr,\n"
    "                 dt, message, payload, a priori, partial, cut_short\n"
    "  --mycall CALL  your own standard call: also try the messages a station in a\n"
    "                 QSO expects (to CALL, CQ), their known part taken as certain\n"
    "  --dxcall CALL  your QSO partner's standard call (needs --mycall)\n"
    "  --report CALL GRID  report what is heard to the reception report network\n"
    "                 as station CALL at locator GRID (off by default): each\n"
    "                 sender heard in full, at most once in 5 minutes on a band\n"
    "                 and mode, in a datagram every 5 minutes or so; what is not\n"
    "                 yet sent goes out on exit (end of input, Ctrl-C, SIGTERM)\n"
    "  --report-to HOST:PORT  the collector (default report.pskreporter.info:4739)\n"
    "  --antenna TEXT the antenna, as the report names it (at most 64 characters)\n"
    "  --spots FILE   the spot store, an SQLite database of every sender heard;\n"
    "                 default with --report: ~/.local/share/skedtone/spots.sqlite\n"
    "  -h, --help     this text; --version: the version\n"
    "\n"
    "Exit status: 0 the stream was read (with or without decodes), 255 usage (a\n"
    "dial whose segment is not in the stream, or no standard one in it, among\n"
    "them), 252 the input or standard output cannot be read or written, or the\n"
    "spot store cannot be opened, 251 the input is not IQ (one channel, the wrong\n"
    "rate, part of a sample at its end),\n"
    "249 the system gave no more memory or threads.\n";

// Set by deliver when standard output can no longer be written, and read by the loop in main. It
// is never cleared: after one failure nothing more is printed in this run.
std::atomic<bool> output_failed = false;

// Maps a skimmer's problem to the exit status that HELP promises. The switch has no default, so
// that a compiler can warn when a new problem is left out; the return after it serves values
// outside the enumeration. main also compares the result with EXIT_USAGE to choose how to print
// the message.
int status_of(SkimProblem problem)
{
    switch (problem) {
    case SkimProblem::None: return 0;
    case SkimProblem::CannotRead: return EXIT_IO_FAILED;
    case SkimProblem::NotIq: return EXIT_NO_TRANSMISSION;
    case SkimProblem::NoSegment:
    case SkimProblem::OutsideStream: return EXIT_USAGE;
    case SkimProblem::Failed: return EXIT_NO_RESOURCES;
    }
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv)
{
    // With SIGPIPE ignored, a reader that closes the pipe shows up as a failed write. deliver can
    // then stop the input in order, where the signal would kill the process before the last spots
    // were sent.
    ignore_sigpipe();

    std::string path;
    std::string center_text;
    std::string rate_text;
    std::string format;
    std::vector<std::string> dial_texts;
    std::string start;
    bool live = false;
    bool jsonl = false;
    // hardware_concurrency may return 0 when the number is not known, hence at least 1.
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    DecodeOptions options;
    ReportingOptions report;
    report.software = "skedtone-skim " SKEDTONE_VERSION;
    CLI::App parser(PROGRAM, PROGRAM);
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-skim " SKEDTONE_VERSION);
    parser.add_option("file", path);
    parser.add_option("--center", center_text)->type_name("HZ");
    parser.add_option("--rate", rate_text)->type_name("HZ");
    parser.add_option("--format", format)->type_name("F");
    // One value for each --dial. An option bound to a vector would otherwise go on taking words,
    // and the FILE after "--dial 14074000:ft8" would be read as a second dial.
    parser.add_option("--dial", dial_texts)->allow_extra_args(false)->type_name("HZ:MODE");
    parser.add_option("--start", start)->type_name("TIME");
    parser.add_flag("--live", live);
    parser.add_option("--jobs", jobs)->type_name("N");
    parser.add_flag("--jsonl", jsonl);
    parser.add_option("--mycall", options.mycall)->type_name("CALL");
    parser.add_option("--dxcall", options.dxcall)->type_name("CALL");
    report.add_to(parser);
    // A returned status means that the run ends here; without one, the options are filled and
    // parsing goes on below.
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), HELP)) return *status;
    if (path.empty()) {
        if (isatty(STDIN_FILENO)) return usage_error(PROGRAM, "no FILE given, and standard input is a terminal");
        path = "-";
    }
    SkimmerSettings settings;
    // count tells an option that was not given from one given a useless value, so that each gets
    // its own message.
    if (parser.count("--center") == 0) return usage_error(PROGRAM, "--center is needed: the radio frequency at the stream's centre");
    const std::optional<double> center = hz_of_text(center_text);
    // The comparison with floor refuses a fraction of a hertz: 14077500.5 differs from its floor,
    // 14077500. The upper bound keeps the value far inside what a double holds exactly, so the
    // cast below loses nothing.
    if (!center || *center >= 1e12 || *center != std::floor(*center)) {
        return usage_error(PROGRAM, "--center must be a whole number of Hz above 0, as 14077500 or 14.0775M: " + center_text);
    }
    settings.center = static_cast<RadioHz>(*center);
    // Raw samples have no header, so a format makes --rate compulsory. Without a format,
    // settings.stream.format stays unset and the rate may be left out.
    if (!format.empty()) {
        settings.stream.format = iq_format_of(format);
        if (!settings.stream.format) return usage_error(PROGRAM, "--format must be cu8, cs8, cs16 or cf32: " + format);
        if (parser.count("--rate") == 0) return usage_error(PROGRAM, "raw samples need their --rate");
    }
    // Zero stands for "not given" in the settings. Text that is no frequency also becomes 0, but
    // then count is not 0 and the range check refuses it. The check is written as a negated range
    // so that a NaN fails it too.
    const double rate = parser.count("--rate") != 0 ? hz_of_text(rate_text).value_or(0.0) : 0.0;
    if (parser.count("--rate") != 0 && !(rate >= MIN_IQ_RATE && rate <= MAX_IQ_RATE)) {
        return usage_error(PROGRAM, "--rate must be 48000 to 10000000 samples a second, as 2400000 or 2.4M: " + rate_text);
    }
    settings.stream.rate = rate;
    // Without a --dial the list stays empty, and the choice of dials is left to the skimmer.
    for (const std::string& text : dial_texts) {
        const std::optional<Dial> dial = dial_of_text(text);
        if (!dial) return usage_error(PROGRAM, "--dial must be HZ:ft8 or HZ:ft4, as 14074000:ft8: " + text);
        settings.dials.push_back(*dial);
    }
    if (const std::string problem = calls_option_problem(options.mycall, options.dxcall); !problem.empty()) {
        return usage_error(PROGRAM, problem);
    }
    if (jobs < 1 || jobs > 256) return usage_error(PROGRAM, "--jobs must be 1 to 256");
    if (live && !start.empty()) return usage_error(PROGRAM, "--live takes the time from the clock, not --start");
    if (live && audio::is_recording(path)) {
        return usage_error(PROGRAM, "--live places the stream by the time it arrives, and " + audio::input_name(path) +
                                        " is a file, read at once: leave out --live, and give --start");
    }
    // The current time is passed along because HHMMSS alone names no day: it is taken as today's.
    if (!start.empty()) {
        settings.start = parse_utc_time(start, utc_now());
        if (!settings.start) return usage_error(PROGRAM, "--start must be a UTC time: 2026-12-16T17:30:07.5Z or HHMMSS[.s]");
    }
    if (live) settings.live_clock = &wall_clock();
    // The stop flag is shared: the signals chosen below set it, and so does deliver when the
    // output fails.
    settings.stream.stop = &input_stop();

    std::unique_ptr<Skimmer> skimmer;
    const SkimRead opened = Skimmer::open(path, settings, skimmer);
    if (opened.problem != SkimProblem::None) {
        // Bad dials are found only once the stream is known, yet they are the user's mistake, so
        // they are told like any other usage error.
        if (status_of(opened.problem) == EXIT_USAGE) return usage_error(PROGRAM, opened.message);
        std::fprintf(stderr, "%s: %s\n", PROGRAM, opened.message.c_str());
        return status_of(opened.problem);
    }
    // The skimmer's own list and not settings.dials, which is empty when the dials were chosen by
    // default. Segment numbers index this list, here and in deliver.
    const std::vector<Dial>& dials = skimmer->dials();
    Reporting reporting;
    if (const std::optional<int> status = start_reporting(PROGRAM, report, reporting)) return *status;
    // A report carries the time of what was heard, so a stream that is not live has its start time
    // checked before anything is decoded. With --live the time comes from the clock.
    if (!report.report.empty() && !live) {
        const std::string problem = report_time_problem(shown_path(path), settings.start, utc_now());
        if (!problem.empty()) return usage_error(PROGRAM, problem);
    }
    // A run that neither reports nor listens live installs no handler here, so Ctrl-C is left as
    // it was and does not wait for decoding.
    if (reporting) {
        // The last spots go out however the input ends.
        stop_input_on({SIGINT, SIGTERM});
    } else if (live) {
        stop_input_on({SIGINT});
    }
    // Once the store has refused a period, hear is not called again, so the message appears once
    // and not for each later period. Printing decodes goes on.
    bool reporting_failed = false;
    std::vector<Spot> spots;  // of the period being delivered, segment by segment

    // Each period's tag: its segment, and whether it is the last of those
    // that end together (a batch).
    const auto tag_of = [](std::size_t segment, bool last) { return static_cast<PeriodQueue::Tag>(segment) << 1 | last; };
    std::vector<HeardCalls> heard(dials.size());  // each segment's, delivered in order
    // Called by the queue with one decoded period. It prints the decodes, adds their spots to the
    // batch, and on the batch's last period stores the spots and flushes. It holds references to
    // the locals above, which outlive the queue because that is made inside the try block. Both
    // spots and heard rely on delivery in the order of submission.
    const auto deliver = [&](const CutPeriod& period, const DecodeResult& decodes, PeriodQueue::Tag tag) {
        const auto segment = static_cast<std::size_t>(tag >> 1);
        const bool last = (tag & 1) != 0;
        if (output_failed) return;
        const Dial& dial = dials[segment];
        for (const ShownDecode& shown : show_period(period.start, decodes, heard[segment])) {
            const Decode& d = shown.decode;
            // Not every decode makes a spot; those that give none are still printed.
            if (std::optional<Spot> spot = spot_of(period.start, dial.hz, *dial.mode, d, shown.text.data())) {
                spots.push_back(std::move(*spot));
            }
            if (jsonl) {
                const JsonObject object = decode_json(period.start, period.partial(), shown, *dial.mode,
                                                      decodes.cut_short, Tuning{dial.hz, dial.band});
                std::printf("%s\n", object.dump().c_str());
            } else {
                std::printf("%s\n", skim_line(period.start, dial, d, shown.text.data()).c_str());
            }
        }
        // Told on standard error, so that standard output holds nothing but decodes.
        if (decodes.cut_short) {
            std::fprintf(stderr, "%s: the %s period at %s on %lld Hz was cut short: weaker transmissions may be missing\n",
                         PROGRAM, dial.mode->name, iso_time(period.start).c_str(), static_cast<long long>(dial.hz));
        }
        // The spots of all the segments that end together: one period, one
        // transaction.
        std::string refused;
        // The order of the tests matters: hear comes last and so runs once a batch, with a
        // reporter, and not after a refusal.
        if (last && reporting && !reporting_failed && !reporting.reporter->hear(spots, refused)) {
            std::fprintf(stderr, "%s: the spot store refused a period's spots: %s; they are neither kept nor reported\n",
                         PROGRAM, refused.c_str());
            reporting_failed = true;
        }
        // Cleared whether the spots were stored, refused or not wanted, so that they neither pile
        // up nor slip into the next batch.
        if (last) spots.clear();
        // ferror is asked as well because the stream remembers an earlier failure: a printf that
        // failed while its buffer was being emptied would be missed if this fflush had nothing
        // left to write.
        if (last && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
            output_failed = true;
            input_stop() = true;
        }
    };

    try {
        // The mode given here is not the one periods are decoded in: submit names the mode of each
        // period's own dial.
        PeriodQueue queue(FT8_MODE, options, jobs, PeriodQueue::TaggedDeliver(deliver));
        if (live) {
            // Each period may take until the next ones are due: the
            // shortest period of the segments after its end, less what has
            // passed since.
            std::int64_t shortest = period_length_micros(*dials.front().mode);
            for (const Dial& dial : dials) shortest = std::min(shortest, period_length_micros(*dial.mode));
            // The end is worked out from the samples held, so a period cut short ends earlier.
            // With an FT4 dial in the list, an FT8 period that ended half a second ago has about 7
            // s left, not 14.5.
            queue.set_budget([shortest](const CutPeriod& period) {
                return live_budget(period.start + micros_of_samples(period.samples.size()), shortest, utc_now());
            });
        }
        std::vector<SegmentPeriod> done;
        bool more = true;
        while (more) {
            // When read gives no more, or the output has failed, finish puts the remaining periods
            // into done, and this last pass still submits them below.
            more = !output_failed && skimmer->read(done);
            if (!more) skimmer->finish(done);
            if (reporting) reporting.reporter->poll();
            // The periods that end together come in one batch, in segment
            // order: a batch ends where the next segment is not after it.
            for (std::size_t k = 0; k < done.size(); ++k) {
                // Segments 0 1 2 0 1 make two batches, ending at the 2 and at the second 1. The
                // end of done ends a batch too, so a batch split over two reads would be stored
                // and flushed in two parts.
                const bool last = k + 1 == done.size() || done[k + 1].segment <= done[k].segment;
                queue.submit(std::move(done[k].period), *dials[done[k].segment].mode, tag_of(done[k].segment, last));
            }
            done.clear();
        }
        // Draining comes before the reporter's finish, since the last periods hand over their
        // spots in deliver.
        queue.drain();
        // Every spot not yet sent goes out in a last datagram.
        if (reporting) reporting.reporter->finish();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: cannot go on decoding: %s\n", PROGRAM, error.what());
        return finish_output(PROGRAM, EXIT_NO_RESOURCES);
    }
    int status = 0;
    // A stream that breaks after it was opened ends the loop like the end of input: what came
    // before has been decoded and printed, and the status tells the difference.
    if (skimmer->problem().problem != SkimProblem::None) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, skimmer->problem().message.c_str());
        status = status_of(skimmer->problem().problem);
    } else if (skimmer->stream().samples_read() == 0) {
        std::fprintf(stderr, "%s: %s holds no samples\n", PROGRAM, path == "-" ? "standard input" : shown_path(path).c_str());
        status = EXIT_NO_TRANSMISSION;
    }
    return finish_output(PROGRAM, status);
}
