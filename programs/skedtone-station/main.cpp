// skedtone-station: a station that makes contacts. It receives and
// transmits in one process, sequences the standard exchange for the
// operator, and logs each contact in ADIF; driven by commands, one a line,
// and telling what happens as JSON events, one a line.

#include "bands/bands.hpp"
#include "cli/cli.hpp"
#include "cli/exit_status.hpp"
#include "cli/radio_options.hpp"
#include "display/display.hpp"
#include "display/json.hpp"
#include "exchange/sequencer.hpp"
#include "log/adif.hpp"
#include "receiver/receiver.hpp"
#include "rig/hamlib_rig.hpp"
#include "periods/clock.hpp"
#include "reporting/reporting_options.hpp"
#include "station/live.hpp"
#include "station/station.hpp"
#include "transmit/output.hpp"
#include "transmit/signal_watch.hpp"
#if SKEDTONE_WEB
#include "web/web_face.hpp"
#endif

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace skedtone;
using namespace cli;

// Checks the options, opens the log, audio output, radio, reporter and receiver in turn, then
// joins them in a live station that runs until it is told to stop. Commands reach it from a
// reading thread and, where built in, from a web page; events come back through one callback that
// feeds the page and standard output. What can be refused is refused before the station runs, and
// a log made for such a run is removed. At the end, the command thread, signal watch and page are
// ended, in that order, before the station they refer to is destroyed.
constexpr char PROGRAM[] = "skedtone-station";

// The limits and defaults are repeated here as text: those in Options and check_options have to be
// changed together with it, such as the 2 jobs or the 6 minutes of the watchdog.
constexpr char HELP[] =
    "Usage: skedtone-station --call CALL --grid GRID [--ft4] --input FILE|FIFO|-\n"
    "                        [--rate HZ] [--format s16le|f32le]\n"
    "                        [--device ALSA_PCM | -o PATH] [--latency MS]\n"
    "                        [--rig MODEL [--rig-port PORT] | --rigctld HOST:PORT]\n"
    "                        [--dial HZ] [--ptt-lead MS] [--ptt-tail MS]\n"
    "                        [--tx-hz HZ] [--slot even|odd] [--rrr] [--log FILE]\n"
    "                        [--watchdog MINUTES] [--control FILE] [--jobs N]\n"
    "                        [--web [HOST:]PORT [--web-token TOKEN]]\n"
    "                        [--report CALL GRID [--report-to HOST:PORT]\n"
    "                        [--antenna TEXT]] [--spots FILE]\n"
    "\n"
    "A station that makes FT8 (or FT4) contacts: it decodes what it hears, period\n"
    "by period on the wall clock, and on the operator's command calls CQ or\n"
    "answers a station, carries the standard exchange through (grid, reports,\n"
    "RR73, 73) in the right slots, and logs each contact once in ADIF. Nothing is\n"
    "sent without a command: it answers and calls only when told, and stops\n"
    "transmitting when --watchdog minutes pass without one.\n"
    "\n"
    "Commands, one a line, on standard input (or --control FILE):\n"
    "  cq               call CQ in our slots, answer whoever calls, and call CQ\n"
    "                   again after each contact\n"
    "  answer CALL      answer CALL's last CQ (or message to us), in the slots\n"
    "                   opposite to CALL's, and carry the exchange through\n"
    "  halt             stop now: a transmission is cut, PTT released, the\n"
    "                   exchange dropped\n"
    "  tx-hz HZ         move our transmit frequency (tone 0, 200 to 2500 Hz)\n"
    "  slot even|odd    the slots CQ is called in\n"
    "  send MESSAGE     MESSAGE once, in our next slot\n"
    "  log              log the contact under way now, as it stands\n"
    "  status           say how the station stands\n"
    "  quit             halt and end (so does the end of the commands)\n"
    "\n"
    "Events, one JSON object a line, on standard output, each with its \"event\":\n"
    "station, decode (skedtone-decode's fields, the dial's too where it is known,\n"
    "and to_me and worked_before),\n"
    "tx (message, slot, start, hz), ptt, state (step, partner), tx-hz, logged\n"
    "(the contact), given-up, watchdog, warning (a message sent that receivers\n"
    "read otherwise), error (a command that cannot be done; the station goes\n"
    "on), stopped (why it ended).\n"
    "\n"
    "  --call CALL      your call: one the standard messages carry in full\n"
    "  --grid GRID      your locator, four or six characters (FN42, FN42hn)\n"
    "  --ft4            FT4 instead of FT8\n"
    "  --input PATH     the receiver's audio, live: a FIFO, a pipe (-), or a\n"
    "                   file read as it grows; as skedtone-decode --live reads it\n"
    "  --rate HZ        the input is raw PCM at HZ (8000 to 192000)\n"
    "  --format F       raw PCM's samples: s16le (default) or f32le\n"
    "  --device PCM     the ALSA playback device (default: \"default\")\n"
    "  -o PATH          a continuous 48000 Hz s16le stream into PATH (a FIFO, a\n"
    "                   file), paced by its reader\n"
    "  --latency MS     the player's own buffer after the pipe (default 0)\n"
    "  --rig MODEL      the radio's Hamlib model (1: the dummy rig), on\n"
    "                   --rig-port (a device or HOST:PORT)\n"
    "  --rigctld H:P    a running rigctld, e.g. 127.0.0.1:4532 (Hamlib's dummy\n"
    "                   rig keys PTT only when started as rigctld -m 1 -P RIG)\n"
    "  --dial HZ        the radio's dial: tuned with a rig (and read back from it\n"
    "                   for the log), else what the log and spots take\n"
    "  --ptt-lead MS    PTT keyed this long before the first sample is heard\n"
    "                   (0 to 1000, default 50)\n"
    "  --ptt-tail MS    and released this long after the last one (default 50)\n"
    "  --tx-hz HZ       tone 0 of our transmissions, 200 to 2500; default: a\n"
    "                   clear frequency picked from what was heard, and said\n"
    "  --slot S         even (default) or odd: the slots CQ is called in\n"
    "  --rrr            RRR in place of RR73 after the partner's roger report\n"
    "  --log FILE       the ADIF log, appended to (default:\n"
    "                   ~/.local/share/skedtone/log.adi)\n"
    "  --watchdog MIN   stop transmitting after MIN minutes without a command\n"
    "                   (0.1 to 60, default 6)\n"
    "  --control FILE   read the commands from FILE (a FIFO) instead\n"
    "  --jobs N         periods decoded at once (default 2)\n"
    "  --web [HOST:]PORT  serve the station's page too: waterfall, band activity,\n"
    "                   click to answer, CQ, Halt, the log; on 127.0.0.1 unless\n"
    "                   HOST is given, which needs --web-token\n"
    "  --web-token TOKEN  what the page's WebSocket must carry (at least 8 of\n"
    "                   A-Z a-z 0-9 - . _ ~); open http://HOST:PORT/#token=TOKEN\n"
    "  --report CALL GRID  report what is heard to the reception report network\n"
    "                   (off by default; needs --dial), as skedtone-decode does\n"
    "  --report-to HOST:PORT, --antenna TEXT, --spots FILE  as skedtone-decode\n"
    "\n"
    "PTT is released on halt, the watchdog, quit, SIGINT, SIGTERM and SIGHUP, the\n"
    "end of the input, any audio or rig error, and when the audio output stops\n"
    "moving for 1 s.\n"
    "\n"
    "Exit status: 0 quit, the end of the commands or input, or a signal; 255\n"
    "usage; 252 the audio or the log cannot be read or written, or the output\n"
    "stalled; 250 the radio cannot be reached or refuses a command.\n";

// The option values as the parser writes them; the initial values are the defaults when an option
// is left out. The parser is bound to these members by reference, so the object has to stay in
// place while parsing. Several rules ask the parser whether an option was given, since the value
// alone cannot tell.
struct Options {
    std::string call;
    std::string grid;
    bool ft4 = false;
    std::string input;
    // Zero when not given; giving --rate also marks the input as raw PCM.
    int rate = 0;
    std::string format = "s16le";
    RadioOptions radio;
    // Zero when not given: the station then picks a frequency itself.
    float tx_hz = 0.0f;
    std::string slot = "even";
    bool rrr = false;
    std::string log;
    double watchdog_minutes = 6.0;
    std::string control;
    int jobs = 2;
    std::string web;
    std::string web_token;
    ReportingOptions report;
};

// Why the options cannot be run, or empty.
std::string check_options(const CLI::App& parser, const Options& o)
{
    // The first problem found is the one told, so the required options come before the rules that
    // combine them. The call is expected in upper case already: main converts it before it calls
    // this.
    if (o.call.empty()) return "--call is required: your call";
    if (const std::string problem = exchange_call_problem(o.call); !problem.empty()) return "--call " + problem;
    if (o.grid.empty()) return "--grid is required: your locator, as FN42";
    if (const std::string problem = station_grid_problem(o.grid); !problem.empty()) return "--grid: " + problem;
    if (o.input.empty()) return "--input is required: the receiver's audio (a FIFO, or - for standard input)";
    // Standard input has room for one reader: audio and commands on it would each swallow bytes
    // meant for the other.
    if (o.input == "-" && o.control.empty()) {
        return "--input - takes the audio from standard input: give the commands with --control FILE";
    }
    if (o.input != "-" && o.input == o.control) return "--input and --control name the same file";
    if (std::string clash = o.radio.clash(parser); !clash.empty()) return clash;
    if (o.radio.output == "-") return "standard output carries the events: give -o PATH (a FIFO, a file) for the audio";
    // Asked only when given, because leaving the dial out is allowed. The same holds for --rate
    // and --tx-hz, whose initial zero lies outside their ranges.
    if (parser.count("--dial") != 0 && !dial_hz(o.radio.dial)) return "--dial must be a whole number of Hz above 0";
    if (parser.count("--rate") != 0 && !audio::is_stream_rate(o.rate)) return "--rate must be 8000 to 192000 Hz";
    // Checked even when not given, which the default passes. main dereferences the result of
    // raw_format_of later without asking again, relying on this line.
    if (!audio::raw_format_of(o.format)) return "--format must be s16le or f32le";
    if (std::string timing = o.radio.timing_problem(); !timing.empty()) return timing;
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well; the watchdog's check does the same.
    if (parser.count("--tx-hz") != 0 && !(o.tx_hz >= MIN_TX_HZ && o.tx_hz <= MAX_TX_HZ)) {
        return "--tx-hz must be 200 to 2500 Hz";
    }
    if (o.slot != "even" && o.slot != "odd") return "--slot must be even or odd";
    if (!(o.watchdog_minutes >= 0.1 && o.watchdog_minutes <= 60.0)) return "--watchdog must be 0.1 to 60 minutes";
    if (o.jobs < 1 || o.jobs > 64) return "--jobs must be 1 to 64";
    if (parser.count("--web-token") != 0 && o.web.empty()) return "--web-token goes with --web";
    if (std::string problem = o.report.dial_problem(parser, parser.count("--dial") != 0); !problem.empty()) return problem;
    return {};
}

// The events, one a line, ASCII only. A reader that has gone ends the
// station.
class EventOut {
public:
    bool failed() const { return failed_; }
    // Writes one event and flushes it, so that a program driving the station sees it at once and
    // not when a buffer fills. After the first failure it drops events silently; the caller has to
    // look at failed() and stop the station.
    void print(const JsonObject& event)
    {
        if (failed_) return;
        const std::string line = compact_json_line(event);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) failed_ = true;
    }

private:
    // Goes from false to true and never back, so a failure missed at one event is still seen at
    // the next. Atomic because events and the final check in main need not come from the same
    // thread.
    std::atomic<bool> failed_{false};
};

// Reads command lines from `fd` and hands each to `live`, until the end
// of the commands (then quit) or `done`. Waits a tenth of a second at a
// time, so that it sees `done` whatever its input does.
void read_commands(int fd, LiveStation& live, const std::atomic<bool>& done)
{
    // Holds the bytes after the last newline from one read to the next, as a command may arrive in
    // pieces.
    std::string pending;
    char buffer[4096];
    while (!done) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        // Zero is the timeout: go round and look at done again. Less than zero is an error other
        // than an interruption, and ends the commands like the end of the input.
        if (ready <= 0) {
            if (ready < 0) break;
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read, or a descriptor in non-blocking mode with nothing to give, is no
        // end of input; only the test below takes it as one.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // Takes out the complete lines and leaves the rest: "cq\nhalt\nsta" gives cq and halt, and
        // "sta" waits for more. The view passed to command points into pending, so it is good only
        // until the erase.
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            live.command(std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
        }
        // A line longer than any command is one command's worth of junk.
        if (pending.size() > 4096) {
            live.command(pending);
            pending.clear();
        }
    }
    // If done is set the station has already ended and needs no quit. Otherwise the input ended
    // first: a last line without a newline still counts as a command, and quit then ends the
    // station as if the operator had typed it.
    if (!done) {
        if (!pending.empty()) live.command(pending);
        live.command("quit");
    }
}

// The text for the stopped event and for the message on standard error. The signal counts only for
// Stopped, which also arises without one, as when the reader of the events has gone; it then reads
// "stopped".
const char* why_of(LiveEnd end, int signal)
{
    switch (end) {
    case LiveEnd::Quit: return "quit";
    case LiveEnd::EndOfInput: return "end of input";
    case LiveEnd::Stopped: return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "stopped";
    case LiveEnd::InputFailed: return "the input failed";
    case LiveEnd::SinkFailed: return "the audio output failed";
    case LiveEnd::Stalled: return "the audio output stalled";
    case LiveEnd::RigFailed: return "the radio failed";
    case LiveEnd::BadSettings: return "the output cannot render the mode";
    }
    return "stopped";
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader of the events that goes away must show as a failed write, which EventOut records,
    // and not kill the process while PTT may be keyed.
    ignore_sigpipe();
    Options o;
    o.report.software = "skedtone-station " SKEDTONE_VERSION;
    CLI::App parser(PROGRAM, PROGRAM);
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-station " SKEDTONE_VERSION);
    parser.add_option("--call", o.call)->type_name("CALL");
    parser.add_option("--grid", o.grid)->type_name("GRID");
    parser.add_flag("--ft4", o.ft4);
    parser.add_option("--input", o.input)->type_name("PATH");
    parser.add_option("--rate", o.rate)->type_name("HZ");
    parser.add_option("--format", o.format)->type_name("F");
    o.radio.add_to(parser);
    parser.add_option("--tx-hz", o.tx_hz)->type_name("HZ");
    parser.add_option("--slot", o.slot)->type_name("S");
    parser.add_flag("--rrr", o.rrr);
    parser.add_option("--log", o.log)->type_name("FILE");
    parser.add_option("--watchdog", o.watchdog_minutes)->type_name("MINUTES");
    parser.add_option("--control", o.control)->type_name("FILE");
    parser.add_option("--jobs", o.jobs)->type_name("N");
    parser.add_option("--web", o.web)->type_name("[HOST:]PORT");
    parser.add_option("--web-token", o.web_token)->type_name("TOKEN");
    o.report.add_to(parser);
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), HELP)) return *status;
    // Done before the checks, so that a call typed in lower case is judged and used in the form
    // that is sent.
    o.call = ascii_upper(o.call);
    if (const std::string wrong = check_options(parser, o); !wrong.empty()) return usage_error(PROGRAM, wrong);
    // The settings below keep pointers to this mode, which is one of two shared constants and so
    // outlives them.
    const Mode& mode = o.ft4 ? FT4_MODE : FT8_MODE;
#if SKEDTONE_WEB
    WebSettings web_settings;
    // The address and token are judged here, before any file, device or radio is touched; the page
    // itself starts much later, once there is a station to command.
    if (!o.web.empty()) {
        if (!parse_web_address(o.web, web_settings.host, web_settings.port)) {
            return usage_error(PROGRAM, "--web takes [HOST:]PORT, as 8073 or 192.168.1.20:8073");
        }
        web_settings.token = o.web_token;
        if (const std::string problem = web_settings_problem(web_settings); !problem.empty()) {
            return usage_error(PROGRAM, problem);
        }
    }
#else
    if (!o.web.empty()) return usage_error(PROGRAM, "this skedtone-station was built without its page (Boost.Beast)");
#endif

    // The commands' input first: a FIFO opened here waits for its writer.
    int control_fd = STDIN_FILENO;
    // Waiting for a FIFO's writer happens before the signals are held below, so Ctrl-C can still
    // end a start that nobody answers.
    if (!o.control.empty()) {
        control_fd = ::open(o.control.c_str(), O_RDONLY | O_CLOEXEC);
        if (control_fd < 0) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", PROGRAM, shown_path(o.control).c_str(), std::strerror(errno));
            return EXIT_IO_FAILED;
        }
    }

    // The log, before anything is keyed.
    const std::string log_path = o.log.empty() ? default_log_path() : o.log;
    if (log_path.empty()) return usage_error(PROGRAM, "no --log given, and neither $XDG_DATA_HOME nor $HOME is set");
    std::unique_ptr<AdifLog> log;
    std::string error;
    // A log made here for a run that is then refused is not left behind.
    std::error_code ignored;
    // Asked before the log is opened, since opening may create the file and the answer would then
    // be lost.
    const bool log_was_there = std::filesystem::exists(log_path, ignored);
    // The way out for failures between opening the log and running the station. It closes the log
    // first, then removes the file if this run made it, and passes the status through so that
    // callers can return it in one line. It must not be used once the station has run, when a new
    // log may hold contacts.
    const auto refused = [&](int status) {
        log.reset();
        if (!log_was_there) std::filesystem::remove(log_path, ignored);
        return status;
    };
    if (AdifLog::open(log_path, PROGRAM, SKEDTONE_VERSION, utc_now(), log, error) != LogResult::Ok) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, escape_bytes(error).c_str());
        return EXIT_IO_FAILED;
    }

    // Signals are held from here on, before any thread starts.
    SignalWatch signals(PROGRAM);
    WallClock& clock = wall_clock();

    AudioOutput output;
    switch (output.open(o.radio.output, o.radio.device, clock, SAMPLE_RATE, AUDIO_S16_MONO, error)) {
    case OutputProblem::None: break;
    case OutputProblem::Terminal:  // not asked for: -o - is refused
    case OutputProblem::CannotOpen:
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return refused(EXIT_IO_FAILED);
    }

    // Stays null when no radio is named; the code below passes the null pointer on and the station
    // runs without one.
    std::unique_ptr<HamlibRig> rig;
    const std::optional<double> dial_asked = o.radio.dial_given(parser);
    if (o.radio.rig_named(parser)) {
        if (HamlibRig::connect(o.radio.rig_model, o.radio.rig_port, o.radio.rigctld, dial_asked, rig, error) !=
            RigResult::Ok) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, escape_bytes(error).c_str());
            return refused(EXIT_RIG_FAILED);
        }
    }
    // Comes after the radio has answered, so a run refused by the radio does not empty a file
    // named with -o.
    if (!output.truncate(error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return refused(EXIT_IO_FAILED);
    }

    Reporting reporting;
    // A returned status means that reporting was asked for and cannot start; no status lets the
    // run go on, with or without a reporter.
    if (const std::optional<int> status = start_reporting(PROGRAM, o.report, reporting)) return refused(*status);

    // The receiver, live on the wall clock.
    ReceiverSettings receiving;
    receiving.mode = &mode;
    receiving.live_clock = &clock;
    receiving.hand_out_after = station_hand_out_after(mode);
    // Either option alone marks the input as raw samples; with neither, the input has to describe
    // itself.
    receiving.stream.raw = parser.count("--rate") != 0 || parser.count("--format") != 0;
    receiving.stream.rate = o.rate;
    receiving.stream.format = *audio::raw_format_of(o.format);
    // Shared by the receiver, which reads it through this pointer, and the live station, which is
    // given it below. It is declared before both, so it outlives them.
    std::atomic<bool> input_stop{false};
    receiving.stream.stop = &input_stop;
    std::unique_ptr<Receiver> receiver;
    const audio::AudioRead opened = Receiver::open(o.input, receiving, receiver);
    if (opened.problem != audio::AudioProblem::None) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, opened.message.c_str());
        return refused(EXIT_IO_FAILED);
    }

    StationSettings station_settings;
    station_settings.call = o.call;
    station_settings.grid = o.grid;
    station_settings.mode = &mode;
    // Left unset when not given, which is how the station knows that it may choose the frequency
    // itself.
    if (parser.count("--tx-hz") != 0) station_settings.tx_hz = o.tx_hz;
    station_settings.odd = o.slot == "odd";
    // Minutes become microseconds: the default 6.0 gives 6 * 60 * 1000000 = 360000000.
    station_settings.watchdog = static_cast<std::int64_t>(o.watchdog_minutes * 60.0 * MICROS_PER_SECOND);
    station_settings.rrr = o.rrr;
    Rig* radio = rig.get();
    // Asks the radio anew at each call, so that a dial turned by hand is followed. If there is no
    // radio, it gives an error or it reports 0, the --dial value serves; without that either, the
    // dial is unknown. It holds a plain pointer to the radio, which has to outlive the station.
    station_settings.dial = [radio, dial_asked]() -> std::optional<RadioHz> {
        double hz = 0.0;
        if (radio != nullptr && radio->dial(hz) == RigResult::Ok && hz > 0.0) return std::llround(hz);
        if (dial_asked) return static_cast<RadioHz>(*dial_asked);
        return std::nullopt;
    };
    // The station borrows the log and does not own it, so the log has to stay open for as long as
    // the station may log a contact.
    Station station(station_settings, log.get(), utc_now());

    LiveSettings live_settings;
    live_settings.transmitter.schedule = {&mode, SlotChoice::Next, 1};
    // 1500 Hz, inside the range --tx-hz allows, gives the transmitter a valid tone when none was
    // asked for.
    live_settings.transmitter.output = {AUDIO_S16_MONO, SAMPLE_RATE, o.tx_hz > 0.0f ? o.tx_hz : 1500.0f};
    // Options are in milliseconds and the transmitter counts microseconds: a lead of 50 becomes
    // 50000.
    live_settings.transmitter.ptt_lead = o.radio.ptt_lead_ms * 1000LL;
    live_settings.transmitter.ptt_tail = o.radio.ptt_tail_ms * 1000LL;
    live_settings.transmitter.latency = o.radio.latency_ms * 1000LL;
    live_settings.jobs = o.jobs;
    live_settings.reporter = reporting.reporter.get();
    if (dial_asked) live_settings.dial = static_cast<RadioHz>(*dial_asked);

    EventOut events;
    std::atomic<bool> done{false};
    // The callback below needs to stop the station it is being handed to, and cannot use it before
    // it is constructed. This pointer is null until then; a write that fails earlier is acted on
    // at the next lasting event, since failed() stays true.
    LiveStation* running = nullptr;
#if SKEDTONE_WEB
    // Declared before the station because the event callback refers to it, and filled after it
    // because the page's commands go to the station. Until then the callback finds it null and
    // skips it.
    std::unique_ptr<WebFace> page;
    live_settings.page = !o.web.empty();
#endif
    // Joins the parts made above; nothing runs until run() below. The callback gives the page both
    // kinds of events, but keeps the passing ones off standard output, where a program reads a
    // lasting record line by line. A failed write there stops the station, which then ends as
    // Stopped.
    LiveStation live(live_settings, station, *receiver, input_stop, clock, *output.sink, rig.get(),
                     [&](const JsonObject& event, bool passing) {
#if SKEDTONE_WEB
                         if (page) page->publish(event, passing);
#endif
                         if (passing) return;
                         events.print(event);
                         if (events.failed() && running != nullptr) running->stop();
                     });
    running = &live;
#if SKEDTONE_WEB
    if (!o.web.empty()) {
        // Commands from the page take the same path as those typed, so both follow the same rules.
        // The function holds a reference to the station, which is why the page is ended by hand
        // further down.
        const auto command = [&live](const std::string& text) { live.command(text); };
        if (WebFace::start(web_settings, command, page, error) != WebProblem::None) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
            return refused(EXIT_IO_FAILED);
        }
        std::string text;
        // Shows the page earlier contacts from the log file. A log that cannot be read whole
        // within 64 MiB (64 << 20 = 67108864 bytes) is left off the page, and the station starts
        // all the same.
        if (read_bounded(log_path, 64 << 20, text) == BoundedRead::Complete) {
            page->publish(log_file_event(read_adif(text), 20));
        }
        std::fprintf(stderr, "%s: the page is at http://%s:%u/\n", PROGRAM,
                     web_settings.host.find(':') != std::string::npos ? ("[" + web_settings.host + "]").c_str()
                                                                      : web_settings.host.c_str(),
                     static_cast<unsigned>(page->port()));
    }
#endif
    // Needs the finished station, as a signal has to reach its transmitter and the radio as well
    // as its stop. From here until finish() below, the watch refers to them, so they must not go
    // away in between.
    signals.watch(live.transmitter(), rig.get(), [&live] { live.stop(); });
    // Reading has its own thread because run() keeps this one until the station ends. The thread
    // uses locals by reference, so it must be joined before main leaves.
    std::thread commands([&] { read_commands(control_fd, live, done); });
    const LiveEnd end = live.run();
    // Tells the command thread that the station has ended by itself. The thread looks at it after
    // at most a tenth of a second of waiting, so the join does not hang on an operator who types
    // nothing.
    done = true;
    commands.join();
    // Ends the watch before the objects it refers to go, and gives the signal that was caught,
    // which why_of turns into a name.
    const int signal = signals.finish();
#if SKEDTONE_WEB
    // The page was declared before the station, so left alone it would be destroyed after it, and
    // a late command could reach a station that is gone.
    page.reset();
#endif
    // Comes after the station has ended, when no more decodes can add spots, so that the last ones
    // are sent too.
    if (reporting) reporting.reporter->finish();

    // Printed directly and not through the callback: the page has been ended, and there is no
    // longer a station to stop if the write fails.
    JsonObject stopped = {{"event", "stopped"}, {"why", why_of(end, signal)}};
    if (!live.error().empty()) stopped["error"] = json_bytes(live.error());
    events.print(stopped);
    // The first three are orderly ends and give success, unless the events could not be written,
    // which may be the very reason for the stop. The others are told on standard error as well,
    // since whoever reads the events may not be the one who started the program.
    switch (end) {
    case LiveEnd::Quit:
    case LiveEnd::EndOfInput:
    case LiveEnd::Stopped: return events.failed() ? EXIT_IO_FAILED : EXIT_SUCCESS;
    case LiveEnd::InputFailed:
    case LiveEnd::SinkFailed:
    case LiveEnd::Stalled:
    case LiveEnd::BadSettings:
        std::fprintf(stderr, "%s: %s%s%s\n", PROGRAM, why_of(end, signal), live.error().empty() ? "" : ": ",
                     escape_bytes(live.error()).c_str());
        return EXIT_IO_FAILED;
    // Kept apart from the audio failures so that a script can tell a radio problem by its status,
    // the same one as when the radio could not be reached at the start.
    case LiveEnd::RigFailed:
        std::fprintf(stderr, "%s: the radio refuses PTT: %s\n", PROGRAM, escape_bytes(live.error()).c_str());
        return EXIT_RIG_FAILED;
    }
    return EXIT_IO_FAILED;
}
