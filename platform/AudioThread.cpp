#include "platform/AudioThread.h"

namespace hal {

namespace {
// Nesting depth: a unit callback runs inside a device IO procedure.
thread_local int audioScopeDepth = 0;
} // namespace

AudioThreadScope::AudioThreadScope() noexcept
{
    ++audioScopeDepth;
}

AudioThreadScope::~AudioThreadScope() noexcept
{
    --audioScopeDepth;
}

bool isAudioThread() noexcept
{
    return audioScopeDepth > 0;
}

} // namespace hal
