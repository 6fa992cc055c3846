// MixerRouting: start and stop of the mixer, and the restart that swaps in a
// new render context.

#include "routing/MixerRouting.h"

#include "engine/MixerIOProc.h"
#include "platform/AudioDeviceError.h"
#include "platform/CapturePermission.h"
#include "platform/Localization.h"
#include "platform/MainExecutor.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"
#include "routing/ControlRecords.h"
#include "routing/ErrorLines.h"
#include "routing/RoutingError.h"

#include <QPointer>

namespace ovelith {

using namespace routing;

namespace {

InternalMixerDevice usableMixerDevice()
{
    auto device = fetchInternalMixerDevice();
    if (!device)
        throw RoutingError::deviceUnavailable();
    if (!device->hasSupportedStreamFormats())
        throw RoutingError::unsupportedFormat();
    return std::move(*device);
}

// Stopping or destroying the mixer's procedure succeeded, or the device
// vanished and took the procedure with it: either way it never runs again,
// so the mixer counts as stopped and can start anew on the device's return.
void throwUnlessGone(hal::OSStatus status)
{
    if (!hal::isDoneOrDeviceGone(status))
        throwIfError(status);
}

} // namespace

std::shared_ptr<StartTask> MixerRouting::startWithPermission()
{
    hal::expectMainThread("MixerRouting::startWithPermission");
    auto task = std::make_shared<StartTask>();
    if (isRunning_ || isStarting_) {
        task->finished = true;
        return task;
    }
    const auto request = QUuid::createUuid();
    startRequestID_ = request;
    setStarting(true);
    setErrorMessage(std::nullopt);
    hal::requestCaptureAccess([self = QPointer<MixerRouting>(this), request, task](bool granted) {
        if (self)
            self->answerPermission(request, task, granted);
        else
            task->finished = true;
    });
    return task;
}

void MixerRouting::answerPermission(const QUuid& request, const std::shared_ptr<StartTask>& task, bool granted)
{
    task->finished = true;
    if (startRequestID_ != request)
        return;
    startRequestID_.reset();
    setStarting(false);
    if (task->isCancelled())
        return;
    if (granted)
        startAndReportError();
    else
        setErrorMessage(localized("Audioaufnahme wurde nicht erlaubt."));
}

void MixerRouting::startAndReportError()
{
    hal::expectMainThread("MixerRouting::startAndReportError");
    const auto error = attempt([this] { start(); });
    if (!error) {
        setErrorMessage(std::nullopt);
        return;
    }
    auto text = localizedFormat("Audio konnte nicht gestartet werden: %@", describe(error));
    if (const auto cleanUp = attempt([this] { stop(); }))
        text += "\n" + localizedFormat("Aufräumen fehlgeschlagen: %@", describe(cleanUp));
    setErrorMessage(std::move(text));
}

void MixerRouting::start()
{
    hal::expectMainThread("MixerRouting::start");
    if (isRunning_)
        return;
    stop();
    auto controls = newControls(systemPlaybackEnabled_);
    applyGain(*controls, systemGainDB_);
    mixerControls_ = std::move(controls);
    auto outputMeter = newControls(true);
    hardwareControls_.clear();

    const auto device = usableMixerDevice();
    const auto frames = fetchMixerBufferFrameSize(device.id);
    auto pitch = makePitch(device.sampleRate, frames);
    // A fresh history: a processor made now starts from silence, as the
    // mix itself does.
    auto context = hal::makeMainThreadShared<MixerRenderContext>(device.sampleRate,
        std::vector<std::shared_ptr<HardwareMixReader>>{}, mixerControls_, outputMeter, pitch, nullptr,
        hal::makeMainThreadShared<SystemAudioHistory>());
    const auto ioProcID = createMixerIOProc(device.id, *context);
    // Registered before the start, so that a failed start leaves it for the
    // caller's clean-up stop.
    registration_ = Registration{device.id, ioProcID, std::move(context)};
    throwIfError(hal::AudioDeviceStart(device.id, ioProcID));
    setRunning(true);
    setTransposeErrorMessage(std::nullopt);
}

void MixerRouting::stop()
{
    hal::expectMainThread("MixerRouting::stop");
    resumesOnMixerDeviceReturn_ = false;
    startRequestID_.reset();
    setStarting(false);
    auto firstError = attempt([this] { closeHardwareInputs(); });
    if (const auto error = attempt([this] { stopMixerDevice(); }); !firstError)
        firstError = error;
    if (monitoringOutput_)
        if (const auto error = attempt([this] { monitoringOutput_->close(); }))
            std::rethrow_exception(firstError ? firstError : error);
    monitoringOutput_.reset();
    if (firstError)
        std::rethrow_exception(firstError);
}

void MixerRouting::stopAndReportError()
{
    hal::expectMainThread("MixerRouting::stopAndReportError");
    if (const auto error = attempt([this] { stop(); }))
        setErrorMessage(localizedFormat("Audio konnte nicht beendet werden: %@", describe(error)));
    else
        setErrorMessage(std::nullopt);
}

void MixerRouting::closeHardwareInputs()
{
    std::vector<std::string> uids;
    for (const auto& [uid, capture] : hardwareInputs_)
        uids.push_back(uid);
    std::exception_ptr firstError;
    for (const auto& uid : uids) {
        const auto found = hardwareInputs_.find(uid);
        if (found == hardwareInputs_.end())
            continue;
        if (const auto error = attempt([&] { found->second->close(); })) {
            if (!firstError)
                firstError = error;
        } else {
            hardwareInputs_.erase(found);
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

void MixerRouting::stopMixerDevice()
{
    if (!registration_)
        return;
    if (isRunning_) {
        throwUnlessGone(hal::AudioDeviceStop(registration_->deviceID, registration_->ioProcID));
        setRunning(false);
    }
    throwUnlessGone(hal::AudioDeviceDestroyIOProcID(registration_->deviceID, registration_->ioProcID));
    // The procedure is gone, so the counters no longer change.
    printReaderStatistics();
    registration_.reset();
}

void MixerRouting::restartMixerWithHardwareInputs()
{
    if (!isRunning_)
        return;
    const auto device = usableMixerDevice();
    // Built while the old procedure runs: it only shares what the old
    // context uses too (records, pitch processor, rings, tap).
    auto next = makeMixerRenderContext(device);
    // A new pitch processor takes in the latest System Audio while the old
    // procedure still plays, and the few frames it played since once it
    // stopped, so the swap itself stays short.
    const auto& history = next.context->history;
    const bool primes = next.primesPitch && history;
    const std::uint64_t primed = primes ? history->prime(*next.context->pitch) : 0;
    stopMixerDevice();
    if (primes)
        history->prime(*next.context->pitch, primed);
    // No procedure uses the carried readers now.
    for (auto& change : next.routeChanges) {
        change.reader->controls = change.routes.front().controls;
        change.reader->routes = std::move(change.routes);
    }
    const auto ioProcID = createMixerIOProc(device.id, *next.context);
    registration_ = Registration{device.id, ioProcID, std::move(next.context)};
    throwIfError(hal::AudioDeviceStart(device.id, ioProcID));
    // The running context now mixes the stored strips.
    stripsRestartFailed_ = false;
    setRunning(true);
}

MixerRouting::NextContext MixerRouting::makeMixerRenderContext(const InternalMixerDevice& device)
{
    if (!mixerControls_)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_Uninitialized);
    const auto frames = fetchMixerBufferFrameSize(device.id);
    NextContext next;
    auto readers = makeReaders(device.sampleRate, frames, next.routeChanges);
    if (!registration_)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_Uninitialized);
    const MixerRenderContext& running = *registration_->context;
    auto pitch = makePitch(device.sampleRate, frames);
    auto tap = monitoringOutput_ ? monitoringOutput_->tap : nullptr;
    // Another transposition (or none) fades in from the running one; the
    // same processor goes on with the fade the running context may be in.
    next.primesPitch = pitch != nullptr && pitch != running.pitch;
    auto fade = pitch == running.pitch
        ? running.pitchFade
        : hal::makeMainThreadShared<PitchCrossfade>(running.pitch, device.sampleRate, frames);
    next.context = hal::makeMainThreadShared<MixerRenderContext>(device.sampleRate, std::move(readers), mixerControls_,
        running.outputMeter, std::move(pitch), std::move(tap), running.history, std::move(fade));
    return next;
}

void MixerRouting::resumeOnMixerDeviceReturn()
{
    if (!resumesOnMixerDeviceReturn_ || isRunning_ || isStarting_ || !fetchInternalMixerDevice())
        return;
    // A start that fails now, with the device there, is an ordinary start
    // failure: reported, and no further try.
    startAndReportError();
    // The message said the mixer device was gone: it is back.
    if (isRunning_)
        setHardwareInputErrorMessage(std::nullopt);
}

} // namespace ovelith
