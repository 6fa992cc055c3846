// Which backend OVELITH_AUDIO selects.

#include "platform/BackendSelection.h"

#include "platform/virtual/VirtualAudioSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

using namespace hal;

// An unset variable and an empty one both mean automatic. Names match by exact case, so "PipeWire"
// yields nullopt just as the unknown "jack" does.
TEST(BackendSelection, ChoosesFromTheSetting)
{
    struct Case {
        const char* setting;
        std::optional<BackendKind> kind;
    } cases[] = {
        {nullptr, BackendKind::automatic},
        {"", BackendKind::automatic},
        {"virtual", BackendKind::virtualSystem},
        {"pipewire", BackendKind::pipewire},
        {"PipeWire", std::nullopt},
        {"jack", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseBackend(c.setting), c.kind) << (c.setting ? c.setting : "unset");
}

TEST(BackendSelection, FallsBackToTheVirtualSystemWhenNoDaemonAnswers)
{
    // A socket that cannot exist, whatever runs on this machine.
    ::setenv("PIPEWIRE_REMOTE", "/nonexistent/ovelith-no-daemon", 1);
    // The owner returned by makeBackend is a temporary that lives until the end of the full
    // expression, so the raw pointer is still valid for the cast.
    EXPECT_NE(dynamic_cast<VirtualAudioSystem*>(makeBackend(BackendKind::virtualSystem).get()), nullptr);
    EXPECT_NE(dynamic_cast<VirtualAudioSystem*>(makeBackend(BackendKind::automatic).get()), nullptr);
    // Only an explicit request for PipeWire reports the missing daemon; the automatic choice above
    // hides the same failure behind the virtual system.
    EXPECT_THROW(makeBackend(BackendKind::pipewire), std::runtime_error);
    ::unsetenv("PIPEWIRE_REMOTE");
}

} // namespace
