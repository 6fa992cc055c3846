// The description and media category of an IO procedure's node, by the
// device it runs on, and the description in the user's language.

#include "platform/pipewire/NodeIdentity.h"
#include "platform/CompanionDeviceUIDs.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

namespace {

using namespace hal::pipewire;

// Fills in only the UID, the name and the number of inputs and outputs; the entries themselves
// stay default-constructed. The counts must not be negative, as resize() takes an unsigned size.
GraphDevice device(std::string_view uid, std::string name, int inputs, int outputs)
{
    GraphDevice result;
    result.uid = uid;
    result.name = std::move(name);
    result.inputs.resize(inputs);
    result.outputs.resize(outputs);
    return result;
}

TEST(NodeIdentityTest, NamesTheNodeByWhatItDoesOnItsDevice)
{
    // The first and last devices both have inputs and outputs, so only the UID sets the mixer
    // apart. The descriptions of the input-only and the other duplex device contain the device's
    // name.
    const struct {
        GraphDevice device;
        NodeIdentity identity;
    } cases[] = {
        {device(hal::kInternalMixerDeviceUID, "Quorvane Internal Device", 2, 2), {"Ovelith Mixer", "Duplex"}},
        {device("Speaker_UID", "Lautsprecher", 0, 2), {"Ovelith Monitoring", "Playback"}},
        {device("Mic_UID", "USB Mikrofon", 1, 0), {"Ovelith Eingang: USB Mikrofon", "Capture"}},
        {device("Interface_UID", "Studio Interface", 4, 4), {"Ovelith: Studio Interface", "Duplex"}},
    };
    for (const auto& [device, identity] : cases)
        EXPECT_EQ(nodeIdentity(device), identity) << device.uid;
}

TEST(NodeIdentityTest, DescribesAnInputInTheUsersLanguage)
{
    // Translates the pattern with its placeholder still in it, so the device name must be filled
    // in after the translation.
    ovelith::setTranslator([](std::string_view text) {
        return text == "Ovelith Eingang: %@" ? std::string("Ovelith Input: %@") : std::string(text);
    });
    const auto identity = nodeIdentity(device("Mic_UID", "USB Mikrofon", 2, 0));
    // Clears the translator so that other tests in this program get the untranslated texts again.
    ovelith::setTranslator({});
    EXPECT_EQ(identity.description, "Ovelith Input: USB Mikrofon");
}

} // namespace
