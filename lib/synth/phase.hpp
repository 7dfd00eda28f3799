// The phase accumulator's wrap at 2π, in the single precision the waveform
// is computed in.
#pragma once

namespace skedtone {

// 2π as the phase accumulator sees it: the float nearest to it.
inline constexpr float TWO_PI_FLOAT = 6.2831854820251465f;

// The phase brought back below 2π after one step: fmodf(x, TWO_PI_FLOAT),
// exactly, for every x in [0, 4π) that is a phase in [0, 2π) plus a step of
// less than 2π. Below 2π both give x itself. From 2π on, x and 2π are within
// a factor of two of each other, so their float difference is exact
// (Sterbenz), and that exact difference is the remainder that fmodf returns.
// One compare and one subtraction instead of a library call per sample.
inline float wrap_phase(float x)
{
    return x >= TWO_PI_FLOAT ? x - TWO_PI_FLOAT : x;
}

}  // namespace skedtone
