#include "dsp/fftw.hpp"

#include <cmath>
#include <numbers>

namespace skedtone::dsp {

std::mutex& planner_lock()
{
    static std::mutex lock;
    return lock;
}

RealTransform::RealTransform(int size, TransformUse use)
    : size(size),
      in(fftw_buffer<float>(static_cast<std::size_t>(size))),
      out(fftw_buffer<fftwf_complex>(static_cast<std::size_t>(size / 2 + 1)))
{
    const bool halved = use == TransformUse::Seldom && size % 2 == 0 && size >= 4;
    if (halved) {
        const int half = size / 2;
        twiddles.resize(static_cast<std::size_t>(half / 2 + 1));
        for (std::size_t k = 0; k < twiddles.size(); ++k) {
            const double turn = -2.0 * std::numbers::pi * static_cast<double>(k) / size;
            twiddles[k] = Complex(static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn)));
        }
    }
    const std::lock_guard lock(planner_lock());
    if (halved) {
        // The even points as the real parts, the odd as the imaginary.
        plan.reset(fftwf_plan_dft_1d(size / 2, reinterpret_cast<fftwf_complex*>(in.get()), out.get(), FFTW_FORWARD,
                                     FFTW_ESTIMATE));
    } else {
        plan.reset(fftwf_plan_dft_r2c_1d(size, in.get(), out.get(), FFTW_ESTIMATE));
    }
}

void RealTransform::execute() const
{
    fftwf_execute(plan.get());
    if (twiddles.empty()) return;
    // Z, the transform of the points taken in pairs, holds the even points'
    // transform E = (Z[k] + Z*[m - k]) / 2 and the odd points' O = (Z[k] -
    // Z*[m - k]) / 2i; the real input's bin k is E + w^k O and its bin m - k
    // is (E - w^k O)*, with w = e^(-2 pi i / size).
    auto* const bins = reinterpret_cast<Complex*>(out.get());
    const std::size_t m = static_cast<std::size_t>(size / 2);
    const Complex z0 = bins[0];
    bins[0] = Complex(z0.real() + z0.imag(), 0.0f);
    bins[m] = Complex(z0.real() - z0.imag(), 0.0f);
    for (std::size_t k = 1; k <= m / 2; ++k) {
        const Complex a = bins[k];
        const Complex b = std::conj(bins[m - k]);
        const Complex even(0.5f * (a.real() + b.real()), 0.5f * (a.imag() + b.imag()));
        const Complex odd(0.5f * (a.imag() - b.imag()), -0.5f * (a.real() - b.real()));
        const Complex w = twiddles[k];
        const Complex turned(w.real() * odd.real() - w.imag() * odd.imag(), w.real() * odd.imag() + w.imag() * odd.real());
        bins[k] = Complex(even.real() + turned.real(), even.imag() + turned.imag());
        bins[m - k] = Complex(even.real() - turned.real(), turned.imag() - even.imag());
    }
}

InverseTransform::InverseTransform(int size)
    : size(size), data(fftw_buffer<fftwf_complex>(static_cast<std::size_t>(size)))
{
    const std::lock_guard lock(planner_lock());
    plan.reset(fftwf_plan_dft_1d(size, data.get(), data.get(), FFTW_BACKWARD, FFTW_ESTIMATE));
}

}  // namespace skedtone::dsp
