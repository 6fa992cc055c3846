#pragma once
// How the filter node of an IO procedure presents itself to PipeWire's
// tools (pw-top, pavucontrol, qpwgraph, Helvum) and to session managers:
// the application it belongs to, a description a person reads, and its
// media category and role. The node has no media class on purpose: it is no
// stream for a session manager to link or move; the backend links it.
//
// Threads: nodeIdentity() on the main thread (it reads the message lookup);
// ioNodeProperties() on any thread.

#include "platform/pipewire/Graph.h"

#include <string>

struct pw_properties;

namespace hal::pipewire {

struct NodeIdentity {
    std::string description; // node.description
    std::string category; // media.category
    bool operator==(const NodeIdentity&) const = default;
};

// The identity of a procedure's node on `device`: "Ovelith Mixer" on the
// internal mixer device, "Ovelith Monitoring" on a device it only plays to,
// "Ovelith Eingang: <device name>" on a device it only captures.
NodeIdentity nodeIdentity(const GraphDevice& device);

// The properties of the filter node `nodeName`, for pw_filter_new (which
// takes them over).
pw_properties* ioNodeProperties(const std::string& nodeName, const NodeIdentity& identity);

} // namespace hal::pipewire
