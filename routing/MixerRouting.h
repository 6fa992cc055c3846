#pragma once
// The one object that owns and drives the audio engine: the settings the
// window binds to, the start and stop of the mixer on the internal mixer
// device, the hardware strips and their captures, the monitoring output,
// transpose, and the meter readout.
//
// Every change of structure (strips, captured devices, monitoring device,
// transpose) builds a new render context and swaps it in by destroying the
// running IO procedure and registering a new one; gains and mutes go through
// the control records without a restart.
//
// The window-facing operations report their failures in the message
// properties (German, localised; several lines joined by line feeds);
// start() and stop() throw AudioDeviceError or RoutingError.
//
// Observable: every observed property has a change signal, emitted only when
// the value changed. Assigning one of the three gain and switch settings
// reaches the engine on every assignment.
//
// Observers compare after the current operation, never on the signal: a
// restart stops the running IO procedure before it starts the new one, so
// isRunning passes false → true synchronously inside every structural
// change (configureHardwareStrips, updateHardwareInputs,
// updateMonitoringOutput, setTranspose) and emits twice with no net change.
// An observer that marks "may have changed" on the signal and compares the
// value with the last one seen once the operation has returned (a queued
// pass per event-loop turn) sees only real starts and stops; one that acts
// on the signal itself sees the transient false, and a hand-over made from
// the true restarts again from inside the restart.
//
// Threads: main thread only, construction and destruction included (debug
// and sanitizer builds check every call but the getters, see
// platform/ThreadChecks.h).
// Audio threads never touch it; they see only the engine objects it hands
// over.

#include "devices/AudioInputDevice.h"
#include "devices/AudioOutputDevice.h"
#include "devices/InternalMixerDevice.h"
#include "engine/HardwareInputCapture.h"
#include "engine/HardwareMixReader.h"
#include "engine/MixerControls.h"
#include "engine/MixerRenderContext.h"
#include "engine/MonitoringOutput.h"
#include "engine/PitchProcessor.h"
#include "platform/ObjectModel.h"
#include "routing/HardwareStripConfiguration.h"
#include "routing/MeterSnapshot.h"
#include "routing/StartTask.h"

#include <QObject>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovelith {

class MixerRouting : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool systemPlaybackEnabled READ systemPlaybackEnabled WRITE setSystemPlaybackEnabled NOTIFY
            systemPlaybackEnabledChanged)
    Q_PROPERTY(double systemGainDB READ systemGainDB WRITE setSystemGainDB NOTIFY systemGainDBChanged)
    Q_PROPERTY(double monitoringGainDB READ monitoringGainDB WRITE setMonitoringGainDB NOTIFY monitoringGainDBChanged)
    Q_PROPERTY(
        int transposeSemitones READ transposeSemitones WRITE setTransposeSemitones NOTIFY transposeSemitonesChanged)
    Q_PROPERTY(std::optional<std::string> monitoringErrorMessage READ monitoringErrorMessage NOTIFY
            monitoringErrorMessageChanged)
    Q_PROPERTY(
        std::optional<std::string> transposeErrorMessage READ transposeErrorMessage NOTIFY transposeErrorMessageChanged)
    Q_PROPERTY(std::optional<std::string> hardwareInputErrorMessage READ hardwareInputErrorMessage NOTIFY
            hardwareInputErrorMessageChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(std::optional<std::string> errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    // The IO procedure registered on the internal mixer device, with the
    // reference that keeps its context alive.
    struct Registration {
        hal::AudioObjectID deviceID = hal::kAudioObjectUnknown;
        hal::AudioDeviceIOProcID ioProcID{};
        std::shared_ptr<MixerRenderContext> context;
    };

    // Initial settings; no engine object, nothing started.
    explicit MixerRouting(QObject* parent = nullptr);
    // Releases what it references without stopping the device: the owner
    // stops the mixer first.
    ~MixerRouting() override;

    // Settings.
    bool systemPlaybackEnabled() const { return systemPlaybackEnabled_; }
    void setSystemPlaybackEnabled(bool enabled);
    double systemGainDB() const { return systemGainDB_; }
    // Stored as assigned; a non-finite value leaves the record's gain.
    void setSystemGainDB(double db);
    double monitoringGainDB() const { return monitoringGainDB_; }
    // A running monitoring output limits it to [-60, 0] dB.
    void setMonitoringGainDB(double db);
    int transposeSemitones() const { return transposeSemitones_; }
    // Stores the value only; setTranspose() applies a transpose.
    void setTransposeSemitones(int semitones);

    // Status and messages.
    const std::optional<std::string>& monitoringErrorMessage() const { return monitoringErrorMessage_; }
    const std::optional<std::string>& transposeErrorMessage() const { return transposeErrorMessage_; }
    const std::optional<std::string>& hardwareInputErrorMessage() const { return hardwareInputErrorMessage_; }
    bool isStarting() const { return isStarting_; }
    bool isRunning() const { return isRunning_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    // What the routing engine holds (not observed).
    const std::shared_ptr<MonitoringOutput>& monitoringOutput() const { return monitoringOutput_; }
    // Strip id → control record.
    const std::map<std::string, std::shared_ptr<MixerControls>>& hardwareControls() const { return hardwareControls_; }
    const std::vector<HardwareStripConfiguration>& hardwareSettings() const { return hardwareSettings_; }
    // The System Audio strip's record: replaced at every start, kept after a stop.
    const std::shared_ptr<MixerControls>& mixerControls() const { return mixerControls_; }
    // Device UID → capture.
    const std::map<std::string, std::shared_ptr<HardwareInputCapture>>& hardwareInputs() const
    {
        return hardwareInputs_;
    }
    const std::optional<Registration>& registration() const { return registration_; }
    const std::optional<QUuid>& startRequestID() const { return startRequestID_; }

    // Mixer start and stop.
    // Asks for capture permission, then starts; nothing while running or
    // waiting (the returned task is then finished at once). A stop, a newer
    // start or a cancelled task drops the waiting start.
    std::shared_ptr<StartTask> startWithPermission();
    void startAndReportError();
    // Nothing while running.
    void start();
    void stop();
    void stopAndReportError();

    // Hardware strips.
    void configureHardwareStrips(std::vector<HardwareStripConfiguration> strips);
    // The devices the strips use; nothing while the mixer is stopped.
    // Should its restart find the mixer device gone, the mixer stops but
    // stays switched on: this, updateMonitoringOutput and
    // checkOutputConfiguration start it again once the device is back, with
    // the stored strips and transpose (the window hands over devices and
    // monitoring on every start). A stop switches it off.
    void updateHardwareInputs(const std::vector<AudioInputDevice>& devices);

    // Monitoring and transpose.
    void updateMonitoringOutput(const std::optional<AudioOutputDevice>& device, bool force);
    // Also follows a mixer buffer that grew: captures whose rings are too
    // small for the new cycle are made anew and the mixer restarts.
    void checkOutputConfiguration();
    // Clamped to [-12, +12].
    void setTranspose(int semitones);

    // Consumes the clip flags it reports.
    MeterSnapshot readMeters();

signals:
    void systemPlaybackEnabledChanged();
    void systemGainDBChanged();
    void monitoringGainDBChanged();
    void transposeSemitonesChanged();
    void monitoringErrorMessageChanged();
    void transposeErrorMessageChanged();
    void hardwareInputErrorMessageChanged();
    void isStartingChanged();
    void isRunningChanged();
    void errorMessageChanged();

private:
    // Routes for a reader carried over from the running context, to be set
    // once that context's procedure is stopped.
    struct RouteChange {
        std::shared_ptr<HardwareMixReader> reader;
        std::vector<HardwareChannelRoute> routes;
    };
    // A context built while the old one runs, with what must wait until the
    // old procedure is stopped.
    struct NextContext {
        std::shared_ptr<MixerRenderContext> context;
        std::vector<RouteChange> routeChanges;
        // Its pitch processor is new: prime it with the latest System Audio.
        bool primesPitch = false;
    };

    void answerPermission(const QUuid& request, const std::shared_ptr<StartTask>& task, bool granted);
    void restartMixerWithHardwareInputs();
    void resumeOnMixerDeviceReturn();
    void stopMixerDevice();
    void closeHardwareInputs();
    NextContext makeMixerRenderContext(const InternalMixerDevice& device);
    std::vector<std::shared_ptr<HardwareMixReader>> makeReaders(
        double sampleRate, std::uint32_t frames, std::vector<RouteChange>& routeChanges);
    std::shared_ptr<HardwareMixReader> runningReader(
        const HardwareMixSource& source, double sampleRate, std::uint32_t frames) const;
    std::shared_ptr<PitchProcessor> makePitch(double sampleRate, std::uint32_t maxFrames);
    void startHardwareInput(const AudioInputDevice& device);
    // The ring of every running capture, by device UID: what the readers of
    // the next context would read from.
    std::map<std::string, const InputRingBuffer*> capturedRings() const;
    // The running mixer's rate and its device's buffer size now; throws.
    CaptureReader mixerCycle() const;
    // Captures whose rings, and readers whose buffers, were made for a
    // shorter mixer cycle than the device has now are made anew (part of
    // checkOutputConfiguration).
    void followMixerBufferSize();
    // Whether a reader of the running context takes less than `cycle` in one
    // block, so that the mixer runs its cycles in slices.
    bool readersSliceCycle(const CaptureReader& cycle) const;
    // Prints one line per reader of the registered context; only once its
    // procedure is destroyed, as the counters then no longer change.
    void printReaderStatistics() const;

    void setMonitoringErrorMessage(std::optional<std::string> message);
    void setTransposeErrorMessage(std::optional<std::string> message);
    void setHardwareInputErrorMessage(std::optional<std::string> message);
    void setStarting(bool starting);
    void setRunning(bool running);
    void setErrorMessage(std::optional<std::string> message);

    bool systemPlaybackEnabled_ = true;
    double systemGainDB_ = 0;
    double monitoringGainDB_ = -12;
    int transposeSemitones_ = 0;
    std::optional<std::string> monitoringErrorMessage_;
    std::optional<std::string> transposeErrorMessage_;
    std::shared_ptr<MonitoringOutput> monitoringOutput_;
    std::map<std::string, std::shared_ptr<MixerControls>> hardwareControls_;
    std::vector<HardwareStripConfiguration> hardwareSettings_;
    // The last restart for a change of hardwareSettings_ failed, so the
    // running context (if any) does not mix them yet.
    bool stripsRestartFailed_ = false;
    std::shared_ptr<MixerControls> mixerControls_;
    std::map<std::string, std::shared_ptr<HardwareInputCapture>> hardwareInputs_;
    // What the last updateHardwareInputs was given, for the captures to be
    // made anew with when the mixer's cycle grows.
    std::vector<AudioInputDevice> offeredInputs_;
    std::optional<std::string> hardwareInputErrorMessage_;
    std::optional<Registration> registration_;
    bool isStarting_ = false;
    std::optional<QUuid> startRequestID_;
    bool isRunning_ = false;
    // Stopped only because the mixer device went away.
    bool resumesOnMixerDeviceReturn_ = false;
    std::optional<std::string> errorMessage_;
};

} // namespace ovelith
