#pragma once
// The offscreen proof run: the console at work for a few seconds (mixer on,
// one strip on the virtual microphone), then a screenshot of the window and,
// on the virtual audio system, a WAV recording of what the internal mixer
// device's output carried, both written into a directory and named on
// standard output; then the application quits.
//
// Threads: main thread only.

#include "app/CommandLine.h"

namespace ovelith {

class OvelithApplication;

// Starts the run on a shown window; `application` outlives it.
void startSnapshot(OvelithApplication& application, const SnapshotRequest& request);

} // namespace ovelith
