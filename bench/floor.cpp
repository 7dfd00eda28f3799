// The floor of one transmission: the work no FT8/FT4 synthesiser can avoid,
// and nothing else. It calls erff 6·S times (the smoothing pulse), sinf and
// fmodf once per output sample (the phase), and hands two bytes per sample to
// buffered standard output, exactly as many as skedtone writes. It is no
// encoder; bench/run measures skedtone against it.
//
//   skedtone-floor [-ft4] > /dev/null

#include <math.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool ft4 = argc > 1 && std::strcmp(argv[1], "-ft4") == 0;
    const int samples_per_symbol = ft4 ? 2304 : 7680;
    const int tones = ft4 ? 105 : 79;
    const int length = tones * samples_per_symbol;

    // Results are folded into the output so that no call can be optimised away.
    float pulse_sum = 0.0f;
    for (int i = 0; i < 6 * samples_per_symbol; ++i) {
        pulse_sum += erff(static_cast<float>(i) / static_cast<float>(samples_per_symbol) - 3.0f);
    }

    const float step = 0.2f + pulse_sum * 1e-9f;
    float phase = 0.0f;
    for (int k = 0; k < length; ++k) {
        const float sample = sinf(phase);
        phase = fmodf(phase + step, 6.2831854820251465f);
        const auto value = static_cast<unsigned short>(static_cast<short>(sample * 32000.0f));
        if (putc_unlocked(value & 0xFF, stdout) == EOF || putc_unlocked(value >> 8, stdout) == EOF) {
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
