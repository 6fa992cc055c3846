#include "platform/BackendSelection.h"

#include "platform/virtual/VirtualAudioSystem.h"

#include <cstdlib>
#include <stdexcept>

namespace hal {

std::optional<BackendKind> chooseBackend(const char* setting)
{
    if (setting == nullptr || std::string_view(setting).empty())
        // No PipeWire backend in this build yet: the virtual system it is.
        return BackendKind::virtualSystem;
    const std::string_view value(setting);
    if (value == "virtual")
        return BackendKind::virtualSystem;
    if (value == "pipewire")
        return BackendKind::pipewire;
    return std::nullopt;
}

std::shared_ptr<Backend> makeBackend(BackendKind kind)
{
    switch (kind) {
    case BackendKind::virtualSystem:
        return std::make_shared<VirtualAudioSystem>();
    case BackendKind::pipewire:
        break;
    }
    throw std::runtime_error("OVELITH_AUDIO=pipewire: this build has no PipeWire backend");
}

void installBackendFromEnvironment()
{
    const char* setting = std::getenv("OVELITH_AUDIO");
    const auto kind = chooseBackend(setting);
    if (!kind)
        throw std::runtime_error(std::string("OVELITH_AUDIO=") + setting + ": expected virtual or pipewire");
    installBackend(makeBackend(*kind));
}

} // namespace hal
