/*
 * Serves an audio hardware interface of objects, properties and IO procedures from a PipeWire
 * daemon's graph. Registry and node events on the loop thread fill a graph; each change, once the
 * first synchronisation is through, reconciles the links and publishes a fresh device table, which
 * the property calls read. A started procedure gets a filter node linked to its device's ports by
 * name, and a stopped one leaves that node idle for a successor. When the connection breaks,
 * filters, links and graph are torn down and a timer connects again, after which started
 * procedures get new filters. Public calls that touch this shared state lock the loop.
 */
#include "platform/pipewire/PipeWireBackend.h"

#include "platform/DeviceTable.h"
#include "platform/MainExecutor.h"
#include "platform/PropertyListeners.h"
#include "platform/Status.h"
#include "platform/pipewire/Graph.h"
#include "platform/pipewire/IOFilter.h"
#include "platform/pipewire/LinkKeeper.h"
#include "platform/pipewire/NodeIdentity.h"
#include "platform/pipewire/PipeWire.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string_view>

namespace hal {

using pipewire::Graph;
using pipewire::GraphDevice;
using pipewire::GraphNode;
using pipewire::GraphPort;
using pipewire::IOBinding;
using pipewire::IOFilter;
using pipewire::IOLayout;
using pipewire::LinkKeeper;
using pipewire::PortName;

namespace {

// Above the daemon's global ids, which stay small.
constexpr AudioObjectID firstStreamID = 0x4000'0000;
// How often a lost daemon is looked for again.
constexpr long retryNanoseconds = 200'000'000;
// The limit of one wait in the constructor, not of all of them together: a wake-up that finds the
// state unsynchronised starts a new wait.
constexpr int connectTimeoutSeconds = 5;
// How soon a link the server removed is made again (not at once: a link that
// keeps failing must not spin the loop).
constexpr long relinkNanoseconds = 250'000'000;
// How long the node of a stopped procedure waits for a successor on its
// device (a restart stops and starts within milliseconds).
constexpr auto lingerTime = std::chrono::seconds(1);

// A null dictionary and a missing key both give an empty view, so callers need no null checks. The
// view points into the dictionary, which belongs to the event being handled; whatever outlives the
// event has to be copied into a std::string.
std::string_view lookup(const spa_dict* properties, const char* key)
{
    const char* value = properties != nullptr ? spa_dict_lookup(properties, key) : nullptr;
    return value != nullptr ? std::string_view(value) : std::string_view();
}

// Reads the leading decimal digits and gives 0 for empty, non-numeric or overflowing text, which
// callers take as "not set". "1024" gives 1024, "48000/1" gives 48000, "4294967296" does not fit
// and gives 0.
std::uint32_t number(std::string_view text)
{
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Matches by prefix, so "Audio/Sink" and "Audio/Source" pass while "Stream/Output/Audio" and an
// empty class do not. Text shorter than six characters is fine for substr, as it starts at 0.
bool isAudioNode(std::string_view mediaClass)
{
    return mediaClass.substr(0, 6) == "Audio/";
}

// Keeps the loop thread out of its callbacks while it lives, so that a caller on another thread
// sees graph, table and procedures at rest between two events.
struct Lock {
    explicit Lock(pw_thread_loop* loop_) : loop(loop_) { pw_thread_loop_lock(loop); }
    ~Lock() { pw_thread_loop_unlock(loop); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    pw_thread_loop* const loop;
};

} // namespace

// Once the loop runs, the graph, the devices, the procedures and their filters are touched on the
// loop thread or with the loop locked. The atomics are there for the two getters that read without
// the lock.
struct PipeWireBackend::State {
    // A node bound for its info, which carries what the registry leaves out
    // (its rate and latency).
    struct BoundNode {
        State* state = nullptr;
        std::uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    // Made by createIOProcID from the device as it was then, and kept over stops and lost
    // connections, so that synchronise can build the filter again from it alone. A filter is
    // handed the address of `binding`, so a procedure must stay where it is while it has one; the
    // std::map that holds it never moves its elements.
    struct Procedure {
        AudioObjectID device = kAudioObjectUnknown;
        IOBinding binding;
        IOLayout layout;
        pipewire::NodeIdentity identity;
        // The device's ports the filter reads and feeds, by channel.
        std::vector<PortName> reads;
        std::vector<PortName> feeds;
        // What the client asked for, not whether a filter runs: it stays true while the daemon is
        // lost, and synchronise goes by it.
        bool started = false;
        // Present while started and connected.
        std::unique_ptr<IOFilter> filter;
    };

    // The node of a stopped procedure, kept with its links for a while: a
    // procedure started on the same device takes it over.
    struct IdleFilter {
        // Its address is the owner key of its links in LinkKeeper, so moving the pointer in and
        // out of this entry leaves the links valid.
        std::unique_ptr<IOFilter> filter;
        AudioObjectID device = kAudioObjectUnknown;
        std::vector<PortName> reads;
        std::vector<PortName> feeds;
        std::chrono::steady_clock::time_point until;
    };

    State();
    ~State();

    bool connect();
    void disconnect();
    void connectionLost();
    void retry();
    void synchronise();
    void graphChanged();
    void publish();
    AudioObjectID streamID(AudioObjectID device, bool input);
    void startFilter(std::uint64_t id, Procedure& procedure);
    // `keep`: the node lingers for a successor; otherwise it goes at once.
    void stopFilter(Procedure& procedure, bool keep);
    // Drops the idle nodes whose time is up (`all`: every one) and sets the
    // timer for the next.
    void dropIdleFilters(bool all);
    Procedure* procedure(AudioObjectID device, AudioDeviceIOProcID id);

    // PipeWire events, on the loop thread.
    static void onCoreInfo(void* data, const pw_core_info* info);
    static void onCoreDone(void* data, std::uint32_t id, int seq);
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
        std::uint32_t version, const spa_dict* properties);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static void onNodeInfo(void* data, const pw_node_info* info);
    static void onRetry(void* data, std::uint64_t expirations);
    static void onRelink(void* data, std::uint64_t expirations);
    static void onLinger(void* data, std::uint64_t expirations);

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    spa_source* retryTimer = nullptr;
    spa_source* relinkTimer = nullptr;
    spa_source* lingerTimer = nullptr;

    // The connection; null while the daemon is lost.
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    // Held by pointer because each listener hook is linked into its proxy's list and the events
    // carry the address of the BoundNode; neither may move.
    std::map<std::uint32_t, std::unique_ptr<BoundNode>> boundNodes;
    // Two round trips: the first brings the globals, the second the infos of
    // the nodes bound on the way.
    int syncSeq = 0;
    int syncRoundTrips = 0;
    bool synced = false;
    std::atomic<bool> connected{false};

    Graph graph;
    std::vector<GraphDevice> devices; // as last published
    DeviceTable table;
    // Keyed by device and direction (true for input). Holds just the streams of the last publish.
    std::map<std::pair<AudioObjectID, bool>, AudioObjectID> streamIDs;
    AudioObjectID nextStreamID = firstStreamID;
    PropertyListeners listeners;

    std::map<std::uint64_t, Procedure> procedures;
    std::vector<IdleFilter> idleFilters;
    std::uint64_t nextProcedure = 1;
    // The timer is looked up when a link is lost, not here, where it does not exist yet. With no
    // interval it fires once, and a further loss within the 250 ms sets it anew, so several links
    // lost together lead to one reconciliation.
    LinkKeeper links{[this] {
        timespec later{0, relinkNanoseconds};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), relinkTimer, &later, nullptr, false);
    }};
    // Every IOFilter is given this same counter, so the count carries on over restarts of filters
    // and of the daemon.
    std::atomic<std::uint64_t> discontinuities{0};
};

// When a constructor throws, the destructor does not run, so each failure has to destroy what was
// made before it: first the context, which uses the loop, then the loop.
PipeWireBackend::State::State()
{
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("ovelith-pipewire", nullptr);
    if (loop == nullptr)
        throw std::runtime_error("PipeWire: cannot create a thread loop");
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (context == nullptr) {
        pw_thread_loop_destroy(loop);
        throw std::runtime_error("PipeWire: cannot create a context");
    }
    // The timers are added before the thread starts, so no lock is needed here and no callback can
    // meet a null timer.
    retryTimer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), onRetry, this);
    relinkTimer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), onRelink, this);
    lingerTimer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), onLinger, this);
    if (pw_thread_loop_start(loop) < 0) {
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
        throw std::runtime_error("PipeWire: cannot start the thread loop");
    }
}

PipeWireBackend::State::~State()
{
    {
        // The lock has to end with this block. pw_thread_loop_stop waits for the loop thread to
        // finish, and that thread may need the lock to get there; stopping with the lock held
        // could wait for ever.
        Lock lock(loop);
        for (auto& [id, procedure] : procedures)
            stopFilter(procedure, false);
        procedures.clear();
        disconnect();
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop), retryTimer);
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop), relinkTimer);
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop), lingerTimer);
    }
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
}

// Returns false with `core` null when no daemon can be reached. True means only that the requests
// are under way: the graph is complete when onCoreDone has seen both round trips. Call it on the
// loop thread or with the loop locked, and with no connection open.
bool PipeWireBackend::State::connect()
{
    // Listeners keep the pointer to their event table, so both tables are static and outlive every
    // connection.
    static const pw_core_events coreEvents = {
        .version = PW_VERSION_CORE_EVENTS,
        .info = onCoreInfo,
        .done = onCoreDone,
        .ping = nullptr,
        .error = onCoreError,
        .remove_id = nullptr,
        .bound_id = nullptr,
        .add_mem = nullptr,
        .remove_mem = nullptr,
    };
    static const pw_registry_events registryEvents = {
        .version = PW_VERSION_REGISTRY_EVENTS,
        .global = onGlobal,
        .global_remove = onGlobalRemove,
    };
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr)
        return false;
    pw_core_add_listener(core, &coreListener, &coreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
    syncRoundTrips = 0;
    synced = false;
    // Requested after the registry, as the daemon answers in order: its reply then comes behind
    // the globals that exist now.
    syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    return true;
}

// Goes from the dependent objects to the core: filters, links, bound nodes and registry all belong
// to the connection and must be gone before it is closed. The procedures keep `started`, which is
// how synchronise knows which to bring back. Without a connection it does nothing, so retry can
// call it before every attempt.
void PipeWireBackend::State::disconnect()
{
    if (core == nullptr)
        return;
    for (auto& [id, procedure] : procedures)
        stopFilter(procedure, false);
    dropIdleFilters(true);
    links.release();
    for (auto& [id, node] : boundNodes) {
        // The hook comes off before the proxy is destroyed, so that no event can reach a BoundNode
        // about to be freed.
        spa_hook_remove(&node->listener);
        pw_proxy_destroy(node->proxy);
    }
    boundNodes.clear();
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = nullptr;
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
    synced = false;
    connected = false;
    graph.nodes.clear();
    graph.ports.clear();
    // Called directly, since graphChanged does nothing once `synced` is false. With the graph
    // empty the device list becomes empty too, and clients hear of it if it was not so before.
    publish();
}

void PipeWireBackend::State::connectionLost()
{
    // Not from inside the core's own event: the timer tears down and
    // connects again on the next loop iteration.
    timespec soon{0, 1};
    // One nanosecond, because a timeout of zero would disarm the timer instead of firing it at
    // once.
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &soon, nullptr, false);
}

// Repeats itself every 200 ms until connect succeeds; from there on onCoreDone leads to
// synchronise.
void PipeWireBackend::State::retry()
{
    disconnect();
    if (connect())
        return;
    timespec later{0, retryNanoseconds};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &later, nullptr, false);
}

// The end of every successful connection, the first and the later ones. `synced` is set first
// because graphChanged returns early without it.
void PipeWireBackend::State::synchronise()
{
    synced = true;
    connected = true;
    for (auto& [id, procedure] : procedures)
        if (procedure.started && !procedure.filter) {
            // On the loop thread nobody could take an exception: a filter the
            // daemon refuses stays away until the next connection.
            try {
                startFilter(id, procedure);
            } catch (const std::exception&) {
                // Clears away a filter that was built before something later threw. `started`
                // stays true, so the next connection tries this procedure again.
                stopFilter(procedure, false);
            }
        }
    graphChanged();
    // Wakes the constructor, which waits for `synced`. On later connections nobody is waiting and
    // the signal has no effect.
    pw_thread_loop_signal(loop, false);
}

void PipeWireBackend::State::graphChanged()
{
    // During the first round trips the graph is only partly filled. Going on here would publish
    // devices with missing channels or rates and notify clients for each arriving global.
    if (!synced)
        return;
    links.reconcile(core, graph);
    publish();
}

// Rebuilds the whole table from the graph each time, but notifies only when the device list
// differs from the last one.
void PipeWireBackend::State::publish()
{
    auto current = pipewire::graphDevices(graph);
    // Has to be compared before the move below replaces the old list.
    const bool changed = current != devices;
    devices = std::move(current);

    std::vector<DeviceDescription> descriptions;
    std::map<std::pair<AudioObjectID, bool>, AudioObjectID> keptStreams;
    for (const auto& device : devices) {
        DeviceDescription description;
        description.id = device.id;
        description.uid = device.uid;
        description.name = device.name;
        description.nominalSampleRate = device.sampleRate;
        description.bufferFrameSize = device.bufferFrames;
        // One stream for each direction that has channels: a device with two inputs and no outputs
        // gets a single input stream of two channels, and no output stream.
        const auto addStream = [&](bool input, const std::vector<pipewire::DeviceChannel>& channels) {
            if (channels.empty())
                return;
            const auto id = streamID(device.id, input);
            keptStreams[{device.id, input}] = id;
            const auto channelCount = static_cast<std::uint32_t>(channels.size());
            (input ? description.inputStreams : description.outputStreams)
                .push_back({id, interleavedFloatFormat(device.sampleRate, channelCount)});
            for (const auto& channel : channels)
                (input ? description.inputChannelNames : description.outputChannelNames).push_back(channel.name);
        };
        addStream(true, device.inputs);
        addStream(false, device.outputs);
        descriptions.push_back(std::move(description));
    }
    // Replacing the map drops the ids of streams that are gone. A device that leaves and comes
    // back gets new stream ids, while one that stays keeps its own.
    streamIDs = std::move(keptStreams);
    table.devices = std::move(descriptions);
    // Comes after the table is replaced, so a listener that asks for the devices at once reads the
    // new list.
    if (changed)
        listeners.notify(kAudioObjectSystemObject,
            {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain});
}

// Gives the known id or takes the next one, without recording it; publish does that through
// keptStreams. Two calls for the same unknown stream would give two ids, for instance 0x40000000
// and 0x40000001.
AudioObjectID PipeWireBackend::State::streamID(AudioObjectID device, bool input)
{
    const auto found = streamIDs.find({device, input});
    return found != streamIDs.end() ? found->second : nextStreamID++;
}

// Needs a live connection and a procedure without a filter. It may throw, with or without
// procedure.filter set by then; both callers answer with stopFilter, which copes with either.
void PipeWireBackend::State::startFilter(std::uint64_t id, Procedure& procedure)
{
    // Everything that shapes the node or its links must be equal. A different channel count or
    // port name would leave the successor with wrong ports, so such a procedure gets a node of its
    // own.
    const auto idle = std::find_if(idleFilters.begin(), idleFilters.end(), [&](const IdleFilter& entry) {
        return entry.device == procedure.device && entry.filter->ioLayout() == procedure.layout
            && entry.reads == procedure.reads && entry.feeds == procedure.feeds;
    });
    if (idle != idleFilters.end()) {
        // Same node, same links: the graph sees nothing change.
        procedure.filter = std::move(idle->filter);
        idleFilters.erase(idle);
        procedure.filter->attach(&procedure.binding);
        return;
    }
    const auto name = "ovelith.io." + std::to_string(::getpid()) + "." + std::to_string(id);
    procedure.filter = std::make_unique<IOFilter>(core, name, procedure.identity, procedure.layout, discontinuities);
    procedure.filter->attach(&procedure.binding);
    // The filter's address, not the procedure's, is the owner of the links, so they follow the
    // node when another procedure takes it over.
    const auto* owner = procedure.filter.get();
    for (std::uint32_t channel = 0; channel < procedure.reads.size(); ++channel)
        links.want(owner, procedure.reads[channel], owner->inputPort(channel));
    for (std::uint32_t channel = 0; channel < procedure.feeds.size(); ++channel)
        links.want(owner, owner->outputPort(channel), procedure.feeds[channel]);
    // The new node's ports reach the graph through onGlobal. Links whose ports are not there yet
    // are made by the reconciliation that follows each graph change.
    links.reconcile(core, graph);
}

// Does nothing without a filter, so a stop followed by a destroy is fine: the stop has already
// moved the filter to the idle list, and the destroy does not prolong its stay.
void PipeWireBackend::State::stopFilter(Procedure& procedure, bool keep)
{
    if (!procedure.filter)
        return;
    procedure.filter->detach(keep);
    if (keep) {
        // Device and ports are copied because the procedure may be erased while its node still
        // lingers.
        idleFilters.push_back({std::move(procedure.filter), procedure.device, procedure.reads, procedure.feeds,
            std::chrono::steady_clock::now() + lingerTime});
        dropIdleFilters(false);
        return;
    }
    // The links go first, while the address they are filed under still belongs to this filter.
    links.forget(procedure.filter.get());
    procedure.filter.reset();
}

void PipeWireBackend::State::dropIdleFilters(bool all)
{
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(idleFilters, [&](IdleFilter& entry) {
        if (!all && entry.until > now)
            return false;
        links.forget(entry.filter.get());
        return true;
    });
    // With `all` the list is always empty here, so a teardown sets no timer. One still running
    // from before finds nothing to do.
    if (idleFilters.empty())
        return;
    // The oldest goes first: look again when it expires.
    const auto nanoseconds = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(idleFilters.front().until - now).count());
    // The nanosecond part must stay below one second, hence the split: 1,000,000,000 gives {1, 0},
    // 600,000,000 gives {0, 600000000}. Entries have equal linger times and are appended, so the
    // front expires first: with stops at 0 s and 0.4 s, the timer fires at 1 s, drops the first
    // and is set again for 1.4 s.
    timespec later{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), lingerTimer, &later, nullptr, false);
}

// The device has to match as well, so an id used with another device is treated as unknown. The
// pointer holds until the procedure is erased.
PipeWireBackend::State::Procedure* PipeWireBackend::State::procedure(AudioObjectID device, AudioDeviceIOProcID id)
{
    const auto found = procedures.find(static_cast<std::uint64_t>(id));
    return found != procedures.end() && found->second.device == device ? &found->second : nullptr;
}

void PipeWireBackend::State::onCoreInfo(void* data, const pw_core_info* info)
{
    auto& state = *static_cast<State*>(data);
    // A missing or zero value leaves the default as it was. The defaults also outlast a
    // disconnect, which clears only nodes and ports.
    if (const auto rate = number(lookup(info->props, "default.clock.rate")); rate > 0)
        state.graph.defaults.rate = rate;
    if (const auto quantum = number(lookup(info->props, "default.clock.quantum")); quantum > 0)
        state.graph.defaults.quantum = quantum;
    state.graphChanged();
}

void PipeWireBackend::State::onCoreDone(void* data, std::uint32_t id, int seq)
{
    auto& state = *static_cast<State*>(data);
    // Lets through only the reply to the latest sync. The first one raises the count to 1 and asks
    // again, the second raises it to 2 and synchronises.
    if (id != PW_ID_CORE || seq != state.syncSeq || state.synced)
        return;
    if (++state.syncRoundTrips < 2)
        state.syncSeq = pw_core_sync(state.core, PW_ID_CORE, state.syncSeq);
    else
        state.synchronise();
}

void PipeWireBackend::State::onCoreError(void* data, std::uint32_t id, int, int res, const char*)
{
    // Errors of single objects (a link that could not be made) leave the
    // connection as it is; a broken connection is looked for again.
    if (id == PW_ID_CORE && res == -EPIPE)
        static_cast<State*>(data)->connectionLost();
}

void PipeWireBackend::State::onGlobal(
    void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* properties)
{
    auto& state = *static_cast<State*>(data);
    const std::string_view kind(type);
    if (kind == PW_TYPE_INTERFACE_Node) {
        GraphNode node{.id = id,
            .name = std::string(lookup(properties, PW_KEY_NODE_NAME)),
            .description = std::string(lookup(properties, PW_KEY_NODE_DESCRIPTION)),
            .nick = std::string(lookup(properties, PW_KEY_NODE_NICK)),
            .mediaClass = std::string(lookup(properties, PW_KEY_MEDIA_CLASS))};
        // Only audio nodes are bound for their info. The others still enter the graph, among them
        // the backend's own filter nodes, which carry no media class.
        if (isAudioNode(node.mediaClass)) {
            static const pw_node_events nodeEvents = {
                .version = PW_VERSION_NODE_EVENTS,
                .info = onNodeInfo,
                .param = nullptr,
            };
            auto* proxy = static_cast<pw_proxy*>(
                pw_registry_bind(state.registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (proxy != nullptr) {
                auto bound = std::make_unique<BoundNode>();
                bound->state = &state;
                bound->id = id;
                bound->proxy = proxy;
                pw_proxy_add_object_listener(proxy, &bound->listener, &nodeEvents, bound.get());
                state.boundNodes[id] = std::move(bound);
            }
        }
        state.graph.nodes[id] = std::move(node);
    } else if (kind == PW_TYPE_INTERFACE_Port) {
        state.graph.ports[id] = GraphPort{.id = id,
            .node = number(lookup(properties, PW_KEY_NODE_ID)),
            .output = lookup(properties, PW_KEY_PORT_DIRECTION) == "out",
            .index = number(lookup(properties, PW_KEY_PORT_ID)),
            .name = std::string(lookup(properties, PW_KEY_PORT_NAME)),
            .channel = std::string(lookup(properties, PW_KEY_AUDIO_CHANNEL)),
            .monitor = lookup(properties, PW_KEY_PORT_MONITOR) == "true"};
    } else {
        // Other kinds of globals, such as clients and links, do not change the graph, so nothing
        // is reconciled or published for them.
        return;
    }
    state.graphChanged();
}

void PipeWireBackend::State::onGlobalRemove(void* data, std::uint32_t id)
{
    auto& state = *static_cast<State*>(data);
    if (const auto bound = state.boundNodes.find(id); bound != state.boundNodes.end()) {
        spa_hook_remove(&bound->second->listener);
        pw_proxy_destroy(bound->second->proxy);
        state.boundNodes.erase(bound);
    }
    // The sum, unlike ||, runs both erases. An id that was neither node nor port, such as a
    // removed client, leaves everything as it is.
    if (state.graph.nodes.erase(id) + state.graph.ports.erase(id) > 0)
        state.graphChanged();
}

// Completes the node that onGlobal entered. Infos without changed properties are skipped, as their
// dictionary tells nothing new.
void PipeWireBackend::State::onNodeInfo(void* data, const pw_node_info* info)
{
    auto& bound = *static_cast<BoundNode*>(data);
    auto& state = *bound.state;
    const auto found = state.graph.nodes.find(bound.id);
    if (found == state.graph.nodes.end() || (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0)
        return;
    auto& node = found->second;
    const auto* properties = info->props;
    // An empty description or nick keeps the text the registry gave.
    if (const auto description = lookup(properties, PW_KEY_NODE_DESCRIPTION); !description.empty())
        node.description = description;
    if (const auto nick = lookup(properties, PW_KEY_NODE_NICK); !nick.empty())
        node.nick = nick;
    // node.rate is preferred and audio.rate is the fallback. With neither, the stored rate stays
    // 0, meaning unknown.
    node.rate = pipewire::rateFromFraction(lookup(properties, PW_KEY_NODE_RATE));
    if (node.rate == 0)
        node.rate = number(lookup(properties, PW_KEY_AUDIO_RATE));
    // node.latency is a fraction such as 1024/48000, and turning it into frames takes a rate. The
    // daemon's default stands in here only for the conversion and is not stored in the node.
    const double rate = node.rate > 0 ? node.rate : state.graph.defaults.rate;
    // A forced quantum outranks the latency the node asks for.
    node.quantum = number(lookup(properties, "node.force-quantum"));
    if (node.quantum == 0)
        node.quantum = pipewire::framesFromFraction(lookup(properties, PW_KEY_NODE_LATENCY), rate);
    state.graphChanged();
}

void PipeWireBackend::State::onRetry(void* data, std::uint64_t)
{
    static_cast<State*>(data)->retry();
}

void PipeWireBackend::State::onRelink(void* data, std::uint64_t)
{
    // If the connection was lost in the meantime, graphChanged returns at once; the next
    // synchronise makes the links.
    static_cast<State*>(data)->graphChanged();
}

void PipeWireBackend::State::onLinger(void* data, std::uint64_t)
{
    static_cast<State*>(data)->dropIdleFilters(false);
}

// A failure leaves by exception. The lock is released before the state is destroyed, as locals go
// before members, and the state's destructor then takes it again.
PipeWireBackend::PipeWireBackend() : state(std::make_unique<State>())
{
    Lock lock(state->loop);
    if (!state->connect())
        throw std::runtime_error("PipeWire: no daemon answers");
    // Waiting releases the loop lock, without which the loop thread could not handle the replies.
    // `core` turns null if the connection broke and could not be made again; there is then nothing
    // to wait for.
    while (!state->synced && state->core != nullptr)
        if (pw_thread_loop_timed_wait(state->loop, connectTimeoutSeconds) != 0)
            break;
    if (!state->synced)
        throw std::runtime_error("PipeWire: the daemon does not answer");
}

// Defined here because destroying the unique_ptr needs the complete State.
PipeWireBackend::~PipeWireBackend() = default;

OSStatus PipeWireBackend::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::span<const std::byte> qualifier, std::uint32_t& dataSize)
{
    // Keeps publish from replacing the table on the loop thread while it is being read.
    Lock lock(state->loop);
    return state->table.dataSize(object, address, qualifier, dataSize);
}

OSStatus PipeWireBackend::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::span<const std::byte> qualifier, std::uint32_t& dataSize, void* data)
{
    Lock lock(state->loop);
    return state->table.data(object, address, qualifier, dataSize, data);
}

OSStatus PipeWireBackend::addPropertyListener(
    AudioObjectID object, const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerBlock listener)
{
    Lock lock(state->loop);
    // The system object is always accepted; a device must be in the table at this moment.
    if (object != kAudioObjectSystemObject && state->table.device(object) == nullptr)
        return kAudioHardwareBadObjectError;
    return state->listeners.add(object, address, std::move(listener));
}

OSStatus PipeWireBackend::removePropertyListener(
    AudioObjectID object, const AudioObjectPropertyAddress& address, const AudioObjectPropertyListenerBlock& listener)
{
    // The device is not looked up, so a removal is passed on even after the device has left the
    // table.
    return state->listeners.remove(object, address, listener);
}

OSStatus PipeWireBackend::createIOProcID(
    AudioObjectID device, AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID& id)
{
    Lock lock(state->loop);
    const auto found = std::find_if(
        state->devices.begin(), state->devices.end(), [&](const GraphDevice& entry) { return entry.id == device; });
    if (found == state->devices.end())
        return kAudioHardwareBadObjectError;
    State::Procedure procedure;
    procedure.device = device;
    procedure.binding = {device, proc, clientData};
    // A snapshot: later changes of the device do not reach this procedure. A buffer size of 0
    // becomes 1 frame, so a slice is never empty.
    procedure.layout = {.inputChannels = static_cast<std::uint32_t>(found->inputs.size()),
        .outputChannels = static_cast<std::uint32_t>(found->outputs.size()),
        .sliceFrames = std::max<std::uint32_t>(found->bufferFrames, 1),
        .sampleRate = found->sampleRate};
    // Worked out now and stored, because nodeIdentity belongs on the main thread while synchronise
    // may start the filter on the loop thread.
    procedure.identity = pipewire::nodeIdentity(*found);
    for (const auto& channel : found->inputs)
        procedure.reads.push_back(channel.port);
    for (const auto& channel : found->outputs)
        procedure.feeds.push_back(channel.port);
    // Numbers start at 1 and are not used twice, so an id of a destroyed procedure does not come
    // to mean a later one.
    const auto number = state->nextProcedure++;
    state->procedures.emplace(number, std::move(procedure));
    id = AudioDeviceIOProcID{number};
    return kAudio_NoError;
}

OSStatus PipeWireBackend::startIOProc(AudioObjectID device, AudioDeviceIOProcID id)
{
    Lock lock(state->loop);
    auto* procedure = state->procedure(device, id);
    if (procedure == nullptr)
        return kAudioHardwareIllegalOperationError;
    // A second start must not go on, as it would replace the running filter.
    if (procedure->started)
        return kAudio_NoError;
    // While the daemon is lost the filter waits for the next connection.
    if (state->synced) {
        try {
            state->startFilter(static_cast<std::uint64_t>(id), *procedure);
        } catch (const std::exception&) {
            state->stopFilter(*procedure, false);
            return kAudioHardwareUnspecifiedError;
        }
    }
    // Set only after success. A start that failed here is reported to the caller and not repeated
    // by the next connection.
    procedure->started = true;
    return kAudio_NoError;
}

OSStatus PipeWireBackend::stopIOProc(AudioObjectID device, AudioDeviceIOProcID id)
{
    Lock lock(state->loop);
    auto* procedure = state->procedure(device, id);
    if (procedure == nullptr)
        return kAudioHardwareIllegalOperationError;
    // Also stops a procedure that is still waiting for the daemon: without `started`, synchronise
    // passes it over.
    procedure->started = false;
    state->stopFilter(*procedure, true);
    return kAudio_NoError;
}

OSStatus PipeWireBackend::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id)
{
    Lock lock(state->loop);
    auto* procedure = state->procedure(device, id);
    if (procedure == nullptr)
        return kAudioHardwareIllegalOperationError;
    // Has to come before the erase, which frees the binding the filter was attached to. The node
    // itself lingers, so a procedure created and started next on the same device can take it over.
    state->stopFilter(*procedure, true);
    state->procedures.erase(static_cast<std::uint64_t>(id));
    return kAudio_NoError;
}

void PipeWireBackend::requestCaptureAccess(std::function<void(bool granted)> answer)
{
    // No permission is asked for, so the answer is always yes. It is posted to the main executor
    // instead of being called from here.
    postToMain([answer = std::move(answer)] { answer(true); });
}

bool PipeWireBackend::isConnected() const
{
    return state->connected.load();
}

std::uint64_t PipeWireBackend::discontinuityCount() const
{
    return state->discontinuities.load();
}

} // namespace hal
