#include "platform/AudioTypes.h"

#include "platform/ThreadChecks.h"

#include <cstdlib>

namespace hal {

void FreeDeleter::operator()(void* memory) const noexcept
{
    std::free(memory);
}

AudioBufferListPtr allocateAudioBufferList(std::uint32_t numberBuffers) noexcept
{
    expectNotAudioThread("allocateAudioBufferList");
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(numberBuffers)));
    if (list != nullptr)
        list->mNumberBuffers = numberBuffers;
    return AudioBufferListPtr(list);
}

} // namespace hal
