// The floor of one transmission: the maths library calls that no exact
// FT8/FT4 renderer can avoid, and the bytes it must write, nothing more.
// It calls erff 6·S times on the smoothing pulse's arguments, cosf S/8 times
// (the ramp), sinf once per sample on phases that advance as a 1500 Hz tone's
// do, and writes two bytes per sample to standard output in 64 KiB blocks
// (as the host lays them out: little-endian on the machines this runs on).
// It is no encoder; bench/run measures skedtone against it.
//
//   skedtone-floor [-ft4] > /dev/null

#include <math.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool ft4 = argc > 1 && std::strcmp(argv[1], "-ft4") == 0;
    const int samples_per_symbol = ft4 ? 2304 : 7680;
    const int tones = ft4 ? 105 : 79;
    const int length = tones * samples_per_symbol;
    const float width = (ft4 ? 1.0f : 2.0f) * 5.336446f;
    const float s = static_cast<float>(samples_per_symbol);

    // Results are folded into the output so that no call can be optimised away.
    float fold = 0.0f;
    for (int i = 0; i < 3 * samples_per_symbol; ++i) {
        const float t = static_cast<float>(i) / s - 1.5f;
        fold += erff((t + 0.5f) * width) - erff((t - 0.5f) * width);
    }
    const int ramp = samples_per_symbol / 8;
    for (int i = 0; i < ramp; ++i) {
        fold += cosf(static_cast<float>(i) * 3.14159265f / static_cast<float>(ramp));
    }

    static std::int16_t block[32768];
    const float step = 0.19634954f + fold * 1e-12f;
    float phase = 0.0f;
    for (int done = 0; done < length;) {
        const int count = length - done < 32768 ? length - done : 32768;
        // As tight as the renderer's own loop: unrolled, and sinf called
        // through the global offset table (bench/CMakeLists.txt).
#pragma GCC unroll 8
        for (int j = 0; j < count; ++j) {
            block[j] = static_cast<std::int16_t>(sinf(phase) * 32000.0f);
            phase += step;
            if (phase >= 6.2831854820251465f) phase -= 6.2831854820251465f;
        }
        if (std::fwrite(block, sizeof block[0], static_cast<std::size_t>(count), stdout) != static_cast<std::size_t>(count)) {
            return 1;
        }
        done += count;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
