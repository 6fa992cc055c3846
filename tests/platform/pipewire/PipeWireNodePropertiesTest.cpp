// The filter nodes of running IO procedures as PipeWire's tools read them
// (pw-dump): the application's name, id and icon, a description a person
// understands and the media category and role.

#include "devices/DeviceQueries.h"
#include "platform/ApplicationIdentity.h"
#include "platform/MainExecutor.h"
#include "platform/ObjectModel.h"
#include "platform/QueueExecutor.h"
#include "platform/Status.h"
#include "platform/pipewire/PipeWireBackend.h"
#include "tests/platform/pipewire/PipeWireDaemon.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace hal;
using namespace ovelith;
using namespace ovelith::test;

// Leaves its buffers untouched: the test looks at the nodes' properties, not at what they play.
OSStatus silentProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList*, const AudioTimeStamp*, void*) noexcept
{
    return kAudio_NoError;
}

// node.description → the node's properties, for every node of this
// application that pw-dump shows.
std::map<std::string, QJsonObject> applicationNodes()
{
    // Each call runs pw-dump again and so returns a fresh snapshot. Nodes with the same
    // description collapse into one entry, so the size counts distinct descriptions.
    std::map<std::string, QJsonObject> nodes;
    const auto dump = QJsonDocument::fromJson(QByteArray::fromStdString(runTool({"pw-dump"})));
    for (const auto object : dump.array()) {
        // Objects without "info" or "props" give an empty object here and drop out at the id
        // comparison, so no separate check is needed.
        const auto properties = object.toObject()["info"].toObject()["props"].toObject();
        if (object.toObject()["type"].toString() == "PipeWire:Interface:Node"
            && properties["application.id"].toString().toStdString() == kApplicationID)
            nodes[properties["node.description"].toString().toStdString()] = properties;
    }
    return nodes;
}

// Inputs are searched before outputs, and kAudioObjectUnknown means that neither list has the UID.
AudioObjectID deviceID(std::string_view uid)
{
    for (const auto& device : fetchAudioInputDevices())
        if (device.uid == uid)
            return device.id;
    for (const auto& device : fetchAudioOutputDevices())
        if (device.uid == uid)
            return device.id;
    return kAudioObjectUnknown;
}

TEST(PipeWireNodePropertiesTest, NodesTellToolsWhoseTheyAreAndWhatTheyDo)
{
    // Comes before the backend is made, because creating the daemon points this process's
    // environment at the private runtime directory.
    pipeWireDaemon().start();
    const auto mainQueue = std::make_shared<QueueExecutor>();
    installMainExecutor(mainQueue);
    installBackend(std::make_shared<PipeWireBackend>());

    // The category follows the directions a device is used in: both for the mixer, output only for
    // the speaker, input only for the microphone.
    const struct {
        const char* uid;
        const char* description;
        const char* category;
    } cases[] = {
        {kQuorvaneInternalDevice, "Ovelith Mixer", "Duplex"},
        {kFakeSpeaker, "Ovelith Monitoring", "Playback"},
        {kFakeMicrophone, "Ovelith Eingang: Fake Microphone", "Capture"},
    };
    // Destroying a procedure takes the device as well as the procedure id, so both are kept.
    std::vector<std::pair<AudioObjectID, AudioDeviceIOProcID>> procedures;
    for (const auto& entry : cases) {
        const auto device = deviceID(entry.uid);
        ASSERT_NE(device, kAudioObjectUnknown) << entry.uid;
        AudioDeviceIOProcID id{};
        ASSERT_EQ(AudioDeviceCreateIOProcID(device, &silentProc, nullptr, &id), 0);
        ASSERT_EQ(AudioDeviceStart(device, id), 0);
        procedures.emplace_back(device, id);
    }

    std::map<std::string, QJsonObject> nodes;
    // The nodes need time to show up in the registry. The last snapshot is kept for the checks
    // below, and ">=" ends the wait on a surplus node too, which the exact count then reports.
    EXPECT_TRUE(waitUntil([&] {
        nodes = applicationNodes();
        return nodes.size() >= std::size(cases);
    })) << "nodes of this application: "
        << nodes.size();
    EXPECT_EQ(nodes.size(), std::size(cases));
    for (const auto& entry : cases) {
        const auto found = nodes.find(entry.description);
        ASSERT_NE(found, nodes.end()) << entry.description;
        // A missing property reads as an empty string and so fails the comparison instead of
        // crashing.
        const auto property = [&](const char* key) { return found->second[key].toString().toStdString(); };
        EXPECT_EQ(property("application.name"), "Ovelith") << entry.description;
        EXPECT_EQ(property("application.icon-name"), kApplicationIconName) << entry.description;
        EXPECT_EQ(property("media.category"), entry.category) << entry.description;
        EXPECT_EQ(property("media.role"), "Production") << entry.description;
        EXPECT_EQ(property("media.type"), "Audio") << entry.description;
        // Tested with contains() because property() cannot tell a missing key from an empty one.
        EXPECT_FALSE(found->second.contains("media.class")) << entry.description << ": no stream for a session manager";
    }

    // The procedures are still started at this point; destroying them has to succeed without a
    // stop first.
    for (const auto& [device, id] : procedures)
        EXPECT_EQ(AudioDeviceDestroyIOProcID(device, id), 0);
    // Waits while the backend is still installed, so that the nodes' disappearance is due to the
    // destroyed procedures and not to the backend going away.
    EXPECT_TRUE(waitUntil([] { return applicationNodes().empty(); })) << "the nodes go with their procedures";
    installBackend(nullptr);
    installMainExecutor(nullptr);
}

} // namespace
