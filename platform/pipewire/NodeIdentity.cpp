#include "platform/pipewire/NodeIdentity.h"

#include "platform/ApplicationIdentity.h"
#include "platform/CompanionDeviceUIDs.h"
#include "platform/Localization.h"
#include "platform/pipewire/PipeWire.h"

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
    const std::string name(ovelith::kApplicationName);
    const std::string id(ovelith::kApplicationID);
    const std::string icon(ovelith::kApplicationIconName);
    // Not node.always-process: with it the fallback driver runs the filter
    // outside its device's graph too, with no buffers on its ports.
    return pw_properties_new(PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, identity.description.c_str(),
        PW_KEY_APP_NAME, name.c_str(), PW_KEY_APP_ID, id.c_str(), PW_KEY_APP_ICON_NAME, icon.c_str(), PW_KEY_MEDIA_TYPE,
        "Audio", PW_KEY_MEDIA_CATEGORY, identity.category.c_str(),
        // A mixing console: what a session manager's role policies treat as
        // production audio, never ducked or corked for a notification.
        PW_KEY_MEDIA_ROLE, "Production", static_cast<const char*>(nullptr));
}

} // namespace hal::pipewire
