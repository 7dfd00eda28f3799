// skedtone-decode: finds and decodes every FT8 or FT4 transmission in one
// receive period of audio.

#include "audio/audio_file.hpp"
#include "cli/cli.hpp"
#include "decoder/decoder.hpp"
#include "display/display.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace skedtone;

using namespace cli;

constexpr char PROGRAM[] = "skedtone-decode";

constexpr char HELP[] =
    "Usage: skedtone-decode FILE [--ft4] [--json] [--raw] [--low HZ] [--high HZ]\n"
    "\n"
    "Decodes every FT8 (or FT4) transmission in one receive period of FILE: WAV\n"
    "or FLAC at 12000 or 48000 Hz, or skedtone's raw 16-bit PCM at 48000 Hz,\n"
    "recognised by the lack of an audio header; - reads standard input. At most\n"
    "one period is read: 15 s for FT8, 7.5 s for FT4, its start the start of\n"
    "the file.\n"
    "\n"
    "One line per message, by frequency: SNR in dB in 2500 Hz, DT in seconds\n"
    "from the nominal start 0.5 s into the period, the frequency of tone 0 in Hz,\n"
    "and the message as receivers print it.\n"
    "\n"
    "  --ft4        FT4 instead of FT8 (-ft4 works too)\n"
    "  --json       an array of objects: message, freq, dt, snr, payload, ...\n"
    "  --raw        FILE is raw 16-bit PCM whatever it begins with\n"
    "  --low HZ     the lowest frequency of tone 0 searched (default 200)\n"
    "  --high HZ    the highest (default 3000)\n"
    "\n"
    "Exit status: 0 the file was read (with or without decodes), 255 usage,\n"
    "252 the file or standard output cannot be read or written, 251 the file\n"
    "holds no receive period (too long, odd bytes, another rate, not mono, no\n"
    "samples, text).\n";

}  // namespace

int main(int argc, char** argv)
{
    ignore_sigpipe();

    std::string path;
    bool ft4 = false;
    bool json = false;
    bool raw = false;
    DecodeOptions options;
    CLI::App parser(PROGRAM, PROGRAM);
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("--version", "skedtone-decode " SKEDTONE_VERSION);
    parser.add_option("file", path);
    parser.add_flag("--ft4", ft4);
    parser.add_flag("--json", json);
    parser.add_flag("--raw", raw);
    parser.add_option("--low", options.low)->type_name("HZ");
    parser.add_option("--high", options.high)->type_name("HZ");
    if (const auto status = parse_command_line(parser, arguments_of(argc, argv), HELP)) return *status;
    if (path.empty()) return usage_error(PROGRAM, "no FILE given");
    if (!(options.low >= 0.0f && options.low < options.high && options.high <= 5500.0f)) {
        return usage_error(PROGRAM, "--low and --high must satisfy 0 <= low < high <= 5500 Hz");
    }

    const Mode& mode = ft4 ? FT4_MODE : FT8_MODE;
    std::vector<float> samples;
    const audio::AudioRead read = audio::read_receive_audio(path, raw, mode.receive_period, samples);
    if (read.problem != audio::AudioProblem::None) {
        std::fprintf(stderr, "skedtone-decode: %s\n", read.message.c_str());
        return read.problem == audio::AudioProblem::CannotRead ? EXIT_IO_FAILED : EXIT_NO_TRANSMISSION;
    }

    const std::vector<Decode> decodes = decode_period(samples, mode, options);
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const Decode& d : decodes) {
            out.push_back({
                {"message", d.text.data()},
                {"freq", std::round(d.frequency * 10.0) / 10.0},
                {"dt", std::round(d.dt * 100.0) / 100.0},
                {"snr", static_cast<int>(std::lround(d.snr))},
                {"payload", hex_bytes(d.payload.data(), d.payload.size())},
                {"mode", mode.name},
                {"sync", std::round(static_cast<double>(d.sync) * 10.0) / 10.0},
                {"pass", d.pass},
            });
        }
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        for (const Decode& d : decodes) {
            std::printf("%3ld %4.1f %4ld %s\n", std::lround(d.snr), d.dt, std::lround(d.frequency), d.text.data());
        }
    }
    return finish_output(PROGRAM, 0);
}
