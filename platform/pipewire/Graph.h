#pragma once
// What the backend knows of the PipeWire graph from the registry (audio
// nodes, their ports, the graph's clock defaults) and how that graph looks
// as the platform's devices.
//
// Threads: plain data; the backend serialises access.

#include "platform/AudioTypes.h"
#include "platform/Properties.h"

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hal::pipewire {

struct GraphPort {
    std::uint32_t id = 0;
    std::uint32_t node = 0;
    bool output = false; // port.direction "out"
    std::uint32_t index = 0; // port.id: its place among the node's ports of that direction
    std::string name{}; // port.name
    std::string channel{}; // audio.channel; empty when the port has none
    bool monitor = false; // port.monitor
};

struct GraphNode {
    std::uint32_t id = 0;
    std::string name{}; // node.name
    std::string description{}; // node.description
    std::string nick{}; // node.nick
    std::string mediaClass{};
    // What the node's own properties say of its clock; 0 when they do not.
    double rate = 0;
    std::uint32_t quantum = 0;
};

// The clock of a graph whose driver does not say otherwise.
struct GraphClock {
    double rate = 48000;
    std::uint32_t quantum = 1024;
};

struct Graph {
    std::map<std::uint32_t, GraphNode> nodes;
    std::map<std::uint32_t, GraphPort> ports;
    GraphClock defaults;

    // The first node with that node.name, or null.
    const GraphNode* node(std::string_view name) const;
    // The node's ports of one direction, in port.id order.
    std::vector<const GraphPort*> portsOf(std::uint32_t node, bool output) const;
    // The global id of a port named by its node's and its own name; 0 when absent.
    std::uint32_t portID(std::string_view nodeName, std::string_view portName) const;
};

// A port by name, so that it can be found again after its node is re-created
// under a new id.
struct PortName {
    std::string node;
    std::string port;
    auto operator<=>(const PortName&) const = default;
};

struct DeviceChannel {
    PortName port;
    std::string name; // audio.channel
    bool operator==(const DeviceChannel&) const = default;
};

// An audio node as the platform's device. An IO procedure on it reads the
// input channels' ports and feeds the output channels' ports.
struct GraphDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid;
    std::string name;
    double sampleRate = 0;
    std::uint32_t bufferFrames = 0;
    std::vector<DeviceChannel> inputs;
    std::vector<DeviceChannel> outputs;
    bool operator==(const GraphDevice&) const = default;
};

// The devices of the graph, in node id order: every Audio/Sink, Audio/Source
// (also virtual) and Audio/Duplex node. A source's input channels are its
// output ports; a sink's output channels are its input ports, and its monitor
// ports are no input. The internal mixer device reads the System Audio
// sink's monitor ports and feeds its own input ports.
std::vector<GraphDevice> graphDevices(const Graph& graph);

// The rate in a node.rate value ("1/44100"), or 0.
double rateFromFraction(std::string_view fraction);
// The frames at `rate` that a node.latency value ("256/48000") asks for, or 0.
std::uint32_t framesFromFraction(std::string_view fraction, double rate);

} // namespace hal::pipewire
