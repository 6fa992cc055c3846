#pragma once
// libpipewire and the SPA headers the backend uses. SPA's inline C does not
// compile cleanly under the project's C++ warnings, so they are included
// here once, as system headers.

#pragma GCC system_header

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
