#include "engine/StereoScan.h"

#include "engine/StereoScanKernel.h"

namespace ovelith::stereo {
namespace {

bool always() noexcept
{
    return true;
}

Level mixBaseline(const float* source, float* destination, std::size_t count, float gain) noexcept
{
    return scan<Scan::Mix, 4>(source, destination, count, gain);
}

Level measureBaseline(const float* source, std::size_t count) noexcept
{
    return scan<Scan::Measure, 4>(source, nullptr, count, 1.0f);
}

#if defined(__x86_64__)
bool hasAvx2() noexcept
{
    // Also runs from static initialisation, before the runtime may have
    // filled in what the processor supports.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

constexpr Variant kVariants[] = {
#if defined(__x86_64__)
    {"avx2", hasAvx2, avx2::mix, avx2::measure},
#endif
    {"baseline", always, mixBaseline, measureBaseline},
};

const Variant& firstSupported() noexcept
{
    for (const Variant& variant : kVariants)
        if (variant.supported())
            return variant;
    return kVariants[std::size(kVariants) - 1];
}

// Chosen once, while the program starts: the kernels then call through a
// constant pointer, with no check of the processor per call.
const Variant* const chosen = &firstSupported();

} // namespace

Level mix(const float* source, float* destination, std::size_t count, float gain) noexcept
{
    return chosen->mix(source, destination, count, gain);
}

Level measure(const float* source, std::size_t count) noexcept
{
    return chosen->measure(source, count);
}

std::span<const Variant> variants() noexcept
{
    return kVariants;
}

} // namespace ovelith::stereo
