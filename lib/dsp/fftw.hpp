// FFTW's buffers and plans, released with their owner, and the transforms
// the decoder and the channelizer make once and execute for every block.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace skedtone::dsp {

using Complex = std::complex<float>;

struct FftwFree {
    void operator()(void* memory) const { fftwf_free(memory); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

template <typename T>
FftwBuffer<T> fftw_buffer(std::size_t count)
{
    return FftwBuffer<T>(static_cast<T*>(fftwf_malloc(sizeof(T) * std::max<std::size_t>(count, 1))));
}

// FFTW's planner keeps one state for the whole process and is not
// thread-safe; only executing a plan is. Every plan is made and destroyed
// under this lock, so that decoders on several threads may be built and
// dropped at any time.
std::mutex& planner_lock();

struct PlanDestroy {
    void operator()(fftwf_plan_s* plan) const
    {
        const std::lock_guard lock(planner_lock());
        fftwf_destroy_plan(plan);
    }
};
using Plan = std::unique_ptr<fftwf_plan_s, PlanDestroy>;

// How often a real transform runs for each time it is planned. FFTW's own
// real transform runs fastest, but its plan costs 20 to 50 M instructions
// to make at any size (a whole period's decode of one FT8 station costs
// about 900 M). `Seldom`: a complex transform of half the points and a
// split of its bins into the real input's, whose plan costs a tenth of
// that and which runs a third slower: for the transforms a decoder runs a
// few times a period (the whole period's, once a pass; the burst
// leveller's short blocks). A decoder that lives for many periods has
// spent the saving again after about ten of them (5 M instructions more a
// period of one station).
enum class TransformUse { Often, Seldom };

// A forward transform of `size` real points, `in` to `out` (size / 2 + 1 bins).
struct RealTransform {
    explicit RealTransform(int size, TransformUse use = TransformUse::Often);
    void execute() const;

    int size;
    FftwBuffer<float> in;
    FftwBuffer<fftwf_complex> out;
    Plan plan;
    // For a transform of half the points: e^(-2 pi i k / size), k to size / 4.
    std::vector<Complex> twiddles;
};

// An inverse transform of `size` complex points, in place on `data`.
struct InverseTransform {
    explicit InverseTransform(int size);
    void execute() const { fftwf_execute(plan.get()); }

    int size;
    FftwBuffer<fftwf_complex> data;
    Plan plan;
};

}  // namespace skedtone::dsp
