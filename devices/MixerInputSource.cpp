/*
 * Turns a source into its list identity; the prefix keeps devices apart from system playback.
 */
#include "devices/MixerInputSource.h"

namespace ovelith {

std::string MixerInputSource::identifier() const
{
    if (const auto* source = inputDevice())
        return "device:" + source->uid;
    return "system-playback";
}

} // namespace ovelith
