// skedtone "MESSAGE" FREQ_HZ [-ft4]
//
// Packs one message, codes it and writes one complete FT8 (or FT4) transmission
// to standard output as raw 16-bit little-endian mono PCM at 48 kHz. Errors and
// a one-line summary go to standard error.

#include "app/frontend.hpp"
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

using skedtone::Mode;

// Exit statuses; a shell that keeps 8 bits sees 255, 254, 253 and 252.
constexpr int EXIT_USAGE = -1;
constexpr int EXIT_BAD_MESSAGE = -2;
constexpr int EXIT_BAD_FREQUENCY = -3;
constexpr int EXIT_WRITE_FAILED = -4;

void switch_stdout_to_binary()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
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
        tones, frequency, mode.bandwidth_time, mode.symbol_period, skedtone::SAMPLE_RATE,
        [](std::span<const float> block) {
            for (const float sample : block) {
                if (!put_sample(skedtone::to_pcm(sample))) {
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
    const Mode& mode = ft4 ? skedtone::FT4_MODE : skedtone::FT8_MODE;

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

    const int sample_count = skedtone::transmission_sample_count(mode);
    if (!render_and_write(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), mode, frequency)) {
        std::fprintf(stderr, "Cannot write samples to standard output\n");
        return EXIT_WRITE_FAILED;
    }

    const float seconds = static_cast<float>(sample_count) / static_cast<float>(skedtone::SAMPLE_RATE);
    std::fprintf(stderr, "OK %d samples %.2f s\n", sample_count, static_cast<double>(seconds));
    return EXIT_SUCCESS;
}
