// skedtone-sim: one receive period with any number of FT8 or FT4 signals at
// their own frequencies, time offsets and strengths, in white Gaussian noise,
// written as a WAV or FLAC file.

#include "audio/audio_write.hpp"
#include "channel/channel.hpp"
#include "channel/signal_list.hpp"
#include "channel/simulation.hpp"
#include "cli/cli.hpp"
#include "cli/output_file.hpp"
#include "coding/coding.hpp"
#include "display/display.hpp"
#include "message/message.hpp"
#include "synth/synth.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace skedtone;

using namespace cli;

// Builds one simulated receive period from the command line and writes it as audio, with an
// optional JSON record of what was placed in it. main parses and range-checks the options, then
// hands them to simulate, which picks the format, opens the outputs, collects the stations, runs
// the simulation and encodes the samples. Output goes in two steps: everything is staged first,
// and only then committed, so an error on the way ends the run before either commit. Messages and
// the closing summary go to standard error, leaving standard output free for data.
constexpr char PROGRAM[] = "skedtone-sim";


constexpr char HELP[] =
    "Usage: skedtone-sim -o FILE.wav [--ft4] [--rate HZ] [--seed N] [--no-noise]\n"
    "                    [--fading CHANNEL] [--drift HZ] [--clock PPM]\n"
    "                    [--signals LIST] [--truth FILE.json] [SIGNAL ...]\n"
    "\n"
    "Writes one receive period (15 s FT8, 7.5 s FT4) with the SIGNALs in white\n"
    "Gaussian noise as 16-bit mono audio, in the format FILE's extension names:\n"
    "WAV (.wav, or no extension), FLAC (.flac), Ogg Vorbis (.ogg), Ogg Opus\n"
    "(.opus) or raw 16-bit little-endian PCM (.raw). - writes WAV to standard\n"
    "output. An existing file is replaced only once the new one is complete,\n"
    "keeping its permissions; a device or FIFO is written through; a symbolic\n"
    "link is followed.\n"
    "\n"
    "A SIGNAL is one argument, \"FREQ DT SNR MESSAGE\": tone 0 at FREQ Hz, starting\n"
    "DT seconds after the nominal start (0.5 s into the period), at SNR dB in\n"
    "2500 Hz, sending MESSAGE, for example \"1500 0.3 -12 CQ Q1ABC FN42\".\n"
    "\n"
    "  -o FILE           the period's audio (required)\n"
    "  --ft4             FT4 instead of FT8 (-ft4 works too)\n"
    "  --rate HZ         12000 or 48000 samples per second (default: 12000, and\n"
    "                    48000 for .raw, the rate skedtone-decode takes it at)\n"
    "  --seed N          the noise generator's seed, 0 to 2^64-1 (default 1)\n"
    "  --no-noise        no noise; every signal keeps the level it would have\n"
    "  --signals LIST    more SIGNALs, one per line (- reads standard input);\n"
    "                    blank lines and lines starting with # are skipped;\n"
    "                    at most 1 MiB and 10000 signals in all\n"
    "  --truth FILE      every signal as placed, as JSON (- for standard output)\n"
    "  --fading CHANNEL  every signal through a Watterson channel: good (two\n"
    "                    paths 0.5 ms apart, 0.1 Hz Doppler spread), moderate\n"
    "                    (1 ms, 0.5 Hz), poor (2 ms, 1 Hz), flutter (0.5 ms,\n"
    "                    10 Hz), or rayleigh:HZ (one path of that spread); its\n"
    "                    SNR the mean over the transmission\n"
    "  --drift HZ        every signal's frequency drifts HZ over a period\n"
    "  --clock PPM       the receiver's sample clock runs PPM parts per million\n"
    "                    slow (negative: fast), -10000 to 10000\n"
    "\n"
    "The noise is std::mt19937_64 seeded with N and a Box-Muller transform: the\n"
    "same command writes the same file on every machine with the same maths\n"
    "library. Exit status: 0 done, 255 usage or a malformed SIGNAL, 254 a message\n"
    "cannot be packed, 252 a file cannot be read or written.\n";

// Filled by main and passed on by value. Some fields are raw text that main still has to convert:
// seed_text into seed, and fading into propagation.
struct Options {
    std::string output;
    bool ft4 = false;
    int rate = 0;  // 0: 12000, or 48000 for raw PCM
    std::uint64_t seed = DEFAULT_NOISE_SEED;
    // Kept as text so that main can parse the full unsigned 64-bit range itself and refuse
    // trailing characters. Empty means --seed was not given, and seed keeps its default.
    std::string seed_text;
    bool no_noise = false;
    std::string signals;
    std::string truth;
    std::vector<std::string> positional;
    // The name as typed, which truth_of records beside the numbers it stands for. "none" is the
    // value that makes main skip the preset lookup.
    std::string fading = "none";
    // Set in two steps by main, first the preset for fading as a whole, then drift on top of it.
    Propagation propagation;
    double clock_ppm = 0.0;
};

// The longest signal list read.
constexpr std::size_t MAX_LIST_BYTES = 1 << 20;

// Returns the exit status as well as printing, so that callers can report and leave in one return
// statement.
int io_error(const std::string& what, const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "%s: %s %s: %s\n", PROGRAM, what.c_str(), shown_path(path).c_str(), why.c_str());
    return EXIT_IO_FAILED;
}

// Describes the period as it stands in the file, after scaling by gain. options.rate must already
// be resolved from 0 to a real rate, which simulate does before it gets here.
nlohmann::json truth_of(const Options& options, const Mode& mode, const std::vector<sim::PlacedStation>& placed,
                        float gain, std::size_t samples)
{
    nlohmann::json truth;
    truth["mode"] = mode.name;
    truth["rate"] = options.rate;
    truth["samples"] = samples;
    truth["seed"] = options.seed;
    truth["noise"] = !options.no_noise;
    // Noise and signal amplitudes are both multiplied by gain, so their ratio holds and the snr
    // values below need no correction: a gain of 0.5 halves both. The level is recorded with noise
    // switched off too, where "noise" is false.
    truth["noise_sigma"] = sim::NOISE_SIGMA * gain;
    truth["gain"] = gain;
    // Created explicitly so that a period without signals still has an empty array under this key
    // instead of no key at all.
    truth["signals"] = nlohmann::json::array();
    for (const sim::PlacedStation& p : placed) {
        // A braced list whose elements are all pairs starting with a string becomes a JSON object,
        // and so does the nested "channel". The channel values come from the options and are
        // therefore the same for every signal.
        truth["signals"].push_back({
            {"message", p.station.message},
            {"received", p.received},
            {"payload", hex_bytes(p.payload.data(), p.payload.size())},
            {"mode", mode.name},
            {"freq", p.station.frequency},
            {"dt", p.station.dt},
            {"snr", p.station.snr},
            {"first_sample", p.first_sample},
            {"amplitude", p.amplitude * gain},
            {"channel",
             {{"fading", options.fading},
              {"paths", options.propagation.paths},
              {"doppler_spread", options.propagation.doppler_spread},
              {"delay", options.propagation.delay},
              {"drift", options.propagation.drift},
              {"clock_ppm", options.clock_ppm}}},
            {"tones", p.tones},
        });
    }
    return truth;
}

// Takes its own copy of the options because it replaces a rate of 0 with the default for the
// format. Returns the exit status of the program.
int simulate(Options options)
{
    const Mode& mode = options.ft4 ? FT4_MODE : FT8_MODE;
    // Settled first because the default rate depends on it: with no --rate, raw PCM gets
    // SAMPLE_RATE and every other format 12000.
    const std::optional<audio::AudioFormat> format = audio::audio_format_for_path(options.output);
    if (!format) {
        return usage_error(PROGRAM, "-o " + options.output + ": the extension names no format written here; use " +
                                        audio::writable_extensions() + ", or none for WAV");
    }
    // Raw PCM carries no rate: it is written at the rate every program
    // takes headerless audio at, skedtone's own 48000 Hz.
    if (options.rate == 0) options.rate = *format == audio::AudioFormat::Raw ? SAMPLE_RATE : 12000;
    // Both would share one stream, and a reader could not tell where the audio stops and the JSON
    // begins.
    if (options.output == "-" && options.truth == "-") {
        return usage_error(PROGRAM, "-o - and --truth - cannot both write to standard output");
    }
    // Where the files go is checked before any work, and nothing is written
    // before everything is ready.
    cli::OutputFile audio_file(options.output);
    if (!audio_file.error().empty()) return io_error("cannot write", options.output, audio_file.error());
    // Stays empty unless --truth was given; the later stage and commit steps test it for that
    // reason.
    std::optional<cli::OutputFile> truth_file;
    if (!options.truth.empty()) {
        truth_file.emplace(options.truth);
        if (!truth_file->error().empty()) return io_error("cannot write", options.truth, truth_file->error());
    }

    std::vector<sim::Station> stations;
    for (std::size_t i = 0; i < options.positional.size(); ++i) {
        sim::Station station;
        // Counted from 1 as a user would, so index 0 is "SIGNAL 1". It is stored in the station
        // because a message that cannot be packed shows up only in simulate_period, long after
        // this loop.
        station.origin = "SIGNAL " + std::to_string(i + 1);
        const std::string error = sim::parse_signal(options.positional[i], station);
        if (!error.empty()) return usage_error(PROGRAM, station.origin + " (\"" + options.positional[i] + "\"): " + error);
        stations.push_back(std::move(station));
    }
    if (!options.signals.empty()) {
        std::string text;
        switch (read_bounded(options.signals, MAX_LIST_BYTES, text)) {
        // errno is picked up right at the failure, before any printing, since later library calls
        // may change it.
        case BoundedRead::Failed: return io_error("cannot read", options.signals, std::strerror(errno));
        case BoundedRead::TooLong:
            // An overlong list counts as a usage error, not a read failure. The limit is spelled
            // out by hand here and in HELP, so both texts must follow if MAX_LIST_BYTES (1 << 20,
            // or 1048576 bytes) changes.
            return usage_error(PROGRAM, "the signal list " + shown_path(options.signals) + " is longer than 1 MiB");
        case BoundedRead::Complete: break;
        }
        // Gets the vector that already holds the SIGNAL arguments, so one simulation covers both
        // sources.
        const std::string error = sim::parse_signal_list(text, shown_path(options.signals), stations);
        if (!error.empty()) return usage_error(PROGRAM, error);
    }

    sim::SimulationSettings settings;
    // A pointer to one of the two mode constants, which outlive the call; the remaining settings
    // are copies.
    settings.mode = &mode;
    settings.rate = options.rate;
    settings.seed = options.seed;
    settings.noise = !options.no_noise;
    settings.propagation = options.propagation;
    settings.clock_ppm = options.clock_ppm;
    sim::SimulatedPeriod period;
    const sim::SimulationOutcome outcome = sim::simulate_period(stations, settings, period);
    switch (outcome.result) {
    case sim::SimulationResult::Ok: break;
    case sim::SimulationResult::CannotPack:
        // outcome.station is an index into stations, so the vector must keep its order and
        // contents between the simulation and this message.
        std::fprintf(stderr, "skedtone-sim: %s: %s\n", stations[outcome.station].origin.c_str(),
                     cannot_pack(escape_bytes(stations[outcome.station].message)).c_str());
        return EXIT_BAD_MESSAGE;
    case sim::SimulationResult::BadSettings:
    // Both cases bring their own text in outcome.message and end as usage errors, unlike a message
    // that cannot be packed, which has its own exit status.
    case sim::SimulationResult::BadStation: return usage_error(PROGRAM, outcome.message);
    }
    // A gain below 1 is only a warning, and the run goes on. The figure is negative: a gain of 0.5
    // prints as -6.0 dB.
    if (period.gain < 1.0f) {
        std::fprintf(stderr, "skedtone-sim: warning: the signals would clip at the levels asked; the whole period "
                             "is scaled by %.1f dB, every SNR unchanged\n",
                     20.0 * std::log10(period.gain));
    }
    const std::vector<std::int16_t>& pcm = period.pcm;

    std::string bytes;
    std::string why;
    // The whole file is encoded in memory, so a refusal by the encoder is known before anything is
    // staged.
    if (!audio::encode_audio(pcm, options.rate, *format, bytes, why)) {
        return io_error("cannot write", options.output, "the audio library refused it: " + why);
    }
    // Audio and truth are both staged before either is committed, so a failure while preparing the
    // second cannot leave the first already committed. Keep any new step that can fail above the
    // commits.
    if (!audio_file.stage(bytes)) return io_error("cannot write", options.output, audio_file.error());
    if (truth_file) {
        const std::string json = truth_of(options, mode, period.stations, period.gain, pcm.size()).dump(2) + "\n";
        if (!truth_file->stage(json)) return io_error("cannot write", options.truth, truth_file->error());
    }
    // The audio goes first, so by the time the truth file is committed the audio is already in
    // place.
    if (!audio_file.commit()) return io_error("cannot write", options.output, audio_file.error());
    if (truth_file && !truth_file->commit()) return io_error("cannot write", options.truth, truth_file->error());

    // period.peak is the level before scaling, so gain has to be applied to get the peak in the
    // file: 0.8 with a gain of 0.5 gives 0.4, printed as -8.0 dBFS. A silent period has no
    // logarithm to take and is given minus infinity.
    const float peak = period.peak * period.gain;
    const double peak_level = peak > 0.0f ? 20.0 * std::log10(peak) : -INFINITY;
    const std::size_t placed = period.stations.size();
    // Goes to standard error because -o - or --truth - may have claimed standard output. The
    // temporary string behind the seed text lives until the end of this statement, which is long
    // enough for the c_str() passed in.
    std::fprintf(stderr, "OK %zu signal%s, %s period %.2f s, %zu samples at %d Hz, %s, peak %.1f dBFS\n", placed,
                 placed == 1 ? "" : "s", mode.name, mode.receive_period, pcm.size(), options.rate,
                 options.no_noise ? "no noise" : ("noise seed " + std::to_string(options.seed)).c_str(), peak_level);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ignore_sigpipe();

    Options options;
    CLI::App parser(PROGRAM, PROGRAM);
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-sim " SKEDTONE_VERSION);
    parser.add_option("-o", options.output)->type_name("FILE");
    parser.add_flag("--ft4", options.ft4);
    parser.add_option("--rate", options.rate)->type_name("HZ");
    parser.add_option("--seed", options.seed_text)->type_name("N");
    parser.add_flag("--no-noise", options.no_noise);
    parser.add_option("--signals", options.signals)->type_name("LIST");
    parser.add_option("--truth", options.truth)->type_name("FILE");
    parser.add_option("signals", options.positional);
    parser.add_option("--fading", options.fading)->type_name("CHANNEL");
    // Held apart from options.propagation because a fading preset overwrites that whole struct; it
    // is copied in after the preset.
    double drift = 0.0;
    parser.add_option("--drift", drift)->type_name("HZ");
    parser.add_option("--clock", options.clock_ppm)->type_name("PPM");
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), HELP)) return *status;
    // Checked after parsing, here and not through the parser, so the error takes the same form as
    // the other usage errors.
    if (options.output.empty()) return usage_error(PROGRAM, "-o FILE is required");
    if (!options.seed_text.empty()) {
        const char* first = options.seed_text.data();
        const char* last = first + options.seed_text.size();
        // For an unsigned type from_chars takes neither a sign nor leading blanks and reports
        // overflow, so "-1" and 18446744073709551616 are errors. "12x" parses as 12 but stops
        // short of last, which the second test catches.
        const auto [end, error] = std::from_chars(first, last, options.seed);
        if (error != std::errc() || end != last) {
            return usage_error(PROGRAM, "--seed takes a whole number from 0 to 18446744073709551615, not " +
                                            options.seed_text);
        }
    }
    // 0 has to pass, as it stands for "not given" until simulate knows the format.
    if (options.rate != 0 && options.rate != 12000 && options.rate != 48000) {
        return usage_error(PROGRAM, "--rate is 12000 or 48000, not " + std::to_string(options.rate));
    }
    if (options.fading != "none") {
        const std::optional<Propagation> preset = propagation_preset(options.fading);
        if (!preset) {
            return usage_error(PROGRAM, "--fading is good, moderate, poor, flutter or rayleigh:HZ (0 < HZ <= 50), not " +
                                            escape_bytes(options.fading));
        }
        options.propagation = *preset;
    }
    // The negated form also refuses NaN, for which every comparison is false; a plain "> 100"
    // would let it through. Both limits themselves are accepted.
    if (!(std::fabs(drift) <= 100.0)) return usage_error(PROGRAM, "--drift must be -100 to 100 Hz");
    // Must follow the preset assignment above, which would otherwise wipe the drift out. With no
    // fading, the default propagation simply gains the drift.
    options.propagation.drift = drift;
    if (!(std::fabs(options.clock_ppm) <= 10000.0)) return usage_error(PROGRAM, "--clock must be -10000 to 10000 ppm");
    return simulate(options);
}
