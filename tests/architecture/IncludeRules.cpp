/*
 * Walks a source tree and reports each include that breaks the project's layering. The path of a
 * file decides its layer, and each include line is sorted into project header, neighbouring header
 * or external header, which selects the rule that judges it. The rule functions return the reason
 * as text, and an empty string means the include is allowed. No state is kept between files, and
 * the violations come back sorted by file and line.
 */
#include "tests/architecture/IncludeRules.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

namespace ovelith::test {

namespace {

namespace fs = std::filesystem;

// `deviceManager` and `controls` are carved out of the devices/ and ui/ folders because they
// follow rules of their own.
enum class Layer { platform, devices, deviceManager, engine, routing, ui, controls, app, other };

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// `path` is relative to the root, with '/' separators.
Layer layerOf(const std::string& path)
{
    // The two special cases have to come before the folder table, where "devices/" and "ui/" would
    // match them first. The final dot limits this one to DeviceManager.h, DeviceManager.cpp and
    // the like.
    if (startsWith(path, "devices/DeviceManager."))
        return Layer::deviceManager;
    if (startsWith(path, "ui/controls/"))
        return Layer::controls;
    static const std::pair<const char*, Layer> folders[] = {
        {"platform/", Layer::platform},
        {"devices/", Layer::devices},
        {"engine/", Layer::engine},
        {"routing/", Layer::routing},
        {"ui/", Layer::ui},
        {"app/", Layer::app},
    };
    for (const auto& [folder, layer] : folders)
        if (startsWith(path, folder))
            return layer;
    return Layer::other;
}

// Position in the layer order; DeviceManager sits with the records it
// stores, controls with the window.
int rank(Layer layer)
{
    // Layers of equal rank may include each other as far as the rank goes; what is forbidden
    // between them has to be stated in projectRule().
    switch (layer) {
    case Layer::platform:
        return 0;
    case Layer::devices:
    case Layer::deviceManager:
        return 1;
    case Layer::engine:
        return 2;
    case Layer::routing:
        return 3;
    case Layer::ui:
    case Layer::controls:
        return 4;
    case Layer::app:
        return 5;
    case Layer::other:
        break;
    }
    return 6;
}

// Why `from` may not include the project header `header` (in `to`); empty
// when it may.
std::string projectRule(Layer from, Layer to, const std::string& header)
{
    // The order of the checks matters: controls are settled completely in their own branch, and
    // the rank comparison comes last, for pairs that no special rule has decided.
    if (from == Layer::other)
        return {};
    if (from == Layer::controls) {
        if (to == Layer::controls || header == "platform/Localization.h")
            return {};
        return "ui/controls/ includes only its own headers and platform/Localization.h";
    }
    if (to == Layer::other)
        return "a product folder includes no test or bench header";
    // The rank alone would let this through: routing has rank 3 and DeviceManager rank 1, so
    // including it would count as looking downwards.
    if (to == Layer::deviceManager && from != Layer::deviceManager && from != Layer::ui && from != Layer::app)
        return "DeviceManager is the window's device store: only ui/ and app/ include it";
    // For example, engine/ (2) may not include a routing/ header (3), while routing/ may include
    // one from engine/.
    if (rank(to) > rank(from))
        return "includes a layer above its own";
    return {};
}

// The Qt modules `layer` may use.
std::set<std::string> allowedQt(Layer layer)
{
    switch (layer) {
    case Layer::deviceManager:
    case Layer::routing:
        return {"QtCore"};
    case Layer::ui:
    case Layer::controls:
        return {"QtCore", "QtGui", "QtWidgets"};
    case Layer::app:
        // QtNetwork for the application's single-instance channel.
        return {"QtCore", "QtGui", "QtWidgets", "QtNetwork"};
    default:
        return {};
    }
}

// The Qt module of an external header, if it is Qt's.
std::optional<std::string> qtModule(const std::string& header, const fs::path& qtHeaders)
{
    // The module is already spelled out in a form like "QtCore/QString", so the part before the
    // slash is enough and no folder is searched.
    if (startsWith(header, "Qt") && header.find('/') != std::string::npos)
        return header.substr(0, header.find('/'));
    // Qt class headers start with 'Q' and a second capital, as in "QString"; a name like "Queue.h"
    // is ruled out before the disk is touched.
    if (header.size() < 2 || header[0] != 'Q' || !std::isupper(static_cast<unsigned char>(header[1])))
        return std::nullopt;
    std::error_code error;
    // Looks for the header in each module folder and names the module after the folder that has
    // it. If `qtHeaders` cannot be opened, the error code keeps this from throwing and the loop
    // has nothing to visit.
    for (const auto& module : fs::directory_iterator(qtHeaders, error))
        if (fs::exists(module.path() / header))
            return module.path().filename().string();
    return std::nullopt;
}

// Why `file` may not include the external header `header`; empty when it may.
std::string libraryRule(const std::string& file, Layer layer, const std::string& header, const fs::path& qtHeaders)
{
    // These two rules go by the file's path and stand before the return for `other`, so they bind
    // files outside the product folders too.
    if ((startsWith(header, "pipewire/") || startsWith(header, "spa/")) && !startsWith(file, "platform/pipewire/"))
        return "PipeWire and SPA headers only under platform/pipewire/";
    if ((startsWith(header, "rubberband/") || header == "soxr.h") && !startsWith(file, "platform/dsp/"))
        return "Rubber Band and soxr only under platform/dsp/";
    if (layer == Layer::other)
        return {};
    // A header that belongs to no Qt module, such as one of the standard library, gives no value
    // here and is allowed.
    if (const auto module = qtModule(header, qtHeaders); module && !allowedQt(layer).contains(*module)) {
        const auto allowed = allowedQt(layer);
        if (allowed.empty())
            return "no Qt in platform/, devices/ (but DeviceManager) and engine/";
        std::string modules;
        for (const auto& each : allowed)
            modules += (modules.empty() ? "" : ", ") + each;
        return *module + " is not for this layer (it may use " + modules + ")";
    }
    return {};
}

bool isSource(const fs::path& path)
{
    const auto extension = path.extension();
    return extension == ".h" || extension == ".cpp";
}

} // namespace

// `root` is the folder from which project headers are named; `qtHeaders` holds one subfolder per
// Qt module.
std::vector<IncludeViolation> checkIncludes(const fs::path& root, const fs::path& qtHeaders)
{
    static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<IncludeViolation> violations;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
        const auto name = entry->path().filename().string();
        // Hidden folders are skipped at every depth, but "build..." only directly under the root,
        // so a deeper folder of that name is still checked.
        if (entry->is_directory() && (name.starts_with('.') || (entry.depth() == 0 && name.starts_with("build")))) {
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file() || !isSource(entry->path()))
            continue;
        const std::string file = fs::relative(entry->path(), root).generic_string();
        const Layer layer = layerOf(file);
        std::ifstream in(entry->path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, includeLine))
                continue;
            const std::string header = match[2];
            std::string rule;
            // The root is tried first, so a header found there is judged by layer whichever way it
            // is quoted. A quoted "Mixer.h" that exists only beside the including file is reported
            // for its spelling, except in files of layer `other`. What remains counts as external.
            if (fs::exists(root / header))
                rule = projectRule(layer, layerOf(header), header);
            else if (match[1] == "\"" && fs::exists(entry->path().parent_path() / header))
                rule = layer == Layer::other ? "" : "project headers are named from the root (\"folder/File.h\")";
            else
                rule = libraryRule(file, layer, header, qtHeaders);
            if (!rule.empty())
                violations.push_back({file, number, header, rule});
        }
    }
    // Directory iteration has no fixed order, so sorting is what makes the result the same from
    // run to run.
    std::sort(violations.begin(), violations.end(),
        [](const auto& a, const auto& b) { return std::tie(a.file, a.line) < std::tie(b.file, b.line); });
    return violations;
}

} // namespace ovelith::test
