// Built with -mavx2 (see CMakeLists.txt): only ever called once the processor
// is known to support AVX2.

#include "engine/StereoScanKernel.h"

namespace ovelith::stereo::avx2 {

Level mix(const float* source, float* destination, std::size_t count, float gain) noexcept
{
    return scan<Scan::Mix, 8>(source, destination, count, gain);
}

Level measure(const float* source, std::size_t count) noexcept
{
    return scan<Scan::Measure, 8>(source, nullptr, count, 1.0f);
}

} // namespace ovelith::stereo::avx2
