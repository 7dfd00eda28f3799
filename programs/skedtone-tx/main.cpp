// skedtone-tx: on the air at the slot. Sends FT8 or FT4 transmissions on the
// UTC grid, each heard from 0.5 s into its slot, as audio to a sound card or
// a player, or as complex baseband to an SDR, with the radio tuned and keyed
// through Hamlib. PTT is released on every way out.

#include "cli/cli.hpp"
#include "cli/radio_options.hpp"
#include "display/display.hpp"
#include "periods/periods.hpp"
#include "rig/hamlib_rig.hpp"
#include "periods/clock.hpp"
#include "slots/slots.hpp"
#include "synth/frequency.hpp"
#include "transmit/messages.hpp"
#include "transmit/output.hpp"
#include "transmit/signal_watch.hpp"
#include "transmit/sink.hpp"
#include "transmit/transmitter.hpp"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace skedtone;
using namespace cli;

// Turns the command line into a schedule of FT8 or FT4 transmissions and runs it. main goes from
// cheap refusals to costly steps: it checks the options, packs the messages, opens the audio
// output, connects the radio, cuts the output file and only then runs the transmitter.
// check_options and check_iq_rate answer with the text of the first problem, empty when there is
// none, and main makes it a usage error. While the transmitter runs, its events come back through
// report, and its final result is mapped to the exit status.
constexpr char PROGRAM[] = "skedtone-tx";

// The limits quoted here are enforced elsewhere, the IQ rates in check_iq_rate and the option
// rules in check_options, so a change there needs one here. The latest starts are whole symbols:
// 20 x 0.16 s is 3.2 s for FT8, 35 x 0.048 s is 1.68 s for FT4.
constexpr char HELP[] =
    "Usage: skedtone-tx \"MESSAGE\" FREQ_HZ [--ft4] [--slot even|odd|next] [--every N]\n"
    "                   [--count N] [--messages FILE]\n"
    "                   [--device ALSA_PCM | -o -] [--latency MS]\n"
    "                   [--iq cs8|cs16|cf32 --rate HZ [--offset HZ]]\n"
    "                   [--rig MODEL [--rig-port PORT] | --rigctld HOST:PORT]\n"
    "                   [--dial HZ] [--ptt-lead MS] [--ptt-tail MS]\n"
    "\n"
    "Sends MESSAGE as FT8 (or FT4) on the UTC grid: it waits for the next slot\n"
    "(FT8 every 15 s from the minute, FT4 every 7.5 s) and plays the transmission\n"
    "so that its first sample is heard 0.5 s into the slot, tone 0 at FREQ_HZ\n"
    "(200 to 2500). Started late in a slot, it sends the rest of the transmission\n"
    "from the next symbol on, each symbol where it belongs, up to 3.2 s (FT8) or\n"
    "1.68 s (FT4) late; later than that it waits for the next slot. The audio is\n"
    "skedtone's, sample for sample, with silence between transmissions.\n"
    "\n"
    "  --ft4            FT4 instead of FT8 (-ft4 works too)\n"
    "  --slot S         even, odd or next (default): even slots start at :00 and\n"
    "                   :30 (FT8), odd ones at :15 and :45\n"
    "  --every N        a transmission every N of those slots (--slot even\n"
    "                   --every 2: every other even slot); repeats until stopped\n"
    "                   unless --count is given\n"
    "  --count N        N transmissions (default 1, or one for each of --messages)\n"
    "  --messages FILE  one message a line, sent in turn, one a transmission, and\n"
    "                   again from the top; # starts a comment line. MESSAGE is\n"
    "                   then left out\n"
    "  --device PCM     the ALSA playback device (default: \"default\"); the first\n"
    "                   sample is placed by the delay the device reports\n"
    "  -o -             a continuous 48000 Hz s16le stream on standard output (or\n"
    "                   into a file or FIFO), paced by its reader; what the reader\n"
    "                   has not taken from the pipe is counted\n"
    "  --latency MS     the player's own buffer after the pipe (aplay\n"
    "                   --buffer-time), added to what is queued (default 0)\n"
    "  --iq F           complex baseband instead of audio, with -o: cs8 (hackrf_transfer\n"
    "                   -t), cs16 or cf32, interleaved I and Q\n"
    "  --rate HZ        the IQ rate, 48000 to 6000000, a whole number of samples a\n"
    "                   symbol (a multiple of 25 Hz for FT8, 125 Hz for FT4)\n"
    "  --offset HZ      the dial's place in the IQ stream from its centre (default\n"
    "                   0): tone 0 lies at centre + offset + FREQ_HZ\n"
    "  --rig MODEL      the radio's Hamlib model (rigctl -l lists them; 1 is the\n"
    "                   dummy rig), on --rig-port (a device or HOST:PORT)\n"
    "  --rigctld H:P    a running rigctld, e.g. 127.0.0.1:4532\n"
    "  --dial HZ        tunes the radio's dial (upper sideband) before the first\n"
    "                   transmission; with a rig the mode is set to USB data\n"
    "                   (PKTUSB, or USB where the radio has none)\n"
    "  --ptt-lead MS    PTT keyed this long before the first sample is heard\n"
    "                   (0 to 1000, default 50)\n"
    "  --ptt-tail MS    and released this long after the last one is (default 50)\n"
    "\n"
    "PTT is released at the end, on SIGINT, SIGTERM and SIGHUP, on any audio or\n"
    "rig error, when the audio stops moving for 1 s, and after the receive\n"
    "period's length keyed (15 s, 7.5 s), which no transmission reaches.\n"
    "\n"
    "Exit status: 0 every transmission went out (or a signal stopped it), 255\n"
    "usage, 254 a message cannot be packed, 253 a frequency out of range, 252 the\n"
    "audio or a file cannot be written or stalled, 250 the radio cannot be\n"
    "reached or refuses a command.\n";

// The parser writes straight into these fields through references, so the object is created before
// the parser in main and must stay where it is while options are parsed.
struct Settings {
    // MESSAGE and FREQ_HZ, or FREQ_HZ alone with --messages. The frequency is last in both forms,
    // so main reads it with back().
    std::vector<std::string> positional;
    bool ft4 = false;
    std::string slot = "next";
    // 0 stands for not given, and main then uses every matching slot.
    int every = 0;
    // -1 stands for not given; main then derives the number from --every and the messages.
    int count = -1;
    std::string messages_file;
    RadioOptions radio;
    std::string iq;
    int rate = 0;
    double offset = 0.0;
};

// Returns an owned string, so that c_str() on the result stays valid until the fprintf that uses
// it has finished.
std::string slot_time(UtcMicros time)
{
    return log_time(time).data();
}

// The transmitter's callback. It writes to standard error alone, because standard output may be
// carrying the samples.
void report(const Mode& mode, const TxEvent& event)
{
    switch (event.kind) {
    case TxEventKind::Scheduled:
        // first_symbol counts from 0 and is printed from 1: a transmission joined at index 5 is
        // reported as starting from symbol 6. Index 0 means that nothing was cut off.
        if (event.first_symbol > 0) {
            std::fprintf(stderr, "%s: %s %s \"%s\", started late: from symbol %d of %d\n", PROGRAM,
                         slot_time(event.slot).c_str(), mode.name, event.message.c_str(), event.first_symbol + 1,
                         mode.tone_count);
        } else {
            std::fprintf(stderr, "%s: %s %s \"%s\"\n", PROGRAM, slot_time(event.slot).c_str(), mode.name,
                         event.message.c_str());
        }
        break;
    case TxEventKind::Late:
        // event.late is in microseconds, and the cast to double keeps the fraction: 250000 prints
        // as 0.250 s.
        std::fprintf(stderr, "%s: %s went out %.3f s late\n", PROGRAM, slot_time(event.slot).c_str(),
                     static_cast<double>(event.late) / MICROS_PER_SECOND);
        break;
    case TxEventKind::Stalled:
        std::fprintf(stderr, "%s: the audio stopped moving; PTT released\n", PROGRAM);
        break;
    case TxEventKind::ReleaseRefused:
        std::fprintf(stderr, "%s: THE RADIO REFUSES TO RELEASE PTT: it may still be transmitting; release it by hand\n",
                     PROGRAM);
        break;
    case TxEventKind::KeyedTooLong:
        // One decimal is enough for both limits, 15.0 s for FT8 and 7.5 s for FT4.
        std::fprintf(stderr, "%s: keyed for longer than %.1f s; PTT released\n", PROGRAM, mode.receive_period);
        break;
    // Event kinds without a case above are dropped silently, so a new kind that the user should
    // see needs its own case.
    default: break;
    }
}

// Prints and hands back the exit status, so that main can return the call itself. The rig's text
// comes from outside the program and goes through escape_bytes before it reaches the terminal.
int rig_error(const std::string& what, const Rig& rig)
{
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, what.c_str(), escape_bytes(rig.error()).c_str());
    return EXIT_RIG_FAILED;
}

// The options that need each other or exclude each other; an empty text
// when they fit.
std::string check_options(const CLI::App& parser, const Settings& s)
{
    // parser.count tells whether an option was typed, which its value cannot: the defaults of
    // --rate and --offset are also values a user can type.
    const bool iq = parser.count("--iq") != 0;
    if (std::string clash = s.radio.clash(parser); !clash.empty()) return clash;
    if (iq && parser.count("-o") == 0) return "--iq writes to -o";
    if (iq && parser.count("--rate") == 0) return "--iq needs --rate";
    if (!iq && (parser.count("--rate") != 0 || parser.count("--offset") != 0)) return "--rate and --offset go with --iq";
    if (parser.count("--dial") != 0 && !s.radio.rig_named(parser)) return "--dial tunes a radio: give --rig or --rigctld";
    // Written as a negated range so that NaN is refused too, since each comparison with NaN is
    // false.
    if (parser.count("--dial") != 0 && !(s.radio.dial > 0.0 && s.radio.dial < 1e11)) return "--dial must be a frequency in Hz";
    // Looking at s.every alone would miss a typed --every 0, which equals the default; with the
    // count it is refused instead of being taken as not given.
    if (parser.count("--every") != 0 && s.every < 1) return "--every must be at least 1";
    if (parser.count("--count") != 0 && s.count < 1) return "--count must be at least 1";
    if (std::string timing = s.radio.timing_problem(); !timing.empty()) return timing;
    // main dereferences the result of parse_slot_choice without a test and relies on this line
    // having refused the rest.
    if (!parse_slot_choice(s.slot)) return "--slot must be even, odd or next";
    if (iq && !transmit_iq_format(s.iq)) return "--iq must be cs8, cs16 or cf32";
    // With a message file only FREQ_HZ is left to give. The exact count is also what makes front()
    // and back() valid in main.
    const std::size_t wanted = s.messages_file.empty() ? 2 : 1;
    if (s.positional.size() != wanted) {
        return s.messages_file.empty() ? "give MESSAGE and FREQ_HZ" : "with --messages, give FREQ_HZ alone";
    }
    return {};
}

// An IQ rate that renders whole symbols, and holds the signal.
std::string check_iq_rate(const Mode& mode, int rate, double offset, float frequency)
{
    // Tested before the multiplication below, which it also bounds: 6000000 x 160000 is 9.6e11,
    // too much for 32 bits but far inside 64.
    if (rate < 48000 || rate > 6'000'000) return "--rate must be 48000 to 6000000 Hz";
    // rate x symbol in whole microseconds (160000, 48000), in integers: the
    // float period is a hair off the protocol's 0.16 s and 0.048 s.
    if (static_cast<std::int64_t>(rate) * symbol_micros(mode) % MICROS_PER_SECOND != 0) {
        // 48000 Hz gives 48000 x 160000 / 1000000 = 7680 samples an FT8 symbol, with no remainder.
        // 48010 Hz would give 7681.6 and is refused. For FT4, 48025 Hz is refused although it is a
        // multiple of 25, as 48025 x 0.048 is 2305.2.
        return std::string("--rate ") + std::to_string(rate) + " gives no whole number of samples a " + mode.name +
               " symbol (a multiple of " + (mode.id == ModeId::FT4 ? "125" : "25") + " Hz does)";
    }
    // The 100 Hz leave room for the tones above tone 0. At 48000 Hz the limit is 24000: offset
    // 22000 with FREQ_HZ 1500 makes 23600 and passes, offset 22500 makes 24100 and is refused. The
    // absolute value treats offsets on either side of the centre alike.
    const double top = std::fabs(offset) + frequency + 100.0;
    if (top >= rate / 2.0) return "--offset puts the signal outside the stream (|offset| + FREQ_HZ must stay below rate / 2)";
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that closes the pipe must show up as a failed write. The default action of SIGPIPE
    // would end the process on the spot, without the orderly end that releases PTT.
    ignore_sigpipe();
    Settings s;
    CLI::App parser(PROGRAM, PROGRAM);
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-tx " SKEDTONE_VERSION);
    // A name without dashes makes this the positional arguments, collected in the order typed.
    parser.add_option("args", s.positional);
    parser.add_flag("--ft4", s.ft4);
    parser.add_option("--slot", s.slot)->type_name("S");
    parser.add_option("--every", s.every)->type_name("N");
    parser.add_option("--count", s.count)->type_name("N");
    parser.add_option("--messages", s.messages_file)->type_name("FILE");
    s.radio.add_to(parser);
    parser.add_option("--iq", s.iq)->type_name("F");
    parser.add_option("--rate", s.rate)->type_name("HZ");
    parser.add_option("--offset", s.offset)->type_name("HZ");
    // A status that is set ends the program here with that value; an empty one means that the run
    // goes on.
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), HELP)) return *status;
    if (const std::string wrong = check_options(parser, s); !wrong.empty()) return usage_error(PROGRAM, wrong);

    // The settings keep the address of this mode and the event callback a reference to it, so it
    // must be one of the library's objects and not a local copy.
    const Mode& mode = s.ft4 ? FT4_MODE : FT8_MODE;
    const float frequency = read_frequency(s.positional.back().c_str());
    if (!frequency_in_range(frequency)) {
        std::fprintf(stderr, "%s: frequency out of range (200-2500 Hz)\n", PROGRAM);
        return EXIT_BAD_FREQUENCY;
    }
    const bool iq = !s.iq.empty();
    if (iq) {
        if (const std::string wrong = check_iq_rate(mode, s.rate, s.offset, frequency); !wrong.empty()) {
            return usage_error(PROGRAM, wrong);
        }
    }

    // Every message is packed before anything is opened or keyed.
    std::vector<TxMessage> messages;
    if (s.messages_file.empty()) {
        TxMessage message;
        const PackResult packed = prepare_message(mode, s.positional.front(), message);
        if (packed != PackResult::Packed) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, cannot_pack(escape_bytes(s.positional.front()), packed).c_str());
            return EXIT_BAD_MESSAGE;
        }
        messages.push_back(std::move(message));
    } else {
        std::string text;
        // Reads at most 1048576 bytes. Any outcome but Complete is refused, so that a file read in
        // part is not sent as if it were whole.
        if (read_bounded(s.messages_file, 1 << 20, text) != BoundedRead::Complete) {
            std::fprintf(stderr, "%s: cannot read %s\n", PROGRAM, shown_path(s.messages_file).c_str());
            return EXIT_IO_FAILED;
        }
        MessageList list = read_message_list(mode, text);
        // 0 stands for no bad line. A single line that cannot be packed refuses the whole file,
        // before any of it has gone out.
        if (list.bad_line != 0) {
            std::fprintf(stderr, "%s: %s:%d: %s\n", PROGRAM, shown_path(s.messages_file).c_str(), list.bad_line,
                         cannot_pack(escape_bytes(list.bad_text), list.bad_result).c_str());
            return EXIT_BAD_MESSAGE;
        }
        // A file of nothing but comments packs without an error. Let through, it would also set
        // settings.count to 0, which stands for no limit.
        if (list.messages.empty()) {
            std::fprintf(stderr, "%s: %s holds no message\n", PROGRAM, shown_path(s.messages_file).c_str());
            return EXIT_BAD_MESSAGE;
        }
        messages = std::move(list.messages);
    }

    // Said before anything goes out: a message receivers will read otherwise.
    for (const TxMessage& message : messages) {
        if (!message.read_as.empty()) {
            std::fprintf(stderr, "%s: %s (skedtone-inspect tells why)\n", PROGRAM,
                         goes_out_as(escape_bytes(message.text), escape_bytes(message.read_as)).c_str());
        }
    }

    TransmitterSettings settings;
    settings.schedule = {&mode, *parse_slot_choice(s.slot), s.every < 1 ? 1 : s.every};
    // An explicit --count wins. Otherwise --every means until stopped, passed on as 0, and with
    // neither each message goes out once. A file of three messages gives 3, with --every 2 it
    // gives 0, and with --count 5 it gives 5, starting again from the top after the third.
    settings.count = s.count > 0 ? s.count
                     : parser.count("--every") != 0 ? 0
                     : static_cast<int>(messages.size());
    // Tone 0 is given relative to the stream: for audio it is FREQ_HZ itself, for IQ its distance
    // from the centre, so offset 10000 with FREQ_HZ 1500 puts it at 11500 Hz.
    settings.output = {iq ? transmit_iq_format(s.iq) : AUDIO_S16_MONO, iq ? s.rate : SAMPLE_RATE,
                       static_cast<float>(iq ? s.offset + frequency : frequency)};
    // The options are in milliseconds, the transmitter counts in microseconds: 50 becomes 50000.
    // The LL factor makes the product 64 bits wide.
    settings.ptt_lead = s.radio.ptt_lead_ms * 1000LL;
    settings.ptt_tail = s.radio.ptt_tail_ms * 1000LL;
    settings.latency = s.radio.latency_ms * 1000LL;

    // Signals are held from here on, before any thread starts.
    SignalWatch signals(PROGRAM);
    // The output and the transmitter get the same clock, so the times that one reports and the
    // other schedules by can be compared.
    WallClock& clock = wall_clock();

    // Owns the sink that the transmitter borrows. Being declared earlier, it is destroyed after
    // the transmitter.
    AudioOutput output;
    std::string error;
    switch (output.open(s.radio.output, s.radio.device, clock, settings.output.rate, settings.output.format, error)) {
    case OutputProblem::None: break;
    case OutputProblem::Terminal:
        return usage_error(PROGRAM, "standard output is a terminal: pipe it into a player, or give --device");
    case OutputProblem::CannotOpen:
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return EXIT_IO_FAILED;
    }
    AudioSink* sink = output.sink.get();

    // Stays null without a radio option, and the transmitter then runs with no radio to key. Like
    // the output, it is declared before the transmitter that borrows it.
    std::unique_ptr<HamlibRig> rig;
    if (s.radio.rig_named(parser)) {
        if (HamlibRig::connect(s.radio.rig_model, s.radio.rig_port, s.radio.rigctld, s.radio.dial_given(parser), rig, error) !=
            RigResult::Ok) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, escape_bytes(error).c_str());
            return EXIT_RIG_FAILED;
        }
    }
    // Cut to nothing only once the radio is ready: a rig that cannot be
    // reached leaves an existing file as it was.
    if (!output.truncate(error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return EXIT_IO_FAILED;
    }

    Transmitter transmitter(settings, clock, *sink, rig.get(), [&mode](const TxEvent& event) { report(mode, event); });
    // The order matters: the watch needs a constructed transmitter to stop, and must be in place
    // before run blocks. finish comes after run and tells which signal arrived, 0 for none.
    signals.watch(transmitter, rig.get());
    ListSource list(messages);
    const TxResult result = transmitter.run(list);
    const int signal = signals.finish();

    switch (result) {
    case TxResult::Done: return EXIT_SUCCESS;
    case TxResult::Stopped:
        // sigabbrev_np gives the name without its prefix, such as INT, so the text reads SIGINT.
        // With no signal recorded, NAL completes it to the word SIGNAL.
        std::fprintf(stderr, "%s: stopped by SIG%s; PTT released\n", PROGRAM, signal != 0 ? sigabbrev_np(signal) : "NAL");
        return EXIT_SUCCESS;
    // Dereferences rig, so this result may only come from a run that was given a radio.
    case TxResult::RigFailed: return rig_error("the radio refuses PTT", *rig);
    case TxResult::SinkFailed:
        std::fprintf(stderr, "%s: cannot write the audio: %s\n", PROGRAM, sink->error().c_str());
        return EXIT_IO_FAILED;
    // Nothing is printed here, because report has a line of its own for each of these two events.
    case TxResult::Stalled:
    case TxResult::KeyedTooLong: return EXIT_IO_FAILED;
    case TxResult::BadSettings:
        std::fprintf(stderr, "%s: the output cannot render %s at %d Hz\n", PROGRAM, mode.name, settings.output.rate);
        return EXIT_IO_FAILED;
    }
    // Reached only with a value that has no case above; it counts as a failure, not as success.
    return EXIT_IO_FAILED;
}
