// skedtone-wav "MESSAGE" FREQ_HZ OUT.wav [-ft4]
//
// A consumer of the skedtone library: packs a message, builds its tones,
// renders the whole transmission into its own buffer and writes it as a
// 16-bit mono WAV file that any audio program opens.

#include <skedtone/skedtone.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void put_le(std::FILE* out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "Usage: skedtone-wav \"MESSAGE\" FREQ_HZ OUT.wav [-ft4]\n");
        return 2;
    }
    const bool ft4 = argc > 4 && std::strcmp(argv[4], "-ft4") == 0;
    const skedtone::Mode& mode = ft4 ? skedtone::FT4_MODE : skedtone::FT8_MODE;
    const float frequency = skedtone::read_frequency(argv[2]);
    if (!skedtone::frequency_in_range(frequency)) {
        std::fprintf(stderr, "Frequency out of range (200-2500 Hz)\n");
        return 2;
    }

    skedtone::Payload77 payload;
    if (skedtone::encode_message_text(payload, argv[1]) != skedtone::PackResult::Packed) {
        std::fprintf(stderr, "Cannot pack \"%s\"\n", argv[1]);
        return 2;
    }
    skedtone::ToneSequence tones{};
    skedtone::make_tones(mode.id, payload, tones);

    std::vector<float> audio(static_cast<std::size_t>(skedtone::transmission_sample_count(mode)));
    skedtone::render_gfsk_waveform(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), frequency,
                                   mode.bandwidth_time, mode.symbol_period, skedtone::SAMPLE_RATE, audio);

    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    const auto data_bytes = static_cast<std::uint32_t>(2 * audio.size());
    std::fputs("RIFF", out);
    put_le(out, 36 + data_bytes, 4);
    std::fputs("WAVEfmt ", out);
    put_le(out, 16, 4);                          // format chunk size
    put_le(out, 1, 2);                           // PCM
    put_le(out, 1, 2);                           // mono
    put_le(out, skedtone::SAMPLE_RATE, 4);
    put_le(out, 2 * skedtone::SAMPLE_RATE, 4);   // bytes per second
    put_le(out, 2, 2);                           // bytes per frame
    put_le(out, 16, 2);                          // bits per sample
    std::fputs("data", out);
    put_le(out, data_bytes, 4);
    for (const float sample : audio) {
        put_le(out, static_cast<std::uint16_t>(skedtone::to_pcm(sample)), 2);
    }
    const bool written = std::fclose(out) == 0;
    if (!written) {
        std::fprintf(stderr, "Cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%s: %s at %g Hz, %zu samples\n", argv[3], mode.name, static_cast<double>(frequency), audio.size());
    return 0;
}
