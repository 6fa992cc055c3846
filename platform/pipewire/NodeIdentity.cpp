#include "platform/pipewire/NodeIdentity.h"

#include "platform/ApplicationIdentity.h"
#include "platform/CompanionDeviceUIDs.h"
#include "platform/Localization.h"
#include "platform/pipewire/PipeWire.h"

#include <string_view>

namespace hal::pipewire {

NodeIdentity nodeIdentity(const GraphDevice& device)
{
    if (device.uid == kInternalMixerDeviceUID)
        return {"Ovelith Mixer", "Duplex"};
    const bool reads = !device.inputs.empty();
    const bool feeds = !device.outputs.empty();
    if (feeds && !reads)
        return {"Ovelith Monitoring", "Playback"};
    if (reads && !feeds)
        return {ovelith::localizedFormat("Ovelith Eingang: %@", device.name), "Capture"};
    // A hardware device with both directions: its procedure serves both.
    return {"Ovelith: " + device.name, "Duplex"};
}

pw_properties* ioNodeProperties(const std::string& nodeName, const NodeIdentity& identity)
{
    auto* properties = pw_properties_new(nullptr, nullptr);
    const auto set = [properties](const char* key, std::string_view value) {
        pw_properties_set(properties, key, std::string(value).c_str());
    };
    set(PW_KEY_NODE_NAME, nodeName);
    set(PW_KEY_NODE_DESCRIPTION, identity.description);
    set(PW_KEY_APP_NAME, ovelith::kApplicationName);
    set(PW_KEY_APP_ID, ovelith::kApplicationID);
    set(PW_KEY_APP_ICON_NAME, ovelith::kApplicationIconName);
    set(PW_KEY_MEDIA_TYPE, "Audio");
    set(PW_KEY_MEDIA_CATEGORY, identity.category);
    // A mixing console makes production audio.
    set(PW_KEY_MEDIA_ROLE, "Production");
    // Not node.always-process: with it the fallback driver runs the filter
    // outside its device's graph too, with no buffers on its ports.
    return properties;
}

} // namespace hal::pipewire
