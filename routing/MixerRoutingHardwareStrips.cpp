// MixerRouting: the hardware strips, their captures and the readers that mix
// them.

#include "routing/MixerRouting.h"

#include "devices/CompanionDevices.h"
#include "engine/InputSampleRateConverter.h"
#include "platform/AudioDeviceError.h"
#include "platform/Localization.h"
#include "platform/MainExecutor.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"
#include "routing/ControlRecords.h"
#include "routing/ErrorLines.h"
#include "routing/RoutingError.h"

#include <algorithm>
#include <set>

namespace ovelith {

using namespace routing;

namespace {

bool isUnsupportedInputFormat(const std::exception_ptr& error)
{
    return isRoutingError(error, RoutingError::Case::unsupportedInputFormat);
}

} // namespace

void MixerRouting::configureHardwareStrips(std::vector<HardwareStripConfiguration> strips)
{
    hal::expectMainThread("MixerRouting::configureHardwareStrips");
    // A stored list whose restart failed has not reached the mix yet: the
    // same list again tries once more.
    const bool changed = stripsRestartFailed_
        || !std::equal(hardwareSettings_.begin(), hardwareSettings_.end(), strips.begin(), strips.end(),
            [](const auto& a, const auto& b) { return structureText(a) == structureText(b); });
    hardwareSettings_ = std::move(strips);
    for (const auto& strip : hardwareSettings_)
        if (const auto found = hardwareControls_.find(strip.id); found != hardwareControls_.end())
            applyStrip(*found->second, strip);
    if (!changed || !isRunning_)
        return;
    if (const auto error = attempt([this] { restartMixerWithHardwareInputs(); })) {
        stripsRestartFailed_ = true;
        setHardwareInputErrorMessage(describe(error));
        return;
    }
    std::set<std::string> ids;
    for (const auto& strip : hardwareSettings_)
        ids.insert(strip.id);
    std::erase_if(hardwareControls_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

void MixerRouting::updateHardwareInputs(const std::vector<AudioInputDevice>& devices)
{
    hal::expectMainThread("MixerRouting::updateHardwareInputs");
    offeredInputs_ = devices;
    resumeOnMixerDeviceReturn();
    if (!isRunning_)
        return;
    std::vector<AudioInputDevice> wanted;
    std::set<std::string> wantedUIDs;
    for (const auto& device : devices)
        if (!isCompanionDevice(device.uid)) {
            wanted.push_back(device);
            wantedUIDs.insert(device.uid);
        }
    std::vector<std::string> failures;
    const auto capturedBefore = capturedRings();

    std::vector<std::string> uids;
    for (const auto& [uid, capture] : hardwareInputs_)
        uids.push_back(uid);
    for (const auto& uid : uids) {
        const auto found = hardwareInputs_.find(uid);
        if (wantedUIDs.contains(uid) || found == hardwareInputs_.end())
            continue;
        const auto label = found->second ? found->second->device.name : uid;
        if (const auto error = attempt([&] { found->second->close(); }))
            failures.push_back(label + ": " + describe(error));
        else
            hardwareInputs_.erase(found);
    }

    for (const auto& device : wanted) {
        auto error = attempt([&] { startHardwareInput(device); });
        if (!error)
            if (const auto found = hardwareInputs_.find(device.uid); found != hardwareInputs_.end()
                && found->second->isRunning() && found->second->context()
                && found->second->context()->format.mChannelsPerFrame == 0)
                error = std::make_exception_ptr(RoutingError::unsupportedInputFormat(device.name));
        if (!error)
            continue;
        // The unsupported-format text begins with the name already.
        failures.push_back(isUnsupportedInputFormat(error) ? describe(error) : device.name + ": " + describe(error));
        if (const auto found = hardwareInputs_.find(device.uid); found != hardwareInputs_.end()) {
            if (const auto cleanUp = attempt([&] { found->second->close(); }))
                failures.push_back(localizedFormat("%@: Aufräumen fehlgeschlagen: ", device.name) + describe(cleanUp));
            else
                hardwareInputs_.erase(found);
        }
    }

    // The mix changes only when the captures it reads from changed, the
    // stored strips have not reached it yet, or its readers were made for a
    // shorter cycle: anything else restarts nothing.
    CaptureReader cycle;
    const bool sliced = !attempt([&] { cycle = mixerCycle(); }) && readersSliceCycle(cycle);
    const bool changed = capturedRings() != capturedBefore || stripsRestartFailed_ || sliced;
    if (const auto error = changed ? attempt([this] { restartMixerWithHardwareInputs(); }) : nullptr) {
        failures.push_back(localized("Mixer konnte nicht aktualisiert werden: ") + describe(error));
        if (const auto cleanUp = attempt([this] { stop(); }))
            failures.push_back(localized("Aufräumen fehlgeschlagen: ") + describe(cleanUp));
        // The audio server went away with the mixer device (a restart of
        // it): the mixer stays switched on and starts again on its return.
        else if (isRoutingError(error, RoutingError::Case::deviceUnavailable))
            resumesOnMixerDeviceReturn_ = true;
    }
    setHardwareInputErrorMessage(failures.empty() ? std::nullopt : std::optional(joinLines(failures)));
}

void MixerRouting::startHardwareInput(const AudioInputDevice& device)
{
    if (!isRunning_)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_Uninitialized);
    const auto cycle = mixerCycle();
    if (const auto found = hardwareInputs_.find(device.uid); found != hardwareInputs_.end()) {
        const auto& capture = found->second;
        if (capture->device.id == device.id && (!capture->isRunning() || capture->ringHolds(cycle))) {
            capture->start();
            return;
        }
        // Back under a new object id, the old capture cannot follow it; a
        // ring made for a shorter mixer cycle cannot feed this one.
        capture->close();
        hardwareInputs_.erase(found);
    }
    auto capture = HardwareInputCapture::create(device, cycle);
    hardwareInputs_[device.uid] = capture;
    // A failed start leaves the capture in the map for the caller to close.
    capture->start();
}

std::map<std::string, const InputRingBuffer*> MixerRouting::capturedRings() const
{
    std::map<std::string, const InputRingBuffer*> rings;
    for (const auto& [uid, capture] : hardwareInputs_)
        if (capture->isRunning() && capture->context())
            rings.emplace(uid, capture->context()->ring.get());
    return rings;
}

CaptureReader MixerRouting::mixerCycle() const
{
    if (!registration_)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_Uninitialized);
    return {registration_->context->sampleRate, fetchMixerBufferFrameSize(registration_->deviceID)};
}

void MixerRouting::followMixerBufferSize()
{
    // A mixer device that does not answer is no matter for the captures.
    CaptureReader cycle;
    if (attempt([&] { cycle = mixerCycle(); }))
        return;
    bool outgrown = false;
    for (const auto& [uid, capture] : hardwareInputs_)
        outgrown = outgrown || (capture->isRunning() && !capture->ringHolds(cycle));
    // The same devices again (those that failed too, so their lines stay):
    // each capture whose ring the grown cycle would run dry is made anew,
    // and the mixer restarts with readers that take the whole cycle.
    if (outgrown || readersSliceCycle(cycle))
        updateHardwareInputs(offeredInputs_);
}

bool MixerRouting::readersSliceCycle(const CaptureReader& cycle) const
{
    if (!registration_)
        return false;
    const auto& readers = registration_->context->readers;
    return std::any_of(readers.begin(), readers.end(),
        [&](const auto& reader) { return reader && reader->largestBlock() < cycle.cycleFrames; });
}

std::vector<std::shared_ptr<HardwareMixReader>> MixerRouting::makeReaders(
    double sampleRate, std::uint32_t frames, std::vector<RouteChange>& routeChanges)
{
    std::vector<std::shared_ptr<HardwareMixReader>> readers;
    // The map's order: ascending UID.
    for (const auto& [uid, capture] : hardwareInputs_) {
        if (!capture->isRunning() || !capture->context())
            continue;
        const auto& captured = *capture->context();
        std::vector<HardwareChannelRoute> routes;
        for (const auto& strip : hardwareSettings_) {
            if (strip.deviceUID != uid)
                continue;
            auto found = hardwareControls_.find(strip.id);
            if (found == hardwareControls_.end())
                found = hardwareControls_.emplace(strip.id, newControls(!strip.muted)).first;
            applyStrip(*found->second, strip);
            routes.push_back({found->second, strip.left, strip.right});
        }
        if (routes.empty())
            continue;
        // Carried with its ring position and converter, so that a restart
        // for any other change costs the strips of this device nothing; made
        // anew for a cycle longer than it was made for, which would
        // otherwise run in blocks of the old size for good.
        const HardwareMixSource source = captured.mixSource();
        if (auto carried = runningReader(source, sampleRate, frames)) {
            if (!carried->routes || *carried->routes != routes)
                routeChanges.push_back({carried, std::move(routes)});
            readers.push_back(std::move(carried));
            continue;
        }
        // Exact: a NaN rate counts as different.
        auto converter = captured.format.mSampleRate == sampleRate
            ? nullptr
            : hal::makeMainThreadShared<InputSampleRateConverter>(captured.format, sampleRate, frames);
        auto wholeDevice = routes.front().controls;
        readers.push_back(hal::makeMainThreadShared<HardwareMixReader>(
            source, frames, std::move(converter), std::move(routes), std::move(wholeDevice)));
    }
    return readers;
}

std::shared_ptr<HardwareMixReader> MixerRouting::runningReader(
    const HardwareMixSource& source, double sampleRate, std::uint32_t frames) const
{
    if (!registration_)
        return nullptr;
    // The same ring is the same capture run: same device, same format.
    // Written so that a NaN rate counts as different.
    const bool converts = !(source.format.mSampleRate == sampleRate);
    for (const auto& reader : registration_->context->readers)
        if (reader && reader->source.ring == source.ring && reader->source.format == source.format
            && reader->largestBlock() >= frames
            && (converts
                    ? reader->sampleRateConverter && reader->sampleRateConverter->outputFormat.mSampleRate == sampleRate
                    : !reader->sampleRateConverter))
            return reader;
    return nullptr;
}

} // namespace ovelith
