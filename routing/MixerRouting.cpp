#include "routing/MixerRouting.h"

#include "devices/CompanionDevices.h"
#include "engine/GainFromDecibels.h"
#include "engine/InputSampleRateConverter.h"
#include "engine/MixerIOProc.h"
#include "platform/AudioDeviceError.h"
#include "platform/AudioUnit.h"
#include "platform/CapturePermission.h"
#include "platform/Localization.h"
#include "platform/MainExecutor.h"
#include "platform/Status.h"
#include "routing/RoutingError.h"

#include <QPointer>

#include <algorithm>
#include <iostream>
#include <set>

namespace ovelith {

namespace {

// Runs `step` and returns the error it threw, or null.
template <typename Step> std::exception_ptr attempt(Step&& step)
{
    try {
        step();
        return nullptr;
    } catch (const LocalizedError&) {
        return std::current_exception();
    }
}

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LocalizedError& localizedError) {
        return localizedError.localizedDescription();
    }
}

bool isRoutingError(const std::exception_ptr& error, RoutingError::Case errorCase)
{
    try {
        std::rethrow_exception(error);
    } catch (const RoutingError& routingError) {
        return routingError.errorCase() == errorCase;
    } catch (const LocalizedError&) {
        return false;
    }
}

bool isUnsupportedInputFormat(const std::exception_ptr& error)
{
    return isRoutingError(error, RoutingError::Case::unsupportedInputFormat);
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::shared_ptr<MixerControls> newControls(bool enabled)
{
    auto* record = QVMixerControlsCreate(enabled);
    if (record == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_FailedInitialization);
    return hal::makeMainThreadShared<MixerControls>(record);
}

// A non-finite gain leaves the record's gain as it is.
void applyGain(const MixerControls& controls, double db)
{
    if (const auto gain = gainFromDecibels(db))
        QVMixerControlsSetGain(controls.controls.get(), *gain);
}

void applyStrip(const MixerControls& controls, const HardwareStripConfiguration& strip)
{
    applyGain(controls, strip.gainDB);
    QVMixerControlsSetSystemPlaybackEnabled(controls.controls.get(), !strip.muted);
}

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
// vanished and took the procedure with it ('!obj'): either way it never runs
// again, so the mixer counts as stopped and can start anew on the device's
// return.
void throwUnlessGone(hal::OSStatus status)
{
    if (status != hal::kAudioHardwareBadObjectError)
        throwIfError(status);
}

void printStatistics(std::size_t position, const HardwareMixReader& reader)
{
    std::cout << "[Ovelith] Mixer-Quelle " + std::to_string(position) + ": " + std::to_string(reader.readFrames)
            + " Frames gelesen, " + std::to_string(reader.missingFrames) + " Frames gefehlt, Leseaufrufe: "
            + std::to_string(reader.readCalls) + ", davon mit Unterlauf: " + std::to_string(reader.underrunCalls)
            + ", erster/letzter Unterlauf bei Aufruf: " + std::to_string(reader.firstUnderrunCall) + "/"
            + std::to_string(reader.lastUnderrunCall)
              << std::endl;
}

} // namespace

MixerRouting::MixerRouting(QObject* parent) : QObject(parent)
{
}

MixerRouting::~MixerRouting()
{
    // The owner stops the mixer first. Should an IO procedure still be
    // registered, it may still run on its context: keep that alive for good
    // rather than free it under the procedure.
    if (registration_)
        new std::shared_ptr<MixerRenderContext>(registration_->context);
}

// Settings.

void MixerRouting::setSystemPlaybackEnabled(bool enabled)
{
    const bool changed = enabled != systemPlaybackEnabled_;
    systemPlaybackEnabled_ = enabled;
    if (mixerControls_)
        QVMixerControlsSetSystemPlaybackEnabled(mixerControls_->controls.get(), enabled);
    if (changed)
        emit systemPlaybackEnabledChanged();
}

void MixerRouting::setSystemGainDB(double db)
{
    const bool changed = !(db == systemGainDB_);
    systemGainDB_ = db;
    if (mixerControls_)
        applyGain(*mixerControls_, db);
    if (changed)
        emit systemGainDBChanged();
}

void MixerRouting::setMonitoringGainDB(double db)
{
    const bool changed = !(db == monitoringGainDB_);
    monitoringGainDB_ = db;
    if (monitoringOutput_)
        monitoringOutput_->setGain(db);
    if (changed)
        emit monitoringGainDBChanged();
}

void MixerRouting::setTransposeSemitones(int semitones)
{
    if (semitones == transposeSemitones_)
        return;
    transposeSemitones_ = semitones;
    emit transposeSemitonesChanged();
}

// Mixer start and stop.

std::shared_ptr<StartTask> MixerRouting::startWithPermission()
{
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
    const auto& readers = registration_->context->readers;
    for (std::size_t index = 0; index < readers.size(); ++index)
        printStatistics(index + 1, *readers[index]);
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

std::shared_ptr<HardwareMixReader> MixerRouting::runningReader(const HardwareMixSource& source, double sampleRate) const
{
    if (!registration_)
        return nullptr;
    // The same ring is the same capture run: same device, same format.
    // Written so that a NaN rate counts as different.
    const bool converts = !(source.format.mSampleRate == sampleRate);
    for (const auto& reader : registration_->context->readers)
        if (reader && reader->source.ring == source.ring && reader->source.format == source.format
            && (converts
                    ? reader->sampleRateConverter && reader->sampleRateConverter->outputFormat.mSampleRate == sampleRate
                    : !reader->sampleRateConverter))
            return reader;
    return nullptr;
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
        // for any other change costs the strips of this device nothing.
        const HardwareMixSource source{
            captured.ring, captured.format, captured.buffer.byteCapacity() / captured.format.mBytesPerFrame};
        if (auto carried = runningReader(source, sampleRate)) {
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

std::shared_ptr<PitchProcessor> MixerRouting::makePitch(double sampleRate, std::uint32_t maxFrames)
{
    if (transposeSemitones_ == 0)
        return nullptr;
    if (registration_)
        if (const auto& current = registration_->context->pitch; current && current->sampleRate == sampleRate
            && current->maxFrames >= maxFrames && current->semitones == transposeSemitones_
            && QVPitchProcessorLastError(current->processor.get()) == 0)
            return current;
    return hal::makeMainThreadShared<PitchProcessor>(sampleRate, maxFrames, transposeSemitones_);
}

// Hardware strips.

void MixerRouting::configureHardwareStrips(std::vector<HardwareStripConfiguration> strips)
{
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

void MixerRouting::updateHardwareInputs(const std::vector<AudioInputDevice>& devices)
{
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

    // The mix changes only when the captures it reads from changed (or the
    // stored strips have not reached it yet): anything else restarts nothing.
    const bool changed = capturedRings() != capturedBefore || stripsRestartFailed_;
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

CaptureReader MixerRouting::mixerCycle() const
{
    if (!registration_)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_Uninitialized);
    return {registration_->context->sampleRate, fetchMixerBufferFrameSize(registration_->deviceID)};
}

std::map<std::string, const InputRingBuffer*> MixerRouting::capturedRings() const
{
    std::map<std::string, const InputRingBuffer*> rings;
    for (const auto& [uid, capture] : hardwareInputs_)
        if (capture->isRunning() && capture->context())
            rings.emplace(uid, capture->context()->ring.get());
    return rings;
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

// Monitoring and transpose.

void MixerRouting::updateMonitoringOutput(const std::optional<AudioOutputDevice>& device, bool force)
{
    if (!device)
        setMonitoringErrorMessage(std::nullopt);
    resumeOnMixerDeviceReturn();
    if (!isRunning_)
        return;
    const auto current = monitoringOutput_ ? std::optional(monitoringOutput_->device) : std::nullopt;
    if (!force && device == current)
        return;
    const auto error = attempt([&] {
        if (monitoringOutput_) {
            monitoringOutput_->close();
            monitoringOutput_.reset();
        }
        if (device && registration_) {
            const auto frames = fetchMixerBufferFrameSize(registration_->deviceID);
            monitoringOutput_ = hal::makeMainThreadShared<MonitoringOutput>(
                *device, registration_->context->sampleRate, frames, monitoringGainDB_);
            if (monitoringOutput_->unit != nullptr && !monitoringOutput_->running) {
                throwIfError(hal::AudioOutputUnitStart(monitoringOutput_->unit));
                monitoringOutput_->running = true;
            }
        }
        restartMixerWithHardwareInputs();
    });
    if (!error) {
        setMonitoringErrorMessage(std::nullopt);
        return;
    }
    auto message = localizedFormat("Monitoring konnte nicht gestartet/aktualisiert werden: %@", describe(error));
    if (monitoringOutput_) {
        if (const auto closeError = attempt([this] { monitoringOutput_->close(); }))
            message += "\n" + localizedFormat("Stopp fehlgeschlagen: %@", describe(closeError));
        else
            monitoringOutput_.reset();
    }
    // The running context must not go on writing into a closed output's tap.
    if (isRunning_)
        if (const auto restartError = attempt([this] { restartMixerWithHardwareInputs(); }))
            message += "\n" + localizedFormat("Mixer-Anbindung fehlgeschlagen: %@", describe(restartError));
    setMonitoringErrorMessage(std::move(message));
}

void MixerRouting::checkOutputConfiguration()
{
    if (registration_ && registration_->context->pitch)
        if (const auto status = QVPitchProcessorLastError(registration_->context->pitch->processor.get()); status != 0)
            setTransposeErrorMessage(
                localizedFormat("Transpose-Audiofehler: %@. Transpose auf 0 zurücksetzen.", std::to_string(status)));
    resumeOnMixerDeviceReturn();
    if (!isRunning_)
        return;
    followMixerBufferSize();
    if (!isRunning_ || !monitoringOutput_)
        return;
    const auto output = monitoringOutput_;
    double rate = 0;
    std::uint32_t frames = 0;
    if (const auto error = attempt([&] {
            rate = fetchNominalSampleRate(output->device.id);
            frames = fetchMixerBufferFrameSize(output->device.id);
        })) {
        updateMonitoringOutput(std::nullopt, true);
        setMonitoringErrorMessage(localizedFormat("Monitoring-Ausgang nicht verfügbar: %@", describe(error)));
        return;
    }
    if (rate == output->sampleRate && frames == output->blockFrames && registration_
        && output->sourceRate == registration_->context->sampleRate)
        return;
    updateMonitoringOutput(output->device, true);
}

void MixerRouting::followMixerBufferSize()
{
    // A mixer device that does not answer is no matter for the captures.
    CaptureReader cycle;
    if (attempt([&] { cycle = mixerCycle(); }))
        return;
    std::vector<AudioInputDevice> devices;
    bool outgrown = false;
    for (const auto& [uid, capture] : hardwareInputs_) {
        devices.push_back(capture->device);
        outgrown = outgrown || (capture->isRunning() && !capture->ringHolds(cycle));
    }
    // The same devices again: each capture whose ring the grown cycle would
    // run dry is made anew, and the mixer restarts with readers for them.
    if (outgrown)
        updateHardwareInputs(devices);
}

void MixerRouting::setTranspose(int semitones)
{
    const int clamped = std::clamp(semitones, -12, 12);
    if (clamped == transposeSemitones_) {
        // Setting 0 again is how the user acknowledges a transpose error.
        if (clamped == 0)
            setTransposeErrorMessage(std::nullopt);
        return;
    }
    const int previous = transposeSemitones_;
    setTransposeSemitones(clamped);
    if (!isRunning_) {
        setTransposeErrorMessage(std::nullopt);
        return;
    }
    if (const auto error = attempt([this] { restartMixerWithHardwareInputs(); })) {
        setTransposeSemitones(previous);
        setTransposeErrorMessage(localizedFormat("Transpose konnte nicht geändert werden: %@", describe(error)));
        if (!isRunning_)
            stopAndReportError();
        return;
    }
    setTransposeErrorMessage(std::nullopt);
}

MeterSnapshot MixerRouting::readMeters()
{
    MeterSnapshot snapshot;
    if (!isRunning_)
        return snapshot;
    snapshot.systemClipped = mixerControls_ && QVMixerControlsTakeClip(mixerControls_->controls.get());
    if (registration_) {
        auto* meter = registration_->context->outputMeter->controls.get();
        snapshot.outputRMS = QVMixerControlsReadRMS(meter);
        snapshot.outputClipped = QVMixerControlsTakeClip(meter);
    }
    // Every strip's flag is taken, reported or not.
    for (const auto& [id, controls] : hardwareControls_)
        if (QVMixerControlsTakeClip(controls->controls.get()))
            snapshot.clippedStripIDs.insert(id);
    return snapshot;
}

// Observed setters: notify only on change.

void MixerRouting::setMonitoringErrorMessage(std::optional<std::string> message)
{
    if (message == monitoringErrorMessage_)
        return;
    monitoringErrorMessage_ = std::move(message);
    emit monitoringErrorMessageChanged();
}

void MixerRouting::setTransposeErrorMessage(std::optional<std::string> message)
{
    if (message == transposeErrorMessage_)
        return;
    transposeErrorMessage_ = std::move(message);
    emit transposeErrorMessageChanged();
}

void MixerRouting::setHardwareInputErrorMessage(std::optional<std::string> message)
{
    if (message == hardwareInputErrorMessage_)
        return;
    hardwareInputErrorMessage_ = std::move(message);
    emit hardwareInputErrorMessageChanged();
}

void MixerRouting::setStarting(bool starting)
{
    if (starting == isStarting_)
        return;
    isStarting_ = starting;
    emit isStartingChanged();
}

void MixerRouting::setRunning(bool running)
{
    if (running == isRunning_)
        return;
    isRunning_ = running;
    emit isRunningChanged();
}

void MixerRouting::setErrorMessage(std::optional<std::string> message)
{
    if (message == errorMessage_)
        return;
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

} // namespace ovelith
