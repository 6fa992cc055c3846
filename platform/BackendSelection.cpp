/*
 * Turns an environment setting into the installed backend in three steps: the text becomes a kind,
 * the kind becomes a backend object, and that object is installed. Parsing touches no audio
 * system, and an unknown value ends the sequence before anything is built.
 */
#include "platform/BackendSelection.h"

#include "platform/ThreadChecks.h"
#include "platform/pipewire/PipeWireBackend.h"
#include "platform/virtual/VirtualAudioSystem.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hal {

std::optional<BackendKind> chooseBackend(const char* setting)
{
    if (setting == nullptr || std::string_view(setting).empty())
        return BackendKind::automatic;
    const std::string_view value(setting);
    if (value == "virtual")
        return BackendKind::virtualSystem;
    if (value == "pipewire")
        return BackendKind::pipewire;
    return std::nullopt;
}

std::shared_ptr<Backend> makeBackend(BackendKind kind)
{
    expectMainThread("makeBackend");
    switch (kind) {
    case BackendKind::automatic:
        try {
            return std::make_shared<PipeWireBackend>();
        } catch (const std::runtime_error&) {
            // Only a runtime_error leads to the virtual system; any other exception reaches the
            // caller, as does every failure when PipeWire was chosen explicitly.
            return std::make_shared<VirtualAudioSystem>();
        }
    case BackendKind::virtualSystem:
        return std::make_shared<VirtualAudioSystem>();
    case BackendKind::pipewire:
        return std::make_shared<PipeWireBackend>();
    }
    throw std::invalid_argument("unknown backend kind");
}

void installBackendFromEnvironment()
{
    const char* setting = std::getenv("OVELITH_AUDIO");
    const auto kind = chooseBackend(setting);
    // A null setting maps to automatic, so `setting` is non-null wherever the message is built.
    if (!kind)
        throw std::runtime_error(std::string("OVELITH_AUDIO=") + setting + ": expected virtual or pipewire");
    installBackend(makeBackend(*kind));
}

} // namespace hal
