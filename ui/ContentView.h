#pragma once
// The console window's model: the user's choices (hardware strips, the
// monitoring device), the values derived from the device store and the
// routing engine, the three actions, the appear and disappear hooks, the
// observers that keep the routing engine in step with the choices, and the
// meter loop. It needs no widget; the window tree binds to it.
//
// Observers compare, they do not react: every change of the model or of a
// watched value schedules one comparison pass at the end of the current
// event-loop turn (coalesced), which recomputes each watched value, compares
// it with the last one seen and runs the observer's action only when it
// differs. Nothing runs for the initial values. The routing engine passes
// through isRunning false → true synchronously inside each restart; an
// observer on the signal itself would see that transient and restart again
// from inside the restart.
//
// Threads: main thread only, construction and destruction included.

#include "devices/AudioInputDevice.h"
#include "devices/AudioOutputDevice.h"
#include "devices/DeviceManager.h"
#include "routing/MixerRouting.h"
#include "routing/StartTask.h"
#include "ui/HardwareInputSlot.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovelith {

class ContentView : public QObject {
    Q_OBJECT

public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    static constexpr int channelStripHeight = 510;
    static constexpr std::chrono::milliseconds meterInterval{50};

    // Creates the window's own DeviceManager; nothing starts before appear().
    // `clock` is the "now" of the meter refresh (tests pass their own).
    explicit ContentView(MixerRouting& routing, QObject* parent = nullptr, Clock clock = {});
    ~ContentView() override;

    MixerRouting& routing() const { return routing_; }
    DeviceManager& deviceManager() const { return *deviceManager_; }

    // The user's choices.
    const std::vector<HardwareInputSlot>& hardwareInputSlots() const { return hardwareInputSlots_; }
    void setHardwareInputSlots(std::vector<HardwareInputSlot> slotList);
    // Replaces the slot with `slot`'s id; nothing when there is none.
    void updateSlot(const HardwareInputSlot& slot);
    // Appends a new slot numbered nextInputNumber, then counts on.
    void addSlot();
    // Removes every slot with `id`.
    void removeSlot(const QUuid& id);
    int nextInputNumber() const { return nextInputNumber_; }
    const std::optional<std::string>& monitoringDeviceUID() const { return monitoringDeviceUID_; }
    void setMonitoringDeviceUID(std::optional<std::string> uid);

    // Meter state.
    float outputRMS() const { return outputRMS_; }
    TimePoint meterTime() const { return meterTime_; }
    // Clip keys: "system", "output", "device:" + strip id.
    bool clipped(std::string_view key) const;
    const std::shared_ptr<StartTask>& startTask() const { return startTask_; }

    // Derived values, computed on every call.
    // The input devices but the System Audio device.
    std::vector<AudioInputDevice> hardwareDevices() const;
    std::optional<AudioOutputDevice> selectedMonitoringDevice() const;
    // The devices of hardwareDevices() some slot uses, each once.
    std::vector<AudioInputDevice> selectedDevices() const;
    std::vector<std::string> statusMessages() const;

    // Actions.
    void setMixerEnabled(bool enabled);
    void configureInputs();
    void refreshMeters();

    // Hooks of the window. appear() does nothing while the window is shown
    // already (a window restored from a minimised state has not reappeared).
    void appear();
    void disappear();
    bool isShown() const { return shown; }

signals:
    void hardwareInputSlotsChanged();
    void monitoringDeviceUIDChanged();
    // After every meter refresh.
    void metersRefreshed();
    // From a comparison pass, when the derived list differs from the last one
    // seen (device lists: hardwareDevices or outputDevices).
    void devicesChanged();
    void statusMessagesChanged();
    // The window appeared (also again after it disappeared).
    void appeared();

private:
    void scheduleComparison();
    void compare();
    void runMeterLoopStep();

    MixerRouting& routing_;
    DeviceManager* const deviceManager_;
    Clock clock;
    std::shared_ptr<StartTask> startTask_;
    std::vector<HardwareInputSlot> hardwareInputSlots_;
    std::optional<std::string> monitoringDeviceUID_;
    std::optional<TimePoint> lastOutputCheck; // absent: the distant past
    int nextInputNumber_ = 1;
    float outputRMS_ = 0;
    std::map<std::string, TimePoint, std::less<>> clipUntil;
    TimePoint meterTime_;
    bool shown = false;
    QTimer meterTimer;

    // What the observers saw last.
    struct Watched {
        std::vector<HardwareInputSlot> slotList;
        std::vector<AudioInputDevice> selectedDevices;
        std::optional<AudioOutputDevice> monitoringDevice;
        bool isRunning = false;
        std::vector<AudioInputDevice> hardwareDevices;
        std::vector<AudioOutputDevice> outputDevices;
        std::vector<std::string> statusMessages;
    };
    Watched watched() const;
    Watched seen;
    bool comparisonScheduled = false;
};

} // namespace ovelith
