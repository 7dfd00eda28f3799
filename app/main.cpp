// skedtone "MESSAGE" FREQ_HZ [-ft4]
//
// Packs one message, codes it and writes one complete FT8 (or FT4) transmission
// to standard output as raw 16-bit little-endian mono PCM at 48 kHz. Errors and
// a one-line summary go to standard error.

#include "app/frequency.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "synth/gfsk.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Exit statuses; a shell that keeps 8 bits sees 255, 254, 253 and 252.
constexpr int EXIT_USAGE = -1;
constexpr int EXIT_BAD_MESSAGE = -2;
constexpr int EXIT_BAD_FREQUENCY = -3;
constexpr int EXIT_WRITE_FAILED = -4;

constexpr int SAMPLE_RATE = 48000;
constexpr float SAMPLE_RATE_FLOAT = 48000.0f;
// Full scale is kept below 32767 so that no sample ever clips.
constexpr float PCM_SCALE = 32000.0f;

struct Mode {
    int tone_count;
    float symbol_period;  // seconds
    float bandwidth_time;
};

constexpr Mode FT8 = {skedtone::FT8_TONE_COUNT, 0.16f, 2.0f};
constexpr Mode FT4 = {skedtone::FT4_TONE_COUNT, 0.048f, 1.0f};

void switch_stdout_to_binary()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// The number of samples of a whole transmission, in the single-precision steps
// that fix it: tones x period x rate + 0.5, truncated.
int transmission_sample_count(const Mode& mode)
{
    const float tones = static_cast<float>(mode.tone_count);
    const float seconds = tones * mode.symbol_period;
    const float samples = seconds * SAMPLE_RATE_FLOAT;
    const float rounded = samples + 0.5f;
    return static_cast<int>(rounded);
}

// Clamps to [-1, 1], scales and truncates toward zero.
std::int16_t to_pcm(float sample)
{
    if (sample > 1.0f) sample = 1.0f;
    if (sample < -1.0f) sample = -1.0f;
    const float scaled = sample * PCM_SCALE;
    return static_cast<std::int16_t>(scaled);
}

// Hands one sample to the buffered stream as two bytes, low byte first. The
// program has a single thread, so the stream needs no locking, and each byte
// goes straight into the stream's buffer.
bool put_sample(std::int16_t sample)
{
    const auto bits = static_cast<std::uint16_t>(sample);
    return putc_unlocked(bits & 0xFF, stdout) != EOF && putc_unlocked(bits >> 8, stdout) != EOF;
}

// Renders the transmission one symbol period at a time and writes each block
// as soon as it is ready, so that the audio never sits whole in memory.
// Returns false as soon as a write, or the final flush, fails.
bool render_and_write(std::span<const std::uint8_t> tones, const Mode& mode, float frequency)
{
    const bool written = skedtone::stream_gfsk_waveform(
        tones, frequency, mode.bandwidth_time, mode.symbol_period, SAMPLE_RATE, [](std::span<const float> block) {
            for (const float sample : block) {
                if (!put_sample(to_pcm(sample))) {
                    return false;
                }
            }
            return true;
        });
    return written && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "Usage: skedtone \"MESSAGE\" FREQ_HZ [-ft4] > out.pcm\n");
        return EXIT_USAGE;
    }
    const char* message = argv[1];
    const float frequency = skedtone::read_frequency(argv[2]);
    const bool ft4 = argc >= 4 && std::strcmp(argv[3], "-ft4") == 0;
    const Mode& mode = ft4 ? FT4 : FT8;

    switch_stdout_to_binary();
    // A reader that goes away must show up as a failed write that is reported,
    // not as a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    if (!skedtone::frequency_in_range(frequency)) {
        std::fprintf(stderr, "Frequency out of range (200-2500 Hz)\n");
        return EXIT_BAD_FREQUENCY;
    }

    skedtone::Payload77 payload{};
    const int rc = skedtone::encode_message_text(payload, message);
    if (rc != 0) {
        std::fprintf(stderr, "Cannot parse message (rc=%d)\n", rc);
        return EXIT_BAD_MESSAGE;
    }

    skedtone::ToneSequence tones{};
    if (ft4) {
        skedtone::make_ft4_tones(payload, tones);
    } else {
        skedtone::make_ft8_tones(payload, std::span(tones).first<skedtone::FT8_TONE_COUNT>());
    }

    const int sample_count = transmission_sample_count(mode);
    const bool written =
        render_and_write(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), mode, frequency);
    if (!written) {
        std::fprintf(stderr, "Cannot write samples to standard output\n");
        return EXIT_WRITE_FAILED;
    }

    const float seconds = static_cast<float>(sample_count) / SAMPLE_RATE_FLOAT;
    std::fprintf(stderr, "OK %d samples %.2f s\n", sample_count, static_cast<double>(seconds));
    return EXIT_SUCCESS;
}
