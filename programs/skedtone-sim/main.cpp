// skedtone-sim: one receive period with any number of FT8 or FT4 signals at
// their own frequencies, time offsets and strengths, in white Gaussian noise,
// written as a WAV or FLAC file.

#include "audio/audio_write.hpp"
#include "channel/channel.hpp"
#include "channel/signal_list.hpp"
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

constexpr char PROGRAM[] = "skedtone-sim";

// The noise's standard deviation per sample, in full scale: its power sits
// about 34 dB below a full-scale sine whatever the rate, so that weak
// signals stay well above the 16-bit steps and strong ones below clipping.
constexpr double NOISE_SIGMA = 0.02;

// The limits and defaults quoted here are enforced elsewhere: the list limits by MAX_LIST_BYTES
// and MAX_SIGNALS, the seed, drift and clock ranges in main. A change to one of them has to be
// made in both places.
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
    "  --rate HZ         12000 (default) or 48000 samples per second\n"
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

struct Options {
    std::string output;
    bool ft4 = false;
    int rate = 12000;
    std::uint64_t seed = DEFAULT_NOISE_SEED;
    // The seed arrives as text and is converted in main by from_chars, which covers the full
    // 64-bit range and lets trailing characters be refused. Empty leaves DEFAULT_NOISE_SEED in
    // place.
    std::string seed_text;
    bool no_noise = false;
    std::string signals;
    std::string truth;
    std::vector<std::string> positional;
    // The name is kept for the truth file, while propagation carries the numbers that rendering
    // uses. "none" leaves propagation at its defaults, apart from the drift.
    std::string fading = "none";
    Propagation propagation;
    // Exactly 0 selects the direct path in simulate, where signals are rendered straight into the
    // period; any other value goes through a separate buffer and a resampling step.
    double clock_ppm = 0.0;
};

// A signal that has passed its checks, with what rendering needs and what the truth file records.
// One is built per station, in the same order, and that order also fixes the fading seeds.
struct Placed {
    sim::Station station;
    Payload77 payload{};
    std::vector<std::uint8_t> tones;
    // The message as unpacked again from the payload, which can differ from station.message when
    // packing changed something.
    std::string received;
    // The level before the period's gain is applied; truth_of multiplies it by the gain.
    double amplitude = 0.0;
    // Counted from the start of the period. It is negative for a signal that began before the
    // period did.
    std::int64_t first = 0;
};

// The longest signal list read, and the most signals a period takes.
constexpr std::size_t MAX_LIST_BYTES = 1 << 20;
// Applies to the signals from the command line and from the list taken together.
constexpr std::size_t MAX_SIGNALS = 10000;

// Returns the exit status as well as printing, so a caller can report and leave in one statement.
int io_error(const std::string& what, const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "%s: %s %s: %s\n", PROGRAM, what.c_str(), shown_path(path).c_str(), why.c_str());
    return EXIT_IO_FAILED;
}

// Describes the samples as written, so the noise level and the amplitudes are multiplied by the
// gain while the SNRs stand as asked. With a gain of 0.5 the recorded noise_sigma is 0.02 x 0.5 =
// 0.01. That field is filled even under --no-noise; the "noise" field tells whether noise was
// added.
nlohmann::json truth_of(const Options& options, const Mode& mode, const std::vector<Placed>& placed, float gain,
                        std::size_t samples)
{
    nlohmann::json truth;
    truth["mode"] = mode.name;
    truth["rate"] = options.rate;
    truth["samples"] = samples;
    truth["seed"] = options.seed;
    truth["noise"] = !options.no_noise;
    truth["noise_sigma"] = NOISE_SIGMA * gain;
    truth["gain"] = gain;
    truth["signals"] = nlohmann::json::array();
    for (const Placed& p : placed) {
        // The JSON library turns a braced list into an object when its elements are all pairs that
        // start with a string. An element of another shape would make the whole entry an array, so
        // additions have to keep to the key and value form. The channel fields repeat for each
        // signal because one set of options governs them all.
        truth["signals"].push_back({
            {"message", p.station.message},
            {"received", p.received},
            {"payload", hex_bytes(p.payload.data(), p.payload.size())},
            {"mode", mode.name},
            {"freq", p.station.frequency},
            {"dt", p.station.dt},
            {"snr", p.station.snr},
            {"first_sample", p.first},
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

// Works in stages that each may end the run: the output names, the signals, their coding,
// rendering, scaling, and last the files. A bad signal therefore ends the run before the costly
// rendering, and both outputs are staged before either is committed.
int simulate(const Options& options)
{
    const Mode& mode = options.ft4 ? FT4_MODE : FT8_MODE;
    const std::optional<audio::AudioFormat> format = audio::audio_format_for_path(options.output);
    if (!format) {
        return usage_error(PROGRAM, "-o " + options.output + ": the extension names no format written here; use " +
                                        audio::writable_extensions() + ", or none for WAV");
    }
    // Both would land in the same stream, audio bytes followed by JSON, which no reader could take
    // apart.
    if (options.output == "-" && options.truth == "-") {
        return usage_error(PROGRAM, "-o - and --truth - cannot both write to standard output");
    }
    // Where the files go is checked before any work, and nothing is written
    // before everything is ready.
    cli::OutputFile audio_file(options.output);
    if (!audio_file.error().empty()) return io_error("cannot write", options.output, audio_file.error());
    // Stays empty without --truth, and the later stage and commit steps test for that. It is built
    // in place so that a bad path shows up now, not after the rendering.
    std::optional<cli::OutputFile> truth_file;
    if (!options.truth.empty()) {
        truth_file.emplace(options.truth);
        if (!truth_file->error().empty()) return io_error("cannot write", options.truth, truth_file->error());
    }

    std::vector<sim::Station> stations;
    for (std::size_t i = 0; i < options.positional.size(); ++i) {
        sim::Station station;
        // Names the signal in later messages, counted from 1: the first argument is "SIGNAL 1".
        station.origin = "SIGNAL " + std::to_string(i + 1);
        const std::string error = sim::parse_signal(options.positional[i], station);
        if (!error.empty()) return usage_error(PROGRAM, station.origin + " (\"" + options.positional[i] + "\"): " + error);
        stations.push_back(std::move(station));
    }
    if (!options.signals.empty()) {
        std::string text;
        // The bound is the same for a file and for standard input. A list that is too long is
        // refused whole and not cut, since a cut could fall in the middle of a line.
        switch (read_bounded(options.signals, MAX_LIST_BYTES, text)) {
        case BoundedRead::Failed: return io_error("cannot read", options.signals, std::strerror(errno));
        case BoundedRead::TooLong:
            return usage_error(PROGRAM, "the signal list " + shown_path(options.signals) + " is longer than 1 MiB");
        case BoundedRead::Complete: break;
        }
        // Gets the vector that already holds the command line's signals, so the count checked next
        // covers both sources.
        const std::string error = sim::parse_signal_list(text, shown_path(options.signals), stations);
        if (!error.empty()) return usage_error(PROGRAM, error);
    }
    if (stations.size() > MAX_SIGNALS) {
        return usage_error(PROGRAM, std::to_string(stations.size()) + " signals given; a period takes at most " +
                                        std::to_string(MAX_SIGNALS));
    }

    // Every signal checked and coded before anything is rendered.
    const int symbol = gfsk_samples_per_symbol(options.rate, mode.symbol_period);
    // Tone spacing is one over the symbol length. FT8 at 12000 Hz has 0.16 s symbols of 1920
    // samples, which gives 12000 / 1920 = 6.25 Hz.
    const double spacing = static_cast<double>(options.rate) / symbol;
    // The length of the transmission in samples: 79 FT8 symbols of 1920 samples make 151680, or
    // 12.64 s. It is signed and 64 bits wide because it is added to a first sample that may be
    // negative.
    const std::int64_t duration = static_cast<std::int64_t>(mode.tone_count) * symbol;
    const double nyquist = options.rate / 2.0;
    const std::size_t length = period_sample_count(mode, options.rate);
    std::vector<Placed> placed;
    for (const sim::Station& station : stations) {
        // One spacing above the highest tone, which leaves some room for the spectrum's edge. With
        // eight tones 6.25 Hz apart a signal at 1500 Hz reaches up to 1550. At 12000 Hz the limit
        // is 6000, so 5950 is already refused.
        const double top = station.frequency + mode.tone_levels * spacing;
        if (station.frequency <= 0.0 || top >= nyquist) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: FREQ %g Hz puts the signal (%g to %g Hz) outside 0 to %g Hz",
                          station.origin.c_str(), station.frequency, station.frequency, top, nyquist);
            return usage_error(PROGRAM, text);
        }
        if (std::fabs(station.snr) > 60.0) {
            char text[120];
            std::snprintf(text, sizeof text, "%s: SNR %g dB is outside -60 to +60 dB", station.origin.c_str(), station.snr);
            return usage_error(PROGRAM, text);
        }
        Placed p;
        p.station = station;
        // Packing has to succeed first: the tones, the received text and the recorded payload are
        // all derived from p.payload.
        if (encode_message_text(p.payload, station.message.c_str()) != PackResult::Packed) {
            std::fprintf(stderr, "skedtone-sim: %s: cannot pack message \"%s\"\n", station.origin.c_str(),
                         escape_bytes(station.message).c_str());
            return EXIT_BAD_MESSAGE;
        }
        ToneSequence tones{};
        make_tones(mode.id, p.payload, tones);
        // Keeps just the mode's own symbols, so p.tones.size() is the number of symbols that get
        // rendered and listed in the truth file.
        p.tones.assign(tones.begin(), tones.begin() + mode.tone_count);
        MessageText received;
        unpack_message(p.payload, received);
        p.received = received.data();
        // Worked out against NOISE_SIGMA even under --no-noise, so a signal has the same level
        // with and without the noise.
        p.amplitude = signal_amplitude(station.snr, NOISE_SIGMA, options.rate);
        // DT counts from the nominal start 0.5 s into the period, so 0.3 at 12000 Hz means sample
        // 0.8 x 12000 = 9600.
        p.first = first_sample(station.dt, options.rate);
        // Signals that overlap the period in part are accepted. For FT8 at 12000 Hz a first sample
        // of -151680 ends exactly where the period begins and is refused, while -151679 still
        // leaves one sample inside.
        if (p.first >= static_cast<std::int64_t>(length) || p.first + duration <= 0) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: DT %g s puts the whole signal outside the %g s period",
                          station.origin.c_str(), station.dt, mode.receive_period);
            return usage_error(PROGRAM, text);
        }
        placed.push_back(std::move(p));
    }

    std::vector<float> period(length, 0.0f);
    // Starts a fresh generator from the seed on each call, so the noise depends on the seed and
    // the period's length, not on the signals. Either path below calls it once, while period is
    // still all zeros.
    const auto add_noise = [&] {
        if (options.no_noise) return;
        NoiseSource noise;
        start_noise(noise, options.seed);
        add_gaussian_noise(noise, period, NOISE_SIGMA);
    };
    // The receiver's clock acts on what the air brings, not on its own noise.
    std::vector<float> air(options.clock_ppm != 0.0 ? length + length / 50 : 0, 0.0f);
    // The buffer the signals are rendered into. The air buffer is 2 % longer than the period,
    // 183600 samples for 180000, because a clock that is 10000 ppm slow spans about 1 % more air
    // than the period's nominal length. The span points into a vector's storage, so neither vector
    // may be resized before the loop below is done.
    std::span<float> signals = options.clock_ppm != 0.0 ? std::span<float>(air) : std::span<float>(period);
    if (options.clock_ppm == 0.0) add_noise();
    // Each signal goes in at the amplitude and first sample the truth file
    // records (a steady one as place_signal places it).
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        // Each signal gets its own generator, seeded from the run's seed and its position. How
        // many random values one signal draws therefore affects neither the others nor the noise,
        // and a signal appended at the end leaves the earlier ones as they were.
        NoiseSource fading;
        start_noise(fading, fading_seed(options.seed, i));
        const PlaceResult result = place_propagated_signal(
            signals, p.first, p.tones, mode, static_cast<float>(p.station.frequency), static_cast<float>(p.amplitude),
            options.rate, options.propagation, fading);
        // Ends the run while both output files are still unstaged.
        if (result != PlaceResult::Ok) {
            std::fprintf(stderr, "%s: %s cannot be placed (%d)\n", PROGRAM, p.station.origin.c_str(),
                         static_cast<int>(result));
            return EXIT_USAGE;
        }
    }
    if (options.clock_ppm != 0.0) {
        record_with_clock_error(air, options.clock_ppm, period);
        // The noise is the receiver's own, added to what it recorded.
        std::vector<float> recorded = period;
        // Clears the buffer so the noise is generated from zeros here as well; the recorded
        // signals are then added back sample by sample. Without this step they would be counted
        // twice.
        std::fill(period.begin(), period.end(), 0.0f);
        add_noise();
        for (std::size_t j = 0; j < period.size(); ++j) period[j] += recorded[j];
    }

    // Nothing clips: a period that would is scaled down whole, which keeps
    // every SNR.
    const float peak = peak_magnitude(period);
    // Never above 1, so a quiet period is not raised. A peak of 1.25 gives 1 / 1.25 = 0.8, which
    // the warning shows as -1.9 dB, and the loudest sample then lands at full scale.
    const float gain = peak > 1.0f ? 1.0f / peak : 1.0f;
    if (gain < 1.0f) {
        std::fprintf(stderr, "skedtone-sim: warning: the signals would clip at the levels asked; the whole period "
                             "is scaled by %.1f dB, every SNR unchanged\n",
                     20.0 * std::log10(gain));
    }
    std::vector<std::int16_t> pcm(period.size());
    // The gain is applied here, on the way to 16 bits; period itself keeps its unscaled values,
    // which is why peak is multiplied by gain again in the closing line.
    quantize_period(period, gain, pcm);

    std::string bytes;
    std::string why;
    if (!audio::encode_audio(pcm, options.rate, *format, bytes, why)) {
        return io_error("cannot write", options.output, "the audio library refused it: " + why);
    }
    // Both files are staged before the first commit, so a failure while encoding the audio or
    // preparing the JSON ends the run with neither committed.
    if (!audio_file.stage(bytes)) return io_error("cannot write", options.output, audio_file.error());
    if (truth_file) {
        const std::string json = truth_of(options, mode, placed, gain, period.size()).dump(2) + "\n";
        if (!truth_file->stage(json)) return io_error("cannot write", options.truth, truth_file->error());
    }
    if (!audio_file.commit()) return io_error("cannot write", options.output, audio_file.error());
    if (truth_file && !truth_file->commit()) return io_error("cannot write", options.truth, truth_file->error());

    // The logarithm of zero is avoided: with --no-noise and no signals the peak is 0 and the level
    // is shown as minus infinity.
    const double peak_level = peak * gain > 0.0f ? 20.0 * std::log10(peak * gain) : -INFINITY;
    // Goes to standard error because standard output may be carrying the audio or the truth. The
    // temporary seed string lives until the call ends, so its c_str() stays valid for the
    // printing.
    std::fprintf(stderr, "OK %zu signal%s, %s period %.2f s, %zu samples at %d Hz, %s, peak %.1f dBFS\n", placed.size(),
                 placed.size() == 1 ? "" : "s", mode.name, mode.receive_period, period.size(), options.rate,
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
    // Held apart from options.propagation because a fading preset replaces that structure whole;
    // the drift is put in afterwards.
    double drift = 0.0;
    parser.add_option("--drift", drift)->type_name("HZ");
    parser.add_option("--clock", options.clock_ppm)->type_name("PPM");
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), HELP)) return *status;
    // Checked by hand after the parser has run, so --help and --version work without -o.
    if (options.output.empty()) return usage_error(PROGRAM, "-o FILE is required");
    if (!options.seed_text.empty()) {
        const char* first = options.seed_text.data();
        const char* last = first + options.seed_text.size();
        const auto [end, error] = std::from_chars(first, last, options.seed);
        // Refuses trailing characters, a minus sign and overflow. "12x" stops at the "x", and
        // 18446744073709551616, one above the largest value, is reported as out of range.
        if (error != std::errc() || end != last) {
            return usage_error(PROGRAM, "--seed takes a whole number from 0 to 18446744073709551615, not " +
                                            options.seed_text);
        }
    }
    if (options.rate != 12000 && options.rate != 48000) {
        return usage_error(PROGRAM, "--rate is 12000 or 48000, not " + std::to_string(options.rate));
    }
    // "none" is the built-in default and is never looked up, so a preset of that name is not
    // needed.
    if (options.fading != "none") {
        const std::optional<Propagation> preset = propagation_preset(options.fading);
        if (!preset) {
            return usage_error(PROGRAM, "--fading is good, moderate, poor, flutter or rayleigh:HZ (0 < HZ <= 50), not " +
                                            escape_bytes(options.fading));
        }
        options.propagation = *preset;
    }
    // Negated so that a NaN, for which the comparison is false, is refused along with values
    // beyond the limit. The clock check below works the same way.
    if (!(std::fabs(drift) <= 100.0)) return usage_error(PROGRAM, "--drift must be -100 to 100 Hz");
    // Has to come after the preset assignment above, which would otherwise overwrite the drift.
    options.propagation.drift = drift;
    if (!(std::fabs(options.clock_ppm) <= 10000.0)) return usage_error(PROGRAM, "--clock must be -10000 to 10000 ppm");
    return simulate(options);
}
