// Four floats as one vector (GCC's and Clang's vector extension), for the
// sums that the compiler's own vectorizer would pair wrongly or not take as
// vectors at all. Each lane sums on its own, so the result depends only on
// the order written here.
#pragma once

#include <cstring>

namespace skedtone::decoder {

using FourFloats = float __attribute__((vector_size(16)));

// Four floats from `p`, aligned or not.
inline FourFloats four_at(const float* p)
{
    FourFloats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace skedtone::decoder
