#pragma once
// Which audio system the platform layer runs on: OVELITH_AUDIO=virtual or
// pipewire; unset means PipeWire when a daemon answers, else the virtual
// system.
//
// Threads: main thread, at start-up.

#include "platform/Backend.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hal {

enum class BackendKind {
    virtualSystem,
    pipewire,
};

// The choice for a value of OVELITH_AUDIO (null: unset); absent for an
// unknown value.
std::optional<BackendKind> chooseBackend(const char* setting);

// Builds the chosen backend. Throws std::runtime_error naming the problem
// (an unknown OVELITH_AUDIO value, a backend this build lacks).
std::shared_ptr<Backend> makeBackend(BackendKind kind);

// Chooses from the environment, builds and installs the backend.
void installBackendFromEnvironment();

} // namespace hal
