/*
 * Turns a picture of PipeWire nodes and ports into the platform's device list, and looks up nodes
 * and ports by name. graphDevices() picks audio nodes by media class and collects their channels
 * through portsOf(), so port order decides channel order. node() and portsOf() return pointers
 * into the graph, which hold only while the entry stays in its map. The fraction helpers turn
 * clock texts into numbers and give 0 for text they cannot use.
 */
#include "platform/pipewire/Graph.h"

#include "platform/CompanionDeviceUIDs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace hal::pipewire {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool isSource(const GraphNode& node)
{
    // A prefix test, so "Audio/Source/Virtual" counts too; sinks and duplex nodes must match
    // exactly.
    return startsWith(node.mediaClass, "Audio/Source");
}
bool isSink(const GraphNode& node)
{
    return node.mediaClass == "Audio/Sink";
}
bool isDuplex(const GraphNode& node)
{
    return node.mediaClass == "Audio/Duplex";
}

std::vector<DeviceChannel> channels(const Graph& graph, const GraphNode& node, bool output, bool withMonitors)
{
    std::vector<DeviceChannel> result;
    // Monitor ports can appear among a node's outputs, so the caller decides whether they count as
    // channels.
    for (const auto* port : graph.portsOf(node.id, output))
        if (withMonitors || !port->monitor)
            result.push_back({{node.name, port->name}, port->channel});
    return result;
}

// Both halves must be digits throughout. from_chars leaves the value at 0 when a half is empty or
// too large for 64 bits, so the zero test rejects those cases too and no caller divides by zero.
std::optional<std::pair<double, double>> fraction(std::string_view text)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 0;
    const auto top = text.substr(0, slash);
    const auto bottom = text.substr(slash + 1);
    if (std::from_chars(top.data(), top.data() + top.size(), numerator).ptr != top.data() + top.size()
        || std::from_chars(bottom.data(), bottom.data() + bottom.size(), denominator).ptr
            != bottom.data() + bottom.size()
        || numerator == 0 || denominator == 0)
        return std::nullopt;
    return std::pair{double(numerator), double(denominator)};
}

} // namespace

const GraphNode* Graph::node(std::string_view name) const
{
    for (const auto& [id, node] : nodes)
        if (node.name == name)
            return &node;
    return nullptr;
}

std::vector<const GraphPort*> Graph::portsOf(std::uint32_t node, bool output) const
{
    std::vector<const GraphPort*> result;
    for (const auto& [id, port] : ports)
        if (port.node == node && port.output == output)
            result.push_back(&port);
    // Ports with equal indexes stay in id order, because the map is walked by id and the sort is
    // stable.
    std::stable_sort(result.begin(), result.end(), [](auto* a, auto* b) { return a->index < b->index; });
    return result;
}

// Unlike node(), this does not stop at the first node of that name: if it lacks the port, later
// nodes with the same name are searched.
std::uint32_t Graph::portID(std::string_view nodeName, std::string_view portName) const
{
    for (const auto& [id, node] : nodes)
        if (node.name == nodeName)
            for (const auto& [portID, port] : ports)
                if (port.node == id && port.name == portName)
                    return portID;
    return 0;
}

std::vector<GraphDevice> graphDevices(const Graph& graph)
{
    std::vector<GraphDevice> devices;
    const auto* systemAudio = graph.node(kSystemAudioDeviceUID);
    for (const auto& [id, node] : graph.nodes) {
        if (!isSource(node) && !isSink(node) && !isDuplex(node))
            continue;
        GraphDevice device;
        device.id = id;
        device.uid = node.name;
        device.name = !node.description.empty() ? node.description : !node.nick.empty() ? node.nick : node.name;
        // The node's own clock values win; 0 means it gave none.
        device.sampleRate = node.rate > 0 ? node.rate : graph.defaults.rate;
        device.bufferFrames = node.quantum > 0 ? node.quantum : graph.defaults.quantum;
        if (node.name == kInternalMixerDeviceUID) {
            // System Audio comes in through the playback device's monitor;
            // the mix goes out to recording applications through this
            // source's own feed.
            if (systemAudio != nullptr)
                for (const auto* port : graph.portsOf(systemAudio->id, true))
                    if (port->monitor)
                        device.inputs.push_back({{systemAudio->name, port->name}, port->channel});
            device.outputs = channels(graph, node, false, true);
        } else {
            // A source keeps outputs marked as monitors, while a duplex node drops them.
            if (isSource(node) || isDuplex(node))
                device.inputs = channels(graph, node, true, isSource(node));
            if (isSink(node) || isDuplex(node))
                device.outputs = channels(graph, node, false, true);
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

double rateFromFraction(std::string_view text)
{
    const auto value = fraction(text);
    // The text is a period in seconds, so the rate is its inverse: "1/44100" gives 44100.
    return value ? value->second / value->first : 0;
}

std::uint32_t framesFromFraction(std::string_view text, double rate)
{
    const auto value = fraction(text);
    // Rescales the duration to the given rate and rounds: "256/48000" at 44100 is 235.2, so 235
    // frames.
    return value ? static_cast<std::uint32_t>(std::lround(value->first * rate / value->second)) : 0;
}

} // namespace hal::pipewire
