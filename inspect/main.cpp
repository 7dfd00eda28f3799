// skedtone-inspect: shows what skedtone sends for a message, and reads a
// transmission back from its audio.

#include "app/frontend.hpp"
#include "inspect/audio.hpp"
#include "inspect/json.hpp"
#include "inspect/report.hpp"

#include <cerrno>
#include <cstdio>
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
    "Usage: skedtone-inspect \"MESSAGE\" [-ft4] [--json]\n"
    "       skedtone-inspect --audio FILE FREQ_HZ [-ft4] [--json]\n";

constexpr char HELP[] =
    "\n"
    "The first form shows what skedtone sends for MESSAGE: the fields, the packer\n"
    "and message type, the payload bit by bit, the CRC-14, the codeword, the tones,\n"
    "the message as receivers print it, and a warning for everything that goes out\n"
    "other than typed (cut, hashed, reinterpreted or dropped).\n"
    "\n"
    "The second form reads one transmission back from FILE, raw 16-bit little-endian\n"
    "mono PCM at 48000 samples per second as skedtone writes it, with tone 0 at\n"
    "FREQ_HZ and the transmission starting at the first sample. It checks the sync\n"
    "tones, the LDPC parity and the CRC, and prints the message. It is meant for\n"
    "clean signals (skedtone's own output, or a loopback recording without time or\n"
    "frequency offset); it is not a weak-signal decoder.\n"
    "\n"
    "--json prints the same as one JSON object. Exit status: 0 done, 255 usage,\n"
    "254 message cannot be packed, 253 frequency out of range, 252 file or output\n"
    "cannot be read or written, 251 no valid transmission in FILE.\n";

struct Options {
    bool ft4 = false;
    bool json = false;
    std::vector<const char*> positional;
};

Options parse_options(int argc, char** argv, int first)
{
    Options options;
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "-ft4") == 0) {
            options.ft4 = true;
        } else if (std::strcmp(argv[i], "--json") == 0) {
            options.json = true;
        } else {
            options.positional.push_back(argv[i]);
        }
    }
    return options;
}

int finish(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Cannot write to standard output\n");
        return EXIT_IO_FAILED;
    }
    return status;
}

int inspect_text(const char* message, const Options& options)
{
    const inspect::MessageReport report = inspect::inspect_message(message, options.ft4);
    if (options.json) {
        inspect::print_report_json(report, stdout);
    } else {
        inspect::print_report_text(report, stdout);
    }
    if (report.result != 0) {
        std::fprintf(stderr, "Cannot parse message (rc=%d)\n", report.result);
        return finish(EXIT_BAD_MESSAGE);
    }
    return finish(0);
}

bool read_pcm(const char* path, std::vector<std::int16_t>& samples, std::string& error)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        error = std::string("Cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = std::string("Cannot read ") + path;
        return false;
    }
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    if (bytes.size() % 2 != 0) {
        error = std::string(path) + " has an odd number of bytes: it is no 16-bit PCM";
        return false;
    }
    return true;
}

void print_audio(const char* path, float frequency, const Mode& mode, const inspect::AudioReading& reading,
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
    std::printf("file        %s, %s at %g Hz\n", path, mode.name, static_cast<double>(frequency));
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
    if (options.positional.size() < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const char* path = options.positional[0];
    const float frequency = read_frequency(options.positional[1]);
    if (!frequency_in_range(frequency)) {
        std::fprintf(stderr, "Frequency out of range (200-2500 Hz)\n");
        return EXIT_BAD_FREQUENCY;
    }
    const Mode& mode = options.ft4 ? FT4_MODE : FT8_MODE;

    std::vector<std::int16_t> samples;
    std::string error;
    if (!read_pcm(path, samples, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_IO_FAILED;
    }
    const auto expected = static_cast<std::size_t>(transmission_sample_count(mode));
    if (samples.size() != expected) {
        std::fprintf(stderr, "%s holds %zu samples; one %s transmission is %zu samples (%zu bytes)\n", path,
                     samples.size(), mode.name, expected, 2 * expected);
        return EXIT_NOT_A_TRANSMISSION;
    }

    const inspect::AudioReading reading = inspect::read_transmission(samples, frequency, mode);
    print_audio(path, frequency, mode, reading, options.json);
    if (!reading.error.empty()) {
        std::fprintf(stderr, "No valid %s transmission in %s: %s\n", mode.name, path, reading.error.c_str());
        return finish(EXIT_NOT_A_TRANSMISSION);
    }
    return finish(0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        std::fputs(HELP, stdout);
        return finish(0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--audio") == 0) {
        return inspect_audio(parse_options(argc, argv, 2));
    }
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    return inspect_text(argv[1], parse_options(argc, argv, 2));
}
