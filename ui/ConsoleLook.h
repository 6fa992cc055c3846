#pragma once
// The console is always dark: one fixed palette and the Fusion style for
// Qt's own pickers, sliders and scroll bars, whatever the desktop theme.
//
// Threads: main thread, once the application object exists.

namespace ovelith {

void applyConsoleLook();

} // namespace ovelith
