#pragma once
// A private PipeWire daemon for tests, and the command-line tools that feed,
// record and rewire it: the independent side that a backend test checks
// against.
//
// The daemon runs the test configuration (fake hardware) plus the shipped
// companion-device fragment, loaded through pipewire.conf.d as users get it.
// There is no session manager: nothing links by itself, so the helpers here
// link the tools' streams with pw-link.
//
// Threads: main thread only. Start the daemon from a thread that outlives it:
// it is killed when the thread that started it ends (PR_SET_PDEATHSIG).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ovelith::test {

// Node names of the fake hardware in the test configuration.
inline constexpr const char* kFakeMicrophone = "FakeMic_UID";
inline constexpr const char* kFakeMonoMicrophone = "FakeMonoMic_UID";
inline constexpr const char* kFakeSpeaker = "FakeSpeaker_UID";
inline constexpr const char* kFakeMonoSpeaker = "FakeMonoSpeaker_UID";

// Node names of the companion devices from packaging/pipewire.
inline constexpr const char* kQuorvaneDevice = "QuorvaneDevice_UID";
inline constexpr const char* kQuorvaneInternalDevice = "QuorvaneInternalDevice_UID";

// A private PipeWire daemon: its own runtime directory (mode 0700, under the
// system temp dir, removed at the end) and configuration directory. The
// constructor points this process's environment at it (XDG_RUNTIME_DIR,
// PIPEWIRE_RUNTIME_DIR; unsets DBUS_SESSION_BUS_ADDRESS, PIPEWIRE_REMOTE) so
// that in-process clients and the tools connect to it, and starts it. The
// destructor restores the environment.
class PipeWireDaemon {
public:
    // Throws std::runtime_error (with the daemon's log) when it does not come up.
    PipeWireDaemon();
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    // Spawns `pipewire` and returns once every configured node's ports exist
    // (within ~20 s, or throws). Does nothing while it runs.
    void start();
    // SIGTERM and reap; SIGKILL after a few seconds.
    void stop();
    // SIGKILL and reap: a daemon lost mid-run. start() brings it back.
    void kill();
    bool running() const;
    // The daemon's process id while it runs, else -1 (for a benchmark's CPU
    // figures).
    pid_t processId() const { return pid; }

    const std::filesystem::path& runtimeDirectory() const { return runtime; }
    // The daemon's stdout and stderr (warnings and errors).
    const std::filesystem::path& logFile() const { return log; }

private:
    void release() noexcept;
    // Remembers the old value for the destructor; null unsets.
    void setEnvironment(const char* name, const char* value);

    std::filesystem::path root;
    std::filesystem::path runtime;
    std::filesystem::path config;
    std::filesystem::path log;
    std::map<std::string, std::optional<std::string>> savedEnvironment;
    // mutable: running() reaps a daemon that died by itself.
    mutable pid_t pid = -1;
};

// The daemon for the whole test program, started on first use (and again
// when a test left it stopped) and stopped after the last test: a gtest
// Environment registered by this library, so gtest_main will do. Nodes and
// links a test leaves behind stay for the next test in the same process;
// under CTest each test runs in its own process with its own daemon.
PipeWireDaemon& pipeWireDaemon();

// A tool run as a child process with this process's environment (pw-cat,
// pw-record, pw-link, pw-cli); killed (SIGTERM, then SIGKILL) and reaped when
// destroyed. stdin is /dev/null, stdout and stderr are inherited.
class ToolProcess {
public:
    // execvp; throws std::runtime_error when the program is not found.
    explicit ToolProcess(std::vector<std::string> arguments);
    ~ToolProcess();
    ToolProcess(ToolProcess&& other) noexcept;
    ToolProcess& operator=(ToolProcess&& other) noexcept;
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // The exit status (128 + signal when killed). Throws std::runtime_error
    // when the tool is still running after `deadline` (it stays running).
    int wait(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // SIGINT (pw-record then finalises its file), SIGKILL after a few seconds;
    // reaps.
    void terminate();
    bool running();

    const std::string& name() const { return program; }
    // -1 once reaped.
    pid_t processId() const { return status ? -1 : pid; }

private:
    void signalAndReap(int signal);

    std::string program;
    pid_t pid = -1;
    std::optional<int> status;
};

// Runs a tool to completion and returns its stdout. Throws std::runtime_error
// (with its stderr) on a non-zero exit or when it outlasts `timeout`.
std::string runTool(std::vector<std::string> arguments, std::chrono::seconds timeout = std::chrono::seconds(10));

// The registry as a client sees it (`pw-cli ls`): global properties only, so
// nodes carry node.name, node.description, media.class, priorities, but no
// audio.* (pw-dump shows those).
struct GraphNode {
    std::uint32_t id = 0;
    std::string name;
    std::string description;
    std::string mediaClass;
    std::map<std::string, std::string> properties;
};
struct GraphPort {
    std::uint32_t id = 0;
    std::uint32_t nodeId = 0;
    std::uint32_t portId = 0; // the port's index within its node and direction
    std::string nodeName;
    std::string name;
    bool input = false;
    std::string channel; // audio.channel
    std::string fullName() const { return nodeName + ":" + name; }
};
struct GraphSnapshot {
    std::vector<GraphNode> nodes;
    std::vector<GraphPort> ports;

    // The first node with that name, or null.
    const GraphNode* node(std::string_view name) const;
    // "node:port" names in channel (port id) order.
    std::vector<std::string> inputPorts(std::string_view nodeName) const;
    std::vector<std::string> outputPorts(std::string_view nodeName) const;
};
GraphSnapshot graphSnapshot();

// pw-link: a lingering link between two "node:port" ports. Throws on failure.
void linkPorts(const std::string& outputPort, const std::string& inputPort);

// Writes `seconds` of a stereo sine at `frequency` and `amplitude` as a WAV
// at `rate`, for playInto; returns `path`.
std::filesystem::path writeSineWav(
    const std::filesystem::path& path, double rate, double frequency, float amplitude, double seconds);

// Plays `wav` once into `targetNode`: pw-cat --playback with its own
// node.name, linked in channel order to the target's input ports (as many
// pairs as both have), and the same way into `alsoInto` if given, in the
// same graph cycle. Returns once the links exist; the tool exits when the
// file has played.
ToolProcess playInto(const std::filesystem::path& wav, std::string_view targetNode, std::string_view alsoInto = {});

// Records the given output ports ("node:port", e.g.
// "QuorvaneInternalDevice_UID:capture_FL"), one channel each in the given
// order, at `sampleRate`, as 32-bit float WAV into `wav`: pw-record with its
// own node.name. Returns once the links exist; the file is complete after
// terminate(). It starts with whatever silence came before the signal.
ToolProcess recordFrom(const std::filesystem::path& wav, std::vector<std::string> sourcePorts, double sampleRate);

// A null-audio-sink node created at run time, as a plugged-in device would
// appear. `mediaClass` Audio/Sink or Audio/Source gives playback_* and
// monitor_* ports, Audio/Source/Virtual input_* and capture_*. Returns its
// global id once its ports exist; it stays until destroyNode.
std::uint32_t createNode(
    std::string_view name, std::string_view description, std::string_view mediaClass, int channels, int rate);
// Any node, also a configured one (an unplugged device). Returns once it is
// gone from the registry.
void destroyNode(std::uint32_t id);

// Polls `predicate` until it holds; false when `deadline` passes first.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = std::chrono::seconds(10));

} // namespace ovelith::test
