/*
 * Keeps a list of wanted links between named ports and makes the PipeWire links match it. want()
 * and forget() edit the list, and reconcile() creates whatever the current graph allows, so it has
 * to run again after either the list or the graph changes. PipeWire holds the address of a Link as
 * listener data, so an entry must not move or go away while its proxy exists.
 */
#include "platform/pipewire/LinkKeeper.h"

#include <string>

namespace hal::pipewire {

LinkKeeper::LinkKeeper(std::function<void()> linkLost_) : linkLost(std::move(linkLost_))
{
}

LinkKeeper::~LinkKeeper()
{
    release();
}

// Only records the wish; the link is made by a later reconcile().
void LinkKeeper::want(const void* owner, PortName output, PortName input)
{
    links.push_back({.owner = owner, .output = std::move(output), .input = std::move(input), .keeper = this});
}

void LinkKeeper::forget(const void* owner)
{
    links.remove_if([&](Link& link) {
        if (link.owner != owner)
            return false;
        // The listener hook lies inside the entry, so the proxy has to go before the entry is
        // erased.
        destroyProxy(link);
        return true;
    });
}

void LinkKeeper::reconcile(pw_core* core, const Graph& graph)
{
    static const pw_proxy_events events = {
        .version = PW_VERSION_PROXY_EVENTS,
        .destroy = nullptr,
        .bound = nullptr,
        .removed = onRemoved,
        .done = nullptr,
        .error = nullptr,
    };
    for (auto& link : links) {
        const auto outputPort = graph.portID(link.output.node, link.output.port);
        const auto inputPort = graph.portID(link.input.node, link.input.port);
        // Ids are compared, not names: if a port came back as 57 after being 41, the old link is
        // dropped and a new one made.
        if (link.proxy != nullptr && outputPort == link.outputPort && inputPort == link.inputPort)
            continue;
        destroyProxy(link);
        // The entry stays in the list and is tried again at the next call.
        if (outputPort == 0 || inputPort == 0)
            continue;
        const auto outputNode = std::to_string(graph.ports.at(outputPort).node);
        const auto inputNode = std::to_string(graph.ports.at(inputPort).node);
        // The dictionary items hold bare pointers, so these strings need names that live until the
        // create call.
        const auto outputPortText = std::to_string(outputPort);
        const auto inputPortText = std::to_string(inputPort);
        const spa_dict_item items[] = {
            SPA_DICT_ITEM_INIT(PW_KEY_LINK_OUTPUT_NODE, outputNode.c_str()),
            SPA_DICT_ITEM_INIT(PW_KEY_LINK_OUTPUT_PORT, outputPortText.c_str()),
            SPA_DICT_ITEM_INIT(PW_KEY_LINK_INPUT_NODE, inputNode.c_str()),
            SPA_DICT_ITEM_INIT(PW_KEY_LINK_INPUT_PORT, inputPortText.c_str()),
            // The link lives as long as this client keeps it.
            SPA_DICT_ITEM_INIT(PW_KEY_OBJECT_LINGER, "false"),
        };
        const spa_dict properties = SPA_DICT_INIT_ARRAY(items);
        auto* proxy = static_cast<pw_proxy*>(
            pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &properties, 0));
        // The ids are still 0 and the proxy null, so the next call tries again.
        if (proxy == nullptr)
            continue;
        link.proxy = proxy;
        link.outputPort = outputPort;
        link.inputPort = inputPort;
        pw_proxy_add_listener(proxy, &link.listener, &events, &link);
    }
}

// Drops the links but keeps the entries, so a later reconcile() can make them again.
void LinkKeeper::release()
{
    for (auto& link : links)
        destroyProxy(link);
}

void LinkKeeper::destroyProxy(Link& link)
{
    if (link.proxy != nullptr) {
        // Unhooked first, so that destroying the proxy cannot call back into this entry.
        spa_hook_remove(&link.listener);
        pw_proxy_destroy(link.proxy);
    }
    link.proxy = nullptr;
    link.outputPort = 0;
    link.inputPort = 0;
}

void LinkKeeper::onRemoved(void* data)
{
    // The server removed the link: forget it, so that the next reconcile
    // makes it again once both ports are there.
    auto& link = *static_cast<Link*>(data);
    destroyProxy(link);
    // Called with the entry already reset, so a callback that reconciles finds no stale proxy or
    // ids.
    link.keeper->linkLost();
}

} // namespace hal::pipewire
