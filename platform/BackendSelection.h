#pragma once
// Which audio system the platform layer runs on: OVELITH_AUDIO=virtual or
// pipewire; unset means PipeWire when a daemon answers, else the virtual
// system.
//
// Threads: main thread, at start-up (makeBackend and the installation are
// checked in debug builds, see ThreadChecks.h).

#include "platform/Backend.h"

#include <memory>
#include <optional>

namespace hal {

enum class BackendKind {
    automatic, // PipeWire when a daemon answers, else the virtual system
    virtualSystem,
    pipewire,
};

// The choice for a value of OVELITH_AUDIO (null: unset); absent for an
// unknown value.
std::optional<BackendKind> chooseBackend(const char* setting);

// Builds the chosen backend. Throws std::runtime_error naming the problem
// (PipeWire chosen, but no daemon answers).
std::shared_ptr<Backend> makeBackend(BackendKind kind);

// Chooses from the environment, builds and installs the backend. Throws
// std::runtime_error for an unknown OVELITH_AUDIO value.
void installBackendFromEnvironment();

} // namespace hal
