/*
 * Runs the console for a set time and then saves what it showed and, if possible, what it played.
 * startSnapshot starts the recording and sets up one input strip at once, then returns; a timer on
 * the event loop later writes the files and requests the quit.
 */
#include "app/Snapshot.h"

#include "app/OvelithApplication.h"
#include "platform/Backend.h"
#include "platform/CompanionDeviceUIDs.h"
#include "platform/Localization.h"
#include "platform/virtual/VirtualAudioSystem.h"

#include <QDir>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace ovelith {

namespace {
constexpr std::string_view snapshotMicrophone = "virtual-microphone";
constexpr double recordingRate = 48000;
} // namespace

void startSnapshot(OvelithApplication& application, const SnapshotRequest& request)
{
    // Null with any other backend; mixerDevice then stays empty and only the screenshot is
    // written.
    auto audio = std::dynamic_pointer_cast<hal::VirtualAudioSystem>(hal::installedBackend());
    const auto mixerDevice = audio ? audio->deviceWithUID(hal::kInternalMixerDeviceUID) : std::nullopt;
    // One second more than the run, so the recording does not fill up before the timer fires: 5
    // seconds ask for 6 * 48000 = 288000 frames.
    if (mixerDevice)
        audio->startRecording(*mixerDevice, static_cast<std::uint64_t>((request.seconds + 1) * recordingRate));

    // One strip on the microphone, so the picture shows the console at work.
    auto& view = application.view();
    view.addSlot();
    // This is a copy, so the change takes effect only through updateSlot below.
    auto slot = view.hardwareInputSlots().back();
    for (const auto& device : view.hardwareDevices()) {
        // The first device fills an unset slot and the virtual microphone replaces it wherever it
        // stands in the list; other devices do not displace a choice already made.
        if (device.uid == snapshotMicrophone || !slot.deviceUID)
            slot.deviceUID = device.uid;
    }
    view.updateSlot(slot);

    const QDir directory(request.directory);
    // With the application as context, the timer is dropped if the application is destroyed first.
    // The lambda holds its own share of the audio system, so the recording can still be written.
    QTimer::singleShot(
        static_cast<int>(request.seconds * 1000), &application, [&application, audio, mixerDevice, directory] {
            const QString screenshot = directory.absoluteFilePath(QStringLiteral("ovelith-screenshot.png"));
            if (application.window().grab().save(screenshot))
                std::printf("%s\n", localizedFormat("Bildschirmfoto: %@", screenshot.toStdString()).c_str());
            else
                std::fprintf(stderr, "%s\n",
                    localizedFormat("Bildschirmfoto konnte nicht geschrieben werden: %@", screenshot.toStdString())
                        .c_str());
            if (mixerDevice) {
                const QString mix = directory.absoluteFilePath(QStringLiteral("ovelith-mix.wav"));
                try {
                    audio->writeRecording(*mixerDevice, mix.toStdString());
                    std::printf("%s\n", localizedFormat("Aufnahme der Mischung: %@", mix.toStdString()).c_str());
                } catch (const std::exception& error) {
                    // A failed write is reported like the screenshot's; the run still ends in order.
                    std::fprintf(stderr, "%s\n", error.what());
                }
            }
            std::fflush(stdout);
            application.requestQuit();
        });
}

} // namespace ovelith
