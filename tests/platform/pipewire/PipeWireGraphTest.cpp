// How a PipeWire graph looks as devices: which nodes are devices, which of
// their ports are input and output channels, names, clocks, and the
// companion devices' stream layout.

#include "platform/pipewire/Graph.h"

#include <gtest/gtest.h>

namespace {

using namespace hal::pipewire;

// A small graph built node by node, ports numbered per direction.
class GraphBuilder {
public:
    // Nodes and ports draw ids from one counter, so no two objects made by these helpers share an
    // id. The first node gets 30, its two ports 31 and 32, the next node 33. Rate and quantum are
    // not set here; a test that needs them writes to the graph directly.
    std::uint32_t node(std::string name, std::string mediaClass, std::string description = {}, std::string nick = {})
    {
        const auto id = nextID++;
        graph.nodes[id] = {.id = id,
            .name = std::move(name),
            .description = std::move(description),
            .nick = std::move(nick),
            .mediaClass = std::move(mediaClass)};
        return id;
    }

    // `node` is an id returned by node(); it is stored unchecked. `monitor` marks the port
    // explicitly, since nothing here derives it from the port's name.
    void port(std::uint32_t node, bool output, std::string name, std::string channel, bool monitor = false)
    {
        const auto id = nextID++;
        // The index is the number of ports the node already has in the same direction, each match
        // adding 1. For the "card" node below, capture_AUX0, capture_AUX1 and monitor_AUX0 get 0,
        // 1 and 2, while playback_AUX0 starts again at 0. The count has to be finished before the
        // new port is inserted, or the port would count itself.
        std::uint32_t index = 0;
        for (const auto& [portID, existing] : graph.ports)
            index += existing.node == node && existing.output == output;
        graph.ports[id] = {.id = id,
            .node = node,
            .output = output,
            .index = index,
            .name = std::move(name),
            .channel = std::move(channel),
            .monitor = monitor};
    }

    // A null-audio-sink node as PipeWire makes it: playback ports in,
    // monitor ports out.
    std::uint32_t nullSink(std::string name, std::string mediaClass, std::vector<std::string> channels)
    {
        // The ports are the same whatever the media class, so an Audio/Source built here has
        // monitor ports as its only outputs.
        const auto id = node(std::move(name), std::move(mediaClass), "Described");
        for (const auto& channel : channels)
            port(id, false, "playback_" + channel, channel);
        // Outputs are counted apart from inputs, so playback_FR and monitor_FR of a stereo node
        // both have index 1.
        for (const auto& channel : channels)
            port(id, true, "monitor_" + channel, channel, true);
        return id;
    }

    // Public so that tests can set what the helpers do not cover: defaults, a node's own clock,
    // ports with chosen ids and indexes, or a node erased again.
    Graph graph;

private:
    // Must not start at 0, because portID() answers 0 for a port it does not find.
    std::uint32_t nextID = 30;
};

// The reference points into `devices`, so the vector has to outlive it; a temporary will do only
// within a single expression. An unknown UID throws, which fails the test at that point.
const GraphDevice& deviceNamed(const std::vector<GraphDevice>& devices, std::string_view uid)
{
    for (const auto& device : devices)
        if (device.uid == uid)
            return device;
    throw std::runtime_error("no device " + std::string(uid));
}

// Keeps the channel order and includes the node, so a single comparison also catches swapped
// channels and ports that belong to another node than the device itself.
std::vector<std::string> portNames(const std::vector<DeviceChannel>& channels)
{
    std::vector<std::string> names;
    for (const auto& channel : channels)
        names.push_back(channel.port.node + ":" + channel.port.port);
    return names;
}

TEST(PipeWireGraph, SourcesHaveInputsSinksOutputsAndMonitorsAreNoInputs)
{
    GraphBuilder graph;
    graph.nullSink("mic", "Audio/Source", {"FL", "FR"});
    graph.nullSink("speaker", "Audio/Sink", {"MONO"});
    const auto card = graph.node("card", "Audio/Duplex");
    graph.port(card, true, "capture_AUX0", "AUX0");
    graph.port(card, true, "capture_AUX1", "");
    // Output index 2 on this node: it would turn up as a third input if only the direction counted
    // and not the monitor flag.
    graph.port(card, true, "monitor_AUX0", "AUX0", true);
    graph.port(card, false, "playback_AUX0", "AUX0");
    const auto player = graph.node("player", "Stream/Output/Audio");
    graph.port(player, true, "output_FL", "FL");
    graph.node("our filter", "");
    graph.node("camera", "Video/Source");

    // Six nodes go in and three devices come out: the playback stream, the node without a media
    // class and the video source are left out.
    const auto devices = graphDevices(graph.graph);
    ASSERT_EQ(devices.size(), 3u);

    const auto& mic = deviceNamed(devices, "mic");
    // A source may have nothing but monitor ports to read, and then they are its inputs, unlike
    // those of the sink and the duplex card.
    EXPECT_EQ(portNames(mic.inputs), (std::vector<std::string>{"mic:monitor_FL", "mic:monitor_FR"}));
    EXPECT_TRUE(mic.outputs.empty());

    const auto& speaker = deviceNamed(devices, "speaker");
    EXPECT_TRUE(speaker.inputs.empty());
    EXPECT_EQ(portNames(speaker.outputs), (std::vector<std::string>{"speaker:playback_MONO"}));
    EXPECT_EQ(speaker.outputs[0].name, "MONO");

    const auto& duplex = deviceNamed(devices, "card");
    EXPECT_EQ(portNames(duplex.inputs), (std::vector<std::string>{"card:capture_AUX0", "card:capture_AUX1"}));
    EXPECT_EQ(duplex.inputs[0].name, "AUX0");
    EXPECT_EQ(duplex.inputs[1].name, "") << "a port without audio.channel has no channel name";
    EXPECT_EQ(portNames(duplex.outputs), (std::vector<std::string>{"card:playback_AUX0"}));
}

TEST(PipeWireGraph, ChannelsFollowPortOrderNotRegistryOrder)
{
    GraphBuilder graph;
    const auto mic = graph.node("mic", "Audio/Source");
    // Inserted by hand because port() would number them in insertion order. Here the lower id, 90,
    // has index 1 and id 91 has index 0, so sorting by id would give FR before FL.
    graph.graph.ports[90] = {.id = 90, .node = mic, .output = true, .index = 1, .name = "capture_FR", .channel = "FR"};
    graph.graph.ports[91] = {.id = 91, .node = mic, .output = true, .index = 0, .name = "capture_FL", .channel = "FL"};

    const auto devices = graphDevices(graph.graph);
    EXPECT_EQ(portNames(devices.at(0).inputs), (std::vector<std::string>{"mic:capture_FL", "mic:capture_FR"}));
}

TEST(PipeWireGraph, NamesFallBackFromDescriptionToNickToNodeName)
{
    GraphBuilder graph;
    graph.node("a", "Audio/Sink", "Description", "Nick");
    // An empty string counts as missing, so the nick is used next.
    graph.node("b", "Audio/Sink", "", "Nick");
    graph.node("c", "Audio/Sink");

    const auto devices = graphDevices(graph.graph);
    EXPECT_EQ(deviceNamed(devices, "a").name, "Description");
    EXPECT_EQ(deviceNamed(devices, "b").name, "Nick");
    EXPECT_EQ(deviceNamed(devices, "c").name, "c");
}

TEST(PipeWireGraph, ClockComesFromTheNodeElseFromTheGraphDefaults)
{
    GraphBuilder graph;
    graph.graph.defaults = {.rate = 48000, .quantum = 1024};
    const auto own = graph.node("own", "Audio/Source");
    graph.graph.nodes[own].rate = 44100;
    graph.graph.nodes[own].quantum = 256;
    // Its rate and quantum stay as node() left them, which makes the graph's 48000 and 1024 apply.
    graph.node("plain", "Audio/Source");

    const auto devices = graphDevices(graph.graph);
    EXPECT_EQ(deviceNamed(devices, "own").sampleRate, 44100);
    EXPECT_EQ(deviceNamed(devices, "own").bufferFrames, 256u);
    EXPECT_EQ(deviceNamed(devices, "plain").sampleRate, 48000);
    EXPECT_EQ(deviceNamed(devices, "plain").bufferFrames, 1024u);
}

TEST(PipeWireGraph, InternalMixerDeviceReadsSystemAudioAndFeedsTheMixSource)
{
    GraphBuilder graph;
    graph.nullSink("QuorvaneDevice_UID", "Audio/Sink", {"FL", "FR"});
    const auto mix = graph.node("QuorvaneInternalDevice_UID", "Audio/Source/Virtual", "Quorvane Internal Device");
    graph.port(mix, false, "input_FL", "FL");
    graph.port(mix, false, "input_FR", "FR");
    // The mix source's own capture ports must not appear among the device's inputs; those come
    // from the System Audio node's monitor ports.
    graph.port(mix, true, "capture_FL", "FL", true);
    graph.port(mix, true, "capture_FR", "FR", true);

    const auto devices = graphDevices(graph.graph);
    const auto& systemAudio = deviceNamed(devices, "QuorvaneDevice_UID");
    EXPECT_TRUE(systemAudio.inputs.empty()) << "the System Audio device is never read itself";
    EXPECT_EQ(systemAudio.outputs.size(), 2u);

    const auto& internal = deviceNamed(devices, "QuorvaneInternalDevice_UID");
    EXPECT_EQ(portNames(internal.inputs),
        (std::vector<std::string>{"QuorvaneDevice_UID:monitor_FL", "QuorvaneDevice_UID:monitor_FR"}));
    EXPECT_EQ(portNames(internal.outputs),
        (std::vector<std::string>{"QuorvaneInternalDevice_UID:input_FL", "QuorvaneInternalDevice_UID:input_FR"}));

    // Without System Audio the mixer device has no input stream, so the
    // console sees a layout it cannot serve instead of a silent mix.
    graph.graph.nodes.erase(graph.graph.node("QuorvaneDevice_UID")->id);
    // Only the node was erased and its ports are still in the graph, so leftover ports alone must
    // not provide inputs.
    EXPECT_TRUE(deviceNamed(graphDevices(graph.graph), "QuorvaneInternalDevice_UID").inputs.empty());
}

TEST(PipeWireGraph, PortsAreFoundByNodeAndPortName)
{
    GraphBuilder graph;
    graph.nullSink("speaker", "Audio/Sink", {"FL", "FR"});
    const auto id = graph.graph.portID("speaker", "playback_FR");
    // Stops here on 0, since looking up that id in the next line would throw.
    ASSERT_NE(id, 0u);
    EXPECT_EQ(graph.graph.ports.at(id).channel, "FR");
    // Both parts have to match: first a known node with an unknown port, then a known port name on
    // an unknown node.
    EXPECT_EQ(graph.graph.portID("speaker", "playback_RL"), 0u);
    EXPECT_EQ(graph.graph.portID("headphones", "playback_FR"), 0u);
}

TEST(PipeWireGraph, ReadsClockFractions)
{
    // The rate is the denominator of the fraction.
    EXPECT_EQ(rateFromFraction("1/44100"), 44100);
    EXPECT_EQ(framesFromFraction("256/48000", 48000), 256u);
    // The frame count is scaled to the rate passed in: 256 frames at 48000 last as long as 256 *
    // 96000 / 48000 = 512 frames at 96000.
    EXPECT_EQ(framesFromFraction("256/48000", 96000), 512u);
    // Anything but two positive whole numbers around a slash gives 0 from both functions, even
    // where one half could be read, as in "0/48000" or "1/48000x".
    for (const char* bad : {"", "44100", "1/0", "0/48000", "x/48000", "1/48000x"}) {
        EXPECT_EQ(rateFromFraction(bad), 0) << bad;
        EXPECT_EQ(framesFromFraction(bad, 48000), 0u) << bad;
    }
}

} // namespace
