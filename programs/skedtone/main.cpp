// skedtone "MESSAGE" FREQ_HZ [-ft4]
//
// Packs one message, codes it and writes one complete FT8 (or FT4) transmission
// to standard output as raw 16-bit little-endian mono PCM at 48 kHz. Errors and
// a one-line summary go to standard error.

#include "cli/exit_status.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "synth/frequency.hpp"
#include "synth/gfsk.hpp"
#include "synth/transmission.hpp"
#include "synth/pcm.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

namespace {

using skedtone::Mode;
using namespace skedtone::cli;

// Renders the transmission one symbol period at a time and writes each block
// as soon as it is ready, so that the audio never sits whole in memory.
// Returns false as soon as a write, or the final flush, fails.
bool render_and_write(std::span<const std::uint8_t> tones, const Mode& mode, float frequency)
{
    // One allocation, uninitialized, for the renderer's scratch, one block of
    // samples and its bytes: every float and byte is written before it is read.
    const std::size_t scratch_size = skedtone::gfsk_scratch_size(skedtone::SAMPLE_RATE, mode.symbol_period);
    const auto symbol = static_cast<std::size_t>(skedtone::samples_per_symbol(mode));
    const auto memory = std::make_unique_for_overwrite<float[]>(scratch_size + symbol + (symbol + 1) / 2);
    const std::span<float> scratch(memory.get(), scratch_size);
    const std::span<float> block(memory.get() + scratch_size, symbol);
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(memory.get() + scratch_size + symbol),
                                        skedtone::PCM_SAMPLE_BYTES * symbol);
    skedtone::GfskRenderer renderer;
    if (skedtone::gfsk_start(renderer, scratch, tones, frequency, mode.bandwidth_time, mode.symbol_period,
                             skedtone::SAMPLE_RATE) != skedtone::GfskResult::Ok) {
        return false;
    }
    while (skedtone::gfsk_render_block(renderer, block) == skedtone::GfskResult::Ok) {
        const std::size_t count = skedtone::write_pcm16le(block, bytes);
        if (std::fwrite(bytes.data(), 1, count, stdout) != count) {
            return false;
        }
    }
    return std::fflush(stdout) == 0;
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

    // A reader that goes away must show up as a failed write that is reported,
    // not as a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    if (!skedtone::frequency_in_range(frequency)) {
        std::fprintf(stderr, "Frequency out of range (200-2500 Hz)\n");
        return EXIT_BAD_FREQUENCY;
    }

    skedtone::Payload77 payload{};
    const skedtone::PackResult packed = skedtone::encode_message_text(payload, message);
    if (packed != skedtone::PackResult::Packed) {
        std::fprintf(stderr, "Cannot parse message (rc=%d)\n", static_cast<int>(packed));
        return EXIT_BAD_MESSAGE;
    }

    skedtone::ToneSequence tones{};
    skedtone::make_tones(mode.id, payload, tones);

    const int sample_count = skedtone::transmission_sample_count(mode);
    if (!render_and_write(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), mode, frequency)) {
        std::fprintf(stderr, "Cannot write samples to standard output\n");
        return EXIT_IO_FAILED;
    }

    const float seconds = static_cast<float>(sample_count) / static_cast<float>(skedtone::SAMPLE_RATE);
    std::fprintf(stderr, "OK %d samples %.2f s\n", sample_count, static_cast<double>(seconds));
    return EXIT_SUCCESS;
}
