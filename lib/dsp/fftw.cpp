#include "dsp/fftw.hpp"

namespace skedtone::dsp {

std::mutex& planner_lock()
{
    static std::mutex lock;
    return lock;
}

RealTransform::RealTransform(int size)
    : size(size),
      in(fftw_buffer<float>(static_cast<std::size_t>(size))),
      out(fftw_buffer<fftwf_complex>(static_cast<std::size_t>(size / 2 + 1)))
{
    const std::lock_guard lock(planner_lock());
    plan.reset(fftwf_plan_dft_r2c_1d(size, in.get(), out.get(), FFTW_ESTIMATE));
}

InverseTransform::InverseTransform(int size)
    : size(size), data(fftw_buffer<fftwf_complex>(static_cast<std::size_t>(size)))
{
    const std::lock_guard lock(planner_lock());
    plan.reset(fftwf_plan_dft_1d(size, data.get(), data.get(), FFTW_BACKWARD, FFTW_ESTIMATE));
}

}  // namespace skedtone::dsp
