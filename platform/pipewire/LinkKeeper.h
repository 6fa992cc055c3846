#pragma once
// The links the backend's own filter nodes need, kept by port names: each is
// created through the link factory as soon as both of its ports exist, and
// again whenever a port comes back (a re-created node, a restarted daemon).
// No session manager is needed.
//
// Threads: the backend's loop thread, or with its loop locked.

#include "platform/pipewire/Graph.h"
#include "platform/pipewire/PipeWire.h"

#include <functional>
#include <list>
#include <memory>

namespace hal::pipewire {

class LinkKeeper {
public:
    // `linkLost` is called (on the loop thread) when the server removes one
    // of the links, so that the owner reconciles again soon: a link can go
    // while both of its ports stay (unlinked by hand, a failed negotiation).
    explicit LinkKeeper(std::function<void()> linkLost);
    ~LinkKeeper();
    LinkKeeper(const LinkKeeper&) = delete;
    LinkKeeper& operator=(const LinkKeeper&) = delete;

    // Keeps a link from `output` to `input` on behalf of `owner` (a filter).
    void want(const void* owner, PortName output, PortName input);
    // Drops the owner's links.
    void forget(const void* owner);
    // Creates every wanted link whose ports exist and is not up, and
    // replaces those whose ports changed.
    void reconcile(pw_core* core, const Graph& graph);
    // Destroys the link objects, which belong to the core that is about to
    // go away; the wanted links stay, for the next connection.
    void release();

private:
    struct Link {
        const void* owner;
        PortName output;
        PortName input;
        std::uint32_t outputPort = 0;
        std::uint32_t inputPort = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        LinkKeeper* keeper = nullptr;
    };
    static void destroyProxy(Link& link);
    static void onRemoved(void* data);
    const std::function<void()> linkLost;
    std::list<Link> links;
};

} // namespace hal::pipewire
