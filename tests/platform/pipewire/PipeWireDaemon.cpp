/*
 * Runs a private PipeWire daemon for the tests and works its graph through PipeWire's command line
 * tools. The daemon object creates a temporary directory and points this process's environment at
 * it before it starts the daemon, so tools spawned afterwards inherit that environment and reach
 * this daemon. Long-running tools live in ToolProcess, short ones go through runTool, and both
 * rest on spawn and the reaping helpers. The state of the graph is read afresh by parsing a
 * registry listing, and waiting for a change means polling such snapshots. Players and recorders
 * are linked port by port once their ports have appeared.
 */
#include "tests/platform/pipewire/PipeWireDaemon.h"

#include "platform/virtual/SignalSource.h"
#include "platform/virtual/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace ovelith::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every port the configuration promises; the daemon is up once all exist.
struct ConfiguredNode {
    const char* name;
    std::array<const char*, 4> ports; // null past the last
};
// These names must match the node.name and port.name the daemon reports. An entry that never
// appears keeps start() waiting until it gives up after 20 s.
constexpr ConfiguredNode kConfiguredNodes[] = {
    {kFakeMicrophone, {"playback_FL", "playback_FR", "monitor_FL", "monitor_FR"}},
    {kFakeMonoMicrophone, {"playback_MONO", "monitor_MONO", nullptr, nullptr}},
    {kFakeSpeaker, {"playback_FL", "playback_FR", "monitor_FL", "monitor_FR"}},
    {kFakeMonoSpeaker, {"playback_MONO", "monitor_MONO", nullptr, nullptr}},
    {kQuorvaneDevice, {"playback_FL", "playback_FR", "monitor_FL", "monitor_FR"}},
    {kQuorvaneInternalDevice, {"input_FL", "input_FR", "capture_FL", "capture_FR"}},
};

// Without this a stream shows no ports, and without a session manager nothing
// would configure them.
constexpr const char* kStreamPortConfig
    = "adapter.auto-port-config = { mode = dsp monitor = false position = preserve }";

// The tools ask for 100 ms by default, which would double the graph's
// quantum; 1024 frames keeps the configured one.
constexpr const char* kToolLatency = "1024";

std::string describe(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

// Taken anew for each process, so a child sees what PipeWireDaemon::setEnvironment has changed by
// then.
std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        variables.emplace_back(*entry);
    return variables;
}

// The child may only make async-signal-safe calls (the test process has
// threads), so the path search happens before fork.
std::string findProgram(const std::string& name)
{
    // A name with a slash is a path already and is used as it stands, as a shell would.
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        // An empty entry in PATH means the current directory: "/usr/bin::/bin" searches it second.
        const auto candidate = (std::filesystem::path(directory.empty() ? "." : directory) / name).string();
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error(name + " not found in PATH");
}

// The null-terminated pointer array execve wants. The pointers lead into `strings`, so they are
// taken only once all strings are in place, and neither the strings nor the object may be copied
// or moved about afterwards. Building it allocates memory, which is why spawn does so before fork.
struct ExecStrings {
    explicit ExecStrings(std::vector<std::string> values) : strings(std::move(values))
    {
        for (auto& value : strings)
            pointers.push_back(value.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// stdin is /dev/null; a negative descriptor inherits stdout or stderr. The
// child dies with the thread that spawned it, so no tool or daemon outlives a
// crashed test.
pid_t spawn(const std::vector<std::string>& arguments, std::vector<std::string> environment, int stdoutFd, int stderrFd)
{
    if (arguments.empty())
        throw std::invalid_argument("spawn: no program");
    const std::string program = findProgram(arguments.front());
    ExecStrings argv(arguments);
    ExecStrings envp(std::move(environment));
    // Noted before fork, for the child to compare with its parent later.
    const pid_t parent = getpid();
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0)
        throw std::system_error(errno, std::generic_category(), "open /dev/null");

    const pid_t child = fork();
    if (child < 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        close(devNull);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended between fork and prctl, no death signal will come any more. The
        // child then has another parent, and leaves by itself.
        if (getppid() != parent)
            _exit(127);
        // exec keeps blocked and ignored signals; the tools need SIGINT and
        // SIGTERM to finish cleanly.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // dup2 gives the copy no close-on-exec flag, so the standard descriptors survive execve
        // while the originals opened with O_CLOEXEC are closed.
        dup2(devNull, STDIN_FILENO);
        if (stdoutFd >= 0)
            dup2(stdoutFd, STDOUT_FILENO);
        if (stderrFd >= 0)
            dup2(stderrFd, STDERR_FILENO);
        execve(program.c_str(), argv.pointers.data(), envp.pointers.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output that
        // the child has copied from the test process. 127 is the shell's code for a command that
        // could not be found.
        _exit(127);
    }
    close(devNull);
    return child;
}

// Follows the shell's convention for signals: a process ended by SIGKILL (9) gives 137, one ended
// by SIGTERM (15) gives 143.
int exitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The exit code once `pid` has ended within `deadline`; -1 when someone
// else reaped it.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds deadline)
{
    // Polls with pauses of 1, 2, 4, 8 and 16 ms and then 20 ms each, the last one cut short at the
    // deadline.
    const auto end = Clock::now() + deadline;
    auto pause = 1ms;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return exitCode(status);
        if (result < 0 && errno != EINTR)
            return -1;
        const auto now = Clock::now();
        // Checked after waitpid, so a deadline of 0 ms still looks once. ToolProcess::running()
        // depends on that.
        if (now >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
        pause = std::min(pause * 2, 20ms);
    }
}

// `signal` first, SIGKILL when that is not enough after a grace period.
int endProcess(pid_t pid, int signal)
{
    ::kill(pid, signal);
    // A process reaped elsewhere also counts as ended, since -1 is a value too. No SIGKILL then
    // goes to a pid that may belong to another process by now.
    if (auto code = reapWithin(pid, 5s))
        return *code;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no deadline and is repeated only when
    // a signal interrupts it.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return exitCode(status);
}

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b" with its outer quotes.
// Other characters pass unchanged.
std::string jsonString(std::string_view text)
{
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// A missing key and a value that is no number both give 0. std::stoul reports bad text and numbers
// out of range with exceptions that both derive from std::logic_error.
std::uint32_t toNumber(const std::map<std::string, std::string>& properties, const char* key)
{
    const auto found = properties.find(key);
    if (found == properties.end())
        return 0;
    try {
        return static_cast<std::uint32_t>(std::stoul(found->second));
    } catch (const std::logic_error&) {
        return 0;
    }
}

std::string valueOf(const std::map<std::string, std::string>& properties, const char* key)
{
    const auto found = properties.find(key);
    return found == properties.end() ? std::string() : found->second;
}

// `pw-cli ls` prints each global as "\tid N, type T/V" followed by
// " \t\tkey = \"value\"" lines.
GraphSnapshot parseRegistry(const std::string& text)
{
    struct Global {
        std::uint32_t id;
        std::string type;
        std::map<std::string, std::string> properties;
    };
    std::vector<Global> globals;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\tid ", 0) == 0) {
            const auto comma = line.find(',');
            const auto type = line.find("type ");
            if (comma == std::string::npos || type == std::string::npos)
                continue;
            // From "\tid 31, type PipeWire:Interface:Port/3" this takes 31, the text between
            // offset 4 and the comma, and then the type. The next line cuts the version off at the
            // slash.
            Global global{static_cast<std::uint32_t>(std::stoul(line.substr(4, comma - 4))), line.substr(type + 5), {}};
            global.type = global.type.substr(0, global.type.find('/'));
            globals.push_back(std::move(global));
            continue;
        }
        const auto equals = line.find(" = ");
        // A property belongs to the global listed last, so lines before the first one have no
        // owner and are skipped.
        if (globals.empty() || equals == std::string::npos)
            continue;
        const auto keyStart = line.find_first_not_of(" \t");
        std::string value = line.substr(equals + 3);
        // Strips one pair of quotes. The length check keeps a lone quote from counting as both the
        // opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        globals.back().properties[line.substr(keyStart, equals - keyStart)] = value;
    }

    GraphSnapshot snapshot;
    // Nodes are gathered in a pass of their own, because a port takes its node's name from them
    // and the listing may show the port first.
    for (const auto& global : globals) {
        if (global.type != "PipeWire:Interface:Node")
            continue;
        snapshot.nodes.push_back(
            {global.id, valueOf(global.properties, "node.name"), valueOf(global.properties, "node.description"),
                valueOf(global.properties, "media.class"), global.properties});
    }
    for (const auto& global : globals) {
        if (global.type != "PipeWire:Interface:Port")
            continue;
        GraphPort port;
        port.id = global.id;
        port.nodeId = toNumber(global.properties, "node.id");
        port.portId = toNumber(global.properties, "port.id");
        port.name = valueOf(global.properties, "port.name");
        port.input = valueOf(global.properties, "port.direction") == "in";
        port.channel = valueOf(global.properties, "audio.channel");
        for (const auto& node : snapshot.nodes) {
            if (node.id == port.nodeId)
                port.nodeName = node.name;
        }
        snapshot.ports.push_back(std::move(port));
    }
    return snapshot;
}

GraphSnapshot graphSnapshotWithin(std::chrono::seconds timeout)
{
    return parseRegistry(runTool({"pw-cli", "ls"}, timeout));
}

// Full names of a node's ports in one direction. An unknown node gives an empty list, just like a
// node without such ports.
std::vector<std::string> nodePorts(const GraphSnapshot& snapshot, std::string_view nodeName, bool input)
{
    const GraphNode* node = snapshot.node(nodeName);
    if (!node)
        return {};
    std::vector<const GraphPort*> ports;
    for (const auto& port : snapshot.ports) {
        if (port.nodeId == node->id && port.input == input)
            ports.push_back(&port);
    }
    // Ordered by the port's number within its node, not by global id. Callers pair ports by index,
    // so this order decides which channel meets which.
    std::sort(ports.begin(), ports.end(), [](const GraphPort* a, const GraphPort* b) { return a->portId < b->portId; });
    std::vector<std::string> names;
    for (const auto* port : ports)
        names.push_back(port->fullName());
    return names;
}

// True only when every port in the table is there; ports beyond the table do not matter.
bool hasConfiguredPorts(const GraphSnapshot& snapshot)
{
    for (const auto& node : kConfiguredNodes) {
        for (const char* port : node.ports) {
            if (!port)
                break;
            const std::string name = std::string(node.name) + ":" + port;
            if (std::none_of(snapshot.ports.begin(), snapshot.ports.end(),
                    [&](const GraphPort& existing) { return existing.fullName() == name; }))
                return false;
        }
    }
    return true;
}

std::string uniqueNodeName(const char* kind)
{
    // One count for all kinds: a player and then a recorder become ovelith-test-player-1 and
    // ovelith-test-recorder-2. It is not synchronised, so callers must not run on several threads
    // at once.
    static int counter = 0;
    return std::string("ovelith-test-") + kind + "-" + std::to_string(++counter);
}

// The stream's ports once `count` of them exist in that direction; throws
// when the tool exits or they never come.
std::vector<std::string> waitForStreamPorts(
    ToolProcess& tool, const std::string& nodeName, bool input, std::size_t count)
{
    std::vector<std::string> ports;
    const bool appeared = waitUntil([&] {
        // Looked at in each round, so a tool that fails on its arguments is reported at once and
        // not after the whole deadline. The exception passes straight through waitUntil.
        if (!tool.running())
            throw std::runtime_error(tool.name() + " exited before its ports appeared");
        ports = nodePorts(graphSnapshot(), nodeName, input);
        return ports.size() >= count;
    });
    if (!appeared)
        throw std::runtime_error(tool.name() + ": node " + nodeName + " did not show its ports");
    return ports;
}

// The last 4000 bytes at most, for error messages. A file that cannot be opened gives an empty
// text.
std::string tailOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t kTail = 4000;
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

} // namespace

// --- PipeWireDaemon ---

PipeWireDaemon::PipeWireDaemon()
{
    std::string pattern
        = (std::filesystem::temp_directory_path() / ("ovelith-pipewire-" + std::to_string(getpid()) + "-XXXXXX"))
              .string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the name of the new directory
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    root = pattern;
    runtime = root / "run";
    config = root / "conf";
    log = root / "pipewire.log";

    try {
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(
            runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        // The daemon searches only PIPEWIRE_CONFIG_DIR then, never the
        // user's or the system's configuration.
        const std::filesystem::path fragment(OVELITH_PIPEWIRE_COMPANION_CONF);
        std::filesystem::create_directories(config / "pipewire.conf.d");
        std::filesystem::copy_file(OVELITH_PIPEWIRE_TEST_CONF, config / "pipewire.conf");
        std::filesystem::copy_file(fragment, config / "pipewire.conf.d" / fragment.filename());

        // Set before start(), since spawn hands the child a copy of the environment as it is then.
        // Clients started by this process find the daemon's socket through the same variables.
        setEnvironment("XDG_RUNTIME_DIR", runtime.c_str());
        setEnvironment("PIPEWIRE_RUNTIME_DIR", runtime.c_str());
        setEnvironment("DBUS_SESSION_BUS_ADDRESS", nullptr);
        // Would otherwise send the clients to the daemon it names.
        setEnvironment("PIPEWIRE_REMOTE", nullptr);
        start();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the directory,
        // the variables and any process are released here.
        release();
        throw;
    }
}

PipeWireDaemon::~PipeWireDaemon()
{
    release();
}

void PipeWireDaemon::release() noexcept
{
    // The daemon has to end before its directory is removed.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    // An empty optional stands for a variable that was not set at all; it is removed again, not
    // set to an empty text.
    for (const auto& [name, value] : savedEnvironment) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    savedEnvironment.clear();
}

void PipeWireDaemon::setEnvironment(const char* name, const char* value)
{
    // Only the first change saves the old value. Saving at a second one would store the test's own
    // value and restore that in the end.
    if (!savedEnvironment.count(name)) {
        const char* old = std::getenv(name);
        savedEnvironment[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

void PipeWireDaemon::start()
{
    if (running())
        return;

    // Only the daemon reads the test configuration: clients would look for
    // their client.conf there too.
    auto environment = currentEnvironment();
    // Drops inherited settings of this kind, so the one added below is the only
    // PIPEWIRE_CONFIG_DIR in the child's environment.
    std::erase_if(environment, [](const std::string& variable) { return variable.rfind("PIPEWIRE_CONFIG_", 0) == 0; });
    environment.push_back("PIPEWIRE_CONFIG_DIR=" + config.string());

    // Appending keeps the log of an earlier run when the daemon is started again after kill().
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + log.string());
    try {
        pid = spawn({"pipewire"}, std::move(environment), logFd, logFd);
    } catch (...) {
        close(logFd);
        throw;
    }
    // The child has its own copies as stdout and stderr.
    close(logFd);

    const auto end = Clock::now() + 20s;
    auto pause = 2ms;
    for (;;) {
        // Checked in each round, so a daemon that refuses its configuration fails the start right
        // away, with the end of its log in the message.
        if (!running())
            throw std::runtime_error("pipewire exited while starting:\n" + tailOf(log));
        try {
            // Being able to connect is not enough: the nodes and their ports may come later, and a
            // test that ran before them would not find them. A listing that fails or hangs counts
            // as not ready and is tried again.
            if (hasConfiguredPorts(graphSnapshotWithin(5s)))
                return;
        } catch (const std::runtime_error&) {
            // Not listening yet.
        }
        if (Clock::now() >= end) {
            kill();
            throw std::runtime_error("pipewire did not bring up its nodes within 20 s:\n" + tailOf(log));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, 50ms);
    }
}

// SIGTERM lets the daemon finish by itself; endProcess turns to SIGKILL after 5 s.
void PipeWireDaemon::stop()
{
    if (running())
        endProcess(pid, SIGTERM);
    pid = -1;
}

// Ends the daemon without any chance to clean up. The directory and the environment stay, so
// start() can bring up a new one in the same place.
void PipeWireDaemon::kill()
{
    if (running())
        endProcess(pid, SIGKILL);
    pid = -1;
}

bool PipeWireDaemon::running() const
{
    if (pid < 0)
        return false;
    int status = 0;
    // 0 means the child still runs. Any other result means that it has just been reaped or was no
    // longer there to wait for, and the pid is forgotten because the system may give it to another
    // process.
    if (waitpid(pid, &status, WNOHANG) == 0)
        return true;
    pid = -1;
    return false;
}

namespace {

// Holds the one daemon the tests of a program share. It is created at the first request and
// started again if a test has ended it. TearDown destroys it after the last test, which also
// restores the environment.
class DaemonEnvironment : public ::testing::Environment {
public:
    PipeWireDaemon& daemon()
    {
        if (!instance)
            instance = std::make_unique<PipeWireDaemon>();
        else if (!instance->running())
            instance->start();
        return *instance;
    }
    void TearDown() override { instance.reset(); }

private:
    std::unique_ptr<PipeWireDaemon> instance;
};

// Registered before main, so it works with gtest_main; the daemon itself
// starts only when a test asks for it.
DaemonEnvironment* const daemonEnvironment
    = static_cast<DaemonEnvironment*>(::testing::AddGlobalTestEnvironment(new DaemonEnvironment));

} // namespace

PipeWireDaemon& pipeWireDaemon()
{
    return daemonEnvironment->daemon();
}

// --- ToolProcess ---

ToolProcess::ToolProcess(std::vector<std::string> arguments)
    : program(arguments.empty() ? std::string() : arguments.front())
{
    // The tool writes to the test's own stdout and stderr. An empty argument list makes spawn
    // throw, so no object without a process comes out of here.
    pid = spawn(arguments, currentEnvironment(), -1, -1);
}

ToolProcess::~ToolProcess()
{
    signalAndReap(SIGTERM);
}

// Leaves the source with pid -1, so its destructor signals nothing and the process has a single
// owner.
ToolProcess::ToolProcess(ToolProcess&& other) noexcept
    : program(std::move(other.program)), pid(std::exchange(other.pid, -1)), status(other.status)
{
}

ToolProcess& ToolProcess::operator=(ToolProcess&& other) noexcept
{
    if (this != &other) {
        // The process held so far is ended first; after the assignment nobody would know its pid.
        signalAndReap(SIGTERM);
        program = std::move(other.program);
        pid = std::exchange(other.pid, -1);
        status = other.status;
    }
    return *this;
}

int ToolProcess::wait(std::chrono::milliseconds deadline)
{
    if (pid < 0)
        throw std::logic_error("ToolProcess::wait on a moved-from process");
    // The exit code is kept, since a process can be reaped only once. wait() thus returns the same
    // code again, also when running() was the one to notice the end.
    if (!status) {
        status = reapWithin(pid, deadline);
        if (!status)
            throw std::runtime_error(program + " still running after " + std::to_string(deadline.count()) + " ms");
    }
    return *status;
}

// SIGINT is what Ctrl-C sends. Returns only once the tool has ended, if need be by SIGKILL.
void ToolProcess::terminate()
{
    signalAndReap(SIGINT);
}

bool ToolProcess::running()
{
    if (pid < 0 || status)
        return false;
    // A single look without waiting. If the tool has ended, this reaps it and keeps its exit code
    // for wait().
    status = reapWithin(pid, 0ms);
    return !status;
}

void ToolProcess::signalAndReap(int signal)
{
    // running() first, so that a pid already reaped is not signalled.
    if (running())
        status = endProcess(pid, signal);
}

// --- Tools ---

std::string runTool(std::vector<std::string> arguments, std::chrono::seconds timeout)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of children other than through spawn's dup2. A stray
    // copy of a write end would hold back the end of file.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out[0]);
        close(out[1]);
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    pid_t child = -1;
    try {
        child = spawn(arguments, currentEnvironment(), out[1], err[1]);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        throw;
    }
    // The parent's write ends must go, or the reads below would not see the end of file when the
    // tool exits.
    close(out[1]);
    close(err[1]);

    const auto end = Clock::now() + timeout;
    std::string output;
    std::string errors;
    // Both pipes are watched together: a tool blocked on a full stderr pipe would never finish its
    // stdout, and the other way round.
    std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::array<std::string*, 2> texts{&output, &errors};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        // Rounded up, so that a remainder below one millisecond does not become a poll timeout of
        // 0 and a busy loop.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (remaining <= 0ms) {
            timedOut = true;
            break;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(remaining.count())) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP,
            // and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors. The real one stays in out[0] or err[0] and is
                // closed after the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);

    std::optional<int> code;
    // Both pipes usually end just before the process does, so it gets at least 100 ms to exit even
    // if the timeout is nearly used up.
    if (!timedOut)
        code = reapWithin(child, std::max(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()), 100ms));
    if (!code) {
        // No exit code means that the output or the process did not end in time. The child is
        // killed and reaped before the exception leaves.
        endProcess(child, SIGKILL);
        throw std::runtime_error(describe(arguments) + ": timed out after " + std::to_string(timeout.count()) + " s");
    }
    if (*code != 0)
        throw std::runtime_error(describe(arguments) + ": exit code " + std::to_string(*code) + ": " + errors);
    return output;
}

// The first node of that name, or null. The pointer leads into this snapshot, so the caller must
// keep the snapshot while using it.
const GraphNode* GraphSnapshot::node(std::string_view name) const
{
    for (const auto& node : nodes) {
        if (node.name == name)
            return &node;
    }
    return nullptr;
}

std::vector<std::string> GraphSnapshot::inputPorts(std::string_view nodeName) const
{
    return nodePorts(*this, nodeName, true);
}

std::vector<std::string> GraphSnapshot::outputPorts(std::string_view nodeName) const
{
    return nodePorts(*this, nodeName, false);
}

GraphSnapshot graphSnapshot()
{
    return graphSnapshotWithin(10s);
}

void linkPorts(const std::string& outputPort, const std::string& inputPort)
{
    runTool({"pw-link", outputPort, inputPort});
}

std::filesystem::path writeSineWav(
    const std::filesystem::path& path, double rate, double frequency, float amplitude, double seconds)
{
    hal::WavData data{.sampleRate = rate, .channels = 2, .samples = {}};
    // A fraction of a frame is dropped: 0.5 s at 44100 Hz gives 22050 frames, or 44100 interleaved
    // samples.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    data.samples.resize(std::size_t(frames) * 2);
    hal::SignalSource::sine(frequency, amplitude).render(data.samples.data(), 2, frames, 0, rate);
    hal::writeWavFile(path, data);
    return path;
}

ToolProcess playInto(const std::filesystem::path& wav, std::string_view targetNode, std::string_view alsoInto)
{
    const auto channels = hal::readWavFile(wav).channels;
    std::vector<std::string_view> nodes{targetNode};
    if (!alsoInto.empty())
        nodes.push_back(alsoInto);
    std::vector<std::vector<std::string>> targets;
    for (std::string_view node : nodes) {
        // Looked up before the player starts, so a wrong target fails without a process to clean
        // up.
        targets.push_back(graphSnapshot().inputPorts(node));
        if (targets.back().empty())
            throw std::runtime_error("playInto: no input ports on " + std::string(node));
    }

    const std::string name = uniqueNodeName("player");
    // Target 0 keeps pw-cat from being connected automatically, so the links made below are its
    // only ones. If a later step throws, the destructor ends the player.
    ToolProcess player({"pw-cat", "--playback", "--target", "0", "--latency", kToolLatency, "-P",
        "{ node.name = " + jsonString(name) + " " + kStreamPortConfig + " }", wav.string()});
    const auto outputs = waitForStreamPorts(player, name, false, channels);
    // Pairs ports by index as far as both sides go: a stereo file played into a mono node links
    // its first channel only.
    for (const auto& ports : targets)
        for (std::size_t i = 0; i < std::min(outputs.size(), ports.size()); ++i)
            linkPorts(outputs[i], ports[i]);
    return player;
}

// The order of `sourcePorts` is the order of the channels in the file: port i is recorded as
// channel i, and the number of ports sets the channel count.
ToolProcess recordFrom(const std::filesystem::path& wav, std::vector<std::string> sourcePorts, double sampleRate)
{
    if (sourcePorts.empty())
        throw std::invalid_argument("recordFrom: no ports");
    const std::string name = uniqueNodeName("recorder");
    // The rate goes through lround because std::to_string on a double would write 44100.000000.
    ToolProcess recorder({"pw-record", "--target", "0", "--latency", kToolLatency, "--rate",
        std::to_string(std::lround(sampleRate)), "--channels", std::to_string(sourcePorts.size()), "--format", "f32",
        "-P", "{ node.name = " + jsonString(name) + " " + kStreamPortConfig + " }", wav.string()});
    const auto inputs = waitForStreamPorts(recorder, name, true, sourcePorts.size());
    for (std::size_t i = 0; i < sourcePorts.size(); ++i)
        linkPorts(sourcePorts[i], inputs[i]);
    return recorder;
}

std::uint32_t createNode(
    std::string_view name, std::string_view description, std::string_view mediaClass, int channels, int rate)
{
    if (channels < 1 || rate < 1)
        throw std::invalid_argument("createNode: channels and rate must be positive");
    // Lookups go by name and take the first match, so a second node of the same name could be
    // mistaken for the new one.
    if (graphSnapshot().node(name))
        throw std::runtime_error("createNode: a node named " + std::string(name) + " exists already");

    std::string positions;
    if (channels == 1)
        positions = "MONO";
    else if (channels == 2)
        positions = "FL FR";
    else {
        // Four channels give "AUX0 AUX1 AUX2 AUX3".
        for (int i = 0; i < channels; ++i)
            positions += (i ? " AUX" : "AUX") + std::to_string(i);
    }
    // object.linger keeps the node alive when pw-cli disconnects; without it the node would vanish
    // with the tool. The names and the class are quoted because they may hold spaces or quotes.
    std::ostringstream properties;
    properties
        << "{ factory.name = support.null-audio-sink node.name = " << jsonString(name)
        << " node.description = " << jsonString(description) << " media.class = " << jsonString(mediaClass)
        << " audio.channels = " << channels << " audio.position = [ " << positions << " ] audio.rate = " << rate
        << " node.rate = 1/" << rate
        << " object.linger = true adapter.auto-port-config = { mode = dsp monitor = true position = preserve } }";
    runTool({"pw-cli", "create-node", "adapter", properties.str()});

    // pw-cli reports no errors for bad properties: the node just never comes.
    std::uint32_t id = 0;
    const bool appeared = waitUntil([&] {
        // Kept in a local variable, since `node` points into it.
        const auto snapshot = graphSnapshot();
        const GraphNode* node = snapshot.node(name);
        if (!node)
            return false;
        id = node->id;
        const auto wanted = static_cast<std::size_t>(channels);
        // The node shows before all its ports do, so the wait goes on until both directions have
        // one port per channel.
        return snapshot.inputPorts(name).size() == wanted && snapshot.outputPorts(name).size() == wanted;
    });
    if (!appeared)
        throw std::runtime_error("createNode: " + std::string(name) + " did not appear with its ports");
    return id;
}

void destroyNode(std::uint32_t id)
{
    // Ids are reused at once: a node with the same id but another serial is a
    // new one.
    const auto serialOf = [id](const GraphSnapshot& snapshot) -> std::optional<std::string> {
        for (const auto& node : snapshot.nodes) {
            if (node.id == id)
                return valueOf(node.properties, "object.serial");
        }
        return std::nullopt;
    };
    const auto serial = serialOf(graphSnapshot());
    // A node that is already gone is no error.
    if (!serial)
        return;
    runTool({"pw-cli", "destroy", std::to_string(id)});
    // Holds both when the id has vanished and when a new node has taken it: a serial of "57"
    // differs from no serial as well as from "63".
    if (!waitUntil([&] { return serialOf(graphSnapshot()) != serial; }))
        throw std::runtime_error("destroyNode: node " + std::to_string(id) + " is still there");
}

// Asks at least once, even with a deadline of zero, and pauses 2, 4, 8, 16 and 32 ms and then 50
// ms between rounds. The deadline is checked only between calls, so a slow predicate can overrun
// it, and what it throws reaches the caller.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    auto pause = 2ms;
    for (;;) {
        if (predicate())
            return true;
        const auto now = Clock::now();
        if (now >= end)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
        pause = std::min(pause * 2, 50ms);
    }
}

} // namespace ovelith::test
